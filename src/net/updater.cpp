/*
 * Finds a newer release through the relay addresses, proves its manifest with an Ed25519 signature
 * and downloads files that must match a given size and SHA-256. The manifest JSON carries the data
 * between the steps: check_for_update fetches it, compares versions and passes it through
 * verify_manifest, which rebuilds the signed text with manifest_payload. download_and_verify sees
 * no manifest and takes its hash and size as given, so both must come from one that passed
 * verify_manifest. Failures in checking, verifying and downloading come back as an empty result,
 * false or an Outcome with a message for staff, with details in the log.
 */
#include "net/updater.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "net/https_client.h"
#include "net/relay_client.h"
#include "platform/core/text.h"
#include "store/config.h"

#ifndef TW_UPDATE_PUBLIC_KEYS_HEX
// A build sets its keys by defining this macro beforehand, as comma-separated hex public keys in
// the form split_keys reads.
#define TW_UPDATE_PUBLIC_KEYS_HEX ""
#endif

namespace fs = std::filesystem;

namespace tw::net::updater {

namespace {

constexpr std::size_t READ_BLOCK = 64 * 1024;

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// True for an empty view as well, so callers that need digits must check the length themselves, as
// valid_sha256 does.
bool is_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Lower-cased, exactly 64 hexadecimal digits.
bool valid_sha256(const std::string& s) {
    return s.size() == 64 && is_hex(s);
}

// A text field: empty when missing or null; a field of another type throws.
std::string field(const Json& j, const char* key) {
    // Thrown errors here and in the helpers below are the way a malformed manifest is rejected:
    // verify_manifest and signed_size catch them, while manifest_payload lets them through to its
    // caller.
    if (!j.is_object()) throw std::invalid_argument("not an object");
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::invalid_argument(std::string("field of the wrong type: ") + key);
    return it->get<std::string>();
}

// A size in bytes: none when missing or null; anything but a whole number
// of zero or more throws.
std::optional<std::uint64_t> size_field(const Json& j, const std::string& key) {
    if (!j.is_object()) throw std::invalid_argument("not an object");
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    // The signed branch below covers a non-negative value stored as a signed integer. A fraction
    // fails both tests, so 5.0 is refused just as "5" or -5 is.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    throw std::invalid_argument("field of the wrong type: " + key);
}

// A missing size becomes empty text and not "0", so the signed text tells an undeclared size from
// a declared size of zero.
std::string size_text(std::optional<std::uint64_t> v) {
    return v ? std::to_string(*v) : std::string();
}

// Returns a reference, either into j or to the shared static empty object. It must not be used
// after the member it points to is erased or j is destroyed.
const Json& object_or_empty(const Json& j, const char* key) {
    static const Json empty = Json::object();
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return empty;
    if (!it->is_object()) throw std::invalid_argument(std::string("field of the wrong type: ") + key);
    return *it;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return text::hex_encode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::optional<std::string> hex_decode(std::string_view hex) {
    // Checking the digits first keeps std::stoi below from throwing, or from accepting a sign or a
    // space as part of a pair. For example "0aff" gives the two bytes 10 and 255, while "0af"
    // gives none.
    if (hex.size() % 2 != 0 || !is_hex(hex)) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// These deleters let unique_ptr release the OpenSSL objects on the early returns and throws too.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Throws for a malformed key.
bool ed25519_verifies(const std::string& pub_hex, const std::string& sig, const std::string& message) {
    const auto raw = hex_decode(text::trim(pub_hex));
    if (!raw || raw->size() != 32) throw std::invalid_argument("malformed public key");
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw->data()), raw->size()));
    if (!key) throw std::invalid_argument("malformed public key");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL expects no
    // separate digest and takes the whole message in the single EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// An empty fraction marks a phase whose progress is not measured, such as the hash check after a
// download.
void report(const ProgressCb& cb, const std::string& phase, std::optional<double> fraction,
            const std::string& message) {
    if (!cb) return;
    // A failing callback never disturbs the update.
    try {
        cb(phase, fraction, message);
    } catch (const std::exception& e) {
        spdlog::warn("update progress callback failed: {}", e.what());
    } catch (...) {
        spdlog::warn("update progress callback failed");
    }
}

std::vector<std::string> split_keys(std::string_view list) {
    std::vector<std::string> out;
    for (const auto& k : text::split(list, ',')) {
        std::string t = text::trim(k);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

std::chrono::milliseconds stall_window() {
#ifndef TW_PACKAGED
    if (const char* v = platform::test_override(platform::TestOverride::update_stall_seconds)) {
        // atoi gives 0 for text that is not a number, so such a value, like zero or a negative
        // one, falls through to STALL_WINDOW.
        const int secs = std::atoi(v);
        if (secs > 0) return std::chrono::seconds(secs);
    }
#endif
    return STALL_WINDOW;
}

// Why a download failed, by kind and in the shop's words; libcurl's own
// text is for the log.
std::string download_failure_reason(const HttpsResponse& res) {
    // The file error is looked at first because it names the cause more exactly than the curl
    // code: a full disk would otherwise be told as a plain write error. Zero means no file error
    // and moves on to the network causes.
    switch (res.file_errno) {
        case 0:
            break;
        case ENOSPC:
        case EDQUOT:
            return "磁碟空間已滿,請先清出空間再更新";
        case EACCES:
        case EPERM:
        case EROFS:
            return "無法寫入下載的檔案(沒有寫入權限或磁碟唯讀)";
        default:
            return "無法寫入下載的檔案";
    }
    if (res.timed_out) return "連線逾時(網路太慢或沒有回應),請稍後再試";
    switch (res.curl_code) {
        case CURLE_OPERATION_TIMEDOUT:
            return "連線逾時(網路太慢或沒有回應),請稍後再試";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return "無法連線到更新伺服器,請確認網路連線後再試";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return "連線中斷,請稍後再試";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return "無法確認更新伺服器的安全憑證,已停止下載";
        case CURLE_WRITE_ERROR:
            return "無法寫入下載的檔案";
        default:
            return "網路錯誤,請稍後再試";
    }
}

// An error answer of the server, with its status for whoever helps the shop.
std::string refused_reason(long status) {
    const std::string code = "(HTTP " + std::to_string(status) + ")";
    // 503 reads as a temporary server problem with advice to try later; 404 reads as a refusal,
    // where waiting is not suggested.
    if (status >= 500) return "更新伺服器暫時無法提供檔案" + code + ",請稍後再試";
    return "更新伺服器拒絕了這次下載" + code;
}

}  // namespace

// In builds that are not packaged, the override adds keys to the compiled-in list and does not
// replace it.
std::vector<std::string> public_keys() {
    std::vector<std::string> keys = split_keys(TW_UPDATE_PUBLIC_KEYS_HEX);
#ifndef TW_PACKAGED
    if (const char* extra = platform::test_override(platform::TestOverride::update_pubkeys))
        for (auto& k : split_keys(extra)) keys.push_back(std::move(k));
#endif
    return keys;
}

// Builds the exact text the signature covers: eleven fields joined by "|", in the order tag,
// version, package hash, three part hashes, notes hash, package size, three part sizes. Absent
// values stay as empty fields, so a manifest without parts still has every separator. Any change
// in order, case or separator makes existing signatures fail.
std::string manifest_payload(const UpdateManifest& manifest) {
    const Json& signed_parts = object_or_empty(manifest, "signed_parts");
    std::string out = "upd.v2|";
    out += field(manifest, "version");
    out += "|" + lower(field(manifest, "sha256"));
    for (const char* part : {"exe", "internal", "assets"}) out += "|" + lower(field(signed_parts, part));
    // Notes are free text that may contain "|" or line breaks; hashing them gives a field of fixed
    // form that cannot shift the ones after it.
    out += "|" + sha256_hex(field(manifest, "notes"));
    out += "|" + size_text(size_field(manifest, "size"));
    for (const char* part : {"exe", "internal", "assets"})
        out += "|" + size_text(size_field(signed_parts, std::string(part) + "_size"));
    return out;
}

// An empty part name asks for the whole package, while "exe" reads signed_parts.exe_size. A size
// of the wrong type is logged and returned as none, which download_and_verify then refuses. The
// signature is not checked here, so call it on a manifest that verify_manifest accepted.
std::optional<std::uint64_t> signed_size(const UpdateManifest& manifest, std::string_view part) {
    try {
        if (part.empty()) return size_field(manifest, "size");
        return size_field(object_or_empty(manifest, "signed_parts"), std::string(part) + "_size");
    } catch (const std::exception& e) {
        spdlog::warn("更新清單的檔案大小無法讀取 ({}): {}", part.empty() ? "size" : part, e.what());
        return std::nullopt;
    }
}

// Takes the manifest by non-const reference because it may remove "parts" from it. A given key
// list replaces public_keys(), and anything unreadable counts as not verified.
bool verify_manifest(UpdateManifest& manifest, const std::optional<std::vector<std::string>>& pub_hexes) {
    try {
        const std::string sig_b64 = field(manifest, "sig");
        if (sig_b64.empty() || field(manifest, "version").empty() ||
            !valid_sha256(lower(field(manifest, "sha256"))))
            return false;
        // The signed text declares every size a download is held to.
        if (!size_field(manifest, "size")) return false;
        const Json& declared = object_or_empty(manifest, "signed_parts");
        for (const char* part : {"exe", "internal", "assets"})
            if (!field(declared, part).empty() && !size_field(declared, std::string(part) + "_size"))
                return false;
        const auto sig = text::base64_decode(sig_b64);
        if (!sig) return false;
        const std::string payload = manifest_payload(manifest);
        const std::vector<std::string> keys = pub_hexes ? *pub_hexes : public_keys();
        bool verified = false;
        for (const auto& k : keys) {
            // One matching key is enough, which lets several keys be valid at once. A malformed
            // key throws out of the loop and the manifest is refused, even if a later key would
            // match.
            if (ed25519_verifies(k, *sig, payload)) {
                verified = true;
                break;
            }
        }
        if (!verified) return false;

        // Single parts are used only as signed; otherwise fall back to the
        // full package, whose hash the signature covers.
        if (manifest.contains("parts")) {
            const Json& parts = object_or_empty(manifest, "parts");
            const Json& signed_parts = object_or_empty(manifest, "signed_parts");
            for (const char* part : {"exe", "internal", "assets"}) {
                const std::string got = lower(field(object_or_empty(parts, part), "sha256"));
                if (!got.empty() && got != lower(field(signed_parts, part))) {
                    manifest.erase("parts");
                    // Leaving the loop at once is required, since the references taken above point
                    // into the manifest that erase has just changed.
                    break;
                }
            }
        }
        return true;
    } catch (const std::exception& e) {
        spdlog::warn("update manifest unreadable: {}", e.what());
        return false;
    }
}

std::array<int, 3> parse_version(const std::string& text) {
    std::array<int, 3> out{0, 0, 0};
    const auto pieces = text::split(text::trim(text), '.');
    for (std::size_t i = 0; i < pieces.size() && i < out.size(); ++i) {
        long long n = 0;
        for (unsigned char c : pieces[i])
            if (std::isdigit(c)) n = std::min<long long>(n * 10 + (c - '0'), INT_MAX);
        out[i] = static_cast<int>(n);
    }
    return out;
}

bool is_newer(const std::string& remote, const std::string& current) {
    // Arrays compare from the first element on, as numbers: 1.10.0 is newer than 1.9.8 because 10
    // > 9. Equal versions, including "1.2" and "1.2.0", are not newer.
    return parse_version(remote) > parse_version(current);
}

std::string current_version() {
    const std::string v(config::APP_VERSION);
    return v.empty() ? "0.0.0" : v;
}

std::vector<std::string> manifest_urls() {
    std::vector<std::string> out;
    try {
        for (const auto& base : relay_urls()) out.push_back(base + "/update/latest");
    } catch (const std::exception& e) {
        spdlog::warn("relay address list unavailable: {}", e.what());
        // Drops a half-built list, so a failure leaves no address to ask and check_for_update
        // finds nothing.
        out.clear();
    }
    return out;
}

std::optional<UpdateManifest> check_for_update(const std::optional<std::string>& current,
                                               const std::optional<std::string>& url,
                                               std::chrono::milliseconds timeout) {
    try {
        const std::string cur = current ? *current : current_version();
        // Without a key no manifest can verify: a build made without one
        // (a developer's or a test build) never reaches out for one.
        if (public_keys().empty()) {
            spdlog::info("no update signing key in this build: update check skipped");
            return std::nullopt;
        }
        const std::vector<std::string> urls = url ? std::vector<std::string>{*url} : manifest_urls();
        std::optional<Json> body;
        // Addresses are tried in order until one answers with JSON, each with the full timeout, so
        // the whole check can take the timeout multiplied by the number of addresses. An answer
        // that parses ends the search even if it is rejected further down.
        for (const auto& u : urls) {
            HttpsRequest req;
            req.url = u;
            req.user_agent = UPDATER_USER_AGENT;
            req.timeout = timeout;
            req.max_response_bytes = MANIFEST_MAX_BYTES;
            const HttpsResponse res = https_request(req);
            std::string error;
            if (res.too_large) {
                error = "清單超過 " + std::to_string(MANIFEST_MAX_BYTES / 1024) + " KiB,不讀";
            } else if (!res.ok) {
                error = res.error;
            } else if (res.status >= 400) {
                error = "HTTP " + std::to_string(res.status);
            } else {
                // With exceptions turned off, a parse error gives a discarded value, so a bad
                // answer moves on to the next address and does not abandon the whole check.
                Json j = Json::parse(res.body, nullptr, false);
                if (!j.is_discarded() && text::utf8_valid(res.body)) {
                    body = std::move(j);
                    break;
                }
                error = "回應不是 JSON";
            }
            spdlog::warn("查更新失敗({}):{}", u, error);
        }
        if (!body || !body->is_object()) return std::nullopt;
        UpdateManifest manifest = std::move(*body);
        auto v = manifest.find("version");
        if (v == manifest.end() || !v->is_string() || v->get<std::string>().empty()) return std::nullopt;
        const std::string version = v->get<std::string>();
        // The version is still unverified at this point and serves only to stop early; the
        // signature check below covers it before the manifest is returned.
        if (!is_newer(version, cur)) return std::nullopt;
        if (!verify_manifest(manifest)) {
            spdlog::warn("更新清單 v{} 簽章驗證失敗,已忽略(不會下載)", version);
            return std::nullopt;
        }
        return manifest;
    } catch (const std::exception& e) {
        spdlog::warn("查更新失敗:{}", e.what());
        return std::nullopt;
    }
}

std::optional<std::string> sha256_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::string buf(READ_BLOCK, '\0');
    while (in) {
        // The last read usually comes up short and sets the stream's fail state, but gcount still
        // reports the bytes to hash. A file of 150,000 bytes is read as 65,536, 65,536 and 18,928.
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto got = in.gcount();
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(got)) != 1)
            return std::nullopt;
    }
    // Reaching the end also ends the loop, so bad() is what separates a real read error from a
    // completed file; without it a partial hash could be returned.
    if (in.bad()) return std::nullopt;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), d, &n) != 1) return std::nullopt;
    return text::hex_encode(std::string_view(reinterpret_cast<const char*>(d), n));
}

