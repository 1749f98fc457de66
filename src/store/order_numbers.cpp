// The daily order numbers: above every number of the day that an order, a
// deleted order, a ledger event or a live scan payment already holds.
#include "store/order_numbers.h"

#include <algorithm>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/store_util.h"
#include "store/stored_words.h"

namespace tw {

std::optional<bool> order_numbers::order_number_taken(DatabaseManager& db, std::string_view oid,
                                                      const std::vector<std::string>& own_trade_nos) {
    const std::string id(oid);
    for (const char* table : {"orders", "voided_orders", "payment_events"}) {
        auto exists = store_util::table_exists(db, table);
        if (!exists) return std::nullopt;
        if (!*exists) continue;
        auto rows =
            db.fetch_sql_strict("SELECT 1 FROM " + quote_ident(table) + " WHERE oid = ? LIMIT 1", {id});
        if (!rows) return std::nullopt;
        if (!rows->empty()) return true;
    }
    auto exists = store_util::table_exists(db, "payment_records");
    if (!exists) return std::nullopt;
    if (!*exists) return false;
    auto rows =
        db.fetch_sql_strict("SELECT oids, api_order_id FROM payment_records WHERE status IN ('" +
                                std::string(words::SCAN_SUCCESS) + "', '" + std::string(words::SCAN_PENDING) +
                                "', '" + std::string(words::SCAN_UNCERTAIN) +
                                "') "
                                "AND instr(IFNULL(oids,''), ?) > 0",
                            {id});
    if (!rows) return std::nullopt;
    for (const Row& r : *rows) {
        const std::string trade = r[1].as_text();
        if (std::find(own_trade_nos.begin(), own_trade_nos.end(), trade) != own_trade_nos.end()) continue;
        for (const auto& part : text::split(r[0].as_text(), ','))
            if (text::trim(part) == id) return true;
    }
    return false;
}

std::optional<std::string> order_numbers::next_order_id(DatabaseManager& db,
                                                        const std::optional<std::string>& day) {
    const std::string d = day && !day->empty() ? *day : format_local(Clock::now(), "%Y%m%d");
    const auto len = static_cast<int64_t>(d.size());
    auto all_digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Numbers are compared as numbers, so a day past 9999 keeps counting.
    int64_t seq = 0;
    for (const char* table : {"orders", "voided_orders", "payment_events"}) {
        auto exists = store_util::table_exists(db, table);
        if (!exists) return std::nullopt;
        if (!*exists) continue;
        auto rows =
            db.fetch_sql_strict("SELECT MAX(CAST(substr(oid, ?) AS INTEGER)) FROM " + quote_ident(table) +
                                    " WHERE substr(oid, 1, ?) = ? AND length(oid) >= ? "
                                    "AND substr(oid, ?) NOT GLOB '*[^0-9]*'",
                                {len + 1, len, d, len + 4, len + 1});
        if (!rows) return std::nullopt;
        if (!rows->empty() && !(*rows)[0][0].is_null()) seq = std::max(seq, (*rows)[0][0].as_int());
    }
    auto exists = store_util::table_exists(db, "payment_records");
    if (!exists) return std::nullopt;
    if (*exists) {
        auto rows = db.fetch_sql_strict(
            "SELECT oids FROM payment_records WHERE status IN ('" + std::string(words::SCAN_SUCCESS) +
                "', '" + std::string(words::SCAN_PENDING) + "', '" + std::string(words::SCAN_UNCERTAIN) +
                "') "
                "AND instr(IFNULL(oids,''), ?) > 0",
            {d});
        if (!rows) return std::nullopt;
        for (const Row& r : *rows)
            for (const auto& part : text::split(r[0].as_text(), ',')) {
                std::string n = text::trim(part);
                if (n.size() < d.size() + 4 || n.compare(0, d.size(), d) != 0) continue;
                std::string rest = n.substr(d.size());
                if (all_digits(rest) && rest.size() <= 15) seq = std::max<int64_t>(seq, std::stoll(rest));
            }
    }
    for (;;) {
        ++seq;
        std::string num = std::to_string(seq);
        if (num.size() < 4) num.insert(0, 4 - num.size(), '0');
        std::string candidate = d + num;
        auto taken = order_numbers::order_number_taken(db, candidate);
        if (!taken) return std::nullopt;
        if (!*taken) return candidate;
    }
}

}  // namespace tw
