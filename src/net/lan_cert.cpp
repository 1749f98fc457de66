/*
 * Keeps a CA-issued certificate for the shop's host name on disk and hands it out once it passes
 * the checks in usable_cert. The background loop calls ensure_certificate, which asks
 * needs_renewal, loads or makes the two keys, runs the ACME order and then replaces the chain
 * file; usable_cert and status read the results back from disk. attempt_mu lets one attempt run at
 * a time, and state_mu guards each merge into the state file, which remembers the last try and its
 * error for the retry wait. start() and stop() control the thread, and stop() also cuts an
 * attempt's waits short through keeper_sleep.
 */
#include "net/lan_cert.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "net/acme_client.h"
#include "net/json_field.h"
#include "net/lan_dns.h"
#include "net/relay_client.h"
#include "platform/core/text.h"
#include "store/config.h"
#include "store/security.h"
#include "store/settings_file.h"

namespace tw::net::lan_cert {

namespace {

using Json = nlohmann::ordered_json;

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;

// Key handling and attempts; never held by usable_cert or status, which read
// only files that are replaced whole.
std::recursive_mutex& attempt_mu() {
    // Recursive because ensure_certificate holds it while load_or_create locks it again.
    static std::recursive_mutex m;
    return m;
}

// Held over the read, merge and write in write_state, so two changes at once do not lose each
// other's keys.
std::mutex state_mu;

// The last try of this run: the stored time it wrote and when, in elapsed
// time, so the retry wait is not lengthened by a wall clock set back. A try
// stored by an earlier run is measured on the wall clock. Under attempt_mu.
struct TryInRun {
    int64_t stored = 0;
    SteadyPoint at{};
};
std::optional<TryInRun> try_in_run;

// Call under attempt_mu, and store the returned value as last_try: seconds_since_try recognises
// this run's try by comparing the two.
int64_t note_try() {
    const int64_t now = epoch_seconds();
    try_in_run = TryInRun{now, Clock::steady_now()};
    return now;
}

// A stored value equal to this run's note is measured on the steady clock: noted at steady second
// 50 and asked at second 650, it gives 600 even if the wall clock moved in between. A last_try of
// 0, meaning none stored, gives a span far beyond the retry wait.
int64_t seconds_since_try(int64_t stored) {
    if (try_in_run && try_in_run->stored == stored)
        return std::chrono::duration_cast<std::chrono::seconds>(Clock::steady_now() - try_in_run->at).count();
    return epoch_seconds() - stored;
}

// mu serialises start and stop; loop does not take it, so stop can join while holding it. The
// thread has to be joined before this static object is destroyed, since destroying a joinable
// std::thread ends the program.
struct Runner {
    std::mutex mu;
    std::thread thread;
    StopEvent stop;
};

Runner& runner() {
    static Runner r;
    return r;
}

// Ends an attempt whose wait was cut short by stop().
struct Stopped {};

std::optional<std::string> read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The first certificate in the file is the one read, so the chain must begin with the leaf. The
// BIO reads pem's own bytes without copying them; pem is declared first and so outlives it.
CertPtr leaf_cert() {
    const auto pem = read_text(cert_path());
    if (!pem) return nullptr;
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())),
                                                BIO_free);
    return CertPtr(b ? PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::optional<TimePoint> expiry_of(X509* c) {
    std::tm tm{};
    const ASN1_TIME* t = X509_get0_notAfter(c);
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
    // The broken-down time is UTC, hence timegm: mktime would shift the expiry by the local
    // offset, eight hours at UTC+8.
    return SysClock::from_time_t(timegm(&tm));
}

std::vector<std::string> names_of(X509* c) {
    std::vector<std::string> out;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(c, NID_subject_alt_name, nullptr, nullptr));
    if (!names) return out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type != GEN_DNS) continue;
        const auto* s = n->d.dNSName;
        // Copied by the length the ASN.1 string carries, not up to a zero byte.
        out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<size_t>(ASN1_STRING_length(s)));
    }
    GENERAL_NAMES_free(names);
    return out;
}

