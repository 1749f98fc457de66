/*
 * Builds the date-range SQL for the report figures and turns the rows into plain structs. Most
 * reads share one shape: a ReadGroup runs the SQL with fetch, unwraps nested reads with take, and
 * answer pairs the value with the outcome of the whole group. The income list is the exception and
 * streams its rows through a cursor. The overview, payment summary and profit figures join ledger
 * reads with wallet and order queries built here. Only constants live at file level, so no call
 * depends on an earlier one.
 */
#include "store/report_queries.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"

namespace tw::reports {
namespace {

// The bare column against the range keeps each read on its date index.
constexpr std::string_view ORDER_RANGE = "date >= ? AND date <= ? || ' 23:59:59'";
// The outer parentheses matter: this text is appended after "range AND", and without them the OR
// branches would match unpaid orders of any date. NULL needs its own test because NULL = '' is not
// true in SQL.
constexpr std::string_view UNPAID_SQL =
    "(payment_method IS NULL OR payment_method = '' OR payment_method = '未付')";

// Binds the start to the first placeholder and the end to the second, so SQL using it must keep
// that order. Where the SQL appends ' 23:59:59', an end of "2024-05-31" still takes in an order at
// "2024-05-31 14:20:00"; the comparison is by text.
Params range(std::string_view s, std::string_view e) {
    return {std::string(s), std::string(e)};
}

std::optional<std::chrono::year_month_day> parse_day(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    int y = 0;
    unsigned m = 0, d = 0;
    auto num = [&](std::size_t at, std::size_t len, auto& out) {
        const auto r = std::from_chars(t.data() + at, t.data() + at + len, out);
        // The end pointer must reach the full width, otherwise a field such as "5x" would pass as
        // 5.
        return r.ec == std::errc{} && r.ptr == t.data() + at + len;
    };
    if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    // Digits alone do not make a date: "2024-02-30" parses as three numbers and is refused here.
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

// Zero padding makes the text equal to substr(date, 1, 10) in the daily queries, which lets
// overview look days up by string.
std::string day_text(std::chrono::year_month_day ymd) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return buf;
}

// Expects the day in column 0 and the amount in column 1. The caller's ReadGroup is passed in so
// that this read counts towards the caller's own answer.
std::map<std::string, int64_t> per_day(ReadGroup& reads, const std::string& sql, const Params& p) {
    std::map<std::string, int64_t> out;
    for (const Row& r : reads.fetch(sql, p))
        if (r.size() >= 2) out[r[0].as_text()] += safe_int(r[1]);
    return out;
}

// Callers bind only range(), so the appended wallet condition must not bring placeholders of its
// own.
std::string wallet_where() {
    return "date >= ? AND date <= ? || ' 23:59:59' AND " + wallet_cash_sql();
}

}  // namespace

std::vector<std::string> days_between(std::string_view s, std::string_view e) {
    std::vector<std::string> out;
    const auto a = parse_day(s), b = parse_day(e);
    if (!a || !b) return out;
    // Counting in sys_days carries the step over month ends and leap days: "2024-02-28" to
    // "2024-03-01" gives 02-28, 02-29 and 03-01.
    const std::chrono::sys_days first{*a}, last{*b};
    for (auto d = first; d <= last; d += std::chrono::days{1})
        out.push_back(day_text(std::chrono::year_month_day{d}));
    return out;
}

// Unpaid is a part of total, not an addition to it: one paid order of 300 and one unpaid of 200
// give count 2, total 500, unpaid 200.
Result<OrderTotals> order_totals(DatabaseManager& db, std::string_view s, std::string_view e) {
    ReadGroup reads(db);
    const Rows rows = reads.fetch("SELECT COUNT(oid), SUM(total), SUM(CASE WHEN " + std::string(UNPAID_SQL) +
                                      " THEN total ELSE 0 END) FROM orders WHERE " + std::string(ORDER_RANGE),
                                  range(s, e));
    OrderTotals t;
    if (rows.empty() || rows.front().size() < 3) return reads.answer(t);
    t.count = safe_int(rows.front()[0]);
    t.total = safe_int(rows.front()[1]);
    t.unpaid = safe_int(rows.front()[2]);
    return reads.answer(t);
}

Result<int64_t> wallet_cash(DatabaseManager& db, std::string_view s, std::string_view e) {
    ReadGroup reads(db);
    const Rows rows =
        reads.fetch("SELECT SUM(amount) FROM transaction_logs WHERE " + wallet_where(), range(s, e));
    return reads.answer(rows.empty() || rows.front().empty() ? int64_t{0} : safe_int(rows.front()[0]));
}

Result<Overview> overview(DatabaseManager& db, std::string_view s, std::string_view e) {
    ReadGroup reads(db);
    Overview o;
    o.orders = reads.take(order_totals(db, s, e));
    // Three reads grouped by day, whatever the length of the range.
    const auto orders_daily = per_day(reads,
                                      "SELECT substr(date, 1, 10) AS d, SUM(total) FROM orders WHERE " +
                                          std::string(ORDER_RANGE) + " GROUP BY d",
                                      range(s, e));
    const auto wallet_daily =
        per_day(reads,
                "SELECT substr(date, 1, 10) AS d, SUM(amount) FROM transaction_logs WHERE " + wallet_where() +
                    " GROUP BY d",
                range(s, e));
    const ledger::CashIncome cash = reads.take(ledger::paid_cash_income(db, s, e));
    o.ledger_cash = cash.total;
    // Summed from the daily map instead of a further query, so the wallet total and the daily
    // series come from the same rows.
    for (const auto& [d, v] : wallet_daily) o.wallet_cash += v;
    o.days = days_between(s, e);
    // A day without rows is missing from the grouped result and has to count as 0, or the series
    // would fall out of step with the days.
    auto at = [](const std::map<std::string, int64_t>& m, const std::string& d) {
        const auto it = m.find(d);
        return it == m.end() ? int64_t{0} : it->second;
    };
    // Both series get one entry per day, so index i means days[i] in each. A day with 500 in the
    // ledger and 200 through wallets shows 700. If the range does not parse, the series stay empty
    // while the totals still hold what the queries returned.
    for (const std::string& d : o.days) {
        o.order_value.push_back(at(orders_daily, d));
        o.real_cash.push_back(at(cash.daily, d) + at(wallet_daily, d));
    }
    return reads.answer(std::move(o));
}

Result<std::vector<IncomeRow>> income_rows(DatabaseManager& db, std::string_view s, std::string_view e,
                                           std::optional<int64_t> limit, bool newest_first) {
    // The order number breaks ties between equal dates, which keeps the cut made by LIMIT
    // repeatable.
    std::string sql = "SELECT oid, date, cust_name, staff, total, status, payment_method FROM orders WHERE " +
                      std::string(ORDER_RANGE) +
                      (newest_first ? " ORDER BY date DESC, oid DESC" : " ORDER BY date, oid");
    Params p = range(s, e);
    if (limit) {
        sql += " LIMIT ?";
        // Must come after the two range values, since LIMIT holds the third placeholder.
        p.emplace_back(*limit);
    }
    // Read straight into the rows: a month holds a thousand of them.
    std::vector<IncomeRow> out;
    // Only a capacity hint: a limit of 5000 reserves 1000 and the vector grows from there. The
    // lower bound stops a negative limit from turning into an enormous size_t.
    if (limit) out.reserve(static_cast<size_t>(std::clamp<int64_t>(*limit, 0, INCOME_DISPLAY_LIMIT)));
    std::string error;
    const bool ok = db.for_each_row(
        sql, p,
        [&](const RowCursor& r) {
            // Column numbers follow the SELECT list above, so a change to one needs the other.
            out.push_back({r.as_text(0), r.as_text(1), r.as_text(2), r.as_text(3), safe_int(r.value(4)),
                           r.as_text(5), r.as_text(6)});
        },
        &error);
    // A failed read answers no rows, and its reason.
    if (!ok) return Result<std::vector<IncomeRow>>::failure(error.empty() ? "讀取失敗" : error);
    return Result<std::vector<IncomeRow>>::success(std::move(out));
}

// Pieces are dated by their order, through the join, so item lines without a matching order are
// left out. The range is spelled out here because the date column needs the o. prefix.
Result<std::vector<ItemGroup>> item_groups(DatabaseManager& db, std::string_view s, std::string_view e) {
    ReadGroup reads(db);
    std::vector<ItemGroup> out;
    for (const Row& r :
         reads.fetch("SELECT i.item, SUM(i.qty) AS q, SUM(i.subtotal) FROM order_items i JOIN orders o ON "
                     "o.oid = i.oid "
                     "WHERE o.date >= ? AND o.date <= ? || ' 23:59:59' GROUP BY i.item ORDER BY q DESC",
                     range(s, e))) {
        // Guards the indexed access below against a short row.
        if (r.size() < 3) continue;
        out.push_back({r[0].as_text(), safe_int(r[1]), safe_int(r[2])});
    }
    return reads.answer(std::move(out));
}

// IFNULL stands in both the select and the grouping so that orders with a NULL name and those with
// an empty one form a single group.
Result<std::vector<CustomerGroup>> customer_groups(DatabaseManager& db, std::string_view s,
                                                   std::string_view e) {
    ReadGroup reads(db);
    std::vector<CustomerGroup> out;
    for (const Row& r :
         reads.fetch("SELECT IFNULL(cust_name, ''), COUNT(oid), SUM(total) AS t FROM orders WHERE " +
                         std::string(ORDER_RANGE) + " GROUP BY IFNULL(cust_name, '') ORDER BY t DESC",
                     range(s, e))) {
        if (r.size() < 3) continue;
        out.push_back({r[0].as_text(), safe_int(r[1]), safe_int(r[2])});
    }
    return reads.answer(std::move(out));
}

Result<PaySummary> pay_summary_data(DatabaseManager& db, std::string_view s, std::string_view e) {
    ReadGroup reads(db);
    PaySummary p;
    for (const auto& [method, count, amount] : reads.take(ledger::paid_by_method_between(db, s, e)))
        p.rows.push_back({method, count, amount});
    const Rows unpaid = reads.fetch("SELECT COUNT(oid), SUM(total) FROM orders WHERE " +
                                        std::string(ORDER_RANGE) + " AND " + std::string(UNPAID_SQL),
                                    range(s, e));
    // An aggregate without GROUP BY returns a row even when nothing matches, so the count decides
    // whether an unpaid line appears.
    if (!unpaid.empty() && unpaid.front().size() >= 2 && safe_int(unpaid.front()[0]) > 0)
        p.rows.push_back({std::string(UNPAID), safe_int(unpaid.front()[0]), safe_int(unpaid.front()[1])});
    // Stability matters because the unpaid line was added last: with equal amounts it stays behind
    // the paid methods, which keep the ledger's order among themselves.
    std::stable_sort(p.rows.begin(), p.rows.end(),
                     [](const PayLine& a, const PayLine& b) { return a.amount > b.amount; });
    // Uses the same filter as wallet_cash and stays out of the rows, so adding up the payment
    // lines does not include wallet money.
    const Rows top = reads.fetch("SELECT COUNT(*), SUM(amount) FROM transaction_logs WHERE " + wallet_where(),
                                 range(s, e));
    if (!top.empty() && top.front().size() >= 2) {
        p.topup_count = safe_int(top.front()[0]);
        p.topup_sum = safe_int(top.front()[1]);
    }
    return reads.answer(std::move(p));
}

Result<PlData> pl_data(DatabaseManager& db, std::string_view s, std::string_view e) {
    ReadGroup reads(db);
    PlData pl;
    pl.revenue = reads.take(ledger::paid_cash_between(db, s, e)) + reads.take(wallet_cash(db, s, e));
    // Expense days are plain "YYYY-MM-DD".
    for (const Row& r : reads.fetch("SELECT category, COUNT(*), SUM(amount) AS t FROM expenses "
                                    "WHERE date >= ? AND date <= ? GROUP BY category ORDER BY t DESC",
                                    range(s, e))) {
        if (r.size() < 3) continue;
        pl.groups.push_back({r[0].as_text(), safe_int(r[1]), safe_int(r[2])});
        // Adding up the groups keeps the total equal to the listed lines: 300 and 100 give 400,
        // and revenue of 900 then leaves a profit of 500.
        pl.total_expenses += pl.groups.back().sum;
    }
    return reads.answer(std::move(pl));
}

// Newest means highest id, not latest timestamp; the timestamp only selects the range.
Result<std::vector<ScanRecord>> scan_data(DatabaseManager& db, std::string_view s, std::string_view e) {
    ReadGroup reads(db);
    std::vector<ScanRecord> out;
    for (const Row& r :
         reads.fetch("SELECT id, timestamp, oids, pm_type, amount, status, api_order_id, message "
                     "FROM payment_records WHERE timestamp >= ? AND timestamp <= ? || ' 23:59:59' "
                     "ORDER BY id DESC",
                     range(s, e))) {
        if (r.size() < 8) continue;
        out.push_back({r[0].as_int(), r[1].as_text(), r[2].as_text(), r[3].as_text(), safe_int(r[4]),
                       r[5].as_text(), r[6].as_text(), r[7].as_text()});
    }
    return reads.answer(std::move(out));
}

}  // namespace tw::reports
