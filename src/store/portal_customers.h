#pragma once
// The phone portal's customer pages and figures: search, a customer's
// orders, add and edit with tags, and the month's report numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::portal_customers {

inline constexpr std::string_view ADD_FAILED_MSG = "新增失敗，請重試";
inline constexpr std::string_view UPDATE_FAILED_MSG = "更新失敗，資料未變動";

struct Hit {
    std::string id, name, phone, tags;
    int64_t balance = 0;
    int64_t pending = 0;  // orders not picked up
};
// Name or phone containing `q`: by name (at most 30) for the customer page,
// newest first (at most 20) for the top-up page.
std::vector<Hit> search(DatabaseManager& db, std::string_view q);
std::vector<Hit> search_newest(DatabaseManager& db, std::string_view q);

struct OrderLine {
    std::string oid, date, expected_date, status, payment_method;
    int64_t total = 0;
};
// The newest 50, latest day then highest number first.
std::vector<OrderLine> recent_orders(DatabaseManager& db, const std::string& cust_id);

// Fields of the phone's customer form, already cleaned.
struct Form {
    std::string name, phone, birthday, address, note, tags, line_uid;
};
// The refusal naming the customer who holds the LINE id, or none.
std::optional<std::string> line_uid_refusal(DatabaseManager& db, const std::string& line_uid,
                                            const std::string& except_id);
// The next free code, the insert with balance 0; the value is the code. The
// message is a field over its bound, the LINE refusal or ADD_FAILED_MSG.
Result<std::string> add_customer(DatabaseManager& db, const Form& f);
// Everything but the balance. The message is a field over its bound (one
// sent back as stored passes), the LINE refusal or UPDATE_FAILED_MSG.
Outcome update_customer(DatabaseManager& db, const std::string& id, const Form& f);

// The month's order figures, days `from` to `to` included.
struct OrderFigures {
    int64_t count = 0, sum = 0;
    int64_t unpaid_count = 0, unpaid_sum = 0;
};
OrderFigures order_figures(DatabaseManager& db, std::string_view from, std::string_view to);
// Net real top-ups of the wallet journal (no bonus credit), days included.
int64_t net_topups(DatabaseManager& db, std::string_view from, std::string_view to);

}  // namespace tw::portal_customers
