/*
 * Counts ready marks and flips them for a list of orders, with SQL built to the length of that
 * list. The flip counts first, derives one target mark for the whole list, writes it in a single
 * update and then collects the customers concerned.
 */
#include "store/order_ready.h"

#include <mutex>

#include "store/database.h"

namespace tw::order_ready {
namespace {

std::string marks(size_t n) {
    std::string m;
    for (size_t i = 0; i < n; ++i) m += i ? ",?" : "?";
    return m;
}

}  // namespace

int64_t count_ready(DatabaseManager& db, const std::vector<std::string>& oids) {
    if (oids.empty()) return 0;
    const Params p(oids.begin(), oids.end());
    const Rows r = db.fetch_or_empty(
        "SELECT COUNT(*) FROM orders WHERE is_ready=1 AND oid IN (" + marks(oids.size()) + ")", p);
    return r.empty() || r[0].empty() ? 0 : r[0][0].as_int();
}

Result<ReadyMarked> toggle_ready(DatabaseManager& db, const std::vector<std::string>& oids) {
    using R = Result<ReadyMarked>;
    if (oids.empty()) return R::failure(std::string(MARK_FAILED_MSG));
    // The count and the update see the same rows: another writer waits.
    std::lock_guard lk(db.statement_lock());
    ReadyMarked out;
    // Two of three ready gives 2 != 3, so all three become ready; three of three takes the marks
    // off. An id no order has keeps the count below the size, so the marks are set.
    out.ready = count_ready(db, oids) != static_cast<int64_t>(oids.size());
    const Params p(oids.begin(), oids.end());
    Params up{int64_t{out.ready ? 1 : 0}};
    up.insert(up.end(), p.begin(), p.end());
    if (!db.execute_sql("UPDATE orders SET is_ready=? WHERE oid IN (" + marks(oids.size()) + ")", up))
        return R::failure(std::string(MARK_FAILED_MSG));
    for (const auto& row : db.fetch_or_empty(
             "SELECT DISTINCT cust_id FROM orders WHERE oid IN (" + marks(oids.size()) + ")", p))
        if (!row.empty()) out.cust_ids.push_back(row[0].as_text());
    return R::success(std::move(out));
}

}  // namespace tw::order_ready
