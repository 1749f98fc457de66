// The checker of a crash round. It reads laundry.db through the bare SQLite
// API, so nothing of the store (migrations, backfill) touches the file before
// it is looked at.
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <variant>

#include "crash/crash.h"
#include "platform/core/text.h"
#include "store/config.h"
#include "store/sqlite_closer.h"

namespace tw::crash {

std::filesystem::path ack_file() {
    return config::BASE_DIR() / "crash_acks.log";
}
std::filesystem::path store_file() {
    return config::DB_FILE();
}

std::vector<Ack> read_acks(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Ack> out;
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
        auto parts = text::split(std::string_view(all).substr(start, nl - start), '\t');
        if (parts.empty() || parts[0].empty()) continue;
        Ack a{parts[0], {parts.begin() + 1, parts.end()}};
        out.push_back(std::move(a));
    }
    return out;
}

namespace {

using Param = std::variant<int64_t, std::string>;
using Table = std::vector<std::vector<std::string>>;

constexpr size_t MAX_PROBLEMS = 25;

class Reader {
public:
    explicit Reader(sqlite3* db) : db_(db) {}

    // Every column as text (NULL as empty); none with the reason in `error`.
    std::optional<Table> query(const std::string& sql, const std::vector<Param>& params = {}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db_);
            return std::nullopt;
        }
        for (size_t i = 0; i < params.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            if (const auto* v = std::get_if<int64_t>(&params[i]))
                sqlite3_bind_int64(st, at, *v);
            else {
                const auto& s = std::get<std::string>(params[i]);
                sqlite3_bind_text(st, at, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            }
        }
        Table out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                row.emplace_back(p ? p : "");
            }
            out.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return std::nullopt;
        return out;
    }
    // The first column of the first row as a number; none when there is no row.
    std::optional<int64_t> number(const std::string& sql, const std::vector<Param>& params = {}) {
        auto t = query(sql, params);
        if (!t || t->empty() || (*t)[0].empty()) return std::nullopt;
        return std::stoll((*t)[0][0].empty() ? "0" : (*t)[0][0]);
    }

    std::string error;

private:
    sqlite3* db_;
};

struct Check {
    explicit Check(Reader& r) : rd(r) {}
    Reader& rd;
    std::vector<std::string> problems;
    bool has_archive = false;  // the void archive is made by the first delete

    void fail(std::string p) {
        if (problems.size() < MAX_PROBLEMS) problems.push_back(std::move(p));
    }
    int64_t count(const std::string& sql, const std::vector<Param>& params) {
        auto n = rd.number(sql, params);
        if (!n) fail("query failed: " + rd.error + " | " + sql);
        return n.value_or(0);
    }

    int64_t archived(const std::string& oid) {
        return has_archive ? count("SELECT COUNT(*) FROM voided_orders WHERE oid = ?", {oid}) : 0;
    }

    // Charges minus refunds of each order match what the order row says was
    // paid; a deleted order has had all of it handed back (the writer deletes
    // only orders it can refund in full).
    void ledger() {
        auto rows = rd.query(
            "SELECT o.oid, IFNULL(o.total, 0), IFNULL(o.payment_method, ''), "
            "(SELECT IFNULL(SUM(e.amount), 0) FROM payment_events e WHERE e.oid = o.oid) FROM orders o");
        if (!rows) return fail("orders unreadable: " + rd.error);
        for (const auto& r : *rows) {
            const bool paid = !r[2].empty() && r[2] != "未付";
            const int64_t want = paid ? std::stoll(r[1]) : 0;
            if (std::stoll(r[3]) != want)
                fail("order " + r[0] + " (" + (paid ? r[2] : "unpaid") + ", total " + r[1] + ") has net " +
                     r[3] + " in the payment ledger, expected " + std::to_string(want));
        }
        auto gone = rd.query(
            "SELECT oid, SUM(amount) FROM payment_events WHERE oid NOT IN (SELECT oid FROM orders) "
            "GROUP BY oid HAVING SUM(amount) <> 0");
        if (!gone) return fail("payment_events unreadable: " + rd.error);
        for (const auto& r : *gone)
            fail("deleted order " + r[0] + " keeps net " + r[1] + " in the payment ledger");
    }

