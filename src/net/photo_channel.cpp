/*
 * Takes photos from a phone over plain HTTP and files them under one desk order. The desk calls
 * start() and shows the address from url_for(); the phone's request passes pre_route() on its
 * headers, then handle(), which checks the ticket again, finds the order's present number, stores
 * the photos and tells the desk through the callback. One Runtime behind one mutex holds the
 * shared state, and requests work on copies of it, so neither storing nor the callback runs under
 * the lock. stop() empties that state first and then waits for the server thread.
 */
#include "net/photo_channel.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "net/edge_server.h"
#include "net/mobile_portal.h"
#include "net/phone_photos.h"
#include "net/portal_assets.h"
#include "net/portal_csp.h"
#include "net/relay_client.h"
#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/photos.h"

namespace tw::net {
namespace {

// Twenty hex digits keep the first 10 bytes (80 bits) of the MAC, which keeps the address short
// enough for an easy QR code. Changing it voids the tickets already handed out.
constexpr size_t SIG_HEX = 20;
constexpr const char* HTML = "text/html; charset=utf-8";

// Guarded by `mu` throughout. `server`, `port` and `thread` belong together: start() fills them
// and stop() takes them out. The secret can exist without a server, because make_ticket() creates
// one on demand.
struct Runtime {
    std::mutex mu;
    std::shared_ptr<EdgeServer> server;
    std::thread thread;
    // 0 means not running, and url_for() then gives no address.
    int port = 0;
    std::string secret;
    DatabaseManager* db = nullptr;
    PhotoChannel::OnSaved on_saved;
    // Read when start() builds a server, so a change does not reach one already running; stop()
    // leaves it in place.
    EdgeLimits limits;
    // Old order number -> the number a save gave it.
    std::map<std::string, std::string> renumbered;
};

Runtime& rt() {
    // Never destroyed: the workspace stops the channel before the program ends.
    static Runtime* r = new Runtime;
    return *r;
}

// What one request works with, copied under the mutex.
struct Snapshot {
    std::string secret;
    DatabaseManager* db = nullptr;
    PhotoChannel::OnSaved on_saved;
    std::map<std::string, std::string> renumbered;
};

// Lets a request go on without the mutex while it stores photos. Only the pointer to the database
// is copied, so the DatabaseManager must stay alive until stop() has returned. The braces fill
// Snapshot by position, so their order must follow its fields.
Snapshot snapshot() {
    std::lock_guard lk(rt().mu);
    return {rt().secret, rt().db, rt().on_saved, rt().renumbered};
}

// The number photos of `oid` are filed under now.
std::string current_number(const Snapshot& snap, std::string oid) {
    // A chain (renumbered twice) ends; the map never holds a cycle for long.
    for (int i = 0; i < 8; ++i) {
        // With A->B and B->C stored, A leads to B, then to C, where no entry is found and the walk
        // ends. The limit of 8 steps keeps a request from looping forever, whatever the map holds.
        const auto it = snap.renumbered.find(oid);
        if (it == snap.renumbered.end()) break;
        oid = it->second;
    }
    return oid;
}

std::string random_secret() {
    std::string s(32, '\0');
    // A failure throws, so that a string still full of zeros is not used as the key. start()
    // catches this and returns 0; make_ticket() passes it to its caller.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(s.size())) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return s;
}

// An order still being written signs differently, so its address cannot be
// turned into one of a saved order.
std::string signature(const std::string& secret, const std::string& oid, const std::string& bind, int64_t exp,
                      bool in_progress) {
    // Order A1 with no piece and expiry 1000 signs "A1||1000", or "A1||1000|new" while it is still
    // being written. Both making and checking a ticket come through here, so the format can change
    // in one place.
    const std::string msg = oid + "|" + bind + "|" + std::to_string(exp) + (in_progress ? "|new" : "");
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), mac, &len);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high half first: 0xAF becomes "af". The loop stops after 10
    // bytes of the 32 that SHA-256 yields.
    for (unsigned i = 0; i < len && out.size() < SIG_HEX; ++i) {
        out += HEX[mac[i] >> 4];
        out += HEX[mac[i] & 15];
    }
    // Matters if SIG_HEX is ever odd: for 5 the loop would leave 6 digits.
    return out.substr(0, SIG_HEX);
}

