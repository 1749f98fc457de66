#pragma once
// The phone's new order: its JSON routes and its page.
#include <httplib.h>

#include <functional>
#include <string>

#include "net/portal_route.h"
#include "store/settings_file.h"

namespace tw {
class DatabaseManager;
}

namespace tw::net::portal {

void api_no_data(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void api_no_cust(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void api_no_quote(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void api_no_reserve_oid(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void api_no_piece_photo(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void api_no_piece_photo_del(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void api_no_submit(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void m_neworder(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
// The new-order page's script (served under /js/).
std::string neworder_script();

// The submit's answer for a request body; `before_transaction` is a test
// seam run under the store's lock right before the order's transaction. With
// a request id, a saved order's answer is remembered under it in the same
// transaction.
Json no_submit(DatabaseManager& db, const Json& body, const std::string& user,
               const std::function<void()>& before_transaction = {}, const std::string& request_id = {});
// The submit of a body carrying a request id, as the answer's JSON text: the
// answer remembered under the id when an order was saved with it (nothing is
// written again); else, while a submit of the same id runs, that submit's
// answer once it ends; else a new submit.
std::string submit_once(DatabaseManager& db, const Json& body, const std::string& user,
                        const std::string& request_id, const std::function<void()>& before_transaction = {});
// Test seam: how many duplicates wait on the running submit of the id.
int submits_waiting(const std::string& request_id);

}  // namespace tw::net::portal
