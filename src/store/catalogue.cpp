// The shop's short lists and the service catalogue: tags, bag types,
// processing methods with their price columns, categories, service codes and
// ranks, frequent items, daily goals and hotkeys.
#include "store/catalogue.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "platform/core/text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/method_ops.h"
#include "store/store_util.h"
#include "store/stored_words.h"

namespace tw {
namespace {

// Services land here when their own category is deleted; delete_category also treats this name as
// a special case.
constexpr const char* UNCATEGORISED = "未分類";

// Changes only A to Z. Bytes of multi-byte UTF-8 characters pass through untouched, so Chinese
// names compare byte for byte.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Exact, case-sensitive match, unlike find_column below.
bool contains(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// The column as the table has it, matched the way SQLite matches names
// (ASCII case-insensitively); empty when missing.
std::string find_column(const std::vector<std::string>& cols, const std::string& name) {
    const std::string want = ascii_lower(name);
    for (const auto& c : cols)
        if (ascii_lower(c) == want) return c;
    return "";
}

}  // namespace

// ---- shop lists ----

std::vector<std::string> catalogue::get_global_tags(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const Row& r : db.fetch_or_empty("SELECT name FROM global_tags ORDER BY rowid"))
        out.push_back(r[0].as_text());
    return out;
}

// Refuses a blank name and one already listed. A failed lookup also returns false, so nothing is
// inserted when the duplicate check could not be made. Trimming serves the blank test only; the
// name is stored as passed.
bool catalogue::add_global_tag(DatabaseManager& db, const std::string& name) {
    if (text::trim(name).empty()) return false;
    auto rows = db.fetch_sql("SELECT 1 FROM global_tags WHERE name = ?", {name});
    if (!rows || !rows->empty()) return false;
    return db.execute_sql("INSERT INTO global_tags (name) VALUES (?)", {name});
}

bool catalogue::delete_global_tag(DatabaseManager& db, const std::string& name) {
    return db.execute_sql("DELETE FROM global_tags WHERE name = ?", {name});
}

std::vector<std::pair<std::string, int64_t>> catalogue::get_bag_types(DatabaseManager& db) {
    std::vector<std::pair<std::string, int64_t>> out;
    // Cheapest first; bag types of equal price keep their rowid order.
    for (const Row& r : db.fetch_or_empty("SELECT name, price FROM bag_types ORDER BY price, rowid"))
        out.emplace_back(r[0].as_text(), r[1].as_int());
    return out;
}

bool catalogue::add_bag_type(DatabaseManager& db, const std::string& name, int64_t price) {
    // OR IGNORE skips a row that would break a uniqueness constraint, so the row already there
    // keeps its price.
    return db.execute_sql("INSERT OR IGNORE INTO bag_types (name, price) VALUES (?, ?)", {name, price});
}

bool catalogue::delete_bag_type(DatabaseManager& db, const std::string& name) {
    return db.execute_sql("DELETE FROM bag_types WHERE name = ?", {name});
}

// Blanks the password of every staff row and removes all permission rows. Both statements run in
// one transaction, so passwords are not cleared while permissions stay behind.
bool catalogue::clear_strict_data(DatabaseManager& db) {
    try {
        return db
            .execute_transaction(
                {{"UPDATE staff SET password = ''", {}, ""}, {"DELETE FROM staff_permissions", {}, ""}})
            .ok;
    } catch (const std::exception& e) {
        spdlog::error("清除權限資料失敗: {}", e.what());
        return false;
    }
}

// ---- processing methods and prices ----

std::vector<std::string> catalogue::get_methods(DatabaseManager& db) {
    std::vector<std::string> out;
    // The rank order matters beyond display: get_services_dynamic lists its prices in this order
    // and get_service_price looks them up by position.
    for (const Row& r : db.fetch_or_empty("SELECT name FROM methods ORDER BY rank, rowid"))
        out.push_back(r[0].as_text());
    return out;
}

// Names in CORE_MAP have fixed columns; any other name is appended to a prefix, so a method
// "Steam" outside the map uses price_Steam. Adding, reading and clash checks all go through here
// and must agree on the result.
std::string catalogue::method_price_column(const std::string& name) {
    auto it = CORE_MAP.find(name);
    return it != CORE_MAP.end() ? it->second : "price_" + name;
}

// Adds the methods row and the price column on services straight away, one statement after the
// other. Adding a method that already exists is not an error: the row is left alone and the column
// is created if it is missing. add_method_ops makes the same checks but only returns the
// statements.
Outcome catalogue::add_method(DatabaseManager& db, const std::string& name) {
    auto fail = [](const std::string& msg) { return Outcome::failure(msg); };
    if (text::trim(name).empty()) return fail("請輸入名稱");
    const std::string col = catalogue::method_price_column(name);
    bool inserted = false;
    try {
        auto methods = db.fetch_sql("SELECT name FROM methods ORDER BY rank, rowid");
        auto cols = store_util::table_columns(db, "services");
        // Thrown to reach the catch below, which logs the reason and gives the caller the general
        // failure message.
        if (!methods || !cols) throw std::runtime_error("讀不到處理方式或價格欄位");
        std::vector<std::string> method_names;
        for (const Row& r : *methods) method_names.push_back(r[0].as_text());

        // A name whose column would land on another method's prices is refused;
        // only a column left by a deleted method of exactly this name is reused.
        if (!CORE_MAP.count(name)) {
            // Reserved from the start: price_none holds the price without a method, so a new
            // method called "none" would otherwise write over it.
            std::vector<std::string> taken = {"price_none"};
            for (const auto& [m, c] : CORE_MAP) taken.push_back(c);
            for (const auto& m : method_names)
                if (m != name) taken.push_back(catalogue::method_price_column(m));
            const std::string existing = find_column(*cols, col);
            // A leftover column that differs only in case is a clash too. With price_Dry in the
            // table, adding "dry" asks for price_dry, which SQLite treats as the same column, so
            // the ALTER would fail.
            bool clash = !existing.empty() && existing != col;
            for (const auto& t : taken) clash = clash || ascii_lower(t) == ascii_lower(col);
            if (clash) return fail("❌ 這個名稱會和現有價格欄位衝突,請換一個名稱");
        }

        const bool existed = contains(method_names, name);
        if (!existed) {
            // New methods go last. On an empty table IFNULL gives -1, so the first rank is 0.
            auto top = db.fetch_sql("SELECT IFNULL(MAX(rank), -1) FROM methods");
            if (!top) throw std::runtime_error("讀不到處理方式排序");
            if (!db.execute_sql("INSERT OR IGNORE INTO methods (name, rank) VALUES (?, ?)",
                                {name, (*top)[0][0].as_int() + 1}))
                return fail("新增處理方式失敗");
            inserted = true;
        }
        // The column may already be there from a deleted method of the same name; adding it again
        // would be an SQL error. A column name cannot be a bound parameter, hence quote_ident.
        // DEFAULT 0 gives existing services a price of 0 for the new method.
        if (find_column(*cols, col).empty()) {
            if (!db.execute_sql("ALTER TABLE services ADD COLUMN " + quote_ident(col) +
                                " INTEGER DEFAULT 0")) {
                db.execute_sql("DELETE FROM methods WHERE name = ?", {name});
                spdlog::error("新增處理方式「{}」失敗:價格欄位 {} 建立不起來,已撤銷", name, col);
                return fail("新增處理方式失敗");
            }
        }
        return Outcome::success();
    } catch (const std::exception& e) {
        spdlog::error("新增處理方式「{}」失敗: {}", name, e.what());
        // Only a row inserted by this call is taken back; a method that was there before the
        // exception stays.
        if (inserted) db.execute_sql("DELETE FROM methods WHERE name = ?", {name});
        return fail("新增處理方式失敗");
    }
}

// Checks the name as add_method does, but writes nothing and returns the statements, so the caller
// can run them together with its other changes. also_new holds the names being added in the same
// batch, which the database does not show yet. It must not contain name itself, or a name outside
// CORE_MAP clashes with its own column.
Result<Ops> catalogue::add_method_ops(DatabaseManager& db, const std::string& name,
                                      const std::vector<std::string>& also_new) {
    using R = Result<Ops>;
    if (text::trim(name).empty()) return R::failure("請輸入名稱");
    const std::string col = catalogue::method_price_column(name);
    auto methods = db.fetch_sql("SELECT name FROM methods ORDER BY rank, rowid");
    auto cols = store_util::table_columns(db, "services");
    auto top = db.fetch_sql("SELECT IFNULL(MAX(rank), -1) FROM methods");
    // All three reads must succeed before anything is built; a missing list would let a clash go
    // unnoticed.
    if (!methods || !cols || !top || top->empty()) return R::failure("讀不到處理方式或價格欄位");
    std::vector<std::string> method_names;
    for (const Row& r : *methods) method_names.push_back(r[0].as_text());
    if (!CORE_MAP.count(name)) {
        std::vector<std::string> taken = {"price_none"};
        for (const auto& [m, c] : CORE_MAP) taken.push_back(c);
        for (const auto& m : method_names)
            if (m != name) taken.push_back(catalogue::method_price_column(m));
        // Two new names can collide with each other although neither is stored: with "A" in
        // also_new, "a" is refused because price_A and price_a are one column to SQLite.
        for (const auto& m : also_new) taken.push_back(catalogue::method_price_column(m));
        const std::string existing = find_column(*cols, col);
        bool clash = !existing.empty() && existing != col;
        for (const auto& t : taken) clash = clash || ascii_lower(t) == ascii_lower(col);
        // Several names may be ticked at once: say which one.
        if (clash) return R::failure("❌ 「" + name + "」這個名稱會和現有價格欄位衝突,請換一個名稱");
    }
    Ops ops;
    // The stored maximum does not yet count the other new names, so their number is added. With a
    // top rank of 4 and two names in also_new, this one gets 4 + 1 + 2 = 7, leaving 5 and 6 for
    // them.
    if (!contains(method_names, name))
        ops.push_back({"INSERT OR IGNORE INTO methods (name, rank) VALUES (?, ?)",
                       {name, (*top)[0][0].as_int() + 1 + static_cast<int64_t>(also_new.size())},
                       ""});
    if (find_column(*cols, col).empty())
        ops.push_back({"ALTER TABLE services ADD COLUMN " + quote_ident(col) + " INTEGER DEFAULT 0", {}, ""});
    // The list is empty when both the method and its column exist; that is still a success, with
    // nothing to run.
    return R::success(std::move(ops));
}

// Removes the methods row only. The price column stays on services with its values, so adding
// exactly the same name again brings the old prices back.
bool catalogue::delete_method(DatabaseManager& db, const std::string& name) {
    return db.execute_sql("DELETE FROM methods WHERE name = ?", {name});
}

// Reads each service with one price per method. The SELECT is built at run time because the set of
// price columns depends on the methods table; prices[i] belongs to the i-th name from get_methods.
std::vector<catalogue::ServicePrices> catalogue::get_services_dynamic(DatabaseManager& db) {
    std::vector<ServicePrices> out;
    const auto methods = catalogue::get_methods(db);
    auto cols = store_util::table_columns(db, "services");
    if (!cols) return out;
    std::string sql = "SELECT name";
    for (const auto& m : methods) {
        // A column that could not be created reads as "not offered".
        std::string c = find_column(*cols, catalogue::method_price_column(m));
        sql += ", " + (c.empty() ? std::string("0") : "IFNULL(" + quote_ident(c) + ", 0)");
    }
    sql += ", IFNULL(price_none, 0), IFNULL(category, '') FROM services ORDER BY rank, name";
    for (const Row& r : db.fetch_or_empty(sql)) {
        ServicePrices s;
        s.name = r[0].as_text();
        // Columns are read by position: 0 is the name, then one per method, then price_none and
        // category. With three methods the prices are 1 to 3, price_none is 4 and category is 5. A
        // change to the SELECT list must be matched here.
        for (size_t i = 0; i < methods.size(); ++i) s.prices.push_back(r[1 + i].as_int());
        s.price_none = r[1 + methods.size()].as_int();
        s.category = r[2 + methods.size()].as_text();
        out.push_back(std::move(s));
    }
    return out;
}

// Finds the price by the method's position in the method list. An unknown item, an unknown method
// or an exception all give 0, so a caller cannot tell these from a real price of 0.
int64_t catalogue::get_service_price(DatabaseManager& db, const std::string& item,
                                     const std::string& method) {
    try {
        const auto methods = catalogue::get_methods(db);
        for (const auto& s : catalogue::get_services_dynamic(db)) {
            if (s.name != item) continue;
            auto it = std::find(methods.begin(), methods.end(), method);
            if (it != methods.end()) {
                auto idx = static_cast<size_t>(it - methods.begin());
                // The method list is read twice, here and inside get_services_dynamic, and may
                // differ between the two; the bound check keeps a shorter price list from being
                // read past its end.
                return idx < s.prices.size() ? s.prices[idx] : 0;
            }
            // Reached only when no method carries this name, so a method actually called 無 would
            // win over price_none.
            if (method.empty() || method == "無") return s.price_none;
            return 0;
        }
    } catch (const std::exception& e) {
        spdlog::warn("讀取價格失敗: {}", e.what());
    }
    return 0;
}

// Counts a customer's past order lines per item and method, most used first, with the latest order
// date breaking ties. The count is of lines, not orders: the same item and method twice in one
// order adds 2. A NULL method is grouped with the empty one.
std::vector<catalogue::FrequentItem> catalogue::get_frequent_items(DatabaseManager& db,
                                                                   const std::string& cust_id, int limit) {
    std::vector<FrequentItem> out;
    for (const Row& r : db.fetch_or_empty(
             "SELECT i.item, IFNULL(i.method, '') AS m, COUNT(*) AS n, MAX(o.date) AS last_date "
             "FROM order_items i JOIN orders o ON o.oid = i.oid "
             "WHERE o.cust_id = ? AND IFNULL(i.item, '') <> '' "
             "GROUP BY i.item, m ORDER BY n DESC, last_date DESC LIMIT ?",
             {cust_id, limit}))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_int()});
    return out;
}

