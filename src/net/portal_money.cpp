/*
 * Draws the report page and runs the top-up pages, where a one-time token guards each form. The
 * report gathers day, week and month figures from the store and lays them out. A top-up takes two
 * requests: showing the form issues a token bound to the customer, and posting it takes that token
 * before the amounts are looked at, so one form books money once. A refusal after that gives the
 * token back. Live tokens sit in one process-wide list behind a mutex, so a restart invalidates
 * forms already on screen.
 */
#include "net/portal_money.h"

#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "net/mobile_portal.h"
#include "net/portal_html.h"
#include "net/portal_state.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/customer_ops.h"
#include "store/ledger.h"
#include "store/portal_customers.h"
#include "store/topup.h"

namespace tw::net::portal {

// ------------------------------------------------------------------ tokens

namespace topup_tokens {
namespace {

// The bound is shared by all customers. Past it the oldest token is dropped, and the form holding
// it is then refused as expired.
constexpr size_t KEPT = 1000;

struct Store {
    std::mutex mu;
    std::deque<std::pair<std::string, std::string>> live;  // (token, customer), oldest first
};
Store& store() {
    static Store* s = new Store;  // request threads may outlive static destruction
    return *s;
}

// The caller must hold s.mu, because this changes the list without locking.
void keep(Store& s, std::string token, std::string cust_id) {
    s.live.emplace_back(std::move(token), std::move(cust_id));
    while (s.live.size() > KEPT) s.live.pop_front();
}

}  // namespace

// Sixteen random bytes become a token of 32 hex characters. If the random source fails this
// throws, so no form goes out with a guessable token.
std::string issue(const std::string& cust_id) {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source unavailable");
    std::string token = text::hex_encode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
    auto& s = store();
    std::lock_guard lk(s.mu);
    keep(s, token, cust_id);
    return token;
}

// Finding and erasing happen under one lock, so of two simultaneous posts of the same form just
// one gets true. Token and customer must both match; a token issued for someone else is refused
// and stays live.
bool take(const std::string& token, const std::string& cust_id) {
    if (token.empty()) return false;
    auto& s = store();
    std::lock_guard lk(s.mu);
    const auto it = std::find(s.live.begin(), s.live.end(), std::make_pair(token, cust_id));
    if (it == s.live.end()) return false;
    s.live.erase(it);
    return true;
}

// Makes a taken token usable again after a refused top-up. It returns at the newest end, so it is
// not the next to be dropped.
void give_back(const std::string& token, const std::string& cust_id) {
    auto& s = store();
    std::lock_guard lk(s.mu);
    keep(s, token, cust_id);
}

}  // namespace topup_tokens

namespace {

namespace pc = portal_customers;
using namespace page;

std::string tile(std::string_view label, int64_t v, bool red = false) {
    return "<div class=\"card\" style=\"margin:0\"><div class=\"muted\">" + std::string(label) +
           "</div><div class=\"" + (red ? "big red" : "big") + "\">" + format_dollars(v) + "</div></div>";
}

// A whole number as typed; empty is 0; none for anything else.
std::optional<int64_t> amount_of(const std::string& raw) {
    const std::string t = text::trim(raw);
    if (t.empty()) return 0;
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be consumed: " 1000 " gives 1000 after trimming, while "1000.5" stops at
    // the point and "1,000" at the comma, so both give none, as does a number too large for 64
    // bits. "-5" is accepted here, which leaves the sign to the caller.
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace

// ------------------------------------------------------------------ report

void m_report(const RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    // Taken once and used for every range, so the figures agree on the day even if midnight passes
    // while the page is built.
    const std::string today = today_text();
    const auto day = day_of(today);
    // Stands in when the date cannot be parsed; the week then covers today alone.
    std::string monday = today;
    if (day) {
        const std::chrono::weekday wd{*day};
        // c_encoding counts Sunday as 0, so the shift gives the days since Monday: Monday 1
        // becomes 0, Wednesday 3 becomes 2 and Sunday 0 becomes 6. The start may fall in the
        // previous month.
        const auto start = *day - std::chrono::days((wd.c_encoding() + 6) % 7);
        const std::chrono::year_month_day ymd{start};
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        monday = buf;
    }
    // Keeps the year and month with their dashes, so "2024-05-17" gives "2024-05-01". This relies
    // on the YYYY-MM-DD form.
    const std::string first = today.substr(0, 8) + "01";

    const auto figures = pc::order_figures(db, first, today);
    // A failed read shows no methods, as an empty month does.
    auto paid = ledger::paid_by_method_between(db, first, today);
    if (!paid) spdlog::warn("付款方式讀取失敗,以空白顯示: {}", paid.message);
    auto methods = std::move(paid.value);
    // Unpaid orders come from the order figures, not from the ledger read. The row is added before
    // sorting so that it takes its place by amount.
    if (figures.unpaid_sum > 0) methods.emplace_back("未付", figures.unpaid_count, figures.unpaid_sum);
    // Largest amount first; the stable sort keeps methods with equal amounts in the order they
    // arrived.
    std::stable_sort(methods.begin(), methods.end(),
                     [](const auto& a, const auto& b) { return std::get<2>(a) > std::get<2>(b); });

    std::string in =
        "<div class=\"grid2\" style=\"margin-bottom:12px\">" + tile("今日實收", cash_flow(db, today, today)) +
        tile("本週實收", cash_flow(db, monday, today)) + tile("本月實收", cash_flow(db, first, today)) +
        tile("本月待收 (未付)", figures.unpaid_sum, true) + "</div>";
    in += card("<b>本月概況</b><div class=\"row\"><span>接單</span><span>" + std::to_string(figures.count) +
               " 筆 / " + format_dollars(figures.sum) +
               "</span></div><div class=\"row\"><span>會員儲值入帳 (不含贈點)</span><span>" +
               format_dollars(pc::net_topups(db, first, today)) + "</span></div>");
    std::string list = "<b>本月付款方式</b>";
    if (methods.empty()) list += "<div class=\"muted\">本月尚無訂單</div>";
    for (const auto& [method, count, amount] : methods)
        list += "<div class=\"row\"><span>" + esc(method) + " (" + std::to_string(count) +
                " 筆)</span><span>" + format_dollars(amount) + "</span></div>";
    in += card(list);
    in += "<div class=\"muted\">※ 實收 = 已收訂單＋淨儲值 (不含贈點)，口徑與桌面報表一致</div>";
    html(res, m_page("報表摘要", in));
}

// ------------------------------------------------------------------ top-up

void m_topup_search(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string q = text::trim(req.get_param_value("q"));
    std::string in = "<form method=\"get\" action=\"/topup\" class=\"row\"><input name=\"q\" value=\"" +
                     esc(q) + "\" placeholder=\"輸入姓名或電話搜尋顧客...\" style=\"" +
                     std::string(FIELD_STYLE) +
                     ";margin:0\"><button type=\"submit\" style=\"padding:10px 14px\">搜尋</button></form>"
                     "<div style=\"height:12px\"></div>";
    // A blank query runs no search, so the page opens with just the box. Each hit links to the
    // top-up form for that customer.
    if (!q.empty()) {
        const auto hits = pc::search_newest(*ctx.db, q);
        if (hits.empty()) in += card("查無顧客");
        for (const auto& c : hits)
            in += "<a class=\"card\" style=\"display:block;text-decoration:none;color:#222\" href=\"/topup/" +
                  seg(c.id) + "\"><b>" + esc(c.name) + "</b><div class=\"muted\">" + esc(c.phone) +
                  "</div><div>目前餘額 " + format_dollars(c.balance) + "</div></a>";
    }
    html(res, m_page("會員儲值", in));
}

// Other methods than POST show the form with a fresh token; a POST books the money. An unknown
// customer is turned away before a token is issued or taken.
void m_topup(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    const std::string cid = path_part(req, "/topup/");
    const auto c = customer_ops::read_customer(db, cid);
    if (!c) return html(res, m_page("會員儲值", card("查無此顧客")));
    // Already encoded and escaped by seg, so it goes into the attributes below as it stands.
    const std::string self = "/topup/" + seg(cid);
    const std::string retry = "<a href=\"" + self + "\">重試 ▸</a>";
    // The rule shapes only the form, through its hint and the data attributes. The posted bonus is
    // used as submitted, since the form lets staff adjust it.
    const auto rule = topup::read_topup_bonus_rule();
    const bool bonus_on = rule.enabled && rule.bonus > 0;

    // Each showing issues another token, so a reload leaves the earlier one live until it is used
    // or pushed out by newer ones.
    if (req.method != "POST") {
        std::string form =
            "<form method=\"post\" action=\"" + self + "\"><input type=\"hidden\" name=\"token\" value=\"" +
            esc(topup_tokens::issue(cid)) +
            "\">實收金額 (現金/行動支付)<input type=\"number\" name=\"real\" id=\"real\" "
            "inputmode=\"numeric\" placeholder=\"1000\"" +
            // The bonus follows the amount: every full threshold gives the bonus once.
            (bonus_on ? " data-threshold=\"" + std::to_string(rule.threshold) + "\" data-bonus=\"" +
                            std::to_string(rule.bonus) + "\""
                      : std::string()) +
            " style=\"" + std::string(FIELD_STYLE) + "\">贈送點數 " +
            (bonus_on ? "(每滿 " + format_dollars(rule.threshold) + " 送 " + format_dollars(rule.bonus) +
                            ",可手動調整)"
                      : std::string("(選填)")) +
            "<input type=\"number\" name=\"bonus\" id=\"bonus\" value=\"0\" inputmode=\"numeric\" style=\"" +
            std::string(FIELD_STYLE) + "\"><button type=\"submit\" style=\"" + std::string(BUTTON_STYLE) +
            "\">確認儲值</button></form>";
        // Without the rule there are no threshold attributes on the form, so the script is left
        // out.
        if (bonus_on) form += page::script_tag("forms");
        return html(res, m_page("會員儲值", card("<b>" + esc(c->name) + "</b><div>目前餘額 " +
                                                 format_dollars(c->balance) + "</div>") +
                                                card(form)));
    }

    const std::string token = req.get_param_value("token");
    // Taken before the amounts are checked, so a double tap cannot get two posts through. The
    // second one sees this page with the current balance and books nothing.
    if (!topup_tokens::take(token, cid))
        return html(res, m_page("會員儲值", card("<div class=\"red\">⚠️ "
                                                 "此儲值單已送出過或已失效，本次未儲值</div><div>" +
                                                 esc(c->name) + " 目前餘額 " + format_dollars(c->balance) +
                                                 "</div>" + retry)));
    // Refusals after this point must go through here; otherwise the token stays spent and going
    // back to correct the same form would fail. The text goes in unescaped, so pass fixed wording.
    auto refuse = [&](std::string_view why) {
        topup_tokens::give_back(token, cid);
        html(res, m_page("會員儲值", card("<div class=\"red\">" + std::string(why) + "</div>" + retry)));
    };
    const auto real = amount_of(req.get_param_value("real"));
    const auto bonus = amount_of(req.get_param_value("bonus"));
    if (!real || !bonus) return refuse("金額格式錯誤");
    // An empty field reads as 0, so a missing amount is refused here while a missing bonus simply
    // means none.
    if (*real <= 0 || *bonus < 0) return refuse("實收金額必須大於 0");

    topup::TopUpRequest r;
    r.cust_id = cid;
    r.amount = *real;
    r.bonus = *bonus;
    r.staff = session_user(ctx, req);
    r.balance_shown = c->balance;
    r.cash_note = "櫃台入金(手機端)";
    r.bonus_note = "儲值優惠贈點";
    // Cash and bonus travel in one request as separate amounts with separate notes. On failure the
    // token is given back, so the same form can be sent again.
    const auto done = topup::top_up(db, r);
    if (!done) return refuse("儲值失敗，帳務未變動");

    // The token stays spent after success, so reloading this result page, which repeats the POST,
    // gets the already-submitted page instead of a second top-up.
    std::string line = esc(c->name) + " 實收 " + format_dollars(*real);
    if (*bonus > 0) line += " + 贈點 " + format_dollars(*bonus);
    html(res,
         m_page("儲值完成",
                card("<div style=\"color:#2E7D32;font-weight:bold;font-size:20px\">✅ 儲值成功</div><div>" +
                     line + "</div><div class=\"big\">新餘額 " + format_dollars(done.value.new_balance) +
                     "</div><div class=\"muted\">操作人:" + esc(r.staff) + "</div>") +
                    link_card("/topup", "繼續儲值其他顧客 ▸") + link_card("/", "回首頁")));
}

}  // namespace tw::net::portal
