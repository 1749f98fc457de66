/*
 * Encrypts and authenticates short secrets with a key kept in a file. protect_data and
 * unprotect_data both start with load_or_create_key, which reads the file on each call and makes
 * it on first use. A mutex orders the threads of this process, and a hard link settles the race
 * with other processes. The two functions must agree on the blob's layout, since the lengths are
 * not stored in it. Failures come back as nullopt, and several key file problems are also logged.
 */
#include "platform/core/secret_box.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "platform/core/paths.h"

namespace fs = std::filesystem;

namespace tw::platform {
namespace {

constexpr size_t KEY_LEN = 32;
// This is OpenSSL's default nonce length for GCM, so neither function has to set it.
constexpr size_t NONCE_LEN = 12;
constexpr size_t TAG_LEN = 16;

std::mutex& key_mutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string> read_key_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file of the wrong size is reported and left as it is; a new key in its place could not
    // open blobs made earlier.
    if (data.size() != KEY_LEN) {
        spdlog::error("secret key file has the wrong size: {}", p.string());
        return std::nullopt;
    }
    return data;
}

bool write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // write may take only part of the data, so off moves on by what was taken; a call broken
        // off by a signal is repeated.
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

// The key is made exactly once: a new one is written to a private temporary
// file and linked into place, which fails if another process got there
// first; in that case (or when it already exists) the file on disk wins.
std::optional<std::string> load_or_create_key() {
    // Held to the end, so a second thread waits and then finds the finished file.
    std::lock_guard lk(key_mutex());
    const fs::path p = secret_key_path();
    if (fs::exists(p)) return read_key_file(p);

    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    ::chmod(p.parent_path().c_str(), 0700);

    std::string key(KEY_LEN, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), KEY_LEN) != 1) return std::nullopt;

    // The temporary file sits in the key's own folder because a hard link can't cross file
    // systems. mkstemp fills in the X's in place, so tmpl then holds the real name.
    std::string tmpl = (p.parent_path() / ".secret.key.XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        spdlog::error("cannot create secret key file: {}", std::strerror(errno));
        return std::nullopt;
    }
    ::fchmod(fd, 0600);
    // The bytes are synced before the link gives them their final name, so no reader finds a
    // half-written key there.
    bool ok = write_all(fd, key) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(tmpl.c_str());
        return std::nullopt;
    }
    // Unlike rename, link never replaces an existing file.
    int rc = ::link(tmpl.c_str(), p.c_str());
    // Saved at once, since the unlink below may change errno.
    int err = errno;
    ::unlink(tmpl.c_str());
    if (rc == 0) return key;
    // Another process placed its key first. Ours is dropped and theirs is read, so both go on with
    // the same one.
    if (err == EEXIST) return read_key_file(p);
    spdlog::error("cannot place secret key file: {}", std::strerror(err));
    return std::nullopt;
}

// Lets unique_ptr free the context on each early return.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

fs::path secret_key_path() {
    return xdg_config_home() / "tidewick" / "secret.key";
}

std::optional<std::string> protect_data(std::string_view plain) {
    auto key = load_or_create_key();
    if (!key) return std::nullopt;
    // A fresh nonce for each call: repeating one under the same key breaks GCM. It also makes two
    // blobs of the same text differ.
    std::array<unsigned char, NONCE_LEN> nonce{};
    if (RAND_bytes(nonce.data(), NONCE_LEN) != 1) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    auto k = reinterpret_cast<const unsigned char*>(key->data());
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, nonce.data()) != 1) return std::nullopt;
    // A text of 5 bytes gives 12 + 5 + 16 = 33.
    std::string out(NONCE_LEN + plain.size() + TAG_LEN, '\0');
    std::memcpy(out.data(), nonce.data(), NONCE_LEN);
    int len = 0;
    auto dst = reinterpret_cast<unsigned char*>(out.data() + NONCE_LEN);
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    int fin = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &fin) != 1) return std::nullopt;
    // The tag exists only after the final step, so this call can't move up.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN,
                            out.data() + NONCE_LEN + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::string> unprotect_data(std::string_view blob) {
    // Keeps the subtraction for ct_len from wrapping. A blob of exactly 28 bytes is allowed and
    // stands for an empty text.
    if (blob.size() < NONCE_LEN + TAG_LEN) return std::nullopt;
    auto key = load_or_create_key();
    if (!key) return std::nullopt;
    const size_t ct_len = blob.size() - NONCE_LEN - TAG_LEN;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    auto k = reinterpret_cast<const unsigned char*>(key->data());
    auto nonce = reinterpret_cast<const unsigned char*>(blob.data());
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, nonce) != 1) return std::nullopt;
    std::string out(ct_len, '\0');
    int len = 0;
    auto src = reinterpret_cast<const unsigned char*>(blob.data() + NONCE_LEN);
    if (ct_len > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, src,
                                        static_cast<int>(ct_len)) != 1)
        return std::nullopt;
    // Copied because OpenSSL takes the tag through a non-const pointer.
    std::string tag(blob.substr(NONCE_LEN + ct_len, TAG_LEN));
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag.data()) != 1) return std::nullopt;
    int fin = 0;
    // The tag is checked here, so out must not be used before this succeeds. A changed byte or
    // another key ends in nullopt.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1)
        return std::nullopt;
    return out;
}

}  // namespace tw::platform
