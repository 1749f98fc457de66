/*
 * Makes an encrypted copy of the database archive and uploads it through the relay, and manages
 * the key this needs. perform_cloud_backup drives the whole path: settings and key are checked,
 * the archive is written to a temporary zip, encrypted, uploaded, and the outcome is stored in the
 * cloud_backup settings block. That block is the shared state: the overdue check and the reminder
 * decision work from what an earlier run left there. The key lies in it only in wrapped form, and
 * the rescue code is the same key as text for people to write down and type back.
 */
#include "net/cloud_backup.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <typeinfo>

#include "net/json_field.h"
#include "net/relay_client.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/security.h"
#include "store/settings_blocks.h"

namespace fs = std::filesystem;

namespace tw::net::cloud_backup {

namespace {

// Has no 0, 1, 8 or 9; rescue_code_to_key relies on this when it corrects misread digits.
constexpr const char* B32_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// 56 characters of 5 bits carry 280 bits, or 35 bytes: room for the 32 bytes of an AES-256 key and
// 3 check bytes.
constexpr std::size_t CODE_CHARS = 56;

const char* const MSG_BAD_KEY = "金鑰格式錯誤";
const char* const MSG_FOREIGN = "這不是本系統的雲端備份檔,或檔案已損壞";
const char* const MSG_DECRYPT = "解密失敗:救援碼(金鑰)不正確,或備份檔已損壞";

struct CipherCtx {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// n may be at most the digest length of 32, as the copy is taken straight from the local buffer.
std::string sha256_prefix(std::string_view bytes, std::size_t n) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return std::string(reinterpret_cast<const char*>(d), n);
}

std::string read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw BackupCryptoError("讀不到檔案:" + p.filename().string());
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw BackupCryptoError("讀取檔案失敗:" + p.filename().string());
    return data;
}

void write_whole(const fs::path& p, const std::string& data) {
    if (!write_file_atomic(p.string(), data))
        throw BackupCryptoError("無法寫入檔案:" + p.filename().string());
}

// OpenSSL receives the key as a bare pointer without a length, so a short key would be read past
// its end. The functions that take a key from outside call this first.
void check_key(std::string_view key) {
    if (key.size() != KEY_LEN) throw BackupCryptoError(MSG_BAD_KEY);
}

// A value of another type, such as "true" in quotes or 1, counts as missing and gives the default.
bool bool_of(const Json& b, const char* k, bool dflt) {
    auto it = b.find(k);
    return it != b.end() && it->is_boolean() ? it->get<bool>() : dflt;
}

// A missing or malformed block becomes an empty object, so the readers fall back to their
// defaults.
Json read_block() {
    Json all = read_ui_settings();
    auto it = all.find(settings::CLOUD_BACKUP.name);
    return it != all.end() && it->is_object() ? *it : Json::object();
}

// The whole text must be a date: "2024-5-1" passes, but a timestamp fails because %c finds a
// character after the day.
std::optional<std::chrono::sys_days> parse_date(const std::string& s) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (s.size() < 8 || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
    // sscanf would skip leading blanks and accept a sign, so the first character is checked
    // separately.
    if (!std::isdigit(static_cast<unsigned char>(s.front())) ||
        !std::isdigit(static_cast<unsigned char>(s.back())))
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                          std::chrono::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days{ymd};
}

// The message of a failure, or what kind of failure it was when it has none.
std::string error_text(const std::exception& e) {
    std::string msg = e.what();
    return msg.empty() ? std::string(typeid(e).name()) + "()" : msg;
}

// Uses the overload that reports through ec instead of throwing, so cleanup cannot replace the
// result of the backup.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// A fresh, unique "cloud_upload_XXXXXX.zip" in `dir`. Not "laundry_": the
// local rotation counts those.
fs::path make_temp_zip(const fs::path& dir) {
    std::string tmpl = (dir / "cloud_upload_XXXXXX.zip").string();
    // The 4 is the length of ".zip", which has to stay behind the random part. mkstemps writes the
    // chosen name into tmpl and creates the file, so the name remains taken after the descriptor
    // is closed.
    int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0) throw std::runtime_error(std::string("無法建立暫存檔:") + std::strerror(errno));
    ::close(fd);
    return fs::path(tmpl);
}

std::string kb_text(int64_t size) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(size) / 1024.0);
    return buf;
}

}  // namespace

// ---- Base32 ----

