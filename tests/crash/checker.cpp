// The checker of a crash round. It reads laundry.db through the bare SQLite
// API, so nothing of the store (migrations, backfill) touches the file before
// it is looked at; a backup archive is read as a restore reads it.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "crash/crash.h"
#include "platform/core/text.h"
#include "store/config.h"
#include "store/restore_archive.h"
#include "store/restore_limits.h"
#include "store/sqlite_closer.h"

namespace tw::crash {

std::filesystem::path ack_file() {
    return config::BASE_DIR() / "crash_acks.log";
}
std::filesystem::path store_file() {
    return config::DB_FILE();
}

std::vector<std::filesystem::path> backup_archives() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(config::BACKUP_DIR(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // Unfinished archives and snapshots start with "." and never count.
        const std::string name = it->path().filename().string();
        if (name.rfind("laundry_", 0) == 0 && it->path().extension() == ".zip") out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void read_new_acks(const std::filesystem::path& file, uint64_t& offset, std::vector<Ack>& into) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(offset));
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
        auto parts = text::split(std::string_view(all).substr(start, nl - start), '\t');
        if (parts.empty() || parts[0].empty()) continue;
        into.push_back({parts[0], {parts.begin() + 1, parts.end()}});
    }
    offset += start;
}

std::vector<Ack> read_acks(const std::filesystem::path& file) {
    std::vector<Ack> out;
    uint64_t offset = 0;
    read_new_acks(file, offset, out);
    return out;
}

std::string lines_text(std::vector<OrderLine> lines) {
    const auto key = [](const OrderLine& l) { return std::tie(l.item, l.method, l.color, l.color2); };
    std::sort(lines.begin(), lines.end(),
              [&](const OrderLine& a, const OrderLine& b) { return key(a) < key(b); });
    std::string out;
    for (const auto& l : lines)
        out += (out.empty() ? "" : ";") + l.item + "/" + l.method + "/" + l.color + "/" + l.color2;
    return out;
}

namespace {

constexpr const char* PENDING = "待出";
constexpr const char* PICKED_UP = "已取件";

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

const std::map<std::string, size_t> FIELDS = {
    {"topup", 4},   {"order", 6},   {"pickup", 3}, {"sv", 3},      {"sv?", 3},
    {"scan", 3},    {"edit", 5},    {"edit?", 5},  {"edit!", 5},   {"return", 5},
    {"return?", 5}, {"return!", 5}, {"delete", 3}, {"delete?", 3}, {"delete!", 3},
};

using ChargeKey = std::tuple<std::string, std::string, int64_t>;  // customer, note, amount

}  // namespace

// What earlier checks verified and read, kept for the next one.
struct StoreChecker::State {
    bool sole_writer = false;
    size_t verified = 0;  // acknowledgements checked so far

    // Stored-value charges: acknowledged, announced, and found in the journal.
    struct Charges {
        int64_t acked = 0, announced = 0, stored = 0;
    };
    std::map<ChargeKey, Charges> charges;

    // The states each order may be in: its last acknowledged write, and an
    // edit or return announced after it whose answer the kill cut off (one
    // the store refused is dropped once its refusal is read). Empty once it
    // was deleted.
    struct Expect {
        std::string cust, total;
        int64_t lines = 0;
        std::string lines_text;  // lines_text() of its lines
        std::string status;      // pending or picked up
        bool operator==(const Expect&) const = default;
    };
    std::map<std::string, std::vector<Expect>> orders;
    // Orders whose delete was announced and neither acknowledged nor
    // refused: the kill may have cut it off after its commit.
    std::set<std::string> deleting;

    // The journal rows read so far: up to id `journal_seen`, with their
    // count and sums to see that none of them changed since.
    int64_t journal_seen = 0, journal_rows = 0, journal_amounts = 0, journal_afters = 0;
    std::map<std::string, int64_t> balances;  // each customer's journal sum
    struct TopUpRow {
        std::string cust, type, note;
        int64_t amount = 0;
    };
    std::unordered_map<std::string, std::vector<TopUpRow>> top_ups;  // by the writer's tag

