/*
 * Reads service prices and keeps the colour and pattern lists through the DatabaseManager passed
 * in. Nothing is cached here, so each answer comes from the tables at the time of the call. Both
 * add functions look the name up before inserting, and entries are deleted by name.
 */
#include "store/settings_lists.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "store/catalogue.h"
#include "store/database.h"
#include "store/money.h"
#include "store/store_util.h"

namespace tw::settings_lists {

// Builds one SELECT with fixed positions: the name, this method's price, one slot per other
// method, then price_none. With two other methods, prices of 50, 0, 0 and 30 count as used but not
// stranded, because the 30 in price_none is still a price.
std::optional<MethodUsage> method_usage(DatabaseManager& db, const std::string& method) {
    const auto methods = catalogue::get_methods(db);
    const auto cols = store_util::table_columns(db, "services");
    if (!cols) return std::nullopt;
    // Ignores case, as SQLite does for column names, so a column spelt in other capitals is not
    // taken for a missing one.
    auto has = [&](const std::string& c) {
        for (const auto& x : *cols)
            if (x.size() == c.size() && std::equal(x.begin(), x.end(), c.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return true;
        return false;
    };
    // The method's own column first (missing: no answer), then every other
    // method's (missing: no price), then price_none.
    std::string sql = "SELECT name, " + quote_ident(catalogue::method_price_column(method));
    size_t others = 0;
    for (const auto& m : methods) {
        if (m == method) continue;
        const std::string c = catalogue::method_price_column(m);
        // The literal 0 holds a missing column's slot, so later positions do not shift.
        sql += ", " + (has(c) ? quote_ident(c) : std::string("0"));
        ++others;
    }
    sql += ", price_none FROM services ORDER BY rowid";
    auto rows = db.fetch_sql(sql);
    if (!rows) return std::nullopt;
    MethodUsage u;
    for (const Row& r : *rows) {
        if (safe_int(r[1]) <= 0) continue;
        ++u.used;
        bool other = false;
        // The bound is inclusive to take in price_none: with others = 2, i runs from 0 to 2 and
        // reads r[2], r[3] and r[4].
        for (size_t i = 0; i <= others && !other; ++i) other = safe_int(r[2 + i]) > 0;
        if (!other) u.stranded.push_back(r[0].as_text());
    }
    return u;
}

std::vector<ColorRow> list_colors(DatabaseManager& db) {
    std::vector<ColorRow> out;
    // A NULL hex is listed as empty text.
    for (const Row& r : db.fetch_or_empty("SELECT name, IFNULL(hex, '') FROM default_colors ORDER BY rowid"))
        out.push_back({r[0].as_text(), r[1].as_text()});
    return out;
}

Result<std::optional<std::string>> color_with_hex(DatabaseManager& db, const std::string& hex) {
    using R = Result<std::optional<std::string>>;
    auto rows = db.fetch_sql("SELECT name FROM default_colors WHERE hex = ? LIMIT 1", {hex});
    // A failed read stays distinct from a hex no colour has, which is a success holding no name.
    if (!rows) return R::failure(rows.message);
    if (rows->empty()) return R::success(std::nullopt);
    return R::success(rows->front()[0].as_text());
}

std::vector<std::string> list_patterns(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const Row& r : db.fetch_or_empty("SELECT name FROM default_patterns ORDER BY rowid"))
        out.push_back(r[0].as_text());
    return out;
}

namespace {
// The statement needs exactly one placeholder, which takes the name.
bool exists(DatabaseManager& db, const char* sql, const std::string& name) {
    auto rows = db.fetch_sql(sql, {name});
    return !rows || !rows->empty();  // an unreadable table counts as taken
}
}  // namespace

bool add_color(DatabaseManager& db, const std::string& name, const std::string& hex) {
    if (name.empty() || !color_name_allowed(name)) return false;
    if (exists(db, "SELECT 1 FROM default_colors WHERE name = ?", name)) return false;
    return db.execute_sql("INSERT INTO default_colors (name, hex) VALUES (?, ?)", {name, hex});
}

bool add_pattern(DatabaseManager& db, const std::string& name) {
    if (name.empty()) return false;
    if (exists(db, "SELECT 1 FROM default_patterns WHERE name = ?", name)) return false;
    return db.execute_sql("INSERT INTO default_patterns (name) VALUES (?)", {name});
}

bool delete_color(DatabaseManager& db, const std::string& name) {
    return db.execute_sql("DELETE FROM default_colors WHERE name = ?", {name});
}

bool delete_pattern(DatabaseManager& db, const std::string& name) {
    return db.execute_sql("DELETE FROM default_patterns WHERE name = ?", {name});
}

bool color_name_allowed(const std::string& name) {
    // A comma anywhere refuses the name, but the two words must match whole and in this case:
    // "NONE" is refused, "NONE 2" passes.
    return name.find(',') == std::string::npos && name != "NONE" && name != "None";
}

}  // namespace tw::settings_lists
