/*
 * Stores batch prices, deletions and drag-and-drop order for the service catalogue. The two order
 * functions share one path: they read categories and services, apply the dropped order to those
 * copies in memory, and let renumber_ops turn the copies into a full set of rank updates. These
 * follow the dropped ranks in the same transaction, so the later updates decide the final service
 * ranks. Batch pricing instead checks the typed entries first, then compares them with the stored
 * prices to decide which history rows to add.
 */
#include "store/service_order.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "store/catalogue.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/money.h"
#include "store/service_admin.h"

namespace tw::service_order {

namespace {

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, since substr with npos as its start would throw.
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

struct RankedName {
    std::string name;
    int64_t rank = 0;
    std::string category;
    // Tells a NULL category from an empty one, as both leave category as "".
    bool has_category = false;
};

// The renumbering rule over rows already holding their new ranks:
// categories in order, each with its items by rank then name, then the items
// of no known category.
Ops renumber_ops(std::vector<RankedName> services, const std::vector<std::string>& category_order) {
    // Equal ranks are normal here: after a drop, items of different categories may both hold 0.
    // The name settles ties within a category, so the result does not depend on the order the rows
    // were read in.
    std::stable_sort(services.begin(), services.end(), [](const RankedName& a, const RankedName& b) {
        return std::tie(a.rank, a.name) < std::tie(b.rank, b.name);
    });
    std::vector<std::string> walk;
    for (const auto& c : category_order)
        for (const auto& s : services)
            if (s.has_category && s.category == c) walk.push_back(s.name);
    // Items with a NULL category, or one missing from category_order, go last in rank order, so
    // they get a number too.
    for (const auto& s : services)
        if (!s.has_category ||
            std::find(category_order.begin(), category_order.end(), s.category) == category_order.end())
            walk.push_back(s.name);
    Ops ops;
    // Ranks run from 0 without gaps across the whole catalogue, not per category: two items in the
    // first category take 0 and 1, and the second category starts at 2.
    for (size_t i = 0; i < walk.size(); ++i)
        ops.push_back(
            {"UPDATE services SET rank = ? WHERE name = ?", {static_cast<int64_t>(i), walk[i]}, ""});
    return ops;
}

std::optional<std::vector<RankedName>> read_services(DatabaseManager& db) {
    auto rows = db.fetch_sql("SELECT name, rank, category FROM services");
    // A failed read must not look like an empty table, or the callers would store the dropped
    // order without renumbering the services.
    if (!rows) return std::nullopt;
    std::vector<RankedName> out;
    for (const Row& r : *rows)
        out.push_back(
            {r[0].as_text(), r[1].as_int(0), r[2].is_null() ? "" : r[2].as_text(), !r[2].is_null()});
    return out;
}

struct RankedCategory {
    std::string name;
    int64_t rank = 0;
};

std::optional<std::vector<RankedCategory>> read_categories(DatabaseManager& db) {
    auto rows = db.fetch_sql("SELECT name, rank FROM categories");
    if (!rows) return std::nullopt;
    std::vector<RankedCategory> out;
    for (const Row& r : *rows) out.push_back({r[0].as_text(), r[1].as_int(0)});
    return out;
}

std::vector<std::string> ordered_names(std::vector<RankedCategory> cats) {
    std::stable_sort(cats.begin(), cats.end(), [](const RankedCategory& a, const RankedCategory& b) {
        return std::tie(a.rank, a.name) < std::tie(b.rank, b.name);
    });
    std::vector<std::string> out;
    for (auto& c : cats) out.push_back(std::move(c.name));
    return out;
}

const char* const ORDER_FAILED = "❌ 排序儲存失敗";

}  // namespace

std::vector<MethodPriceRow> category_method_prices(DatabaseManager& db, const std::string& category,
                                                   const std::string& method) {
    // The column name is part of the SQL text and the category is bound. The price goes through
    // safe_int, the same reading that typed entries get.
    std::vector<MethodPriceRow> out;
    const auto rows = db.fetch_sql("SELECT name, item_id, " + service_admin::quoted_price_column(method) +
                                       " FROM services WHERE category = ? ORDER BY rank",
                                   {category});
    if (!rows) return out;
    for (const Row& r : *rows) out.push_back({r[0].as_text(), r[1].as_text(), safe_int(r[2])});
    return out;
}

int64_t read_batch_entry(const std::string& text) {
    const std::string t = trimmed(text);
    // Tested after trimming, so " - " also means 0. The lone dash is settled here and never
    // reaches safe_int.
    if (t.empty() || t == "-") return 0;
    return safe_int(t);
}

Result<int> save_batch_prices(DatabaseManager& db, const std::string& category, const std::string& method,
                              const std::vector<BatchEntry>& entries) {
    // Runs over the whole list before a statement is built, so a negative amount in the last entry
    // still leaves the earlier ones unwritten. values[i] belongs to entries[i].
    std::vector<int64_t> values;
    for (const auto& e : entries) {
        values.push_back(read_batch_entry(e.text));
        if (values.back() < 0) return Result<int>::failure("❌ 「" + e.name + "」的價格不可為負數");
    }
    std::map<std::string, MethodPriceRow> current;
    // Keyed by name to give each entry its old price and item code for the history row.
    for (auto& r : category_method_prices(db, category, method)) current[r.name] = r;
    const std::string col = service_admin::quoted_price_column(method);
    const std::string now = now_text();
    Ops ops;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        ops.push_back({"UPDATE services SET " + col + " = ? WHERE name = ?", {values[i], e.name}, ""});
        const auto it = current.find(e.name);
        const int64_t before = it == current.end() ? 0 : it->second.price;
        // The price update above is queued either way; only the history row depends on a change.
        // Typing "-" over 120 stores 0 and records 120 to 0, while typing 120 again records
        // nothing.
        if (before == values[i]) continue;
        ops.push_back(
            {"INSERT INTO service_price_history "
             "(item_id, item_name, method, old_price, new_price, source, changed_at) "
             "VALUES (?, ?, ?, ?, ?, '批次定價', ?)",
             {it == current.end() ? std::string() : it->second.item_id, e.name, method, before, values[i],
              now},
             ""});
    }
    // An empty list skips the transaction and succeeds with 0. The count returned below covers
    // unchanged prices too.
    if (!ops.empty() && !db.execute_transaction(ops))
        return Result<int>::failure("❌ 儲存失敗，所有變更已還原");
    return Result<int>::success(static_cast<int>(entries.size()));
}