    // Scan-payment records read so far, by trade number: their status and amount.
    int64_t records_seen = 0;
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> records;
};

namespace {

struct Check {
    Check(Reader& r, StoreChecker::State& s) : rd(r), st(s) {}
    Reader& rd;
    StoreChecker::State& st;
    std::vector<std::string> problems;
    bool has_archive = false;       // the void archive is made by the first delete
    std::set<std::string> touched;  // orders named by the new acknowledgements
    // Orders a return was announced for, in any round so far: a return is
    // announced before its transaction, so an order not among them was
    // never returned. One that was may have given its payment back and
    // left the picked-up list (then been deleted) since its pickup.
    std::set<std::string> returns;

    void fail(std::string p) {
        if (problems.size() < MAX_PROBLEMS) problems.push_back(std::move(p));
    }
    int64_t count(const std::string& sql, const std::vector<Param>& params) {
        auto n = rd.number(sql, params);
        if (!n) fail("query failed: " + rd.error + " | " + sql);
        return n.value_or(0);
    }

    // PRAGMA integrity_check answers "ok"; false (and the problem) otherwise.
    bool intact() {
        auto ok = rd.query("PRAGMA integrity_check");
        if (ok && ok->size() == 1 && (*ok)[0][0] == "ok") return true;
        std::string why = ok ? "" : rd.error;
        if (ok)
            for (const auto& r : *ok) why += r[0] + "; ";
        fail("integrity_check: " + why);
        return false;
    }
    bool has_table(const char* name) {
        return count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                     {std::string(name)}) > 0;
    }

    int64_t archived(const std::string& oid) {
        return has_archive ? count("SELECT COUNT(*) FROM voided_orders WHERE oid = ?", {oid}) : 0;
    }

    // Charges minus refunds of each order match what the order row says was
    // paid; a deleted order has had all of it handed back (the writer deletes
    // only orders it can refund in full, and returns only orders it refunds
    // in full or that keep their money whole). Only the orders that break it
    // are read.
    void ledger() {
        auto rows = rd.query(
            "SELECT o.oid, IFNULL(o.total, 0), IFNULL(o.payment_method, ''), IFNULL(e.net, 0) FROM orders o "
            "LEFT JOIN (SELECT oid, SUM(amount) AS net FROM payment_events GROUP BY oid) e ON e.oid = o.oid "
            "WHERE IFNULL(e.net, 0) <> CASE WHEN IFNULL(o.payment_method, '') NOT IN ('', '未付') "
            "THEN IFNULL(o.total, 0) ELSE 0 END");
        if (!rows) return fail("orders unreadable: " + rd.error);
        for (const auto& r : *rows) {
            const bool paid = !r[2].empty() && r[2] != "未付";
            fail("order " + r[0] + " (" + (paid ? r[2] : "unpaid") + ", total " + r[1] + ") has net " + r[3] +
                 " in the payment ledger, expected " + (paid ? r[1] : "0"));
        }
        auto gone = rd.query(
            "SELECT oid, SUM(amount) FROM payment_events WHERE oid NOT IN (SELECT oid FROM orders) "
            "GROUP BY oid HAVING SUM(amount) <> 0");
        if (!gone) return fail("payment_events unreadable: " + rd.error);
        for (const auto& r : *gone)
            fail("deleted order " + r[0] + " keeps net " + r[1] + " in the payment ledger");
    }