// ---- categories, codes, ranks ----

std::vector<std::string> catalogue::get_categories(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const Row& r : db.fetch_or_empty("SELECT name FROM categories ORDER BY rank, name"))
        out.push_back(r[0].as_text());
    return out;
}

// Services refer to their category by name, so they are moved to 未分類 before the category row is
// deleted, in the same transaction. 未分類 itself has nowhere to move its services and can go only
// when none use it.
bool catalogue::delete_category(DatabaseManager& db, const std::string& name) {
    if (name == UNCATEGORISED) {
        auto n = db.fetch_sql("SELECT COUNT(*) FROM services WHERE category = ?", {name});
        // A failed count is treated like a category in use: nothing is deleted.
        if (!n || (*n)[0][0].as_int() > 0) return false;
        return db.execute_sql("DELETE FROM categories WHERE name = ?", {name});
    }
    return db
        .execute_transaction({
            {"INSERT INTO categories (name, rank) SELECT ?, IFNULL(MAX(rank), -1) + 1 FROM categories "
             "WHERE NOT EXISTS (SELECT 1 FROM categories WHERE name = ?)",
             {UNCATEGORISED, UNCATEGORISED},
             ""},
            {"UPDATE services SET category = ? WHERE category = ?", {UNCATEGORISED, name}, ""},
            {"DELETE FROM categories WHERE name = ?", {name}, ""},
        })
        .ok;
}

