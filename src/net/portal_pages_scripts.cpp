/*
 * Answers script requests by looking the name from the address up in a fixed table and calling the
 * function paired with it. The table holds function pointers, so a script's text is put together
 * only when a request asks for it.
 */
#include "net/portal_pages_scripts.h"

#include <array>
#include <utility>

#include "net/mobile_pwa.h"
#include "net/portal_assets.h"
#include "net/portal_html.h"
#include "net/portal_neworder.h"
#include "net/portal_pages_look.h"
#include "net/portal_photos.h"

namespace tw::net::portal {

std::string forms_script() {
    return std::string(portal_assets::file("js/forms.js"));
}

void page_script(const RouteContext&, const httplib::Request& req, httplib::Response& res) {
    using Source = std::string (*)();
    // The size must match the list: a larger one would leave an entry with an empty name and a
    // null function, which the loop could match and call.
    static constexpr std::array<std::pair<std::string_view, Source>, 9> SCRIPTS{{
        {"pwa", mobile_pwa::register_script},
        {"install", mobile_pwa::install_script},
        {"forms", forms_script},
        {"scanner", scanner_script},
        {"neworder", neworder_script},
        {"photo", photo_page_script},
        {"upload", workspace_upload_script},
        {"inventory", inventory_script},
        {"photo_batches", photo_batches_script},
    }};
    const std::string name = page::path_part(req, "/js/", ".js");
    for (const auto& [n, source] : SCRIPTS) {
        if (n != name) continue;
        res.status = 200;
        // Scripts change with the program; the phone asks again each time.
        res.set_header("Cache-Control", "no-cache");
        res.set_content(source(), "application/javascript; charset=utf-8");
        return;
    }
    page::plain(res, 404, "not found");
}

}  // namespace tw::net::portal