bool ticket_ok(const std::string& secret, const std::string& oid, const std::string& bind,
               const std::string& ticket, int64_t now, bool in_progress) {
    // stop() clears the secret, so from then on every ticket is refused until a new secret is
    // made.
    if (secret.empty()) return false;
    const auto dot = ticket.find('.');
    // `dot` is also the number of expiry digits. From 1 to 18 of them fit an int64_t, so
    // std::stoll below cannot overflow.
    if (dot == std::string::npos || dot == 0 || dot > 18) return false;
    const std::string exp_text = ticket.substr(0, dot);
    // std::stoll would accept a sign or leading blanks and stop quietly at a letter, so anything
    // but digits is refused first.
    if (exp_text.find_first_not_of("0123456789") != std::string::npos) return false;
    const int64_t exp = std::stoll(exp_text);
    // The last second still counts: a ticket with expiry 1000 passes at 1000 and fails at 1001.
    if (exp < now) return false;
    const std::string sig = ticket.substr(dot + 1);
    const std::string want = signature(secret, oid, bind, exp, in_progress);
    // The sizes must agree first, as CRYPTO_memcmp reads want.size() bytes from both sides. Its
    // running time does not show how many leading digits were right.
    return sig.size() == want.size() && CRYPTO_memcmp(sig.data(), want.data(), want.size()) == 0;
}

// ------------------------------------------------------------------ pages

std::string page(std::string_view title, std::string_view inner) {
    std::string h =
        "<!DOCTYPE html><html lang=\"zh-TW\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
    h += text::html_escape(title);
    h += "</title><style>body{margin:0;background:#F0F2F5;font-family:sans-serif;color:#222;padding:14px}"
         ".card{background:#fff;border-radius:14px;padding:18px;box-shadow:0 1px 4px rgba(0,0,0,.08)}"
         "h1{font-size:22px;margin:0 0 12px}.muted{color:#888;font-size:14px}"
         ".btn{display:block;width:100%;box-sizing:border-box;border:0;border-radius:10px;padding:14px;"
         "font-size:18px;font-weight:bold;margin:12px 0;text-align:center;text-decoration:none;color:#fff;"
         "background:#1565C0}.send{background:#BDBDBD}.send.on{background:#2E7D32}"
         ".thumbs{display:flex;flex-wrap:wrap;gap:8px}.th{position:relative}"
         ".th img{width:76px;height:76px;object-fit:cover;border-radius:8px;display:block}"
         ".th .x{position:absolute;top:-6px;right:-6px;background:#D32F2F;color:#fff;border-radius:50%;"
         "width:22px;height:22px;line-height:22px;text-align:center;cursor:pointer}"
         "</style></head><body><div class=\"card\"><h1>";
    h += text::html_escape(title);
    h += "</h1>";
    // `inner` is markup and goes in as it is, so callers must escape order numbers and addresses
    // before passing them; the title is escaped here.
    h += inner;
    h += "</div></body></html>";
    return h;
}

void answer(httplib::Response& res, int status, std::string_view title, std::string_view inner) {
    res.status = status;
    res.set_content(page(title, inner), HTML);
}

void not_found(httplib::Response& res) {
    answer(res, 404, "找不到頁面", "<p>這個通道只提供拍照上傳。</p>");
}

void number_taken(httplib::Response& res, const std::string& oid) {
    answer(res, 409, "單號已被使用",
           "<p>單號 " + text::html_escape(oid) +
               " 已被另一張訂單使用,這些照片沒有存入。</p><p>請先在電腦端建立這張訂單(會換新單號),"
               "再從訂單補拍照片。</p>");
}

void expired(httplib::Response& res) {
    answer(res, 403, "連結已失效",
           "<p>這個上傳連結已過期或無效。</p><p>請回到電腦端的拍照視窗,重新掃一次 QR Code。</p>");
}

// The upload page's one script. The channel serves nothing else, so the
// policy allows exactly this script by its hash. Photos go up at most
// PHOTO_MAX_COUNT to a request, so no upload is refused for its count.
const std::string& upload_script() {
    // Built once, on first use. The page and the policy's hash both take this same string, so they
    // cannot drift apart.
    static const std::string js = "var BATCH = " + std::to_string(PHOTO_MAX_COUNT) + ";" +
                                  std::string(portal_assets::file("js/photo_channel.js"));
    return js;
}

