/*
 * Prepares the tables behind the category list and the supplier directory, and edits the category
 * list. init_tables can be run again on a database it has already prepared: tables are created
 * only if absent, columns are added only after a look at the existing ones, and category names are
 * inserted with duplicates ignored. It needs inventory_items to exist already, as it reads
 * categories from it and may add a column to it.
 */
#include "store/backoffice.h"

#include <algorithm>

#include "platform/core/text.h"
#include "store/database.h"
#include "store/store_util.h"

namespace tw::backoffice {
namespace {

bool has_column(const std::vector<std::string>& cols, std::string_view name) {
    return std::find(cols.begin(), cols.end(), name) != cols.end();
}

}  // namespace

Outcome init_tables(DatabaseManager& db) {
    auto run = [&](const std::string& sql, const Params& p = {}) { return db.execute_sql(sql, p); };
    auto fail = [](std::string what) { return Outcome::failure(std::move(what)); };

    if (!run("CREATE TABLE IF NOT EXISTS expense_categories (name TEXT PRIMARY KEY)"))
        return fail("建立 expense_categories 失敗");
    auto count = db.fetch_sql("SELECT COUNT(*) FROM expense_categories");
    // An empty list gets the full set of defaults.
    if (count && !count->empty() && (*count)[0][0].as_int() == 0) {
        for (auto name : SEED_CATEGORIES)
            if (!run("INSERT OR IGNORE INTO expense_categories (name) VALUES (?)", {std::string(name)}))
                return fail("寫入預設類別失敗");
    } else {
        // A list already in use gets back only the two reserved names, so other defaults the shop
        // has deleted stay deleted. An unreadable count also lands here.
        for (auto name : {STOCK_LOSS, STOCK_GAIN})
            if (!run("INSERT OR IGNORE INTO expense_categories (name) VALUES (?)", {std::string(name)}))
                return fail("寫入系統類別失敗");
    }
    if (!run("INSERT OR IGNORE INTO expense_categories (name) SELECT DISTINCT category FROM inventory_items "
             "WHERE category IS NOT NULL AND category <> ''"))
        return fail("帶入備品類別失敗");

    auto inv_cols = store_util::table_columns(db, "inventory_items");
    if (!inv_cols) return fail("讀取 inventory_items 欄位失敗");
    if (!has_column(*inv_cols, "unit_cost") &&
        !run("ALTER TABLE inventory_items ADD COLUMN unit_cost INTEGER DEFAULT 0"))
        return fail("新增 unit_cost 欄位失敗");

    if (!run(
            "CREATE TABLE IF NOT EXISTS suppliers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
            "phone TEXT, items_desc TEXT, note TEXT, updated_at TEXT)"))
        return fail("建立 suppliers 失敗");
    // Read after the CREATE, so a brand-new table goes through the same column additions as an old
    // one.
    auto cols = store_util::table_columns(db, "suppliers");
    if (!cols) return fail("讀取 suppliers 欄位失敗");
    // Only is_pinned is looked for, so both columns are added in one transaction. If is_pinned
    // were added alone, later starts would find it and pinned_at would stay missing.
    if (!has_column(*cols, "is_pinned") &&
        !db.execute_transaction({{"ALTER TABLE suppliers ADD COLUMN is_pinned INTEGER DEFAULT 0", {}, ""},
                                 {"ALTER TABLE suppliers ADD COLUMN pinned_at TEXT DEFAULT ''", {}, ""}})
             .ok)
        return fail("新增 is_pinned 欄位失敗");
    // Each column is tested by itself, so a run that stopped halfway is completed by the next.
    for (const char* col : {"address", "email", "line_id"})
        if (!has_column(*cols, col) &&
            !run("ALTER TABLE suppliers ADD COLUMN " + quote_ident(col) + " TEXT DEFAULT ''"))
            return fail(std::string("新增 ") + col + " 欄位失敗");
    return Outcome::success();
}

std::vector<std::string> list_categories(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const auto& r : db.fetch_or_empty("SELECT name FROM expense_categories ORDER BY name"))
        out.push_back(r[0].as_text());
    return out;
}

Result<std::string> add_category(DatabaseManager& db, std::string_view name) {
    const std::string n = text::trim(name);
    if (n.empty()) return Result<std::string>::failure("請輸入類別名稱");
    if (!db.execute_sql("INSERT OR IGNORE INTO expense_categories (name) VALUES (?)", {n}))
        return Result<std::string>::failure(std::string(WRITE_REFUSED), n);
    return Result<std::string>::success(n, "已新增類別: " + n);
}

Outcome delete_category(DatabaseManager& db, std::string_view name) {
    // The name is compared and deleted exactly as given, without the trimming that add_category
    // does.
    if (is_reserved_category(name)) return Outcome::failure("此為系統財務拋轉專用類別，無法刪除。");
    if (!db.execute_sql("DELETE FROM expense_categories WHERE name = ?", {std::string(name)}))
        return Outcome::failure(std::string(WRITE_REFUSED));
    return Outcome::success({}, "已刪除類別: " + std::string(name));
}

}  // namespace tw::backoffice
