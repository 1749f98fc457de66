/*
 * Turns SIGTERM and SIGHUP into a normal call on the event loop. The signal handler only writes
 * the signal number into one end of a socket pair; a notifier on the other end wakes the loop,
 * which drains the pair and calls on_quit once for all that had gathered. The write end is a
 * process-wide variable, so one object at a time can be in charge.
 */
#include "platform/qt/quit_signals.h"

#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace tw::platform {
namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGHUP};

// Write end of the pair, read by the signal handler.
volatile sig_atomic_t g_write_fd = -1;

extern "C" void on_quit_signal(int sig) {
    // The handler can run between a failed call and the check of its errno, so the value is put
    // back.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    // Non-blocking: a full buffer means a close is already on its way.
    [[maybe_unused]] const ssize_t n = ::write(g_write_fd, &b, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {
    if (g_write_fd != -1) {
        spdlog::warn("quit signals already handled in this process");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) != 0) {
        spdlog::warn("quit signals not handled: socketpair: {}", std::strerror(errno));
        fds_[0] = fds_[1] = -1;
        return;
    }
    // Set before the handlers are installed, so that they do not find -1 here.
    g_write_fd = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { take_signals(); });
    struct sigaction sa = {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    // Restart system calls the signal interrupts (SQLite, the event loop's poll).
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(SIGNALS); ++i) ::sigaction(SIGNALS[i], &sa, &old_[i]);
    active_ = true;
}

QuitSignals::~QuitSignals() {
    // The old handlers come back first, so no signal writes to a descriptor closed below.
    if (active_)
        for (size_t i = 0; i < std::size(SIGNALS); ++i) ::sigaction(SIGNALS[i], &old_[i], nullptr);
    notifier_.reset();
    if (fds_[1] != -1) {
        g_write_fd = -1;
        ::close(fds_[1]);
    }
    if (fds_[0] != -1) ::close(fds_[0]);
}

void QuitSignals::take_signals() {
    unsigned char buf[64];
    int last = 0;
    // Reads until the non-blocking socket is empty. If SIGTERM (15) and then SIGHUP (1) came, last
    // is 1 and on_quit_ runs once.
    for (;;) {
        const ssize_t n = ::read(fds_[0], buf, sizeof buf);
        if (n > 0) {
            last = buf[n - 1];
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (last == 0) return;
    spdlog::info("closing on signal {}", last);
    if (on_quit_) on_quit_();
}

}  // namespace tw::platform
