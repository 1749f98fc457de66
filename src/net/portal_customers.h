#pragma once
// The phone's customer pages: search, a customer's orders, add, edit, delete.
#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/portal_route.h"
#include "store/portal_customers.h"

namespace tw::net::portal {

// The submitted form cleaned, or the first refusal (text not UTF-8, birthday, name, phone).
std::pair<portal_customers::Form, std::optional<std::string>> read_cust_form(const httplib::Request& req);
// The whole form page, the typed values kept and the message above.
std::string cust_form_html(DatabaseManager* db, std::string_view action, std::string_view title,
                           const portal_customers::Form& vals, std::string_view err);

void customer_search(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void customer_orders(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void customer_new(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void customer_edit(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void customer_delete(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);

}  // namespace tw::net::portal
