/*
 * Reads the pending and picked-up order lists page by page, plus the day's orders and the choices
 * of the filter bar. read_list_page builds one condition and its values, counts the matches, then
 * fetches the page by the cheapest way it can. Pages next to the last one shown start from the
 * keys in its anchor instead of skipping rows by offset. Each filled page returns a new anchor,
 * which the caller hands back with the next query.
 */
#include "store/order_lists.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/money.h"
#include "store/store_util.h"
#include "store/stored_words.h"

namespace tw::order_lists {
namespace {

// The ledger place beside the row's columns, as ledger::order_marks reads
// it, on the index of payment_events.oid.
const std::string LIST_COLUMNS =
    std::string(orders::ORDER_COLUMNS) +
    ", (SELECT IFNULL(MAX(id), 0) FROM payment_events WHERE payment_events.oid = orders.oid)";

ListRow list_row_from(const RowCursor& r) {
    ListRow row{orders::order_row_from(r)};
    // Position 16 is the ledger place that LIST_COLUMNS appends, so a column added to
    // ORDER_COLUMNS shifts it.
    row.ledger = r.as_int(16);
    return row;
}

// What a page was read under: the list, the conditions and their values.
std::string conditions_key(ListKind kind, const std::string& where, const Params& p) {
    std::string out = kind == ListKind::pending ? "P" : "U";
    out += where;
    for (const Value& v : p) {
        // The separator and type letter keep different values apart, such as the number 5 and the
        // text "5", or null and empty text.
        out += '\x1f';
        out += v.is_null() ? 'N' : v.is_int() ? 'I' : v.is_real() ? 'R' : 'T';
        out += v.as_text();
    }
    return out;
}

}  // namespace

ListPage read_list_page(DatabaseManager& db, const ListQuery& q) {
    const bool pending = q.kind == ListKind::pending;
    const std::string date_col = pending ? "date" : "pickup_time";
    std::string where = "status = ?";
    // Values must be added in the same order as their question marks appear in the condition; each
    // filter below extends both together.
    Params p{std::string(pending ? words::ORDER_PENDING : words::ORDER_PICKED_UP)};
    const std::string kw = text::trim(q.keyword);
    const std::string ds = text::trim(q.date_start);
    const std::string de = text::trim(q.date_end);
    if (!kw.empty()) {
        where += " AND (oid LIKE ? ESCAPE '\\' OR cust_name LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\')";
        const std::string like = store_util::like_contains(kw);
        p.insert(p.end(), {like, like, like});
    }
    if (!ds.empty()) {
        where += " AND " + date_col + " >= ?";
        p.emplace_back(ds);
    }
    if (!de.empty()) {
        where += " AND " + date_col + " <= ?";
        // Dates are compared as text, where a bare day sorts before the same day with a time
        // behind it; the added time keeps the last day in the range.
        p.emplace_back(de + " 23:59:59");
    }
    const std::string mn = text::trim(q.min_amount);
    const std::string mx = text::trim(q.max_amount);
    if (!mn.empty()) {
        where += " AND total >= ?";
        // An amount limit that cannot be read becomes 0 and still filters.
        p.emplace_back(safe_int(mn));
    }
    if (!mx.empty()) {
        where += " AND total <= ?";
        p.emplace_back(safe_int(mx));
    }
    if (!q.services.empty()) {
        std::string marks;
        for (const auto& s : q.services) {
            marks += marks.empty() ? "?" : ",?";
            p.emplace_back(s);
        }
        where += " AND oid IN (SELECT oid FROM order_items WHERE item IN (" + marks + "))";
    }
    if (pending && q.overdue_only) {
        where += " AND expected_date IS NOT NULL AND expected_date != '' AND expected_date < ?";
        p.emplace_back(today_text());
    }
    // An order whose ready flag is null counts as not ready.
    if (pending && q.not_ready_only) where += " AND COALESCE(is_ready, 0) = 0";

    ListPage out;
    // At least 1, as it divides the count below.
    const int per_page = std::max(1, q.per_page);
    const Rows cnt = db.fetch_or_empty("SELECT COUNT(*) FROM orders WHERE " + where, p);
    out.total_items = cnt.empty() || cnt[0].empty() ? 0 : cnt[0][0].as_int();
    // Rounds up: 41 orders at 20 a page make (41 + 19) / 20 = 3 pages. An empty list still has one
    // page.
    out.total_pages = std::max<int>(1, static_cast<int>((out.total_items + per_page - 1) / per_page));
    out.page = q.last_page ? out.total_pages : std::clamp(q.page, 1, out.total_pages);
    if (out.total_items == 0) return out;

    const std::string select = "SELECT " + LIST_COLUMNS + " FROM orders WHERE " + where;
    // The oid settles equal pickup times. Without it their order could differ between reads, and a
    // page could repeat or miss a row.
    const std::string asc = pending ? " ORDER BY oid ASC" : " ORDER BY pickup_time ASC, oid ASC";
    const std::string desc = pending ? " ORDER BY oid DESC" : " ORDER BY pickup_time DESC, oid DESC";
    // The rows of one read straight into the page's rows, with the keys of
    // its first and last row; a failed read reads as no rows.
    struct Part {
        std::vector<ListRow> rows;
        Value first_oid, first_time, last_oid, last_time;
    };
    auto read_sql = [&](const std::string& sql, const Params& pp, bool backwards) {
        Part part;
        const bool ok = db.for_each_row(
            sql, pp,
            [&](const RowCursor& r) {
                if (part.rows.empty()) {
                    // Columns 0 and 8 of the selection serve as the oid and pickup time keys, so
                    // their places in ORDER_COLUMNS matter here.
                    part.first_oid = r.value(0);
                    part.first_time = r.value(8);
                }
                part.last_oid = r.value(0);
                part.last_time = r.value(8);
                part.rows.push_back(list_row_from(r));
            },
            nullptr, "(畫面會顯示查無資料)");
        if (!ok) return Part{};
        // The first row read backwards is the last of the page, so the keys change places along
        // with the rows.
        if (backwards) {
            std::reverse(part.rows.begin(), part.rows.end());
            std::swap(part.first_oid, part.last_oid);
            std::swap(part.first_time, part.last_time);
        }
        return part;
    };
    // Up to `limit` rows past the key condition `after`, in list order or
    // backwards from its end (then turned round).
    auto read = [&](const std::string& after, const Params& key, bool backwards, int64_t limit) {
        Params pp = p;
        // The key condition follows the filters and LIMIT comes last, so the values are appended
        // in that order.
        pp.insert(pp.end(), key.begin(), key.end());
        pp.emplace_back(limit);
        return read_sql(select + after + (backwards ? desc : asc) + " LIMIT ?", pp, backwards);
    };
    const std::string conditions = conditions_key(q.kind, where, p);
    const PageAnchor& a = q.anchor;
    // An anchor counts just while the filters and the number of matches are unchanged; otherwise
    // its keys may no longer mark the edge of a page, and the offset read takes over.
    const bool anchored = a.page > 0 && a.conditions == conditions && a.total_items == out.total_items &&
                          !a.first_oid.is_null() && !a.last_oid.is_null();
    Part rows;
    if (out.page == 1) {
        rows = read("", {}, false, per_page);
    } else if (out.page == out.total_pages) {
        // The last page is read from the end, with as many rows as remain: 45 orders at 20 a page
        // leave 45 - 40 = 5.
        rows = read("", {}, true, out.total_items - static_cast<int64_t>(out.total_pages - 1) * per_page);
    } else if (anchored && out.page == a.page + 1) {
        // Comparing a pair with a null time is never true in SQL, so an anchor without a pickup
        // time needs its own condition: the later untimed orders, then the timed ones.
        rows = pending ? read(" AND oid > ?", {a.last_oid}, false, per_page)
               : a.last_time.is_null()
                   ? read(" AND ((pickup_time IS NULL AND oid > ?) OR pickup_time IS NOT NULL)", {a.last_oid},
                          false, per_page)
                   : read(" AND (pickup_time, oid) > (?, ?)", {a.last_time, a.last_oid}, false, per_page);
    } else if (anchored && out.page == a.page) {
        // Reading the same page again includes the anchor's first row, hence >= here and > for the
        // next page.
        rows = pending ? read(" AND oid >= ?", {a.first_oid}, false, per_page)
               : a.first_time.is_null()
                   ? read(" AND ((pickup_time IS NULL AND oid >= ?) OR pickup_time IS NOT NULL)",
                          {a.first_oid}, false, per_page)
                   : read(" AND (pickup_time, oid) >= (?, ?)", {a.first_time, a.first_oid}, false, per_page);
    } else if (anchored && out.page == a.page - 1) {
        if (pending) {
            rows = read(" AND oid < ?", {a.first_oid}, true, per_page);
        } else if (a.first_time.is_null()) {
            // Untimed orders open the list, so nothing but other untimed orders can come before
            // this one.
            rows = read(" AND pickup_time IS NULL AND oid < ?", {a.first_oid}, true, per_page);
        } else {
            // Orders without a pickup time open the list: read backwards, they
            // follow the timed ones.
            rows = read(" AND (pickup_time, oid) < (?, ?)", {a.first_time, a.first_oid}, true, per_page);
            // Too few timed rows means the page reaches into the untimed ones: with 20 a page and
            // 12 timed rows found, the last 8 untimed orders fill it.
            if (rows.rows.size() < static_cast<size_t>(per_page)) {
                Part untimed = read(" AND pickup_time IS NULL", {}, true,
                                    per_page - static_cast<int64_t>(rows.rows.size()));
                if (!untimed.rows.empty()) {
                    // The untimed rows go in front, so they supply the page's first keys; they
                    // supply the last keys as well only when there was no timed row.
                    if (rows.rows.empty()) {
                        rows.last_oid = std::move(untimed.last_oid);
                        rows.last_time = std::move(untimed.last_time);
                    }
                    rows.first_oid = std::move(untimed.first_oid);
                    rows.first_time = std::move(untimed.first_time);
                    rows.rows.insert(rows.rows.begin(), std::make_move_iterator(untimed.rows.begin()),
                                     std::make_move_iterator(untimed.rows.end()));
                }
            }
        }
    } else {
        // A page reached without the one beside it (not from the page buttons).
        Params pp = p;
        pp.emplace_back(static_cast<int64_t>(per_page));
        // Skips the pages before this one: page 4 at 20 a page starts after 60 rows.
        pp.emplace_back(static_cast<int64_t>(out.page - 1) * per_page);
        rows = read_sql(select + asc + " LIMIT ? OFFSET ?", pp, false);
    }
    out.rows = std::move(rows.rows);
    // An empty page has no keys to continue from, so its anchor is left unset.
    if (!out.rows.empty())
        out.anchor = {out.page,
                      out.total_items,
                      conditions,
                      std::move(rows.first_oid),
                      std::move(rows.first_time),
                      std::move(rows.last_oid),
                      std::move(rows.last_time)};
    return out;
}

Result<std::vector<ListRow>> read_list_rows(DatabaseManager& db, const std::vector<std::string>& oids) {
    using R = Result<std::vector<ListRow>>;
    std::vector<ListRow> out;
    // One read per order keeps the rows in the order asked. An oid that no longer exists is simply
    // absent from the answer, while a failed read refuses the whole list.
    for (const auto& oid : oids) {
        const bool ok = db.for_each_row("SELECT " + LIST_COLUMNS + " FROM orders WHERE oid = ?", {oid},
                                        [&](const RowCursor& r) { out.push_back(list_row_from(r)); });
        if (!ok) return R::failure("讀取訂單失敗");
    }
    return R::success(std::move(out));
}

std::vector<TodayRow> todays_orders(DatabaseManager& db, const std::string& day) {
    std::vector<TodayRow> out;
    // A piece without a quantity counts as 1, and an order without pieces shows 0.
    for (const Row& r : db.fetch_or_empty(
             "SELECT o.oid, o.cust_name, (SELECT COALESCE(SUM(COALESCE(qty, 1)), 0) FROM order_items i "
             "WHERE i.oid = o.oid), o.total, o.payment_method, o.status FROM orders o "
             "WHERE o.date >= ? AND o.date <= ? ORDER BY o.oid DESC",
             {day, day + " 23:59:59"})) {
        if (r.size() < 6) continue;
        out.push_back(
            {r[0].as_text(), r[1].as_text(), r[2].as_int(), r[3].as_int(), r[4].as_text(), r[5].as_text()});
    }
    return out;
}

FilterChoices filter_choices(DatabaseManager& db) {
    static const std::string FALLBACK = "未分類";
    FilterChoices c;
    for (const auto& r : db.fetch_or_empty("SELECT name FROM categories ORDER BY rank ASC, name ASC"))
        if (!r.empty()) c.categories.push_back(r[0].as_text());
    // The fallback category is added at the end unless the table already has it, so the services
    // assigned to it below have a place in the list.
    if (std::find(c.categories.begin(), c.categories.end(), FALLBACK) == c.categories.end())
        c.categories.push_back(FALLBACK);
    for (const auto& r : db.fetch_or_empty("SELECT name, category FROM services ORDER BY rank, name")) {
        if (r.size() < 2) continue;
        std::string cat = r[1].as_text();
        // A service with no category, or one that is not in the list, moves to the fallback;
        // otherwise it would belong to no listed category.
        if (cat.empty() || std::find(c.categories.begin(), c.categories.end(), cat) == c.categories.end())
            cat = FALLBACK;
        c.services.push_back({r[0].as_text(), cat});
    }
    return c;
}

}  // namespace tw::order_lists