const std::string& channel_policy() {
    static const std::string policy = portal_content_security_policy(script_hash_source(upload_script()));
    return policy;
}

std::string upload_page(const std::string& oid, const std::string& bind) {
    std::string in = "<p>單號 " + text::html_escape(oid) + "</p>";
    if (!bind.empty()) in += "<p>📌 這些照片會綁到電腦端指定的那一件。</p>";
    in +=
        "<input type=\"file\" id=\"pick\" accept=\"image/*\" capture=\"environment\" multiple hidden>"
        "<button class=\"btn\" id=\"shot\" type=\"button\">📷 拍照 / 選擇照片</button>"
        "<p class=\"muted\">可連續拍多張、或從相簿一次多選,再一起上傳(點縮圖上的 × 可移除)</p>"
        "<div class=\"thumbs\" id=\"thumbs\"></div>"
        "<button class=\"btn send\" id=\"send\" type=\"button\" disabled>請先拍照</button>"
        "<p id=\"msg\"></p><script>" +
        upload_script() + "</script>";
    return in;
}

// ------------------------------------------------------------------ requests

// Whether the address is one of an order still being written.
bool in_progress_of(const httplib::Request& req) {
    // The flag comes from the address but is covered by the signature, so adding or dropping n=1
    // makes the ticket fail.
    return req.get_param_value("n") == "1";
}

// The order number of "/p/<oid>", or none.
std::optional<std::string> oid_of(const std::string& path) {
    // All that follows "/p/" counts as the number, further slashes included, and
    // is_valid_photo_oid() decides whether it will do.
    if (!path.starts_with("/p/")) return std::nullopt;
    std::string oid = path.substr(3);
    if (!photos::is_valid_photo_oid(oid)) return std::nullopt;
    return oid;
}

}  // namespace

