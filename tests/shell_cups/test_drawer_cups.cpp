// The drawer pulse through a real spooler: a raw queue whose device is a
// socket listener of this test, on the private cupsd that
// scripts/cups-test-env starts.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "shell/cash_drawer.h"

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A printer's raw port: accepts one connection and keeps what it sends.
class SocketPrinter {
public:
    SocketPrinter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SocketPrinter() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // Bytes of the next job: one connection read to its end (bounded).
    std::string receive(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return "<no connection>";
        const int c = ::accept(fd_, nullptr, nullptr);
        std::string out;
        for (;;) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, timeout_ms) <= 0) break;
            char buf[256];
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        ::close(c);
        return out;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

int run(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// Titles of the queue's jobs, newest last.
std::vector<std::string> job_titles(const std::string& queue) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(jobs[i].title ? jobs[i].title : "");
    cupsFreeJobs(n, jobs);
    return out;
}

TEST(DrawerCups, PulseIsOneRawJobToTheReceiptPrinter) {
    ASSERT_TRUE(env("TW_CUPS_ERROR").empty())
        << "the test CUPS spooler could not be set up: " << env("TW_CUPS_ERROR");
    const std::string pdf_queue = env("TW_CUPS_QUEUE");
    ASSERT_FALSE(pdf_queue.empty())
        << "no CUPS queue configured (TW_CUPS_QUEUE unset): run the tests through "
           "scripts/test, whose scripts/cups-test-env starts cupsd";
    SocketPrinter printer;
    ASSERT_GT(printer.port(), 0);
    const std::string queue = "TwDrawer_" + std::to_string(::getpid());
    // No driver: a raw queue, bytes passed to the device unchanged.
    ASSERT_EQ(run("lpadmin -p " + queue + " -v socket://127.0.0.1:" + std::to_string(printer.port()) + " -E"),
              0);

    const std::string pulse("\x1B\x70\x00\x19\xFA\x1B\x70\x01\x19\xFA", 10);
    const tw::shell::DrawerResult r = tw::shell::kick_cash_drawer(queue);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "已送出開錢箱訊號");
    EXPECT_EQ(printer.receive(60000), pulse);
    EXPECT_EQ(job_titles(queue), std::vector<std::string>{"CashDrawerKick"});

    // "預設印表機" is the spooler's default printer.
    ASSERT_EQ(run("lpadmin -d " + queue), 0);
    const tw::shell::DrawerResult by_default = tw::shell::kick_drawer_by_settings(
        {{"cash_drawer_mode", "printer"}, {"hardware_settings", {{"receipt_printer", "預設印表機"}}}});
    EXPECT_TRUE(by_default.ok) << by_default.message;
    EXPECT_EQ(printer.receive(60000), pulse);
    run("lpadmin -d " + pdf_queue);

    // An unknown printer is a failure with the spooler's reason.
    const tw::shell::DrawerResult unknown = tw::shell::kick_cash_drawer("TwNoSuchQueue");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.message.rfind("開錢箱失敗:", 0), 0u) << unknown.message;
    run("lpadmin -x " + queue);
}

}  // namespace