    // Each balance is the sum of its journal, and each journal row's
    // balance-after is the running sum up to it.
    void wallets() {
        auto custs = rd.query("SELECT id, IFNULL(balance, 0) FROM customers");
        auto logs = rd.query(
            "SELECT id, cust_id, IFNULL(amount, 0), IFNULL(balance_after, 0) FROM transaction_logs "
            "ORDER BY id");
        if (!custs || !logs) return fail("wallet unreadable: " + rd.error);
        std::map<std::string, int64_t> running;
        std::map<std::string, std::string> last_after;
        for (const auto& r : *logs) {
            const int64_t now = running[r[1]] += std::stoll(r[2]);
            if (std::stoll(r[3]) != now)
                fail("journal row " + r[0] + " of customer " + r[1] + " says balance " + r[3] +
                     ", its journal adds up to " + std::to_string(now));
            last_after[r[1]] = r[3];
        }
        for (const auto& c : *custs) {
            const auto it = last_after.find(c[0]);
            const std::string last = it == last_after.end() ? "0" : it->second;
            if (c[1] != last)
                fail("customer " + c[0] + " has balance " + c[1] + ", the last journal row says " + last);
        }
    }

    void topup(const Ack& a) {
        const auto& f = a.fields;  // token, customer, amount, bonus
        const int64_t amount = std::stoll(f[2]), bonus = std::stoll(f[3]);
        const std::string type = amount < 0 ? "退款" : "儲值";
        const std::string note = amount < 0 ? "櫃台退款" : "櫃台入金";
        const int64_t main_rows = count(
            "SELECT COUNT(*) FROM transaction_logs WHERE staff = ? AND cust_id = ? AND trans_type = ? AND "
            "note = ? "
            "AND amount = ?",
            {f[0], f[1], type, note, amount});
        const int64_t all_rows = count("SELECT COUNT(*) FROM transaction_logs WHERE staff = ?", {f[0]});
        if (main_rows != 1 || all_rows != (bonus > 0 ? 2 : 1))
            fail("acknowledged top-up " + f[0] + " (" + f[2] + " + bonus " + f[3] + ") has " +
                 std::to_string(all_rows) + " journal rows");
    }

    void order(const Ack& a) {
        const auto& f = a.fields;  // oid, customer, total, method, lines
        auto row = rd.query(
            "SELECT cust_id, IFNULL(total, 0), IFNULL(payment_method, ''), status FROM orders "
            "WHERE oid = ?",
            {f[0]});
        if (!row) return fail("orders unreadable: " + rd.error);
        if (row->empty()) {
            if (archived(f[0]) == 0)
                fail("acknowledged order " + f[0] + " is neither stored nor in the void archive");
            return;
        }
        const auto& r = (*row)[0];
        const int64_t lines = count("SELECT COUNT(*) FROM order_items WHERE oid = ?", {f[0]});
        if (r[0] != f[1] || lines != std::stoll(f[4]))
            fail("acknowledged order " + f[0] + " is stored with customer " + r[0] + " and " +
                 std::to_string(lines) + " lines, acknowledged " + f[1] + " and " + f[4]);
        if (f[3] != "-" && r[2] != f[3])
            fail("acknowledged order " + f[0] + " paid by " + f[3] + " reads " + r[2]);
        if (r[3] == "待出" && r[1] != f[2])
            fail("pending order " + f[0] + " has total " + r[1] + ", saved " + f[2]);
    }

    void pickup(const Ack& a) {
        for (const auto& oid : text::split(a.fields[0], ',')) {
            const int64_t n = count(
                "SELECT COUNT(*) FROM orders WHERE oid = ? AND status = '已取件' AND IFNULL(pickup_time, '') "
                "<> ''",
                {oid});
            if (n != 1) fail("acknowledged pickup of " + oid + " is not stored as picked up");
        }
    }

