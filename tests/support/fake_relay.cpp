/*
 * Records HTTPS requests and picks each answer in a fixed order: the route's script queue, a
 * subclass's route(), the route's fixed reply, then the default. All requests pass through
 * handle(), which can also park one route until release(). FakeRelay adds an in-memory backup
 * store through route(), under a mutex of its own, while FakeLineApi only sets fixed and default
 * replies. Both constructors rely on the base class having started the server already.
 */
#include "support/fake_relay.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "net/https_client.h"    // header only: the variable name
#include "net/line_messaging.h"  // header only: the variable name
#include "store/security.h"
#include "store/settings_file.h"

namespace tw::test {

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string current_ca_file() {
    const char* v = ::getenv(net::TEST_CA_FILE_ENV);
    // An unset variable becomes an empty string, since a std::string can't be built from null.
    return v ? v : "";
}

std::string lower(std::string s) {
    // Taking unsigned char matters: std::tolower is undefined for negative char values.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::string FakeRequest::header(const std::string& name) const {
    // Finds the name in any case because handle() stored the keys in lower case. A missing header
    // and an empty one look alike to the caller.
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

nlohmann::ordered_json FakeRequest::json() const {
    // The last argument turns exceptions off, so callers test the result with is_discarded().
    return nlohmann::ordered_json::parse(body, nullptr, false);
}

FakeHttpsPeer::FakeHttpsPeer(const std::filesystem::path& dir) : prior_ca_(current_ca_file()), tls_(dir) {
    // Keep trusting the CAs of fakes started earlier in this test.
    if (!prior_ca_.empty() && prior_ca_ != tls_.ca_file().string()) {
        const auto bundle = dir / "ca_bundle.pem";
        std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
        out << slurp(prior_ca_) << "\n" << slurp(tls_.ca_file());
        out.close();
        ::setenv(net::TEST_CA_FILE_ENV, bundle.c_str(), 1);
    }
    auto h = [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); };
    auto& s = tls_.server();
    s.Get(R"(/.*)", h);
    s.Post(R"(/.*)", h);
    s.Put(R"(/.*)", h);
    s.Delete(R"(/.*)", h);
    tls_.start();
}

FakeHttpsPeer::~FakeHttpsPeer() {
    // Must come before stop(): the wait in handle() has no time limit, so a held request would
    // never finish by itself.
    release();
    tls_.stop();
}

void FakeHttpsPeer::hold(const std::string& method, const std::string& path) {
    std::lock_guard lk(mu_);
    // One route is held at a time; a second call replaces the first. The path is given without its
    // query, as handle() builds its key.
    held_ = method + " " + path;
}

void FakeHttpsPeer::release() {
    {
        std::lock_guard lk(mu_);
        // No key is ever empty, so an empty held_ lets every waiting request through.
        held_.clear();
    }
    released_.notify_all();
}

void FakeHttpsPeer::script(const std::string& method, const std::string& path, FakeReply reply) {
    std::lock_guard lk(mu_);
    scripts_[method + " " + path].push_back(std::move(reply));
}

void FakeHttpsPeer::always(const std::string& method, const std::string& path, FakeReply reply) {
    std::lock_guard lk(mu_);
    // A later call for the same route replaces the reply, whereas script() queues up.
    fixed_[method + " " + path] = std::move(reply);
}

std::vector<FakeRequest> FakeHttpsPeer::received() const {
    std::lock_guard lk(mu_);
    return received_;
}

std::vector<FakeRequest> FakeHttpsPeer::received(const std::string& method, const std::string& path) const {
    std::lock_guard lk(mu_);
    std::vector<FakeRequest> out;
    for (const auto& r : received_)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

void FakeHttpsPeer::clear_received() {
    // Scripts, fixed replies and a hold stay in force.
    std::lock_guard lk(mu_);
    received_.clear();
}

void FakeHttpsPeer::handle(const httplib::Request& req, httplib::Response& res) {
    FakeRequest got;
    got.method = req.method;
    got.path = req.path;
    got.target = req.target;
    // When a header is repeated, the value seen last is kept.
    for (const auto& [k, v] : req.headers) got.headers[lower(k)] = v;
    got.body = req.body;
    FakeReply reply = default_reply_;
    bool scripted = false;
    const std::string key = req.method + " " + req.path;
    {
        std::unique_lock lk(mu_);
        // Logged before the wait, so a test can see that a held request has arrived and only then
        // release it.
        received_.push_back(got);
        released_.wait(lk, [&] { return held_ != key; });
        // Looked up after the wait, so a reply scripted during the hold is still used.
        if (auto it = scripts_.find(key); it != scripts_.end() && !it->second.empty()) {
            reply = it->second.front();
            it->second.pop_front();
            scripted = true;
        }
    }
    // Called with mu_ free, so it is never held together with the lock route() takes. A false
    // result leaves the default reply in place unless a fixed one exists.
    if (!scripted && !route(req, reply)) {
        std::lock_guard lk(mu_);
        if (auto f = fixed_.find(key); f != fixed_.end()) reply = f->second;
    }
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type);
}

FakeRelay::FakeRelay(const std::filesystem::path& dir) : FakeHttpsPeer(dir) {}

void FakeRelay::configure(const std::string& shop_id, const std::string& pull_key,
                          const std::string& channel_token) const {
    update_ui_settings([&](Json& all) {
        auto& b = all["line_relay"];
        // A missing or malformed section becomes an empty object; an existing one keeps its other
        // keys.
        if (!b.is_object()) b = Json::object();
        b["relay_url"] = base_url() + "/";
        b["shop_id"] = shop_id;
        b["pull_key"] = encrypt_secret(pull_key).value_or("");
        // An empty token leaves one stored earlier as it is.
        if (!channel_token.empty()) b["channel_token"] = encrypt_secret(channel_token).value_or("");
    });
}

void FakeRelay::enable_vault(const std::string& shop_id, const std::string& pull_key) {
    std::lock_guard lk(vault_mu_);
    vault_on_ = true;
    vault_shop_ = shop_id;
    vault_key_ = pull_key;
}

std::vector<FakeRelay::VaultFile> FakeRelay::vault_files() const {
    std::lock_guard lk(vault_mu_);
    return vault_;
}

bool FakeRelay::route(const httplib::Request& req, FakeReply& reply) {
    std::lock_guard lk(vault_mu_);
    const std::string base = "/backup/" + vault_shop_;
    if (!vault_on_ || (req.path != base && req.path != base + "/get")) return false;
    // Checked before the method, so a wrong key gets 401 even for a call that would otherwise fall
    // through.
    if (req.get_header_value("x-pull-key") != vault_key_) {
        reply = FakeReply::json({{"ok", false}, {"error", "bad_key"}}, 401);
    } else if (req.method == "POST" && req.path == base) {
        // Numbered from the count, so the first upload is backup_1.twkb; names stay unique because
        // nothing is removed from vault_.
        const std::string name = "backup_" + std::to_string(vault_.size() + 1) + ".twkb";
        vault_.push_back({name, req.body});
        reply = FakeReply::json({{"ok", true}, {"file", name}, {"size", req.body.size()}});
    } else if (req.method == "GET" && req.path == base) {
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        // Listed in upload order. Each entry carries the same upload time, so that field can't be
        // used to sort them.
        for (const auto& f : vault_)
            files.push_back({{"file", f.name}, {"size", f.bytes.size()}, {"uploaded", 1773540000000}});
        reply = FakeReply::json({{"ok", true}, {"files", files}});
    } else if (req.method == "GET") {
        const std::string want = req.get_param_value("f");
        // Starts as 404 and is replaced on a match; a request without f matches no name and keeps
        // it.
        reply = FakeReply::json({{"ok", false}, {"error", "not_found"}}, 404);
        for (const auto& f : vault_)
            if (f.name == want) reply = FakeReply::raw(f.bytes);
    } else {
        // For example a DELETE, or a POST to /get: handle() then goes on to the fixed or default
        // reply.
        return false;
    }
    return true;
}

FakeLineApi::FakeLineApi(const std::filesystem::path& dir) : FakeHttpsPeer(dir) {
    // A push has no fixed reply, so it gets this empty object. The client learns the address only
    // in the last step, once the replies are in place.
    default_reply_ = FakeReply::json(nlohmann::ordered_json::object());
    always("GET", "/v2/bot/message/quota", FakeReply::json({{"type", "none"}}));
    always("GET", "/v2/bot/message/quota/consumption", FakeReply::json({{"totalUsage", 0}}));
    ::setenv(net::TEST_LINE_API_URL_ENV, base_url().c_str(), 1);
}

// Runs before the base destructor, so the variable is gone before the server stops.
FakeLineApi::~FakeLineApi() {
    ::unsetenv(net::TEST_LINE_API_URL_ENV);
}

}  // namespace tw::test
