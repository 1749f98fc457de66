#pragma once
// The shop computer's public host name under the vendor's domain, and the
// reporter that keeps the relay told of the computer's LAN address so the
// name resolves to it. Failures are only logged: without the name the phones
// keep using the IP address.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tw::net::lan_dns {

inline constexpr std::chrono::seconds CHECK_OK{300};
inline constexpr std::chrono::seconds CHECK_FAILED{60};
inline constexpr int64_t FORCE_AFTER_SEC = 21600;

// First 8 hex digits of SHA-256 over this computer's network name.
std::string machine_fingerprint();
// The LAN IPv4 address, or empty (none, or only a loopback address).
std::string local_ip();
// The stored id when it was made on this computer; else a new one, saved.
// Empty on any error.
std::string device_id();
// "s-<shop>-<device>.<LAN_DOMAIN>", or empty.
std::string hostname();
// One report; true when the relay is known to have the current address.
bool report_now(bool force = false);

// The "lan-dns" thread; both calls are safe to repeat. stop() joins.
void start();
void stop();

// Test seams: where the LAN address comes from (empty restores the
// socket), how many waits the thread has begun, and a fresh reporter state.
void set_local_ip_source(std::function<std::string()> source);
int waits_begun();
void reset_for_test();

}  // namespace tw::net::lan_dns