    void deletion(const Ack& a) {
        const auto& f = a.fields;  // oid, customer, refund
        const int64_t live = count("SELECT COUNT(*) FROM orders WHERE oid = ?", {f[0]}) +
                             count("SELECT COUNT(*) FROM order_items WHERE oid = ?", {f[0]});
        if (live != 0 || archived(f[0]) < 1)
            fail("acknowledged delete of " + f[0] + " is not stored as deleted");
        const int64_t refund = std::stoll(f[2]);
        if (refund <= 0) return;
        const int64_t wallet = count(
            "SELECT COUNT(*) FROM transaction_logs WHERE cust_id = ? AND trans_type = '退款-刪除' AND note = "
            "? "
            "AND amount = ?",
            {f[1], "刪除退款:" + f[0], refund});
        const int64_t event =
            count("SELECT COUNT(*) FROM payment_events WHERE oid = ? AND kind = 'refund' AND amount = ?",
                  {f[0], -refund});
        if (wallet < 1 || event < 1)
            fail("acknowledged refund of " + f[2] + " for deleted order " + f[0] + " is missing");
    }

    // Wallet payments with the same customer, note and amount are counted together.
    void wallet_payments(const std::vector<Ack>& acks) {
        std::map<std::tuple<std::string, std::string, int64_t>, int64_t> want;
        for (const auto& a : acks)
            if (a.kind == "sv") ++want[{a.fields[0], a.fields[1], std::stoll(a.fields[2])}];
        for (const auto& [key, n] : want) {
            const auto& [cust, note, amount] = key;
            const int64_t have = count(
                "SELECT COUNT(*) FROM transaction_logs WHERE cust_id = ? AND trans_type = '消費' AND note = "
                "? "
                "AND amount = ?",
                {cust, note, -amount});
            if (have < n)
                fail("customer " + cust + " has " + std::to_string(have) + " wallet payments \"" + note +
                     "\" of " + std::to_string(amount) + ", acknowledged " + std::to_string(n));
        }
    }
};

const std::map<std::string, size_t> FIELDS = {
    {"topup", 4}, {"order", 5}, {"pickup", 3}, {"delete", 3}, {"sv", 3}};

}  // namespace

std::vector<std::string> check_store(const std::filesystem::path& db_file, const std::vector<Ack>& acks) {
    // Killed before the store made its file: nothing can have been acknowledged.
    if (!std::filesystem::exists(db_file)) {
        if (acks.empty()) return {};
        return {db_file.string() + " is missing after " + std::to_string(acks.size()) +
                " acknowledged writes"};
    }
    SqliteCloser conn;
    if (sqlite3_open_v2(db_file.c_str(), &conn.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return {"cannot open " + db_file.string() + ": " + (conn.db ? sqlite3_errmsg(conn.db) : "no memory")};
    Reader rd(conn.db);
    Check c(rd);
    auto ok = rd.query("PRAGMA integrity_check");
    if (!ok || ok->size() != 1 || (*ok)[0][0] != "ok") {
        std::string why = ok ? "" : rd.error;
        if (ok)
            for (const auto& r : *ok) why += r[0] + "; ";
        c.fail("integrity_check: " + why);
        return c.problems;
    }
    // Killed before the store's first start committed its tables.
    if (c.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'orders'", {}) == 0) {
        if (!acks.empty())
            c.fail("the store's tables are missing after " + std::to_string(acks.size()) +
                   " acknowledged writes");
        return c.problems;
    }
    // A committed payment must survive a power cut: the file stays in WAL mode.
    auto mode = rd.query("PRAGMA journal_mode");
    if (!mode || mode->empty() || (*mode)[0][0] != "wal")
        c.fail("journal mode is " + (mode && !mode->empty() ? (*mode)[0][0] : rd.error) + ", not wal");
    c.has_archive =
        c.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'voided_orders'", {}) > 0;
    c.ledger();
    c.wallets();
    for (const auto& a : acks) {
        const auto it = FIELDS.find(a.kind);
        if (it == FIELDS.end() || a.fields.size() != it->second) {
            c.fail("unreadable acknowledgement: " + a.kind);
            continue;
        }
        if (a.kind == "topup")
            c.topup(a);
        else if (a.kind == "order")
            c.order(a);
        else if (a.kind == "pickup")
            c.pickup(a);
        else if (a.kind == "delete")
            c.deletion(a);
    }
    c.wallet_payments(acks);
    return c.problems;
}

}  // namespace tw::crash
