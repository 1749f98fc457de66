// The portal's gate: sign-in, same-origin rule, body limits and the sign-in
// pages. Plain functions of request and response.
#include <spdlog/spdlog.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "net/mobile_portal.h"
#include "net/mobile_pwa.h"
#include "net/portal_pages.h"
#include "net/portal_state.h"
#include "net/web_auth.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/portal_sessions.h"

namespace tw::net::portal {
namespace {

namespace wa = web_auth;

// Compared as whole paths, not prefixes. The array size is written out: when adding a path raise
// it too, since too small a number fails to compile and too large a one leaves an empty entry.
constexpr std::array<std::string_view, 9> PWA_PUBLIC_PATHS = {"/app.webmanifest",
                                                              "/sw.js",
                                                              "/install",
                                                              "/icon-180.png",
                                                              "/icon-192.png",
                                                              "/icon-512.png",
                                                              "/icon-512-maskable.png",
                                                              mobile_pwa::SCRIPT_PATH,
                                                              mobile_pwa::INSTALL_SCRIPT_PATH};

// Decides how a refusal is worded: JSON for API callers, a redirect or plain text for pages. The
// trailing slash counts, so "/api" alone is treated as a page.
bool is_api(std::string_view path) {
    return path.starts_with("/api/");
}

void json_answer(httplib::Response& res, int status, std::string_view body) {
    res.status = status;
    res.set_content(std::string(body), "application/json; charset=utf-8");
}

// Looks through every Cookie header and returns the first match. A cookie that is present but
// empty gives the same empty result as a missing one, and callers treat both as not signed in.
std::string cookie_value(const httplib::Request& req, std::string_view name) {
    const size_t n = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < n; ++i) {
        for (const auto& part : text::split(req.get_header_value("Cookie", i), ';')) {
            const std::string p = text::trim(part);
            // Requiring '=' right after the name keeps a longer name with the same beginning from
            // matching. The size test comes first so that p[name.size()] is within the string.
            if (p.size() > name.size() && p.compare(0, name.size(), name) == 0 && p[name.size()] == '=')
                return p.substr(name.size() + 1);
        }
    }
    return {};
}

std::string own_origin(const httplib::Request& req, std::string_view scheme) {
    std::string o = std::string(scheme) + "://" + req.get_header_value("Host");
    while (o.ends_with('/')) o.pop_back();
    return o;
}

// "scheme://netloc" of an address, or empty.
std::string origin_of_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return {};
    const auto end = url.find_first_of("/?#", sep + 3);
    return std::string(url.substr(0, end == std::string_view::npos ? url.size() : end));
}

// Picks the uploads that may have the larger body limit. "/photo/" is 7 characters long, so
// "/photo/12" qualifies, while "/photo/" and "/photo/12/x" do not.
bool is_photo_route(const httplib::Request& req) {
    if (req.method != "POST") return false;
    const std::string& p = req.path;
    if (p == "/upload" || p == "/api/no_piece_photo") return true;
    return p.starts_with("/photo/") && p.size() > 7 && p.find('/', 7) == std::string::npos;
}

// Sign-in, sign-out and what installs the app: the routes open to a phone
// that has not signed in.
bool open_without_sign_in(std::string_view path) {
    // A path accepted here passes require_login before the session and origin checks, and its body
    // is held to SIGNIN_FORM_LIMIT.
    return path == "/login" || path == "/logout" || pwa_public(path);
}

// Shared by login and logout: a browser replaces a cookie only when name and path match, so the
// clearing cookie must carry the same Path as the one that was set. Secure limits it to HTTPS, and
// HttpOnly hides it from page scripts.
const char* SESSION_ATTRS = "; Path=/; HttpOnly; Secure; SameSite=Lax";

// Sessions ended while the store could not keep the fact: refused for the
// rest of this run at least.
struct EndedHere {
    // Guards the map below, which goes from session id to the epoch second after which the entry
    // may be dropped.
    std::mutex mu;
    std::map<std::string, int64_t> until;
};
EndedHere& ended_here() {
    static EndedHere e;
    return e;
}

// Memory is asked first because it holds exactly the endings the database failed to record; asking
// the database alone would let those sessions back in.
bool session_ended(DatabaseManager* db, const std::string& token) {
    const std::string id = wa::session_id(token);
    {
        // The lock covers just the map lookup and is released before the database read, so a slow
        // read does not hold up other requests.
        auto& e = ended_here();
        std::lock_guard lk(e.mu);
        if (e.until.contains(id)) return true;
    }
    if (db == nullptr) return false;  // no store: every page answers 503 anyway
    const auto ended = portal_sessions::is_ended(*db, id);
    if (!ended.ok) {
        // Unknown is refused: signing in again costs staff a moment.
        spdlog::warn("讀取手機端登出紀錄失敗,此次登入視為無效: {}", ended.message);
        return true;
    }
    return ended.value;
}

