/*
 * Turns order data and shop settings into receipt text: footer lines, a one-line description of an
 * item's looks, and a complete web page. The page is built by appending to one string from top to
 * bottom, with styles and logo embedded. The helpers return plain text, and escaping happens only
 * where the page builder inserts it, so text escaped earlier would show its entities. The page
 * builder does not read the footer settings itself: a caller builds those lines first and passes
 * them in.
 */
#include "store/receipt_html.h"

#include <fstream>
#include <sstream>

#include "platform/core/text.h"
#include "store/config.h"
#include "store/money.h"
#include "store/settings_values.h"

namespace tw::receipt {

namespace {

std::string esc(std::string_view s) {
    return text::html_escape(s);
}

// A setting as text: the settings page stores numbers (a phone) either way.
std::string setting_text(const Json& st, const char* key) {
    // Settings that are not an object, a missing key and a null give the same empty text, so
    // callers need only one test for "not set".
    if (!st.is_object()) return {};
    const auto it = st.find(key);
    if (it == st.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    // Fractions and booleans take their JSON spelling, such as 2.5 or true; arrays and objects
    // fall through to empty text.
    if (it->is_number() || it->is_boolean()) return it->dump();
    return {};
}

// The custom logo as a data address, empty when missing or unreadable.
std::string logo_data_url() {
    std::error_code ec;
    const auto path = config::CUSTOM_LOGO_FILE();
    // The error_code overload does not throw, so a path that cannot be examined just leaves the
    // page without a logo.
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) return {};
    const std::string data = bytes.str();
    // An empty file would otherwise give an address with no image data, and the page would carry a
    // broken picture.
    if (data.empty()) return {};
    return "data:image/png;base64," + text::base64_encode(data);
}

}  // namespace

// The lines come back unescaped because the printed receipt uses them too. Their order is fixed:
// phone, address, hours, then the policy rows.
std::vector<std::string> build_store_info_lines(const Json& st) {
    std::vector<std::string> out;
    if (!setting_flag(st, "receipt_show_store_info", false)) return out;
    const std::pair<const char*, const char*> fields[] = {
        {"store_phone", "電話: "}, {"store_address", "地址: "}, {"store_hours", "營業: "}};
    for (const auto& [key, prefix] : fields) {
        // Trimming comes before the test, so a field holding only blanks does not leave a bare
        // label on the receipt.
        const std::string v = text::trim(setting_text(st, key));
        if (!v.empty()) out.push_back(prefix + v);
    }
    // The policy is trimmed as one text before it is split, which drops blank rows at its start
    // and end; the rows are not trimmed one by one.
    const std::string policy = text::trim(setting_text(st, "store_policy"));
    if (!policy.empty())
        for (const auto& row : text::split(policy, '\n')) out.push_back(row);
    return out;
}

std::string receipt_features(std::string_view color, std::string_view color2, std::string_view pattern) {
    std::vector<std::string> parts;
    // Placeholder choices and plain white say nothing about the garment, so they are dropped.
    // White is dropped only as the main colour: 紅色, 白色, 格紋 gives "紅色 / 拼白色 / 格紋".
    if (!color.empty() && color != "自訂" && color != "白色" && color != "NONE" && color != "無選取")
        parts.emplace_back(color);
    if (!color2.empty() && color2 != "NONE" && color2 != "無選取")
        parts.push_back("拼" + std::string(color2));
    if (!pattern.empty() && pattern != "無") parts.emplace_back(pattern);
    if (parts.empty()) return "無特殊特徵";
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? " / " : "") + parts[i];
    return out;
}