bool issuer_says_staging(X509* c) {
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
    if (!b || X509_NAME_print_ex(b.get(), X509_get_issuer_name(c), 0, XN_FLAG_RFC2253) < 0) return false;
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(b.get(), &mem);
    std::string dn(mem->data, mem->length);
    // Upper case first, so the word is found however the issuer spells it.
    std::transform(dn.begin(), dn.end(), dn.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return dn.find("STAGING") != std::string::npos;
}

// A missing, unparsable or non-object file reads as an empty object, so callers find no fields and
// the next write_state starts the file afresh.
Json read_state() {
    const auto text = read_text(state_path());
    if (!text) return Json::object();
    Json j = Json::parse(*text, nullptr, false);
    return j.is_object() ? j : Json::object();
}

// Replaces just the keys given in `change`. The note made at the start of a try therefore leaves
// the earlier last_error standing until the outcome is written.
void write_state(const Json& change) {
    std::lock_guard lk(state_mu);
    Json j = read_state();
    for (const auto& [k, v] : change.items()) j[k] = v;
    if (!write_file_atomic(state_path().string(), j.dump(1) + "\n"))
        spdlog::warn("憑證狀態檔寫不進去:{}", state_path().string());
}

// The certificate key, unwrapped into memory; empty when it does not open.
std::string cert_key_pem() {
    const auto stored = read_text(cert_key_path());
    if (!stored) return {};
    return decrypt_secret(text::trim(*stored));
}

bool matches(X509* cert, const std::string& key_pem) {
    auto key = acme::load_key(key_pem);
    return key && X509_check_private_key(cert, key.get()) == 1;
}

// Either sign is enough: the flag stored when the certificate was obtained, or the issuer's name,
// which still tells when the state file is lost.
bool is_staging(X509* c) {
    const Json st = read_state();
    auto it = st.find("staging");
    if (it != st.end() && it->is_boolean() && it->get<bool>()) return true;
    return issuer_says_staging(c);
}

// Loads the wrapped key, or makes and stores a new one. A new key that cannot
// be stored wrapped ends the attempt: its certificate would be lost.
acme::Key load_or_create(const std::filesystem::path& file) {
    std::lock_guard lk(attempt_mu());
    // A stored key is used again, so after a failed renewal the old chain still matches it. When
    // the stored key cannot be read, a new one takes its place and the old chain stops matching
    // until a new chain arrives.
    if (const auto stored = read_text(file)) {
        const std::string pem = decrypt_secret(text::trim(*stored));
        if (!pem.empty()) {
            if (auto k = acme::load_key(pem)) return k;
        }
        spdlog::warn("憑證金鑰讀不出來,改做新的:{}", file.filename().string());
    }
    acme::Key k = acme::new_account_key();
    const auto wrapped = encrypt_secret(acme::key_to_pem(k.get()));
    if (!wrapped || !write_file_atomic(file.string(), *wrapped)) {
        spdlog::error("新金鑰無法加密保存:{}", file.filename().string());
        throw std::runtime_error("新金鑰無法加密保存,這次不申請憑證");
    }
    return k;
}

// Handed to the ACME client for its waits, so stop() can end a long order at the next wait.
// Stopped is not a std::exception, so the handler that records failures in ensure_certificate does
// not take it.
void keeper_sleep(std::chrono::seconds d) {
    if (runner().stop.wait_for(d)) throw Stopped{};
}

void loop(bool staging) {
    pthread_setname_np(pthread_self(), "lan-cert");
    auto& r = runner();
    if (r.stop.wait_for(FIRST_CHECK)) return;
    while (!r.stop.is_set()) {
        try {
            // The empty host has the name looked up anew each round.
            ensure_certificate("", staging, false);
        } catch (const std::exception& e) {
            spdlog::warn("憑證檢查出錯:{}", e.what());
        }
        if (r.stop.wait_for(CHECK_EVERY)) break;
    }
}

}  // namespace

