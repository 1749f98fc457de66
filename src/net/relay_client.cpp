/*
 * Talks to the relay over HTTPS for the shop: setup, pending registrations, bookings, backup files
 * and photo albums; it also builds the relay's page addresses. Calls start from get_config(),
 * which decrypts the stored secrets, or from a connection passed in by the caller. JSON calls go
 * through json_request() and backup calls through raw_request(); both turn transport and HTTP
 * failures into RelayError with a sentence for staff. Most JSON replies are then checked for their
 * ok field, where check_refusal() throws and accepted() gives a plain false. Nothing is kept open
 * here between calls; the shared state is the device id provider, guarded by its mutex.
 */
#include "net/relay_client.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "net/https_client.h"
#include "net/json_field.h"
#include "net/line_messaging.h"
#include "platform/core/error_log.h"
#include "platform/core/test_overrides.h"
#include "platform/core/text.h"
#include "store/arrivals.h"
#include "store/clock.h"
#include "store/line_identity.h"
#include "store/photos.h"
#include "store/security.h"
#include "store/settings_blocks.h"
#include "store/settings_file.h"
#include "store/settings_values.h"

namespace tw::net {

namespace {

// This list alone decides which settings are encrypted by save_config() and decrypted by
// get_config(). A new secret that is not added here would be stored as plain text.
constexpr const char* SECRET_KEYS[] = {"pull_key", "channel_secret", "channel_token", "login_channel_secret"};
constexpr const char* MSG_NOT_SET_UP = "中繼站尚未設定(缺網址或店家代碼)";
constexpr const char* MSG_NO_PULL_KEY =
    "中繼站連線尚未設定(缺少拉取密鑰 pull_key),請先在設定頁完成中繼站連線";
constexpr const char* MSG_RAW_NO_PULL_KEY = "缺少拉取密鑰(pull_key),請先在設定頁完成中繼站連線";
constexpr const char* MSG_BAD_SHOP = "找不到店家設定:請先在設定頁『儲存並連線』一次";
constexpr const char* MSG_AUTH = "授權失敗:金鑰不正確(請確認設定)";

bool is_secret(const std::string& key) {
    for (const char* k : SECRET_KEYS)
        if (key == k) return true;
    return false;
}

// Paths are joined with a "/" of their own, so trailing slashes are dropped to avoid doubling it.
// It also lets relay_urls() see "a/" and "a" as the same address.
std::string strip_base(const std::string& url) {
    std::string u = text::trim(url);
    while (!u.empty() && u.back() == '/') u.pop_back();
    return u;
}

// Shop key, relay address and shop id of one call.
struct Conn {
    std::string base, shop_id, pull_key;
};

// Address and shop id are trimmed; the pull key is used exactly as stored, since any change would
// make it a different key.
Conn conn_of(const RelayJson& cfg) {
    return {strip_base(text_or_json_field(cfg, "relay_url")), text::trim(text_or_json_field(cfg, "shop_id")),
            text_or_json_field(cfg, "pull_key")};
}

// The given connection, else the stored one.
Conn conn_for(const std::optional<RelayConnection>& over) {
    // A given connection replaces the stored one as a whole. An empty field in it is not filled
    // from the settings.
    if (over) return {strip_base(over->relay_url), text::trim(over->shop_id), over->pull_key};
    return conn_of(get_config());
}

// Guards the provider, which may be replaced while another thread asks for the id.
std::mutex device_mu;
std::function<std::string()> device_provider;

std::string device_id() {
    std::function<std::string()> p;
    {
        // Only the copy is made under the lock. The provider runs after it is released, so a slow
        // one blocks nobody and one that sets a new provider does not deadlock.
        std::lock_guard lk(device_mu);
        p = device_provider;
    }
    // A provider's answer is final even when empty; the stored device_id is used only when no
    // provider is set.
    if (p) return text::trim(p());
    return text::trim(text_or_json_field(get_config(), "device_id"));
}

void require_pull_key(const RelayJson& cfg) {
    if (text_or_json_field(cfg, "pull_key").empty()) throw RelayError(MSG_NO_PULL_KEY);
}

// Connection failures that mean the address could not be reached at all.
bool unreachable(const HttpsResponse& r) {
    // Judged by the wording of the error text. The result only chooses between the two opening
    // phrases and log kinds in throw_transport_failure().
    const std::string& e = r.error;
    return e.find("Couldn't resolve host") != std::string::npos ||
           e.find("Couldn't connect to server") != std::string::npos ||
           e.find("Connection timed out") != std::string::npos ||
           e.find("Could not resolve host") != std::string::npos;
}

// The reason staff read after "連線失敗:" / "連線異常:", by kind of failure;
// curl's own wording goes to the log only.
std::string staff_reason(const HttpsResponse& r) {
    const std::string& e = r.error;
    // The first match wins, so the order matters: an error that says both "Couldn't connect" and
    // "timed out" is reported as a timeout. "resolve host" covers both the "Couldn't" and the
    // "Could not" wording.
    auto has = [&](const char* w) { return e.find(w) != std::string::npos; };
    if (has("Connection refused")) return "中繼站拒絕連線(請確認中繼站網址與連接埠)";
    if (r.timed_out || has("timed out") || has("Timeout")) return "連線逾時,中繼站沒有回應(請檢查網路)";
    if (has("resolve host")) return "找不到中繼站主機(請檢查網址或網路)";
    if (has("Couldn't connect")) return "無法連到中繼站(請檢查網路或防火牆)";
    if (has("certificate") || has("SSL") || has("TLS")) return "中繼站的憑證不受信任,連線已中止";
    if (has("https://")) return "中繼站網址必須以 https:// 開頭";
    if (has("larger than allowed")) return "中繼站回應過大,已中止";
    return "網路傳輸中斷,請稍後再試";
}

// Never returns, which lets json_request() and raw_request() go on below it knowing that a reply
// arrived.
[[noreturn]] void throw_transport_failure(const HttpsResponse& r) {
    const bool down = unreachable(r);
    const std::string reason = (down ? "連線失敗:" : "連線異常:") + staff_reason(r);
    // A relay out of reach is met by every minute's address report: once an
    // hour per kind, with curl's wording (which names the host) kept off the cause.
    platform::log_cause(spdlog::level::warn, "中繼站" + reason, Clock::steady_now(),
                        std::string("中繼站") + (down ? "連線失敗" : "連線異常") + ": " + r.error);
    throw RelayError(reason);
}

// A body that is not a JSON object gives an empty text, not an exception, so an HTML error page
// from a server in between does no harm to the caller's own message.
std::string error_field(const std::string& body) {
    auto j = RelayJson::parse(body, nullptr, false);
    if (j.is_object()) return text_or_json_field(j, "error");
    return {};
}

struct Answer {
    RelayJson body;
    RelayJson cfg;
};

// The address is base/path/shop, plus /sub when given: "lan" with "ip" becomes base/lan/shop/ip.
// Replies of 400 and above throw, and so does anything but a JSON object. The ok field is not
// examined here; the caller does that.
Answer json_request(const std::string& method, const std::string& path, const std::optional<RelayJson>& body,
                    const std::string& sub = "", const std::optional<RelayConnection>& over = std::nullopt) {
    // Settings are read once, so address, shop id and key of a call come from the same state. With
    // a given connection they are not read at all.
    RelayJson cfg = over ? RelayJson::object() : get_config();
    Conn c = over ? conn_for(over) : conn_of(cfg);
    if (c.base.empty() || c.shop_id.empty()) throw RelayError(MSG_NOT_SET_UP);
    HttpsRequest req;
    req.method = method;
    req.url = c.base + "/" + path + "/" + percent_encode_segment(c.shop_id) + (sub.empty() ? "" : "/" + sub);
    req.user_agent = RELAY_USER_AGENT;
    req.timeout = RELAY_TIMEOUT;
    if (body) {
        req.body = body->dump();
        req.headers.emplace_back("content-type", "application/json");
    }
    // Sent even when the key is empty. Callers that want the sentence about a missing key check
    // for it beforehand.
    req.headers.emplace_back("x-pull-key", c.pull_key);
    HttpsResponse res = https_request(req);
    if (!res.ok) throw_transport_failure(res);
    // These two codes have their own advice for staff and must come before the general test, which
    // would catch them too.
    if (res.status == 401) throw RelayError(MSG_AUTH);
    if (res.status == 404) throw RelayError(MSG_BAD_SHOP);
    if (res.status >= 400) throw RelayError("中繼站回應錯誤(HTTP " + std::to_string(res.status) + ")");
    // An empty body is read as an empty object, so it passes the format check. It has no ok field,
    // however, and the caller then treats it as a refusal.
    std::string text = res.body.empty() ? "{}" : res.body;
    auto j = RelayJson::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw RelayError("中繼站回應格式異常");
    return {std::move(j), std::move(cfg)};
}

// Only the JSON value true counts. A missing field, the number 1 or the text "true" is a refusal.
bool accepted(const RelayJson& a) {
    auto it = a.find("ok");
    return it != a.end() && it->is_boolean() && it->get<bool>();
}

// Raises the refusal sentence unless the relay accepted.
void check_refusal(const RelayJson& a, const std::string& prefix) {
    if (accepted(a)) return;
    // The relay's own error text follows the caller's prefix; without one, a fixed "unknown error"
    // text takes its place.
    std::string err = text_or_json_field(a, "error");
    throw RelayError(prefix + (err.empty() ? "未知錯誤" : err));
}

std::vector<std::string> non_empty(const std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (const auto& s : v)
        if (!s.empty()) out.push_back(s);
    return out;
}

// `body` set: bytes are sent (an empty file too).
std::string raw_request(const std::string& method, const std::string& suffix,
                        const std::optional<std::string>& body, std::chrono::seconds timeout,
                        const std::optional<RelayConnection>& over = std::nullopt) {
    // Unlike json_request(), this refuses an empty key before sending anything, and it returns the
    // body unparsed because a downloaded backup is bytes, not JSON.
    Conn c = conn_for(over);
    if (c.base.empty() || c.shop_id.empty()) throw RelayError(MSG_NOT_SET_UP);
    if (c.pull_key.empty()) throw RelayError(MSG_RAW_NO_PULL_KEY);
    HttpsRequest req;
    req.method = method;
    // The suffix is appended as it is, so the caller must already have encoded any file name in
    // it.
    req.url = c.base + "/backup/" + percent_encode_segment(c.shop_id) + suffix;
    req.user_agent = RELAY_USER_AGENT;
    req.timeout = timeout;
    req.headers.emplace_back("x-pull-key", c.pull_key);
    if (body) {
        req.body = *body;
        req.headers.emplace_back("content-type", "application/octet-stream");
    }
    HttpsResponse res = https_request(req);
    if (!res.ok) throw_transport_failure(res);
    if (res.status >= 400) {
        const std::string detail = error_field(res.body);
        if (res.status == 401) throw RelayError(MSG_AUTH);
        // A 404 has two meanings here, told apart by the error field: the relay does not know the
        // shop, or the requested backup does not exist.
        if (res.status == 404)
            throw RelayError(detail == "unknown_shop" ? MSG_BAD_SHOP : "雲端找不到這份備份檔");
        if (res.status == 503) throw RelayError("雲端保管箱尚未開通(R2 未設定),請聯繫系統廠商");
        if (res.status == 413) throw RelayError("備份檔過大,雲端拒收(請回報系統廠商)");
        throw RelayError("雲端備份服務回應錯誤(HTTP " + std::to_string(res.status) + " " + detail + ")");
    }
    return res.body;
}

// An empty body becomes an empty object, which check_refusal() in the callers then turns down for
// want of an ok field.
RelayJson parse_vault_answer(const std::string& body) {
    auto j = RelayJson::parse(body.empty() ? "{}" : body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw RelayError("雲端備份服務回應格式異常");
    return j;
}

// Missing or non-numeric values count as 0, also a number written as text. Fractions are cut off:
// 12.9 gives 12.
int64_t int_of(const RelayJson& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number()) return static_cast<int64_t>(it->get<double>());
    return 0;
}

// Makes Base64 that can stand in a URL path: "+" and "/" are replaced and the padding goes. "a" is
// "YQ==" in Base64 and "YQ" here.
std::string base64url_nopad(std::string_view bytes) {
    std::string b = text::base64_encode(bytes);
    for (auto& ch : b) {
        if (ch == '+') ch = '-';
        if (ch == '/') ch = '_';
    }
    while (!b.empty() && b.back() == '=') b.pop_back();
    return b;
}

// relay address + "/" + kind + "/" + shop id, or empty.
std::string served(const char* kind) {
    // All addresses built from this share one rule: an incomplete configuration gives an empty
    // text, never a partial address.
    Conn c = conn_of(get_config());
    if (c.base.empty() || c.shop_id.empty()) return {};
    return c.base + "/" + kind + "/" + percent_encode_segment(c.shop_id);
}

}  // namespace

// ---- configuration ----

RelayJson get_config() {
    // Builds a fresh copy from the settings on each call, so a change takes effect with the next
    // request. The copy holds the secrets in plain text: it must not be logged, and it goes back
    // to storage only through save_config().
    RelayJson cfg = RelayJson::object();
    const Json all = read_ui_settings();
    for (auto& [k, v] : setting_object(all, settings::LINE_RELAY.name).items()) cfg[k] = v;
    for (const char* k : SECRET_KEYS) {
        auto it = cfg.find(k);
        // A missing or non-text secret becomes an empty text, so callers need to test only for
        // emptiness.
        cfg[k] =
            (it != cfg.end() && it->is_string()) ? decrypt_secret(it->get<std::string>()) : std::string();
    }
    // These keys are present afterwards and not null, which spares readers of the result a test of
    // their own.
    for (const char* k : {"relay_url", "shop_id", "login_channel_id"})
        if (!cfg.contains(k) || cfg[k].is_null()) cfg[k] = "";
    cfg["enabled"] = setting_bool(cfg, "enabled", false);
    return cfg;
}

// Works in two steps: first all secrets are encrypted into a separate object, then the result is
// written. If one encryption fails, nothing has been stored, so old and new values are never
// mixed.
bool save_config(const RelayJson& update) {
    if (!update.is_object()) return false;
    RelayJson stored = RelayJson::object();
    for (auto& [k, v] : update.items()) {
        if (is_secret(k)) {
            // A secret given as anything but text is stored as an encrypted empty text, which
            // clears it.
            std::string plain = v.is_string() ? v.get<std::string>() : std::string();
            auto wrapped = encrypt_secret(plain);
            if (!wrapped) {
                spdlog::error("中繼站設定未儲存:金鑰無法加密保存 ({})", k);
                return false;
            }
            stored[k] = *wrapped;
        } else {
            stored[k] = v;
        }
    }
    return update_ui_settings([&](Json& all) {
        Json& block = settings::block(all, settings::LINE_RELAY);
        // Merges key by key: settings that are not in the update keep their stored value.
        for (auto& [k, v] : stored.items()) block[k] = v;
    });
}

// Looks only at whether the three values are filled in. It does not contact the relay or test the
// key.
bool is_configured() {
    Conn c = conn_of(get_config());
    return !c.base.empty() && !c.shop_id.empty() && !c.pull_key.empty();
}

// Returns the addresses in order of preference, the default one first, unless a test override
// supplies its own comma-separated list.
std::vector<std::string> relay_urls() {
    std::vector<std::string> raw;
    if (const char* env = platform::test_override(platform::TestOverride::relay_urls); env && *env) {
        raw = text::split(env, ',');
    } else {
        raw.push_back(DEFAULT_RELAY_URL);
        for (const char* u : FALLBACK_RELAY_URLS) raw.push_back(u);
    }
    std::vector<std::string> out;
    for (const auto& r : raw) {
        std::string u = strip_base(r);
        // Compared after trimming, so "a/" and "a" give one entry. The first occurrence keeps its
        // place, which preserves the order.
        if (u.empty() || std::find(out.begin(), out.end(), u) != out.end()) continue;
        out.push_back(u);
    }
    return out;
}

// Passing an empty function goes back to the device_id from the settings.
void set_device_id_provider(std::function<std::string()> provider) {
    std::lock_guard lk(device_mu);
    device_provider = std::move(provider);
}

// ---- relay endpoints ----

bool is_https_relay_url(const std::string& url) {
    // A check of the text only, with no lookup or connection. The scheme may be in any letter
    // case, and something must follow it.
    const std::string u = text::trim(url);
    constexpr std::string_view scheme = "https://";
    if (u.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(u[i])) != scheme[i]) return false;
    const std::string rest = u.substr(scheme.size());
    const std::string host = rest.substr(0, rest.find_first_of("/?#"));
    // Text before an @ would be user data and the real host would come after it, so such an
    // address is refused. Only the part before the first "/", "?" or "#" is examined; an @ in the
    // path is allowed.
    if (host.empty() || host.front() == ':' || host.find('@') != std::string::npos) return false;
    return std::none_of(host.begin(), host.end(),
                        [](unsigned char ch) { return ch <= ' ' || ch == '\\' || ch == 0x7F; });
}

