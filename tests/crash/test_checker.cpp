// The crash checker against a file the writer made: it passes what the
// writer did, passes a charge that a kill cut off before its answer, and
// catches a stored-value charge made twice even when the journal and the
// balance agree; it passes an edit, return or delete the store refused for
// a stale mark and catches one that was written all the same; and against
// the store's backup archive of it, which it passes whole and fails once
// broken.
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
#include "store/ledger.h"
#include "store/order_delete.h"
#include "store/order_pieces.h"
#include "store/order_return.h"
#include "store/order_save.h"
#include "store/orders.h"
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

// An acknowledged order of the file that `where` picks (a condition on
// orders `o`); empty when there is none.
std::string acknowledged_order(const std::string& where) {
    DatabaseManager db(config::DB_FILE(), false);
    for (const auto& a : read_acks(ack_file())) {
        if (a.kind != "order") continue;
        const auto hit = db.fetch_sql("SELECT 1 FROM orders o WHERE o.oid = ? AND " + where, {a.fields[0]});
        if (hit && !hit->empty()) return a.fields[0];
    }
    return {};
}

ledger::OrderMark mark_now(DatabaseManager& db, const std::string& oid) {
    const auto marks = ledger::order_marks(db, {oid});
    EXPECT_TRUE(marks && marks->count(oid)) << oid;
    return marks && marks->count(oid) ? marks->at(oid) : ledger::OrderMark{};
}

// A write the writer makes with a mark, its intent's fields, and the write
// made as a store that let a stale mark through would make it (with the
// mark as the order stands now).
struct MarkedWrite {
    std::string kind, oid;
    std::vector<std::string> fields;
    std::function<bool(DatabaseManager&)> apply;
};

// The paid order's lines with their methods and colours changed, its total kept.
MarkedWrite paid_edit(const std::string& oid) {
    DatabaseManager db(config::DB_FILE(), false);
    const auto found = orders::read_order(db, oid);
    const auto lines = stored_lines(db, oid);
    if (!found || !found.value || !lines) return {};
    const orders::OrderRow& o = *found.value;
    order_save::SaveRequest req;
    req.is_update_mode = true;
    req.header = {o.oid,           o.date,  o.cust_id,  o.cust_name, o.phone, "crash", o.payment_method,
                  o.expected_date, o.total, o.discount, o.rush_fee};
    const auto subtotals = db.fetch_sql("SELECT IFNULL(subtotal, 0) FROM order_items WHERE oid = ?", {oid});
    for (size_t i = 0; i < lines->size(); ++i) {
        const OrderLine& l = (*lines)[i];
        OrderPiece p;
        p.item = l.item;
        p.method = l.method == "水洗" ? "乾洗" : "水洗";
        p.tag = l.color.empty() ? "深藍" : "NONE";
        p.price = p.subtotal = subtotals ? subtotals->at(i).at(0).as_int() : 0;
        p.piece_uid = new_piece_uid();
        req.pieces.push_back(p);
    }
    const std::vector<std::string> fields{oid, o.cust_id, std::to_string(o.total),
                                          std::to_string(req.pieces.size()),
                                          lines_text(piece_lines(req.pieces))};
    return {"edit", oid, fields, [req](DatabaseManager& d) mutable {
                req.seen = mark_now(d, req.header.oid);
                return bool(order_save::run_order_save(d, order_save::SaveRequest(req)));
            }};
}

// The picked-up order (paid in cash, no storage fee) back to pending, its money kept.
MarkedWrite cash_return(const std::string& oid) {
    DatabaseManager db(config::DB_FILE(), false);
    const auto found = orders::read_order(db, oid);
    const auto lines = stored_lines(db, oid);
    if (!found || !found.value || !lines) return {};
    const orders::OrderRow& o = *found.value;
    const std::vector<std::string> fields{oid, o.cust_id, std::to_string(o.total - o.storage_fee),
                                          std::to_string(lines->size()), lines_text(*lines)};
    return {"return", oid, fields, [oid](DatabaseManager& d) {
                order_return::ReturnRequest req;
                req.orders = {{oid, false}};
                req.seen = {{oid, mark_now(d, oid)}};
                return bool(order_return::return_to_pending(d, req));
            }};
}