std::filesystem::path account_key_path() {
    return config::BASE_DIR() / "lan_acme_account.key";
}
std::filesystem::path cert_key_path() {
    return config::BASE_DIR() / "lan_cert.key";
}
std::filesystem::path cert_path() {
    return config::BASE_DIR() / "lan_cert.pem";
}
std::filesystem::path state_path() {
    return config::BASE_DIR() / "lan_cert_state.json";
}

std::optional<TimePoint> cert_expiry() {
    auto c = leaf_cert();
    return c ? expiry_of(c.get()) : std::nullopt;
}

std::vector<std::string> cert_hostnames() {
    auto c = leaf_cert();
    return c ? names_of(c.get()) : std::vector<std::string>{};
}

bool is_staging_cert() {
    auto c = leaf_cert();
    return c && is_staging(c.get());
}

// The name is compared as plain text, so a wildcard entry or a different letter case does not
// count as a match. The key is unwrapped last, once the certificate has passed the other checks.
std::optional<CertPair> usable_cert(const std::string& hostname) {
    try {
        if (hostname.empty()) return std::nullopt;
        const auto chain = read_text(cert_path());
        auto c = leaf_cert();
        if (!chain || !c) return std::nullopt;
        const auto names = names_of(c.get());
        if (std::find(names.begin(), names.end(), hostname) == names.end()) return std::nullopt;
        if (is_staging(c.get())) {
            spdlog::info("憑證來自測試用簽發機構,不使用");
            return std::nullopt;
        }
        const auto end = expiry_of(c.get());
        if (!end || *end <= Clock::now()) return std::nullopt;
        std::string key = cert_key_pem();
        if (key.empty() || !matches(c.get(), key)) {
            spdlog::warn("憑證金鑰打不開或與憑證不符");
            return std::nullopt;
        }
        return CertPair{*chain, std::move(key)};
    } catch (const std::exception& e) {
        spdlog::warn("讀取憑證失敗:{}", e.what());
        return std::nullopt;
    }
}

bool needs_renewal(const std::string& hostname) {
    if (hostname.empty()) return false;
    auto c = leaf_cert();
    if (!c) return true;
    const auto names = names_of(c.get());
    if (std::find(names.begin(), names.end(), hostname) == names.end()) return true;
    const auto end = expiry_of(c.get());
    if (!end) return true;
    // A key that is gone, does not open or does not fit would leave the
    // portal on its self-signed pair until the 30-day mark.
    const std::string key = cert_key_pem();
    if (key.empty() || !matches(c.get(), key)) return true;
    // Whole days, rounded down: 30 days and 23 hours left gives 30 and renews, 31 days gives 31
    // and does not. One hour past expiry gives -1.
    const auto left = std::chrono::floor<std::chrono::days>(*end - Clock::now()).count();
    return left <= RENEW_DAYS;
}