bool push_registration(const std::optional<RelayConnection>& conn) {
    // With a given connection its own key is used, even if empty; the stored key is not a
    // substitute. The same connection goes to json_request(), so the key in the body and the one
    // in the header agree.
    const std::string key = conn ? conn->pull_key : text_or_json_field(get_config(), "pull_key");
    if (key.empty()) throw RelayError(MSG_NO_PULL_KEY);
    auto a = json_request("POST", "setup", RelayJson{{"pullKey", key}}, "", conn);
    check_refusal(a.body, "中繼站拒絕註冊:");
    return true;
}

// Channel secret and token come from the caller, while the pull key and the login values come from
// the stored settings. The new channel values are not saved here.
bool push_setup(const std::string& channel_secret, const std::string& channel_token) {
    RelayJson cfg = get_config();
    require_pull_key(cfg);
    RelayJson body{{"secret", channel_secret},
                   {"token", channel_token},
                   {"pullKey", text_or_json_field(cfg, "pull_key")}};
    const std::string login_id = text::trim(text_or_json_field(cfg, "login_channel_id"));
    const std::string login_secret = text_or_json_field(cfg, "login_channel_secret");
    // Login values are left out when empty and not sent as empty texts. Each is decided on its
    // own, so one can go without the other.
    if (!login_id.empty()) body["loginChannelId"] = login_id;
    if (!login_secret.empty()) body["loginChannelSecret"] = login_secret;
    auto a = json_request("POST", "setup", body);
    check_refusal(a.body, "中繼站拒絕設定:");
    return true;
}

