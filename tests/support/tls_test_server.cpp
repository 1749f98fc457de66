#include "support/tls_test_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>

#include "net/https_client.h"  // header only: the variable name
#include "support/wait.h"

namespace tw::test {

TlsTestServer::TlsTestServer(const std::filesystem::path& dir, bool trusted) {
    ca_file_ = dir / (trusted ? "test_ca.pem" : "untrusted_ca.pem");
    ca_.write_pem(ca_file_);
    if (trusted) ::setenv(net::TEST_CA_FILE_ENV, ca_file_.c_str(), 1);

    server_ = std::make_unique<httplib::SSLServer>(leaf_.cert.get(), leaf_.key.get());
    if (!server_->is_valid()) throw std::runtime_error("test certificate: SSL server");
    // The sanitised suite runs many tests at once: a handshake or a request
    // may take longer than the library's 5 s to arrive.
    server_->set_read_timeout(60);
    server_->set_write_timeout(60);
}

TlsTestServer::~TlsTestServer() {
    stop();
    server_.reset();
}

void TlsTestServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    wait_until([&] { return server_->is_running(); });
}

void TlsTestServer::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string TlsTestServer::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tw::test
