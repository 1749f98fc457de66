/*
 * Gives this computer its host name under the LAN domain and keeps the relay told of its local
 * address. hostname() joins the shop id with device_id(), which is stored in the settings and made
 * anew when the machine's fingerprint changes. The loop thread calls report_now, which skips an
 * address already reported and otherwise sends it. The shared reporter state tells report_now what
 * was sent last and tells the loop when a forced report is due.
 */
#include "net/lan_dns.h"

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <optional>
#include <thread>

#include "net/json_field.h"
#include "net/portal_cert.h"
#include "net/relay_client.h"
#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/settings_blocks.h"

namespace tw::net::lan_dns {

namespace {

// While last_ok is false, the next report goes out even for an unchanged address. mu is held
// around these fields only, not across the call to the relay.
struct Reporter {
    std::mutex mu;
    std::string last_ip;
    bool last_ok = false;
    std::optional<SteadyPoint> last_success;  // elapsed time: a clock set back delays no forced report
};

Reporter& reporter() {
    static Reporter r;
    return r;
}

struct Runner {
    std::mutex mu;  // start and stop
    std::thread thread;
    StopEvent stop;
    std::atomic<int> waits{0};
};

Runner& runner() {
    static Runner r;
    return r;
}

std::mutex ip_source_mu;
// When set, it is asked instead of get_local_ip.
std::function<std::string()> ip_source;

// Two first calls at once must not make two ids.
std::mutex device_mu;

void loop() {
    pthread_setname_np(pthread_self(), "lan-dns");
    auto& r = runner();
    while (!r.stop.is_set()) {
        bool ok = false;
        try {
            ok = report_now(false);
            if (ok) {
                std::optional<SteadyPoint> last;
                {
                    std::lock_guard lk(reporter().mu);
                    last = reporter().last_success;
                }
                // The plain call does not resend an unchanged address, so last_success ages until
                // a forced report is due here. A report sent a moment ago has just renewed it and
                // is not doubled.
                if (last && Clock::steady_now() - *last >= std::chrono::seconds(FORCE_AFTER_SEC))
                    ok = report_now(true);
            }
        } catch (const std::exception& e) {
            platform::log_cause(spdlog::level::warn, "店家網址回報出錯", Clock::steady_now(),
                                std::string("店家網址回報出錯:") + e.what());
        }
        // Counted before the wait begins, so a rise in waits_begun() shows that the round's
        // reporting is over.
        ++r.waits;
        if (r.stop.wait_for(ok ? CHECK_OK : CHECK_FAILED)) break;
    }
}

}  // namespace

std::string machine_fingerprint() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte short of the buffer, so the last byte stays zero even if the name is cut.
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    // The name is hashed as UTF-8 text: a name that is not drops its non-ASCII bytes.
    std::string utf8(name);
    if (!text::utf8_valid(utf8))
        std::erase_if(utf8, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), md);
    // Four bytes of the digest make eight hex characters.
    return text::hex_encode(std::string_view(reinterpret_cast<const char*>(md), 4));
}

std::string local_ip() {
    std::function<std::string()> src;
    {
        std::lock_guard lk(ip_source_mu);
        // Copied under the lock but called after it is released, so a slow source does not hold up
        // set_local_ip_source.
        src = ip_source;
    }
    const std::string ip = src ? src() : get_local_ip();
    // A loopback address is no use to other devices, so it counts as having none.
    if (ip.empty() || text::starts_with(ip, "127.")) {
        // Asked every minute while the computer has no network: once an hour is enough.
        platform::log_cause(spdlog::level::warn, "取不到這台電腦的區網位址", Clock::steady_now());
        return {};
    }
    return ip;
}