bool push_login_setup() {
    RelayJson cfg = get_config();
    require_pull_key(cfg);
    const std::string login_id = text::trim(text_or_json_field(cfg, "login_channel_id"));
    const std::string login_secret = text_or_json_field(cfg, "login_channel_secret");
    // Here both values are required, unlike in push_setup(), because they are all this request is
    // meant to change.
    if (login_id.empty() || login_secret.empty())
        throw RelayError("請先填入 LINE Login Channel ID 與 secret");
    auto a = json_request("POST", "setup",
                          RelayJson{{"pullKey", text_or_json_field(cfg, "pull_key")},
                                    {"loginChannelId", login_id},
                                    {"loginChannelSecret", login_secret}});
    check_refusal(a.body, "中繼站拒絕設定:");
    return true;
}

bool push_notify_staff(const std::vector<StaffEntry>& staff) {
    RelayJson cfg = get_config();
    require_pull_key(cfg);
    RelayJson list = RelayJson::array();
    for (const auto& s : staff) {
        std::string uid = text::trim(s.uid);
        // Entries without an id are dropped, but the list is sent even when none remain.
        if (uid.empty()) continue;
        list.push_back(RelayJson{{"uid", uid}, {"name", text::trim(s.name)}});
    }
    auto a = json_request("POST", "setup",
                          RelayJson{{"pullKey", text_or_json_field(cfg, "pull_key")}, {"notifyStaff", list}});
    check_refusal(a.body, "設定失敗:");
    return true;
}

