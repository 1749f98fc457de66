// The phone's new-order page: everything happens in the page through the
// new-order routes; the server builds only the frame.
#include "net/portal_assets.h"
#include "net/portal_html.h"
#include "net/portal_neworder.h"

namespace tw::net::portal {

void m_neworder(const RouteContext&, const httplib::Request&, httplib::Response& res) {
    const std::string inner = "<style>" + std::string(portal_assets::file("css/neworder.css")) + "</style>" +
                              std::string(portal_assets::file("html/neworder.html")) +
                              page::script_tag("photo_batches") + page::script_tag("neworder");
    page::html(res, m_page("手機開單", inner));
}

std::string neworder_script() {
    return std::string(portal_assets::file("js/neworder.js"));
}

}  // namespace tw::net::portal
