#pragma once
// The facade every caller of scan-to-pay uses: it reads the payment method's
// stored configuration, so callers never see keys, hosts or platform codes.
// No state: a client is built for each call.
#include <cstdint>
#include <string>

#include "net/line_pay.h"

namespace tw::net {

inline constexpr std::string_view LINE_PAY_V4 = "LINE Pay V4";

class PaymentGateway {
public:
    // pm_type: the method's api_type; config_json: its api_config text.
    static PingResult ping(const std::string& pm_type, const std::string& config_json);
    static PayResult pay(const std::string& pm_type, const std::string& config_json,
                         const std::string& order_id, int64_t amount, const std::string& barcode);
    static PayResult check(const std::string& pm_type, const std::string& config_json,
                           const std::string& order_id);
    static RefundResult refund_state(const std::string& pm_type, const std::string& config_json,
                                     const std::string& order_id, int64_t amount);
};

}  // namespace tw::net