    // Each journal row's balance-after is the running sum of its customer's
    // rows up to it, and each balance is that sum. Rows read before must be
    // as they were; only the rows added since are read.
    void wallets() {
        auto old = rd.query(
            "SELECT COUNT(*), IFNULL(SUM(amount), 0), IFNULL(SUM(balance_after), 0) FROM transaction_logs "
            "WHERE id <= ?",
            {st.journal_seen});
        if (!old || old->empty()) return fail("wallet unreadable: " + rd.error);
        const auto& o = (*old)[0];
        if (std::stoll(o[0]) != st.journal_rows || std::stoll(o[1]) != st.journal_amounts ||
            std::stoll(o[2]) != st.journal_afters)
            fail("journal rows up to " + std::to_string(st.journal_seen) + " changed since the last check: " +
                 o[0] + " rows now, " + std::to_string(st.journal_rows) + " before");
        auto rows = rd.query(
            "SELECT id, IFNULL(cust_id, ''), IFNULL(amount, 0), IFNULL(balance_after, 0), "
            "IFNULL(trans_type, ''), IFNULL(note, ''), IFNULL(staff, '') FROM transaction_logs WHERE id > ? "
            "ORDER BY id",
            {st.journal_seen});
        if (!rows) return fail("wallet unreadable: " + rd.error);
        for (const auto& r : *rows) {
            const int64_t amount = std::stoll(r[2]), after = std::stoll(r[3]);
            const int64_t now = st.balances[r[1]] += amount;
            if (after != now)
                fail("journal row " + r[0] + " of customer " + r[1] + " says balance " + r[3] +
                     ", its journal adds up to " + std::to_string(now));
            if (r[4] == "消費") ++st.charges[{r[1], r[5], -amount}].stored;
            // The writer's top-ups carry its tag "r<round>w<thread>n<step>" as staff.
            if (r[6].size() > 1 && r[6][0] == 'r' && std::isdigit(static_cast<unsigned char>(r[6][1])))
                st.top_ups[r[6]].push_back({r[1], r[4], r[5], amount});
            st.journal_seen = std::stoll(r[0]);
            ++st.journal_rows;
            st.journal_amounts += amount;
            st.journal_afters += after;
        }
        auto custs = rd.query("SELECT id, IFNULL(balance, 0) FROM customers");
        if (!custs) return fail("wallet unreadable: " + rd.error);
        for (const auto& c : *custs) {
            const auto it = st.balances.find(c[0]);
            const int64_t sum = it == st.balances.end() ? 0 : it->second;
            if (std::stoll(c[1]) != sum)
                fail("customer " + c[0] + " has balance " + c[1] + ", its journal adds up to " +
                     std::to_string(sum));
        }
    }

    // Scan-payment records added since the last check.
    void records() {
        auto rows = rd.query(
            "SELECT id, IFNULL(api_order_id, ''), IFNULL(status, ''), IFNULL(amount, 0) FROM payment_records "
            "WHERE id > ? ORDER BY id",
            {st.records_seen});
        if (!rows) return fail("payment_records unreadable: " + rd.error);
        for (const auto& r : *rows) {
            st.records[r[1]].emplace_back(r[2], r[3]);
            st.records_seen = std::stoll(r[0]);
        }
    }

    void topup(const Ack& a) {
        const auto& f = a.fields;  // tag, customer, amount, bonus
        const int64_t amount = std::stoll(f[2]), bonus = std::stoll(f[3]);
        const std::string type = amount < 0 ? "退款" : "儲值";
        const std::string note = amount < 0 ? "櫃台退款" : "櫃台入金";
        const auto it = st.top_ups.find(f[0]);
        const auto& rows = it == st.top_ups.end() ? std::vector<StoreChecker::State::TopUpRow>{} : it->second;
        int64_t main_rows = 0;
        for (const auto& r : rows)
            if (r.cust == f[1] && r.type == type && r.note == note && r.amount == amount) ++main_rows;
        if (main_rows != 1 || static_cast<int64_t>(rows.size()) != (bonus > 0 ? 2 : 1))
            fail("acknowledged top-up " + f[0] + " (" + f[2] + " + bonus " + f[3] + ") has " +
                 std::to_string(rows.size()) + " journal rows");
    }

