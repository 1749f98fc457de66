// The synthetic shop: the store makes the schema, plain inserts fill it.
#include "shop_gen.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include "store/clock.h"
#include "store/database.h"
#include "store/stored_words.h"

namespace tw::bench {
namespace {

// Wraps one SQLite connection for filling the shop's tables and owns both the handle and the
// statements prepared on it. generate_shop prepares an insert once, binds a row with put(), then
// calls run() for each row. A failing call throws, and unwinding then destroys the connection,
// which rolls back a transaction still open.
class Conn {
public:
    explicit Conn(const std::filesystem::path& f) {
        if (sqlite3_open(f.c_str(), &db_) != SQLITE_OK) fail("open");
    }
    ~Conn() {
        // Statements go before the handle: sqlite3_close refuses to close a connection that still
        // has unfinalized statements.
        for (auto* s : stmts_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(sql);
        // The connection finalizes the statement itself, so callers must not.
        stmts_.push_back(s);
        return s;
    }
    void run(sqlite3_stmt* s) {
        // Only SQLITE_DONE passes, so run() suits statements that return no rows; the closing
        // SELECT is stepped by hand instead.
        if (sqlite3_step(s) != SQLITE_DONE) fail(sqlite3_sql(s));
        sqlite3_reset(s);
        // Bindings are cleared after each row, so a parameter left out of the next one is stored
        // as NULL, not as the previous row's value.
        sqlite3_clear_bindings(s);
    }
    [[noreturn]] void fail(const char* what) {
        throw std::runtime_error(std::string("shop generator: ") + what + ": " + sqlite3_errmsg(db_));
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> stmts_;
};

// Not named bind: a temporary std::string argument would find std::bind by
// argument lookup and bind nothing.
void put(sqlite3_stmt* s, int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may pass temporaries.
    sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void put(sqlite3_stmt* s, int i, std::string_view v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void put(sqlite3_stmt* s, int i, int64_t v) {
    sqlite3_bind_int64(s, i, v);
}

std::string day_text(TimePoint t, const char* fmt = "%Y-%m-%d") {
    return format_local(t, fmt);
}

constexpr std::array SURNAMES = {"陳", "林", "黃", "張", "李", "王", "吳",
                                 "劉", "蔡", "楊", "許", "鄭", "謝", "郭"};
constexpr std::array GIVEN = {"小明", "美玲", "志豪", "淑芬", "家豪", "怡君", "俊傑", "雅婷", "建宏", "佩君"};
constexpr std::array TAGS = {"", "", "", "VIP", "住附近", "急件", "VIP,住附近"};
struct Item {
    const char* name;
    const char* method;
    int64_t price;
};
constexpr std::array ITEMS = {Item{"襯衫", "水洗", 60},      Item{"西裝褲", "乾洗", 120},
                              Item{"西裝外套", "乾洗", 200}, Item{"洋裝", "乾洗", 180},
                              Item{"毛衣", "水洗", 150},     Item{"羽絨外套", "水洗", 350},
                              Item{"被子", "水洗", 400},     Item{"領帶", "乾洗", 80}};
constexpr std::array COLORS = {"白色", "黑色", "深藍", "灰色", "卡其"};
constexpr std::array STAFF = {"阿美", "小陳", "老闆"};

}  // namespace

void generate_shop(const std::filesystem::path& db_file, const ShopSize& size) {
    // The lower bounds keep pick() and the date arithmetic from dividing by zero, and pieces >=
    // orders lets every order have at least one piece.
    if (size.customers < 1 || size.orders < 1 || size.pieces < size.orders || size.pending > size.orders)
        throw std::invalid_argument("shop generator: sizes out of range");
    // The -wal and -shm files go too: a leftover log must not be paired with the new database.
    // Removing a file that does not exist is no error.
    for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(db_file.string() + ext);
    { DatabaseManager schema(db_file, false); }

    Conn c(db_file);
    c.exec("PRAGMA synchronous=OFF");
    c.exec("BEGIN");
    std::mt19937_64 rng(size.seed);
    // Gives 0 to n-1. Each call takes the next number of the one generator, so adding, dropping or
    // reordering a pick changes every later draw for the same seed.
    auto pick = [&rng](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };

    const TimePoint today = local_time_point(TODAY_Y, TODAY_M, TODAY_D);
    // Years are 365 days flat, with no leap days: 10 years make 3650 days.
    const int64_t days = int64_t{size.years} * 365;
    const TimePoint first = today - std::chrono::hours(24 * days);

    struct Cust {
        std::string id, name, phone;
    };
    std::vector<Cust> custs;
    custs.reserve(static_cast<size_t>(size.customers));
    auto* ins_c = c.prepare(
        "INSERT INTO customers (id, name, phone, note, created_at, balance, birthday, address, tags, "
        "updated_at, line_uid) VALUES (?, ?, ?, ?, ?, ?, '', '', ?, ?, '')");
    for (int64_t i = 0; i < size.customers; ++i) {
        char id[24];
        std::snprintf(id, sizeof id, "%05lld", static_cast<long long>(i + 1));
        char phone[24];
        std::snprintf(phone, sizeof phone, "09%08lld", static_cast<long long>(pick(100'000'000)));
        Cust cu{id, std::string(SURNAMES[pick(SURNAMES.size())]) + GIVEN[pick(GIVEN.size())], phone};
        // Spreads the customers evenly and in id order: with 10,000 customers over 3650 days, i =
        // 5000 gives day 1825.
        const std::string created = day_text(first + std::chrono::hours(24 * (days * i / size.customers)));
        put(ins_c, 1, cu.id);
        put(ins_c, 2, cu.name);
        put(ins_c, 3, cu.phone);
        // The explicit std::string picks an overload; a bare const char* would be ambiguous
        // between the string and string_view versions of put().
        put(ins_c, 4, std::string(pick(5) == 0 ? "襯衫不要上漿" : ""));
        put(ins_c, 5, created);
        put(ins_c, 6, pick(4) == 0 ? pick(50) * 100 : int64_t{0});
        put(ins_c, 7, std::string(TAGS[pick(TAGS.size())]));
        put(ins_c, 8, created + " 00:00");
        c.run(ins_c);
        custs.push_back(std::move(cu));
    }

    // A paid order's insert makes its ledger charge through the schema's trigger.
    auto* ins_o = c.prepare(
        "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, pickup_time, "
        "payment_method, expected_date, discount, rush_fee, paid_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, "
        "0, 0, ?)");
    auto* ins_i = c.prepare(
        "INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal, color2, summary, "
        "piece_uid) VALUES (?, ?, ?, ?, '', ?, 1, ?, '', '', ?)");
    int64_t pieces_left = size.pieces;
    // Sum of the paid orders' totals, compared at the end with the charges in the ledger.
    int64_t paid_total = 0;
    std::string last_day;
    int seq = 0;
    for (int64_t i = 0; i < size.orders; ++i) {
        // Days never go backwards as i grows, which the daily numbering below relies on. The
        // defaults give about 55 orders a day.
        const TimePoint t = first + std::chrono::hours(24 * (days * i / size.orders)) + std::chrono::hours(9);
        const std::string day = day_text(t);
        seq = day == last_day ? seq + 1 : 1;
        last_day = day;
        char oid[24];
        // Eight date digits and four of sequence make the 12 characters the closing check counts;
        // a day with over 9999 orders would fail it.
        std::snprintf(oid, sizeof oid, "%s%04d", day_text(t, "%Y%m%d").c_str(), seq);
        const Cust& cu = custs[static_cast<size_t>(pick(size.customers))];
        const int64_t orders_left = size.orders - i;
        // Every order gets one piece; the rest spread evenly with some jitter.
        const int64_t spare = pieces_left - orders_left;
        // By default the first order has 600,000 spare pieces over 200,000 orders, so it takes 1 +
        // 3 and a jitter of -1 to 1: 3 to 5 pieces. The cap at spare leaves one piece for each
        // later order, and the last order takes all that remain, so the count comes out exact.
        int64_t n = 1 + (orders_left == 1 ? spare : std::min(spare, spare / orders_left + pick(3) - 1));
        // When the average spare is 0 and the jitter -1, the sum is 0; the order still gets one
        // piece.
        n = std::max<int64_t>(1, n);
        pieces_left -= n;
        int64_t total = 0;
        for (int64_t k = 0; k < n; ++k) {
            const Item& it = ITEMS[pick(ITEMS.size())];
            total += it.price;
            put(ins_i, 1, std::string(oid));
            put(ins_i, 2, std::string(it.name));
            put(ins_i, 3, std::string(it.method));
            put(ins_i, 4, std::string(COLORS[pick(COLORS.size())]));
            put(ins_i, 5, it.price);
            put(ins_i, 6, it.price);
            put(ins_i, 7, std::string(oid) + "-" + std::to_string(k + 1));
            c.run(ins_i);
        }
        // The newest orders are the open ones: with the defaults, those from i = 198,000 on.
        const bool open = i >= size.orders - size.pending;
        // Picked-up orders are all paid; about half of the open ones are, and only open ones draw
        // a number here.
        const bool paid = !open || pick(2) == 0;
        put(ins_o, 1, std::string(oid));
        put(ins_o, 2, day);
        put(ins_o, 3, cu.id);
        put(ins_o, 4, cu.name);
        put(ins_o, 5, cu.phone);
        put(ins_o, 6, total);
        put(ins_o, 7, std::string(STAFF[pick(STAFF.size())]));
        put(ins_o, 8, open ? words::ORDER_PENDING : words::ORDER_PICKED_UP);
        // Pickup falls 3 to 12 days after the order, so never before the expected date, which is 3
        // days after.
        put(ins_o, 9,
            open ? std::string() : day_text(t + std::chrono::hours(24 * (3 + pick(10))), "%Y-%m-%d %H:%M"));
        put(ins_o, 10, paid ? std::string("現金") : std::string(words::PAY_UNPAID));
        put(ins_o, 11, day_text(t + std::chrono::hours(24 * 3)));
        put(ins_o, 12, paid ? day_text(t, "%Y-%m-%d %H:%M:%S") : std::string());
        c.run(ins_o);
        if (paid) paid_total += total;
    }
    c.exec("COMMIT");
    // The shop must be what was asked for: every order whole, every piece
    // kept and each paid order charged in the ledger by the schema.
    auto* check = c.prepare(
        "SELECT (SELECT COUNT(*) FROM orders WHERE length(oid) = 12 AND cust_name <> '' AND "
        "payment_method <> ''), (SELECT COUNT(*) FROM order_items WHERE oid IS NOT NULL), "
        "(SELECT IFNULL(SUM(amount), 0) FROM payment_events WHERE kind = 'charge')");
    if (sqlite3_step(check) != SQLITE_ROW || sqlite3_column_int64(check, 0) != size.orders ||
        sqlite3_column_int64(check, 1) != size.pieces || sqlite3_column_int64(check, 2) != paid_total)
        throw std::runtime_error("shop generator: the file does not hold the shop asked for");
    // Ends the SELECT's read, which would otherwise keep the checkpoint on this same connection
    // from running.
    sqlite3_reset(check);
    // Moves the write-ahead log's content into the main file, the only one synced below.
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // Written without syncs: put it on the disk now, or the first timed save's
    // sync of the file would carry the whole shop's writing.
    const int fd = ::open(db_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("shop generator: the file could not be synced to the disk");
    }
    ::close(fd);
}

}  // namespace tw::bench
