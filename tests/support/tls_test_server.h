#pragma once
// A real HTTPS server on 127.0.0.1 for fake peers. Each instance makes its own
// test CA (support/test_ca.h) and a server certificate for 127.0.0.1 at run time; trusting the CA
// writes it to a file and names that file in the client's test-only variable.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/test_ca.h"

namespace tw::test {

class TlsTestServer {
public:
    // `dir` receives the CA file. With `trusted` false the CA is written but
    // not named to the client, so a client must refuse the server.
    explicit TlsTestServer(const std::filesystem::path& dir, bool trusted = true);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    // Register routes on this before start().
    httplib::SSLServer& server() { return *server_; }
    // Binds an ephemeral port on 127.0.0.1 and serves on a thread.
    void start();
    void stop();
    int port() const { return port_; }
    // "https://127.0.0.1:<port>"
    std::string base_url() const;
    const std::filesystem::path& ca_file() const { return ca_file_; }

private:
    TestCa ca_;
    TestLeaf leaf_ = ca_.issue_server();
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::filesystem::path ca_file_;
};

}  // namespace tw::test
