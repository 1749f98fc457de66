#pragma once
// The phone's new order: its JSON routes and its page.
#include <httplib.h>

#include <functional>
#include <string>

#include "store/settings_file.h"

namespace tw {
class DatabaseManager;
}

namespace tw::net::portal {

void api_no_data(const httplib::Request& req, httplib::Response& res);
void api_no_cust(const httplib::Request& req, httplib::Response& res);
void api_no_quote(const httplib::Request& req, httplib::Response& res);
void api_no_reserve_oid(const httplib::Request& req, httplib::Response& res);
void api_no_piece_photo(const httplib::Request& req, httplib::Response& res);
void api_no_piece_photo_del(const httplib::Request& req, httplib::Response& res);
void api_no_submit(const httplib::Request& req, httplib::Response& res);
void m_neworder(const httplib::Request& req, httplib::Response& res);

// The submit's answer for a request body; `before_transaction` is a test
// seam run under the store's lock right before the order's transaction.
Json no_submit(DatabaseManager& db, const Json& body, const std::string& user,
               const std::function<void()>& before_transaction = {});

}  // namespace tw::net::portal
