#pragma once
// The pieces that let the portal be added to a phone's home screen: icons,
// manifest, head tags, service worker, offline and install pages. Pure
// content; the portal serves it.
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw::net::mobile_pwa {

inline constexpr std::array<int, 3> ICON_SIZES{180, 192, 512};
inline constexpr std::string_view THEME_COLOR = "#1565C0";
inline constexpr std::string_view BACKGROUND_COLOR = "#F0F2F5";
inline constexpr std::string_view MANIFEST_PATH = "/app.webmanifest";
inline constexpr std::string_view SW_PATH = "/sw.js";
inline constexpr std::string_view INSTALL_PATH = "/install";
inline constexpr std::string_view APP_NAME = "澈羽行動助手";
inline constexpr std::string_view CACHE_NAME = "twk-shell-v1";
// The web app's own page scripts; public, as the pages that load them.
inline constexpr std::string_view SCRIPT_PATH = "/js/pwa.js";
inline constexpr std::string_view INSTALL_SCRIPT_PATH = "/js/install.js";

bool is_icon_size(int size);
std::string icon_route_path(int size, bool maskable = false);

nlohmann::ordered_json manifest(std::string_view shop_name);
// Non-ASCII kept, one-space indent.
std::string manifest_json(std::string_view shop_name);

// `icon.ico`, else `logo.png`, of the assets folder; none when neither exists.
std::optional<std::filesystem::path> source_icon();
// PNG bytes of a white square with the source scaled in (to 80 % for the
// maskable form), or the placeholder when there is no readable source.
std::string icon_png(int size, bool maskable = false,
                     const std::optional<std::filesystem::path>& source = std::nullopt);

std::string head_tags();
// The script of the head tags: registers the service worker once the page has loaded.
std::string register_script();
// The install page's script: shows the card that fits the phone.
std::string install_script();
// The tags inserted before the first "</head>" of an HTML page that has none yet.
std::string with_head_tags(std::string_view html);
std::string service_worker_js();
std::string offline_html();
std::string install_page_html(std::string_view shop_name);

}  // namespace tw::net::mobile_pwa
