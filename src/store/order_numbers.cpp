// The daily order numbers: above every number of the day that an order, a
// deleted order, a ledger event or a live scan payment already holds.
#include "store/order_numbers.h"

#include <algorithm>
#include <set>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/stored_words.h"

namespace tw {
namespace {

constexpr const char* NUMBER_TABLES[] = {"orders", "voided_orders", "payment_events"};

std::string live_scan_statuses() {
    return "status IN ('" + std::string(words::SCAN_SUCCESS) + "', '" + std::string(words::SCAN_PENDING) +
           "', '" + std::string(words::SCAN_UNCERTAIN) + "')";
}

// Which of the tables holding numbers exist (the archive is made on its
// first use); none when that could not be read.
std::optional<std::set<std::string>> number_tables(DatabaseManager& db) {
    std::set<std::string> out;
    for (const char* table : {"orders", "voided_orders", "payment_events", "payment_records"}) {
        auto exists = db.has_table(table);
        if (!exists) return std::nullopt;
        if (*exists) out.insert(table);
    }
    return out;
}

bool names_number(const std::string& oids, const std::string& id) {
    for (const auto& part : text::split(oids, ','))
        if (text::trim(part) == id) return true;
    return false;
}

// Whether the scan records `rows` (id, oids, trade number) name `id` other
// than under the caller's own attempts.
bool scan_names(const Rows& rows, const std::string& id, const std::vector<std::string>& own_trade_nos) {
    for (const Row& r : rows) {
        const std::string trade = r[2].as_text();
        if (std::find(own_trade_nos.begin(), own_trade_nos.end(), trade) != own_trade_nos.end()) continue;
        if (names_number(r[1].as_text(), id)) return true;
    }
    return false;
}

// The check one table after the other: a number held by an earlier table
// is taken even when a later one cannot be read.
std::optional<bool> taken_step_by_step(DatabaseManager& db, const std::set<std::string>& tables,
                                       const std::string& id, const std::vector<std::string>& own_trade_nos) {
    for (const char* table : NUMBER_TABLES) {
        if (!tables.count(table)) continue;
        auto rows = db.fetch_sql("SELECT 1 FROM " + quote_ident(table) + " WHERE oid = ? LIMIT 1", {id});
        if (!rows) return std::nullopt;
        if (!rows->empty()) return true;
    }
    if (!tables.count("payment_records")) return false;
    auto rows = db.fetch_sql("SELECT 0, oids, api_order_id FROM payment_records WHERE " +
                                 live_scan_statuses() + " AND instr(IFNULL(oids,''), ?) > 0",
                             {id});
    if (!rows) return std::nullopt;
    return scan_names(*rows, id, own_trade_nos);
}

// The check in one statement: a first column of 1 when a table holds the
// number, else the live scan records whose numbers might include it.
std::optional<bool> taken_in(DatabaseManager& db, const std::set<std::string>& tables, const std::string& id,
                             const std::vector<std::string>& own_trade_nos) {
    std::string held;
    for (const char* table : NUMBER_TABLES)
        if (tables.count(table))
            held += (held.empty() ? "" : " OR ") + std::string("EXISTS (SELECT 1 FROM ") +
                    quote_ident(table) + " WHERE oid = ?1)";
    std::string sql = held.empty() ? "" : "SELECT 1, NULL, NULL WHERE " + held;
    if (tables.count("payment_records"))
        sql += (sql.empty() ? "" : " UNION ALL ") +
               std::string("SELECT 0, oids, api_order_id FROM payment_records WHERE ") +
               live_scan_statuses() + " AND instr(IFNULL(oids,''), ?1) > 0";
    if (sql.empty()) return false;
    auto rows = db.fetch_sql(sql, {id});
    if (!rows) return taken_step_by_step(db, tables, id, own_trade_nos);
    for (const Row& r : *rows)
        if (r[0].as_int() == 1) return true;
    return scan_names(*rows, id, own_trade_nos);
}

// The first text above every text that starts with `prefix`; empty when
// there is none.
std::string prefix_end(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

}  // namespace

std::optional<bool> order_numbers::order_number_taken(DatabaseManager& db, std::string_view oid,
                                                      const std::vector<std::string>& own_trade_nos) {
    auto tables = number_tables(db);
    if (!tables) return std::nullopt;
    return taken_in(db, *tables, std::string(oid), own_trade_nos);
}

std::optional<std::string> order_numbers::next_order_id(DatabaseManager& db,
                                                        const std::optional<std::string>& day) {
    const std::string d = day && !day->empty() ? *day : format_local(Clock::now(), "%Y%m%d");
    const auto len = static_cast<int64_t>(d.size());
    auto all_digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    auto tables = number_tables(db);
    if (!tables) return std::nullopt;
    // One statement over every table: the day's highest number per table
    // (found through its oid index by the range on oid), and the live scan
    // records that may name a number of the day.
    const std::string upper = prefix_end(d);
    std::string highest;
    for (const char* table : NUMBER_TABLES) {
        if (!tables->count(table)) continue;
        highest +=
            (highest.empty() ? "" : " UNION ALL ") +
            std::string("SELECT MAX(CAST(substr(oid, ?1) AS INTEGER)) AS n FROM ") + quote_ident(table) +
            " WHERE oid >= ?2" + (upper.empty() ? "" : " AND oid < ?3") +
            " AND substr(oid, 1, ?4) = ?2 AND length(oid) >= ?5 AND substr(oid, ?1) NOT GLOB '*[^0-9]*'";
    }
    std::string sql = highest.empty() ? "" : "SELECT 1, MAX(n), NULL FROM (" + highest + ")";
    if (tables->count("payment_records"))
        sql += (sql.empty() ? "" : " UNION ALL ") +
               std::string("SELECT 0, NULL, oids FROM payment_records WHERE ") + live_scan_statuses() +
               " AND instr(IFNULL(oids,''), ?2) > 0";
    // Numbers are compared as numbers, so a day past 9999 keeps counting.
    int64_t seq = 0;
    if (!sql.empty()) {
        auto rows = db.fetch_sql(sql, {len + 1, d, upper, len, len + 4});
        if (!rows) return std::nullopt;
        for (const Row& r : *rows) {
            if (r[0].as_int() == 1) {
                if (!r[1].is_null()) seq = std::max(seq, r[1].as_int());
                continue;
            }
            for (const auto& part : text::split(r[2].as_text(), ',')) {
                std::string n = text::trim(part);
                if (n.size() < d.size() + 4 || n.compare(0, d.size(), d) != 0) continue;
                std::string rest = n.substr(d.size());
                if (all_digits(rest) && rest.size() <= 15) seq = std::max<int64_t>(seq, std::stoll(rest));
            }
        }
    }
    for (;;) {
        ++seq;
        std::string num = std::to_string(seq);
        if (num.size() < 4) num.insert(0, 4 - num.size(), '0');
        std::string candidate = d + num;
        auto taken = taken_in(db, *tables, candidate, {});
        if (!taken) return std::nullopt;
        if (!*taken) return candidate;
    }
}

}  // namespace tw
