#pragma once
// Fake peers of the relay client and the LINE Messaging client: real HTTPS
// servers on 127.0.0.1 (test CA made at run time) that record every request
// and answer from per-route scripts. Several fakes may live side by side: each
// adds its CA to the client's extra trust file instead of replacing it.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tls_test_server.h"

namespace tw::test {

struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";

    static FakeReply json(const nlohmann::ordered_json& j, int status = 200) {
        return FakeReply{status, j.dump(), "application/json"};
    }
    static FakeReply raw(std::string body, int status = 200,
                         std::string content_type = "application/octet-stream") {
        return FakeReply{status, std::move(body), std::move(content_type)};
    }
};

struct FakeRequest {
    std::string method;
    std::string path;                            // without the query
    std::string target;                          // as sent, query included
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const;
    nlohmann::ordered_json json() const;  // discarded value when the body is not JSON
};

// Records and answers any method on any path. Scripted answers per
// "METHOD /path" are used in order; then the route's fixed answer, if any;
// else {"ok": true}.
class FakeHttpsPeer {
public:
    explicit FakeHttpsPeer(const std::filesystem::path& dir);
    virtual ~FakeHttpsPeer();
    FakeHttpsPeer(const FakeHttpsPeer&) = delete;
    FakeHttpsPeer& operator=(const FakeHttpsPeer&) = delete;

    void script(const std::string& method, const std::string& path, FakeReply reply);
    void always(const std::string& method, const std::string& path, FakeReply reply);
    std::vector<FakeRequest> received() const;
    std::vector<FakeRequest> received(const std::string& method, const std::string& path) const;
    void clear_received();
    std::string base_url() const { return tls_.base_url(); }
    // Requests of this route are recorded, then wait for release() before
    // they are answered (a peer that is slow to answer).
    void hold(const std::string& method, const std::string& path);
    void release();

protected:
    FakeReply default_reply_ = FakeReply::json({{"ok", true}});
    // A subclass's own routes, asked when no scripted answer is queued; true
    // when it answered.
    virtual bool route(const httplib::Request&, FakeReply&) { return false; }

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    std::string prior_ca_;
    TlsTestServer tls_;
    mutable std::mutex mu_;
    std::map<std::string, std::deque<FakeReply>> scripts_;
    std::map<std::string, FakeReply> fixed_;
    std::vector<FakeRequest> received_;
    std::condition_variable released_;
    std::string held_;  // "METHOD /path", empty when none
};

// The relay. configure() writes the shop's connection values (the pull key
// wrapped) into the test's own settings file.
class FakeRelay : public FakeHttpsPeer {
public:
    explicit FakeRelay(const std::filesystem::path& dir);
    void configure(const std::string& shop_id = "shop1", const std::string& pull_key = "pk-secret",
                   const std::string& channel_token = "") const;

    // The backup vault for this shop and key: uploads are kept and served
    // back by list and download; another key is refused with 401.
    void enable_vault(const std::string& shop_id = "shop1", const std::string& pull_key = "pk-secret");
    struct VaultFile {
        std::string name, bytes;
    };
    std::vector<VaultFile> vault_files() const;

protected:
    bool route(const httplib::Request& req, FakeReply& reply) override;

private:
    mutable std::mutex vault_mu_;
    bool vault_on_ = false;
    std::string vault_shop_, vault_key_;
    std::vector<VaultFile> vault_;
};

// The LINE Messaging API: push answers {} and the quota calls answer an
// unlimited plan with no usage unless scripted. Starting it points the client
// at it.
class FakeLineApi : public FakeHttpsPeer {
public:
    explicit FakeLineApi(const std::filesystem::path& dir);
    ~FakeLineApi() override;
    std::vector<FakeRequest> pushes() const { return received("POST", "/v2/bot/message/push"); }
    void script_push(FakeReply r) { script("POST", "/v2/bot/message/push", std::move(r)); }
};

}  // namespace tw::test
