// The report centre: the store reads of one drawing of the overview and of
// each view over a month and a year, against the same SQL run raw.
#include <tuple>

#include "bench_support.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/report_queries.h"

namespace tw::bench {
namespace {

using benchmark::State;

// Takes two bindings, start then end. Dates are compared as text, so the end needs its time:
// 2026-03-31 09:00:00 sorts after a bare 2026-03-31 and the last day would be lost. The leading
// space lets it follow WHERE directly.
const std::string RANGE = " date >= ? AND date <= ? || ' 23:59:59'";
// Null, empty and the written mark all count as unpaid. The outer brackets keep the ORs together
// when this is joined to other conditions with AND.
const std::string UNPAID = "(payment_method IS NULL OR payment_method = '' OR payment_method = '未付')";

void raw_orders(Twin& t, const Period& p) {
    // One scan gives the count, the total and the unpaid part; the CASE adds 0 for a paid order.
    t.run("SELECT COUNT(oid), SUM(total), SUM(CASE WHEN " + UNPAID +
              " THEN total ELSE 0 END) FROM orders WHERE" + RANGE,
          {p.start, p.end});
}
void raw_wallet(Twin& t, const Period& p) {
    t.run("SELECT SUM(amount) FROM transaction_logs WHERE" + RANGE + " AND " + wallet_cash_sql(),
          {p.start, p.end});
}
// Cash through the ledger by day (the overview's series), each read once the
// ledger can answer (ledger_ready)...
void raw_cash_daily(Twin& t, const Period& p) {
    // Here the closing time is added to the bound value instead of in the SQL; the bound compared
    // is the same.
    t.run(
        "SELECT substr(ts, 1, 10) AS d, SUM(amount) FROM payment_events WHERE is_cash = 1 AND ts >= ? AND ts "
        "<= "
        "? GROUP BY d",
        {p.start, p.end + " 23:59:59"});
}
// ...and as one sum (the income view and profit and loss).
void raw_cash(Twin& t, const Period& p) {
    t.scalar("SELECT IFNULL(SUM(amount), 0) FROM payment_events WHERE is_cash = 1 AND ts >= ? AND ts <= ?",
             {p.start, p.end + " 23:59:59"});
}

// Defines a case whose `call` is evaluated anew inside each timed pass and may use the macro's
// local `p`. The period is worked out before the loop, so it is not timed, and DoNotOptimize keeps
// the result from being dropped as unused.
#define STORE_CASE(name, call)                                                           \
    void name(State& state, std::vector<double>& out) {                                  \
        const Period p = period(state.range(0));                                         \
        for (auto _ : state) timed(state, out, [&] { benchmark::DoNotOptimize(call); }); \
    }

STORE_CASE(overview_store, reports::overview(store(), p.start, p.end))
// The income view's reads: order totals, ledger cash, wallet cash, the rows.
STORE_CASE(income_view_store, std::make_tuple(reports::order_totals(store(), p.start, p.end),
                                              ledger::paid_cash_between(store(), p.start, p.end),
                                              reports::wallet_cash(store(), p.start, p.end),
                                              reports::income_rows(store(), p.start, p.end)))
STORE_CASE(items_store, reports::item_groups(store(), p.start, p.end))
STORE_CASE(rank_store, reports::customer_groups(store(), p.start, p.end))
STORE_CASE(pay_store, reports::pay_summary_data(store(), p.start, p.end))
STORE_CASE(pl_store, reports::pl_data(store(), p.start, p.end))

void overview_twin(State& state, std::vector<double>& out) {
    // The period and the twin are fetched outside the timed part, as in the other twins below.
    const Period p = period(state.range(0));
    Twin& t = twin();
    for (auto _ : state)
        timed(state, out, [&] {
            raw_orders(t, p);
            // The first ten characters are the day, so 2026-03-04 09:00:00 is summed under
            // 2026-03-04.
            t.run("SELECT substr(date, 1, 10) AS d, SUM(total) FROM orders WHERE" + RANGE + " GROUP BY d",
                  {p.start, p.end});
            t.run("SELECT substr(date, 1, 10) AS d, SUM(amount) FROM transaction_logs WHERE" + RANGE +
                      " AND " + wallet_cash_sql() + " GROUP BY d",
                  {p.start, p.end});
            // Must come before the ledger read that follows. It stands inside the timed block, so
            // its cost counts as part of the drawing.
            ledger_ready(t);
            raw_cash_daily(t, p);
        });
}
void income_view_twin(State& state, std::vector<double>& out) {
    const Period p = period(state.range(0));
    Twin& t = twin();
    // The view's rows, copied out as the view holds them after the read.
    struct IncomeLine {
        // Owned strings, because the text SQLite returns for a column is valid only until the
        // statement is stepped or reset.
        std::string oid, date, cust_name, staff;
        int64_t total = 0;
        std::string status, payment_method;
    };
    // Put together once, outside the timing. The oid settles the order of rows with the same date,
    // so which rows the limit cuts off does not vary.
    const std::string rows_sql =
        "SELECT oid, date, cust_name, staff, total, status, payment_method FROM orders "
        "WHERE" +
        RANGE + " ORDER BY date DESC, oid DESC LIMIT ?";
    for (auto _ : state)
        timed(state, out, [&] {
            raw_orders(t, p);
            ledger_ready(t);  // the ledger's cash is read once it can answer
            raw_cash(t, p);
            raw_wallet(t, p);
            // Made afresh in every pass, so allocating and freeing the rows is part of the time.
            std::vector<IncomeLine> lines;
            // Equals the limit bound below, so the vector never grows while rows are read.
            lines.reserve(1000);
            sqlite3_stmt* s = t.stmt(rows_sql);
            // SQLITE_STATIC means SQLite keeps the pointer without copying the text. `p` must
            // therefore stay alive and unchanged until the bindings are cleared; it outlives the
            // whole loop.
            sqlite3_bind_text(s, 1, p.start.c_str(), static_cast<int>(p.start.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 2, p.end.c_str(), static_cast<int>(p.end.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 3, 1000);
            while (sqlite3_step(s) == SQLITE_ROW)
                lines.push_back({column_string(s, 0), column_string(s, 1), column_string(s, 2),
                                 column_string(s, 3), sqlite3_column_int64(s, 4), column_string(s, 5),
                                 column_string(s, 6)});
            // Ends the read and makes the statement ready to be stepped again. A reset keeps the
            // bindings, so the pointers into `p` are cleared separately.
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            benchmark::DoNotOptimize(lines.data());
        });
}
void items_twin(State& state, std::vector<double>& out) {
    const Period p = period(state.range(0));
    Twin& t = twin();
    for (auto _ : state)
        timed(state, out, [&] {
            // Items carry no date in this query, so the join takes it from their order; an item
            // without a matching order is left out. RANGE is written out here because the column
            // needs its `o.` prefix.
            t.run(
                "SELECT i.item, SUM(i.qty) AS q, SUM(i.subtotal) FROM order_items i JOIN orders o ON o.oid = "
                "i.oid WHERE o.date >= ? AND o.date <= ? || ' 23:59:59' GROUP BY i.item ORDER BY q DESC",
                {p.start, p.end});
        });
}
void rank_twin(State& state, std::vector<double>& out) {
    const Period p = period(state.range(0));
    Twin& t = twin();
    for (auto _ : state)
        timed(state, out, [&] {
            // IFNULL puts orders with a null name and those with an empty one into a single group,
            // which GROUP BY would otherwise keep apart.
            t.run("SELECT IFNULL(cust_name, ''), COUNT(oid), SUM(total) AS t FROM orders WHERE" + RANGE +
                      " GROUP BY IFNULL(cust_name, '') ORDER BY t DESC",
                  {p.start, p.end});
        });
}
void pay_twin(State& state, std::vector<double>& out) {
    const Period p = period(state.range(0));
    Twin& t = twin();
    for (auto _ : state)
        timed(state, out, [&] {
            // Only the first of the three reads uses the ledger, which has to be ready before it.
            ledger_ready(t);
            t.run(
                "SELECT IFNULL(method, ''), COUNT(*), IFNULL(SUM(amount), 0) FROM payment_events WHERE ts >= "
                "? "
                "AND ts <= ? GROUP BY IFNULL(method, '') ORDER BY 1",
                {p.start, p.end + " 23:59:59"});
            // Unpaid orders are counted from the orders table, apart from the ledger's sums by
            // method.
            t.run("SELECT COUNT(oid), SUM(total) FROM orders WHERE" + RANGE + " AND " + UNPAID,
                  {p.start, p.end});
            t.run("SELECT COUNT(*), SUM(amount) FROM transaction_logs WHERE" + RANGE + " AND " +
                      wallet_cash_sql(),
                  {p.start, p.end});
        });
}
void pl_twin(State& state, std::vector<double>& out) {
    const Period p = period(state.range(0));
    Twin& t = twin();
    for (auto _ : state)
        timed(state, out, [&] {
            // Needed before raw_cash, which reads payment_events; the wallet and expense reads do
            // not touch that table.
            ledger_ready(t);
            raw_cash(t, p);
            raw_wallet(t, p);
            // The end date is bound without a time here, so an expense dated 2026-03-31 is within
            // a period ending that day, but one with a time after the date would not be.
            t.run(
                "SELECT category, COUNT(*), SUM(amount) AS t FROM expenses WHERE date >= ? AND date <= ? "
                "GROUP BY category ORDER BY t DESC",
                {p.start, p.end});
        });
}

}  // namespace

void register_report_cases() {
    struct View {
        const char* label;
        const char* name;
        // The store's reads and the raw SQL they are measured against.
        Case store, raw;
    };
    const View views[] = {
        {"Report overview", "report_overview", overview_store, overview_twin},
        {"Report income view", "report_income", income_view_store, income_view_twin},
        {"Report item view", "report_items", items_store, items_twin},
        {"Report customer view", "report_rank", rank_store, rank_twin},
        {"Report payment view", "report_pay", pay_store, pay_twin},
        {"Report profit and loss", "report_pl", pl_store, pl_twin},
    };
    // Each view is registered twice under the same name, with 1 for the month and 2 for the year,
    // making twelve cases. The case functions pass state.range(0) to period() to get their dates.
    for (const View& v : views) {
        add_case(std::string(v.label) + ", one month", v.name, v.store, v.raw, 1);
        add_case(std::string(v.label) + ", one year", v.name, v.store, v.raw, 2);
    }
}

}  // namespace tw::bench