std::string base32_encode(std::string_view bytes) {
    // Collects bits and emits them five at a time. The byte 0x66 is 01100110: 01100 is 12, "M";
    // the remaining 110 is filled up to 11000, which is 24, "Y"; padding makes it "MY======".
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Bits already emitted drift out at the top. That does no harm, because at most 12 pending
        // bits at the low end are ever read.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            out.push_back(B32_ALPHABET[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) out.push_back(B32_ALPHABET[(buffer << (5 - bits)) & 31]);
    while (out.size() % 8 != 0) out.push_back('=');
    return out;
}

std::optional<std::string> base32_decode(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    // Characters that end a group: 2, 4, 5 or 7 of 8 carry whole bytes.
    const std::size_t rem = end % 8;
    // Whole bytes cannot leave these remainders: one character holds only 5 bits, while three or
    // six hold one more character than their whole bytes need.
    if (rem == 1 || rem == 3 || rem == 6) return std::nullopt;
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const char* pos = std::strchr(B32_ALPHABET, text[i]);
        // strchr also finds the terminating zero of the alphabet, so a NUL in the text has to be
        // refused separately or it would count as value 32. Lower case and an "=" in the middle
        // are refused too.
        if (text[i] == '\0' || !pos) return std::nullopt;
        buffer = (buffer << 5) | static_cast<uint32_t>(pos - B32_ALPHABET);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// ---- key and rescue code ----

std::string generate_key() {
    // On failure the buffer may still be all zeros, so this throws rather than hand out a
    // predictable key.
    std::string key(KEY_LEN, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(KEY_LEN)) != 1)
        throw BackupCryptoError("無法產生備份金鑰(系統亂數來源失敗)");
    return key;
}

std::string key_to_rescue_code(std::string_view key) {
    check_key(key);
    // The check bytes are the start of the key's own SHA-256, so a mistyped code can be detected
    // without any backup file at hand.
    const std::string raw = base32_encode(std::string(key) + sha256_prefix(key, CHECK_LEN));
    std::string out;
    // Groups of four are for reading only: 56 characters become 14 groups with 13 hyphens, which
    // rescue_code_to_key drops again.
    for (std::size_t i = 0; i < raw.size(); i += 4) {
        if (i) out.push_back('-');
        out += raw.substr(i, 4);
    }
    return out;
}

// Tolerates blanks, hyphens and lower case, then checks length, alphabet and check bytes in that
// order, so the message tells staff which sort of mistake to look for.
std::string rescue_code_to_key(std::string_view code) {
    std::string s;
    for (unsigned char c : code) {
        if (std::isspace(c) || c == '-') continue;
        c = static_cast<unsigned char>(std::toupper(c));
        // These digits are not in the alphabet, so each can only be a misread letter. A 9 has no
        // such partner and fails in the decoding.
        if (c == '0') c = 'O';
        if (c == '1') c = 'I';
        if (c == '8') c = 'B';
        s.push_back(static_cast<char>(c));
    }
    // Counted in characters as staff see them, not bytes.
    const std::size_t len = text::utf8_valid(s) ? text::utf8_length(s) : s.size();
    if (len != CODE_CHARS)
        throw RescueCodeError("救援碼長度不對(應為 56 字,目前 " + std::to_string(len) +
                              " 字),請對照紙條重新輸入");
    auto raw = base32_decode(s);
    if (!raw || raw->size() != KEY_LEN + CHECK_LEN)
        throw RescueCodeError("救援碼含無效字元,請對照紙條重新輸入");
    const std::string key = raw->substr(0, KEY_LEN);
    // Catches a wrong letter that is itself in the alphabet, which the decoding cannot notice.
    if (sha256_prefix(key, CHECK_LEN) != raw->substr(KEY_LEN))
        throw RescueCodeError("救援碼檢查碼不符(可能抄錯或打錯一兩個字),請再核對一次");
    return key;
}

// ---- files ----

fs::path encrypt_file(const fs::path& src, const fs::path& dest, std::string_view key) {
    // The output is MAGIC, nonce, ciphertext and tag, in that order without length fields.
    // decrypt_file finds the parts by these fixed sizes, so a change here must be made there too.
    check_key(key);
    const std::string plain = read_whole(src);
    std::string nonce(NONCE_LEN, '\0');
    // A new nonce for each file: GCM loses its protection when one key encrypts two files with the
    // same nonce.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(NONCE_LEN)) != 1)
        throw BackupCryptoError("加密失敗:系統亂數來源失敗");

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtx> ctx(EVP_CIPHER_CTX_new());
    std::string out;
    out.reserve(MAGIC.size() + NONCE_LEN + plain.size() + TAG_LEN);
    out.append(MAGIC);
    out += nonce;
    std::string body(plain.size(), '\0');
    int n = 0, fin = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
    unsigned char tag[TAG_LEN];
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded. The update without an output buffer feeds in MAGIC as additional data,
    // which the tag covers although it stays readable. The tag exists only after the final call.
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_LEN), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, iv) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(MAGIC.data()),
                          static_cast<int>(MAGIC.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(body.data()), &n,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(body.data()) + n, &fin) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_LEN), tag) == 1;
    if (!ok) throw BackupCryptoError("加密失敗");
    body.resize(static_cast<std::size_t>(n + fin));
    out += body;
    out.append(reinterpret_cast<const char*>(tag), TAG_LEN);
    write_whole(dest, out);
    return dest;
}