// The database is the normal place for an ended session, and memory is used only when that write
// fails.
void end_session(DatabaseManager* db, const std::string& token) {
    const std::string id = wa::session_id(token);
    // Counted from now with the full lifetime, so the record outlasts the cookie, whose Max-Age of
    // the same length began earlier, at sign-in.
    const int64_t until = epoch_seconds() + wa::SESSION_TTL;
    // A missing database is turned into a failed outcome, so it takes the same in-memory path as a
    // failed write.
    const Outcome kept = db ? portal_sessions::end_session(*db, id, until) : Outcome::failure("資料庫未連線");
    if (kept.ok) return;
    spdlog::error("手機端登出未能記入資料庫,本次執行期間仍拒絕該登入: {}", kept.message);
    auto& e = ended_here();
    std::lock_guard lk(e.mu);
    const int64_t now = epoch_seconds();
    // This is the one place where the map is pruned, so old entries stay until the next failed
    // write.
    std::erase_if(e.until, [now](const auto& kv) { return kv.second < now; });
    e.until[id] = until;
}

}  // namespace

bool pwa_public(std::string_view path) {
    for (auto p : PWA_PUBLIC_PATHS)
        if (p == path) return true;
    return false;
}

// When Origin is present it decides alone; a mismatch, such as the literal "null", is refused
// without a look at Referer. Referer is used only when Origin is absent, and a request with
// neither is refused.
bool same_origin(const httplib::Request& req, std::string_view scheme) {
    const std::string own = own_origin(req, scheme);
    if (req.has_header("Origin")) {
        std::string origin = req.get_header_value("Origin");
        if (origin.ends_with('/')) origin.pop_back();
        return origin == own;
    }
    if (req.has_header("Referer")) return origin_of_url(req.get_header_value("Referer")) == own;
    return false;
}

std::optional<std::string> session_of(const RouteContext& ctx, const httplib::Request& req) {
    const std::string token = cookie_value(req, wa::SESSION_COOKIE);
    if (token.empty()) return std::nullopt;
    auto user = wa::verify_token(token);
    // The ended check runs only for a token that verifies, so a made-up cookie causes no database
    // read.
    if (user && session_ended(ctx.db, token)) return std::nullopt;
    return user;
}

// Applies the same conditions as session_of but returns the session's id instead of the user. A
// change to what counts as signed in has to be made in both.
std::optional<std::string> session_key(const RouteContext& ctx, const httplib::Request& req) {
    const std::string token = cookie_value(req, wa::SESSION_COOKIE);
    if (token.empty() || !wa::verify_token(token) || session_ended(ctx.db, token)) return std::nullopt;
    return wa::session_id(token);
}

// Gives a name in every case, so it cannot serve as a test for being signed in; use session_of for
// that.
std::string session_user(const RouteContext& ctx, const httplib::Request& req) {
    return session_of(ctx, req).value_or(std::string(SESSION_FALLBACK_USER));
}

// True means the response is already filled in and handling must stop; false lets the request go
// on.
bool require_login(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    if (open_without_sign_in(path)) return false;
    if (!session_of(ctx, req)) {
        // An API caller gets a status it can test, since following a redirect would hand it the
        // HTML of the sign-in page instead.
        if (is_api(path)) {
            json_answer(res, 401, R"({"error": "unauthorized"})");
        } else {
            // The raw target keeps the query as sent (percent-encoded).
            const std::string target = req.target.empty() ? path : req.target;
            // Encoding keeps the target's own ? and & inside the single next value, so
            // "/customer?q=a&x=1" comes back whole after signing in.
            res.set_redirect("/login?next=" + httplib::detail::encode_query_param(target), 302);
        }
        return true;
    }
    const std::string& m = req.method;
    // Methods meant for reading skip the origin check, so a handler that changes data is covered
    // by it only when reached through another method, such as POST.
    if (m != "GET" && m != "HEAD" && m != "OPTIONS" && !same_origin(req)) {
        if (is_api(path))
            json_answer(res, 403, R"({"error": "csrf"})");
        else {
            res.status = 403;
            res.set_content("跨站請求被拒絕 (CSRF)", "text/plain; charset=utf-8");
        }
        return true;
    }
    return false;
}

