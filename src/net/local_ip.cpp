/*
 * Finds the address this computer would use to reach a target, by letting the system choose a
 * route for a UDP socket and reading back its local end. An answer fixed through the seam comes
 * first and skips the socket work. Failures along the way give the caller's on_failure text.
 */
#include "net/local_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace tw::net {
namespace {

std::mutex& seam_mu() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& seam_ip() {
    static std::optional<std::string> ip;
    return ip;
}

}  // namespace

std::string probe_local_ip(const std::string& target_ip, int port, const std::string& on_failure) {
    {
        // The lock ends with this block, so it isn't held during the socket calls.
        std::lock_guard lk(seam_mu());
        if (seam_ip()) return *seam_ip();
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, target_ip.c_str(), &to.sin_addr) != 1) return on_failure;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return on_failure;
    std::string ip = on_failure;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        char buf[INET_ADDRSTRLEN] = {};
        // An all-zero local address means none was chosen, so on_failure stays.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            ::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf) && local.sin_addr.s_addr != 0)
            ip = buf;
    }
    ::close(fd);
    return ip;
}

namespace seam {
void set_local_ip(std::optional<std::string> ip) {
    std::lock_guard lk(seam_mu());
    seam_ip() = std::move(ip);
}
}  // namespace seam

}  // namespace tw::net
