#pragma once
// The real portal over TLS on ports of this test process, with helpers to
// send raw requests to it.
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "net/edge_server.h"
#include "portal_fixture.h"
#include "raw_client.h"
#include "support/wait.h"

namespace tw::test {

// Ten ports of this process, apart from the shop's range and the other suites'.
inline int edge_port_base() {
    return 40000 + (::getpid() % 1800) * 10;
}

class PortalEdgeTest : public PortalTest {
protected:
    void start_portal(const net::EdgeLimits& limits = {}) {
        net::EnterpriseMobilePortal::set_edge_limits(limits);
        net::EnterpriseMobilePortal::start(db.get(), edge_port_base(), edge_port_base() + 10);
        ASSERT_TRUE(wait_until([] { return net::EnterpriseMobilePortal::running(); }));
        port = net::EnterpriseMobilePortal::actual_port();
    }
    void TearDown() override {
        net::EnterpriseMobilePortal::stop();
        net::EnterpriseMobilePortal::set_edge_limits({});
        PortalTest::TearDown();
    }
    // A whole request: the Host of the portal, the connection closed after it.
    std::string head(const std::string& method, const std::string& target,
                     const std::string& extra = "") const {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nConnection: close\r\n" + extra + "\r\n";
    }
    // A crowd opens hundreds of client sockets here besides the server's own.
    static bool allow_many_open_files() {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
        files.rlim_cur = files.rlim_max;
        return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
    }
    std::string origin() const { return "Origin: https://127.0.0.1:" + std::to_string(port) + "\r\n"; }
    int port = 0;
};

}  // namespace tw::test