// attempt_mu stays held for the whole order, so a second caller waits and, if the first succeeded,
// finds nothing to renew. `force` skips both the renewal check and the retry wait. Without a host
// name the state file is left untouched.
bool ensure_certificate(const std::string& given_host, bool staging, bool force) {
    try {
        const std::string host = given_host.empty() ? lan_dns::hostname() : given_host;
        if (host.empty()) return false;
        std::lock_guard lk(attempt_mu());
        if (!force && !needs_renewal(host)) return true;
        if (!force) {
            const Json st = read_state();
            auto it = st.find("last_try");
            const int64_t last_try = (it != st.end() && it->is_number_integer()) ? it->get<int64_t>() : 0;
            // The wait applies only after a failure. With an error stored, a try 3600 seconds old
            // is within the 21600 and is not repeated; one 43200 seconds old, the loop's own pace,
            // is. Meanwhile the result tells whether the present certificate still serves, as it
            // may be due for renewal yet not expired.
            if (!text_field(st, "last_error").empty() && seconds_since_try(last_try) < MIN_RETRY_SEC) {
                spdlog::info("上次申請憑證失敗,{} 秒內不再申請", MIN_RETRY_SEC);
                return usable_cert(host).has_value();
            }
        }
        if (!is_configured()) {
            write_state(Json{{"last_error", MSG_RELAY_NOT_SET_UP}, {"last_try", note_try()}});
            spdlog::warn("{}", MSG_RELAY_NOT_SET_UP);
            return false;
        }
        // Written before the order starts, so the retry wait counts from the start of the try.
        write_state(Json{{"last_try", note_try()}, {"host", host}});
        try {
            // Both keys are on disk before the order is placed, so the chain written below already
            // has its stored key.
            acme::Key account = load_or_create(account_key_path());
            acme::Key key = load_or_create(cert_key_path());
            const std::string chain = acme::obtain_certificate(
                host, account.get(), key.get(), [](const std::string& v) { set_dns_challenge(v); },
                [] { clear_dns_challenge(); }, acme::directory_url(staging), "", {}, keeper_sleep);
            if (!write_file_atomic(cert_path().string(), chain)) throw std::runtime_error("憑證檔寫不進去");
            write_state(Json{{"last_error", ""}, {"host", host}, {"staging", staging}});
            const auto end = cert_expiry();
            spdlog::info("已取得憑證:{},有效到 {}", host,
                         end ? format_local(*end, "%Y-%m-%d %H:%M") : std::string("?"));
            return true;
        } catch (const Stopped&) {
            // last_error is left as it was: ending the program is not a failed try.
            spdlog::info("程式結束中,憑證申請中止");
            return false;
        } catch (const std::exception& e) {
            // last_try already holds the start of this try, so adding the error puts the retry
            // wait in force.
            write_state(Json{{"last_error", e.what()}});
            spdlog::warn("申請憑證失敗(手機端仍可用,但會看到憑證警告):{}", e.what());
            return false;
        }
    } catch (const std::exception& e) {
        spdlog::warn("憑證檢查出錯:{}", e.what());
        return false;
    }
}

// has_cert means only that a leaf could be read; it may be expired, from staging or without its
// key. The expiry date is given in UTC, and days_left falls below zero after expiry.
Status status() {
    Status s;
    const Json st = read_state();
    s.host = text_field(st, "host");
    s.last_error = text_field(st, "last_error");
    if (auto it = st.find("last_try"); it != st.end() && it->is_number_integer())
        s.last_try = it->get<int64_t>();
    auto c = leaf_cert();
    if (!c) return s;
    s.has_cert = true;
    if (const auto end = expiry_of(c.get())) {
        const std::time_t t = SysClock::to_time_t(*end);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
        s.expires = buf;
        s.days_left = std::chrono::floor<std::chrono::days>(*end - Clock::now()).count();
    }
    return s;
}

// While the thread runs, a further call does nothing, and its `staging` value is ignored.
void start(bool staging) {
    auto& r = runner();
    std::lock_guard lk(r.mu);
    if (r.thread.joinable()) return;
    r.stop.clear();
    r.thread = std::thread(loop, staging);
}

// The event is set before the join, so a waiting loop wakes at once; a round in the middle of
// other work ends that first. Holding r.mu keeps start() out until the old thread is gone.
void stop() {
    auto& r = runner();
    std::lock_guard lk(r.mu);
    r.stop.set();
    if (r.thread.joinable()) r.thread.join();
    // Attempts run outside the thread (a forced check) wait normally again.
    r.stop.clear();
}

}  // namespace tw::net::lan_cert

namespace tw::net {

std::string LanHostKeeper::hostname() {
    return lan_dns::hostname();
}

std::optional<CertPair> LanHostKeeper::usable_cert(const std::string& host) {
    return lan_cert::usable_cert(host);
}

void LanHostKeeper::start() {
    lan_dns::start();
    lan_cert::start(false);
}

void LanHostKeeper::stop() {
    lan_dns::stop();
    lan_cert::stop();
}

}  // namespace tw::net