// The unpaid pending order deleted, nothing to refund.
MarkedWrite unpaid_delete(const std::string& oid) {
    DatabaseManager db(config::DB_FILE(), false);
    const auto found = orders::read_order(db, oid);
    if (!found || !found.value) return {};
    return {"delete", oid, {oid, found.value->cust_id, "0"}, [oid](DatabaseManager& d) {
                order_delete::DeleteRequest req;
                req.oids = {oid};
                req.operator_name = "crash";
                req.reason = std::string(order_delete::REASON_PENDING_LIST);
                req.seen = {{oid, mark_now(d, oid)}};
                return bool(order_delete::delete_orders(d, req));
            }};
}

TEST_F(CrashCheckerTest, PassesAWriteRefusedForAStaleMarkAndCatchesOneWrittenAllTheSame) {
    // A paid order to edit, a picked-up one paid in cash without a storage
    // fee to return, an unpaid one to delete: each of its own.
    const std::string paid_pending =
        "o.status = '待出' AND o.payment_method = '現金' AND NOT EXISTS (SELECT 1 FROM payment_events e "
        "WHERE e.oid = o.oid AND IFNULL(e.method, '') <> '現金')";
    const std::string cash_picked_up =
        "o.status = '已取件' AND IFNULL(o.storage_fee, 0) = 0 AND o.payment_method = '現金' AND NOT EXISTS "
        "(SELECT 1 FROM payment_events e WHERE e.oid = o.oid AND IFNULL(e.method, '') <> '現金')";
    const std::string unpaid_pending =
        "o.status = '待出' AND IFNULL(o.payment_method, '') IN ('', '未付') AND NOT EXISTS (SELECT 1 FROM "
        "payment_events e WHERE e.oid = o.oid)";
    std::string edit_oid, return_oid, delete_oid;
    for (int round = 0; round < 6; ++round) {
        write_some(round);
        edit_oid = acknowledged_order(paid_pending);
        return_oid = acknowledged_order(cash_picked_up);
        delete_oid = acknowledged_order(unpaid_pending);
        if (!edit_oid.empty() && !return_oid.empty() && !delete_oid.empty()) break;
    }
    ASSERT_FALSE(edit_oid.empty() || return_oid.empty() || delete_oid.empty())
        << "the writer left no order of each kind";
    const MarkedWrite writes[] = {paid_edit(edit_oid), cash_return(return_oid), unpaid_delete(delete_oid)};

    StoreChecker checker(true);
    const auto clean = checker.check(store_file(), read_acks(ack_file()));
    ASSERT_TRUE(clean.empty()) << clean.front();
    const auto line = [&](const MarkedWrite& w, const char* answer) {
        std::string out = w.kind + answer;
        for (const auto& f : w.fields) out += "\t" + f;
        append_line(out);
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.kind + " of " + w.oid);
        ASSERT_TRUE(w.apply);
        // Announced and refused, the order as it was: all holds.
        line(w, "?");
        line(w, "!");
        const auto refused = checker.check(store_file(), read_acks(ack_file()));
        EXPECT_TRUE(refused.empty()) << refused.front();

        // Announced and refused, yet written.
        line(w, "?");
        {
            DatabaseManager db(config::DB_FILE(), false);
            ASSERT_TRUE(w.apply(db));
        }
        line(w, "!");
        const auto written = checker.check(store_file(), read_acks(ack_file()));
        ASSERT_EQ(written.size(), 1u) << (written.empty() ? std::string("nothing found") : written.front());
        EXPECT_NE(written[0].find("acknowledged order " + w.oid + " is "), std::string::npos) << written[0];
    }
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
