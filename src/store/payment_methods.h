#pragma once
// The payment-method list, and the rules the settings page keeps for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw {
class DatabaseManager;

// Why a manual method may not take this name: empty, the wallet's reserved
// word, or the name of a scan-to-pay platform. None when it may.
std::optional<std::string> manual_payment_method_name_error(const std::string& name);
// Why a method may not be deleted ("現金" is the core method). None when it may.
std::optional<std::string> payment_method_delete_error(const std::string& name);

}  // namespace tw

namespace tw::payment_methods {

struct PaymentMethodRow {
    std::string name;
    std::string color;
    int64_t is_cash = 0;
    int64_t is_api = 0;
    std::string api_type;
    std::string api_config = "{}";
};
std::vector<PaymentMethodRow> get_payment_methods(DatabaseManager& db);
// Insert, or replace the whole row of the same name.
bool add_payment_method(DatabaseManager& db, const std::string& name, const std::string& color,
                        int64_t is_cash, int64_t is_api = 0, const std::string& api_type = "",
                        const std::string& api_config = "{}");
bool update_payment_method_api(DatabaseManager& db, const std::string& name, int64_t is_api,
                               const std::string& api_type, const std::string& api_config);
bool delete_payment_method(DatabaseManager& db, const std::string& name);

}  // namespace tw::payment_methods