fs::path decrypt_file(const fs::path& src, const fs::path& dest, std::string_view key) {
    check_key(key);
    const std::string data = read_whole(src);
    // The length test also protects the subtraction for body_len, which would wrap around on a
    // shorter file. A body of zero bytes is allowed.
    if (data.size() < MAGIC.size() + NONCE_LEN + TAG_LEN ||
        std::string_view(data).substr(0, MAGIC.size()) != MAGIC)
        throw BackupCryptoError(MSG_FOREIGN);
    const std::string_view nonce = std::string_view(data).substr(MAGIC.size(), NONCE_LEN);
    const std::size_t body_len = data.size() - MAGIC.size() - NONCE_LEN - TAG_LEN;
    const std::string_view body = std::string_view(data).substr(MAGIC.size() + NONCE_LEN, body_len);
    std::string tag(data.substr(data.size() - TAG_LEN));

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtx> ctx(EVP_CIPHER_CTX_new());
    std::string plain(body_len, '\0');
    int n = 0, fin = 0;
    // Mirrors encrypt_file, including MAGIC as additional data. The expected tag must be set
    // before the final call, because that is where it is compared.
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_LEN), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(MAGIC.data()),
                          static_cast<int>(MAGIC.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n,
                          reinterpret_cast<const unsigned char*>(body.data()),
                          static_cast<int>(body.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_LEN), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &fin) == 1;
    // GCM cannot tell a wrong key from a damaged file, so one message names both.
    if (!ok) throw BackupCryptoError(MSG_DECRYPT);
    plain.resize(static_cast<std::size_t>(n + fin));
    // Written only after the tag has matched, so a failed decryption leaves dest untouched.
    write_whole(dest, plain);
    return dest;
}

// ---- settings ----

Settings get_settings() {
    const Json b = read_block();
    Settings s;
    s.enabled = bool_of(b, "enabled", false);
    // Says only that something is stored, not that it can be unwrapped to a usable key.
    s.has_key = !text_field(b, "key").empty();
    s.last_upload_date = text_field(b, "last_upload_date");
    s.last_result = text_field(b, "last_result");
    s.exit_upload = bool_of(b, "exit_upload", true);
    s.last_backup_reminder = text_field(b, "last_backup_reminder");
    return s;
}

// Changes only the keys given and keeps the rest of the block, the wrapped key included. Throws on
// a failed write, so callers need not test a result.
void save_settings(const Json& update) {
    const bool ok = update_ui_settings([&](Json& all) {
        Json& b = settings::block(all, settings::CLOUD_BACKUP);
        for (const auto& [k, v] : update.items()) b[k] = v;
    });
    if (!ok) throw std::runtime_error("雲端備份設定無法寫入設定檔");
}

std::optional<std::string> get_key() {
    const std::string stored = text_field(read_block(), "key");
    if (stored.empty()) return std::nullopt;
    // Undoes save_key in reverse: first the wrapping, then the Base64 that turned raw bytes into
    // text. The length is not checked here.
    return text::base64_decode(decrypt_secret(stored));
}

namespace {

void save_key(std::string_view key) {
    const auto wrapped = encrypt_secret(text::base64_encode(key));
    // Stops here if wrapping fails, so the key is not stored in the clear.
    if (!wrapped || wrapped->empty()) throw std::runtime_error("備份金鑰無法加密保存,未儲存");
    save_settings(settings::Fields().put(settings::cloud::KEY, *wrapped).json());
}

}  // namespace

// The flag is true for a newly made key, whose rescue code differs from that of any earlier one. A
// stored key of the wrong length is replaced, and the new key is returned only after it has been
// saved.
std::pair<std::string, bool> ensure_key() {
    if (auto key = get_key(); key && key->size() == KEY_LEN) return {*key, false};
    std::string key = generate_key();
    save_key(key);
    return {key, true};
}