bool push_notify_staff(const std::vector<line_identity::NotifyPair>& pairs) {
    std::vector<StaffEntry> staff;
    for (const auto& p : pairs) staff.push_back({p.uid, p.name});
    return push_notify_staff(staff);
}

RelayJson report_lan_ip(const std::string& ip) {
    require_pull_key(get_config());
    const std::string dev = device_id();
    // Without an id the request could not say which computer the address belongs to, so it stops
    // before any network call.
    if (dev.empty()) throw RelayError("取不到這台電腦的編號,無法更新網址");
    auto a = json_request("POST", "lan", RelayJson{{"ip", ip}, {"device", dev}}, "ip");
    check_refusal(a.body, "更新網址失敗:");
    return a.body;
}

RelayJson set_dns_challenge(const std::string& value) {
    require_pull_key(get_config());
    const std::string dev = device_id();
    if (dev.empty()) throw RelayError("取不到這台電腦的編號,無法更新網址");
    // Uses the same sub-path as clear_dns_challenge(); the body tells them apart, with "value" to
    // set and "clear" to remove.
    auto a = json_request("POST", "lan", RelayJson{{"value", value}, {"device", dev}}, "challenge");
    check_refusal(a.body, "建立驗證紀錄失敗:");
    return a.body;
}

// Cleaning up is optional for the caller, so a relay failure is logged and answered with false,
// where set_dns_challenge() would throw.
bool clear_dns_challenge() {
    try {
        if (text_or_json_field(get_config(), "pull_key").empty()) return false;
        auto a =
            json_request("POST", "lan", RelayJson{{"clear", true}, {"device", device_id()}}, "challenge");
        return accepted(a.body);
    } catch (const std::exception& e) {
        spdlog::warn("DNS 驗證紀錄未能清除(不影響憑證): {}", e.what());
        return false;
    }
}

