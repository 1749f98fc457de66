// The shop's payment methods: plain bookkeeping methods and connected
// scan-to-pay platforms, one row each.
#include "store/payment_methods.h"

#include "platform/core/text.h"
#include "store/config.h"
#include "store/database.h"

namespace tw {

// Judges a trimmed copy, so the caller still holds the name as typed. The reserved word is refused
// anywhere in the name, while a platform name is refused only when the whole name equals it.
std::optional<std::string> manual_payment_method_name_error(const std::string& name) {
    const std::string n = text::trim(name);
    if (n.empty()) return "請輸入名稱";
    if (n.find("儲值金") != std::string::npos) return "保留字不可使用";
    for (const auto& g : config::PAYMENT_GATEWAYS())
        if (n == g.name)
            return "「" + std::string(g.name) + "」是 API 金流串接的名稱,請到下方「API 金流串接」連接";
    return std::nullopt;
}

// Trimming means the name with spaces around it is refused too. delete_payment_method does not ask
// this itself, so callers ask first.
std::optional<std::string> payment_method_delete_error(const std::string& name) {
    if (text::trim(name) == "現金") return "注意：「現金」為系統核心預設，不可刪除！";
    return std::nullopt;
}

// Replacing deletes the old row and inserts a new one, so a method added again under its name
// moves to the end of the list, which is read in rowid order.
bool payment_methods::add_payment_method(DatabaseManager& db, const std::string& name,
                                         const std::string& color, int64_t is_cash, int64_t is_api,
                                         const std::string& api_type, const std::string& api_config) {
    return db.execute_sql(
        "INSERT OR REPLACE INTO payment_methods (name, color, is_cash, is_api, api_type, api_config) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {name, color, is_cash, is_api, api_type, api_config});
}

// Updates in place, so color, is_cash and the position in the list stay. A name that is not in the
// table changes no row.
bool payment_methods::update_payment_method_api(DatabaseManager& db, const std::string& name, int64_t is_api,
                                                const std::string& api_type, const std::string& api_config) {
    return db.execute_sql(
        "UPDATE payment_methods SET is_api = ?, api_type = ?, api_config = ? WHERE name = ?",
        {is_api, api_type, api_config, name});
}

// Matches the name exactly as given, without trimming.
bool payment_methods::delete_payment_method(DatabaseManager& db, const std::string& name) {
    return db.execute_sql("DELETE FROM payment_methods WHERE name = ?", {name});
}

// A failed read gives an empty list, the same as a table without methods.
std::vector<payment_methods::PaymentMethodRow> payment_methods::get_payment_methods(DatabaseManager& db) {
    std::vector<PaymentMethodRow> out;
    for (const Row& r : db.fetch_or_empty("SELECT name, color, is_cash, is_api, api_type, api_config FROM "
                                          "payment_methods ORDER BY rowid")) {
        PaymentMethodRow m;
        m.name = r[0].as_text();
        m.color = r[1].as_text();
        m.is_cash = r[2].as_int();
        m.is_api = r[3].as_int();
        m.api_type = r[4].as_text();
        // Null becomes an empty JSON object; an empty string is passed on as it is.
        m.api_config = r[5].is_null() ? "{}" : r[5].as_text();
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace tw
