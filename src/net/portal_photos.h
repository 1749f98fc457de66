#pragma once
// The portal's photo and stock-count routes: the photo picker, the photo
// page of an order, the upload into the desk's open photo workspace, and the
// supplies count.
#include <httplib.h>

#include <functional>
#include <string>

#include "net/portal_route.h"

namespace tw {
class DatabaseManager;
}

namespace tw::net::portal {

void photo_pick(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void photo_page(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void workspace_upload(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void inventory(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);

// Page scripts (served under /js/): the helper that sends picked photos in
// batches of at most PHOTO_MAX_COUNT and draws their thumbnails, the photo
// page's, the workspace upload's and the stock count's.
std::string photo_batches_script();
std::string photo_page_script();
std::string workspace_upload_script();
std::string inventory_script();

// The album resyncs started by phone uploads run on one worker the portal
// owns; the program joins it at exit, before the store goes.
void join_album_resyncs();
// Tests replace the resync itself; an empty function restores it.
using AlbumResync = std::function<void(DatabaseManager&, const std::string& oid)>;
void set_album_resync(AlbumResync fn);

}  // namespace tw::net::portal