RelayJson pull_pending() {
    auto a = json_request("GET", "pull", std::nullopt);
    check_refusal(a.body, "拉取失敗:");
    auto it = a.body.find("pending");
    // An accepted reply without a usable list means nothing is waiting. A refusal or lost
    // connection throws instead, so an empty result is not a hidden failure.
    if (it == a.body.end() || !it->is_array()) return RelayJson::array();
    return *it;
}

bool ack(const std::vector<std::string>& uids) {
    auto ids = non_empty(uids);
    // With no ids left there is nothing to confirm, so this succeeds without a request. Otherwise
    // a refusal gives false, while transport and HTTP failures throw.
    if (ids.empty()) return true;
    return accepted(json_request("POST", "ack", RelayJson{{"uids", ids}}).body);
}

RelayJson pickup_summary_json(const arrivals::PickupOrderSummary& s) {
    RelayJson items = RelayJson::array();
    for (const auto& i : s.items)
        items.push_back(RelayJson{{"label", i.label}, {"qty", i.qty}, {"colors", i.colors}});
    RelayJson j{{"oid", s.oid}, {"summary", s.summary}, {"qty", s.qty}, {"date", s.date}, {"items", items}};
    // An order carries either its pickup value or the ready, expected and rush values, not both
    // sets. A reader of the JSON can tell the two kinds apart by which keys are present.
    if (s.picked_up) {
        j["pickup"] = s.pickup;
    } else {
        j["ready"] = s.ready;
        j["expected"] = s.expected;
        j["rush"] = s.rush;
    }
    return j;
}