    void order(const Ack& a) {
        const auto& f = a.fields;  // oid, customer, total, method, lines, their text
        st.orders[f[0]] = {{f[1], f[2], std::stoll(f[4]), f[5], PENDING}};
        touched.insert(f[0]);
        if (f[3] == "-") return;
        if (returns.count(f[0])) return;
        auto row = rd.query("SELECT IFNULL(payment_method, '') FROM orders WHERE oid = ?", {f[0]});
        if (!row) return fail("orders unreadable: " + rd.error);
        if (!row->empty() && (*row)[0][0] != f[3])
            fail("acknowledged order " + f[0] + " paid by " + f[3] + " reads " + (*row)[0][0]);
    }

    // An edit announced: until its answer is read, the order may be in the
    // state before or after it. Its acknowledgement leaves the state after
    // it; its refusal, the states before.
    void edit(const Ack& a) {
        const auto& f = a.fields;  // oid, customer, total, lines, their text
        const StoreChecker::State::Expect e{f[1], f[2], std::stoll(f[3]), f[4], PENDING};
        auto& states = st.orders[f[0]];
        const char answer = a.kind.back();
        if (answer == '?') {
            states.push_back(e);
        } else if (answer == '!') {
            // The state it announced; the write refused changed nothing.
            const auto it = std::find(states.rbegin(), states.rend(), e);
            if (it != states.rend()) states.erase(std::next(it).base());
        } else {
            states = {e};
        }
        touched.insert(f[0]);
    }

    // A return announced: as an edit, the order may stand before or after it
    // (its total less the storage fee, pending again with no pickup time)
    // until its answer is read; refused, it stays picked up.
    void returned(const Ack& a) { edit(a); }

    // A delete announced: until its answer is read, the order may be gone;
    // refused, it stays.
    void delete_announced(const Ack& a, bool refused) {
        if (refused)
            st.deleting.erase(a.fields[0]);
        else
            st.deleting.insert(a.fields[0]);
        touched.insert(a.fields[0]);
    }

    // The orders named by this round's acknowledgements are in one of their
    // expected states: the same customer and lines (item, method, colours),
    // the same status, and the same total while still pending (a pickup may
    // spread a discount or fee). A pending state may read picked up: a
    // pickup the kill cut off before its answer, or another writer's. A
    // picked-up order has its pickup time, a pending one none.
    void order_states() {
        for (const auto& oid : touched) {
            const auto& states = st.orders[oid];
            if (states.empty()) continue;  // deleted: checked with its acknowledgement
            auto row = rd.query(
                "SELECT cust_id, IFNULL(total, 0), IFNULL(status, ''), IFNULL(pickup_time, '') FROM orders "
                "WHERE oid = ?",
                {oid});
            if (!row) return fail("orders unreadable: " + rd.error);
            if (row->empty()) {
                if (!st.deleting.count(oid))
                    fail("acknowledged order " + oid + " is gone, and no delete of it was left unanswered");
                else if (archived(oid) == 0)
                    fail("acknowledged order " + oid + " is neither stored nor in the void archive");
                continue;
            }
            const auto& r = (*row)[0];
            auto items = rd.query(
                "SELECT IFNULL(item, ''), IFNULL(method, ''), IFNULL(color, ''), IFNULL(color2, '') FROM "
                "order_items WHERE oid = ?",
                {oid});
            if (!items) return fail("order_items unreadable: " + rd.error);
            std::vector<OrderLine> stored;
            for (auto& i : *items) stored.push_back({i[0], i[1], i[2], i[3]});
            const auto lines = static_cast<int64_t>(stored.size());
            const std::string text = lines_text(std::move(stored));
            if ((r[2] == PICKED_UP) == r[3].empty())
                fail("order " + oid + " is stored " + r[2] + " with pickup time \"" + r[3] + "\"");
            bool matches = false;
            for (const auto& e : states)
                matches = matches || (e.cust == r[0] && e.lines == lines && e.lines_text == text &&
                                      (e.status == r[2] || (e.status == PENDING && r[2] == PICKED_UP)) &&
                                      (r[2] != PENDING || e.total == r[1]));
            if (!matches) {
                const auto& last = states.back();
                fail("acknowledged order " + oid + " is stored " + r[2] + " with customer " + r[0] +
                     ", total " + r[1] + " and lines " + text + ", acknowledged " + last.status + ", " +
                     last.cust + ", " + last.total + " and " + last.lines_text);
            }
        }
    }