Outcome download_and_verify(const std::string& url, const std::string& sha256,
                            std::optional<std::uint64_t> size, const fs::path& dest_path,
                            std::chrono::milliseconds timeout, const ProgressCb& progress_cb) {
    const std::string expected = lower(text::trim(sha256));
    // Refuses before any request is made, since without both a hash and a size the result could
    // not be checked.
    if (!valid_sha256(expected) || !size) return {false, "更新檔缺少檢查碼,已拒絕下載"};
    // Uses the error_code form so that a failed removal does not throw and hide the reason being
    // reported.
    auto discard = [&] {
        std::error_code ec;
        fs::remove(dest_path, ec);
    };
    try {
        HttpsRequest req;
        req.url = url;
        req.user_agent = UPDATER_USER_AGENT;
        req.timeout = timeout;
        req.body_file = dest_path;
        // The transfer ends as soon as it passes the signed size (zero would
        // mean no cap; a byte then fails the size check below).
        req.max_file_bytes = std::max<std::uint64_t>(*size, 1);
        req.stall_window = stall_window();
        req.stall_min_bytes = STALL_MIN_BYTES;
        req.on_progress = [&](std::uint64_t received, std::uint64_t total) {
            // A total of zero gives no fraction to show, so nothing is reported. The cap at 1.0
            // covers a transfer that receives more than its announced total.
            if (total > 0)
                report(progress_cb, "download",
                       std::min(1.0, static_cast<double>(received) / static_cast<double>(total)),
                       "下載更新中…");
        };
        const HttpsResponse res = https_request(req);
        // The size cap and the stall are tested before the general failure so that each keeps its
        // own message.
        if (res.too_large) {
            discard();
            return {false, "下載失敗:檔案比更新清單記載的大小還大,已捨棄"};
        }
        if (res.stalled)
            return {false, "下載失敗:下載停滯(" + std::to_string(req.stall_window.count() / 1000) +
                               " 秒內收不到 1 KB),已放棄"};
        // A part-written file is left for the work area's clean-up.
        if (!res.ok) {
            spdlog::warn("下載更新失敗({}):{}", url, res.error);
            return {false, "下載失敗:" + download_failure_reason(res)};
        }
        if (res.status >= 400) {
            spdlog::warn("下載更新失敗({}):HTTP {}", url, res.status);
            return {false, "下載失敗:" + refused_reason(res.status)};
        }
    } catch (const std::exception& e) {
        spdlog::warn("下載更新失敗({}):{}", url, e.what());
        return {false, "下載失敗:網路錯誤,請稍後再試"};
    }
    report(progress_cb, "verify", std::nullopt, "驗證檔案完整性…");
    std::error_code ec;
    const auto got_size = fs::file_size(dest_path, ec);
    // The file on disk is what gets checked. Its length is compared first, so a file of the wrong
    // size is rejected without being hashed; a failure to read either value counts as a mismatch
    // and discards the file.
    const auto got = ec || got_size != *size ? std::nullopt : sha256_of(dest_path);
    if (!got || *got != expected) {
        discard();
        return {false, "檔案雜湊不符(下載損毀或被竄改),已捨棄"};
    }
    return {true, "ok"};
}

}  // namespace tw::net::updater
