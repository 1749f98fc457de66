#pragma once
// What the LINE notices read and write: the orders a notice goes to, an
// order's lines for the notice text, the record of notices sent
// (auto_notify_sent, made on first use) and the message log.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::line_notices {

// One order_items line as a notice lists it (NULLs read as empty / 0).
struct NoticeLine {
    std::string summary, item, method, color, color2, pattern;
    int64_t qty = 0;
    int64_t subtotal = 0;
};
// The order's lines in entry order.
Result<std::vector<NoticeLine>> order_lines(DatabaseManager& db, const std::string& oid);

// An order waiting for pickup, marked ready, whose recipient (the one
// recipient rule) has a LINE id.
struct NoticeTarget {
    std::string oid, line_uid, name, expected_date;
    std::optional<int64_t> total;  // none when the order has no total
};
// Every such order in entry order; with `due_by` ("YYYY-MM-DD") only those
// whose expected pickup day is on or before it.
Result<std::vector<NoticeTarget>> ready_targets(DatabaseManager& db,
                                                const std::optional<std::string>& due_by = std::nullopt);
// The order when it is such an order, none in value otherwise.
Result<std::optional<NoticeTarget>> ready_target(DatabaseManager& db, const std::string& oid);

// Makes the record of sent notices when it is missing.
Outcome ensure_sent_table(DatabaseManager& db);
// When a notice of `ntype` about `ref` was last sent, as stored; none in
// value when it never was.
Result<std::optional<std::string>> last_sent_at(DatabaseManager& db, const std::string& ntype,
                                                const std::string& ref);
// Records a notice of `ntype` about `ref` sent now.
Outcome record_sent(DatabaseManager& db, const std::string& ntype, const std::string& ref);
// Adds a line to the message log (`tag` stands where a phone number would).
Outcome log_message(DatabaseManager& db, const std::string& tag, const std::string& text);

}  // namespace tw::line_notices