    void pickup(const Ack& a) {
        for (const auto& oid : text::split(a.fields[0], ',')) {
            // From here on it stays picked up until a return.
            for (auto& e : st.orders[oid]) e.status = PICKED_UP;
            touched.insert(oid);
            if (returns.count(oid)) continue;
            const int64_t n = count(
                "SELECT COUNT(*) FROM orders WHERE oid = ? AND status = '已取件' AND IFNULL(pickup_time, '') "
                "<> ''",
                {oid});
            if (n != 1) fail("acknowledged pickup of " + oid + " is not stored as picked up");
        }
    }

    void scan(const Ack& a) {
        const auto& f = a.fields;  // trade number, oids, amount
        const auto it = st.records.find(f[0]);
        const size_t n = it == st.records.end() ? 0 : it->second.size();
        if (n != 1 || it->second[0].first != "success" || it->second[0].second != f[2])
            fail("acknowledged scan payment " + f[0] + " for " + f[1] + " has " + std::to_string(n) +
                 " records, expected one of " + f[2] + " marked success");
    }

    void deletion(const Ack& a) {
        const auto& f = a.fields;  // oid, customer, refund
        st.orders[f[0]].clear();
        st.deleting.erase(f[0]);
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
        if (wallet != 1 || event != 1)
            fail("acknowledged refund of " + f[2] + " for deleted order " + f[0] + " is stored " +
                 std::to_string(wallet) + " times in the journal and " + std::to_string(event) +
                 " times in the ledger");
    }

    // Every acknowledged stored-value charge is in the journal exactly once
    // per acknowledgement. With no other writer, a charge is also never there
    // more often than announced: a doubled charge, even one whose journal and
    // balance agree, is caught.
    void charges() {
        for (const auto& [key, c] : st.charges) {
            const bool too_few = c.stored < c.acked;
            const bool too_many = st.sole_writer && c.stored > c.announced;
            if (!too_few && !too_many) continue;
            const auto& [cust, note, amount] = key;
            fail("customer " + cust + " has " + std::to_string(c.stored) + " wallet payments \"" + note +
                 "\" of " + std::to_string(amount) + ", acknowledged " + std::to_string(c.acked) +
                 (st.sole_writer ? ", announced " + std::to_string(c.announced) : std::string()));
        }
    }
};

}  // namespace

StoreChecker::StoreChecker(bool sole_writer) : state_(std::make_unique<State>()) {
    state_->sole_writer = sole_writer;
}

StoreChecker::~StoreChecker() = default;