std::string generate_html_receipt(const HtmlReceiptOrder& o,
                                  const std::vector<photos::ItemDisplayLine>& items,
                                  std::string_view shop_name, std::string_view pay_info,
                                  const std::optional<std::vector<std::string>>& store_lines) {
    const std::string theme = config::theme().THEME_COLOR;
    const int64_t discount = safe_int(o.discount.as_text());
    std::string discount_line;
    // The total already includes the discount, so the original price is found by adding it back:
    // total 900 with discount 100 shows 原價 $1000 and 折扣 -$100. A negative discount is a surcharge,
    // so -50 shows 加收 +$50, and 0 shows no line.
    if (discount > 0)
        discount_line =
            "原價 $" + std::to_string(o.total + discount) + "\u3000折扣 -$" + std::to_string(discount);
    else if (discount < 0)
        discount_line = "加收 +$" + std::to_string(-discount);

    std::string h;
    // Only an estimate to save reallocations; a longer page still grows as needed.
    h.reserve(4096 + items.size() * 512);
    h += "<!DOCTYPE html><html lang=\"zh-TW\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>訂單明細 - ";
    h += esc(o.oid);
    h += "</title><style>"
         "body{margin:0;background:#EEF0F3;font-family:sans-serif;color:#222}"
         ".col{max-width:600px;margin:0 auto;background:#fff;min-height:100vh}"
         ".hd{background:" +
         theme +
         ";color:#fff;text-align:center;padding:18px 12px}"
         ".hd img{max-height:64px;max-width:220px;display:block;margin:0 auto 8px}"
         ".hd h1{margin:0;font-size:22px}.hd .sub{font-size:13px;opacity:.85;margin-top:4px}"
         ".info{padding:12px 16px}.kv{display:flex;justify-content:space-between;padding:6px 0;"
         "border-bottom:1px dashed #ddd}.kv .k{color:#777}.ok{color:#2E7D32;font-weight:bold}"
         ".pay{color:#1565C0}.sec{padding:8px 16px;font-weight:bold;background:#F5F5F5}"
         ".item{padding:10px 16px;border-bottom:1px solid #eee}.item .top{display:flex;"
         "justify-content:space-between;font-weight:bold}.badge{font-size:12px;background:#E3F2FD;"
         "color:#1565C0;border-radius:8px;padding:1px 6px;margin-left:6px;font-weight:normal}"
         ".item .l{font-size:13px;color:#555;margin-top:3px}.note{color:#E64A19}"
         ".tot{background:#FB8C00;color:#fff;padding:14px 16px;text-align:right}"
         ".tot .d{font-size:13px}.tot .t{font-size:22px;font-weight:bold}"
         ".ft{padding:16px;text-align:center;font-size:13px;color:#777}"
         "</style></head><body><div class=\"col\"><div class=\"hd\">";
    if (const std::string logo = logo_data_url(); !logo.empty()) h += "<img src=\"" + logo + "\" alt=\"\">";
    h += "<h1>" + esc(shop_name) + "</h1><div class=\"sub\">電子交易明細單</div></div><div class=\"info\">";
    // Appends straight to h, so the order of the calls is the order of the rows. Only the value is
    // escaped: the label and class go in as they are and must stay fixed markup-free text.
    auto kv = [&](const char* k, const std::string& v, const char* cls = "") {
        h += "<div class=\"kv\"><span class=\"k\">";
        h += k;
        h += "</span><span class=\"";
        h += cls;
        h += "\">" + esc(v) + "</span></div>";
    };
    kv("訂單編號", o.oid);
    kv("顧客姓名", o.cust_name);
    kv("送件日期", o.date);
    kv("預計取件", o.expected_date.empty() ? std::string("未指定") : o.expected_date);
    kv("單據狀態", o.status, "ok");
    if (!pay_info.empty()) kv("付款資訊", std::string(pay_info), "pay");
    h += "</div><div class=\"sec\">洗滌項目明細</div>";
    for (const auto& it : items) {
        // The subtotal is printed as supplied, not worked out from quantity and unit price, so the
        // three figures agree only if the caller made them agree.
        h += "<div class=\"item\"><div class=\"top\"><span>" + esc(it.item) + "<span class=\"badge\">" +
             esc(it.method) + "</span></span><span>$" + std::to_string(it.subtotal) + "</span></div>";
        h += "<div class=\"l\">數量: " + std::to_string(it.qty) + " 件 (單價 $" + std::to_string(it.price) +
             ")</div>";
        h += "<div class=\"l\">特徵: " + esc(receipt_features(it.color, it.color2, it.pattern)) + "</div>";
        if (!it.summary.empty()) h += "<div class=\"l note\">備註: " + esc(it.summary) + "</div>";
        h += "</div>";
    }
    h += "<div class=\"tot\">";
    if (!discount_line.empty()) h += "<div class=\"d\">" + esc(discount_line) + "</div>";
    h += "<div class=\"t\">總金額: $" + std::to_string(o.total) + "</div></div><div class=\"ft\">";
    // No list and an empty list are treated alike, and neither leaves a blank gap above the
    // closing words.
    if (store_lines && !store_lines->empty()) {
        for (const auto& line : *store_lines) h += esc(line) + "<br>";
        h += "<br>";
    }
    h += "感謝您的光臨，請憑此單或報電話取件。<br>此為系統自動生成之電子明細。</div></div></body></html>";
    return h;
}

}  // namespace tw::receipt
