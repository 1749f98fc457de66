/*
 * Turns each customer request into one complete HTML page written to the response. Handlers for a
 * given customer take the id from the path and read the record first, ending with a not-found page
 * when there is none. Adding and editing share read_cust_form, which cleans and checks the input,
 * and cust_form_html, which shows it again with the reason for a refusal. No state is kept here
 * between requests. Stored and submitted text is escaped with esc or seg as it enters the markup,
 * because card and link_card insert their arguments as they are.
 */
#include "net/portal_customers.h"

#include <algorithm>
#include <vector>

#include "net/mobile_portal.h"
#include "net/portal_html.h"
#include "net/portal_state.h"
#include "net/portal_text.h"
#include "platform/core/text.h"
#include "store/catalogue.h"
#include "store/customer_ops.h"
#include "store/stored_words.h"

namespace tw::net::portal {
namespace {

namespace pc = portal_customers;
using namespace page;

constexpr std::string_view UNKNOWN = "<div class=\"card red\">查無此顧客</div>";
// Built once during static initialisation. link_card works from its arguments alone, so this does
// not depend on another file's globals being ready.
const std::string BACK_TO_SEARCH = link_card("/customer", "返回顧客查詢");

// Brings typed tags to one stored form: comma-separated, trimmed, without blanks or repeats, in
// the order first typed. For example "VIP， 黑名單,VIP,," becomes "VIP,黑名單".
std::string clean_tags(std::string_view raw) {
    std::string s(raw);
    // The full-width comma takes three bytes in UTF-8, hence the 3. The next search starts at the
    // ASCII comma just written, so each pass removes one full-width comma and the loop ends.
    for (size_t at = s.find("，"); at != std::string::npos; at = s.find("，", at)) s.replace(at, 3, ",");
    std::vector<std::string> kept;
    for (const auto& part : text::split(s, ',')) {
        std::string t = text::trim(part);
        if (!t.empty() && std::find(kept.begin(), kept.end(), t) == kept.end()) kept.push_back(std::move(t));
    }
    return text::join(kept, ",");
}

// The ok_line, body and links go in as markup, so callers must escape names and phones before
// passing them.
std::string done_page(std::string_view title, std::string_view ok_line, std::string_view body,
                      std::string_view links) {
    return m_page(title, card("<div style=\"color:#2E7D32;font-weight:bold;font-size:20px\">" +
                              std::string(ok_line) + "</div><div>" + std::string(body) + "</div>") +
                             std::string(links));
}

// Percent-encoding comes first, so that characters such as & or # stay inside q, then escaping for
// the href attribute.
std::string search_link(const std::string& q) {
    return "/customer?q=" + esc(httplib::detail::encode_query_param(q));
}

}  // namespace

// All fields are read before the first check, so a form returned with a refusal still carries
// everything the user typed and can be shown again. A caller may store the form only when the
// second value is empty.
std::pair<pc::Form, std::optional<std::string>> read_cust_form(const httplib::Request& req) {
    pc::Form f;
    auto field = [&](const char* name) { return text::trim(req.get_param_value(name)); };
    f.name = field("name");
    f.phone = field("phone");
    f.birthday = field("birthday");
    f.address = field("address");
    f.note = field("note");
    f.tags = clean_tags(field("tags"));
    f.line_uid = field("line_uid");
    if (!request_text_ok(req)) return {f, std::string(NOT_UTF8)};
    if (!f.birthday.empty()) {
        // An empty birthday skips this check. Otherwise the normalised text replaces the typed
        // one, so a later refusal for name or phone shows the date already rewritten.
        const auto day = customer_ops::normalize_birthday(f.birthday);
        if (!day) return {f, std::string("生日格式錯誤，請用 YYYY-MM-DD (可留空)")};
        f.birthday = *day;
    }
    if (f.name.empty()) return {f, std::string("姓名必填")};
    if (f.phone.empty()) return {f, std::string("電話必填")};
    return {f, std::nullopt};
}

// Serves both adding and editing; only the action, title and values differ. The action, values and
// err are escaped here, so callers pass them unescaped. An empty err leaves out the red card.
std::string cust_form_html(DatabaseManager* db, std::string_view action, std::string_view title,
                           const pc::Form& vals, std::string_view err) {
    std::string in;
    if (!err.empty()) in += card("<div class=\"red\">" + esc(err) + "</div>");
    // Only the value is escaped. Label, name, type and placeholder go in raw and must stay
    // literals from the code.
    auto input = [](const char* label, const char* name, const std::string& value, const char* type = "text",
                    const char* placeholder = "") {
        std::string h = std::string(label) + "<input type=\"" + type + "\" name=\"" + name + "\" id=\"f_" +
                        name + "\" value=\"" + esc(value) + "\"";
        if (*placeholder) h += " placeholder=\"" + std::string(placeholder) + "\"";
        return h + " style=\"" + std::string(FIELD_STYLE) + "\">";
    };
    std::string form = "<form method=\"post\" action=\"" + esc(action) + "\">";
    form += input("姓名 *", "name", vals.name, "text", "必填");
    form += input("電話 *", "phone", vals.phone, "tel", "必填");
    form += input("生日 (YYYY-MM-DD,可留空)", "birthday", vals.birthday, "text", "1990-01-01");
    form += input("地址 (選填)", "address", vals.address);
    form += input("備註 (選填)", "note", vals.note);
    form += input("標籤 (逗號分隔,如 VIP,黑名單)", "tags", vals.tags);
    std::vector<std::string> global;
    // Without a database the form still appears, just without the quick-pick tags.
    if (db) global = catalogue::get_global_tags(*db);
    if (!global.empty()) {
        // The chips have no link or handler of their own; each carries its tag in data-tag, for
        // the page script loaded at the end.
        form += "<div style=\"margin:-4px 0 10px\">快選：";
        for (const auto& t : global)
            form += "<span class=\"tag\" style=\"margin:2px;cursor:pointer\" data-tag=\"" + esc(t) + "\">" +
                    esc(t) + "</span>";
        form += "</div>";
    }
    form += input("LINE UID (選填,綁定通知用)", "line_uid", vals.line_uid);
    form += "<button type=\"submit\" style=\"" + std::string(BUTTON_STYLE) + "\">💾 儲存</button></form>";
    in += card(form) + BACK_TO_SEARCH + script_tag("forms");
    return m_page(title, in);
}

// An empty or blank query skips the database and shows just the search box and the link for adding
// a customer.
void customer_search(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string q = text::trim(req.get_param_value("q"));
    std::string in = "<form method=\"get\" action=\"/customer\"><input name=\"q\" value=\"" + esc(q) +
                     "\" placeholder=\"輸入姓名或電話搜尋...\" autofocus style=\"" +
                     std::string(FIELD_STYLE) + "\"></form>";
    in +=
        "<a class=\"card\" style=\"display:block;text-decoration:none;text-align:center;font-weight:bold;"
        "color:#fff;background:#2E7D32\" href=\"/customer/new\">➕ 新增顧客</a>";
    if (!q.empty()) {
        const auto hits = pc::search(*ctx.db, q);
        if (hits.empty()) in += card("查無符合的顧客");
        for (const auto& c : hits) {
            std::string h = "<div class=\"row\"><b>" + esc(c.name) + "</b><span>餘額 " +
                            format_dollars(c.balance) + "</span></div><div style=\"margin:6px 0\">";
            // Without a phone the call link and its separator are dropped, while the div opened
            // above stays open until the orders link closes it.
            if (!c.phone.empty())
                h += "<a class=\"tel\" href=\"tel:" + esc(c.phone) + "\">📞 " + esc(c.phone) + "</a> ｜ ";
            h += "<a href=\"/customer/" + seg(c.id) + "/orders\">📋 訂單紀錄 (待取 " +
                 std::to_string(c.pending) + ") ▸</a></div>";
            std::string chips;
            // Tags are trimmed and blanks skipped here as well, so the display does not rely on
            // the stored text having passed through clean_tags. With no tags left, the whole row
            // is omitted.
            for (const auto& t : text::split(c.tags, ',')) {
                const std::string tag = text::trim(t);
                if (!tag.empty())
                    chips += "<span class=\"tag\" style=\"margin-right:4px\">" + esc(tag) + "</span>";
            }
            if (!chips.empty()) h += "<div>" + chips + "</div>";
            // Deleting is a POST form rather than a link, because require_login checks the origin
            // of a request only for methods other than GET, HEAD and OPTIONS. The confirmation
            // text is escaped as a whole, customer name included.
            h += "<div class=\"row\" style=\"margin-top:8px\"><a href=\"/customer/" + seg(c.id) +
                 "/edit\">✏️ 編輯</a><a href=\"/topup/" + seg(c.id) +
                 "\">💰 儲值</a><form method=\"post\" action=\"/customer/" + seg(c.id) +
                 "/delete\" style=\"margin:0\" data-confirm=\"" + esc("確定刪除顧客「" + c.name + "」?") +
                 "\"><button type=\"submit\" style=\"border:0;background:none;color:#C62828\">🗑️ "
                 "刪除</button></form></div>";
            in += card(h);
        }
    }
    html(res, m_page("顧客查詢", in + script_tag("forms")));
}

void customer_orders(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    // A path of "/customer/42/orders" gives "42".
    const std::string cid = path_part(req, "/customer/", "/orders");
    const auto c = customer_ops::read_customer(db, cid);
    if (!c) return html(res, m_page("訂單紀錄", std::string(UNKNOWN)));
    const auto list = pc::recent_orders(db, cid);
    // The number is the count of rows fetched, not a total from the database. The limit named in
    // the text is not enforced here, so it has to agree with what recent_orders returns.
    std::string in = card("<b>" + esc(c->name) + "</b><div class=\"muted\">共 " +
                          std::to_string(list.size()) + " 筆訂單 (近 50)</div>");
    if (list.empty()) in += card("此顧客尚無訂單");
    for (const auto& o : list) {
        // This one test drives the whole row: a picked-up order hides its expected date, turns
        // green and links to /o/, while one still waiting turns orange and links to /pickup/.
        const bool picked = o.status == words::ORDER_PICKED_UP;
        std::string line = "送件 " + esc(o.date);
        if (!picked && !o.expected_date.empty()) line += "｜預計 " + esc(o.expected_date);
        // "未付" is unpaid too, not only an empty method.
        line += " ｜ " + format_dollars(o.total) + " ｜ " +
                (is_unpaid_pm(std::optional<std::string>(o.payment_method)) ? "未收" : "已付");
        in +=
            std::string("<a class=\"card\" style=\"display:block;text-decoration:none;color:#222\" href=\"") +
            (picked ? "/o/" : "/pickup/") + seg(o.oid) + "\"><div class=\"row\"><b>單號 " + esc(o.oid) +
            "</b><span style=\"color:" + (picked ? "#2E7D32" : "#EF6C00") + "\">" + esc(o.status) +
            "</span></div><div class=\"row\"><span class=\"muted\">" + line + "</span><span>" +
            (picked ? "🧾 收據" : "前往取件 ▸") + "</span></div></a>";
    }
    html(res, m_page("訂單紀錄", in + BACK_TO_SEARCH));
}

// One handler covers both steps: a POST saves, and other methods show the blank form. A refusal,
// whether from the form check or from the store, returns the same form with the typed values kept.
void customer_new(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string action = "/customer/new";
    if (req.method != "POST") return html(res, cust_form_html(ctx.db, action, "新增顧客", {}, ""));
    auto [f, err] = read_cust_form(req);
    if (err) return html(res, cust_form_html(ctx.db, action, "新增顧客", f, *err));
    const auto added = pc::add_customer(*ctx.db, f);
    if (!added) return html(res, cust_form_html(ctx.db, action, "新增顧客", f, added.message));
    // The link finds the new customer by searching for the phone. read_cust_form has refused an
    // empty phone by now, so the search page gets a real query.
    html(res, done_page("新增完成", "✅ 新增成功", esc(f.name) + " ｜ " + esc(f.phone),
                        link_card(search_link(f.phone), "查看此顧客 ▸") +
                            link_card("/customer/new", "繼續新增 ▸")));
}

// The record is read before the method is looked at, so a POST for an unknown id ends on the
// not-found card without its form being read.
void customer_edit(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    const std::string cid = path_part(req, "/customer/", "/edit");
    // Percent-encoded but not escaped for HTML, because cust_form_html escapes the action itself.
    // Using seg here would escape it twice.
    const std::string action = "/customer/" + httplib::detail::encode_query_param(cid) + "/edit";
    const auto c = customer_ops::read_customer(db, cid);
    if (!c) return html(res, m_page("編輯顧客", std::string(UNKNOWN)));
    // The braces fill Form by position, so their order must follow its declaration. Two swapped
    // text fields would still compile and show up under the wrong labels.
    if (req.method != "POST")
        return html(
            res,
            cust_form_html(ctx.db, action, "編輯顧客",
                           {c->name, c->phone, c->birthday, c->address, c->note, c->tags, c->line_uid}, ""));
    auto [f, err] = read_cust_form(req);
    if (err) return html(res, cust_form_html(ctx.db, action, "編輯顧客", f, *err));
    // The id comes from the path, not from the form fields. If the update is refused, the page
    // shows the submitted values rather than the stored ones.
    const auto done = pc::update_customer(db, cid, f);
    if (!done) return html(res, cust_form_html(ctx.db, action, "編輯顧客", f, done.message));
    html(res, done_page("更新完成", "✅ 更新成功", esc(f.name) + " ｜ " + esc(f.phone),
                        link_card(search_link(f.phone), "回顧客查詢 ▸")));
}

void customer_delete(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    const std::string cid = path_part(req, "/customer/", "/delete");
    // Read before the deletion because the result pages, the successful one included, show the
    // customer's name.
    const auto c = customer_ops::read_customer(db, cid);
    if (!c) return html(res, m_page("刪除顧客", card("查無此顧客")));
    // Whether the customer may go is decided inside delete_customer; this handler only turns the
    // outcome into a page, with the balance or order count that came back with it.
    const auto done = customer_ops::delete_customer(db, cid);
    const std::string back = "<a href=\"/customer\">返回</a>";
    using O = customer_ops::DeleteOutcome;
    // There is no default case, so a compiler can warn when an outcome is added. The failed case,
    // and a value not listed, fall through to the failure page below the switch.
    switch (done.value.outcome) {
        case O::deleted:
            return html(
                res, m_page("刪除完成",
                            card("<div class=\"red\" style=\"font-size:20px\">🗑️ 已刪除</div><div>" +
                                 esc(c->name) + "</div>") +
                                link_card("/customer", "返回顧客查詢 ▸")));
        case O::balance_not_zero:
            return html(res,
                        m_page("拒絕刪除",
                               card("<div class=\"red\">「" + esc(c->name) + "」儲值餘額為 " +
                                    format_dollars(done.value.balance) +
                                    " (非零)</div><div class=\"muted\">請先退款或沖銷歸零後再刪除。</div>") +
                                   back));
        case O::open_orders:
            return html(
                res, m_page("拒絕刪除",
                            card("<div class=\"red\">「" + esc(c->name) + "」尚有 " +
                                 std::to_string(done.value.open_orders) +
                                 " 筆未結/未取訂單</div><div class=\"muted\">請先完成出貨後再刪除。</div>") +
                                back));
        case O::failed:
            break;
    }
    html(res, m_page("刪除顧客", card("<div class=\"red\">刪除失敗，資料未變動</div>") + back));
}

}  // namespace tw::net::portal
