/*
 * Serves a phone's pickup page for one order and carries out its pickup, the edit of its dates and
 * staff, and its voiding. The public handlers take the order id from the path, work on the store
 * through po:: and answer with a page. Pickup has two steps tied by a hidden field: pickup_get
 * writes the order's state into the form, and pickup_post compares that with a fresh read before
 * storing. An edit that is refused shows its form again with the typed values. A void is one store
 * call whose outcome picks the page.
 */
#include "net/portal_orders.h"

#include <spdlog/spdlog.h>

#include "net/mobile_portal.h"
#include "net/portal_html.h"
#include "net/portal_state.h"
#include "net/portal_text.h"
#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/pickup.h"
#include "store/portal_orders.h"
#include "store/stored_words.h"

namespace tw::net::portal {
namespace {

namespace po = portal_orders;
using namespace page;

constexpr std::string_view NOT_FOUND = "<div class=\"card red\">查無此單號</div>";
constexpr std::string_view PICKUP_FAILED = "處理失敗,請重試(未變更)";

// The edit and void buttons under both forms of the pickup page.
std::string management_row(const po::PickupView& v) {
    // Voiding gives no money back, so for an order already paid the question names the payment
    // method and the amount.
    std::string confirm;
    if (!is_unpaid_pm(std::optional<std::string>(v.payment_method)))
        confirm = "⚠️ 此單已以「" + v.payment_method + "」收款 " + format_dollars(v.total) +
                  "，作廢不會退款，收款紀錄仍留在帳上。確定作廢?";
    else
        confirm = "確定作廢並刪除此訂單?此動作無法復原";
    // The question contains the stored payment method, so it is escaped as an attribute value; the
    // id goes into both paths through seg.
    return "<div class=\"card row\"><a href=\"/order/" + seg(v.oid) +
           "/edit\" style=\"font-weight:bold;color:#1565C0;text-decoration:none\">✏️ 編輯訂單</a>"
           "<form method=\"post\" action=\"/order/" +
           seg(v.oid) + "/delete\" style=\"margin:0\" data-confirm=\"" + esc(confirm) +
           "\"><button type=\"submit\" style=\"border:0;background:#FFEBEE;color:#C62828;font-weight:bold;"
           "padding:8px 12px;border-radius:8px\">🗑️ 作廢/刪除</button></form></div>" +
           script_tag("forms");
}

// What the pickup page showed, as one text: the form carries it and the POST
// goes on only when its own read gives the same, so the phone takes what its
// staff saw and nothing the desk changed meanwhile.
std::string seen_text(const po::PickupView& v, int64_t offered_fee) {
    // A total of 500 with nothing paid and a fee of 60 gives a text starting "500|0|" and ending
    // "|60". The form and the check must both build it here: any difference in parts or order
    // would refuse the pickup.
    return std::to_string(v.total) + "|" + std::to_string(v.net_paid) + "|" + v.status + "|" +
           v.payment_method + "|" + std::to_string(offered_fee);
}

// A refused pickup: nothing was stored, so the page says so and leads back
// to the order's pickup page, which reads it afresh.
void pickup_failed(httplib::Response& res, std::string_view oid) {
    // The link opens the pickup page with GET, so the next form carries a new seen text and a
    // retry is compared with the current state.
    html(res, m_page("取件未完成", card("<div class=\"red\">" + std::string(PICKUP_FAILED) + "</div>") +
                                       link_card("/pickup/" + seg(oid), "返回取件頁 ▸")));
}

// Shows a picked-up order as a notice with its receipt link, and any other order as a form to
// confirm the pickup. Nothing is stored here.
void pickup_get(DatabaseManager& db, const po::PickupView& v, httplib::Response& res) {
    if (v.status == words::ORDER_PICKED_UP) {
        std::string in = card("<b>" + esc(v.cust_name) + "</b><div>此單已於 " + esc(v.pickup_time) +
                              " 取件</div><div style=\"margin-top:8px\"><a href=\"/o/" + seg(v.oid) +
                              "\">🧾 查看收據</a></div>");
        return html(res, m_page("取件", in + management_row(v)));
    }
    // Worked out once for both the hidden seen text and the checkbox, so the form carries the same
    // fee the staff read.
    const int64_t fee = order_storage_fee(db, v.oid);
    std::string in =
        card("<div class=\"big\">" + esc(v.cust_name) + "</div><div class=\"muted\">" + esc(v.phone) +
             "</div><div>單號 " + esc(v.oid) + " ｜ 金額 " + format_dollars(v.total) +
             "</div><div style=\"margin-top:6px\">" +
             (v.paid() ? std::string("<span style=\"color:#2E7D32;font-weight:bold\">已付款</span>")
                       : "應收現金 <span class=\"red\">" + format_dollars(v.due) + "</span>") +
             "</div>");
    in += "<form method=\"post\" action=\"/pickup/" + seg(v.oid) +
          "\"><input type=\"hidden\" name=\"seen\" value=\"" + esc(seen_text(v, fee)) + "\">";
    // Without a fee there is no checkbox, so the POST lacks charge_fee and pickup_post takes the
    // fee as 0.
    if (fee > 0) {
        // Part of the fee the order already holds (from a pickup that was returned) is not taken again.
        const int64_t covered = pickup::covered_fee(v.total, v.net_paid, fee);
        // With a fee of 100 of which 40 is covered, the label shows 100 and adds that 40 was taken
        // before and 60 is due now.
        const std::string split = covered > 0 ? "(先前已收 " + format_dollars(covered) + ",本次收 " +
                                                    format_dollars(fee - covered) + ")"
                                              : "";
        in += card(
            "<label><input type=\"checkbox\" name=\"charge_fee\" value=\"1\" checked> 加收逾期保管費 "
            "<span class=\"red\">" +
            format_dollars(fee) + "</span>" + split + "</label>");
    }
    in += "<button type=\"submit\" style=\"" + std::string(BUTTON_STYLE) + "\">確認取件" +
          (v.paid() ? "" : " (收現金)") + "</button></form><div style=\"height:12px\"></div>";
    in += link_card("/photo/" + seg(v.oid), "📸 拍照存證");
    in += link_card("/o/" + seg(v.oid), "🧾 收據明細");
    html(res, m_page("確認取件", in + management_row(v)));
}

// Stores a pickup only after the order proves not yet picked up and unchanged since its page was
// shown. The view passed in must come from this request's own read, or the comparison means
// nothing.
void pickup_post(DatabaseManager& db, const po::PickupView& v, const httplib::Request& req,
                 httplib::Response& res) {
    // This comes before the comparison because the status is part of the seen text: a second tap
    // on the button would otherwise be reported as a failed pickup. Status 303 makes the browser
    // fetch the page with GET.
    if (v.status == words::ORDER_PICKED_UP)
        return res.set_redirect("/pickup/" + httplib::detail::encode_query_param(v.oid), 303);
    // The fee is worked out again here: the box only says whether to charge it.
    const int64_t offered = order_storage_fee(db, v.oid);
    // The fee counts here even if its box is unticked: a form opened at fee 0 is refused once the
    // fee has become 30. A POST without the field is refused too.
    if (!req.has_param("seen") || req.get_param_value("seen") != seen_text(v, offered)) {
        platform::log_cause(spdlog::level::warn, "手機取件未完成: 與取件頁所示不符", Clock::steady_now());
        return pickup_failed(res, v.oid);
    }
    // Browsers leave an unticked checkbox out of the form, which reads as empty text here and
    // gives 0. The amount itself is never taken from the request.
    const int64_t fee = req.get_param_value("charge_fee") == "1" ? offered : 0;
    // Passes on the same view that was just compared; the page then shows the value returned as
    // the amount collected.
    const auto done = po::phone_pickup(db, v, fee);
    if (!done) return pickup_failed(res, v.oid);
    html(res,
         m_page("取件完成",
                card("<div style=\"color:#2E7D32;font-weight:bold;font-size:20px\">✅ 取件完成</div><div>" +
                     esc(v.cust_name) + " ｜ 收 " + format_dollars(done.value) + "</div>") +
                    link_card("/pending", "回待取件清單 ▸")));
}

// The texts of the three editable fields: the stored ones on a first view, the typed ones after a
// refusal.
struct EditVals {
    std::string date, expected, staff;
};

// Builds the edit page from two sources: `o` gives the order's fixed facts, `vals` fills the
// fields. An empty `err` shows no error card.
void edit_form(DatabaseManager& db, httplib::Response& res, const po::EditView& o, const EditVals& vals,
               std::string_view err) {
    std::string in;
    if (!err.empty()) in += card("<div class=\"red\">" + esc(err) + "</div>");
    in += card("<b>" + esc(o.cust_name) + "</b><div>單號 " + esc(o.oid) + " ｜ " + format_dollars(o.total) +
               "</div><div class=\"muted\">品項與金額請至電腦端修改 (手機僅改下列非金額欄)</div>");
    std::string form = "<form method=\"post\" action=\"/order/" + seg(o.oid) +
                       "/edit\">送件日 *<input type=\"date\" name=\"order_date\" value=\"" + esc(vals.date) +
                       "\" style=\"" + std::string(FIELD_STYLE) +
                       "\">預計取件日 (可留空)<input type=\"date\" name=\"expected_date\" value=\"" +
                       esc(vals.expected) + "\" style=\"" + std::string(FIELD_STYLE) +
                       "\">打單人員<select name=\"staff\" style=\"" + std::string(FIELD_STYLE) +
                       "\"><option value=\"\">(不指定)</option>";
    // An empty staff text selects no name, so the browser shows the first option, which stands for
    // no staff.
    for (const auto& name : po::staff_names(db))
        form += "<option value=\"" + esc(name) + "\"" + (name == vals.staff ? " selected" : "") + ">" +
                esc(name) + "</option>";
    form +=
        "</select><button type=\"submit\" style=\"" + std::string(BUTTON_STYLE) + "\">💾 儲存</button></form>";
    in += card(form);
    in += "<a href=\"/pickup/" + seg(o.oid) + "\">返回訂單</a>";
    html(res, m_page("編輯訂單", in));
}

}  // namespace

void pickup_page(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string oid = path_part(req, "/pickup/");
    // Two different failures: a false `read` means the store could not be read, while a good read
    // with no value means there is no such order.
    const auto read = po::read_pickup(*ctx.db, oid);
    if (!read) {
        if (req.method == "POST") return pickup_failed(res, oid);
        return html(res, m_page("取件", card("<div class=\"red\">" + std::string(PICKUP_FAILED) + "</div>")));
    }
    if (!read.value) return html(res, m_page("取件", std::string(NOT_FOUND)));
    if (req.method == "POST") return pickup_post(*ctx.db, *read.value, req, res);
    pickup_get(*ctx.db, *read.value, res);
}

void order_edit(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    const std::string oid = path_part(req, "/order/", "/edit");
    const auto o = po::read_edit(db, oid);
    if (!o) return html(res, m_page("編輯訂單", std::string(NOT_FOUND)));
    // Taking characters from position 0 is valid on empty text too, so an order without an
    // expected day gets an empty field.
    if (req.method != "POST") {
        // A stored day may carry its time; the date field takes the day.
        return edit_form(*ctx.db, res, *o, {o->date.substr(0, 10), o->expected_date.substr(0, 10), o->staff},
                         "");
    }
    // Trimmed before the checks, so a date of spaces counts as missing.
    const EditVals v{text::trim(req.get_param_value("order_date")),
                     text::trim(req.get_param_value("expected_date")),
                     text::trim(req.get_param_value("staff"))};
    // The first failing check gives the message. Both days must have passed is_day before they are
    // compared: in that fixed-width form text order is date order, so "2024-05-09" comes before
    // "2024-05-17". Equal days are accepted.
    std::string err;
    if (!request_text_ok(req))
        err = NOT_UTF8;
    else if (v.date.empty())
        err = "送件日必填";
    else if (!is_day(v.date))
        err = "送件日格式錯誤 (YYYY-MM-DD)";
    else if (!v.expected.empty() && !is_day(v.expected))
        err = "預計取件日格式錯誤 (YYYY-MM-DD)";
    else if (!v.expected.empty() && v.expected < v.date)
        err = "預計取件日不可早於送件日";
    if (!err.empty()) return edit_form(*ctx.db, res, *o, v, err);
    if (!po::update_order_dates(db, oid, v.date, v.expected, v.staff))
        return edit_form(*ctx.db, res, *o, v, "更新失敗，資料未變動");
    html(res, m_page("更新完成",
                     card("<div style=\"color:#2E7D32;font-weight:bold;font-size:20px\">✅ 更新成功</div>"
                          "<div>單號 " +
                          esc(oid) + "</div>") +
                         link_card("/pickup/" + seg(oid), "返回訂單 ▸")));
}

void order_delete(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string oid = path_part(req, "/order/", "/delete");
    // The user name is put inside a text that marks the void as done from a phone.
    const auto a = po::phone_void(*ctx.db, oid, "手機(" + session_user(ctx, req) + ")");
    const std::string back = "<a href=\"/pickup/" + seg(oid) + "\">返回訂單</a>";
    auto refused = [&](std::string_view why) {
        html(res, m_page("作廢訂單", card("<div class=\"red\">" + std::string(why) + "</div>") + back));
    };
    // Each refusal returns its own page; voided alone leaves the switch and reaches the success
    // page.
    switch (a.outcome) {
        case po::VoidOutcome::missing:
            return html(res, m_page("作廢訂單", std::string(NOT_FOUND)));
        case po::VoidOutcome::open_refund:
            return refused(po::OPEN_REFUND_MSG);
        case po::VoidOutcome::held_money:
            return refused(po::HELD_MONEY_MSG);
        case po::VoidOutcome::failed:
            return refused("刪除失敗，資料未變動");
        case po::VoidOutcome::voided:
            break;
    }
    // The customer's name comes with the void's answer, so the order need not be read again after
    // it is voided.
    html(res, m_page("已作廢",
                     card("<div class=\"red\" style=\"font-size:20px\">🗑️ 訂單已作廢</div><div>" +
                          esc(a.cust_name) + " ｜ 單號 " + esc(oid) +
                          "</div><div class=\"muted\">誤刪了?請到桌面「報表 → 作廢紀錄」還原</div>") +
                         link_card("/pending", "回待取件清單 ▸") + link_card("/", "回首頁")));
}

}  // namespace tw::net::portal
