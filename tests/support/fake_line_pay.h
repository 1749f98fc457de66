#pragma once
// A fake LINE Pay offline API on 127.0.0.1 over real TLS. It checks the
// signature headers of every request, records what it received and answers
// from per-endpoint scripts. Starting it points the client at it.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/tls_test_server.h"

namespace tw::test {

class FakeLinePay {
public:
    enum class Endpoint { Pay, Check, Refund };

    struct Reply {
        int status = 200;
        std::string body;
        bool stall = false;  // hold the answer until released or the test ends (client time-out)

        // {"returnCode": code, "returnMessage": message} plus an "info" object when given.
        static Reply code(const std::string& code, const std::string& message = "",
                          const std::string& info_json = "");
        static Reply raw(std::string body, int status = 200);
        static Reply stalled();
    };

    struct Received {
        std::string method;
        std::string target;  // path as sent, percent-encoding included
        std::string body;
        std::string channel_id;
        std::string nonce;
        std::string signature;
        bool signature_ok = false;
    };

    FakeLinePay(const std::filesystem::path& dir, std::string channel_id, std::string secret);
    ~FakeLinePay();

    // Answers are used in order; when a script is empty the default answer is
    // "0000" (check: status COMPLETE).
    void script(Endpoint e, Reply r);
    // Held answers go out now, as the default success answer.
    void release_stalled();
    std::vector<Received> received() const;
    std::vector<Received> received(Endpoint e) const;
    int bad_signatures() const;
    std::string base_url() const { return tls_.base_url(); }

private:
    void handle(Endpoint e, const httplib::Request& req, httplib::Response& res);

    std::string channel_id_;
    std::string secret_;
    TlsTestServer tls_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool closing_ = false;
    bool released_ = false;
    std::deque<Reply> pay_, check_, refund_;
    std::vector<std::pair<Endpoint, Received>> received_;
};

}  // namespace tw::test
