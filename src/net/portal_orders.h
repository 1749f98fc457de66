#pragma once
// The phone pages acting on one order: pickup, edit of dates and staff, void.
#include <httplib.h>

#include "net/portal_route.h"

namespace tw::net::portal {

void pickup_page(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void order_edit(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void order_delete(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);

}  // namespace tw::net::portal
