#include "store/order_lists.h"

#include <algorithm>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/money.h"
#include "store/store_util.h"
#include "store/stored_words.h"

namespace tw::order_lists {

ListPage read_list_page(DatabaseManager& db, const ListQuery& q) {
    const bool pending = q.kind == ListKind::pending;
    const std::string date_col = pending ? "date" : "pickup_time";
    std::string where = "status = ?";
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
        p.emplace_back(de + " 23:59:59");
    }
    const std::string mn = text::trim(q.min_amount);
    const std::string mx = text::trim(q.max_amount);
    if (!mn.empty()) {
        where += " AND total >= ?";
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
    if (pending && q.not_ready_only) where += " AND COALESCE(is_ready, 0) = 0";

    ListPage out;
    const int per_page = std::max(1, q.per_page);
    const Rows cnt = db.fetch_sql("SELECT COUNT(*) FROM orders WHERE " + where, p);
    out.total_items = cnt.empty() || cnt[0].empty() ? 0 : cnt[0][0].as_int();
    out.total_pages = std::max<int>(1, static_cast<int>((out.total_items + per_page - 1) / per_page));
    out.page = q.last_page ? out.total_pages : std::clamp(q.page, 1, out.total_pages);
    Params pp = p;
    pp.emplace_back(static_cast<int64_t>(per_page));
    pp.emplace_back(static_cast<int64_t>(out.page - 1) * per_page);
    const std::string order_by = pending ? "oid ASC" : "pickup_time ASC, oid ASC";
    for (const Row& r : db.fetch_sql("SELECT " + std::string(orders::ORDER_COLUMNS) + " FROM orders WHERE " +
                                         where + " ORDER BY " + order_by + " LIMIT ? OFFSET ?",
                                     pp))
        out.rows.push_back(orders::order_row_from(r));
    return out;
}

std::vector<TodayRow> todays_orders(DatabaseManager& db, const std::string& day) {
    std::vector<TodayRow> out;
    for (const Row& r : db.fetch_sql(
             "SELECT o.oid, o.cust_name, (SELECT COALESCE(SUM(COALESCE(qty, 1)), 0) FROM order_items i "
             "WHERE i.oid = o.oid), o.total, o.payment_method, o.status FROM orders o "
             "WHERE substr(o.date, 1, 10) = ? ORDER BY o.date DESC, o.oid DESC",
             {day})) {
        if (r.size() < 6) continue;
        out.push_back(
            {r[0].as_text(), r[1].as_text(), r[2].as_int(), r[3].as_int(), r[4].as_text(), r[5].as_text()});
    }
    return out;
}

FilterChoices filter_choices(DatabaseManager& db) {
    static const std::string FALLBACK = "未分類";
    FilterChoices c;
    for (const auto& r : db.fetch_sql("SELECT name FROM categories ORDER BY rank ASC, name ASC"))
        if (!r.empty()) c.categories.push_back(r[0].as_text());
    if (std::find(c.categories.begin(), c.categories.end(), FALLBACK) == c.categories.end())
        c.categories.push_back(FALLBACK);
    for (const auto& r : db.fetch_sql("SELECT name, category FROM services ORDER BY rank, name")) {
        if (r.size() < 2) continue;
        std::string cat = r[1].as_text();
        if (cat.empty() || std::find(c.categories.begin(), c.categories.end(), cat) == c.categories.end())
            cat = FALLBACK;
        c.services.push_back({r[0].as_text(), cat});
    }
    return c;
}

}  // namespace tw::order_lists
