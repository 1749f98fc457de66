#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "net/cloud_backup.h"
#include "net/https_client.h"
#include "net/relay_client.h"
#include "platform/core/secret_box.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "store/store_fixture.h"
#include "support/fake_relay.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace tw::net {
namespace {

namespace cb = cloud_backup;
using test::FakeReply;

std::string key_of(int seed) {
    std::string k(cb::KEY_LEN, '\0');
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<char>(seed * 31 + static_cast<int>(i) * 7);
    return k;
}

template <class E>
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Base32, EncodesAndDecodesTheStandardVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "MY======"},
        {"fo", "MZXQ===="},
        {"foo", "MZXW6==="},
        {"foob", "MZXW6YQ="},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI======"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(cb::base32_encode(plain), coded) << plain;
        EXPECT_EQ(cb::base32_decode(coded), std::string(plain)) << coded;
    }
    EXPECT_FALSE(cb::base32_decode("MZXW6YT9"));
    EXPECT_FALSE(cb::base32_decode("MZX"));
}

TEST(RescueCode, PrintsFourteenGroupsAndReadsBackTolerantly) {
    // A key whose code holds O, I and B, so the look-alike digits are tried.
    std::string key, code;
    for (int seed = 0; seed < 200; ++seed) {
        key = key_of(seed);
        code = cb::key_to_rescue_code(key);
        if (code.find('O') != std::string::npos && code.find('I') != std::string::npos &&
            code.find('B') != std::string::npos)
            break;
    }
    ASSERT_EQ(code.size(), 69u);
    for (size_t i = 0; i < code.size(); ++i) {
        if (i % 5 == 4)
            EXPECT_EQ(code[i], '-') << i;
        else
            EXPECT_TRUE((code[i] >= 'A' && code[i] <= 'Z') || (code[i] >= '2' && code[i] <= '7')) << code;
    }

    std::string lower, blanks = " ", no_dashes, digits;
    for (char c : code) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        blanks += c == '-' ? std::string(" \t") : std::string(1, c);
        if (c != '-') no_dashes.push_back(c);
        digits.push_back(c == 'O' ? '0' : c == 'I' ? '1' : c == 'B' ? '8' : c);
    }
    ASSERT_NE(digits, code);
    for (const auto& typed : {code, lower, blanks + "\n", no_dashes, digits})
        EXPECT_EQ(cb::rescue_code_to_key(typed), key) << typed;

    std::string changed = no_dashes;
    changed[0] = changed[0] == 'A' ? 'C' : 'A';
    std::string with_nine = no_dashes;
    with_nine[10] = '9';
    const std::pair<std::string, std::string> refused[] = {
        {no_dashes.substr(0, 55), "救援碼長度不對(應為 56 字,目前 55 字),請對照紙條重新輸入"},
        {no_dashes + "A", "救援碼長度不對(應為 56 字,目前 57 字),請對照紙條重新輸入"},
        {changed, "救援碼檢查碼不符(可能抄錯或打錯一兩個字),請再核對一次"},
        {with_nine, "救援碼含無效字元,請對照紙條重新輸入"},
    };
    for (const auto& [typed, message] : refused)
        EXPECT_EQ(error_of<cb::RescueCodeError>([&] { cb::rescue_code_to_key(typed); }), message) << typed;
    EXPECT_EQ(error_of<cb::BackupCryptoError>([] { cb::key_to_rescue_code(std::string(31, 'k')); }),
              "金鑰格式錯誤");
}

// Decrypts a cloud backup by the published byte layout, apart from the
// program's own reader.
std::optional<std::string> read_by_layout(const std::string& file, const std::string& key) {
    if (file.size() < 33 || file.substr(0, 5) != "TWKB1") return std::nullopt;
    const std::string nonce = file.substr(5, 12);
    const std::string body = file.substr(17, file.size() - 17 - 16);
    std::string tag = file.substr(file.size() - 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    std::string out(body.size(), '\0');
    const std::string magic = "TWKB1";
    int n = 0, fin = 0;
    const auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, u(magic), 5) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, u(body),
                          static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &fin) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(n + fin));
    return out;
}