std::string device_id() {
    try {
        std::lock_guard lk(device_mu);
        const RelayJson cfg = get_config();
        const std::string fp = machine_fingerprint();
        const std::string stored = text::trim(text_field(cfg, "device_id"));
        // An id counts only together with the fingerprint it was made under. Settings copied to a
        // computer with another name therefore lead to a new id, and so does renaming this one.
        if (!stored.empty() && text_field(cfg, "device_fp") == fp) return stored;
        unsigned char raw[3];
        if (RAND_bytes(raw, sizeof raw) != 1) {
            spdlog::error("產生電腦編號失敗:{}", "沒有亂數來源");
            return {};
        }
        const std::string id = text::hex_encode(std::string_view(reinterpret_cast<const char*>(raw), 3));
        // Id and fingerprint go into one save, since the id is not accepted later without its
        // match. An id that could not be saved is not returned: the next call would make another,
        // and the host name would change with it.
        if (!save_config(settings::Fields()
                             .put(settings::relay::DEVICE_ID, id)
                             .put(settings::relay::DEVICE_FP, fp)
                             .json())) {
            spdlog::error("產生電腦編號失敗:{}", "設定檔寫不進去");
            return {};
        }
        spdlog::info("這台電腦的新編號:{}(識別 {})", id, fp);
        return id;
    } catch (const std::exception& e) {
        spdlog::error("取得電腦編號失敗:{}", e.what());
        return {};
    }
}

// Shop id "ab12" and device id "0a1b2c" give "s-ab12-0a1b2c." followed by the LAN domain. Empty
// when either id is missing.
std::string hostname() {
    try {
        const std::string shop = text::trim(text_field(get_config(), "shop_id"));
        if (shop.empty()) return {};
        const std::string dev = device_id();
        if (dev.empty()) return {};
        return "s-" + shop + "-" + dev + "." + std::string(config::LAN_DOMAIN);
    } catch (const std::exception& e) {
        spdlog::error("取得店家網址失敗:{}", e.what());
        return {};
    }
}

bool report_now(bool force) {
    const std::string ip = local_ip();
    if (ip.empty()) return false;
    auto& st = reporter();
    {
        std::lock_guard lk(st.mu);
        // True without sending: the last report succeeded with this same address.
        if (!force && st.last_ok && ip == st.last_ip) return true;
    }
    if (!is_configured()) {
        spdlog::info("中繼站尚未設定,略過店家網址回報");
        return false;
    }
    try {
        // Called without st.mu, so a slow relay does not block others reading the state.
        const RelayJson answer = report_lan_ip(ip);
        {
            std::lock_guard lk(st.mu);
            st.last_ip = ip;
            st.last_ok = true;
            st.last_success = Clock::steady_now();
        }
        std::string host = text_field(answer, "host");
        if (host.empty()) host = hostname();
        spdlog::info("店家網址已回報:{} -> {}({})", host, ip, text_field(answer, "action"));
        return true;
    } catch (const std::exception& e) {
        {
            std::lock_guard lk(st.mu);
            // last_ip and last_success stay as they were; clearing this flag alone makes the next
            // plain call send again.
            st.last_ok = false;
        }
        // The relay's own answer, in shop words: one cause per kind of failure.
        const std::string line = std::string("店家網址回報失敗:") + e.what();
        platform::log_cause(spdlog::level::warn, line, Clock::steady_now());
        return false;
    }
}

void start() {
    auto& r = runner();
    std::lock_guard lk(r.mu);
    if (r.thread.joinable()) return;
    // stop() leaves the event set; without this the new loop would end before its first round.
    r.stop.clear();
    r.thread = std::thread(loop);
}

void stop() {
    auto& r = runner();
    std::lock_guard lk(r.mu);
    r.stop.set();
    if (r.thread.joinable()) r.thread.join();
}

// An empty function brings back get_local_ip.
void set_local_ip_source(std::function<std::string()> source) {
    std::lock_guard lk(ip_source_mu);
    ip_source = std::move(source);
}

int waits_begun() {
    return runner().waits.load();
}

void reset_for_test() {
    // The thread has to be gone first, or a round still running could fill the fields again after
    // they are cleared.
    stop();
    runner().waits = 0;
    auto& st = reporter();
    std::lock_guard lk(st.mu);
    st.last_ip.clear();
    st.last_ok = false;
    st.last_success.reset();
}

}  // namespace tw::net::lan_dns