void store_key(std::string_view key) {
    check_key(key);
    save_key(key);
}

// ---- reminders and schedule ----

std::optional<int64_t> days_between(const std::string& a, const std::string& b) {
    const auto da = parse_date(a);
    const auto db = parse_date(b);
    if (!da || !db) return std::nullopt;
    return (*db - *da).count();
}

// Stays quiet once backup is on and has uploaded at least once. An unknown time in use also means
// no reminder, whereas an empty or unreadable last_remind does not hold one back.
bool should_remind_backup(std::optional<int64_t> days_in_use, bool has_orders, const std::string& today_str,
                          const Settings& settings, const std::string& last_remind) {
    if (settings.enabled && !settings.last_upload_date.empty()) return false;
    if (!has_orders || !days_in_use || *days_in_use < REMIND_AFTER_DAYS) return false;
    if (auto since = days_between(last_remind, today_str); since && *since < REMIND_EVERY_DAYS) return false;
    return true;
}

void mark_reminded(const std::string& today_str) {
    save_settings(settings::Fields().put(settings::cloud::LAST_BACKUP_REMINDER, today_str).json());
}

bool is_overdue(const std::string& today_str) {
    const Settings s = get_settings();
    if (!s.enabled) return false;
    const auto days = days_between(s.last_upload_date, today_str.empty() ? today_text() : today_str);
    // No readable upload date counts as overdue. After an upload on May 1, May 2 is one day later
    // and still fine; May 3 is two and overdue.
    return !days || *days >= 2;
}

// ---- one backup run ----

std::pair<bool, std::string> perform_cloud_backup(DatabaseManager& db) {
    // Declared outside the try blocks so that cleanup knows both files whatever fails. An empty
    // path means none was made.
    fs::path zip_path, enc_path;
    std::pair<bool, std::string> result;
    try {
        // These early returns leave last_result as it was; nothing has been created yet, so they
        // may skip the cleanup.
        if (!get_settings().enabled) return {false, "雲端備份未啟用"};
        const auto key = get_key();
        if (!key) return {false, "尚未產生備份金鑰(請到設定頁啟用雲端備份)"};
        if (!is_configured()) return {false, "中繼站連線未設定(雲端備份需先完成中繼站設定)"};
        try {
            const fs::path dir = config::BACKUP_DIR();
            fs::create_directories(dir);
            zip_path = make_temp_zip(dir);
            // Set before the encryption starts, so a partly finished file is removed as well.
            enc_path = fs::path(zip_path.string() + ".enc");
            db.create_backup_archive(zip_path, false);
            encrypt_file(zip_path, enc_path, *key);
            const auto [file, size] = upload_backup(enc_path);
            const std::string msg = "已上傳 " + file + "(" + kb_text(size) + " KB)";
            // The date is written only once the upload has returned; is_overdue and the reminder
            // depend on it meaning a finished upload.
            save_settings(settings::Fields()
                              .put(settings::cloud::LAST_UPLOAD_DATE, today_text())
                              .put(settings::cloud::LAST_RESULT, "成功:" + msg)
                              .json());
            result = {true, msg};
        } catch (const std::exception& e) {
            const std::string err = error_text(e);
            try {
                // last_upload_date is left alone, so a failed attempt does not make the backup
                // look recent. If this save fails too, it is only logged and the first error
                // remains the result.
                save_settings(settings::Fields().put(settings::cloud::LAST_RESULT, "失敗:" + err).json());
            } catch (const std::exception& save_err) {
                spdlog::error("雲端備份結果無法寫入設定檔: {}", save_err.what());
            }
            result = {false, err};
        }
    } catch (const std::exception& e) {
        result = {false, error_text(e)};
    }
    // Runs after success and failure alike; the zip holds the data unencrypted and must not stay
    // in the backup folder.
    if (!zip_path.empty()) remove_quietly(zip_path);
    if (!enc_path.empty()) remove_quietly(enc_path);
    return result;
}

void install_hooks(BackgroundHooks& hooks, DatabaseManager& db) {
    hooks.cloud_status = [] {
        const Settings s = get_settings();
        return CloudBackupStatus{s.enabled, s.last_upload_date};
    };
    hooks.cloud_is_overdue = [](const std::string& today) { return is_overdue(today); };
    // Keeps a reference to db, which must outlive the hooks; the other two hooks read the settings
    // afresh on each call.
    hooks.perform_cloud_backup = [&db] { return perform_cloud_backup(db); };
}

}  // namespace tw::net::cloud_backup
