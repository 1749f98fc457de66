// The timed actions, each beside its plain-SQLite twin doing the same rows.
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unordered_map>

#include "bench_support.h"
#include "store/clock.h"
#include "store/customer_ops.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/ledger.h"
#include "store/order_lists.h"
#include "store/order_numbers.h"
#include "store/order_save.h"
#include "store/orders.h"
#include "store/pickup.h"
#include "store/stored_words.h"

namespace tw::bench {
namespace {

using benchmark::State;
using Args = std::initializer_list<std::variant<int64_t, std::string>>;

// A fresh number per save, on days after the shop's last (so neither side
// collides with the other or with the generated orders).
std::string fresh_oid(int side) {
    static std::atomic<int64_t> counter[2];
    const int64_t n = counter[side]++;
    const TimePoint day =
        local_time_point(TODAY_Y, TODAY_M, TODAY_D) + std::chrono::hours(24 * (1 + 2 * (n / 9000) + side));
    char b[8];
    std::snprintf(b, sizeof b, "%04lld", static_cast<long long>(n % 9000 + 1));
    return format_local(day, "%Y%m%d") + b;
}

// Takes back what the save cases wrote (the orders on days after the shop's
// last, their pieces and the payments the ledger logged for them), so every
// case after them reads the generated shop: its 2,000 open orders and a
// day's takings, not as many more as the saves happened to run.
void remove_saved_orders() {
    const std::string first =
        format_local(local_time_point(TODAY_Y, TODAY_M, TODAY_D) + std::chrono::hours(24), "%Y%m%d") + "0000";
    for (const char* table : {"payment_events", "order_items", "orders"})
        twin().run(std::string("DELETE FROM ") + table + " WHERE oid >= ?", {first});
    checkpoint();
}

struct Piece {
    const char* item;
    const char* method;
    int64_t price;
};
constexpr Piece THREE[] = {{"襯衫", "水洗", 60}, {"西裝褲", "乾洗", 120}, {"毛衣", "水洗", 150}};
constexpr int64_t THREE_TOTAL = 330;

order_save::SaveRequest save_request(const std::string& oid, bool update) {
    order_save::SaveRequest r;
    r.header = {oid, today_text(), "00001", "陳小明", "0912000111", "阿美", "現金", "", THREE_TOTAL, 0, 0};
    int k = 0;
    for (const auto& p : THREE) {
        OrderPiece piece;
        piece.item = p.item;
        piece.method = p.method;
        piece.price = p.price;
        piece.subtotal = p.price;
        piece.piece_uid = oid + "-" + std::to_string(++k);
        r.own_piece_ids.insert(piece.piece_uid);
        r.pieces.push_back(piece);
    }
    r.is_update_mode = update;
    return r;
}

const char* TWIN_ORDER_INSERT =
    "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, pickup_time, "
    "payment_method, expected_date, discount, rush_fee, paid_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, "
    "?, "
    "?, ?)";
const char* TWIN_ITEM_INSERT =
    "INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal, color2, summary, "
    "piece_uid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void twin_items(Twin& t, const std::string& oid) {
    int k = 0;
    for (const auto& p : THREE)
        t.run(TWIN_ITEM_INSERT,
              {oid, std::string(p.item), std::string(p.method), std::string(), std::string(), p.price,
               int64_t{1}, p.price, std::string(), std::string(), oid + "-" + std::to_string(++k)});
}

void fail(State& state, const std::string& why) {
    state.SkipWithError(why.c_str());
}

// ---- order save, new and update ----

void save_new_store(State& state, std::vector<double>& out) {
    for (auto _ : state) {
        auto req = save_request(fresh_oid(0), false);
        bool ok = false;
        timed(state, out, [&] { ok = bool(order_save::run_order_save(store(), std::move(req))); });
        if (!ok) return fail(state, "save failed");
    }
    remove_saved_orders();
}
// The statement asking whether a number is held: by an order, a deleted
// order or a ledger event, or named by a live scan payment (tables the shop
// lacks left out, as the store does).
std::string live_scans() {
    return "status IN ('" + std::string(words::SCAN_SUCCESS) + "', '" + std::string(words::SCAN_PENDING) +
           "', '" + std::string(words::SCAN_UNCERTAIN) + "')";
}
bool has_table(Twin& t, const char* table) {
    return t.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                    {std::string(table)}) > 0;
}
std::string number_taken_sql(Twin& t) {
    std::string held;
    for (const char* table : {"orders", "voided_orders", "payment_events"})
        if (has_table(t, table))
            held += (held.empty() ? "" : " OR ") + std::string("EXISTS (SELECT 1 FROM \"") + table +
                    "\" WHERE oid = ?1)";
    std::string sql = "SELECT 1, NULL, NULL WHERE " + held;
    if (has_table(t, "payment_records"))
        sql += " UNION ALL SELECT 0, oids, api_order_id FROM payment_records WHERE " + live_scans() +
               " AND instr(IFNULL(oids,''), ?1) > 0";
    return sql;
}