namespace photo_channel {

bool pre_route(const httplib::Request& req, httplib::Response& res) {
    const auto oid = oid_of(req.path);
    const std::string& m = req.method;
    // The helpers return nothing; the comma answers first and then yields true, which tells the
    // server that the request is finished.
    if (!oid || (m != "GET" && m != "HEAD" && m != "POST")) return not_found(res), true;
    const std::string bind = text::trim(req.get_param_value("b"));
    if (!ticket_ok(snapshot().secret, *oid, bind, req.get_param_value("k"), epoch_seconds(),
                   in_progress_of(req)))
        return expired(res), true;
    // Such a body announces no length, so the limit below could not be applied before reading it;
    // 411 asks for a length. The connection closes because the unread body would otherwise be
    // taken for the next request.
    if (req.has_header("Transfer-Encoding")) {
        res.status = 411;
        res.set_header("Connection", "close");
        return true;
    }
    if (req.has_header("Content-Length")) {
        const std::string v = req.get_header_value("Content-Length");
        // At most 18 digits keep std::stoull from overflowing. A length of "12a" gets 400, while a
        // readable one above the limit gets 413.
        const bool readable =
            !v.empty() && v.size() <= 18 && v.find_first_not_of("0123456789") == std::string::npos;
        // GET and HEAD need no photo-sized body, so they get the smaller limit.
        const size_t limit = m == "POST" ? portal::PHOTO_REQUEST_LIMIT : portal::FORM_LIMIT;
        if (!readable || std::stoull(v) > limit) {
            res.status = readable ? 413 : 400;
            res.set_header("Connection", "close");
            return true;
        }
    }
    return false;
}

void handle(const httplib::Request& req, httplib::Response& res) {
    const auto oid = oid_of(req.path);
    if (!oid) return not_found(res);
    // One copy serves the whole request, so a stop() or renumber() halfway cannot mix old and new
    // state.
    const Snapshot snap = snapshot();
    const std::string bind = text::trim(req.get_param_value("b"));
    // Again on this request's own copy: a stop since the headers voids it.
    const bool in_progress = in_progress_of(req);
    if (!ticket_ok(snap.secret, *oid, bind, req.get_param_value("k"), epoch_seconds(), in_progress))
        return expired(res);
    // Must follow the ticket check, since the ticket was signed for the number in the address. If
    // A1 was renumbered to B2, a ticket for A1 is checked against A1 and its photos go to B2.
    const std::string target = current_number(snap, *oid);
    if (req.method != "POST") return answer(res, 200, "拍照上傳", upload_page(target, bind));
    const auto files = phone_photos::named_files(req);
    // Checked before storing, so a request with too many photos leaves none behind.
    if (phone_photos::too_many(files))
        return answer(res, 413, "照片太多", "<p>" + phone_photos::too_many_text() + "</p>");
    int n = 0;
    if (snap.db && in_progress) {
        // Photos of the desk's new order never go under an order that took its number.
        const auto stored = phone_photos::store_in_progress(*snap.db, target, bind, files, true);
        // The 409 page says that nothing was saved, so it is kept for that case. If some photos
        // were stored, the normal answer reports how many.
        if (stored.number_taken && stored.stored == 0) return number_taken(res, target);
        n = stored.stored;
    } else if (snap.db) {
        n = phone_photos::store(*snap.db, target, bind, files);
    }
    // The full address with its query, so the link back keeps the ticket, piece and n=1. It is
    // escaped because it goes into an href attribute.
    const std::string again = text::html_escape(req.target);
    if (n == 0)
        return answer(
            res, 400, "沒有照片",
            "<p>沒有收到任何照片,請重新選擇。</p><a class=\"btn\" href=\"" + again + "\">返回重選</a>");
    // Runs on the request's own thread with the mutex free, so the callback may call port() or
    // url_for(). It must not call stop(), which would wait for this very request to end.
    if (snap.on_saved) {
        // The photos are already stored. An exception that got out would look like a failed upload
        // and invite the phone to send them again.
        try {
            snap.on_saved(target, n);
        } catch (const std::exception& e) {
            platform::log_cause(spdlog::level::warn, "照片通道通知工作站失敗(照片已存)", Clock::steady_now(),
                                std::string("照片通道通知工作站失敗(照片已存): ") + e.what());
        }
    }
    res.set_header(phone_photos::STORED_HEADER, std::to_string(n));
    answer(res, 200, "上傳完成 ✅",
           "<p>已送出 <b>" + std::to_string(n) +
               "</b> 張照片到電腦。</p><p>可以繼續拍下一件,或直接關閉此頁。</p><a class=\"btn\" href=\"" +
               again + "\">繼續拍照</a>");
}

}  // namespace photo_channel

namespace {

// Joins the channel's two steps to an EdgeServer, with a finishing step that puts the security
// headers on the response.
std::shared_ptr<EdgeServer> make_server(const EdgeLimits& limits) {
    EdgeHandlers h;
    h.pre_route = photo_channel::pre_route;
    h.route = photo_channel::handle;
    h.finish = [](const httplib::Request& req, httplib::Response& res) {
        // The channel's page allows its one inline script by hash.
        res.set_header("Content-Security-Policy", channel_policy());
        portal::add_security_headers(req, res);
    };
    h.relisten_warning = "照片通道停止監聽(非預期),重新監聽";
    return std::make_shared<EdgeServer>(std::move(h), limits);
}

}  // namespace

int PhotoChannel::start(DatabaseManager* db, OnSaved on_saved, int first, int end) {
    auto& r = rt();
    std::lock_guard lk(r.mu);
    // Set before the running check, so calling start() again hands a running server the new store
    // and callback. Requests that already took their snapshot go on with the old ones.
    r.db = db;
    r.on_saved = std::move(on_saved);
    if (r.server) return r.port;
    try {
        // A secret that make_ticket() created earlier is kept, so tickets handed out before the
        // start stay valid.
        if (r.secret.empty()) r.secret = random_secret();
        auto s = make_server(r.limits);
        // Binding happens here and not on the thread, so the caller learns the port, or the
        // failure, from the return value.
        const int port = s->bind_first_free(first, end);
        if (port == 0) {
            // `end` itself is not tried, hence end - 1: the defaults print 5080-5094.
            spdlog::warn("照片通道找不到可用的埠 ({}-{})", first, end - 1);
            return 0;
        }
        r.server = s;
        r.port = port;
        // The lambda holds its own shared_ptr, so the server outlives run() even after stop() has
        // taken it out of the Runtime.
        r.thread = std::thread([s] { s->run(); });
        return port;
    } catch (const std::exception& e) {
        spdlog::error("照片通道啟動失敗: {}", e.what());
        // Creating the thread can throw after server and port were set. Undoing both lets a later
        // start() try again instead of returning a port nobody serves.
        r.server.reset();
        r.port = 0;
        return 0;
    }
}

