/*
 * Answers the portal's web-app requests and its read-only pages: home, scanner, dashboard, pending
 * orders, stock and receipt. The page handlers read through the store's query functions, build
 * HTML in a string with stored text escaped on the way in, and wrap most of it with m_page. The
 * dashboard and the pending page share one order list, and the dashboard and the stock page share
 * one low-stock rule, so their figures follow the same source. inject_pwa_head differs from the
 * rest: it changes an answer that is already built.
 */
#include "net/portal_pages_look.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "net/mobile_pwa.h"
#include "net/portal_assets.h"
#include "net/portal_html.h"
#include "net/portal_pages.h"
#include "net/portal_state.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/intake_queries.h"
#include "store/money.h"
#include "store/photos.h"
#include "store/portal_reads.h"
#include "store/receipt_html.h"
#include "store/refund_jobs.h"
#include "store/settings_table.h"

namespace tw::net::portal {

namespace {

// Shared by the service worker, the decoder script and its 404 answer; the charset matters because
// that answer holds Chinese text.
constexpr const char* JS = "application/javascript; charset=utf-8";

using page::html;
using page::plain;
using page::script_tag;

// The text after `prefix` in the decoded path.
}  // namespace

// ------------------------------------------------------------------ web app

void inject_pwa_head(httplib::Response& res) {
    // The head tags are an extra, so a failure here is logged and goes no further than this
    // function.
    try {
        // Streamed answers have no body to change.
        if (res.body.empty() || !res.get_header_value("Content-Type").starts_with("text/html")) return;
        // The body grows here, so a length header set earlier would no longer match it.
        res.body = mobile_pwa::with_head_tags(res.body);
        if (res.has_header("Content-Length")) {
            // Response headers can hold one name several times and set_header adds an entry, so
            // the old length is erased first. The length counts bytes, which is what size() gives
            // for UTF-8 text.
            res.headers.erase("Content-Length");
            res.set_header("Content-Length", std::to_string(res.body.size()));
        }
    } catch (const std::exception& e) {
        spdlog::warn("補 PWA 標記失敗(頁面照常顯示):{}", e.what());
    }
}

void pwa_manifest(const RouteContext&, const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // The manifest carries the shop name, so a browser must check with the server before reusing a
    // cached copy.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(mobile_pwa::manifest_json(shop_name()), "application/manifest+json; charset=utf-8");
}

void pwa_service_worker(const RouteContext&, const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // Lets the worker control the whole site whatever folder its script is served from; by default
    // its scope ends at the script's own folder.
    res.set_header("Service-Worker-Allowed", "/");
    // Makes caches check again before reuse, so a changed worker is noticed.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(mobile_pwa::service_worker_js(), JS);
}

void pwa_install(const RouteContext&, const httplib::Request&, httplib::Response& res) {
    html(res, mobile_pwa::install_page_html(shop_name()));
}

void pwa_icon(const RouteContext&, const httplib::Request& req, httplib::Response& res) {
    // "/icon-" then the size (at most four digits), "-maskable" or not, ".png".
    std::string_view name = req.path;
    // The suffix has to be settled first because it decides how many characters surround the
    // digits.
    const bool maskable = name.ends_with("-maskable.png");
    // Six characters for "/icon-", then 13 for "-maskable.png" or 4 for ".png". For
    // "/icon-192-maskable.png", 22 characters less 19 leaves the three digits.
    const size_t around = 6 + (maskable ? 13 : 4);
    int size = 0;
    // The length test guards the unsigned subtraction below. In "/icon-maskable.png" the prefix
    // and suffix share a hyphen, so its 18 characters fall short of 19 and the size stays 0.
    if (name.size() >= around && name.starts_with("/icon-") && name.ends_with(".png")) {
        name = name.substr(6, name.size() - around);
        // Digits only and at most four of them, so stoi can neither throw nor overflow.
        if (!name.empty() && name.size() <= 4 &&
            name.find_first_not_of("0123456789") == std::string_view::npos)
            size = std::stoi(std::string(name));
    }
    // The size is still 0 when the path did not parse, so malformed names and unsupported sizes
    // meet in this one check.
    if (!mobile_pwa::is_icon_size(size)) return plain(res, 404, "not found");
    res.status = 200;
    // Icons may be reused for a day without asking the server.
    res.set_header("Cache-Control", "public, max-age=86400");
    res.set_content(mobile_pwa::icon_png(size, maskable), "image/png");
}

// ------------------------------------------------------------------ pages

void home(const RouteContext&, const httplib::Request&, httplib::Response& res) {
    struct Tile {
        const char *emoji, *title, *href, *cls;
    };
    // Class "wide" makes a tile span both columns of the grid, and "green" or "blue" sets its
    // background; an empty class gives a half-width white tile.
    static const Tile tiles[] = {
        {"🧺", "手機開單 (完整點單)", "/neworder", "wide green"},
        {"🔍", "掃描洗標 / 查單出貨", "/scanner", "wide blue"},
        {"📊", "今日營運", "/dashboard", ""},
        {"📈", "報表摘要", "/report", ""},
        {"📦", "待取件 / 逾期", "/pending", ""},
        {"💰", "會員儲值", "/topup", ""},
        {"👤", "顧客查詢", "/customer", ""},
        {"🧴", "庫存查詢", "/stock", ""},
        {"📸", "存證拍照", "/photo_pick", ""},
        {"📋", "倉庫盤點", "/inventory", ""},
    };
    std::string h =
        "<!DOCTYPE html><html lang=\"zh-TW\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1, "
        "user-scalable=no\"><meta name=\"apple-mobile-web-app-capable\" content=\"yes\">"
        "<meta name=\"mobile-web-app-capable\" content=\"yes\"><title>澈羽行動助手</title><style>"
        "body{margin:0;background:#F0F2F5;font-family:sans-serif;padding:16px;color:#222}"
        "h1{color:" +
        config::theme().THEME_COLOR +
        ";font-size:22px;margin:6px 0 16px}"
        ".grid{display:grid;grid-template-columns:1fr 1fr;gap:12px}"
        ".tile{background:#fff;border-radius:14px;padding:18px 8px;text-align:center;text-decoration:none;"
        "color:#222;box-shadow:0 1px 3px rgba(0,0,0,.08)}.tile .e{font-size:30px;display:block}"
        ".tile .t{font-size:15px;font-weight:bold;margin-top:6px;display:block}"
        ".wide{grid-column:1/-1}.green{background:#E8F5E9}.blue{background:#E3F2FD}"
        ".st{color:#888;font-size:13px;text-align:center;margin-top:18px}"
        ".inst{display:block;text-align:center;margin-top:8px;font-size:14px;color:#1565C0}"
        "</style></head><body><h1>📱 澈羽行動助手</h1><div class=\"grid\">";
    // The tile texts are constants from the table above and go in without escaping; a text from
    // the store would need esc.
    for (const Tile& t : tiles) {
        h += "<a class=\"tile ";
        h += t.cls;
        h += "\" href=\"";
        h += t.href;
        h += "\"><span class=\"e\">";
        h += t.emoji;
        h += "</span><span class=\"t\">";
        h += t.title;
        h += "</span></a>";
    }
    h += "</div><div class=\"st\">✅ 伺服器連線正常 | 澈羽 Tidewick</div>"
         "<a class=\"inst\" href=\"/install\">💡 把澈羽行動助手放到手機桌面(開啟更快、不用再輸網址)</a>"
         "</body></html>";
    html(res, h);
}

void scanner(const RouteContext&, const httplib::Request&, httplib::Response& res) {
    html(res, std::string(portal_assets::file("html/scanner.html")));
}

std::string scanner_script() {
    return std::string(portal_assets::file("js/scanner.js"));
}

// Reads the decoder script from the assets folder on each request, so a file put there later is
// served without a restart.
void vendor_jsqr(const RouteContext&, const httplib::Request&, httplib::Response& res) {
    std::ifstream in(config::ASSETS_DIR() / "vendor" / "jsQR.min.js", std::ios::binary);
    std::ostringstream body;
    if (in) body << in.rdbuf();
    // A missing and an empty file get the same answer. Its body is a script comment, which stays
    // harmless if it is run as a script.
    if (!in || body.str().empty()) {
        res.status = 404;
        res.set_content("// 未安裝離線解碼元件", JS);
        return;
    }
    res.status = 200;
    // The script may be reused for seven days, so a replaced file can take that long to reach a
    // phone.
    res.set_header("Cache-Control", "public, max-age=604800");
    res.set_content(body.str(), JS);
}

void check_order(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    DatabaseManager* db = ctx.db;
    // Without a database the answer is "does not exist" with status 200, the same as for an
    // unknown number.
    const bool exists = db && intake::order_exists(*db, tail_of(req, "/api/check_order/"));
    res.set_content(Json{{"exists", exists}}.dump(), "application/json; charset=utf-8");
}

void dashboard(const RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    const std::string today = today_text();
    // The first eight characters keep the year, the month and both dashes: "2024-05-17" becomes
    // "2024-05-01".
    const std::string month_start = today.substr(0, 8) + "01";
    const int64_t received = portal_reads::count_orders_between(db, today, today);
    const int64_t cash_today = cash_flow(db, today, today);
    const int64_t cash_month = cash_flow(db, month_start, today);
    // Read once for three figures, so due today, overdue and the total all describe the same
    // moment.
    const auto pending = pending_orders(db);
    // An order with no expected day has empty text here and never matches today.
    const int64_t due_today =
        std::count_if(pending.begin(), pending.end(), [&](auto& o) { return o.exp == today; });
    const int64_t overdue =
        std::count_if(pending.begin(), pending.end(), [](auto& o) { return o.overdue > 0; });
    const auto stock = portal_reads::stock_items(db);
    const int64_t low = std::count_if(stock.begin(), stock.end(), [](auto& s) { return s.low(); });

    // Builds one figure card. An empty colour leaves the style out, and an href turns the whole
    // card into a link. The texts go in unescaped, so callers pass only fixed words and formatted
    // numbers.
    auto card = [](const std::string& label, const std::string& value, const char* color,
                   const std::string& extra = "", const char* href = nullptr) {
        std::string c =
            href ? std::string("<a class=\"card\" style=\"text-decoration:none;display:block\" href=\"") +
                       href + "\">"
                 : std::string("<div class=\"card\">");
        c += "<div class=\"muted\">" + label + "</div><div class=\"big\"";
        if (*color) c += std::string(" style=\"color:") + color + "\"";
        c += ">" + value + "</div>" + extra;
        // The closing tag must follow the same href test as the opening one.
        c += href ? "</a>" : "</div>";
        return c;
    };
    std::string inner = "<div class=\"grid2\">";
    inner += card("今日收件", std::to_string(received), "");
    inner += card("今日實收金額", format_dollars(cash_today), "#2E7D32",
                  "<div class=\"muted\">已收訂單＋淨儲值 (不含贈點)</div>");
    inner += card("今日應交件", std::to_string(due_today), "#6A1B9A", "", "/pending");
    inner += card("已逾期", std::to_string(overdue), "#C62828", "", "/pending");
    inner += card("待取件", std::to_string(pending.size()), "#EF6C00", "", "/pending");
    inner += card("本月實收", format_dollars(cash_month), "#1565C0");
    inner += "</div>";
    // The due count is always shown, even at 0; the overdue and low-stock parts appear only when
    // there is something to report.
    std::string todo = "今日應交 " + std::to_string(due_today) + " 件";
    if (overdue > 0) todo += "｜⚠ 逾期未取 " + std::to_string(overdue) + " 件";
    if (low > 0) todo += "｜庫存需叫貨 " + std::to_string(low) + " 項";
    // The line turns red for overdue orders alone; low stock does not change its colour.
    inner += std::string("<div class=\"card\" id=\"todo\" style=\"color:") +
             (overdue > 0 ? "#C62828" : "#888") + "\">📋 今日待辦：" + todo + "</div>";
    inner +=
        "<a class=\"card\" style=\"display:block;text-decoration:none\" href=\"/pending\">📦 查看待取件 / "
        "逾期清單 ▸</a>";
    html(res, m_page("今日營運", inner));
}

void pending_page(const RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
    auto orders = pending_orders(*ctx.db);
    // Most overdue first; then the oldest drop-off.
    std::stable_sort(orders.begin(), orders.end(), [](const auto& a, const auto& b) {
        // Days overdue decide first: an order 5 days late comes before one 2 days late whatever
        // their dates. Ties go to the smaller date text, and the stable sort keeps the store's
        // order for equal dates.
        if (a.overdue != b.overdue) return a.overdue > b.overdue;
        return a.date < b.date;
    });
    std::string inner;
    if (orders.empty()) {
        inner = "<div class=\"card\" style=\"color:#2E7D32;font-weight:bold\">🎉 沒有待取件的訂單</div>";
        return html(res, m_page("待取件 / 逾期", inner));
    }
    inner = "<div class=\"muted\" style=\"margin-bottom:8px\">共 " + std::to_string(orders.size()) +
            " 筆待取件</div>";
    for (const auto& o : orders) {
        inner += "<div class=\"card order\"><div class=\"row\"><b>" + esc(o.name) + "</b>";
        // The number of days is shown only above 0, the same test the dashboard uses to count
        // overdue orders.
        inner += o.overdue > 0 ? "<span class=\"red\">逾期 " + std::to_string(o.overdue) + " 天</span>"
                               : std::string("<span class=\"muted\">保管中</span>");
        inner += "</div><div class=\"muted\">單號 " + esc(o.oid) + " ｜ " + format_dollars(o.total);
        // The paid mark depends on the payment method, not on an amount.
        if (!is_unpaid_pm(std::optional<std::string>(o.pm))) inner += " ｜已付";
        inner += "</div><div class=\"muted\">收件 " + esc(o.date);
        if (!o.exp.empty()) inner += "｜預計 " + esc(o.exp);
        inner += "</div><div class=\"row\" style=\"margin-top:8px\">";
        // The empty span keeps two children in the row, so the pickup link stays the second one
        // when there is no phone number.
        inner += o.phone.empty()
                     ? std::string("<span></span>")
                     : "<a class=\"tel\" href=\"tel:" + esc(o.phone) + "\">📞 " + esc(o.phone) + "</a>";
        inner +=
            "<a class=\"tag\" style=\"background:#2E7D32;color:#fff;padding:6px 14px;text-decoration:none\" "
            "href=\"/pickup/" +
            esc(httplib::detail::encode_query_param(o.oid)) + "\">取件 ▸</a></div></div>";
    }
    html(res, m_page("待取件 / 逾期", inner));
}

void stock_page(const RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
    const auto items = portal_reads::stock_items(*ctx.db);
    if (items.empty()) return html(res, m_page("庫存查詢", "<div class=\"card muted\">尚無庫存品項</div>"));
    // Counted before the list is built because the warning card stands above the items.
    const auto low = std::count_if(items.begin(), items.end(), [](auto& s) { return s.low(); });
    std::string inner;
    if (low > 0) inner += "<div class=\"card red\">⚠️ " + std::to_string(low) + " 項低於安全水位</div>";
    for (const auto& s : items) {
        // low() decides both the red quantity and the restock note, so they agree with the count
        // in the warning above.
        inner += "<div class=\"card item\"><div class=\"row\"><b>" + esc(s.name) +
                 "</b><span style=\"font-size:20pt;font-weight:bold" + (s.low() ? ";color:#D32F2F" : "") +
                 "\">" + std::to_string(s.stock_qty) + " " + esc(s.unit) +
                 "</span></div><div class=\"muted\">" + esc(s.category) + " ｜ 安全水位 " +
                 std::to_string(s.safe_stock) + (s.low() ? " ｜ ⚠️ 需補貨" : "") + "</div></div>";
    }
    html(res, m_page("庫存查詢", inner));
}

void order_receipt(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    const std::string oid = tail_of(req, "/o/");
    const auto order = portal_reads::receipt_order(db, oid);
    if (!order) return plain(res, 404, "找不到該訂單");
    const auto lines = photos::get_order_items_display(db, oid);
    // One read of the settings gives both the shop name and the store lines, so the receipt cannot
    // mix two versions of them.
    const Json cfg = read_ui_cfg();
    std::string shop = text::trim(settings::get(cfg, settings::SHOP_NAME));
    // Covers a missing name, a blank one and unreadable settings, since read_ui_cfg gives an empty
    // object for the last.
    if (shop.empty()) shop = "洗衣店";
    std::string pay_info;
    // The order and its items are enough for a receipt, so a failure here costs only the payment
    // details: the text stays empty and the page goes on.
    try {
        pay_info = refunds::get_receipt_pay_info(db, oid);
    } catch (const std::exception& e) {
        spdlog::warn("手機收據讀取付款資訊失敗(收據上不會顯示付款明細): {}", e.what());
    }
    // Left unset when the lines cannot be built, which the receipt generator can tell from a list
    // that is empty.
    std::optional<std::vector<std::string>> store_lines;
    try {
        store_lines = receipt::build_store_info_lines(cfg);
    } catch (const std::exception& e) {
        spdlog::warn("手機收據讀取店家資訊失敗: {}", e.what());
    }
    html(res, receipt::generate_html_receipt(*order, lines, shop, pay_info, store_lines));
}

}  // namespace tw::net::portal
