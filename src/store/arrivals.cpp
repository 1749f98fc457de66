// Check-ins and bookings that arrive through the relay, and the read-only
// snapshots of a customer's orders for the progress page and the arrival desk.
#include "store/arrivals.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/core/text.h"
#include "store/database.h"
#include "store/stored_words.h"

namespace tw {
namespace {

// The test is exact: "NONE" and "None" mean no colour or pattern, while "none" in lower case would
// pass as a real value.
bool is_no_value(const std::string& s) {
    return s.empty() || s == "NONE" || s == "None";
}

// Cuts a stored date-time to its date, so "2024-05-01 13:20:00" becomes "2024-05-01".
std::string first10(const std::string& s) {
    return text::utf8_prefix(s, 10);
}

// Days since 1970-01-01 of a "%Y-%m-%d" date, or none.
std::optional<int64_t> day_number(const std::string& ymd) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The trailing %c matches only when something follows the day. "2024-05-01" fills three fields
    // and passes, "2024-05-01x" fills four and is refused.
    if (std::sscanf(ymd.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    // The range check above keeps negative numbers out of these unsigned casts. Dates such as 31
    // April still get this far and are refused by ok() below.
    const std::chrono::year_month_day ymdv{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                           std::chrono::day{static_cast<unsigned>(d)}};
    if (!ymdv.ok()) return std::nullopt;
    return std::chrono::sys_days(ymdv).time_since_epoch().count();
}

// Builds the progress-list records of the orders selected by `where` (on the
// alias o, with `params`), in the order `order_by` gives.
std::vector<arrivals::PickupOrderSummary> build_summaries(DatabaseManager& db, const std::string& where,
                                                          const Params& params, const std::string& order_by,
                                                          bool picked_up) {
    // Colour name to hex, loaded once for the whole list. A colour missing from this table simply
    // adds no swatch to its line.
    std::map<std::string, std::string> swatch;
    for (const auto& r : db.fetch_or_empty("SELECT name, hex FROM default_colors"))
        swatch[r[0].as_text()] = r[1].as_text();

    std::vector<arrivals::PickupOrderSummary> out;
    // Where each order sits in `out`, so that the item rows of the second query can be attached in
    // one pass. Indexes stay valid while the vector grows; pointers would not.
    std::map<std::string, size_t> pos;
    for (const auto& r :
         db.fetch_or_empty("SELECT o.oid, o.date, o.is_ready, o.expected_date, o.rush_fee, o.pickup_time "
                           "FROM orders o WHERE " +
                               where + " ORDER BY " + order_by,
                           params)) {
        arrivals::PickupOrderSummary s;
        s.oid = r[0].as_text();
        s.date = first10(r[1].as_text());
        s.picked_up = picked_up;
        // A picked-up order fills only its pickup date and a pending one only ready, expected and
        // rush; the other fields keep their defaults.
        if (picked_up) {
            s.pickup = first10(r[5].as_text());
        } else {
            s.ready = r[2].as_int() ? 1 : 0;
            s.expected = first10(r[3].as_text());
            s.rush = r[4].as_int() != 0 ? 1 : 0;
        }
        // The size before push_back is the index this order is about to get, and the oid has to be
        // read before `s` is moved away.
        pos[s.oid] = out.size();
        out.push_back(std::move(s));
    }
    if (out.empty()) return out;

    std::map<std::string, std::vector<std::string>> names;  // item names of each order, line order
    // Reuses the same condition and parameters, so `where` may name only columns that resolve in
    // both queries, which the alias o ensures.
    for (const auto& r :
         db.fetch_or_empty("SELECT i.oid, i.item, i.method, i.color, i.color2, i.pattern, i.qty "
                           "FROM order_items i JOIN orders o ON o.oid = i.oid WHERE " +
                               where + " ORDER BY i.id",
                           params)) {
        auto it = pos.find(r[0].as_text());
        // The two reads are separate statements, so an order can match here without having been in
        // the first result; its items are skipped.
        if (it == pos.end()) continue;
        auto& s = out[it->second];
        const std::string item = text::trim(r[1].as_text()), method = text::trim(r[2].as_text());
        const std::string pattern = text::trim(r[5].as_text());
        arrivals::PickupItem line;
        // Item "襯衫" with method "乾洗" and pattern "格子" gives "襯衫 乾洗(格子)". With one of item and
        // method blank the other stands alone, and with both blank a general word for laundry is
        // used.
        if (!item.empty() && !method.empty())
            line.label = item + " " + method;
        else if (!item.empty())
            line.label = item;
        else if (!method.empty())
            line.label = method;
        else
            line.label = "洗衣";
        if (!is_no_value(pattern)) line.label += "(" + pattern + ")";
        line.qty = r[6].as_int();
        // Columns 3 and 4 are color and color2, so the main colour's swatch comes first.
        for (int c : {3, 4}) {
            const std::string colour = text::trim(r[c].as_text());
            if (is_no_value(colour)) continue;
            auto sw = swatch.find(colour);
            if (sw != swatch.end()) line.colors.push_back(sw->second);
        }
        s.qty += line.qty;
        s.items.push_back(std::move(line));
        // Blank names are kept too, because the summary counts lines by the size of this list.
        names[s.oid].push_back(item);
    }
    for (auto& s : out) {
        const auto& n = names[s.oid];
        std::vector<std::string> shown;
        // Looks at the first three lines, not the first three names that are filled in. Lines "",
        // "A", "B", "C" give "A、B…", the ellipsis coming from the fourth line.
        for (size_t i = 0; i < n.size() && i < 3; ++i)
            if (!n[i].empty()) shown.push_back(n[i]);
        std::string summary = text::join(shown, "、");
        if (n.size() > 3) summary += "…";
        s.summary = summary.empty() ? "洗衣" : summary;
    }
    return out;
}

}  // namespace

// ---- check-ins ----

bool arrivals::add_checkin(DatabaseManager& db, const std::string& cust_id, const std::string& name,
                           const std::string& phone, const std::string& uid, const std::string& kind) {
    // One clock reading serves both columns, so a check-in at midnight cannot pair the old date
    // with the new time.
    const auto now = Clock::now();
    return db.execute_sql(
        "INSERT INTO checkins (date, ts, cust_id, name, phone, uid, kind) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {format_local(now, "%Y-%m-%d"), format_local(now, "%H:%M:%S"), cust_id, name, phone, uid, kind});
}

// Newest first. Times are stored as zero-padded "HH:MM:SS", which sorts correctly as text, and the
// id settles check-ins made within the same second.
std::vector<arrivals::CheckinRow> arrivals::get_checkins(DatabaseManager& db, const std::string& date) {
    std::vector<CheckinRow> out;
    for (const auto& r :
         db.fetch_or_empty("SELECT ts, cust_id, name, phone, uid, kind FROM checkins WHERE date = ? "
                           "ORDER BY ts DESC, id DESC",
                           {date}))
        out.push_back(
            {r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(), r[5].as_text()});
    return out;
}

// ---- bookings ----

bool arrivals::add_booking(DatabaseManager& db, const std::string& booking_id, const std::string& cust_id,
                           const std::string& uid, const std::string& name, const std::string& phone,
                           const std::vector<std::string>& order_ids, const std::string& appt_date,
                           const std::string& appt_time, const std::string& note,
                           std::optional<int64_t> created_ts) {
    // The relay may deliver a booking twice; the first copy stays.
    return db.execute_sql(
        "INSERT OR IGNORE INTO bookings (id, cust_id, uid, name, phone, order_ids, appt_date, appt_time, "
        "note, "
        "status, created_ts) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '待處理', ?)",
        {booking_id, cust_id, uid, name, phone, text::join(order_ids, ","), appt_date, appt_time, note,
         created_ts ? *created_ts : epoch_seconds()});
}

// A blank id is answered without a query. The id is trimmed only for that test; the lookup uses it
// exactly as given.
bool arrivals::has_booking(DatabaseManager& db, const std::string& booking_id) {
    if (text::trim(booking_id).empty()) return false;
    return !db.fetch_or_empty("SELECT 1 FROM bookings WHERE id = ? LIMIT 1", {booking_id}).empty();
}

// Both ends of the range are included, and without `last_date` the range is the single day
// `first_date`. The bounds are compared as text, which follows the calendar for zero-padded
// year-month-day dates.
std::vector<arrivals::BookingRow> arrivals::get_bookings(DatabaseManager& db, const std::string& first_date,
                                                         const std::optional<std::string>& last_date) {
    std::vector<BookingRow> out;
    for (const auto& r : db.fetch_or_empty(
             "SELECT id, cust_id, name, phone, order_ids, appt_date, appt_time, note, status, uid, "
             "handled_by, "
             "handled_ts FROM bookings WHERE appt_date >= ? AND appt_date <= ? ORDER BY appt_date, appt_time",
             {first_date, last_date.value_or(first_date)})) {
        // Columns are taken by position, so a change to the SELECT list has to be matched in the
        // indexes below.
        BookingRow b;
        b.id = r[0].as_text();
        b.cust_id = r[1].as_text();
        b.name = r[2].as_text();
        b.phone = r[3].as_text();
        b.order_ids = r[4].as_text();
        b.appt_date = r[5].as_text();
        b.appt_time = r[6].as_text();
        b.note = r[7].as_text();
        b.status = r[8].as_text();
        b.uid = r[9].as_text();
        b.handled_by = r[10].as_text();
        b.handled_ts = r[11].as_int();
        out.push_back(std::move(b));
    }
    return out;
}

bool arrivals::set_booking_status(DatabaseManager& db, const std::string& booking_id,
                                  const std::string& status, const std::optional<std::string>& decider,
                                  std::optional<int64_t> handled_ts) {
    // Without a decider only the status changes, and an earlier handled_by and handled_ts stay as
    // they were.
    if (!decider) return db.execute_sql("UPDATE bookings SET status = ? WHERE id = ?", {status, booking_id});
    // With a decider, who and when are written together with the status; the current time is used
    // when the caller gives none.
    return db.execute_sql("UPDATE bookings SET status = ?, handled_by = ?, handled_ts = ? WHERE id = ?",
                          {status, *decider, handled_ts ? *handled_ts : epoch_seconds(), booking_id});
}

// ---- snapshots for the relay ----

std::vector<arrivals::PickupOrderSummary> arrivals::get_pending_pickup_orders(DatabaseManager& db,
                                                                              const std::string& cust_id) {
    // Ready orders come first, then the newest intake, then the higher oid. A null is_ready counts
    // as not ready.
    return build_summaries(db, "o.cust_id = ? AND o.status = '" + std::string(words::ORDER_PENDING) + "'",
                           {cust_id}, "IFNULL(o.is_ready, 0) <> 0 DESC, o.date DESC, o.oid DESC", false);
}

std::vector<arrivals::PickupOrderSummary> arrivals::get_recent_history_orders(DatabaseManager& db,
                                                                              const std::string& cust_id,
                                                                              int days) {
    if (text::trim(cust_id).empty()) return {};
    // Widening `days` to 64 bits before multiplying avoids an overflow for large values. With 90
    // days at noon on 2024-04-10 the cutoff is 2024-01-11.
    const std::string cutoff =
        format_local(Clock::now() - std::chrono::seconds(int64_t{days} * 86400), "%Y-%m-%d");
    // Only the date part of pickup_time is compared, so pickups at any hour of the cutoff day are
    // included. Orders marked picked up without a time are left out.
    return build_summaries(db,
                           "o.cust_id = ? AND o.status = '" + std::string(words::ORDER_PICKED_UP) +
                               "' AND IFNULL(o.pickup_time, '') <> '' "
                               "AND substr(o.pickup_time, 1, 10) >= ?",
                           {cust_id, cutoff}, "o.pickup_time DESC, o.oid DESC", true);
}

std::vector<std::pair<std::string, std::string>> arrivals::customers_with_uid_and_pending(
    DatabaseManager& db) {
    std::vector<std::pair<std::string, std::string>> out;
    // DISTINCT folds a customer with several waiting orders into one pair.
    for (const auto& r : db.fetch_or_empty(
             "SELECT DISTINCT c.id, c.line_uid FROM customers c JOIN orders o ON o.cust_id = c.id "
             "WHERE IFNULL(c.line_uid, '') <> '' AND o.status = '" +
             std::string(words::ORDER_PENDING) + "' ORDER BY c.id"))
        out.emplace_back(r[0].as_text(), r[1].as_text());
    return out;
}

// ---- arrival desk ----

arrivals::CustomerDeskSnapshot arrivals::customer_desk_snapshot(DatabaseManager& db,
                                                                const std::string& cust_id,
                                                                const std::optional<std::string>& today,
                                                                int recent) {
    CustomerDeskSnapshot snap;
    // A blank id gets the zeroed snapshot without touching the database.
    if (text::trim(cust_id).empty()) return snap;
    const std::string day = today.value_or(today_text());

    // The balance stays 0 when no customer row is found; the order queries below still run.
    auto bal = db.fetch_or_empty("SELECT balance FROM customers WHERE id = ?", {cust_id});
    if (!bal.empty()) snap.balance = bal[0][0].as_int();

    // Parsed once for the whole loop. If `day` is not a readable date this is empty and no order
    // gets an overdue count.
    const auto today_n = day_number(day);
    // The inner query totals the pieces of each order and gives 0 for one without items. No ORDER
    // BY is needed, because the list is sorted further down.
    for (const auto& r :
         db.fetch_or_empty("SELECT o.oid, o.date, o.total, o.payment_method, o.is_ready, o.expected_date, "
                           "(SELECT IFNULL(SUM(qty), 0) FROM order_items i WHERE i.oid = o.oid) "
                           "FROM orders o WHERE o.cust_id = ? AND o.status = '" +
                               std::string(words::ORDER_PENDING) + "'",
                           {cust_id})) {
        DeskPendingOrder p;
        p.oid = r[0].as_text();
        p.date = first10(r[1].as_text());
        p.total = r[2].as_int();
        const std::string pm = text::trim(r[3].as_text());
        // A blank payment method counts as unpaid, the same as the explicit unpaid word.
        p.paid = !pm.empty() && pm != words::PAY_UNPAID;
        p.ready = r[4].as_int() != 0;
        p.expected = first10(r[5].as_text());
        p.qty = r[6].as_int();
        // The text comparison decides whether the order is late, the day numbers by how much.
        // Expected 2024-05-28 seen on 2024-06-02 gives 5; an order due today stays at 0.
        if (!p.expected.empty() && p.expected < day) {
            auto e = day_number(p.expected);
            if (e && today_n) p.overdue = *today_n - *e;
        }
        // The running totals have to be taken before `p` is moved into the list.
        snap.pending_qty += p.qty;
        if (!p.paid) snap.pending_unpaid += p.total;
        if (p.ready) ++snap.ready_count;
        snap.pending.push_back(std::move(p));
    }
    // Most overdue first, ready before not ready; then the newest intake, as
    // the arrival desk lists them.
    std::stable_sort(snap.pending.begin(), snap.pending.end(),
                     [](const DeskPendingOrder& a, const DeskPendingOrder& b) {
                         // Each key decides only when the ones before it are equal, which keeps
                         // the ordering consistent as the sort requires. Orders that are not late
                         // share overdue 0 and so fall through to the ready test.
                         if (a.overdue != b.overdue) return a.overdue > b.overdue;
                         if (a.ready != b.ready) return a.ready;
                         if (a.date != b.date) return a.date > b.date;
                         return a.oid > b.oid;
                     });

    // An order without a pickup time is placed by its intake date. A negative `recent` is raised
    // to 0, because SQLite reads a negative LIMIT as no limit at all.
    for (const auto& r :
         db.fetch_or_empty("SELECT oid, COALESCE(NULLIF(pickup_time, ''), date) AS t, total FROM orders "
                           "WHERE cust_id = ? AND status = '" +
                               std::string(words::ORDER_PICKED_UP) + "' ORDER BY t DESC, oid DESC LIMIT ?",
                           {cust_id, std::max(recent, 0)}))
        snap.history.push_back({r[0].as_text(), first10(r[1].as_text()), r[2].as_int()});

    // Counts over the customer's whole picked-up history, not just the few rows listed above. The
    // result is checked so that a failed read is logged; visits and spent then stay 0.
    auto totals =
        db.fetch_sql("SELECT COUNT(*), IFNULL(SUM(total), 0) FROM orders WHERE cust_id = ? AND status = '" +
                         std::string(words::ORDER_PICKED_UP) + "'",
                     {cust_id});
    if (totals && !totals->empty()) {
        snap.visits = (*totals)[0][0].as_int();
        snap.spent = (*totals)[0][1].as_int();
    } else {
        spdlog::warn("顧客到店工作台:累計消費統計失敗 cust={}: {}", cust_id, totals.message);
    }
    return snap;
}

}  // namespace tw
