#pragma once
// The portal's page scripts, served as its own routes under /js/ so that the
// pages carry no inline script (the portal's Content-Security-Policy allows
// scripts from the portal itself only).
#include <httplib.h>

#include <string>

#include "net/portal_route.h"

namespace tw::net::portal {

// GET /js/<name>.js: the page script of that name; 404 for any other name.
void page_script(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);

// The script of the plain form pages: forms with a data-confirm text ask
// before they submit, the customer form's tag chips (data-tag) add their tag
// to the tags field, and the top-up form's bonus follows the amount typed
// (data-threshold and data-bonus on the amount field).
std::string forms_script();

}  // namespace tw::net::portal
