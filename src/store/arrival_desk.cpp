/*
 * Builds one UPDATE from whichever optional fields are present, so an absent field keeps its
 * stored value, and runs it as a one-statement transaction.
 */
#include "store/arrival_desk.h"

#include "store/database.h"

namespace tw::arrival_desk {

Outcome adopt_contact(DatabaseManager& db, const std::string& cust_id, const std::optional<std::string>& name,
                      const std::optional<std::string>& phone) {
    if (!name && !phone) return Outcome::failure("沒有可更新的資料");
    std::string sql = "UPDATE customers SET ";
    Params params;
    if (name) {
        sql += "name = ?";
        params.emplace_back(*name);
    }
    if (phone) {
        // A phone without a name must start the SET list without a comma.
        sql += name ? ", phone = ?" : "phone = ?";
        params.emplace_back(*phone);
    }
    sql += " WHERE id = ?";
    params.emplace_back(cust_id);
    return db.execute_transaction({{sql, params, "找不到這位顧客"}});
}

}  // namespace tw::arrival_desk
