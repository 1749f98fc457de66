/*
 * Builds the SQL for listing and deleting price-change records, binding the search text and ids as
 * parameters.
 */
#include "store/price_history.h"

#include "store/database.h"
#include "store/money.h"
#include "store/store_util.h"

namespace tw::price_history {

std::vector<HistoryRow> load(DatabaseManager& db, const std::string& search) {
    std::string sql =
        "SELECT id, changed_at, item_id, item_name, method, old_price, new_price, source "
        "FROM service_price_history";
    Params params;
    if (!search.empty()) {
        // The backslash named here lets a % or _ typed in the search be escaped and matched as
        // itself.
        sql += " WHERE item_name LIKE ? ESCAPE '\\'";
        params.emplace_back(store_util::like_contains(search));
    }
    // Newest means highest id; changed_at plays no part in the order.
    sql += " ORDER BY id DESC LIMIT " + std::to_string(MAX_ROWS);
    std::vector<HistoryRow> out;
    for (const Row& r : db.fetch_or_empty(sql, params))
        out.push_back({r[0].as_int(0), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(),
                       safe_int(r[5]), safe_int(r[6]), r[7].as_text()});
    return out;
}

Result<int> remove(DatabaseManager& db, const std::vector<int64_t>& ids) {
    // With no ids the answer is 0 and the database is left alone.
    if (ids.empty()) return Result<int>::success(0);
    std::string marks;
    Params params;
    for (int64_t id : ids) {
        // Three ids give "?, ?, ?", one mark per bound value.
        marks += marks.empty() ? "?" : ", ?";
        params.emplace_back(id);
    }
    if (!db.execute_sql("DELETE FROM service_price_history WHERE id IN (" + marks + ")", params))
        return Result<int>::failure("❌ 刪除失敗");
    return Result<int>::success(static_cast<int>(ids.size()),
                                "已刪除 " + std::to_string(ids.size()) + " 筆調價紀錄");
}

}  // namespace tw::price_history