// The category name is stored in both categories and services, so both are updated in one
// transaction. The new name is trimmed first; a blank, unchanged or already used name returns
// false, so two categories are never merged by a rename.
bool catalogue::rename_category(DatabaseManager& db, const std::string& old_name,
                                const std::string& new_name) {
    const std::string to = text::trim(new_name);
    if (to.empty() || to == old_name) return false;
    auto exists = db.fetch_sql("SELECT 1 FROM categories WHERE name = ?", {to});
    if (!exists || !exists->empty()) return false;
    // Renaming a category that is gone would move services to a name no
    // category carries.
    return db
        .execute_transaction({
            {"UPDATE categories SET name = ? WHERE name = ?", {to, old_name}, "找不到這個分類"},
            {"UPDATE services SET category = ? WHERE category = ?", {to, old_name}, ""},
        })
        .ok;
}

// Takes the highest number among ids of the form S plus digits and adds one. S0007 and S0012 give
// S0013, and with no such id the result is S0001. Gaps are not filled. The id is not reserved: a
// second call before the service is stored returns the same one.
std::string catalogue::generate_next_service_id(DatabaseManager& db) {
    int64_t top = 0;
    for (const Row& r : db.fetch_or_empty("SELECT item_id FROM services WHERE substr(item_id, 1, 1) = 'S'")) {
        const std::string rest = r[0].as_text().substr(1);
        // Ids such as "S" or "SX1" are skipped, since stoll would throw on them. Fifteen digits
        // always fit in a long long, so longer numbers are skipped too and cannot overflow.
        if (rest.empty() || rest.size() > 15 ||
            !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        top = std::max<int64_t>(top, std::stoll(rest));
    }
    std::string num = std::to_string(top + 1);
    // Pads to at least four digits and never cuts: 13 becomes 0013, while the id after S9999 is
    // S10000.
    if (num.size() < 4) num.insert(0, 4 - num.size(), '0');
    return "S" + num;
}

// Renumbers services from 0 without gaps, grouped in category order and keeping their present
// order inside each category. With categories A, B and services b1 (B), a1 (A), x (none), the new
// ranks are a1 0, b1 1, x 2.
bool catalogue::renormalize_service_ranks(DatabaseManager& db) {
    auto services = db.fetch_sql("SELECT name, category FROM services ORDER BY rank, name");
    if (!services) return false;
    const auto cats = catalogue::get_categories(db);
    std::vector<std::string> walk;
    for (const auto& c : cats)
        for (const Row& r : *services)
            if (!r[1].is_null() && r[1].as_text() == c) walk.push_back(r[0].as_text());
    // Services with no category, or one not in the list, go last. Left out, they would keep old
    // ranks that collide with the new ones. If the category list is empty, every service passes
    // through here in its present order.
    for (const Row& r : *services)
        if (r[1].is_null() || !contains(cats, r[1].as_text())) walk.push_back(r[0].as_text());
    Ops ops;
    for (size_t i = 0; i < walk.size(); ++i)
        ops.push_back(
            {"UPDATE services SET rank = ? WHERE name = ?", {static_cast<int64_t>(i), walk[i]}, ""});
    // One transaction, so a failure does not leave new ranks mixed with old ones.
    return db.execute_transaction(ops).ok;
}

// ---- daily goals ----

bool catalogue::add_daily_goal(DatabaseManager& db, const std::string& oid) {
    // Always files the order under today. Where oid is unique in the table, REPLACE moves a goal
    // left from an earlier day to today instead of adding a second row.
    return db.execute_sql("INSERT OR REPLACE INTO daily_goals (oid, goal_date) VALUES (?, ?)",
                          {oid, today_text()});
}

bool catalogue::remove_daily_goal(DatabaseManager& db, const std::string& oid) {
    // Matches on the order alone, so the goal goes whatever day it was set for.
    return db.execute_sql("DELETE FROM daily_goals WHERE oid = ?", {oid});
}

// Lists the day's goals whose orders are still pending. The join drops goals without an order, and
// the status test hides an order once it leaves pending, though its daily_goals row stays. The
// subquery counts order_items rows per order.
std::vector<catalogue::DailyGoal> catalogue::get_daily_goals(DatabaseManager& db, const std::string& date) {
    std::vector<DailyGoal> out;
    for (const Row& r : db.fetch_or_empty(
             "SELECT g.oid, IFNULL(o.cust_name, ''), (SELECT COUNT(*) FROM order_items i WHERE i.oid = "
             "g.oid), "
             "IFNULL(o.is_ready, 0) FROM daily_goals g JOIN orders o ON o.oid = g.oid "
             "WHERE g.goal_date = ? AND o.status = '" +
                 std::string(words::ORDER_PENDING) + "' ORDER BY o.expected_date, g.oid",
             {date}))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_int(), r[3].as_int()});
    return out;
}

