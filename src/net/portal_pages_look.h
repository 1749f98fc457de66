#pragma once
// The portal's web-app routes, its read-only pages and the web receipt.
#include <httplib.h>

#include <string>

#include "net/portal_route.h"

namespace tw::net::portal {

// After every request: the web-app head tags into an HTML page that lacks them.
void inject_pwa_head(httplib::Response& res);

void pwa_manifest(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void pwa_service_worker(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void pwa_install(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void pwa_icon(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);

void home(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void scanner(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
// The scanner page's script (served under /js/).
std::string scanner_script();
void vendor_jsqr(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void check_order(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void dashboard(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void pending_page(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void stock_page(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void order_receipt(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);

}  // namespace tw::net::portal
