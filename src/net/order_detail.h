#pragma once
// The order-detail card: one LINE Flex card per new order with its pieces,
// colour swatches, totals, the expected pickup date and a button to the
// order's photo album at the relay. Each order's card is sent at most once.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/database.h"

namespace tw::net {

struct OrderDetailItem {
    std::string label;
    int64_t qty = 0;
    int64_t subtotal = 0;
    std::vector<std::string> colors;  // at most two colour codes
};

struct OrderDetail {
    std::string oid, uid, name;
    int64_t total = 0;
    std::string expected_date, payment_method, date;
    std::vector<OrderDetailItem> items;
    std::string shop_name;
    std::optional<std::string> footer_text;  // none: the default closing line
    std::string album_url;
};

// "ask" for an unpaid order (blank payment method) while post_ask is on, else "auto".
std::string decide_send_mode(const std::string& payment_method, bool post_ask = true);
// The order joined to its recipient customer, or none.
std::optional<OrderDetail> build_order_detail(DatabaseManager& db, const std::string& oid);
// (alt text, bubble).
std::pair<std::string, nlohmann::ordered_json> build_order_detail_flex(const OrderDetail& info);
// (status, message); status "sent", "dup", "no_uid", "disabled", "no_order" or "failed".
std::pair<std::string, std::string> send_order_detail(DatabaseManager& db, const std::string& oid,
                                                      bool force = false);

}  // namespace tw::net
