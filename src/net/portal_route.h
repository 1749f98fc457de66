#pragma once
// What every route of the phone portal is handed beside the request.

namespace tw {
class DatabaseManager;
}

namespace tw::net::portal {

// What the dispatcher hands each route handler beside the request: the
// portal's store, read once per request. Never null for a route that needs a
// store (the dispatcher answers those itself while the portal has none).
struct RouteContext {
    DatabaseManager* db = nullptr;
};

}  // namespace tw::net::portal
