/*
 * Lists the orders not yet picked up, each with its overdue days, and adds up the money taken
 * between two days. Overdue days run from the expected date, or from the drop-off day when there
 * is none, less the free days in the UI settings. Takings join wallet cash from transaction_logs
 * with order cash from the ledger.
 */
#include "store/pending_orders.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/settings_table.h"
#include "store/stored_words.h"

namespace tw::pending {
// A date ten days back with 3 free days gives 7. Future dates and dates that cannot be read give
// 0, and negative free days count as 0.
int64_t overdue_days(std::string_view ref, int64_t free_days) {
    const auto from = day_of(ref);
    const auto today = day_of(today_text());
    if (!from || !today) return 0;
    return std::max<int64_t>(0, (*today - *from).count() - std::max<int64_t>(0, free_days));
}

// The setting may be stored as text, which is parsed here; other forms go through settings::get.
int64_t storage_free_days(const Json& s) {
    const auto it = s.find(settings::STORAGE_FREE_DAYS.name);
    const int64_t n = it != s.end() && it->is_string() ? safe_int(it->get<std::string>())
                                                       : settings::get(s, settings::STORAGE_FREE_DAYS);
    return std::max<int64_t>(0, n);
}

std::vector<PendingOrder> pending_orders(DatabaseManager& db) {
    const int64_t free_days = storage_free_days(read_ui_settings());
    // COALESCE keeps orders whose status is null; a plain comparison with null would drop them.
    const Rows rows = db.fetch_or_empty(
        "SELECT oid, cust_name, phone, total, date, expected_date, payment_method FROM orders "
        "WHERE COALESCE(status, '') <> ? ORDER BY date ASC",
        {words::ORDER_PICKED_UP});
    std::vector<PendingOrder> out;
    out.reserve(rows.size());
    for (const Row& r : rows) {
        PendingOrder o;
        o.oid = r[0].as_text();
        o.name = r[1].as_text();
        o.phone = r[2].as_text();
        o.total = r[3].as_int(0);
        o.date = r[4].as_text();
        o.exp = r[5].as_text();
        o.pm = r[6].as_text();
        // An expected date of blanks alone counts as none.
        const std::string ref = text::trim(o.exp).empty() ? o.date : o.exp;
        o.overdue = overdue_days(ref, free_days);
        out.push_back(std::move(o));
    }
    return out;
}

int64_t cash_flow(DatabaseManager& db, std::string_view from, std::string_view to) {
    // The suffix takes in the whole last day, since dates compare as text.
    const Rows rows = db.fetch_or_empty(
        "SELECT COALESCE(SUM(amount), 0) FROM transaction_logs WHERE date >= ? AND date <= ? AND " +
            wallet_cash_sql(),
        {std::string(from), std::string(to) + " 23:59:59"});
    const int64_t wallet = rows.empty() ? 0 : rows.front()[0].as_int(0);
    // The phone's takings count a failed read as 0.
    const auto paid = ledger::paid_cash_between(db, from, to);
    if (!paid) spdlog::warn("實收讀取失敗,以 0 計: {}", paid.message);
    return money_add(paid.value, wallet);
}

}  // namespace tw::pending