// Current orders and history travel in one request, both in the same form. A missing key or a
// failed connection throws; a refusal by the relay returns false.
bool book_sync_orders(const std::string& uid, const std::vector<arrivals::PickupOrderSummary>& orders,
                      const std::vector<arrivals::PickupOrderSummary>& history) {
    require_pull_key(get_config());
    RelayJson o = RelayJson::array(), h = RelayJson::array();
    for (const auto& s : orders) o.push_back(pickup_summary_json(s));
    for (const auto& s : history) h.push_back(pickup_summary_json(s));
    return accepted(
        json_request("POST", "book", RelayJson{{"uid", uid}, {"orders", o}, {"history", h}}, "sync").body);
}

RelayJson book_pull() {
    auto a = json_request("GET", "book", std::nullopt, "pull");
    check_refusal(a.body, "拉取預約失敗:");
    auto it = a.body.find("bookings");
    if (it == a.body.end() || !it->is_array()) return RelayJson::array();
    return *it;
}

bool book_mark_handled(const std::string& bid, const std::string& status, const std::string& by) {
    const std::string id = text::trim(bid);
    // A blank id or a missing key gives false without a request, but a failed connection still
    // throws from json_request().
    if (id.empty() || text_or_json_field(get_config(), "pull_key").empty()) return false;
    return accepted(
        json_request("POST", "book", RelayJson{{"id", id}, {"status", status}, {"by", by}}, "handled").body);
}

bool book_ack(const std::vector<std::string>& ids) {
    auto left = non_empty(ids);
    if (left.empty()) return true;
    return accepted(json_request("POST", "book", RelayJson{{"ids", left}}, "ack").body);
}

// ---- backup vault ----

std::pair<std::string, int64_t> upload_backup(const std::filesystem::path& enc_path) {
    std::ifstream in(enc_path, std::ios::binary);
    if (!in) throw RelayError("上傳失敗:讀不到備份檔");
    std::stringstream ss;
    ss << in.rdbuf();
    // The whole file is held in memory, as the request body must be one piece. The file is passed
    // on as read; nothing is encrypted here.
    std::string bytes = ss.str();
    auto j = parse_vault_answer(raw_request("POST", "", bytes, std::chrono::seconds(120)));
    check_refusal(j, "上傳失敗:");
    // The name returned is the one the relay reports, which is the one to use for a later
    // download.
    return {text_or_json_field(j, "file"), int_of(j, "size")};
}