class CloudFileTest : public test::TempHomeTest {};

TEST_F(CloudFileTest, FileFollowsTheLayoutAndRefusesAlteredOrForeignFiles) {
    const std::string key = key_of(1);
    std::string archive = "PK\x03\x04";
    for (int i = 0; i < 300; ++i) archive.push_back(static_cast<char>(i * 13));
    write_file(root() / "a.zip", archive);
    cb::encrypt_file(root() / "a.zip", root() / "one.enc", key);
    cb::encrypt_file(root() / "a.zip", root() / "two.enc", key);
    const std::string one = read_file(root() / "one.enc");
    EXPECT_EQ(one.size(), 5 + 12 + archive.size() + 16);
    EXPECT_EQ(read_by_layout(one, key), archive);
    EXPECT_EQ(read_by_layout(read_file(root() / "two.enc"), key), archive);
    EXPECT_NE(one, read_file(root() / "two.enc"));  // a fresh nonce each time

    EXPECT_EQ(cb::decrypt_file(root() / "one.enc", root() / "back.zip", key), root() / "back.zip");
    EXPECT_EQ(read_file(root() / "back.zip"), archive);

    const std::string bad_key_or_altered = "解密失敗:救援碼(金鑰)不正確,或備份檔已損壞";
    EXPECT_EQ(error_of<cb::BackupCryptoError>(
                  [&] { cb::decrypt_file(root() / "one.enc", root() / "x.zip", key_of(2)); }),
              bad_key_or_altered);
    for (size_t i = 5; i < one.size(); ++i) {
        std::string flipped = one;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        write_file(root() / "flipped.enc", flipped);
        ASSERT_EQ(error_of<cb::BackupCryptoError>(
                      [&] { cb::decrypt_file(root() / "flipped.enc", root() / "x.zip", key); }),
                  bad_key_or_altered)
            << "byte " << i;
    }
    EXPECT_FALSE(fs::exists(root() / "x.zip"));

    const std::string foreign = "這不是本系統的雲端備份檔,或檔案已損壞";
    const std::string cases[] = {one.substr(0, 32), "TWKB2" + one.substr(5), archive, ""};
    for (const auto& bytes : cases) {
        write_file(root() / "foreign.enc", bytes);
        EXPECT_EQ(error_of<cb::BackupCryptoError>(
                      [&] { cb::decrypt_file(root() / "foreign.enc", root() / "x.zip", key); }),
                  foreign)
            << bytes.size();
    }
    EXPECT_EQ(error_of<cb::BackupCryptoError>(
                  [&] { cb::encrypt_file(root() / "a.zip", root() / "y.enc", std::string(16, 'k')); }),
              "金鑰格式錯誤");
}

TEST_F(CloudFileTest, OverdueAndReminderFollowTheDates) {
    // The clock stands at 2026-03-15.
    struct Overdue {
        const char* name;
        bool enabled;
        const char* last_upload;
        bool overdue;
    } overdue[] = {
        {"uploaded yesterday", true, "2026-03-14", false},
        {"two days ago", true, "2026-03-13", true},
        {"never uploaded", true, "", true},
        {"unreadable date", true, "14/03/2026", true},
        {"uploaded today", true, "2026-03-15", false},
        {"switched off", false, "2026-01-01", false},
    };
    for (const auto& c : overdue) {
        cb::save_settings({{"enabled", c.enabled}, {"last_upload_date", c.last_upload}});
        EXPECT_EQ(cb::is_overdue(), c.overdue) << c.name;
        EXPECT_EQ(cb::is_overdue("2026-03-15"), c.overdue) << c.name;
    }

    cb::Settings never;  // not enabled, never uploaded
    cb::Settings uploaded;
    uploaded.enabled = true;
    uploaded.last_upload_date = "2026-02-01";
    cb::Settings enabled_never = never;
    enabled_never.enabled = true;
    struct Remind {
        const char* name;
        std::optional<int64_t> days_in_use;
        bool orders;
        cb::Settings settings;
        const char* last_remind;
        bool remind;
    } remind[] = {
        {"six days in use", 6, true, never, "", false},
        {"seven days, reminded six days ago", 7, true, never, "2026-03-09", false},
        {"reminded seven days ago", 7, true, never, "2026-03-08", true},
        {"never reminded", 30, true, never, "", true},
        {"enabled, never uploaded", 30, true, enabled_never, "", true},
        {"enabled with an upload", 30, true, uploaded, "", false},
        {"no orders", 30, false, never, "", false},
        {"unreadable last reminder", 30, true, never, "someday", true},
    };
    for (const auto& c : remind)
        EXPECT_EQ(cb::should_remind_backup(c.days_in_use, c.orders, "2026-03-15", c.settings, c.last_remind),
                  c.remind)
            << c.name;

    cb::mark_reminded("2026-03-15");
    EXPECT_EQ(cb::get_settings().last_backup_reminder, "2026-03-15");
    EXPECT_EQ(cb::days_between("2026-02-27", "2026-03-01"), 2);
    EXPECT_EQ(cb::days_between("2026-03-15", "2026-03-14"), -1);
    EXPECT_FALSE(cb::days_between("2026-02-30", "2026-03-01"));
}

class CloudRunTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        relay = std::make_unique<test::FakeRelay>(root() / "relay");
        relay->configure();
        relay->enable_vault();
        add_cust("C1", "王小明", "0911");
        add_order("O1", "C1");
        add_line("O1", "襯衫");
    }
    void TearDown() override {
        relay.reset();
        ::unsetenv(TEST_CA_FILE_ENV);
        StoreTest::TearDown();
    }
    void switch_on() {
        cb::ensure_key();
        cb::save_settings({{"enabled", true}});
    }
    // Leftovers of a run in the backup folder.
    std::vector<std::string> backup_dir_files() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(config::BACKUP_DIR(), ec))
            out.push_back(e.path().filename().string());
        return out;
    }
    std::unique_ptr<test::FakeRelay> relay;
};

TEST_F(CloudRunTest, UploadRecordsTheDayAndRestoresThroughTheRescueCode) {
    switch_on();
    const auto [ok, msg] = cb::perform_cloud_backup(*db);
    ASSERT_TRUE(ok) << msg;
    const auto files = relay->vault_files();
    ASSERT_EQ(files.size(), 1u);
    char kb[32];
    std::snprintf(kb, sizeof kb, "%.0f", static_cast<double>(files[0].bytes.size()) / 1024.0);
    EXPECT_EQ(msg, "已上傳 backup_1.twkb(" + std::string(kb) + " KB)");
    EXPECT_EQ(files[0].bytes.substr(0, 5), "TWKB1");
    EXPECT_EQ(cb::get_settings().last_result, "成功:" + msg);
    EXPECT_EQ(cb::get_settings().last_upload_date, "2026-03-15");
    EXPECT_TRUE(backup_dir_files().empty());

    // On a new computer: the code on paper, the vault's list and download.
    const std::string code = cb::key_to_rescue_code(*cb::get_key());
    exec("DELETE FROM order_items");
    exec("DELETE FROM orders");
    ASSERT_EQ(list_cloud_backups().size(), 1u);
    const fs::path enc = download_cloud_backup(list_cloud_backups()[0].file, root() / "dl.enc");
    const std::string key = cb::rescue_code_to_key(code);
    cb::decrypt_file(enc, root() / "dl.zip", key);
    const auto [restored, why] = db->restore_from_file(root() / "dl.zip");
    ASSERT_TRUE(restored) << why;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = 'O1' AND cust_id = 'C1'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE oid = 'O1' AND item = '襯衫'"), 1);
}

