#pragma once
// A pseudo-terminal pair standing in for a serial device: the program opens
// the slave by its path, the test reads and writes the master.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace tw::test {

class PtyPair {
public:
    PtyPair() {
        char name[256] = {};
        int slave = -1;
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        termios t{};
        if (::tcgetattr(slave, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
        }
        // Our own slave handle is closed: the program holds the only one, so
        // closing the master reads as an unplugged device.
        ::close(slave);
        slave_path_ = name;
    }
    ~PtyPair() { close_master(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
    const std::string& path() const { return slave_path_; }

    bool write(const std::string& bytes) const {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Everything written to the device so far, without waiting for "nothing
    // more": a marker written through the slave arrives after all of it.
    std::string drain() const {
        const int slave = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) return "<slave cannot be opened>";
        std::string out;
        bool marked = false;
        if (::write(slave, &MARK, 1) == 1) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!marked) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                // Our own slave handle keeps the master from reading as hung up.
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(left.count())) <= 0 || !(p.revents & POLLIN)) continue;
                char buf[64];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                for (ssize_t i = 0; i < n && !marked; ++i) {
                    if (buf[i] == MARK)
                        marked = true;
                    else
                        out.push_back(buf[i]);
                }
            }
        }
        ::close(slave);
        return marked ? out : out + "<no marker>";
    }
    void close_master() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    static constexpr char MARK = 'Z';  // never part of a drawer pulse
    int master_ = -1;
    std::string slave_path_;
};

}  // namespace tw::test
