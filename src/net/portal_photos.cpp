/*
 * Draws the phone's photo and stock-count pages and takes in what they send back. Photos sent for
 * an order are stored through phone_photos, noted as an upload event in MobilePortalState and
 * followed by an album resync on a background worker. Photos sent to the desk's open workspace are
 * written one by one, and each path goes to the callback registered there. A stock count is parsed
 * completely before it is applied, and the inventory callbacks hear of it afterwards. Those
 * callbacks are copied out of the shared state and run on the request's own thread.
 */
#include "net/portal_photos.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "net/job_worker.h"
#include "net/mobile_portal.h"
#include "net/phone_photos.h"
#include "net/portal_assets.h"
#include "net/portal_html.h"
#include "net/portal_pages.h"
#include "net/portal_state.h"
#include "net/portal_text.h"
#include "net/relay_client.h"
#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/photo_orders.h"
#include "store/photos.h"
#include "store/stock_count.h"

namespace fs = std::filesystem;

namespace tw::net::portal {
namespace {

constexpr std::string_view NO_ITEM = "無指定項目";

using page::html;
using page::plain;
using page::script_tag;

// The replace handler puts U+FFFD where a string holds invalid UTF-8; the default handler would
// throw instead, and the phone would lose its answer.
void json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

// Encodes for the address first and for the HTML attribute second. An order number A/1 becomes
// A%2F1, so its slash does not split the path of the link.
std::string path_part(const std::string& s) {
    return esc(httplib::detail::encode_query_param(s));
}

// mu guards fn alone; the worker is used without holding it.
struct ResyncOwner {
    std::mutex mu;
    AlbumResync fn;
    JobWorker worker;
};

// The static is built on first use, and C++ runs that initialisation once even when several
// requests arrive together, so they all share one worker.
ResyncOwner& resyncs() {
    // Never destroyed: the program joins the worker before the store goes.
    static ResyncOwner* r = new ResyncOwner;
    return *r;
}

// Copies the replacement function under the lock and runs it later without the lock, so
// set_album_resync affects only uploads that come after it. The job keeps its own copy of oid,
// because the request's string may be gone when the job runs, but holds db by reference. The store
// must therefore outlive the queued jobs, which is why join_album_resyncs has to come before the
// store is closed.
void start_album_resync(DatabaseManager& db, const std::string& oid) {
    AlbumResync fn;
    {
        std::lock_guard lk(resyncs().mu);
        fn = resyncs().fn;
    }
    resyncs().worker.post([&db, oid, fn] {
        if (fn)
            fn(db, oid);
        else
            resync_order_album(db, oid);
    });
}

// Thumbnails with a red "×" each; picks accumulate (the input is cleared).
constexpr const char* PICKER_CSS =
    ".btn{display:block;width:100%;box-sizing:border-box;border:0;border-radius:10px;padding:14px;"
    "font-size:18px;font-weight:bold;margin:10px 0;text-align:center;text-decoration:none}"
    ".shot{background:#1565C0;color:#fff}.up{background:#BDBDBD;color:#fff}.up.on{background:#2E7D32}"
    ".thumbs{display:flex;flex-wrap:wrap;gap:8px}.th{position:relative}"
    ".th img{width:76px;height:76px;object-fit:cover;border-radius:8px;display:block}"
    ".th .x{position:absolute;top:-6px;right:-6px;background:#D32F2F;color:#fff;border-radius:50%;"
    "width:22px;height:22px;line-height:22px;text-align:center;font-size:15px;cursor:pointer}"
    ".pin{background:#E8F5E9;color:#2E7D32;border-radius:10px;padding:10px;font-weight:bold}"
    "select{width:100%;font-size:16px;padding:8px;margin-top:6px}";

std::string style(std::string_view css) {
    return "<style>" + std::string(css) + "</style>";
}

// ------------------------------------------------------------------ picker

std::string pick_card(const std::string& oid, const std::string& date, const std::string& name,
                      const std::string& extra) {
    // extra passes through esc like the other fields, so callers hand over plain text and not
    // markup.
    return "<a class=\"card\" style=\"display:block;text-decoration:none;color:#222\" href=\"/photo/" +
           path_part(oid) + "\"><b>單號 " + esc(oid) + "</b><div class=\"muted\">" + esc(date) + " · " +
           esc(name) + esc(extra) + "</div></a>";
}

}  // namespace

void join_album_resyncs() {
    resyncs().worker.join();
}

void set_album_resync(AlbumResync fn) {
    std::lock_guard lk(resyncs().mu);
    resyncs().fn = std::move(fn);
}

// Builds the way into photo_page: a card for the order open at the desk, a search form, then
// either the search results or the pending orders. The query is trimmed first, so one made of
// spaces alone shows the pending list.
void photo_pick(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager* db = ctx.db;
    if (!db) return plain(res, 503, DB_MISSING);
    const std::string q = text::trim(req.get_param_value("q"));
    std::string in;
    const auto ws_oid = MobilePortalState::current_oid();
    // The desk's order gets its card only while nothing is searched for, and an empty number
    // counts as no open order.
    if (ws_oid && !ws_oid->empty() && q.empty()) {
        in +=
            "<div class=\"muted\">🖥️ 正在建立中的訂單</div>"
            "<a class=\"card\" style=\"display:block;text-decoration:none;background:#E8F5E9;color:#2E7D32\" "
            "href=\"/photo/" +
            path_part(*ws_oid) + "\"><b>📸 進入拍照 · 單號 " + esc(*ws_oid) +
            "</b> <span class=\"tag\">建立中</span></a>";
    }
    in +=
        "<form class=\"card\" method=\"get\" action=\"/photo_pick\" style=\"display:flex;gap:8px\">"
        "<input name=\"q\" value=\"" +
        esc(q) +
        "\" placeholder=\"輸入單號 或 顧客姓名 搜尋…\" style=\"flex:1;font-size:16px;padding:8px\">"
        "<button type=\"submit\" style=\"font-size:16px\">搜尋</button></form>";
    if (!q.empty()) {
        const auto rows = photo_orders::search_open_orders(*db, q, 100);
        in += "<div class=\"muted\">「" + esc(q) + "」的搜尋結果 · " + std::to_string(rows.size()) +
              " 筆</div>";
        if (rows.empty()) in += "<div class=\"card muted\">查無符合的待取件訂單</div>";
        for (const auto& r : rows) in += pick_card(r.oid, r.date, r.cust_name, "");
    } else {
        const auto pending = pending_orders(*db);
        in += "<div class=\"muted\">待取件訂單(點一張補拍照片) · 共 " + std::to_string(pending.size()) +
              " 張</div>";
        if (pending.empty()) in += "<div class=\"card muted\">目前沒有待取件訂單</div>";
        // The heading gives the full count while at most 300 cards are drawn: with 450 pending
        // orders it says 450 and the first 300 follow. The search form is the way to look for the
        // others.
        const size_t shown = std::min<size_t>(pending.size(), 300);
        for (size_t i = 0; i < shown; ++i) {
            const auto& p = pending[i];
            // An order 3 days overdue gets the 3 added behind the customer's name; zero or a
            // negative value adds nothing.
            const std::string extra = p.overdue > 0 ? " · 逾期 " + std::to_string(p.overdue) + " 天" : "";
            in += pick_card(p.oid, p.date, p.name, extra);
        }
    }
    html(res, m_page("存證拍照 · 選擇訂單", in));
}

// ------------------------------------------------------------------ photo page

void photo_page(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager* db = ctx.db;
    if (!db) return plain(res, 503, DB_MISSING);
    // GET draws the page and POST stores photos under the same address, so the existence check
    // below covers both.
    const std::string oid = tail_of(req, "/photo/");
    std::optional<std::string> cust;
    bool exists = false;
    // The form of the number is checked before anything else because it is then used as a folder
    // name under PHOTO_DIR; a number that fails reaches neither the store nor the disk.
    if (photos::is_valid_photo_oid(oid)) {
        cust = photo_orders::order_customer(*db, oid);
        std::error_code ec;
        // An order the store does not know still counts when its photo folder is there, and its
        // name is then shown empty. The overload with ec returns false on a file system error
        // instead of throwing.
        exists = cust.has_value() || fs::is_directory(config::PHOTO_DIR() / oid, ec);
    }
    if (!exists) return html(res, m_page("拍照存證", "<div class=\"card red\">查無此單號</div>"), 404);
    const std::string name = cust.value_or("");
    // Presence and value are kept apart because a bind parameter wins even when it is empty: with
    // an empty bind and an item_name of X, the key is empty and not X. Without the parameter the
    // trimmed item_name becomes the key.
    const bool has_bind = req.has_param("bind");
    const std::string bind = text::trim(req.get_param_value("bind"));
    const auto ws = MobilePortalState::photo_workspace();
    // The desk may have a different order open, so the workspace's label and items are used below
    // only when its number is the one in the address.
    const bool ws_here = ws && ws->oid == oid;

    if (req.method == "POST") {
        // The page sends item_name as a form part; a plain form field counts too.
        const std::string item = req.has_file("item_name") ? req.get_file_value("item_name").content
                                                           : req.get_param_value("item_name");
        const std::string key = has_bind ? bind : text::trim(item);
        const auto files = phone_photos::named_files(req);
        const std::string back = "/photo/" + path_part(oid);
        // The text check and the limit on the number of files both come before the store call, so
        // a request refused here leaves no event and starts no resync.
        if (!request_text_ok(req))
            return html(res,
                        m_page("拍照存證", "<div class=\"card\"><div class=\"red\">" + esc(NOT_UTF8) +
                                               "</div><a href=\"" + back + "\">返回重選 ▸</a></div>"),
                        400);
        if (phone_photos::too_many(files))
            return html(res,
                        m_page("拍照存證", "<div class=\"card\"><div class=\"red\">" +
                                               esc(phone_photos::too_many_text()) + "</div><a href=\"" +
                                               back + "\">返回重選 ▸</a></div>"),
                        413);
        const int n = phone_photos::store(*db, oid, key, files);
        // Nothing stored ends the request here, before the event, the resync and the count header,
        // all of which stand for at least one stored photo.
        if (n == 0)
            return html(res,
                        m_page("拍照存證",
                               "<div class=\"card\"><div class=\"red\">尚未選擇照片</div>"
                               "<p>請先「拍照」或「從相簿選取」至少一張,再按上傳。</p><a href=\"" +
                                   back + "\">返回重選 ▸</a></div>"),
                        400);
        // The event is added only once the photos are stored. Its time is in seconds with a
        // fraction, so 1500 ms becomes 1.5.
        MobilePortalState::append_upload_event({oid, n, static_cast<double>(epoch_millis()) / 1000.0});
        // Runs on the worker, so the phone's answer does not wait for the album.
        start_album_resync(*db, oid);
        // Gives the stored count in a header too, so that a caller need not read it out of the
        // page's text.
        res.set_header(phone_photos::STORED_HEADER, std::to_string(n));
        return html(res, m_page("上傳完成",
                                "<div class=\"card\"><div style=\"color:#2E7D32;font-size:22px;"
                                "font-weight:bold\">✅ 已上傳 " +
                                    std::to_string(n) + " 張</div><p>" + esc(name) + " · 單號 " + esc(oid) +
                                    "</p><a href=\"" + back + "\">繼續拍照 ▸</a></div>"));
    }

    std::vector<std::string> choices;
    for (const auto& r : photo_orders::order_item_rows(*db, oid))
        choices.push_back(item_display(r.item, r.method, r.color, r.color2));
    // The rows in the store come first. The desk's item list only fills in when the store has none
    // for this order, and only if the open workspace belongs to it.
    if (choices.empty() && ws_here)
        for (const auto& it : ws->items_list) {
            const std::string t = text::trim(it);
            // Blank entries and the placeholder are dropped because the select below already
            // starts with its own option for the whole order, whose value is empty.
            if (!t.empty() && t != NO_ITEM) choices.push_back(t);
        }
    std::string in = style(PICKER_CSS);
    in += "<div class=\"card\"><b>" + esc(name) + "</b><div class=\"muted\">單號 " + esc(oid) + " ｜ 已存 " +
          std::to_string(photo_orders::photo_count(*db, oid)) + " 張</div></div><div class=\"card\">";
    // A bound page shows a fixed label in place of the select, since the POST branch would ignore
    // a chosen item anyway. The label is for display only; the key stays the bind value.
    if (!bind.empty()) {
        const std::string label = ws_here && !ws->bind_label.empty() ? ws->bind_label : "電腦端指定的那一件";
        in += "<div class=\"pin\">📌 這些照片會綁到：" + esc(label) + "</div>";
    } else {
        in +=
            "<label>綁定衣物項目 (照片會連結到該明細)</label><select id=\"item\"><option "
            "value=\"\">無指定項目 "
            "(整單存證)</option>";
        for (const auto& c : choices) in += "<option value=\"" + esc(c) + "\">" + esc(c) + "</option>";
        in += "</select>";
    }
    in +=
        "<input type=\"file\" id=\"pick\" accept=\"image/*\" multiple hidden>"
        "<button class=\"btn shot\" id=\"shot\" type=\"button\">📷 拍照 / 選擇照片</button>"
        "<div class=\"muted\">可連續拍多張、或從相簿一次多選,再一起上傳(點縮圖上的 × 可移除)</div>"
        "<div class=\"thumbs\" id=\"thumbs\"></div>"
        "<button class=\"btn up\" id=\"up\" type=\"button\" disabled>請先選擇照片</button>"
        "<a class=\"btn\" href=\"/\" style=\"color:#555\">返回首頁</a></div>";
    in += script_tag("photo_batches") + script_tag("photo");
    html(res, m_page("拍照存證", in));
}

// ------------------------------------------------------------------ workspace upload

void workspace_upload(const RouteContext&, const httplib::Request& req, httplib::Response& res) {
    const auto oid = MobilePortalState::current_oid();
    const std::string dir = MobilePortalState::current_workspace_dir();
    // dir only helps decide whether a workspace counts as open; the files below go by *oid. The
    // number and the folder come from two separate locked reads, so both are tested here.
    const bool registered = oid && !oid->empty() && !dir.empty();
    if (req.method == "POST") {
        if (!registered) return plain(res, 400, "錯誤：電腦端未鎖定訂單");
        const auto files = phone_photos::named_files(req);
        if (files.empty()) return plain(res, 400, "無檔案");
        if (phone_photos::too_many(files)) return plain(res, 413, phone_photos::too_many_text());
        // This is a copy, so the state's mutex is free during the calls and the callback may
        // itself use MobilePortalState.
        const PhotoCallback cb = MobilePortalState::photo_callback();
        int64_t stamp = epoch_millis();
        int handed = 0;
        if (cb) {
            phone_photos::OrderDirOnDemand folder(*oid);
            for (size_t i = 0; i < files.size(); ++i) {
                std::optional<std::string> name;
                // The content check stands first so that && asks for the order's folder only after
                // a file has passed; an upload made up of refused files never asks for it.
                if (upload_file_ok(files[i]->content) && folder.get())
                    name = phone_photos::write_unique(*oid, "temp_phone_", stamp, i, files[i]->content);
                // A refused file, a missing folder, a failed write and a name that gives no
                // confined path all end as an empty path, so one branch logs them and goes on to
                // the next file.
                const auto path = name ? photos::confined_photo_path(*oid, *name) : std::nullopt;
                if (!path) {
                    platform::log_cause(spdlog::level::warn,
                                        "手機傳到工作站的照片未存入: 不是 JPEG/PNG、超過大小限制或寫入失敗",
                                        Clock::steady_now());
                    continue;
                }
                try {
                    // The suffix follows the file's position in the upload and not the number
                    // handed over: if the second of three files is skipped, the callback gets
                    // phone_0 and phone_2.
                    cb(path->string(), "phone_" + std::to_string(i));
                    ++handed;
                } catch (const std::exception& e) {
                    // A callback that throws costs only its own photo. The written file is removed
                    // because it was not taken over, and the loop continues, so three files with
                    // one failure report 2. The ec overload keeps a failed removal from throwing
                    // out of the handler.
                    platform::log_cause(spdlog::level::warn, "手機照片交給工作站失敗", Clock::steady_now(),
                                        std::string("手機照片交給工作站失敗: ") + e.what());
                    std::error_code ec;
                    fs::remove(*path, ec);
                }
            }
        }
        // Also reached when no callback is registered, since the loop is then skipped. One photo
        // handed over is enough for success, and the page names the real count.
        if (handed == 0) return plain(res, 500, "❌ 照片未能存入電腦，請重試");
        // Back to the menu after 2 s without a script (the policy allows none inline).
        return html(res,
                    "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
                    "content=\"2;url=/\">上傳成功 (" +
                        std::to_string(handed) + " 張)！");
    }
    // A GET without an open workspace must end here, because the page below dereferences oid.
    if (!registered)
        return html(
            res,
            "<!DOCTYPE html><html lang=\"zh-TW\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
            "content=\"width=device-width, initial-scale=1\"><title>拒絕存取</title></head>"
            "<body style=\"font-family:sans-serif;text-align:center;padding:30px\">"
            "<h2 style=\"color:#D32F2F\">⚠️ 拒絕存取</h2><p>請先在電腦端的 ERP "
            "系統中，開啟特定訂單的「拍照紀錄」工作站，手機端才能進行上傳對接。</p>"
            "<a href=\"/\" style=\"display:inline-block;padding:10px 24px;background:#1565C0;color:#fff;"
            "border-radius:8px;text-decoration:none\">返回首頁</a></body></html>");
    // The added rules have the same selectors as those in PICKER_CSS and must follow them to win:
    // thumbnails are 80px here instead of 76px.
    std::string in =
        style(std::string(PICKER_CSS) + ".th img{width:80px;height:80px}.th .x{border-radius:50%}");
    in += "<div class=\"pin\">📸 對接單號：" + esc(*oid) +
          "</div><div class=\"card\">"
          "<input type=\"file\" id=\"pick\" accept=\"image/*\" multiple hidden>"
          "<button class=\"btn shot\" id=\"shot\" type=\"button\">1. 點擊拍照 / 選擇照片</button>"
          "<div class=\"thumbs\" id=\"thumbs\"></div>"
          "<button class=\"btn up on\" id=\"up\" type=\"button\" style=\"display:none\"></button>"
          "<a class=\"btn\" id=\"home\" href=\"/\" style=\"color:#555\">返回首頁</a>"
          "<div id=\"busy\" style=\"display:none\" class=\"muted\">上傳傳輸中，請稍候...</div>"
          "<div id=\"msg\"></div></div>";
    in += script_tag("photo_batches") + script_tag("upload");
    html(res, m_page("相片上傳", in));
}

// ------------------------------------------------------------------ page scripts

std::string photo_batches_script() {
    // The limit is written in front of the file's text, so the script and the server share
    // PHOTO_MAX_COUNT. Pages put this script's tag before their own script, which can then rely on
    // the variable being set.
    return "var TW_PHOTO_BATCH = " + std::to_string(PHOTO_MAX_COUNT) + ";\n" +
           std::string(portal_assets::file("js/photo_batches.js"));
}

std::string photo_page_script() {
    return std::string(portal_assets::file("js/photo.js"));
}

std::string workspace_upload_script() {
    return std::string(portal_assets::file("js/upload.js"));
}

std::string inventory_script() {
    return std::string(portal_assets::file("js/inventory.js"));
}

// ------------------------------------------------------------------ stock count

namespace {

constexpr const char* COUNT_REFUSED = "盤點數量必須是 0 以上的整數";

// The entries of a count body, or none when any part is not of the form.
std::optional<std::vector<stock_count::Entry>> count_entries(const std::string& body) {
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an array
    // and so is refused by the next test. An empty array passes and gives an empty list.
    const Json j = Json::parse(body, nullptr, false);
    if (!j.is_array()) return std::nullopt;
    std::vector<stock_count::Entry> out;
    for (const Json& e : j) {
        // One bad entry refuses the whole body, so a count is never applied in part because of its
        // form.
        if (!e.is_object()) return std::nullopt;
        const auto id = e.find("id");
        const auto qty = e.find("qty");
        // Only JSON integers pass: 3 is taken, while 3.0, "3" and true are refused.
        if (id == e.end() || qty == e.end() || !id->is_number_integer() || !qty->is_number_integer())
            return std::nullopt;
        const int64_t q = qty->get<int64_t>();
        // Unsigned values beyond int64 read back negative and are refused too.
        if (q < 0) return std::nullopt;
        // Entries keep the order of the body, and an id that appears twice stays in the list
        // twice.
        out.push_back({id->get<int64_t>(), q});
    }
    return out;
}

void inventory_page(DatabaseManager& db, httplib::Response& res) {
    std::string in =
        "<style>.step{display:flex;align-items:center;gap:6px}.step button{width:44px;height:44px;"
        "font-size:22px;border:0;border-radius:8px;background:#E3F2FD}.step input{width:70px;font-size:20px;"
        "text-align:center;padding:6px}#go{position:fixed;left:0;right:0;bottom:0;margin:0;border:0;"
        "padding:16px;font-size:18px;font-weight:bold;background:#2E7D32;color:#fff}.wrap{padding-bottom:"
        "80px}"
        "</style><h2>📦 倉庫盤點</h2><div class=\"card\" style=\"color:#E65100\">請輸入架上<b>真實剩餘</b>"
        "的數量,系統將據此校正庫存(僅調整數量,不影響帳務)。</div>";
    // Each input starts at the quantity in the books and carries the item's id in data-id. The min
    // attribute only guides the browser, so count_entries tests for negative numbers again.
    for (const auto& it : stock_count::items(db)) {
        const std::string id = std::to_string(it.id);
        in += "<div class=\"card row\"><div><b>" + esc(it.name) +
              "</b><div class=\"muted\">電腦帳面: " + std::to_string(it.stock_qty) + " " + esc(it.unit) +
              "</div></div><div class=\"step\"><button type=\"button\" data-d=\"-1\">-</button>"
              "<input type=\"number\" min=\"0\" inputmode=\"numeric\" class=\"qty\" data-id=\"" +
              id + "\" value=\"" + std::to_string(it.stock_qty) +
              "\"><button type=\"button\" data-d=\"1\">+</button></div></div>";
    }
    in += "<button id=\"go\" type=\"button\">🚀 確認盤點並同步電腦</button>" + script_tag("inventory");
    html(res, m_page("倉庫行動盤點", in));
}

}  // namespace

// Only a malformed count answers 400. A missing store and a count that apply refuses answer 200
// with status "error", so the caller has to read the JSON and not just the HTTP status.
void inventory(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager* db = ctx.db;
    if (req.method != "POST") {
        if (!db) return plain(res, 200, DB_MISSING);
        return inventory_page(*db, res);
    }
    if (!db) return json(res, 200, Json{{"status", "error"}, {"msg", "DB not ready"}});
    const auto entries = count_entries(req.body);
    if (!entries) return json(res, 400, Json{{"status", "error"}, {"msg", COUNT_REFUSED}});
    const auto r = stock_count::apply(*db, *entries);
    if (!r.ok) return json(res, 200, Json{{"status", "error"}, {"msg", r.message}});
    // Called after every accepted count, even one that changed nothing, whereas the summary below
    // needs at least one change.
    if (const auto done = MobilePortalState::inventory_callback()) {
        // The count is already applied at this point, so a failing callback is logged and the
        // phone still hears success.
        try {
            done();
        } catch (const std::exception& e) {
            spdlog::warn("盤點通知失敗: {}", e.what());
        }
    }
    if (!r.value.empty())
        if (const auto summary = MobilePortalState::inventory_summary_callback()) {
            // The values are filled by position, so they must follow the field order of
            // StockCountChange. Its last four fields share one type, and swapping two of them
            // would still compile.
            std::vector<StockCountChange> changes;
            for (const auto& c : r.value)
                changes.push_back({c.name, c.unit, c.old, c.new_qty, c.diff, c.fin});
            try {
                summary(changes);
            } catch (const std::exception& e) {
                spdlog::warn("盤點摘要通知失敗: {}", e.what());
            }
        }
    json(res, 200, Json{{"status", "success"}});
}

}  // namespace tw::net::portal