TEST_F(CloudRunTest, FailuresAreRecordedAndLeaveNoTemporaryFile) {
    switch_on();
    cb::save_settings({{"last_upload_date", "2026-03-10"}});
    relay->script("POST", "/backup/shop1", FakeReply::json({{"ok", false}, {"error", "空間不足"}}));
    auto [ok, msg] = cb::perform_cloud_backup(*db);
    EXPECT_FALSE(ok);
    EXPECT_EQ(msg, "上傳失敗:空間不足");
    EXPECT_EQ(cb::get_settings().last_result, "失敗:上傳失敗:空間不足");
    EXPECT_EQ(cb::get_settings().last_upload_date, "2026-03-10");
    EXPECT_TRUE(backup_dir_files().empty());

    // A key wrapped on another computer no longer unwraps here.
    cb::save_settings({{"key", "dpapi:" + text::base64_encode(std::string(60, 'z'))}});
    std::tie(ok, msg) = cb::perform_cloud_backup(*db);
    EXPECT_FALSE(ok);
    EXPECT_EQ(cb::get_settings().last_result, "失敗:金鑰格式錯誤");
    EXPECT_TRUE(backup_dir_files().empty());
    EXPECT_TRUE(relay->vault_files().empty());
}

TEST_F(CloudRunTest, EarlyRefusalsLeaveTheLastResultAlone) {
    cb::save_settings({{"last_result", "成功:已上傳 old.twkb(3 KB)"}});
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    } cases[] = {
        {"off", [] {}, "雲端備份未啟用"},
        {"no key",
         [] {
             cb::save_settings({{"enabled", true}});
         },
         "尚未產生備份金鑰(請到設定頁啟用雲端備份)"},
        {"relay not set up",
         [] {
             cb::ensure_key();
             update_ui_settings([](Json& all) { all["line_relay"]["shop_id"] = ""; });
         },
         "中繼站連線未設定(雲端備份需先完成中繼站設定)"},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(cb::perform_cloud_backup(*db), std::make_pair(false, std::string(c.message))) << c.name;
        EXPECT_EQ(cb::get_settings().last_result, "成功:已上傳 old.twkb(3 KB)") << c.name;
    }
    EXPECT_TRUE(relay->received().empty());
    EXPECT_TRUE(backup_dir_files().empty());
}

TEST_F(CloudRunTest, KeyIsKeptOnceAndNeverStoredUnwrapped) {
    const auto [key, created] = cb::ensure_key();
    EXPECT_TRUE(created);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(cb::ensure_key(), std::make_pair(key, false));
    const std::string stored = read_ui_settings()["cloud_backup"]["key"];
    EXPECT_EQ(stored.rfind("dpapi:", 0), 0u);
    EXPECT_EQ(stored.find(text::base64_encode(key)), std::string::npos);

    // A secret box that cannot wrap: nothing is stored, the old value stays.
    write_file(platform::secret_key_path(), "short");
    EXPECT_THROW(cb::store_key(key_of(3)), std::runtime_error);
    EXPECT_EQ(read_ui_settings()["cloud_backup"]["key"], stored);
    cb::save_settings({{"key", ""}});
    EXPECT_THROW(cb::ensure_key(), std::runtime_error);
    EXPECT_FALSE(cb::get_settings().has_key);
    EXPECT_THROW(cb::store_key("short"), cb::BackupCryptoError);
}

TEST_F(CloudRunTest, SchedulerUploadsAnOverdueBackupAtItsNextPass) {
    switch_on();
    cb::save_settings({{"last_upload_date", "2026-03-12"}});
    BackgroundHooks hooks;
    cb::install_hooks(hooks, *db);
    db->set_background_hooks(hooks);
    db->backup_time = "23:00";  // before the daily time: only being overdue starts it
    ASSERT_TRUE(db->run_scheduler_pass());
    // The job waits its random delay (at most ten minutes) on the clock.
    bool sent = false;
    for (int i = 0; i < 50 && !sent; ++i) {
        Clock::advance(std::chrono::seconds(601));
        sent = test::wait_until([&] { return !relay->received("POST", "/backup/shop1").empty(); },
                                std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(sent);
    db->join_background_jobs();
    EXPECT_EQ(relay->vault_files().size(), 1u);
    EXPECT_EQ(cb::get_settings().last_upload_date, "2026-03-15");
    EXPECT_EQ(cb::get_settings().last_result.rfind("成功:已上傳 backup_1.twkb", 0), 0u);
}

}  // namespace
}  // namespace tw::net
