/*
 * Builds an order's detail card and pushes it to the customer over LINE. send_order_detail drives
 * the rest: it checks the settings, gathers the order with build_order_detail, checks the
 * recipient and the sent record, then adds the album link and the footer before
 * build_order_detail_flex lays out the card. The sent record is written only after a successful
 * push, so a refused push can be tried again. Missing photos, palette or order lines thin the card
 * out but do not stop it.
 */
#include "net/order_detail.h"

#include <spdlog/spdlog.h>

#include <map>

#include "net/auto_notify.h"
#include "net/line_messaging.h"
#include "net/relay_client.h"
#include "platform/core/text.h"
#include "store/line_notices.h"
#include "store/order_recipient.h"
#include "store/orders.h"
#include "store/photos.h"
#include "store/settings_lists.h"
#include "store/settings_values.h"

namespace tw::net {

namespace {

using FJson = nlohmann::ordered_json;
namespace an = auto_notify;

constexpr const char* DEFAULT_FOOTER = "感謝您的惠顧,如有問題歡迎與本店聯繫。";

// The match is exact: "NONE" and "None" count as no value, while "none" would be shown as a real
// one.
bool is_none(const std::string& s) {
    return s.empty() || s == "NONE" || s == "None";
}

// nlohmann::json turns a braced list into an object when each element is a pair that starts with a
// string. Lists meant as arrays are therefore built with FJson::array in this code.
FJson text_node(const std::string& t) {
    return FJson{{"type", "text"}, {"text", t}};
}

// The album link of the order; any failure only leaves the card without it.
std::string album_step(DatabaseManager& db, const std::string& oid) {
    try {
        std::vector<std::filesystem::path> paths;
        for (const auto& p : photos::get_order_photos(db, oid)) paths.push_back(p.full_path);
        // The stored token is handed to the upload, so photos sent again can go to the album the
        // customer may already have a link to. The token that comes back replaces it.
        std::optional<std::string> token = photos::get_photo_share_token(db, oid);
        if (!paths.empty()) {
            auto up = upload_order_photos(paths, token, oid);
            if (up) token = up->token;
        }
        // Reached with no token when the order has none stored and nothing was uploaded; a new one
        // still lets the link be formed.
        if (!token || token->empty()) token = new_album_token();
        std::string url = album_url(*token, oid);
        if (url.empty()) return {};
        // The link is given out only once its token is stored, because the next run reads the
        // token back from the order.
        if (!photos::save_photo_share_token(db, oid, *token)) {
            spdlog::warn("訂單明細相簿連結未能保存 ({})", oid);
            return {};
        }
        return url;
    } catch (const std::exception& e) {
        spdlog::warn("訂單明細相簿準備失敗 ({}): {}", oid, e.what());
        return {};
    }
}

}  // namespace

// Whitespace counts as blank: a payment method of "  " gives "ask" while post_ask is on. With
// post_ask off the answer is "auto" whatever the method.
std::string decide_send_mode(const std::string& payment_method, bool post_ask) {
    return text::trim(payment_method).empty() && post_ask ? "ask" : "auto";
}

// Leaves album_url and footer_text unset; send_order_detail fills them in. Only a missing
// recipient or a missing order gives none. If the order lines cannot be read, the items stay empty
// and the card shows its "no details" row.
std::optional<OrderDetail> build_order_detail(DatabaseManager& db, const std::string& oid) {
    auto who = match_order_recipient(db, oid);
    if (!who || !who.value) return std::nullopt;
    auto head = orders::read_order(db, oid);
    if (!head || !head.value) return std::nullopt;
    OrderDetail d;
    d.oid = oid;
    d.uid = who.value->line_uid;
    d.name = who.value->name;
    d.total = head.value->total;
    d.expected_date = head.value->expected_date;
    d.payment_method = text::trim(head.value->payment_method);
    d.date = head.value->date;

    // Without the palette the card only leaves out the swatches.
    std::map<std::string, std::string> palette;
    for (const auto& c : settings_lists::list_colors(db)) palette[c.name] = c.hex;

    if (auto lines = line_notices::order_lines(db, oid)) {
        for (const auto& l : lines.value) {
            OrderDetailItem it;
            it.label = text::trim(l.summary);
            // A line without a summary is named from its item and method, with blank parts dropped
            // so that no stray space is left. An item "A" with method "B" gives "A B", and with a
            // blank method just "A".
            if (it.label.empty()) {
                std::vector<std::string> parts;
                for (const auto& p : {text::trim(l.item), text::trim(l.method)})
                    if (!p.empty()) parts.push_back(p);
                it.label = text::join(parts, " ");
            }
            const std::string pattern = text::trim(l.pattern);
            if (!is_none(pattern)) it.label += "(" + pattern + ")";
            // The main colour comes first, then the second. A placeholder or a name the palette
            // lacks is skipped, so a line with an unknown first colour and a known second one gets
            // a single swatch.
            for (const auto& c : {text::trim(l.color), text::trim(l.color2)}) {
                if (is_none(c)) continue;
                auto hex = palette.find(c);
                if (hex != palette.end() && it.colors.size() < 2) it.colors.push_back(hex->second);
            }
            it.qty = l.qty;
            it.subtotal = l.subtotal;
            d.items.push_back(std::move(it));
        }
    }
    d.shop_name = an::shop_name();
    return d;
}

// Works from the given data alone, with no database or network access. The parts are appended in
// display order: shop, order number, item rows, totals, pickup date, closing line.
std::pair<std::string, FJson> build_order_detail_flex(const OrderDetail& info) {
    const std::string shop = text::trim(info.shop_name).empty() ? "洗衣店" : text::trim(info.shop_name);
    FJson rows = FJson::array();
    // Counts pieces, not lines: two lines with quantities 2 and 3 show a total of 5.
    int64_t pieces = 0;
    for (const auto& it : info.items) {
        pieces += it.qty;
        FJson row{{"type", "box"}, {"layout", "horizontal"}, {"spacing", "sm"}, {"alignItems", "center"}};
        FJson cells = FJson::array();
        // The limit is checked here too, because OrderDetail is a plain struct that other callers
        // can fill with more colours.
        for (size_t i = 0; i < it.colors.size() && i < 2; ++i) {
            cells.push_back(FJson{{"type", "box"},
                                  {"layout", "vertical"},
                                  {"contents", FJson::array({FJson{{"type", "filler"}}})},
                                  {"width", "14px"},
                                  {"height", "14px"},
                                  {"cornerRadius", "3px"},
                                  {"backgroundColor", it.colors[i]},
                                  {"borderWidth", "1px"},
                                  {"borderColor", "#DDDDDD"},
                                  {"flex", 0}});
        }
        FJson label = text_node(it.label + " x" + std::to_string(it.qty));
        // Flex 1 gives the label the width left over by the swatches and the amount, which use
        // flex 0, and wrap lets a long label run onto further lines.
        label.update(
            FJson{{"size", "sm"}, {"color", "#555555"}, {"flex", 1}, {"wrap", true}, {"gravity", "center"}});
        cells.push_back(label);
        FJson money = text_node(an::money_text(it.subtotal));
        money.update(FJson{
            {"size", "sm"}, {"color", "#111111"}, {"align", "end"}, {"flex", 0}, {"gravity", "center"}});
        cells.push_back(money);
        row["contents"] = cells;
        rows.push_back(row);
    }
    // Keeps the box between the two separators from being empty.
    if (rows.empty()) {
        FJson none = text_node("(無明細)");
        none.update(FJson{{"size", "sm"}, {"color", "#999999"}});
        rows.push_back(none);
    }

    FJson body = FJson::array();
    FJson title = text_node(shop);
    title.update(FJson{{"weight", "bold"}, {"size", "lg"}, {"color", "#0ca30c"}});
    body.push_back(title);
    FJson sub = text_node("訂單 " + info.oid);
    sub.update(FJson{{"size", "xs"}, {"color", "#999999"}, {"margin", "sm"}});
    body.push_back(sub);
    body.push_back(FJson{{"type", "separator"}, {"margin", "md"}});
    body.push_back(FJson{
        {"type", "box"}, {"layout", "vertical"}, {"margin", "md"}, {"spacing", "sm"}, {"contents", rows}});
    body.push_back(FJson{{"type", "separator"}, {"margin", "md"}});
    FJson count = text_node("合計\u3000共 " + std::to_string(pieces) + " 件");
    count.update(FJson{{"weight", "bold"}, {"size", "md"}, {"flex", 0}, {"wrap", true}});
    FJson total = text_node(an::money_text(info.total));
    total.update(FJson{{"weight", "bold"}, {"size", "md"}, {"align", "end"}, {"color", "#0ca30c"}});
    body.push_back(FJson{{"type", "box"},
                         {"layout", "horizontal"},
                         {"margin", "md"},
                         {"contents", FJson::array({count, total})}});
    if (!info.expected_date.empty()) {
        FJson exp = text_node("預計取件:" + info.expected_date);
        exp.update(FJson{{"size", "sm"}, {"color", "#555555"}, {"margin", "md"}});
        body.push_back(exp);
    }
    // An unset footer takes the default line, while one set to empty or blank text leaves the line
    // out altogether.
    const std::string footer = text::trim(info.footer_text.value_or(DEFAULT_FOOTER));
    if (!footer.empty()) {
        FJson f = text_node(footer);
        f.update(FJson{{"size", "xs"}, {"color", "#aaaaaa"}, {"margin", "md"}, {"wrap", true}});
        body.push_back(f);
    }

    FJson bubble{{"type", "bubble"}, {"body", {{"type", "box"}, {"layout", "vertical"}, {"contents", body}}}};
    // Without an album link the bubble has no footer block, so neither the button nor the note on
    // how long the link lasts appears.
    if (!info.album_url.empty()) {
        FJson note = text_node("照片連結 14 天內有效,逾期請洽門市");
        note.update(FJson{{"size", "xxs"}, {"color", "#aaaaaa"}, {"align", "center"}, {"wrap", true}});
        bubble["footer"] = FJson{
            {"type", "box"},
            {"layout", "vertical"},
            {"spacing", "sm"},
            {"contents",
             FJson::array(
                 {FJson{{"type", "button"},
                        {"style", "primary"},
                        {"color", "#0ca30c"},
                        {"height", "sm"},
                        {"action", {{"type", "uri"}, {"label", "📷 查看衣物照片"}, {"uri", info.album_url}}}},
                  note})}};
    }
    // LINE shows the alt text where the card itself is not drawn, such as in notifications, so it
    // carries the shop, order number and total. The caller also logs it as the message text.
    const std::string alt = shop + " 訂單 " + info.oid + " 明細,合計 " + an::money_text(info.total);
    return {alt, bubble};
}

// The checks run from the settings to the sent record, and the first that fails decides the
// status. `force` skips only the enabled switch; an order already recorded as sent still answers
// "dup".
std::pair<std::string, std::string> send_order_detail(DatabaseManager& db, const std::string& oid,
                                                      bool force) {
    try {
        const FJson settings = an::order_detail_settings();
        const bool enabled = setting_bool(settings, "enabled", false);
        if (!force && !enabled) return {"disabled", "未啟用"};
        auto info = build_order_detail(db, oid);
        if (!info) return {"no_order", "查無訂單"};
        if (info->uid.empty()) return {"no_uid", "顧客未綁定 LINE"};
        // Must come before the push: if the sent record cannot be kept, a later call could not
        // tell that this card had gone out.
        if (!an::ensure_table(db)) return {"failed", "去重紀錄無法寫入,為避免重複發送已中止"};
        if (an::already_sent(db, "order_detail", oid, today_text(), an::get_settings()))
            return {"dup", "此單已發送過"};

        // Left until the checks have passed, so no photos are uploaded for a card that will not be
        // sent.
        info->album_url = album_step(db, oid);
        const std::string footer = setting_string(settings, "footer_text", DEFAULT_FOOTER);
        // The template is filled with the customer's name, the shop name and the order number. A
        // blank result makes the card omit the line.
        info->footer_text =
            an::render_template(footer, {{"name", info->name}, {"shop", info->shop_name}, {"oid", oid}});

        auto [alt, bubble] = build_order_detail_flex(*info);
        auto [ok, msg, _] = push_flex(info->uid, alt, bubble);
        // Returns before mark_sent, so the order stays open for another attempt.
        if (!ok) {
            spdlog::warn("訂單明細發送失敗 ({}): {}", oid, msg);
            return {"failed", msg};
        }
        an::mark_sent(db, "order_detail", oid);
        an::log_message(db, "自動-訂單明細", alt);
        return {"sent", "ok"};
    } catch (const std::exception& e) {
        spdlog::error("訂單明細發送異常 ({}): {}", oid, e.what());
        return {"failed", e.what()};
    }
}

}  // namespace tw::net