// Judges the body by its headers alone. As with require_login, true means the refusal is already
// written.
bool refuse_large_body(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Transfer-Encoding")) {
        // Every page of ours sends its length; an open-ended body is not read.
        res.status = 411;
        // The unsent or unread body would otherwise be taken as the start of the next request on
        // the same connection. The refusal at the end closes it for the same reason.
        res.set_header("Connection", "close");
        return true;
    }
    // In HTTP/1.1 a request with neither header has no body, so there is nothing to limit.
    if (!req.has_header("Content-Length")) return false;
    const std::string v = req.get_header_value("Content-Length");
    size_t len = 0;
    // Eighteen digits always fit in 64 bits, so stoull cannot throw for range. The digit test also
    // rejects signs and spaces, which stoull would accept.
    const bool readable =
        !v.empty() && v.size() <= 18 && v.find_first_not_of("0123456789") == std::string::npos;
    if (readable) len = std::stoull(v);
    // session_of is evaluated only for photo routes, which spares other requests the lookup. A
    // photo request without a session gets the ordinary form limit.
    const size_t limit = open_without_sign_in(req.path)                ? SIGNIN_FORM_LIMIT
                         : is_photo_route(req) && session_of(ctx, req) ? PHOTO_REQUEST_LIMIT
                                                                       : FORM_LIMIT;
    if (readable && len <= limit) return false;
    // A readable length over the limit is 413; a length that is not a plain number is 400.
    res.status = readable ? 413 : 400;
    res.set_header("Connection", "close");
    return true;
}

// Order matters: once require_login has answered, the size check is skipped and cannot overwrite
// its status.
bool pre_route(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    return require_login(ctx, req, res) || refuse_large_body(ctx, req, res);
}

// Styles are inline, so the page needs no other file that might itself require signing in.
std::string render_login(std::string_view error, std::string_view nxt) {
    std::string h =
        "<!DOCTYPE html><html lang=\"zh-TW\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1\">"
        "<title>登入 - 澈羽行動助手</title><style>"
        "body{margin:0;background:#F0F2F5;font-family:sans-serif;display:flex;align-items:center;"
        "justify-content:center;min-height:100vh}"
        ".card{background:#fff;border-radius:14px;padding:24px;width:300px;text-align:center;"
        "box-shadow:0 2px 8px rgba(0,0,0,.1)}"
        ".muted{color:#888;font-size:13px}.err{color:#D32F2F;min-height:20px;margin:8px 0}"
        "input{width:100%;box-sizing:border-box;font-size:20px;padding:10px;text-align:center;"
        "border:1px solid #ccc;border-radius:8px}"
        "button{width:100%;margin-top:12px;font-size:18px;padding:10px;border:0;border-radius:8px;"
        "background:#1565C0;color:#fff}"
        "</style></head><body><div class=\"card\"><h2>🔒 澈羽行動助手</h2>"
        "<div class=\"muted\">澈羽 Tidewick</div><div class=\"err\">";
    h += esc(error);
    h += "</div><form method=\"post\" action=\"/login?next=";
    // The destination travels in the form's address, encoded for the query and then escaped for
    // the attribute, and login reads it back when the password is posted.
    h += esc(httplib::detail::encode_query_param(std::string(nxt)));
    h += "\"><input type=\"password\" name=\"pwd\" placeholder=\"請輸入通行碼\" autofocus>"
         "<button type=\"submit\">登入</button></form>"
         "<p class=\"muted\">請輸入電腦端設定的「管理密碼」(管理員金鑰)。<br>"
         "若尚未設定，請先至電腦端「設定」建立管理密碼。</p></div></body></html>";
    return h;
}