std::vector<std::string> StoreChecker::check(const std::filesystem::path& db_file,
                                             const std::vector<Ack>& acks) {
    State& st = *state_;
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
    Check c(rd, st);
    if (!c.intact()) return c.problems;
    // Killed before the store's first start committed its tables.
    if (!c.has_table("orders")) {
        if (!acks.empty())
            c.fail("the store's tables are missing after " + std::to_string(acks.size()) +
                   " acknowledged writes");
        return c.problems;
    }
    // A committed payment must survive a power cut: the file stays in WAL mode.
    auto mode = rd.query("PRAGMA journal_mode");
    if (!mode || mode->empty() || (*mode)[0][0] != "wal")
        c.fail("journal mode is " + (mode && !mode->empty() ? (*mode)[0][0] : rd.error) + ", not wal");
    c.has_archive = c.has_table("voided_orders");
    for (const Ack& a : acks)
        if (a.kind == "return?" && !a.fields.empty()) c.returns.insert(a.fields[0]);
    c.ledger();
    c.wallets();
    c.records();
    for (size_t i = st.verified; i < acks.size(); ++i) {
        const Ack& a = acks[i];
        const auto it = FIELDS.find(a.kind);
        if (it == FIELDS.end() || a.fields.size() != it->second) {
            c.fail("unreadable acknowledgement: " + a.kind);
            continue;
        }
        if (a.kind == "topup")
            c.topup(a);
        else if (a.kind == "order")
            c.order(a);
        else if (a.kind.rfind("edit", 0) == 0)
            c.edit(a);
        else if (a.kind.rfind("return", 0) == 0)
            c.returned(a);
        else if (a.kind == "delete?" || a.kind == "delete!")
            c.delete_announced(a, a.kind == "delete!");
        else if (a.kind == "pickup")
            c.pickup(a);
        else if (a.kind == "scan")
            c.scan(a);
        else if (a.kind == "delete")
            c.deletion(a);
        else if (a.kind == "sv")
            ++st.charges[{a.fields[0], a.fields[1], std::stoll(a.fields[2])}].acked;
        else if (a.kind == "sv?")
            ++st.charges[{a.fields[0], a.fields[1], std::stoll(a.fields[2])}].announced;
    }
    st.verified = acks.size();
    c.order_states();
    c.charges();
    return c.problems;
}

namespace {

struct ZipCloser {
    zip_t* za = nullptr;
    ~ZipCloser() {
        if (za) zip_discard(za);
    }
};

// A file of our own for what an archive holds, removed with what SQLite
// puts beside it.
struct ScratchFile {
    std::filesystem::path path;
    ScratchFile() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tw_crash_archive_XXXXXX.db").string();
        const int fd = ::mkstemps(tmpl.data(), 3);
        if (fd < 0) throw std::runtime_error("mkstemps failed");
        ::close(fd);
        path = tmpl;
    }
    ~ScratchFile() {
        std::error_code ec;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            std::filesystem::remove(path.string() + suffix, ec);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
};

std::vector<std::string> archive_problems(const std::filesystem::path& zip_file, const ScratchFile& db,
                                          const ScratchFile& photo) {
    ZipCloser z;
    int err = 0;
    z.za = zip_open(zip_file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z.za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return {"does not open as a zip archive: " + why};
    }
    try {
        const auto plan = restore_archive::inspect(z.za, restore_limits());
        if (!plan.db) return {"holds no laundry.db"};
        restore_archive::extract(z.za, *plan.db, db.path);
        for (const auto& p : plan.photos) restore_archive::extract(z.za, p, photo.path);
    } catch (const std::exception& e) {
        return {"does not read: " + std::string(e.what())};
    }
    SqliteCloser conn;
    if (sqlite3_open_v2(db.path.c_str(), &conn.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return {"its laundry.db does not open: " +
                std::string(conn.db ? sqlite3_errmsg(conn.db) : "no memory")};
    Reader rd(conn.db);
    // A snapshot is one moment of the store: every rule over the whole file
    // holds inside it, read from the first row.
    StoreChecker::State st;
    Check c(rd, st);
    if (!c.intact()) return c.problems;
    if (!c.has_table("orders")) return {"its laundry.db has no orders table"};
    c.ledger();
    c.wallets();
    return c.problems;
}

}  // namespace

std::vector<std::string> check_archive(const std::filesystem::path& zip_file) {
    const ScratchFile db, photo;
    auto problems = archive_problems(zip_file, db, photo);
    for (auto& p : problems) p = "backup " + zip_file.filename().string() + " " + p;
    return problems;
}

std::vector<std::string> check_store(const std::filesystem::path& db_file, const std::vector<Ack>& acks) {
    return StoreChecker(false).check(db_file, acks);
}

}  // namespace tw::crash
