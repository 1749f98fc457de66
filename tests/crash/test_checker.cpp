// The crash checker against a file the writer made: it passes what the
// writer did, passes a charge that a kill cut off before its answer, and
// catches a stored-value charge made twice even when the journal and the
// balance agree; and against the store's backup archive of it, which it
// passes whole and fails once broken.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "crash/crash.h"
#include "store/config.h"
#include "store/database.h"
#include "store/sqlite_closer.h"
#include "store/wallet.h"
#include "support/temp_home.h"
#include "support/zip_read.h"

namespace tw::crash {
namespace {

class CrashCheckerTest : public test::TempHomeTest {
protected:
    // A writer that closes on its own after a few writes per thread.
    void write_some(int round) {
        WriterOptions w;
        w.seed = 7;
        w.round = round;
        w.max_ops = 60;
        ASSERT_EQ(run_writer(w), 0);
    }
    void append_line(const std::string& line) {
        std::ofstream(ack_file(), std::ios::app | std::ios::binary) << line << '\n';
    }
    // The first acknowledged stored-value charge announced only once. A
    // pickup whose charge lost a race for the balance is announced and
    // never made; tried again for the same sum it is announced twice, and
    // the checker then rightly lets one more charge of it pass.
    std::optional<Ack> first_charge() {
        const auto acks = read_acks(ack_file());
        for (const auto& a : acks) {
            if (a.kind != "sv") continue;
            const auto announced = std::count_if(acks.begin(), acks.end(), [&](const Ack& b) {
                return b.kind == "sv?" && b.fields == a.fields;
            });
            if (announced == 1) return a;
        }
        return std::nullopt;
    }
    // An acknowledged top-up, as the writer makes one, so the customer's
    // balance covers the charges below whatever the writer's threads left.
    void top_up_for(const Ack& sv) {
        const int64_t amount = 2 * std::stoll(sv.fields[2]);
        const std::string tag = "r9w9n9";  // in the writer's form, so the checker reads it
        DatabaseManager db(config::DB_FILE(), false);
        ASSERT_TRUE(db.execute_transaction(
            wallet::build_balance_adjust_ops(db, sv.fields[0], "儲值", amount, "櫃台入金", tag)));
        append_line("topup\t" + tag + "\t" + sv.fields[0] + "\t" + std::to_string(amount) + "\t0");
    }
    // The charge made again through the store's own builder: journal row and
    // balance move together, as a doubled charge by the program would.
    void charge(const Ack& sv) {
        DatabaseManager db(config::DB_FILE(), false);
        ASSERT_TRUE(db.execute_transaction(
            wallet::build_balance_deduct_ops(db, {sv.fields[0], std::stoll(sv.fields[2]), sv.fields[1]})));
    }
};

TEST_F(CrashCheckerTest, CatchesADoubledChargeButNotOneCutOffByAKill) {
    // Enough writes that some were paid from the wallet.
    for (int round = 0; round < 4 && !first_charge(); ++round) write_some(round);
    const auto sv = first_charge();
    ASSERT_TRUE(sv) << "the writer made no stored-value charge";
    top_up_for(*sv);

    StoreChecker checker(true);
    const auto clean = checker.check(store_file(), read_acks(ack_file()));
    EXPECT_TRUE(clean.empty()) << clean.front();

    // Announced, made, and killed before the answer: the checker accepts it.
    append_line("sv?\t" + sv->fields[0] + "\t" + sv->fields[1] + "\t" + sv->fields[2]);
    charge(*sv);
    const auto in_flight = checker.check(store_file(), read_acks(ack_file()));
    EXPECT_TRUE(in_flight.empty()) << in_flight.front();

    // Made once more with nobody announcing it: a doubled charge.
    charge(*sv);
    const auto doubled = checker.check(store_file(), read_acks(ack_file()));
    ASSERT_EQ(doubled.size(), 1u);
    EXPECT_NE(doubled[0].find("wallet payments \"" + sv->fields[1] + "\""), std::string::npos) << doubled[0];
    // A checker starting afresh on the same file sees it too.
    EXPECT_EQ(StoreChecker(true).check(store_file(), read_acks(ack_file())), doubled);
}

// A zip holding `data` as its one entry `name`, as any zip tool writes it.
void write_zip(const std::filesystem::path& p, const std::string& name, const std::string& data) {
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(za), 0);
}

// Runs `sql` over a database file given as bytes; answers the file after it.
std::string changed_db(const std::filesystem::path& scratch, const std::string& bytes, const char* sql) {
    std::ofstream(scratch, std::ios::binary | std::ios::trunc) << bytes;
    {
        SqliteCloser c;
        EXPECT_EQ(sqlite3_open_v2(scratch.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(c.db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c.db);
        EXPECT_GT(sqlite3_changes(c.db), 0) << sql;
    }
    std::ifstream in(scratch, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(CrashCheckerTest, CatchesABrokenBackupArchive) {
    write_some(0);
    std::filesystem::path good;
    {
        DatabaseManager db(config::DB_FILE(), false);
        const auto made = db.perform_local_backup();
        ASSERT_TRUE(made.ok) << made.error;
        good = made.path;
    }
    // Beside it, the one the scheduler may have made while the writer ran.
    const auto made = backup_archives();
    EXPECT_NE(std::find(made.begin(), made.end(), good), made.end());
    for (const auto& zip : made) {
        const auto whole = check_archive(zip);
        EXPECT_TRUE(whole.empty()) << whole.front();
    }

    const std::string archive = read_file(good);
    const std::string db = test::zip_entry(good, "laundry.db");
    ASSERT_FALSE(db.empty());
    const auto broken = root() / "broken.zip";
    const auto scratch = root() / "scratch.db";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"cut off halfway", [&] { write_file(broken, archive.substr(0, archive.size() / 2)); },
         "does not open as a zip archive"},
        {"a byte of the packed database changed",
         [&] {
             std::string b = archive;
             b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x5a);
             write_file(broken, b);
         },
         "does not read"},
        {"no database inside", [&] { write_zip(broken, "orders.db", db); }, "holds no laundry.db"},
        {"every page past the first wiped at its head",
         [&] {
             const unsigned field =
                 (static_cast<unsigned char>(db[16]) << 8) | static_cast<unsigned char>(db[17]);
             const size_t page = field == 1 ? 65536 : field;
             std::string b = db;
             for (size_t at = page; at + 8 <= b.size(); at += page) b.replace(at, 8, 8, '\xff');
             write_zip(broken, "laundry.db", b);
         },
         "integrity_check"},
        {"paid orders' totals changed beside their ledger",
         [&] {
             write_zip(broken, "laundry.db",
                       changed_db(scratch, db,
                                  "UPDATE orders SET total = total + 1 "
                                  "WHERE IFNULL(payment_method, '') NOT IN ('', '未付')"));
         },
         "in the payment ledger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const auto problems = check_archive(broken);
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(problems[0].rfind("backup broken.zip ", 0), 0u) << problems[0];
        EXPECT_NE(problems[0].find(c.says), std::string::npos) << problems[0];
    }
}

}  // namespace
}  // namespace tw::crash
