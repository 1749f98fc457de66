/*
 * Answers pay, check and refund calls over TLS and keeps a copy of each for the test to inspect.
 * Three routes lead to handle(), which checks the headers, logs the request and then takes that
 * endpoint's next scripted reply or a success default. Scripts, log and the two wake-up flags are
 * shared with the test under one mutex, and a condition variable wakes stalled answers.
 */
#include "support/fake_line_pay.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>

#include <chrono>

#include "net/line_pay.h"  // header only: the variable name
#include "platform/core/text.h"

namespace tw::test {

namespace {

// Independent of the client's own signing code.
std::string hmac_b64(const std::string& key, const std::string& msg) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &len);
    // The digest is raw bytes that may include zeros, so its length is passed along: 32 bytes for
    // SHA-256, which become 44 base64 characters.
    return text::base64_encode(std::string(reinterpret_cast<const char*>(out), len));
}

}  // namespace

FakeLinePay::Reply FakeLinePay::Reply::code(const std::string& code, const std::string& message,
                                            const std::string& info_json) {
    // Values are spliced in unescaped: code and message must need no JSON escaping, and info_json
    // must already be valid JSON.
    std::string body = "{\"returnCode\":\"" + code + "\",\"returnMessage\":\"" + message + "\"";
    if (!info_json.empty()) body += ",\"info\":" + info_json;
    body += "}";
    return Reply{200, body, false};
}

FakeLinePay::Reply FakeLinePay::Reply::raw(std::string body, int status) {
    return Reply{status, std::move(body), false};
}

FakeLinePay::Reply FakeLinePay::Reply::stalled() {
    return Reply{200, "", true};
}

// The server starts in the body, when the mutex, flags and queues declared after tls_ already
// exist for handle() to use.
FakeLinePay::FakeLinePay(const std::filesystem::path& dir, std::string channel_id, std::string secret)
    : channel_id_(std::move(channel_id)), secret_(std::move(secret)), tls_(dir) {
    auto& s = tls_.server();
    s.Post("/v4/payments/oneTimeKeys/pay",
           [this](const httplib::Request& q, httplib::Response& r) { handle(Endpoint::Pay, q, r); });
    // The order id is matched but not used: one check script serves all orders.
    s.Get(R"(/v4/payments/orders/([^/]+)/check)",
          [this](const httplib::Request& q, httplib::Response& r) { handle(Endpoint::Check, q, r); });
    s.Post(R"(/v4/payments/orders/([^/]+)/refund)",
           [this](const httplib::Request& q, httplib::Response& r) { handle(Endpoint::Refund, q, r); });
    tls_.start();
    ::setenv(net::LINE_PAY_URL_ENV, tls_.base_url().c_str(), 1);
}

void FakeLinePay::release_stalled() {
    {
        std::lock_guard lk(mu_);
        // Stays set, so stalled replies taken later are answered at once too.
        released_ = true;
    }
    cv_.notify_all();
}

FakeLinePay::~FakeLinePay() {
    {
        std::lock_guard lk(mu_);
        // Wakes handlers parked in a stall, which could otherwise sit there for up to 30 seconds
        // while the server stops.
        closing_ = true;
    }
    cv_.notify_all();
    tls_.stop();
    ::unsetenv(net::LINE_PAY_URL_ENV);
}

void FakeLinePay::script(Endpoint e, Reply r) {
    std::lock_guard lk(mu_);
    (e == Endpoint::Pay ? pay_ : e == Endpoint::Check ? check_ : refund_).push_back(std::move(r));
}

std::vector<FakeLinePay::Received> FakeLinePay::received() const {
    std::lock_guard lk(mu_);
    std::vector<Received> out;
    for (const auto& [e, r] : received_) out.push_back(r);
    return out;
}

std::vector<FakeLinePay::Received> FakeLinePay::received(Endpoint which) const {
    std::lock_guard lk(mu_);
    std::vector<Received> out;
    for (const auto& [e, r] : received_)
        if (e == which) out.push_back(r);
    return out;
}

int FakeLinePay::bad_signatures() const {
    std::lock_guard lk(mu_);
    int n = 0;
    // Counts any failed header check, so a wrong content type or channel id adds one as well.
    for (const auto& [e, r] : received_) n += r.signature_ok ? 0 : 1;
    return n;
}

void FakeLinePay::handle(Endpoint e, const httplib::Request& req, httplib::Response& res) {
    Received rec;
    rec.method = req.method;
    rec.target = req.target;
    rec.body = req.body;
    rec.channel_id = req.get_header_value("X-LINE-ChannelId");
    rec.nonce = req.get_header_value("X-LINE-Authorization-Nonce");
    rec.signature = req.get_header_value("X-LINE-Authorization");
    // All four conditions must hold, also for the GET check, whose empty body adds nothing to the
    // signed text. The content type is compared exactly, so an added charset fails.
    rec.signature_ok = req.get_header_value("Content-Type") == "application/json" &&
                       rec.channel_id == channel_id_ && rec.nonce.size() == 36 &&
                       rec.signature == hmac_b64(secret_, secret_ + req.target + req.body + rec.nonce);

    std::unique_lock lk(mu_);
    received_.emplace_back(e, rec);
    // Refused after logging but before the queue is touched, so the scripted reply waits for the
    // next good request.
    if (!rec.signature_ok) {
        res.set_content(R"({"returnCode":"1106","returnMessage":"Header information error"})",
                        "application/json");
        return;
    }
    auto& q = e == Endpoint::Pay ? pay_ : e == Endpoint::Check ? check_ : refund_;
    Reply r;
    if (!q.empty()) {
        r = q.front();
        q.pop_front();
    } else if (e == Endpoint::Check) {
        r = Reply::code("0000", "Success", R"({"status":"COMPLETE"})");
    } else {
        r = Reply::code("0000", "Success");
    }
    if (r.stall) {
        // Waiting gives up the mutex, so script(), received() and other requests carry on
        // meanwhile.
        cv_.wait_for(lk, std::chrono::seconds(30), [this] { return closing_ || released_; });
        // Closing or the time-out ends here with no body set.
        if (!released_) return;
        r = e == Endpoint::Check ? Reply::code("0000", "Success", R"({"status":"COMPLETE"})")
                                 : Reply::code("0000", "Success");
    }
    lk.unlock();
    res.status = r.status;
    res.set_content(r.body, "application/json");
}

}  // namespace tw::test