// The order's mark (its ledger place and the fields another writer may
// change), read after a save as the store reads it for the next edit.
const char* TWIN_MARK =
    "SELECT IFNULL(status, ''), IFNULL(total, 0), IFNULL(storage_fee, 0), IFNULL(payment_method, ''), "
    "(SELECT IFNULL(MAX(id), 0) FROM payment_events WHERE payment_events.oid = orders.oid) FROM orders "
    "WHERE oid = ?";
struct TwinMark {
    std::string status, payment_method;
    int64_t total = 0, storage_fee = 0, ledger = 0;
};
TwinMark twin_mark(Twin& t, const std::string& oid) {
    TwinMark m;
    sqlite3_stmt* s = t.stmt(TWIN_MARK);
    sqlite3_bind_text(s, 1, oid.c_str(), static_cast<int>(oid.size()), SQLITE_STATIC);
    if (sqlite3_step(s) == SQLITE_ROW)
        m = {column_string(s, 0), column_string(s, 3), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2),
             sqlite3_column_int64(s, 4)};
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return m;
}

void save_new_twin(State& state, std::vector<double>& out) {
    Twin& t = twin();
    const std::string taken = number_taken_sql(t);
    const bool photos = has_table(t, "order_photos");
    for (auto _ : state) {
        const std::string oid = fresh_oid(1);
        timed(state, out, [&] {
            // The number is checked free before the insert, and no other
            // page's photos filed under it, as the store does.
            t.run(taken, {oid});
            if (photos) t.run("SELECT DISTINCT IFNULL(item_name, '') FROM order_photos WHERE oid = ?", {oid});
            t.exec("BEGIN IMMEDIATE");
            t.run(TWIN_ORDER_INSERT,
                  {oid, today_text(), std::string("00001"), std::string("陳小明"), std::string("0912000111"),
                   THREE_TOTAL, std::string("阿美"), PENDING, std::string("現金"), std::string(), int64_t{0},
                   int64_t{0}, now_text()});
            twin_items(t, oid);
            t.exec("COMMIT");
            benchmark::DoNotOptimize(twin_mark(t, oid));
        });
    }
    remove_saved_orders();
}

void save_update_store(State& state, std::vector<double>& out) {
    const std::string oid = fresh_oid(0);
    const auto made = order_save::run_order_save(store(), save_request(oid, false));
    if (!made) return fail(state, "save failed");
    // Each update carries the mark the save before it left, as the page does.
    std::optional<ledger::OrderMark> mark = made.value.mark;
    for (auto _ : state) {
        auto req = save_request(oid, true);
        req.seen = mark;
        Result<order_save::SaveOutcome> done;
        timed(state, out, [&] { done = order_save::run_order_save(store(), std::move(req)); });
        if (!done) return fail(state, "update failed");
        mark = done.value.mark;
    }
    remove_saved_orders();
}
void save_update_twin(State& state, std::vector<double>& out) {
    Twin& t = twin();
    const std::string oid = fresh_oid(1);
    if (!order_save::run_order_save(store(), save_request(oid, false))) return fail(state, "save failed");
    TwinMark mark = twin_mark(t, oid);
    for (auto _ : state) {
        timed(state, out, [&] {
            t.exec("BEGIN IMMEDIATE");
            // The order still stands as the page read it, then the update
            // of an order whose payment did not change meanwhile.
            t.run(
                "UPDATE orders SET oid = oid WHERE oid = ? AND IFNULL(status, '') = ? AND IFNULL(total, 0) = "
                "? "
                "AND IFNULL(storage_fee, 0) = ? AND IFNULL(payment_method, '') = ? "
                "AND (SELECT IFNULL(MAX(id), 0) FROM payment_events WHERE oid = ?) = ?",
                {oid, mark.status, mark.total, mark.storage_fee, mark.payment_method, oid, mark.ledger});
            t.run(
                "UPDATE orders SET date = ?, cust_id = ?, cust_name = ?, phone = ?, total = ?, staff = ?, "
                "payment_method = ?, expected_date = ?, discount = ?, rush_fee = ? WHERE oid = ? "
                "AND IFNULL(payment_method, '') = ?",
                {today_text(), std::string("00001"), std::string("陳小明"), std::string("0912000111"),
                 THREE_TOTAL, std::string("阿美"), std::string("現金"), std::string(), int64_t{0}, int64_t{0},
                 oid, std::string("現金")});
            t.run("DELETE FROM order_items WHERE oid = ?", {oid});
            twin_items(t, oid);
            t.exec("COMMIT");
            mark = twin_mark(t, oid);
        });
    }
    remove_saved_orders();
}

