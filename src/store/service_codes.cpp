/*
 * Reads the service list with one reference price per item, through a SELECT built from the
 * columns the table really has. The column check comes first, then the catalogue's methods add
 * their price columns, and each row is folded into a CodedService. A failed column check or query
 * gives none, which keeps it apart from an empty catalogue.
 */
#include "store/service_codes.h"

#include <spdlog/spdlog.h>

#include "store/catalogue.h"
#include "store/database.h"
#include "store/store_util.h"

namespace tw::service_codes {
namespace {

// SQLite matches column names ASCII case-insensitively.
bool same_ident(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<CodedService>> all_services(DatabaseManager& db) {
    const auto cols = store_util::table_columns(db, "services");
    if (!cols) return std::nullopt;
    auto has = [&](const std::string& c) {
        for (const auto& x : *cols)
            if (same_ident(x, c)) return true;
        return false;
    };
    std::string sql = "SELECT IFNULL(item_id, ''), IFNULL(name, ''), IFNULL(category, ''), ";
    sql += has("price_none") ? "IFNULL(price_none, 0)" : "0";
    // Counts only the columns added to the SELECT, not the methods, so the loop below reads
    // exactly those, from index 4 on, after code, name, category and no-method price.
    size_t method_cols = 0;
    for (const auto& m : catalogue::get_methods(db)) {
        const std::string c = catalogue::method_price_column(m);
        if (!has(c)) continue;  // a column that could not be made offers nothing
        sql += ", IFNULL(" + quote_ident(c) + ", 0)";
        ++method_cols;
    }
    sql += " FROM services ORDER BY IFNULL(category, ''), rank";
    auto rows = db.fetch_sql(sql, {});
    if (!rows) {
        spdlog::error("讀取服務條碼失敗: {}", rows.message);
        return std::nullopt;
    }
    std::vector<CodedService> out;
    out.reserve(rows->size());
    for (const Row& r : *rows) {
        CodedService s{r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_int()};
        // With a no-method price of 0 and method prices 0, 120 and 80, the result is 80. A
        // reference_price of 0 inside the loop means that no price has been found yet.
        if (s.reference_price <= 0) {
            s.reference_price = 0;
            for (size_t i = 0; i < method_cols; ++i) {
                const int64_t p = r[4 + i].as_int();
                if (p > 0 && (s.reference_price == 0 || p < s.reference_price)) s.reference_price = p;
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace tw::service_codes
