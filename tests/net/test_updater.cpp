/*
 * Exercises the updater up to the point where a package lies verified on disk: the manifest's
 * signature, the comparison of versions, the look-up over several relay addresses and the download
 * itself. UpdaterTest builds manifests in the publisher's form and signs them with a key that the
 * updater is told to trust. DownloadTest adds a TLS server whose routes answer in different ways,
 * from a normal file to one that stalls, and its handlers share counters and a release flag with
 * the test. The dl.invalid addresses occur only as manifest text and are not fetched.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "net/https_client.h"
#include "net/relay_client.h"
#include "net/updater.h"
#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/config.h"
#include "support/fake_relay.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/tls_test_server.h"
#include "update_signing.h"

namespace fs = std::filesystem;

namespace tw::net {
namespace {

namespace up = updater;
using test::FakeReply;
using J = nlohmann::ordered_json;
using test::sha_hex;
using test::SigningKey;

// `release` is the key the updater trusts through the environment; `stranger` signs just as
// validly but is not on that list.
class UpdaterTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        trusted = std::make_unique<test::ScopedEnv>(up::TEST_UPDATE_PUBKEYS_ENV, release.public_hex());
    }
    void TearDown() override {
        trusted.reset();
        ::unsetenv(TEST_CA_FILE_ENV);
        TempHomeTest::TearDown();
    }
    std::string log_text() {
        platform::flush_error_log();
        return read_file(config::BASE_DIR() / "app_error.log");
    }
    // A manifest as the publisher makes it; `before` changes it before signing.
    J manifest(const std::string& version, const SigningKey& by,
               const std::function<void(J&)>& before = nullptr) const {
        // The sizes are the lengths of the hashed texts: "package" 7, "exe" 3, "internal" 8,
        // "assets" 6. signed_parts is what the signature covers, while parts only tells where to
        // fetch.
        J m{{"version", version},
            {"url", "https://dl.invalid/pkg.zip"},
            {"sha256", sha_hex("package")},
            {"size", 7},
            {"notes", "修正收據列印\n加快啟動"},
            {"signed_parts",
             {{"exe", sha_hex("exe")},
              {"internal", sha_hex("internal")},
              {"assets", sha_hex("assets")},
              {"exe_size", 3},
              {"internal_size", 8},
              {"assets_size", 6}}},
            {"parts",
             {{"base", "https://dl.invalid/parts/"},
              {"exe", {{"sha256", sha_hex("exe")}}},
              {"internal", {{"sha256", sha_hex("internal")}}},
              {"assets", {{"sha256", sha_hex("assets")}}}}}};
        if (before) before(m);
        m["sig"] = by.sign_b64(up::manifest_payload(m));
        return m;
    }
    SigningKey release, stranger;
    std::unique_ptr<test::ScopedEnv> trusted;
};

TEST_F(UpdaterTest, SignatureCoversEverySignedField) {
    const J plain = manifest("3.5.0", release);
    // The fields stand in a fixed order: version, package hash, three part hashes, notes, then the
    // sizes 7, 3, 8 and 6. The notes enter as a hash, so a bar or line break in them cannot pass
    // for a field border.
    EXPECT_EQ(up::manifest_payload(plain), "upd.v2|3.5.0|" + sha_hex("package") + "|" + sha_hex("exe") + "|" +
                                               sha_hex("internal") + "|" + sha_hex("assets") + "|" +
                                               sha_hex("修正收據列印\n加快啟動") + "|7|3|8|6");
    EXPECT_EQ(up::signed_size(plain), 7u);
    EXPECT_EQ(up::signed_size(plain, "internal"), 8u);
    auto upper = [](J& m) {
        std::string s = m["sha256"];
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        m["sha256"] = s;
    };
    // `before` edits ahead of signing and gives a manifest that was published that way; `after`
    // edits a signed one, as if changed on its way. Without `keys` the list from the environment
    // is used.
    struct Case {
        const char* name;
        std::function<void(J&)> before, after;
        std::optional<std::vector<std::string>> keys;
        bool verified;
        // verify_manifest also edits the manifest: when a hash in `parts` differs from its signed
        // one, it removes `parts` but still returns true, which leaves the full package to be
        // used. The manifests refused here keep the block.
        bool parts_kept;
    } cases[] = {
        {"as published", nullptr, nullptr, std::nullopt, true, true},
        {"version changed", nullptr, [](J& m) { m["version"] = "3.5.1"; }, std::nullopt, false, true},
        {"package hash changed", nullptr, [](J& m) { m["sha256"] = sha_hex("other"); }, std::nullopt, false,
         true},
        {"signed part changed", nullptr, [](J& m) { m["signed_parts"]["assets"] = sha_hex("x"); },
         std::nullopt, false, true},
        {"one character of the notes", nullptr, [](J& m) { m["notes"] = "修正收據列印\n加快啟勳"; },
         std::nullopt, false, true},
        {"63-digit hash", [](J& m) { m["sha256"] = sha_hex("package").substr(1); }, nullptr, std::nullopt,
         false, true},
        {"upper-case hash", upper, nullptr, std::nullopt, true, true},
        {"served part differs from the signed one", nullptr,
         [](J& m) { m["parts"]["internal"]["sha256"] = sha_hex("evil"); }, std::nullopt, true, false},
        {"another key", nullptr, nullptr, std::vector<std::string>{stranger.public_hex()}, false, true},
        {"second key of the list", nullptr, nullptr,
         std::vector<std::string>{stranger.public_hex(), release.public_hex()}, true, true},
        {"bad Base64", nullptr, [](J& m) { m["sig"] = "***"; }, std::nullopt, false, true},
        {"package size changed", nullptr, [](J& m) { m["size"] = 8; }, std::nullopt, false, true},
        {"part size changed", nullptr, [](J& m) { m["signed_parts"]["exe_size"] = 4; }, std::nullopt, false,
         true},
        {"signed without the package size", [](J& m) { m.erase("size"); }, nullptr, std::nullopt, false,
         true},
        {"signed without a part's size", [](J& m) { m["signed_parts"].erase("assets_size"); }, nullptr,
         std::nullopt, false, true},
        {"no assets part and no assets size",
         [](J& m) {
             // Hash, size and address go together here. With the size alone removed, as in the
             // case above, a signed hash has no size to go with it and the manifest is refused.
             m["signed_parts"].erase("assets");
             m["signed_parts"].erase("assets_size");
             m["parts"].erase("assets");
         },
         nullptr, std::nullopt, true, true},
        {"negative size", nullptr, [](J& m) { m["size"] = -7; }, std::nullopt, false, true},
        {"no signature", nullptr, [](J& m) { m.erase("sig"); }, std::nullopt, false, true},
        {"version of the wrong type", nullptr, [](J& m) { m["version"] = 35; }, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        J m = manifest("3.5.0", release, c.before);
        if (c.after) c.after(m);
        EXPECT_EQ(up::verify_manifest(m, c.keys), c.verified) << c.name;
        EXPECT_EQ(m.contains("parts"), c.parts_kept) << c.name;
    }
}

TEST_F(UpdaterTest, VersionsCompareByTheirThreeNumbers) {
    // Both directions are asked, so equal versions have to give false twice. "3.4" counts as
    // 3.4.0, a fourth number is ignored and "abc" reads as 0.0.0. In "v3.10.0" against "3.9.9" the
    // numbers 10 and 9 decide, where a comparison as text would put 3.9.9 ahead.
    struct Case {
        const char* remote;
        const char* current;
        bool newer;
        bool older;
    } cases[] = {
        {"3.4", "3.4.0", false, false},     {"v3.10.0", "3.9.9", true, false},
        {"3.4.0.1", "3.4.0", false, false}, {" 3.5.0 ", "3.4.9", true, false},
        {"3.4.0", "3.4.1", false, true},    {"abc", "0.0.0", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(up::is_newer(c.remote, c.current), c.newer) << c.remote << " " << c.current;
        EXPECT_EQ(up::is_newer(c.current, c.remote), c.older) << c.remote << " " << c.current;
    }
    EXPECT_EQ(up::parse_version("v3.10.2-beta"), (std::array<int, 3>{3, 10, 2}));
    EXPECT_EQ(up::current_version(), "3.4.0");
}

TEST_F(UpdaterTest, LookUpTakesTheFirstRelayThatAnswers) {
    test::FakeRelay first(root() / "first"), second(root() / "second");
    test::ScopedEnv relays(TEST_RELAY_URLS_ENV, first.base_url() + "/," + second.base_url());
    EXPECT_EQ(up::manifest_urls(), (std::vector<std::string>{first.base_url() + "/update/latest",
                                                             second.base_url() + "/update/latest"}));

    // The first names the running version: the fallback is not asked.
    first.always("GET", "/update/latest", FakeReply::json(manifest("3.4.0", release)));
    second.always("GET", "/update/latest", FakeReply::json(manifest("3.6.0", release)));
    // The second relay has 3.6.0 on offer, so an empty result proves that the first readable
    // answer ends the search, even when it brings nothing new.
    EXPECT_FALSE(up::check_for_update());
    ASSERT_EQ(first.received().size(), 1u);
    EXPECT_EQ(first.received()[0].header("user-agent"), "Tidewick-Updater");
    EXPECT_TRUE(second.received().empty());

    // A newer version signed by a stranger is ignored and logged.
    first.always("GET", "/update/latest", FakeReply::json(manifest("3.5.0", stranger)));
    // A bad signature ends the search as well; the second relay's good manifest is not tried.
    EXPECT_FALSE(up::check_for_update());
    EXPECT_NE(log_text().find("更新清單 v3.5.0 簽章驗證失敗,已忽略(不會下載)"), std::string::npos);
    EXPECT_TRUE(second.received().empty());

    // The first down or answering nonsense: the second answers.
    for (const FakeReply& broken : {FakeReply::json({{"error", "busy"}}, 503), FakeReply::raw("<html>")}) {
        first.always("GET", "/update/latest", broken);
        // A 503 and a body that is not JSON both count as no answer, so the search goes on to the
        // next address.
        const auto found = up::check_for_update();
        ASSERT_TRUE(found);
        EXPECT_EQ((*found)["version"], "3.6.0");
        EXPECT_TRUE(found->contains("parts"));
    }
    EXPECT_NE(log_text().find("查更新失敗(" + first.base_url() + "/update/latest):"), std::string::npos);

    // A manifest above 64 KiB is not read, however well signed: the next address answers.
    J huge = manifest("3.7.0", release, [](J& m) { m["notes"] = std::string(200 * 1024, 'x'); });
    first.always("GET", "/update/latest", FakeReply::json(huge));
    const auto past_huge = up::check_for_update();
    ASSERT_TRUE(past_huge);
    EXPECT_EQ((*past_huge)["version"], "3.6.0");
    EXPECT_NE(log_text().find("查更新失敗(" + first.base_url() + "/update/latest):清單超過 64 KiB,不讀"),
              std::string::npos);

    test::ScopedEnv down(TEST_RELAY_URLS_ENV, "https://127.0.0.1:1," + second.base_url());
    const auto found = up::check_for_update();
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["version"], "3.6.0");
}

// Serves one 200 KiB file in several ways. `package` is the true content: a download is right or
// wrong by comparison with its bytes, length and hash.
class DownloadTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        // The second term shifts the pattern, so it does not repeat every 256 bytes: byte 0 is 0,
        // and byte 256 is 1792 + 1, cut to 1. A block written twice or out of place then changes
        // the hash.
        for (int i = 0; i < 200 * 1024; ++i) package.push_back(static_cast<char>(i * 7 + i / 251));
        server = std::make_unique<test::TlsTestServer>(root() / "dl");
        auto& s = server->server();
        s.Get("/pkg.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(package, "application/zip");
        });
        s.Get("/chunked.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            // No Content-Length goes out this way, so the client cannot know the total in advance.
            // The 204800 bytes leave as 20 writes of 10000 and one of 4800.
            res.set_chunked_content_provider(
                "application/zip", [this](size_t offset, httplib::DataSink& sink) {
                    // The offset reaches the package size after the last write; done() then closes
                    // the body, and without it the client would wait for more.
                    if (offset >= package.size()) {
                        sink.done();
                        return true;
                    }
                    const size_t n = std::min<size_t>(10000, package.size() - offset);
                    return sink.write(package.data() + offset, n);
                });
        });
        // A few bytes, then nothing until the test ends.
        s.Get("/stall.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip",
                                             [this](size_t offset, httplib::DataSink& sink) {
                                                 if (offset == 0) return sink.write(package.data(), 100);
                                                 std::unique_lock lk(release_mu);
                                                 // The flag is tested under the lock, so a release
                                                 // that comes before this wait is not missed and a
                                                 // stray wake-up does not end it.
                                                 release_cv.wait(lk, [this] { return released; });
                                                 return false;
                                             });
        });
        // More than any signed size, without a length: counts what it sent.
        s.Get("/endless.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip",
                                             [this](size_t offset, httplib::DataSink& sink) {
                                                 // The cap of 64 MiB ends the handler even if the
                                                 // client never hangs up.
                                                 if (offset >= (64u << 20)) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 sent = offset + 16384;
                                                 return sink.write(package.data(), 16384);
                                             });
        });
        s.Get("/busy.zip", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_content("try later", "text/plain");
        });
        s.Get("/missing.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.status = 404;
            res.set_content("no such file", "text/plain");
        });
        server->start();
    }
    void TearDown() override {
        {
            // A handler may still be waiting in /stall.zip. It has to be let go before the server
            // is taken down, since it uses this fixture's members and would hold up a shutdown
            // that waits for it.
            std::lock_guard lk(release_mu);
            released = true;
        }
        release_cv.notify_all();
        server.reset();
        UpdaterTest::TearDown();
    }
    std::string url(const char* path) const { return server->base_url() + path; }
    std::string package;
    std::atomic<int> hits{0};
    std::atomic<size_t> sent{0};
    std::mutex release_mu;
    std::condition_variable release_cv;
    bool released = false;
    std::unique_ptr<test::TlsTestServer> server;
};

TEST_F(DownloadTest, ReportsProgressAndKeepsOnlyAMatchingFile) {
    struct Case {
        const char* name;
        const char* path;
        std::string sha;
        bool ok;
        std::string message;
        // Says whether progress fractions are expected; false for the 404 too, where there is no
        // package to report on.
        bool has_length;
    } cases[] = {
        {"with a length", "/pkg.zip", "  " + sha_hex(package) + " ", true, "ok", true},
        {"upper-case hash, no length", "/chunked.zip", "", true, "ok", false},
        {"mismatch", "/pkg.zip", sha_hex("another"), false, "檔案雜湊不符(下載損毀或被竄改),已捨棄", true},
        {"not found", "/missing.zip", sha_hex(package), false, "下載失敗:更新伺服器拒絕了這次下載(HTTP 404)",
         false},
    };
    std::string upper = sha_hex(package);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The second row was left without a hash because its upper-case form is made here; the index
    // must follow if rows move.
    cases[1].sha = upper;
    for (const auto& c : cases) {
        const fs::path dest = root() / "pkg.zip";
        std::vector<double> fractions;
        std::vector<std::string> phases;
        const auto [ok, message, _] = up::download_and_verify(
            url(c.path), c.sha, package.size(), dest, std::chrono::seconds(30),
            [&](const std::string& phase, std::optional<double> f, const std::string&) {
                // The values are noted before the throw, which happens on every call. A download
                // must not fail because the progress display does.
                if (phases.empty() || phases.back() != phase) phases.push_back(phase);
                if (f) fractions.push_back(*f);
                throw std::runtime_error("a broken progress screen");
            });
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(fs::exists(dest), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(read_file(dest), package) << c.name;
        }
        if (c.has_length) {
            ASSERT_GE(fractions.size(), 3u) << c.name;  // 64 KiB blocks of 200 KiB
            EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << c.name;
            EXPECT_DOUBLE_EQ(fractions.back(), 1.0) << c.name;
            EXPECT_EQ(phases, (std::vector<std::string>{"download", "verify"})) << c.name;
        } else {
            // The signed size is known here as well, yet no fraction is reported: it is based on
            // the length the server announces.
            EXPECT_TRUE(fractions.empty()) << c.name;
        }
        std::error_code ec;
        fs::remove(dest, ec);
    }

    // Starting from zero lets the check below prove that none of these calls reached the server.
    hits = 0;
    for (const char* bad : {"", "abc", "g123"}) {
        EXPECT_EQ(up::download_and_verify(url("/pkg.zip"), bad, package.size(), root() / "x.zip").message,
                  "更新檔缺少檢查碼,已拒絕下載");
    }
    const auto sizeless =
        up::download_and_verify(url("/pkg.zip"), sha_hex(package), std::nullopt, root() / "x.zip");
    EXPECT_FALSE(sizeless);
    EXPECT_EQ(sizeless.message, "更新檔缺少檢查碼,已拒絕下載");
    EXPECT_EQ(hits, 0);
    EXPECT_FALSE(fs::exists(root() / "x.zip"));
}

TEST_F(DownloadTest, AFileOfAnotherSizeThanSignedIsRefused) {
    const fs::path dest = root() / "part.zip";
    // Longer: refused once it passes the signed size, long before the sender is done.
    auto r = up::download_and_verify(url("/endless.zip"), sha_hex(package), 100000, dest);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, "下載失敗:檔案比更新清單記載的大小還大,已捨棄");
    EXPECT_FALSE(fs::exists(dest));
    // Socket buffers take in data that the client never reads, so the bound is loose: 16 MiB out
    // of the 64 the route could send.
    EXPECT_LT(sent.load(), size_t(16) << 20);
    // Longer with its length announced: refused before the body.
    r = up::download_and_verify(url("/pkg.zip"), sha_hex(package), package.size() - 1, dest);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, "下載失敗:檔案比更新清單記載的大小還大,已捨棄");
    EXPECT_FALSE(fs::exists(dest));
    // Shorter than signed: the hash check's answer, and no file kept.
    r = up::download_and_verify(url("/pkg.zip"), sha_hex(package), package.size() + 1, dest);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, "檔案雜湊不符(下載損毀或被竄改),已捨棄");
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(DownloadTest, AStalledDownloadIsAbandoned) {
    // The 60-second window, shortened for the test.
    test::ScopedEnv window(up::TEST_UPDATE_STALL_SECONDS_ENV, "1");
    // The time-out for the whole transfer is 60 seconds, far above the 1-second window, so the
    // stall rule is what ends it. The 100 bytes sent stay below the 1 KB asked for.
    const auto [ok, message, _] = up::download_and_verify(url("/stall.zip"), sha_hex(package), package.size(),
                                                          root() / "s.zip", std::chrono::seconds(60));
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "下載失敗:下載停滯(1 秒內收不到 1 KB),已放棄");
}

// Failures read in the shop's words by kind, never in libcurl's English.
TEST_F(DownloadTest, FailuresAreToldByKindInTheShopsWords) {
    // A disk that is full: every write fails with ENOSPC.
    const fs::path full = root() / "full.zip";
    // Writes go through the link to the device. Clean-up after a failure must leave the link
    // alone, which the last check looks at.
    fs::create_symlink("/dev/full", full);
    struct Case {
        const char* name;
        std::string url;
        fs::path dest;
        // The limit on the whole transfer. In the time-out case 1 second is far below the
        // 60-second stall window, so this limit is reached first and the message differs from that
        // of a stall.
        std::chrono::milliseconds timeout;
        const char* message;
    } const cases[] = {
        {"refused by the server", url("/missing.zip"), root() / "a.zip", std::chrono::seconds(30),
         "下載失敗:更新伺服器拒絕了這次下載(HTTP 404)"},
        {"server in trouble", url("/busy.zip"), root() / "b.zip", std::chrono::seconds(30),
         "下載失敗:更新伺服器暫時無法提供檔案(HTTP 503),請稍後再試"},
        {"no connection", "https://127.0.0.1:1/pkg.zip", root() / "c.zip", std::chrono::seconds(30),
         "下載失敗:無法連線到更新伺服器,請確認網路連線後再試"},
        {"time-out", url("/stall.zip"), root() / "d.zip", std::chrono::seconds(1),
         "下載失敗:連線逾時(網路太慢或沒有回應),請稍後再試"},
        {"disk full", url("/pkg.zip"), full, std::chrono::seconds(30),
         "下載失敗:磁碟空間已滿,請先清出空間再更新"},
    };
    for (const auto& c : cases) {
        const auto [ok, message, _] =
            up::download_and_verify(c.url, sha_hex(package), package.size(), c.dest, c.timeout);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(full)) << "the disk's file was not removed";
}

}  // namespace
}  // namespace tw::net
