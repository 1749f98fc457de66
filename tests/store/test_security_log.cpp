/*
 * Tests the wrapping of secrets with a key file and the error log's line format, rotation and
 * fallback folder. encrypt_secret and decrypt_secret meet only through the key at
 * secret_key_path(), created on first use, so removing or planting that file changes what can be
 * read. The log tests open the log, write through spdlog's default logger and flush before they
 * look at files.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "platform/core/error_log.h"
#include "platform/core/secret_box.h"
#include "platform/core/text.h"
#include "store/config.h"
#include "store/security.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

using SecretTest = test::TempHomeTest;

TEST_F(SecretTest, WrapsAndUnwrapsForThisUserOnly) {
    auto wrapped = encrypt_secret("老闆密碼123");
    ASSERT_TRUE(wrapped);
    EXPECT_TRUE(is_encrypted(*wrapped));
    EXPECT_EQ(wrapped->find("老闆"), std::string::npos);
    EXPECT_EQ(decrypt_secret(*wrapped), "老闆密碼123");
    // The mask drops the special mode bits; what remains must be exactly 0600.
    EXPECT_EQ(fs::status(platform::secret_key_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Another key file (another account or PC) reads the secret as empty.
    fs::remove(platform::secret_key_path());
    EXPECT_EQ(decrypt_secret(*wrapped), "");
    // Plain older values pass through; broken Base64 reads empty; empty stays empty.
    EXPECT_EQ(decrypt_secret("abc"), "abc");
    EXPECT_EQ(decrypt_secret("dpapi:!!not base64!!"), "");
    EXPECT_EQ(encrypt_secret(""), std::string());
    EXPECT_EQ(decrypt_secret(""), "");
}

TEST_F(SecretTest, ThreadsWrappingOnFirstUseShareOneKey) {
    // Sized before the threads start, so each writes its own element and needs no lock. Had two
    // threads made different keys, values wrapped with the lost one would not read back.
    std::vector<std::string> wrapped(8);
    std::vector<std::thread> th;
    for (size_t i = 0; i < wrapped.size(); ++i)
        th.emplace_back([&, i] { wrapped[i] = encrypt_secret("s" + std::to_string(i)).value_or(""); });
    for (auto& t : th) t.join();
    for (size_t i = 0; i < wrapped.size(); ++i)
        EXPECT_EQ(decrypt_secret(wrapped[i]), "s" + std::to_string(i));
}

TEST_F(SecretTest, ExistingKeyIsNeverReplaced) {
    // Planted before the first use: the bytes must be the same afterwards, and the planted key
    // must work.
    write_file(platform::secret_key_path(), std::string(32, 'k'));
    auto wrapped = encrypt_secret("x");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(read_file(platform::secret_key_path()), std::string(32, 'k'));
    EXPECT_EQ(decrypt_secret(*wrapped), "x");
}

using ErrorLogTest = test::TempHomeTest;

TEST_F(ErrorLogTest, LineFormatAndRotationNames) {
    auto path = platform::open_error_log(config::BASE_DIR());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, config::BASE_DIR() / "app_error.log");
    spdlog::info("not written");
    spdlog::warn("警告 {}", 1);
    spdlog::error("錯誤");
    spdlog::critical("Uncaught exception");
    platform::flush_error_log();
    std::string text = read_file(*path);
    std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[(WARNING|ERROR|CRITICAL)\] .+$)");
    int n = 0;
    for (const auto& l : text::split(text, '\n')) {
        // The newline that ends the last entry can leave an empty piece after the split.
        if (l.empty()) continue;
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        ++n;
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(text.find("not written"), std::string::npos);

    const std::string big(1000, 'x');
    // Some 9 MB, which has to exceed three times LOG_MAX_BYTES or the .3 file would not appear.
    for (int i = 0; i < 9000; ++i) spdlog::warn("{}", big);
    platform::flush_error_log();
    for (const char* suffix : {".1", ".2", ".3"}) EXPECT_TRUE(fs::exists(path->string() + suffix)) << suffix;
    EXPECT_FALSE(fs::exists(path->string() + ".4"));
    EXPECT_LE(fs::file_size(*path), platform::LOG_MAX_BYTES);
}

TEST_F(ErrorLogTest, FallsBackWhenDataFolderIsNotWritable) {
    // Permission bits do not stop root, but no user can create a folder beneath a regular file.
    if (::geteuid() == 0) {
        // root writes anywhere: make the data folder path a file instead.
        write_file(root() / "blocked", "");
        auto p = platform::open_error_log(root() / "blocked" / "data");
        ASSERT_TRUE(p);
        EXPECT_EQ(*p, platform::fallback_log_dir() / "app_error.log");
        return;
    }
    // Read and execute without write: the folder can be entered and listed, but no log can be
    // created in it.
    fs::permissions(home(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    auto p = platform::open_error_log(home());
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, platform::fallback_log_dir() / "app_error.log");
}

}  // namespace
}  // namespace tw
