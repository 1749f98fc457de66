#pragma once
// Rules the settings page keeps for the payment-method list.
#include <optional>
#include <string>

namespace tw {

// Why a manual method may not take this name: empty, the wallet's reserved
// word, or the name of a scan-to-pay platform. None when it may.
std::optional<std::string> manual_payment_method_name_error(const std::string& name);
// Why a method may not be deleted ("現金" is the core method). None when it may.
std::optional<std::string> payment_method_delete_error(const std::string& name);

}  // namespace tw