std::vector<CloudBackupFile> list_cloud_backups(const std::optional<RelayConnection>& conn) {
    auto j = parse_vault_answer(raw_request("GET", "", std::nullopt, std::chrono::seconds(30), conn));
    check_refusal(j, "查詢失敗:");
    std::vector<CloudBackupFile> out;
    auto it = j.find("files");
    if (it == j.end() || !it->is_array()) return out;
    for (const auto& f : *it) {
        // A malformed entry is skipped so that it does not hide the others. Missing fields of a
        // valid one become empty or 0.
        if (!f.is_object()) continue;
        out.push_back({text_or_json_field(f, "file"), int_of(f, "size"), int_of(f, "uploaded")});
    }
    return out;
}

std::filesystem::path download_cloud_backup(const std::string& fname, const std::filesystem::path& dest_path,
                                            const std::optional<RelayConnection>& conn) {
    std::string body = raw_request("GET", "/get?f=" + percent_encode_segment(fname), std::nullopt,
                                   std::chrono::seconds(300), conn);
    // A successful HTTP status can still carry an error as JSON. A leading "{" alone proves
    // nothing about the bytes, so only a body that parses completely is taken as an error;
    // otherwise it is the file.
    if (!body.empty() && body[0] == '{') {
        auto j = RelayJson::parse(body, nullptr, false);
        if (!j.is_discarded()) {
            std::string err = j.is_object() ? text_or_json_field(j, "error") : std::string();
            throw RelayError("下載失敗:" + (err.empty() ? std::string("未知錯誤") : err));
        }
    }
    // Written only after the checks above, so an error reply does not replace a file already at
    // the destination.
    if (!write_file_atomic(dest_path.string(), body)) throw RelayError("下載失敗:無法寫入檔案");
    return dest_path;
}

// ---- photo albums ----

