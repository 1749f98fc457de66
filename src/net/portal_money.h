#pragma once
// The phone's report summary and stored-value top-up pages.
#include <httplib.h>

#include <string>

#include "net/portal_route.h"

namespace tw::net::portal {

void m_report(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void m_topup_search(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void m_topup(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);

// One top-up per form: a random token bound to the customer, the newest
// 1,000 kept in memory.
namespace topup_tokens {
std::string issue(const std::string& cust_id);
// True when the token was live for this customer; it is used up then.
bool take(const std::string& token, const std::string& cust_id);
// A refused submission may be sent again.
void give_back(const std::string& token, const std::string& cust_id);
}  // namespace topup_tokens

}  // namespace tw::net::portal