// A POST passes the lockout of its address, then the shop-wide allowance, and only then has its
// password checked. Each refusal shows the form again with the destination kept.
void login(const RouteContext&, const httplib::Request& req, httplib::Response& res) {
    // Requests without a known address share the single key "?" and so one lockout count.
    const std::string ip = req.remote_addr.empty() ? "?" : req.remote_addr;
    // Checked on the GET and again on the POST, because the value arrives from the address each
    // time.
    const std::string nxt = wa::safe_next(req.get_param_value("next"));
    auto form = [&](int status, std::string_view msg) {
        res.status = status;
        res.set_content(render_login(msg, nxt), "text/html; charset=utf-8");
    };
    if (req.method != "POST") return form(200, "");
    // Tested before take(), so a locked address uses up none of the allowance shared by the whole
    // shop.
    if (const auto [locked, remain] = wa::lockout().is_locked(ip); locked)
        return form(429, "嘗試次數過多，請於 " + std::to_string(remain) + " 秒後再試");
    // The shop-wide bound: beyond it the password is not checked and nothing is counted.
    if (const auto [taken, wait] = wa::signin_bucket().take(); !taken)
        return form(429, "嘗試次數過多，請於 " + std::to_string(wait) + " 秒後再試");
    // The user is read only after ok has been tested, because *user below needs a value to be
    // there.
    const auto [ok, user] = wa::verify_credential(req.get_param_value("pwd"));
    if (!ok) {
        wa::lockout().record_fail(ip);
        return form(401, "通行碼錯誤");
    }
    wa::lockout().record_success(ip);
    res.set_redirect(nxt, 302);
    res.set_header("Set-Cookie", std::string(wa::SESSION_COOKIE) + "=" + wa::make_token(*user) +
                                     "; Max-Age=" + std::to_string(wa::SESSION_TTL) + SESSION_ATTRS);
}

void logout(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    // The cookie goes from the phone, and its session ends on this side too:
    // a copy of it is refused from now on.
    const std::string token = cookie_value(req, wa::SESSION_COOKIE);
    // Only a token that verifies is recorded, so junk cookies add no entries. The cookie is
    // cleared from the phone in either case.
    if (!token.empty() && wa::verify_token(token)) end_session(ctx.db, token);
    res.set_redirect("/login", 302);
    res.set_header("Set-Cookie", std::string(wa::SESSION_COOKIE) + "=; Max-Age=0" + SESSION_ATTRS);
}

namespace {

// Each byte goes through uint8_t because char may be signed, and a byte such as 0x89 would
// otherwise spread its sign into the upper bits. Bytes 00 00 04 00 give 1024. The caller must make
// sure four bytes are there.
uint32_t be32(std::string_view d, size_t at) {
    return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) |
           (uint32_t(uint8_t(d[at + 2])) << 8) | uint32_t(uint8_t(d[at + 3]));
}
uint32_t be16(std::string_view d, size_t at) {
    return (uint32_t(uint8_t(d[at])) << 8) | uint32_t(uint8_t(d[at + 1]));
}

// Width and height from the image header, or none.
std::optional<std::pair<uint32_t, uint32_t>> image_size(std::string_view d) {
    static constexpr unsigned char PNG_SIG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // A PNG has 8 signature bytes, a 4-byte length and the type "IHDR" at 12, then width at 16 and
    // height at 20, which is why 24 bytes are needed.
    if (d.size() >= 24 && std::memcmp(d.data(), PNG_SIG, 8) == 0 && d.substr(12, 4) == "IHDR")
        return std::make_pair(be32(d, 16), be32(d, 20));
    if (d.size() < 4 || uint8_t(d[0]) != 0xFF || uint8_t(d[1]) != 0xD8) return std::nullopt;
    size_t i = 2;
    // Walks the JPEG segments, with i at the 0xFF of a marker on each pass. Four bytes must
    // remain, for the marker and its length field.
    while (i + 4 <= d.size()) {
        if (uint8_t(d[i]) != 0xFF) return std::nullopt;
        const uint8_t marker = uint8_t(d[i + 1]);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        // These markers stand alone with no length field, so reading one would take bytes of the
        // next marker for a length.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        // The length counts its own two bytes, so less than 2 is malformed. A segment at 2 with
        // length 16 puts the next marker at 20.
        const uint32_t len = be16(d, i + 2);
        if (len < 2) return std::nullopt;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditions), which hold no picture size.
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // After marker, length and one precision byte, the height is at 5 and the width at 7,
            // so nine bytes are needed. The pair puts width first.
            if (i + 9 > d.size()) return std::nullopt;
            return std::make_pair(be16(d, i + 7), be16(d, i + 5));
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // data before any frame header
        i += 2 + len;
    }
    return std::nullopt;
}

}  // namespace

// Limits both the file's bytes and the picture's pixels, since a small file can declare a huge
// picture. Only the header is read, and data that is not recognised as PNG or JPEG is refused.
bool upload_file_ok(std::string_view data) {
    if (data.size() > PHOTO_FILE_LIMIT) return false;
    const auto size = image_size(data);
    if (!size || size->first == 0 || size->second == 0) return false;
    // Unsigned: two 32-bit PNG sides multiply past int64_t but never past uint64_t.
    return uint64_t(size->first) * uint64_t(size->second) <= uint64_t(PHOTO_MAX_PIXELS);
}

}  // namespace tw::net::portal
