#pragma once
// This computer's LAN address: the local end of a UDP socket "connected" to
// an outside address (connect sends nothing). Each caller names its own
// target and the answer it wants when there is no route.
#include <optional>
#include <string>

namespace tw::net {

std::string probe_local_ip(const std::string& target_ip, int port, const std::string& on_failure);

namespace seam {
// Tests fix the answer of every probe; none goes back to the real socket.
void set_local_ip(std::optional<std::string> ip);
}  // namespace seam

}  // namespace tw::net