Result<DeleteAnswer> delete_service(DatabaseManager& db, const std::string& name) {
    if (!db.execute_transaction({{"DELETE FROM services WHERE name = ?", {name}, "❌ 刪除失敗"}}))
        return Result<DeleteAnswer>::failure("❌ 刪除失敗");
    // Renumbering runs after the delete has been stored, as a step of its own. If it fails, the
    // item stays deleted and the answer is still a success, with renumbered set to false.
    return Result<DeleteAnswer>::success({catalogue::renormalize_service_ranks(db)},
                                         "🗑️ 已刪除 " + name);
}

Outcome save_category_order(DatabaseManager& db, const std::vector<std::string>& categories) {
    auto cats = read_categories(db);
    auto services = read_services(db);
    if (!cats || !services) return Outcome::failure(ORDER_FAILED);
    Ops ops;
    for (size_t i = 0; i < categories.size(); ++i) {
        ops.push_back(
            {"UPDATE categories SET rank = ? WHERE name = ?", {static_cast<int64_t>(i), categories[i]}, ""});
        // The copy gets the same rank as the queued update, because renumber_ops works from memory
        // and cannot see statements that have not run. A category absent from the list keeps its
        // stored rank.
        for (auto& c : *cats)
            if (c.name == categories[i]) c.rank = static_cast<int64_t>(i);
    }
    for (auto& op : renumber_ops(std::move(*services), ordered_names(std::move(*cats)))) ops.push_back(op);
    if (!db.execute_transaction(ops)) return Outcome::failure(ORDER_FAILED);
    return Outcome::success({}, "✅ 分類排序已自動儲存");
}

Outcome save_item_order(DatabaseManager& db, const std::vector<std::string>& items) {
    auto cats = read_categories(db);
    auto services = read_services(db);
    if (!cats || !services) return Outcome::failure(ORDER_FAILED);
    Ops ops;
    // The list may hold just one category's items. Say A holds a, b (ranks 0, 1) and B holds c, d
    // (2, 3). Dropping d above c gives d 0 and c 1; the walk by category then yields a, b, d, c,
    // stored as 0 to 3.
    for (size_t i = 0; i < items.size(); ++i) {
        ops.push_back(
            {"UPDATE services SET rank = ? WHERE name = ?", {static_cast<int64_t>(i), items[i]}, ""});
        for (auto& s : *services)
            if (s.name == items[i]) s.rank = static_cast<int64_t>(i);
    }
    // Appended after the updates above, so for each service read, the catalogue-wide number
    // replaces the position within the dropped list.
    for (auto& op : renumber_ops(std::move(*services), ordered_names(std::move(*cats)))) ops.push_back(op);
    if (!db.execute_transaction(ops)) return Outcome::failure(ORDER_FAILED);
    return Outcome::success({}, "✅ 項目排序已自動儲存");
}

}  // namespace tw::service_order
