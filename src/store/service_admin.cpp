/*
 * Reads and writes the services and categories tables for adding and editing catalogue entries.
 * The two service writes build a list of statements with bound values and hand it to
 * execute_transaction in one go, so a catalogue row and its price history rows are stored together
 * or not at all. A column name cannot be bound, so price columns come from one quoting helper, and
 * prices line up with their targets by index. Codes and ranks of new rows are worked out from the
 * table before the transaction starts.
 */
#include "store/service_admin.h"

#include <cstdio>
#include <cstdlib>

#include "store/catalogue.h"
#include "store/clock.h"
#include "store/database.h"

namespace tw::service_admin {

// The result is spliced into SQL text, hence the quoting. NO_METHOD has a fixed column of its own;
// other targets are mapped by the catalogue.
std::string quoted_price_column(const std::string& target) {
    return quote_ident(target == NO_METHOD ? std::string("price_none")
                                           : catalogue::method_price_column(target));
}

std::vector<ServiceMeta> service_meta(DatabaseManager& db) {
    std::vector<ServiceMeta> out;
    for (const auto& r : db.fetch_or_empty("SELECT name, rank, item_id FROM services"))
        out.push_back({r[0].as_text(), r[1].as_int(0), r[2].as_text()});
    return out;
}

std::vector<std::string> service_names(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const auto& r : db.fetch_or_empty("SELECT name FROM services")) out.push_back(r[0].as_text());
    return out;
}

bool service_exists(DatabaseManager& db, const std::string& name) {
    return !db.fetch_or_empty("SELECT 1 FROM services WHERE name = ?", {name}).empty();
}

std::string service_item_id(DatabaseManager& db, const std::string& name) {
    const auto id = db.fetch_or_empty("SELECT item_id FROM services WHERE name = ?", {name});
    return id.empty() ? std::string() : id[0][0].as_text();
}

// The row is replaced by a delete and an insert, so a column left out of the insert falls back to
// its default: targets has to name each price column whose amount must survive. old_prices only
// feeds the history.
Outcome save_service_edit(DatabaseManager& db, const ServiceEdit& e) {
    const Outcome failed = Outcome::failure("❌ 儲存失敗 (資料庫寫入異常，原資料未被更動)");
    if (e.targets.size() != e.new_prices.size()) return failed;
    std::string item_id;
    int64_t rank = 0;
    // Unread, the service would come back under a new id and rank.
    const auto old = db.fetch_sql("SELECT item_id, rank FROM services WHERE name = ?", {e.old_name});
    if (!old) return failed;
    // No row under the old name is not an error: the item is then inserted with rank 0 and a fresh
    // code.
    if (!old->empty()) {
        item_id = (*old)[0][0].as_text();
        rank = (*old)[0][1].as_int(0);
    }
    if (item_id.empty()) item_id = catalogue::generate_next_service_id(db);

    std::string cols = "name, item_id, category, rank";
    std::string marks = "?, ?, ?, ?";
    Params params{e.new_name, item_id, e.category, rank};
    for (size_t k = 0; k < e.targets.size(); ++k) {
        cols += ", " + quoted_price_column(e.targets[k]);
        marks += ", ?";
        params.emplace_back(e.new_prices[k]);
    }
    Ops ops;
    // The delete goes first, so an edit that keeps the name does not meet its own old row.
    ops.push_back({"DELETE FROM services WHERE name = ?", {e.old_name}, {}});
    ops.push_back({"INSERT INTO services (" + cols + ") VALUES (" + marks + ")", params, {}});
    const std::string now = now_text();
    for (size_t k = 0; k < e.targets.size(); ++k) {
        // A target without an old price counts as 0. Old prices 100, 50 and new prices 100, 60
        // give one history row, 50 to 60, for the second target.
        const int64_t before = k < e.old_prices.size() ? e.old_prices[k] : 0;
        if (before == e.new_prices[k]) continue;
        ops.push_back(
            {"INSERT INTO service_price_history "
             "(item_id, item_name, method, old_price, new_price, source, changed_at) "
             "VALUES (?, ?, ?, ?, ?, '編輯', ?)",
             {item_id, e.new_name, e.targets[k], before, e.new_prices[k], now},
             {}});
    }
    if (!db.execute_transaction(ops)) return failed;
    return Outcome::success({}, "✅ 儲存成功");
}

Outcome insert_service_batch(DatabaseManager& db, const std::string& category,
                             const std::vector<std::string>& targets,
                             const std::vector<ServiceMatrixRecord>& records) {
    const Outcome failed = Outcome::failure("❌ 新增失敗,所有變更已還原");
    if (records.empty()) return Outcome::success();
    const auto r = db.fetch_or_empty("SELECT MAX(rank) FROM services");
    // MAX over an empty table is one row holding NULL, so the first service gets rank 0; after a
    // highest rank of 7 the batch starts at 8.
    int64_t rank = (r.empty() || r[0][0].is_null()) ? 0 : r[0][0].as_int(0) + 1;
    // The code is asked for once and counted up here, because the batch's rows are not in the
    // table until the transaction runs. From "S0012" the records get S0012, S0013 and so on.
    int64_t number = std::strtoll(catalogue::generate_next_service_id(db).substr(1).c_str(), nullptr, 10);
    std::string cols = "name, category, rank, item_id";
    std::string marks = "?, ?, ?, ?";
    for (const auto& t : targets) {
        cols += ", " + quoted_price_column(t);
        marks += ", ?";
    }
    const std::string insert = "INSERT INTO services (" + cols + ") VALUES (" + marks + ")";
    const std::string now = now_text();
    Ops ops;
    for (const auto& rec : records) {
        // Nothing has been written at this point, so one record of the wrong width refuses the
        // whole batch.
        if (rec.prices.size() != targets.size()) return failed;
        char code[32];
        std::snprintf(code, sizeof code, "S%04lld", static_cast<long long>(number++));
        Params p{rec.name, category, rank++, std::string(code)};
        for (int64_t v : rec.prices) p.emplace_back(v);
        ops.push_back({insert, p, {}});
        for (size_t k = 0; k < targets.size(); ++k) {
            // A new item starts from 0, so an amount of 0 is no change to record; the service row
            // above still stores it.
            if (rec.prices[k] <= 0) continue;
            ops.push_back(
                {"INSERT INTO service_price_history "
                 "(item_id, item_name, method, old_price, new_price, source, changed_at) "
                 "VALUES (?, ?, ?, 0, ?, '新增', ?)",
                 {std::string(code), rec.name, targets[k], rec.prices[k], now},
                 {}});
        }
    }
    if (!db.execute_transaction(ops)) return failed;
    return Outcome::success();
}

Outcome add_category(DatabaseManager& db, const std::string& name) {
    const auto r = db.fetch_or_empty("SELECT MAX(rank) FROM categories");
    // Category ranks start at 1 in an empty table, unlike the service ranks above, which start at
    // 0.
    const int64_t rank = (r.empty() || r[0][0].is_null()) ? 1 : r[0][0].as_int(0) + 1;
    if (!db.execute_sql("INSERT INTO categories (name, rank) VALUES (?, ?)", {name, rank}))
        return Outcome::failure("❌ 新增失敗，分類可能已存在");
    return Outcome::success();
}

}  // namespace tw::service_admin