void PhotoChannel::stop() {
    auto& r = rt();
    std::shared_ptr<EdgeServer> s;
    std::thread t;
    {
        // The state is taken out under the lock, but stopping and joining happen outside it: a
        // running request needs the mutex for its snapshot, and waiting for it with the lock held
        // would deadlock. A second stop() finds nothing to swap out and does nothing.
        std::lock_guard lk(r.mu);
        s.swap(r.server);
        r.port = 0;
        r.secret.clear();
        r.db = nullptr;
        r.on_saved = nullptr;
        r.renumbered.clear();
        t.swap(r.thread);
    }
    try {
        if (s) s->stop();
    } catch (const std::exception& e) {
        spdlog::error("照片通道關閉失敗: {}", e.what());
    }
    // run() returns once no request is handled any more; the port is freed
    // when the server goes.
    if (t.joinable()) t.join();
}

void PhotoChannel::set_edge_limits(const EdgeLimits& limits) {
    std::lock_guard lk(rt().mu);
    rt().limits = limits;
}

int PhotoChannel::port() {
    std::lock_guard lk(rt().mu);
    return rt().port;
}

std::string PhotoChannel::make_ticket(const std::string& oid, const std::string& bind,
                                      std::optional<int64_t> now, bool in_progress) {
    std::string secret;
    {
        std::lock_guard lk(rt().mu);
        // Lets a ticket be made before start(), which then keeps this secret.
        if (rt().secret.empty()) rt().secret = random_secret();
        secret = rt().secret;
    }
    // With now = 1000 the expiry is 11800, and the ticket reads "11800." followed by 20 hex
    // digits.
    const int64_t exp = now.value_or(epoch_seconds()) + TICKET_TTL;
    return std::to_string(exp) + "." + signature(secret, oid, bind, exp, in_progress);
}

bool PhotoChannel::check_ticket(const std::string& oid, const std::string& bind, const std::string& ticket,
                                std::optional<int64_t> now, bool in_progress) {
    return ticket_ok(snapshot().secret, oid, bind, ticket, now.value_or(epoch_seconds()), in_progress);
}

std::string PhotoChannel::url_for(const std::string& ip, const std::string& oid, const std::string& bind,
                                  bool in_progress) {
    // port() and make_ticket() each lock the mutex, which is not recursive, so it must not be held
    // here.
    const int p = port();
    if (p == 0 || ip.empty()) return {};
    std::string url = "http://" + ip + ":" + std::to_string(p) + "/p/" + oid +
                      "?k=" + make_ticket(oid, bind, std::nullopt, in_progress);
    // The signature covers the plain text of the piece; encoding is for the address alone, and the
    // server decodes it before the check.
    if (!bind.empty()) url += "&b=" + httplib::detail::encode_query_param(bind);
    if (in_progress) url += "&n=1";
    return url;
}

void PhotoChannel::renumber(const std::string& from, const std::string& to) {
    // An entry pointing to itself would be a loop.
    if (from == to) return;
    std::lock_guard lk(rt().mu);
    // Makes `to` the end of its chain. With A->B stored, renumber(B, A) removes that entry and
    // leaves B->A, so the two do not point at each other.
    rt().renumbered.erase(to);
    rt().renumbered[from] = to;
}

void PhotoChannel::break_listener_for_test() {
    std::lock_guard lk(rt().mu);
    if (rt().server) rt().server->break_listener_for_test();
}

int PhotoChannel::listen_rounds() {
    std::lock_guard lk(rt().mu);
    // 0 also stands for a channel that is not running.
    return rt().server ? rt().server->listen_rounds() : 0;
}

}  // namespace tw::net
