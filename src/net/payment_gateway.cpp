/*
 * Turns a stored payment configuration into a LINE Pay client and forwards the call to it. Each
 * entry point parses the configuration first, then rejects other platform types, and turns
 * exceptions into result values instead of letting them out. How an exception is reported matters:
 * a payment or refund that may have reached the platform must not be called failed.
 */
#include "net/payment_gateway.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "store/security.h"
#include "store/stored_words.h"

namespace tw::net {

namespace {

// Sandbox is the default, so a configuration with a missing or non-boolean is_sandbox does not
// select the live platform.
struct GatewayConfig {
    std::string channel_id;
    std::string channel_secret;
    bool is_sandbox = true;
};

// A missing or null key gives empty text. Other non-string values are taken as their JSON text, so
// a channel id stored as the number 123 reads as "123".
std::string text_of(const PayJson& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Throws on text that is not a JSON object.
GatewayConfig parse_config(const std::string& config_json) {
    // Empty text is read as an empty object, which leaves both keys blank instead of failing to
    // parse.
    PayJson cfg = PayJson::parse(config_json.empty() ? std::string("{}") : config_json);
    if (!cfg.is_object()) throw std::runtime_error("api_config 不是 JSON 物件");
    GatewayConfig out;
    out.channel_id = text_of(cfg, "channel_id");
    std::string secret = text_of(cfg, "channel_secret");
    // A secret wrapped on another PC unwraps to empty text.
    if (!secret.empty()) out.channel_secret = decrypt_secret(secret);
    auto sb = cfg.find("is_sandbox");
    if (sb != cfg.end() && sb->is_boolean()) out.is_sandbox = sb->get<bool>();
    return out;
}

LinePayClient make_client(const GatewayConfig& c) {
    return LinePayClient(c.channel_id, c.channel_secret, c.is_sandbox);
}

}  // namespace

PingResult PaymentGateway::ping(const std::string& pm_type, const std::string& config_json) {
    try {
        GatewayConfig c = parse_config(config_json);
        if (pm_type != LINE_PAY_V4) return {false, "尚未支援此平台的 API", PayJson()};
        // Also catches a secret that unwrapped to empty text, before any request is made.
        if (c.channel_id.empty() || c.channel_secret.empty()) return {false, "金鑰欄位不可空白", PayJson()};
        return make_client(c).ping_test();
    } catch (const std::exception& e) {
        return {false, std::string("設定檔解析錯誤: ") + e.what(), PayJson()};
    }
}

PayResult PaymentGateway::pay(const std::string& pm_type, const std::string& config_json,
                              const std::string& order_id, int64_t amount, const std::string& barcode) {
    try {
        GatewayConfig c = parse_config(config_json);
        if (pm_type != LINE_PAY_V4) return {std::string(words::SCAN_FAILED), "不支援的支付平台"};
        return make_client(c).pay(order_id, amount, barcode);
    } catch (const std::exception& e) {
        // Reported as uncertain, not failed, since an exception during the call does not show
        // whether the customer was charged.
        return {std::string(words::SCAN_UNCERTAIN), std::string("金流模組呼叫失敗: ") + e.what()};
    }
}

PayResult PaymentGateway::check(const std::string& pm_type, const std::string& config_json,
                                const std::string& order_id) {
    try {
        GatewayConfig c = parse_config(config_json);
        if (pm_type != LINE_PAY_V4) return {std::string(words::SCAN_FAILED), "該平台暫不支援狀態查詢"};
        return make_client(c).check(order_id);
    } catch (const std::exception& e) {
        // A check that breaks off says nothing about the payment itself, so the outcome stays
        // open.
        return {std::string(words::SCAN_UNCERTAIN), std::string("狀態查詢失敗: ") + e.what()};
    }
}

// Two separate try blocks tell apart errors before the request, reported as "failed", from errors
// during it, reported as "unknown".
RefundResult PaymentGateway::refund_state(const std::string& pm_type, const std::string& config_json,
                                          const std::string& order_id, int64_t amount) {
    GatewayConfig c;
    try {
        c = parse_config(config_json);
    } catch (const std::exception& e) {
        // Nothing was sent, so a retry is safe.
        return {"failed", std::string("退款設定讀取失敗(未向平台請求): ") + e.what()};
    }
    if (pm_type != LINE_PAY_V4) return {"failed", "不支援的支付平台"};
    try {
        return make_client(c).refund_state(order_id, amount);
    } catch (const std::exception& e) {
        spdlog::error("退款呼叫異常 order={}: {}", order_id, e.what());
        // The refund may already have gone through, so the text sends staff to the merchant
        // console instead of inviting a retry.
        return {"unknown", std::string("退款過程出錯,結果未知,請至商家後台確認: ") + e.what()};
    }
}

}  // namespace tw::net
