/*
 * Signs and sends requests to the LINE Pay API and sorts each answer into a result the shop can
 * act on. A charge is sent once; when its answer leaves the outcome open, pay moves on to
 * poll_pending or reconcile, which look the order up through check instead of charging again. An
 * answer without a four-digit returnCode is treated like a lost one throughout. Each client copies
 * the process-wide options when it is built, so options must be set before that.
 */
#include "net/line_pay.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "net/https_client.h"
#include "platform/core/test_overrides.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/stored_words.h"

namespace tw::net {

namespace {

// Held while g_options is replaced or copied. Readers get their own copy, so a client needs no
// lock once it is built.
std::mutex g_options_mu;
LinePayOptions g_options;

const std::string CHECK_PENDING_TEXT = "等待顧客於 LINE App 完成授權中";

bool is_four_digits(const std::string& s) {
    if (s.size() != 4) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The answer's returnCode when it is text of exactly four ASCII digits.
std::optional<std::string> valid_code(const PayJson& res) {
    if (!res.is_object()) return std::nullopt;
    auto it = res.find("returnCode");
    if (it == res.end() || !it->is_string()) return std::nullopt;
    std::string code = it->get<std::string>();
    if (!is_four_digits(code)) return std::nullopt;
    return code;
}

// A value that isn't text comes back as its JSON form, so a number 5 reads "5"; a missing or null
// key gives empty text.
std::string text_field(const PayJson& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

std::string return_message(const PayJson& res) {
    return text_field(res, "returnMessage");
}

// The replace handler swaps invalid UTF-8 for a substitute character. The default handler would
// throw from the logging line, after the request has already gone out, and the result would be
// lost.
std::string log_res(const PayJson& res) {
    return res.is_null() ? std::string("None") : res.dump(-1, ' ', false, PayJson::error_handler_t::replace);
}

const char* py_bool(bool b) {
    return b ? "True" : "False";
}

// The digits of the first `"transactionId": <integer>` in the raw answer, in
// one pass: the answer is the platform's, of any length.
std::optional<std::string> raw_transaction_id(std::string_view body) {
    // The quotes are part of the key, so a longer field name that merely ends in these letters
    // doesn't match.
    static constexpr std::string_view KEY = "\"transactionId\"";
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t at = body.find(KEY); at != std::string_view::npos; at = body.find(KEY, at)) {
        size_t i = at + KEY.size();
        while (i < body.size() && blank(body[i])) ++i;
        if (i < body.size() && body[i] == ':') {
            ++i;
            while (i < body.size() && blank(body[i])) ++i;
            const size_t start = i;
            if (i < body.size() && body[i] == '-') ++i;
            const size_t first_digit = i;
            while (i < body.size() && digit(body[i])) ++i;
            // At least one digit is needed. A quoted value or null fails here and the search goes
            // on to the next key.
            if (i > first_digit) return std::string(body.substr(start, i - start));
        }
        // What was passed holds no quote, so the next key starts after it.
        at = std::max(i, at + 1);
    }
    return std::nullopt;
}

// The transaction id exactly as the platform wrote it. Integers are parsed
// exactly; a number too long for 64 bits is read back from the raw text.
std::string transaction_id_text(const PayJson& value, const std::string& body) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
        // A number beyond 64 bits is parsed as a double, which holds about 17 significant digits:
        // 123456789012345678901 would come out rounded, so its digits are taken from the body.
        if (auto raw = raw_transaction_id(body)) return *raw;
        return value.dump();
    }
    return {};
}

// The id inside info is preferred. The top-level one is used when that is missing, null or of a
// type that yields no text.
std::string transaction_id(const PayJson& res, const std::string& body) {
    if (!res.is_object()) return {};
    auto info = res.find("info");
    if (info != res.end() && info->is_object()) {
        auto tx = info->find("transactionId");
        if (tx != info->end() && !tx->is_null()) {
            std::string t = transaction_id_text(*tx, body);
            if (!t.empty()) return t;
        }
    }
    auto tx = res.find("transactionId");
    if (tx != res.end() && !tx->is_null()) return transaction_id_text(*tx, body);
    return {};
}

// Names the first payInfo entry. A method outside the table is shown under its own code, and a
// missing one gives empty text, for which success_text leaves the line out.
std::string pay_source(const PayJson& res) {
    if (!res.is_object()) return {};
    auto info = res.find("info");
    if (info == res.end() || !info->is_object()) return {};
    auto pay_info = info->find("payInfo");
    if (pay_info == info->end() || !pay_info->is_array() || pay_info->empty()) return {};
    const auto& first = (*pay_info)[0];
    std::string method = text_field(first, "method");
    static const std::map<std::string, std::string> names = {{"BALANCE", "LINE Pay 餘額"},
                                                             {"CREDIT_CARD", "信用卡"},
                                                             {"POINT", "LINE Points"},
                                                             {"MONEY", "一卡通 MONEY"}};
    auto it = names.find(method);
    return it == names.end() ? method : it->second;
}

// The amount shown is the one pay asked for, not one read from the answer.
std::string success_text(const PayJson& res, const std::string& body, int64_t amount) {
    std::vector<std::string> lines = {"付款成功"};
    std::string tx = transaction_id(res, body);
    if (!tx.empty()) lines.push_back("LINE Pay 交易編號：" + tx);
    lines.push_back("確認金額：NT$" + format_thousands(amount));
    std::string src = pay_source(res);
    if (!src.empty()) lines.push_back("付款來源：" + src);
    return text::join(lines, "\n");
}

std::string upper(std::string s) {
    // The cast matters: toupper is undefined for a negative char, which bytes above 0x7F can be.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Reaches clients built afterwards; an existing one keeps the copy its constructor took.
void set_line_pay_options(LinePayOptions options) {
    std::lock_guard lk(g_options_mu);
    g_options = std::move(options);
}

LinePayOptions line_pay_options() {
    std::lock_guard lk(g_options_mu);
    return g_options;
}

std::string line_pay_signature(std::string_view secret, std::string_view path, std::string_view body,
                               std::string_view nonce) {
    std::string message;
    message.reserve(secret.size() + path.size() + body.size() + nonce.size());
    message.append(secret).append(path).append(body).append(nonce);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
    return text::base64_encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

std::string uuid4() {
    unsigned char b[16];
    // In request this throw comes before https_request, so no payment or refund has been sent when
    // it happens.
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source unavailable");
    // Sets version 4 in the high half of byte 6 and the variant bits 10 at the top of byte 8: 0xAB
    // becomes 0x4B, and 0xFF becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string hex = text::hex_encode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
    for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20);
}

// pay reports these as failed without looking the order up, so a code belongs here only if it
// rules out a charge.
const std::set<std::string>& LinePayClient::AUTH_ERROR_CODES() {
    static const std::set<std::string> s = {"0001", "0002", "0003", "0165", "1104", "1105", "1106"};
    return s;
}
// pay starts polling on these, and check answers pending for them, which keeps poll_pending
// waiting.
const std::set<std::string>& LinePayClient::PENDING_CODES() {
    static const std::set<std::string> s = {"0110", "0121"};
    return s;
}
// The text refund_state gives for these invites another try, so a code belongs here only if it
// means no money went back.
const std::set<std::string>& LinePayClient::REFUND_RETRYABLE() {
    static const std::set<std::string> s = {"1900", "1902", "1999"};
    return s;
}
// refund_state reports a code found here as failed, with this text and the code after it. A code
// in neither this table nor REFUND_RETRYABLE ends as unknown, apart from "0000".
std::optional<std::string> LinePayClient::REFUND_ERROR_HINT(const std::string& code) {
    static const std::map<std::string, std::string> hints = {
        {"1150", "LINE Pay 查無這筆交易(可能已在後台處理過,請登入商家後台核對)"},
        {"1163", "已超過 LINE Pay 退款期限(交易日起 60 天),無法線上退款。請自行聯絡顧客以現金/轉帳退還"},
        {"1164", "退款金額超過此筆交易可退的餘額(可能先前已退過部分金額),請至商家後台核對"},
        {"1165", "LINE Pay 回報這筆先前已經退款過(可能曾在商家後台手動退),請核對後勿重複退款"},
    };
    auto it = hints.find(code);
    if (it == hints.end()) return std::nullopt;
    return it->second;
}

LinePayClient::LinePayClient(std::string channel_id, std::string channel_secret, bool is_sandbox)
    : channel_id_(std::move(channel_id)),
      channel_secret_(std::move(channel_secret)),
      is_sandbox_(is_sandbox),
      options_(line_pay_options()) {
    // The override wins over is_sandbox_ for the address alone; failed_message still words its
    // advice by the flag. Trailing slashes are cut below because request appends paths that start
    // with one.
    const char* override_url = platform::test_override(platform::TestOverride::line_pay_url);
    if (override_url && *override_url) {
        base_url_ = override_url;
    } else {
        base_url_ = std::string(is_sandbox_ ? LINE_PAY_SANDBOX_HOST : LINE_PAY_PRODUCTION_HOST);
    }
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

void LinePayClient::wait(std::chrono::milliseconds d) const {
    if (options_.wait) {
        options_.wait(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

// transport_failed starts out true and is cleared only once the body parses as JSON, so an HTML
// error page counts as a lost answer. The HTTP status isn't looked at: callers decide by
// returnCode.
LinePayClient::Answer LinePayClient::request(const std::string& method, const std::string& path,
                                             const PayJson* payload, std::chrono::milliseconds timeout) {
    Answer out;
    HttpsRequest req;
    req.method = method;
    req.url = base_url_ + path;
    req.timeout = timeout;
    // Dumped once into req.body, and the signature below is taken from that same string, so the
    // signed bytes are the sent bytes. Non-ASCII text such as the product name is written as
    // escapes. Without a payload the body is signed as empty.
    if (payload) req.body = payload->dump(-1, ' ', true);
    std::string nonce = uuid4();
    req.headers = {
        {"Content-Type", "application/json"},
        {"X-LINE-ChannelId", channel_id_},
        {"X-LINE-Authorization-Nonce", nonce},
        {"X-LINE-Authorization", line_pay_signature(channel_secret_, path, req.body, nonce)},
    };
    HttpsResponse res = https_request(req);
    if (!res.ok) {
        spdlog::warn("LinePay transport error: {} {}", method, res.error);
        return out;
    }
    PayJson parsed = PayJson::parse(res.body, nullptr, false);
    if (parsed.is_discarded()) return out;
    out.transport_failed = false;
    out.res = std::move(parsed);
    // The raw text is kept beside the parsed value because transaction_id_text needs its digits
    // when an id overflows 64 bits.
    out.body = std::move(res.body);
    return out;
}

// The first line tells staff that nothing was charged and a new scan is fine, so call this only
// for an outcome that leaves no money with the shop.
std::string LinePayClient::failed_message(const std::string& code, const std::string& raw) const {
    std::vector<std::string> lines = {"未扣款,可以重新掃描"};
    if (is_sandbox_) {
        lines.push_back("⚠ 收銀機目前是「測試環境(Sandbox)」:掃顧客真實的 LINE Pay 付款碼一定不會成功。");
        lines.push_back(
            "\u3000正式收款請到 設定 › 結帳與支付 › 付款方式 › 綁定 API,關閉「使用 Sandbox 測試環境」。");
    } else {
        lines.push_back("常見原因:顧客的付款碼過期或已被使用 → 請顧客重開 LINE Pay 付款碼再掃一次。");
    }
    lines.push_back("LINE Pay 回覆:" + (raw.empty() ? std::string("(無訊息)") : raw) + " (代碼 " +
                    (code.empty() ? std::string("無") : code) + ")");
    return text::join(lines, "\n");
}

PayResult LinePayClient::pay(const std::string& order_id, int64_t amount, const std::string& barcode,
                             const std::string& product_name) {
    // One package with one product of quantity 1, so the unit price, the package amount and the
    // total are the same number and must stay equal.
    PayJson product = {{"id", "SVC"}, {"name", product_name}, {"quantity", 1}, {"price", amount}};
    PayJson package = {{"id", "1"}, {"amount", amount}, {"products", PayJson::array({product})}};
    PayJson payload = {{"amount", amount},      {"currency", "TWD"},
                       {"orderId", order_id},   {"productName", product_name},
                       {"oneTimeKey", barcode}, {"packages", PayJson::array({package})}};
    Answer a = request("POST", "/v4/payments/oneTimeKeys/pay", &payload, options_.pay_timeout);
    spdlog::warn("LinePay pay raw: order={} transport_failed={} res={}", order_id,
                 py_bool(a.transport_failed), log_res(a.res));
    auto code = valid_code(a.res);
    // The charge may have gone through even though its answer was lost or unreadable, so the order
    // is looked up before anything is reported.
    if (a.transport_failed || !code) return reconcile(order_id, return_message(a.res));
    if (*code == "0000") return {std::string(words::SCAN_SUCCESS), success_text(a.res, a.body, amount)};
    if (PENDING_CODES().count(*code)) return poll_pending(order_id);
    if (AUTH_ERROR_CODES().count(*code))
        return {std::string(words::SCAN_FAILED),
                "金鑰/簽章錯誤:" + return_message(a.res) + " (" + *code + ")"};
    // Other codes, refusals included, are also settled by a lookup, so failure is reported only
    // when check finds it. The platform's message goes along as a hint.
    return reconcile(order_id, return_message(a.res));
}

// Makes up to six checks, each after a 3 s pause: 18 s of pauses plus the time the checks take.
// Pending and uncertain both keep the loop going. Running out gives uncertain, not failed, because
// the customer may still approve the payment.
PayResult LinePayClient::poll_pending(const std::string& order_id) {
    for (int i = 0; i < 6; ++i) {
        wait(std::chrono::seconds(3));
        PayResult r = check(order_id);
        if (r.status == words::SCAN_SUCCESS || r.status == words::SCAN_FAILED) return r;
    }
    return {std::string(words::SCAN_UNCERTAIN),
            "顧客授權逾時,狀態未知,請至 LINE Pay 後台確認後再決定是否重收"};
}

// Checks twice at most, with 2 s between and no pause after the second. Unlike in poll_pending, a
// pending answer ends the loop and goes back to the caller.
PayResult LinePayClient::reconcile(const std::string& order_id, const std::string& hint) {
    PayResult last;
    for (int i = 0; i < 2; ++i) {
        last = check(order_id);
        if (last.status == words::SCAN_SUCCESS || last.status == words::SCAN_PENDING ||
            last.status == words::SCAN_FAILED)
            return last;
        if (i == 0) wait(std::chrono::seconds(2));
    }
    // Tells two kinds of uncertain apart by wording: check puts "逾時" in its message for a lost or
    // incomplete answer. Rewording that message changes which branch runs here. The hint from pay
    // is shown only in the time-out branch below.
    if (last.message.find("逾時") == std::string::npos)
        return {std::string(words::SCAN_UNCERTAIN), last.message + "(請勿直接重收)"};
    std::string h = hint.empty() ? std::string() : "（" + hint + "）";
    return {std::string(words::SCAN_UNCERTAIN),
            "網路中斷且對帳逾時" + h + ",狀態未知,請至 LINE Pay 後台確認後再決定是否重收"};
}

PayResult LinePayClient::check(const std::string& order_id) {
    // The id is encoded before request sees the path, so the signature covers the same form that
    // goes out.
    Answer a = request("GET", "/v4/payments/orders/" + percent_encode_segment(order_id) + "/check", nullptr,
                       options_.check_timeout);
    spdlog::warn("LinePay check raw: order={} transport_failed={} res={}", order_id,
                 py_bool(a.transport_failed), log_res(a.res));
    auto code = valid_code(a.res);
    if (a.transport_failed || !code)
        return {std::string(words::SCAN_UNCERTAIN), "查詢逾時或回應不完整,狀態未知，請先對帳，請勿直接重收"};
    // "0000" says only that the lookup worked; whether money moved is in info.status.
    if (*code == "0000") {
        std::string st;
        auto info = a.res.find("info");
        if (info != a.res.end() && info->is_object()) st = upper(text_field(*info, "status"));
        if (st == "COMPLETE") return {std::string(words::SCAN_SUCCESS), "該訂單已完成扣款"};
        if (st == "FAIL" || st == "CANCEL")
            return {std::string(words::SCAN_FAILED),
                    failed_message(*code, "LINE Pay 交易狀態 " + st + "(扣款失敗,例如餘額或信用卡額度不足)")};
        // A refunded order counts as failed because the shop holds no money for it, even though a
        // charge once succeeded.
        if (st == "REFUND")
            return {std::string(words::SCAN_FAILED),
                    failed_message(*code, "LINE Pay 交易狀態 REFUND(這筆已退款,目前沒有收到錢)")};
        if (st == "AUTH_READY" || st == "PENDING")
            return {std::string(words::SCAN_PENDING), CHECK_PENDING_TEXT};
        // A missing or unfamiliar status is never read as failed, since that would invite a second
        // charge.
        return {std::string(words::SCAN_UNCERTAIN),
                "LINE Pay 交易狀態 " + (st.empty() ? std::string("無狀態") : st) +
                    ",無法判定是否扣款,請至 LINE Pay 商家後台確認是否扣款"};
    }
    if (PENDING_CODES().count(*code)) return {std::string(words::SCAN_PENDING), CHECK_PENDING_TEXT};
    if (*code == "1150")
        return {std::string(words::SCAN_FAILED), failed_message(*code, return_message(a.res))};
    // Key and signature codes land here too: a lookup that was turned away says nothing about the
    // payment itself.
    return {std::string(words::SCAN_UNCERTAIN),
            "查詢未取得明確交易結果 (" + *code + ")，請至平台後台對帳，請勿直接重收"};
}

// Sent once, with no lookup and no retry. After a lost answer the refund may already have
// happened, so the state is unknown and staff are told to look in the merchant console first.
RefundResult LinePayClient::refund_state(const std::string& order_id, int64_t amount) {
    PayJson payload = {{"refundAmount", amount}};
    Answer a = request("POST", "/v4/payments/orders/" + percent_encode_segment(order_id) + "/refund",
                       &payload, options_.refund_timeout);
    spdlog::warn("LinePay refund raw: order={} amount={} transport_failed={} res={}", order_id, amount,
                 py_bool(a.transport_failed), log_res(a.res));
    auto code = valid_code(a.res);
    if (a.transport_failed || !code)
        return {"unknown",
                "退款連線逾時或回應不完整,結果未知——請先至 LINE Pay 商家後台確認是否已退,切勿直接重試"};
    if (*code == "0000") return {"ok", "退款成功"};
    if (auto hint = REFUND_ERROR_HINT(*code)) return {"failed", *hint + " (" + *code + ")"};
    if (REFUND_RETRYABLE().count(*code))
        return {"failed", "LINE Pay 暫時無法處理(系統忙碌),請稍後再退一次 (" + *code + ")"};
    // A code from no table stays unknown instead of failed, because failed could lead staff to
    // refund twice.
    return {"unknown", "退款回應無法確認結果 (" + *code + ")，請至平台後台對帳，切勿直接重試"};
}

// Looks up a made-up order id, "PINGCHK" plus the epoch seconds, which moves no money. The
// platform needn't know the order: a valid code outside AUTH_ERROR_CODES, such as 1150 for no such
// transaction, counts as proof that the key was accepted.
PingResult LinePayClient::ping_test() {
    std::string order = "PINGCHK" + std::to_string(epoch_seconds());
    Answer a = request("GET", "/v4/payments/orders/" + order + "/check", nullptr, options_.ping_timeout);
    spdlog::warn("LinePay ping raw: transport_failed={} res={}", py_bool(a.transport_failed), log_res(a.res));
    auto code = valid_code(a.res);
    if (a.transport_failed || !code)
        return {false, "連線失敗:無法連到 LINE Pay(請檢查網路或防火牆)", PayJson()};
    if (AUTH_ERROR_CODES().count(*code)) {
        std::string msg = return_message(a.res);
        return {false, "金鑰驗證失敗:" + (msg.empty() ? std::string("金鑰或簽章無效") : msg), a.res};
    }
    return {true, "驗證成功(金鑰與簽章正確,且未產生任何扣款)", a.res};
}

}  // namespace tw::net