// ---- next order number ----

void next_number_store(State& state, std::vector<double>& out) {
    for (auto _ : state) {
        std::optional<std::string> got;
        timed(state, out, [&] { got = order_numbers::next_order_id(store()); });
        if (!got) return fail(state, "no number");
    }
}
void next_number_twin(State& state, std::vector<double>& out) {
    Twin& t = twin();
    // In one statement, each table that may hold a used number (the day's
    // highest, by a range on its index) and the live scan payments that
    // may name a number of the day.
    std::string highest;
    for (const char* table : {"orders", "voided_orders", "payment_events"})
        if (has_table(t, table))
            highest += (highest.empty() ? "" : " UNION ALL ") +
                       std::string("SELECT MAX(CAST(substr(oid, ?1) AS INTEGER)) AS n FROM \"") + table +
                       "\" WHERE oid >= ?2 AND oid < ?3 AND substr(oid, 1, ?4) = ?2 AND length(oid) >= ?5 "
                       "AND substr(oid, ?1) NOT GLOB '*[^0-9]*'";
    std::string sql = "SELECT 1, MAX(n), NULL FROM (" + highest + ")";
    if (has_table(t, "payment_records"))
        sql += " UNION ALL SELECT 0, NULL, oids FROM payment_records WHERE " + live_scans() +
               " AND instr(IFNULL(oids,''), ?2) > 0";
    const std::string taken = number_taken_sql(t);
    for (auto _ : state) {
        timed(state, out, [&] {
            const std::string day = format_local(Clock::now(), "%Y%m%d");
            std::string upper = day;
            ++upper.back();
            const auto len = static_cast<int64_t>(day.size());
            int64_t seq = 0;
            sqlite3_stmt* s = t.stmt(sql);
            sqlite3_bind_int64(s, 1, len + 1);
            sqlite3_bind_text(s, 2, day.c_str(), static_cast<int>(day.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 3, upper.c_str(), static_cast<int>(upper.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 4, len);
            sqlite3_bind_int64(s, 5, len + 4);
            while (sqlite3_step(s) == SQLITE_ROW)
                if (sqlite3_column_int64(s, 0) == 1 && sqlite3_column_type(s, 1) != SQLITE_NULL)
                    seq = std::max<int64_t>(seq, sqlite3_column_int64(s, 1));
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            // The next number, checked free as the store checks it.
            std::string next = std::to_string(seq + 1);
            if (next.size() < 4) next.insert(0, 4 - next.size(), '0');
            benchmark::DoNotOptimize(t.run(taken, {day + next}));
        });
    }
}

// ---- pickup of an order paid in full ----

std::vector<std::string> paid_pending() {
    std::vector<std::string> oids;
    sqlite3_stmt* s = twin().stmt(
        "SELECT oid FROM orders WHERE status = ? AND payment_method = '現金' AND pickup_time = '' ORDER BY "
        "oid");
    sqlite3_bind_text(s, 1, PENDING.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW)
        oids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_reset(s);
    return oids;
}
// Each side puts the order back through its own connection: in the shop the
// program is the file's only writer, so a write by another connection
// (which empties the reader's page cache) would be work the store never
// meets.
const char* PUT_BACK = "UPDATE orders SET status = ?, pickup_time = '' WHERE oid = ?";

void pickup_store(State& state, std::vector<double>& out) {
    const auto oids = paid_pending();
    if (oids.empty()) return fail(state, "no paid pending order");
    size_t i = 0;
    for (auto _ : state) {
        const std::string& oid = oids[i++ % oids.size()];
        bool ok = false;
        timed(state, out, [&] { ok = bool(pickup::pickup_settled(store(), {oid})); });
        if (!ok) return fail(state, "pickup failed");
        if (!store().execute_sql(PUT_BACK, {PENDING, oid})) return fail(state, "put back failed");
    }
}
void pickup_twin(State& state, std::vector<double>& out) {
    Twin& t = twin();
    const auto oids = paid_pending();
    if (oids.empty()) return fail(state, "no paid pending order");
    size_t i = 0;
    for (auto _ : state) {
        const std::string& oid = oids[i++ % oids.size()];
        timed(state, out, [&] {
            // The transaction's statements kept prepared too, as the store keeps them.
            t.run("BEGIN IMMEDIATE");
            t.run(
                "UPDATE orders SET status = ?, pickup_time = ? WHERE oid = ? AND status = ? AND "
                "COALESCE(total,0) <= (SELECT COALESCE(SUM(amount),0) FROM payment_events WHERE oid = ?)",
                {PICKED_UP, format_local(Clock::now(), "%Y-%m-%d %H:%M"), oid, PENDING, oid});
            t.run("COMMIT");
        });
        t.run(PUT_BACK, {PENDING, oid});
    }
}

// ---- the pending list's page ----

// The flips leave a long write-ahead log; folding it back keeps it out of
// the cases that follow.

void list_store(State& state, std::vector<double>& out) {
    open_up_to(state.range(0));
    order_lists::ListQuery q;
    q.last_page = true;  // where a new search lands
    for (auto _ : state)
        timed(state, out, [&] { benchmark::DoNotOptimize(order_lists::read_list_page(store(), q)); });
    close_extra();
}
void list_twin(State& state, std::vector<double>& out) {
    open_up_to(state.range(0));
    for (auto _ : state) timed(state, out, [&] { benchmark::DoNotOptimize(twin_pending_page(twin())); });
    close_extra();
}

// ---- customers ----

void picker_rows_store(State& state, std::vector<double>& out) {
    for (auto _ : state)
        timed(state, out, [&] { benchmark::DoNotOptimize(intake::customer_pick_rows(store())); });
}
void picker_rows_twin(State& state, std::vector<double>& out) {
    for (auto _ : state) timed(state, out, [&] { benchmark::DoNotOptimize(twin_picker_rows(twin())); });
}

const std::string SEARCH_KEYS[] = {"王", "0912"};

void customer_search_store(State& state, std::vector<double>& out) {
    size_t i = 0;
    for (auto _ : state) {
        customer_ops::ListQuery q;
        q.search = SEARCH_KEYS[i++ % 2];
        timed(state, out, [&] { benchmark::DoNotOptimize(customer_ops::fetch_list(store(), q, "12")); });
    }
}
void customer_search_twin(State& state, std::vector<double>& out) {
    size_t i = 0;
    for (auto _ : state) {
        const std::string like = "%" + SEARCH_KEYS[i++ % 2] + "%";  // no LIKE wildcards to escape
        timed(state, out, [&] {
            benchmark::DoNotOptimize(twin().run(
                "SELECT id, name, phone, tags, balance FROM customers WHERE (IFNULL(name, '') LIKE ? ESCAPE "
                "'\\' OR IFNULL(phone, '') LIKE ? ESCAPE '\\') ORDER BY created_at DESC, rowid DESC LIMIT ?",
                {like, like, int64_t{customer_ops::LIST_LIMIT + 1}}));
        });
    }
}

// ---- income of a day, a month and a year ----

// Takings and the split by payment method, as the income report shows them.
void income_store(State& state, std::vector<double>& out) {
    const Period p = period(state.range(0));
    for (auto _ : state)
        timed(state, out, [&] { benchmark::DoNotOptimize(ledger::income_between(store(), p.start, p.end)); });
}
void income_twin(State& state, std::vector<double>& out) {
    const Period p = period(state.range(0));
    Twin& t = twin();
    for (auto _ : state)
        timed(state, out, [&] {
            ledger_ready(t);
            benchmark::DoNotOptimize(
                t.run("SELECT IFNULL(method, ''), COUNT(*), IFNULL(SUM(amount), 0), "
                      "IFNULL(SUM(CASE WHEN is_cash = 1 THEN amount END), 0) FROM payment_events "
                      "WHERE ts >= ? AND ts <= ? GROUP BY IFNULL(method, '') ORDER BY 1",
                      {p.start, p.end + " 23:59:59"}));
        });
}

// ---- backup of the whole file ----

bool fsync_file(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The deflate level the twin zips at: the fast level the archive is meant to use.
constexpr zip_uint32_t TWIN_DEFLATE_LEVEL = 1;

void backup_store(State& state, std::vector<double>& out) {
    const auto dest = shop().home / "bench_backup.zip";
    for (auto _ : state) {
        bool ok = true;
        timed(state, out, [&] {
            try {
                store().create_backup_archive(dest, false);
            } catch (const std::exception&) {
                ok = false;
            }
        });
        if (!ok) return fail(state, "backup failed");
    }
    std::filesystem::remove(dest);
}
void backup_twin(State& state, std::vector<double>& out) {
    const auto copy = shop().home / "bench_twin_copy.db";
    const auto dest = shop().home / "bench_twin.zip";
    const auto partial = shop().home / ".partial_bench_twin.zip";
    for (auto _ : state) {
        bool ok = false;
        timed(state, out, [&] {
            std::filesystem::remove(copy);
            sqlite3* to = nullptr;
            if (sqlite3_open(copy.c_str(), &to) != SQLITE_OK) return sqlite3_close(to), void();
            if (sqlite3_backup* b = sqlite3_backup_init(to, "main", twin().handle(), "main")) {
                sqlite3_backup_step(b, -1);
                sqlite3_backup_finish(b);
            }
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(to, "PRAGMA integrity_check", -1, &s, nullptr);
            ok = s && sqlite3_step(s) == SQLITE_ROW &&
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "ok";
            sqlite3_finalize(s);
            sqlite3_close(to);
            int err = 0;
            zip_t* za = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
            zip_source_t* src = za ? zip_source_file(za, copy.c_str(), 0, -1) : nullptr;
            const zip_int64_t idx = src ? zip_file_add(za, "laundry.db", src, ZIP_FL_OVERWRITE) : -1;
            if (idx < 0) {
                if (src) zip_source_free(src);
                if (za) zip_discard(za);
                ok = false;
                return;
            }
            zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, TWIN_DEFLATE_LEVEL);
            ok = ok && zip_close(za) == 0;
            // On disk before it counts, under its final name.
            ok = ok && fsync_file(partial) && ::rename(partial.c_str(), dest.c_str()) == 0 &&
                 fsync_file(dest.parent_path());
        });
        if (!ok) return fail(state, "twin backup failed");
    }
    std::filesystem::remove(copy);
    std::filesystem::remove(dest);
}

// ---- start-up: opening the store over the file ----

void open_store(State& state, std::vector<double>& out) {
    for (auto _ : state) timed(state, out, [&] { DatabaseManager db(shop().db_file, false); });
}
// The file looked at read-only first (its id, its version, a quick check),
// then opened for work as the store opens it.
void open_twin(State& state, std::vector<double>& out) {
    for (auto _ : state)
        timed(state, out, [&] {
            {
                std::filesystem::path wal = shop().db_file;
                wal += "-wal";
                const std::string uri = "file:" + shop().db_file.string() +
                                        (std::filesystem::exists(wal) ? "?mode=ro" : "?immutable=1");
                sqlite3* ro = nullptr;
                sqlite3_open_v2(uri.c_str(), &ro, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
                sqlite3_busy_timeout(ro, 5000);
                for (const char* sql :
                     {"PRAGMA application_id", "PRAGMA user_version", "PRAGMA quick_check(3)"}) {
                    sqlite3_stmt* s = nullptr;
                    if (sqlite3_prepare_v2(ro, sql, -1, &s, nullptr) == SQLITE_OK)
                        while (sqlite3_step(s) == SQLITE_ROW)
                            benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
                    sqlite3_finalize(s);
                }
                sqlite3_close(ro);
            }
            Twin t(shop().db_file);
            t.exec("PRAGMA trusted_schema=OFF");
            benchmark::DoNotOptimize(t.run("SELECT name FROM sqlite_master"));
        });
}

}  // namespace

std::string column_string(sqlite3_stmt* s, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

bool ledger_ready(Twin& t) {
    static const std::string sql =
        "SELECT EXISTS (SELECT 1 FROM payment_events) OR NOT EXISTS (SELECT 1 FROM orders WHERE " +
        std::string(PAID_CASH_COND_SQL) + ")";
    return t.scalar(sql) == 1;
}

int64_t twin_picker_rows(Twin& t) {
    // Pending counts by customer in one pass over the orders (a grouping
    // would walk the customer index and look up every order), then the
    // customers newest first.
    std::unordered_map<std::string, int64_t> pending;
    sqlite3_stmt* s = t.stmt("SELECT cust_id FROM orders WHERE status = ? AND cust_id IS NOT NULL");
    sqlite3_bind_text(s, 1, PENDING.c_str(), static_cast<int>(PENDING.size()), SQLITE_STATIC);
    while (sqlite3_step(s) == SQLITE_ROW)
        if (const auto* id = sqlite3_column_text(s, 0)) ++pending[reinterpret_cast<const char*>(id)];
    sqlite3_reset(s);
    // The rows are copied out into a list of their own, as the picker holds
    // them after the read (the statement's text is gone at its next step).
    struct PickRow {
        std::string id, name, phone;
        int64_t balance = 0, pending = 0;
        std::string tags, note;
    };
    std::vector<PickRow> rows;
    // Sized once from the count, as the store sizes its list.
    rows.reserve(static_cast<size_t>(std::max<int64_t>(0, t.scalar("SELECT COUNT(*) FROM customers"))));
    s = t.stmt("SELECT id, name, phone, balance, tags, note FROM customers ORDER BY created_at DESC");
    while (sqlite3_step(s) == SQLITE_ROW) {
        PickRow& r = rows.emplace_back(PickRow{column_string(s, 0), column_string(s, 1), column_string(s, 2),
                                               sqlite3_column_int64(s, 3), 0, column_string(s, 4),
                                               column_string(s, 5)});
        if (const auto it = pending.find(r.id); it != pending.end()) r.pending = it->second;
    }
    sqlite3_reset(s);
    benchmark::DoNotOptimize(rows.data());
    return static_cast<int64_t>(rows.size());
}

std::vector<std::string> twin_pending_page(Twin& t, const std::string& before_oid) {
    // Each row's place in the ledger beside its columns, as the store's list
    // reads it (the mark a tick on the row carries).
    const std::string cols = "SELECT " + std::string(orders::ORDER_COLUMNS) +
                             ", (SELECT IFNULL(MAX(id), 0) FROM payment_events WHERE payment_events.oid = "
                             "orders.oid) FROM orders WHERE status = ?";
    const int64_t total = t.scalar("SELECT COUNT(*) FROM orders WHERE status = ?", {PENDING});
    const int64_t pages = std::max<int64_t>(1, (total + LIST_PER_PAGE - 1) / LIST_PER_PAGE);
    sqlite3_stmt* s = nullptr;
    if (before_oid.empty()) {
        s = t.stmt(cols + " ORDER BY oid DESC LIMIT ?");
        sqlite3_bind_text(s, 1, PENDING.c_str(), static_cast<int>(PENDING.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, total - (pages - 1) * LIST_PER_PAGE);
    } else {
        s = t.stmt(cols + " AND oid < ? ORDER BY oid DESC LIMIT ?");
        sqlite3_bind_text(s, 1, PENDING.c_str(), static_cast<int>(PENDING.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 2, before_oid.c_str(), static_cast<int>(before_oid.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 3, LIST_PER_PAGE);
    }
    // The page's rows copied out (the list shows them after the read): the
    // text columns as text, the amounts, the ready mark and the ledger place
    // as numbers.
    struct PageRow {
        std::string text[11];
        int64_t number[6] = {};
    };
    constexpr int TEXT_COLS[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 11, 12};
    constexpr int NUMBER_COLS[] = {5, 10, 13, 14, 15, 16};
    std::vector<PageRow> rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
        PageRow& r = rows.emplace_back();
        for (int i = 0; i < 11; ++i) r.text[i] = column_string(s, TEXT_COLS[i]);
        for (int i = 0; i < 6; ++i) r.number[i] = sqlite3_column_int64(s, NUMBER_COLS[i]);
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    std::reverse(rows.begin(), rows.end());  // read backwards, shown in number order
    std::vector<std::string> oids;
    oids.reserve(rows.size());
    for (const auto& r : rows) oids.push_back(r.text[0]);
    return oids;
}

int screen_runs() {
    return shop().screen_runs;
}

void add_case(const std::string& action, const std::string& name, Case store_fn, Case twin_fn,
              std::optional<int64_t> arg, int runs) {
    const std::string suffix = arg ? "/" + std::to_string(*arg) : "";
    Pair p{action, name + "/tidewick" + suffix, twin_fn ? name + "/sqlite" + suffix : std::string(), runs};
    for (auto [side, fn] :
         {std::pair{std::string("/tidewick"), store_fn}, std::pair{std::string("/sqlite"), twin_fn}}) {
        if (!fn) continue;
        // Only the last run of a case (the measured one) keeps its samples.
        // The argument, when there is one, ends the name Google Benchmark shows.
        const std::string key = name + side + suffix;
        auto* bm = benchmark::RegisterBenchmark((name + side).c_str(), [key, fn, runs](State& state) {
            auto& out = samples()[key];
            out.clear();
            auto& ui = ui_samples()[key];
            ui.clear();
            auto& hover = hover_samples()[key];
            hover.clear();
            ui_sink() = &ui;
            hover_sink() = &hover;
            running_case() = key;
            pacing() = runs == 0 && state.max_iterations < MIN_SAMPLES;
            fn(state, out);
            pacing() = false;
            ui_sink() = nullptr;
            hover_sink() = nullptr;
            if (ui.empty()) ui_samples().erase(key);
            if (hover.empty()) hover_samples().erase(key);
        });
        bm->UseManualTime()->Unit(benchmark::kMillisecond);
        // A fixed count for on-screen cases (each iteration also waits out
        // the work its action left queued, which the case's time leaves out)
        // and for slow ones, on both sides.
        if (runs > 0)
            bm->Iterations(runs);
        else
            bm->MinTime(shop().case_min_time);
        if (arg) bm->Arg(*arg);
    }
    pairs().push_back(p);
}

void register_ui_cases();
void register_home_cases();
void register_report_cases();
void register_screen_cases();

void register_cases() {
    if (shop().screen_only) {
        register_ui_cases();
        register_screen_cases();
        return;
    }
    const auto add = [](const std::string& action, const std::string& name, Case a, Case b,
                        std::optional<int64_t> arg = std::nullopt) { add_case(action, name, a, b, arg); };
    add("Order save (new, 3 pieces)", "save_new", save_new_store, save_new_twin);
    add("Order update (3 pieces)", "save_update", save_update_store, save_update_twin);
    add("Next order number", "next_number", next_number_store, next_number_twin);
    add("Pickup (paid in full)", "pickup", pickup_store, pickup_twin);
    add("Pending list page, 2,000 open (query)", "list_query", list_store, list_twin, 2000);
    add("Pending list page, 20,000 open (query)", "list_query", list_store, list_twin, 20000);
    add("Customer picker rows (query)", "picker_rows", picker_rows_store, picker_rows_twin);
    add("Customer page search", "customer_search", customer_search_store, customer_search_twin);
    add("Income, one day", "income", income_store, income_twin, 0);
    add("Income, one month", "income", income_store, income_twin, 1);
    add("Income, one year", "income", income_store, income_twin, 2);
    // Seconds a run: a fixed count, so a cold first run is never the only sample.
    add_case("Backup of the whole file", "backup", backup_store, backup_twin, std::nullopt, MIN_SAMPLES);
    add_case("Start-up: store open", "store_open", open_store, open_twin, std::nullopt, MIN_SAMPLES);
    register_ui_cases();
    register_home_cases();
    register_report_cases();
    register_screen_cases();
}

}  // namespace tw::bench