// Finds pending orders whose number, customer name or phone contains the keyword. instr compares
// literally and case-sensitively, so % and _ are ordinary characters, unlike with LIKE. SQLite's
// instr finds an empty string in any text, so a blank keyword returns the first pending orders up
// to limit.
std::vector<catalogue::PendingOrderHit> catalogue::search_pending_orders(DatabaseManager& db,
                                                                         const std::string& keyword,
                                                                         int limit) {
    std::vector<PendingOrderHit> out;
    const std::string kw = text::trim(keyword);
    for (const Row& r : db.fetch_or_empty(
             "SELECT oid, IFNULL(cust_name, ''), IFNULL(phone, ''), IFNULL(expected_date, '') FROM orders "
             "WHERE status = '" +
                 std::string(words::ORDER_PENDING) +
                 "' AND (instr(oid, ?) > 0 OR instr(IFNULL(cust_name, ''), ?) > 0 "
                 "OR instr(IFNULL(phone, ''), ?) > 0) ORDER BY expected_date, oid LIMIT ?",
             {kw, kw, kw, limit}))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text()});
    return out;
}

// ---- hotkeys ----

std::map<std::string, std::string> catalogue::get_hotkeys(DatabaseManager& db) {
    std::map<std::string, std::string> out;
    for (const Row& r : db.fetch_or_empty("SELECT action, key_seq FROM hotkeys"))
        out[r[0].as_text()] = r[1].as_text();
    // Stored keys must go in first: emplace does not overwrite, so a default fills in only for an
    // action with no row. An action stored with an empty key keeps it and does not fall back to
    // the default.
    for (const auto& e : config::HOTKEY_CATALOG())
        out.emplace(std::string(e.action), std::string(e.default_key));
    return out;
}

bool catalogue::update_hotkey(DatabaseManager& db, const std::string& action, const std::string& key_seq) {
    // ON CONFLICT(action) needs a unique constraint on that column; without one SQLite rejects the
    // statement.
    return db.execute_sql(
        "INSERT INTO hotkeys (action, key_seq) VALUES (?, ?) "
        "ON CONFLICT(action) DO UPDATE SET key_seq = excluded.key_seq",
        {action, key_seq});
}

// Writes the default key for each action in HOTKEY_CATALOG, all in one transaction so that old and
// default keys are not left mixed. Rows for actions outside the catalogue are not touched.
bool catalogue::reset_hotkeys_to_defaults(DatabaseManager& db) {
    Ops ops;
    for (const auto& e : config::HOTKEY_CATALOG())
        ops.push_back(
            {"INSERT INTO hotkeys (action, key_seq) VALUES (?, ?) "
             "ON CONFLICT(action) DO UPDATE SET key_seq = excluded.key_seq",
             {std::string(e.action), std::string(e.default_key)},
             ""});
    return db.execute_transaction(ops).ok;
}

}  // namespace tw
