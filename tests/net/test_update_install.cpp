/*
 * Follows an update from a signed manifest to the exchanged program folder. The first group serves
 * small zip packages from a fake HTTPS peer and calls apply_update, which stages a complete new
 * folder and leaves the install untouched; finalize_and_confirm then copies what changed since,
 * and leaves either a go file or a cancel file. The second group runs the shell script from
 * swap_script() as a real process, which acts on those files and moves the folders. The pending
 * stage, the frozen flag and the script timing are shared by the whole process, so the fixture has
 * to put them back after a test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "net/https_client.h"
#include "net/updater.h"
#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "support/fake_relay.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "update_signing.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tw::net {
namespace {

namespace up = updater;
using test::FakeReply;
using test::sha_hex;
using J = nlohmann::ordered_json;

struct Entry {
    std::string name, data;
    bool link = false;
};

// Writes the archive to `scratch` and returns its bytes. libzip does not copy the entry data
// handed over with a last argument of 0 and reads it only in zip_close, so `entries` must stay
// alive until then, and the file can be read back only after it.
std::string make_zip(const fs::path& scratch, const std::vector<Entry>& entries) {
    zip_t* za = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    for (const auto& e : entries) {
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        const zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        // The Unix mode sits in the upper 16 bits of the attributes: S_IFLNK | 0777 is 0xA1FF,
        // stored as 0xA1FF0000. The entry's data is then the link's target.
        if (e.link)
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    zip_close(za);
    std::ifstream in(scratch, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file that is missing or cannot be opened gives an empty string, so a comparison fails instead
// of throwing, and a wait can poll for a file yet to appear.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of the installed program parts, by relative path, with its bytes.
std::map<std::string, std::string> program_tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const char* part : up::PROGRAM_PARTS) {
        const fs::path p = dir / part;
        if (fs::is_regular_file(p)) out[part] = slurp(p);
        if (!fs::is_directory(p)) continue;
        // Folders get an entry as well, so a new empty folder would also show up as a difference.
        for (const auto& e : fs::recursive_directory_iterator(p))
            out[e.path().lexically_relative(dir).string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
    }
    return out;
}

// Gives -1 when the database or the table cannot be read, which keeps a failure apart from an
// empty table. SQLite accepts null handles in finalize and close, so one way out serves both
// cases.
int64_t count_rows(const fs::path& db_file) {
    sqlite3* c = nullptr;
    sqlite3_open_v2(db_file.c_str(), &c, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(c, "SELECT COUNT(*) FROM upd_probe", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(c);
    return n;
}

// home() plays the installed program, with an old exe, _internal and assets, and `db` is its open
// database. A test edits the manifest, applies it and looks at the staged folder.
class UpdateInstallTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        // The updater takes its trusted keys from this variable, so manifests signed by `release`
        // verify without a real publishing key.
        trusted = std::make_unique<test::ScopedEnv>(up::TEST_UPDATE_PUBKEYS_ENV, release.public_hex());
        up::set_frozen_for_test(true);
        // The script gives up at once: these tests look at the staged folder.
        up::set_swap_timing_for_test(std::pair{1, 0});
        dl = std::make_unique<test::FakeHttpsPeer>(root() / "dl");
        db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
        ASSERT_TRUE(db->execute_sql("CREATE TABLE upd_probe(x TEXT)"));
        write_file(home() / up::EXE_NAME, "old-exe");
        write_file(home() / "_internal" / "lib.so", "old-internal");
        write_file(home() / "assets" / "logo.png", "old-logo");
        write_file(home() / "ui_settings.json", "{}");
    }
    void TearDown() override {
        up::clear_pending_stage();
        up::set_frozen_for_test(std::nullopt);
        up::set_swap_timing_for_test(std::nullopt);
        db.reset();
        dl.reset();
        trusted.reset();
        ::unsetenv(TEST_CA_FILE_ENV);
        TempHomeTest::TearDown();
    }
    // Serves the package and signs a manifest for it; `before` edits it first.
    J manifest_for(const std::vector<Entry>& entries, const std::function<void(J&)>& before = nullptr) {
        const std::string pkg = make_zip(root() / "pkg_scratch.zip", entries);
        dl->always("GET", "/pkg.zip", FakeReply::raw(pkg));
        J m{{"version", "3.5.0"},
            {"url", dl->base_url() + "/pkg.zip"},
            {"sha256", sha_hex(pkg)},
            {"size", pkg.size()},
            {"notes", ""}};
        if (before) before(m);
        // The edit comes before the signature, so the signature fits the edited fields. What is
        // refused then is the content, not a broken signature.
        m["sig"] = release.sign_b64(up::manifest_payload(m));
        return m;
    }
    // Single parts at their content address; the manifest lists them signed.
    void add_parts(J& m, const std::string& exe, const std::string& internal_zip) {
        dl->always("GET", "/parts/" + sha_hex(exe), FakeReply::raw(exe));
        dl->always("GET", "/parts/" + sha_hex(internal_zip), FakeReply::raw(internal_zip));
        // signed_parts goes into the signed payload, so this must run inside `before`; called
        // after manifest_for it would break the signature.
        m["signed_parts"] = {{"exe", sha_hex(exe)},
                             {"internal", sha_hex(internal_zip)},
                             {"exe_size", exe.size()},
                             {"internal_size", internal_zip.size()}};
        // This half only says where to fetch. Its hashes have to agree with signed_parts, or
        // verification drops it.
        m["parts"] = {{"base", dl->base_url() + "/parts/"},
                      {"exe", {{"sha256", sha_hex(exe)}}},
                      {"internal", {{"sha256", sha_hex(internal_zip)}}}};
    }
    Outcome apply(const J& m) {
        return up::apply_update(m, home(), std::nullopt, std::nullopt, nullptr, db.get());
    }
    fs::path staged() const { return up::pending_stage().new_dir; }
    size_t package_gets() const { return dl->received("GET", "/pkg.zip").size(); }

    test::SigningKey release;
    std::unique_ptr<test::ScopedEnv> trusted;
    std::unique_ptr<test::FakeHttpsPeer> dl;
    std::unique_ptr<DatabaseManager> db;
    // The bytes differ from what add_parts serves, so a staged file tells which source it came
    // from.
    const std::vector<Entry> full{{"tidewick", "new-exe"}, {"_internal/lib.so", "new-internal"}};
};

TEST_F(UpdateInstallTest, FullPackageBuildsACompleteNewFolder) {
    write_file(home() / up::COMPONENT_FILE, R"({"exe_sha":"stale"})");
    write_file(home() / "assets" / "custom_logo.png", "shop-logo");
    const auto r = apply(manifest_for({{"tidewick", "new-exe"}, {"_internal/lib.so", "new-internal"}}));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "已開始更新,程式即將關閉並自動換版重啟");
    const fs::path nd = staged();
    EXPECT_EQ(nd.parent_path(), root() / up::WORK_AREA_NAME);
    EXPECT_EQ(slurp(nd / "tidewick"), "new-exe");
    // make_zip sets no executable bit, so 0755 has to come from the updater; without it the new
    // program could not be started.
    EXPECT_EQ(fs::status(nd / "tidewick").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(slurp(nd / "_internal" / "lib.so"), "new-internal");
    // No assets in the package: the installed ones, custom logo included.
    EXPECT_EQ(slurp(nd / "assets" / "logo.png"), "old-logo");
    EXPECT_EQ(slurp(nd / "assets" / "custom_logo.png"), "shop-logo");
    EXPECT_TRUE(fs::exists(nd / "laundry.db"));
    EXPECT_TRUE(fs::exists(nd / "ui_settings.json"));
    // No signed part hashes: no fingerprint to trust next time.
    EXPECT_FALSE(fs::exists(nd / up::COMPONENT_FILE));
    // The installed program is untouched.
    EXPECT_EQ(slurp(home() / "tidewick"), "old-exe");
}

TEST_F(UpdateInstallTest, OneTopFolderAndNewAssetsKeepTheCustomLogo) {
    write_file(home() / "assets" / "custom_logo.png", "shop-logo");
    const auto r = apply(manifest_for({{"Tidewick-3.5/tidewick", "new-exe"},
                                       {"Tidewick-3.5/_internal/lib.so", "new-internal"},
                                       {"Tidewick-3.5/assets/logo.png", "new-logo"}}));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(staged().filename(), "Tidewick-3.5");
    EXPECT_EQ(slurp(staged() / "assets" / "logo.png"), "new-logo");
    EXPECT_EQ(slurp(staged() / "assets" / "custom_logo.png"), "shop-logo");
}

TEST_F(UpdateInstallTest, SinglePartsAreUsedOnlyAsSigned) {
    // The part's paths are relative to _internal: "lib.so" here is staged as _internal/lib.so.
    const std::string internal_zip = make_zip(root() / "internal_scratch.zip", {{"lib.so", "part-internal"}});
    struct Case {
        const char* name;
        std::function<void(J&)> edit;
        bool full_package;
        std::string exe;
    };
    const std::vector<Case> cases = {
        {"installed exe has the signed hash", [&](J& m) { add_parts(m, "old-exe", internal_zip); }, false,
         "old-exe"},
        {"exe fetched", [&](J& m) { add_parts(m, "part-exe", internal_zip); }, false, "part-exe"},
        {"no signed internal hash",
         [&](J& m) {
             add_parts(m, "part-exe", internal_zip);
             // Erased before signing, so the manifest still verifies; only the way through single
             // parts is closed, and the full package is used.
             m["signed_parts"].erase("internal");
         },
         true, "new-exe"},
        {"served part differs from its signed hash",
         [&](J& m) {
             add_parts(m, "part-exe", internal_zip);
             // "tampered" and "part-exe" are both 8 bytes, so the size fits and only the hash can
             // tell them apart.
             dl->always("GET", "/parts/" + sha_hex("part-exe"), FakeReply::raw("tampered"));
         },
         true, "new-exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dl->clear_received();
        const auto r = apply(manifest_for(full, c.edit));
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(package_gets(), c.full_package ? 1u : 0u);
        EXPECT_EQ(slurp(staged() / "tidewick"), c.exe);
        if (!c.full_package) {
            EXPECT_EQ(slurp(staged() / "_internal" / "lib.so"), "part-internal");
            EXPECT_EQ(up::read_component(staged())["exe_sha"], sha_hex(c.exe));
        }
    }
}

TEST_F(UpdateInstallTest, UnsafeOrIncompletePackagesAreRefused) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"parent path",
         {{"tidewick", "x"}, {"../x", "evil"}},
         "更新失敗:更新包內有不安全的路徑(../x),已拒絕"},
        {"absolute path", {{"tidewick", "x"}, {"/x", "evil"}}, "更新失敗:更新包內有不安全的路徑(/x),已拒絕"},
        {"link",
         {{"tidewick", "x"}, {"_internal/l", "/etc/passwd", true}},
         "更新失敗:更新包內有不安全的路徑(_internal/l),已拒絕"},
        {"no executable", {{"_internal/lib.so", "x"}}, "更新包內找不到 tidewick(格式不符)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These packages are signed and match their hash and size, so the refusal comes from
        // looking inside the archive.
        const auto r = apply(manifest_for(c.entries));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(up::pending_stage().go_file.empty());
        EXPECT_FALSE(fs::exists(root() / "x"));
        EXPECT_EQ(slurp(home() / "tidewick"), "old-exe");
    }
}

TEST_F(UpdateInstallTest, RefusalsBeforeAnyDownload) {
    const J good = manifest_for(full);
    J unsigned_m = good;
    unsigned_m["version"] = "9.9.9";
    EXPECT_EQ(apply(unsigned_m).message, "更新清單簽章驗證失敗,為了安全已停止更新(請聯絡系統廠商)");
    // Signed, but without the package size the download would be held to.
    const J sizeless = manifest_for(full, [](J& m) { m.erase("size"); });
    EXPECT_EQ(apply(sizeless).message, "更新清單簽章驗證失敗,為了安全已停止更新(請聯絡系統廠商)");
    up::set_frozen_for_test(false);
    EXPECT_EQ(apply(good).message, "更新換版僅在打包後的程式可用(開發模式不執行,以免動到原始碼)");
    up::set_frozen_for_test(true);
    // The work area cannot be made where it must go.
    write_file(root() / "blocked", "a file");
    // `blocked` is a regular file, so no folder can be made under it. Only the start of the
    // message is compared, because the cause follows it.
    const auto r =
        up::apply_update(good, home(), std::nullopt, root() / "blocked" / "area", nullptr, db.get());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.starts_with("更新失敗:")) << r.message;
    EXPECT_EQ(package_gets(), 0u);
}

TEST_F(UpdateInstallTest, APackageLongerThanSignedLeavesTheInstallAsItWas) {
    const auto before = program_tree(home());
    // The signed size is one byte less than the zip served. It is edited before signing, so the
    // manifest verifies and the download itself has to refuse.
    const auto r = apply(manifest_for(full, [](J& m) { m["size"] = m["size"].get<std::uint64_t>() - 1; }));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "下載失敗:檔案比更新清單記載的大小還大,已捨棄");
    EXPECT_TRUE(up::pending_stage().go_file.empty());
    EXPECT_EQ(program_tree(home()), before);
    // Nothing of the refused package stays in the work area either.
    for (const auto& e : fs::recursive_directory_iterator(root() / up::WORK_AREA_NAME))
        EXPECT_NE(e.path().filename(), "update.zip");
}

TEST_F(UpdateInstallTest, ASecondUpdateRemovesTheFirstOnesFolders) {
    const fs::path area = root() / up::WORK_AREA_NAME;
    // Leftovers of an earlier run: its work, new and backup folders, each with a file inside, so
    // that removing them takes more than deleting an empty folder.
    for (const char* old : {"work_20260101_000000", "new_20260101_000000", "bak_20260101_000000"})
        write_file(area / old / "f", "x");
    ASSERT_TRUE(apply(manifest_for(full)).ok);
    for (const char* old : {"work_20260101_000000", "new_20260101_000000", "bak_20260101_000000"})
        EXPECT_FALSE(fs::exists(area / old)) << old;
}

TEST_F(UpdateInstallTest, LastSyncCarriesWritesMadeAfterStaging) {
    write_file(home() / "photos" / "A1" / "a.jpg", "aaaa");
    ASSERT_TRUE(db->execute_sql("INSERT INTO upd_probe VALUES ('before')"));
    ASSERT_TRUE(apply(manifest_for(full)).ok);
    const fs::path nd = staged();
    // This read opens the copy and can leave -wal and -shm files beside it. The last sync renews
    // the database, and an old journal next to a new file could be taken for its own.
    EXPECT_EQ(count_rows(nd / "laundry.db"), 1);

    ASSERT_TRUE(db->execute_sql("INSERT INTO upd_probe VALUES ('after')"));
    write_file(home() / "photos" / "A1" / "b.jpg", "bbbb");
    write_file(home() / "photos" / "A1" / "a.jpg", "AAAA");  // same size, changed in place
    // "aaaa" and "AAAA" have equal sizes and may be written within one tick of the clock, so the
    // time is pushed 5 seconds past the staged copy's to make the change visible.
    fs::last_write_time(home() / "photos" / "A1" / "a.jpg",
                        fs::last_write_time(nd / "photos" / "A1" / "a.jpg") + std::chrono::seconds(5));
    const auto r = up::finalize_and_confirm(db.get());
    ASSERT_TRUE(r.ok) << r.message;
    // Before anything opens the copy: the journal files of the first read are gone.
    for (const char* ext : {"-wal", "-shm"}) EXPECT_FALSE(fs::exists(nd / ("laundry.db" + std::string(ext))));
    EXPECT_EQ(count_rows(nd / "laundry.db"), 2);
    EXPECT_EQ(slurp(nd / "photos" / "A1" / "b.jpg"), "bbbb");
    EXPECT_EQ(slurp(nd / "photos" / "A1" / "a.jpg"), "AAAA");
    EXPECT_EQ(slurp(up::pending_stage().go_file), "go");
    // Writes stay blocked after the go-ahead: a row added now would reach only the old database
    // and be lost in the swap.
    EXPECT_TRUE(db->in_maintenance());
    EXPECT_FALSE(db->execute_sql("INSERT INTO upd_probe VALUES ('late')"));
}

TEST_F(UpdateInstallTest, AFailingLastSyncCancelsAndAllowsWritesAgain) {
    ASSERT_TRUE(apply(manifest_for(full)).ok);
    // Taken as a copy, because a failed sync clears the pending stage and the file paths are still
    // needed below.
    const auto stage = up::pending_stage();
    // A photo that cannot be copied: a folder stands where it must go.
    write_file(home() / "photos" / "c.jpg", "cccc");
    fs::create_directories(stage.new_dir / "photos" / "c.jpg" / "x");
    const auto r = up::finalize_and_confirm(db.get());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.starts_with("換版前同步照片失敗,本次不換版:")) << r.message;
    EXPECT_EQ(slurp(stage.cancel_file), r.message);
    EXPECT_FALSE(fs::exists(stage.go_file));
    EXPECT_TRUE(up::pending_stage().new_dir.empty());
    EXPECT_FALSE(db->in_maintenance());
    EXPECT_TRUE(db->execute_sql("INSERT INTO upd_probe VALUES ('still working')"));
}

// ---- the swap script, run as the program starts it ----

pid_t spawn(const std::vector<std::string>& args, const fs::path& log = "/dev/null") {
    // The pointers lead into `args`, which lives through the call; the list must end in a null
    // pointer.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added, so stderr joins the log only if this follows
    // the open.
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Two small shell programs stand for the old and new versions, and a sleeping process for the
// running app whose end the script waits for. `app` turns -1 once that process is gone.
class SwapScriptTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // A space, a dollar sign, both kinds of quote and a non-ASCII letter: a path left unquoted
        // in the script would break here.
        base = root() / "店 $HOME 'q\" x";
        cur = base / "cur";
        nw = base / "new";
        bak = base / "bak_1";
        program(cur, "old");
        program(nw, "new");
        write_file(base / "apply_update.sh", up::swap_script());
        app = app_arg = spawn({"sleep", "300"});
    }
    void TearDown() override {
        end_app();
        TempHomeTest::TearDown();
    }
    // A program that notes its own start beside itself.
    void program(const fs::path& dir, const std::string& tag) {
        // The tag and the place of started.txt tell which version ran and from where: after a
        // swap, cur/started.txt says "new".
        write_file(dir / "tidewick", "#!/bin/sh\necho " + tag + " > \"$(dirname \"$0\")/started.txt\"\n");
        fs::permissions(dir / "tidewick", fs::perms(0755));
    }
    void end_app() {
        // kill with -1 would signal every process this user may signal, so an ended app must not
        // get that far.
        if (app <= 0) return;
        ::kill(app, SIGTERM);
        // Reaping matters: an unreaped child keeps its process id, and a check by id would still
        // find it.
        int st = 0;
        ::waitpid(app, &st, 0);
        app = -1;
    }
    // Runs the script to its end and gives its log.
    std::string run(int rounds = 20) {
        const fs::path log = base / "swap.log";
        const pid_t s = spawn({"sh", (base / "apply_update.sh").string(), cur.string(), nw.string(),
                               bak.string(), (base / "swap.go").string(), (base / "swap.cancel").string(),
                               std::to_string(app_arg), std::to_string(rounds), "0"},
                              log);
        int st = 0;
        ::waitpid(s, &st, 0);
        return slurp(log);
    }
    fs::path base, cur, nw, bak;
    pid_t app = -1;
    pid_t app_arg = -1;  // the program's id as the script gets it, also once it ended
};

TEST_F(SwapScriptTest, GoAheadSwapsKeepsTheOldFolderAndRelaunches) {
    write_file(base / "swap.go", "go");
    end_app();
    const std::string log = run();
    EXPECT_NE(log.find("=== swap start ==="), std::string::npos) << log;
    EXPECT_NE(log.find("move CUR -> BAK (try 0)"), std::string::npos) << log;
    EXPECT_NE(log.find("[OK] swapped, relaunching"), std::string::npos) << log;
    // The file appears before the relaunched program has written its line.
    EXPECT_TRUE(test::wait_until([&] { return slurp(cur / "started.txt") == "new\n"; }));
    EXPECT_EQ(slurp(cur / "started.txt"), "new\n");
    EXPECT_TRUE(fs::exists(bak / "tidewick"));
    EXPECT_FALSE(fs::exists(nw));
}

TEST_F(SwapScriptTest, EveryOtherEndLeavesTheOldInstallWorking) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool app_ends;
        int rounds;
        std::string line;
        bool relaunched;
    };
    const std::vector<Case> cases = {
        {"cancel file", [&] { write_file(base / "swap.cancel", "disk full"); }, true, 20,
         "[CANCEL] update cancelled by app, nothing changed", false},
        {"no go-ahead", [] {}, true, 20, "[SKIP] no go-ahead from app, nothing changed", false},
        {"program outlives the rounds", [&] { write_file(base / "swap.go", "go"); }, false, 1,
         "[CANCEL] app still running, update aborted", false},
        {"new folder gone",
         [&] {
             write_file(base / "swap.go", "go");
             // The old folder has been moved to the backup by then, so the script must bring it
             // back before the relaunch.
             fs::remove_all(nw);
         },
         true, 20, "[FAIL] cannot move NEW, rollback", true},
        {"full backup folder in the way",
         [&] {
             write_file(base / "swap.go", "go");
             write_file(bak / "occupied", "x");
         },
         true, 20, "[FAIL] cannot move CUR after retries", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the last one's traces go first, and before setup(), which
        // writes the new go or cancel file. An old log would matter most: it is opened for
        // appending, and its lines would match again.
        fs::remove(base / "swap.go");
        fs::remove(base / "swap.cancel");
        fs::remove(base / "swap.log");
        fs::remove(cur / "started.txt");
        fs::remove_all(bak);
        program(nw, "new");
        // Only the case where the app outlives the rounds leaves it running; after the others a
        // new one is needed.
        if (app <= 0) app = app_arg = spawn({"sleep", "300"});
        c.setup();
        if (c.app_ends) end_app();
        const std::string log = run(c.rounds);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("[OK]"), std::string::npos) << log;
        if (c.relaunched) {
            EXPECT_TRUE(test::wait_until([&] { return slurp(cur / "started.txt") == "old\n"; }));
            EXPECT_EQ(slurp(cur / "started.txt"), "old\n");
        } else {
            EXPECT_FALSE(fs::exists(cur / "started.txt"));
        }
        EXPECT_TRUE(fs::exists(cur / "tidewick"));
    }
}

}  // namespace
}  // namespace tw::net
