/*
 * Looks up table structure and escapes text for LIKE patterns.
 */
#include "store/store_util.h"

#include "store/database.h"

namespace tw::store_util {

std::optional<std::vector<std::string>> table_columns(DatabaseManager& db, std::string_view table) {
    auto rows = db.fetch_sql("SELECT name FROM pragma_table_info(?)", {std::string(table)});
    if (!rows) return std::nullopt;
    std::vector<std::string> out;
    for (const Row& r : *rows) out.push_back(r[0].as_text());
    return out;
}

std::optional<bool> table_exists(DatabaseManager& db, std::string_view table) {
    return db.has_table(table);
}

std::string escape_like(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The backslash is escaped too, being the escape character itself: "5%_a" becomes
        // "5\%\_a".
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace tw::store_util