std::pair<bool, std::string> photo_put(const std::string& token, int idx, const std::string& body_bytes) {
    // Failures come back as false with a reason and are not thrown, which lets
    // upload_order_photos() carry on with the next photo.
    try {
        Conn c = conn_of(get_config());
        if (c.base.empty() || c.shop_id.empty()) return {false, "中繼站尚未設定"};
        if (c.pull_key.empty()) return {false, "缺少拉取密鑰"};
        HttpsRequest req;
        req.method = "PUT";
        req.url = c.base + "/photo/" + percent_encode_segment(c.shop_id) + "/" +
                  percent_encode_segment(token) + "/" + std::to_string(idx);
        req.user_agent = RELAY_USER_AGENT;
        req.timeout = std::chrono::seconds(30);
        req.body = body_bytes;
        req.headers.emplace_back("content-type", "image/jpeg");
        req.headers.emplace_back("x-pull-key", c.pull_key);
        HttpsResponse res = https_request(req);
        if (!res.ok) return {false, res.error};
        // The start of the reply is added for the log. It is cleaned first, since the body can
        // hold arbitrary bytes, and then cut short.
        if (res.status >= 400)
            return {false, "HTTP " + std::to_string(res.status) + " " +
                               text::utf8_prefix(utf8_clean(res.body), 120)};
        return {true, "ok"};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

// Sixteen random bytes become 32 hex characters. Part of the album address, the token must be hard
// to guess, so a failing random source throws and no weaker value is used.
std::string new_album_token() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
    return text::hex_encode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

std::optional<AlbumUpload> upload_order_photos(const std::vector<std::filesystem::path>& photo_paths,
                                               const std::optional<std::string>& token,
                                               const std::string& oid) {
    std::vector<std::filesystem::path> paths;
    for (const auto& p : photo_paths)
        if (!p.empty()) paths.push_back(p);
    if (paths.empty() || !is_configured()) return std::nullopt;
    // Reusing a given token keeps the album's address the same; only without one is a new album
    // address made.
    const std::string tok = token && !token->empty() ? *token : new_album_token();
    int stored = 0, number = 0;
    // The limit applies to the paths, before compression, so a picture that cannot be read still
    // uses up one of the places.
    const size_t limit = std::min<size_t>(paths.size(), PHOTO_MAX_COUNT);
    for (size_t i = 0; i < limit; ++i) {
        auto jpeg = compress_image(paths[i]);
        if (!jpeg) continue;
        // Numbers start at 1 and skip no place for unreadable pictures: if the second of three
        // cannot be compressed, the others get 1 and 2. A failed upload does keep its number, so
        // stored can be lower than number.
        ++number;
        auto [ok, msg] = photo_put(tok, number, *jpeg);
        if (ok) {
            ++stored;
        } else {
            spdlog::warn("相簿照片 {} 上傳失敗: {}", number, msg);
        }
    }
    // An album with no photo in it gives no result, so no address to an empty page is handed out.
    if (stored == 0) return std::nullopt;
    return AlbumUpload{album_url(tok, oid), tok, stored};
}

std::string album_url(const std::string& token, const std::string& oid) {
    std::string base = served("album");
    if (base.empty() || token.empty()) return {};
    // Gives base/album/shop/token, with ?o= and the order id only when there is one.
    std::string url = base + "/" + percent_encode_segment(token);
    if (!oid.empty()) url += "?o=" + percent_encode_segment(oid);
    return url;
}

bool resync_order_album(DatabaseManager& db, const std::string& oid) {
    try {
        auto token = photos::get_photo_share_token(db, oid);
        // Only an order that was shared before has a token. This never starts a new album, and the
        // existing token is passed on so links already sent keep their address.
        if (!token || token->empty()) return false;
        std::vector<std::filesystem::path> paths;
        for (const auto& p : photos::get_order_photos(db, oid)) paths.push_back(p.full_path);
        if (paths.empty() || !is_configured()) return false;
        auto up = upload_order_photos(paths, token, oid);
        return up && up->count > 0;
    } catch (const std::exception& e) {
        spdlog::warn("相簿重新同步失敗 ({}): {}", oid, e.what());
        return false;
    }
}

// ---- addresses ----

std::string webhook_url() {
    return served("hook");
}

std::string registration_url() {
    return served("reg");
}

std::string login_callback_url() {
    std::string u = registration_url();
    // An empty address stays empty; appending to it would leave a bare "/callback" that looks
    // usable.
    return u.empty() ? u : u + "/callback";
}

std::string booking_url() {
    return served("book");
}

std::string booking_callback_url() {
    std::string u = booking_url();
    return u.empty() ? u : u + "/callback";
}

std::string track_url() {
    return served("track");
}

// Signs shop, customer and expiry together, so changing any of them in a link makes the signature
// wrong. Whoever checks it must build the same text, in the same order and with the same
// separators, using the same pull key.
std::string track_link_sig(const std::string& pull_key, const std::string& shop_id, const std::string& uid,
                           int64_t exp) {
    if (pull_key.empty()) return {};
    const std::string msg = "track.v1|" + shop_id + "|" + uid + "|" + std::to_string(exp);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), pull_key.data(), static_cast<int>(pull_key.size()),
         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &len);
    // SHA-256 gives 32 bytes or 64 hex characters; the first 24 are kept, which is 96 bits and
    // keeps the link short.
    return text::hex_encode(std::string_view(reinterpret_cast<const char*>(out), len)).substr(0, 24);
}

std::string track_url_for(const std::string& uid, int days, std::optional<int64_t> now_epoch_seconds) {
    Conn c = conn_of(get_config());
    const std::string u = text::trim(uid);
    // Without a key there would be no signature, so no link is made at all.
    if (c.base.empty() || c.shop_id.empty() || c.pull_key.empty() || u.empty()) return {};
    const int64_t now = now_epoch_seconds ? *now_epoch_seconds : epoch_seconds();
    // Fewer than one day counts as one. From 1000 with 2 days the link expires at 1000 + 172800 =
    // 173800. The multiplication is done in 64 bits so that many days do not overflow.
    const int64_t exp = now + int64_t{std::max(1, days)} * 86400;
    // The last part is id.expiry.signature. Neither the encoded id, the number nor the hex text
    // can contain a dot, so it splits cleanly. The id is signed in its trimmed, unencoded form.
    return c.base + "/t/" + percent_encode_segment(c.shop_id) + "/" + base64url_nopad(u) + "." +
           std::to_string(exp) + "." + track_link_sig(c.pull_key, c.shop_id, u, exp);
}

}  // namespace tw::net
