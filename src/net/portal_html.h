#pragma once
// Small helpers of the portal's action pages: answering a page, money as
// shown, path parts taken from and put into addresses.
#include <httplib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "net/portal_pages.h"
#include "store/money.h"

namespace tw::net::portal::page {

inline void html(httplib::Response& res, const std::string& body, int status = 200) {
    res.status = status;
    res.set_content(body, "text/html; charset=utf-8");
}

inline void plain(httplib::Response& res, int status, std::string_view body) {
    res.status = status;
    res.set_content(std::string(body), "text/plain; charset=utf-8");
}

// The path after `prefix` (the route's pattern matched); empty when none.
inline std::string tail_of(const httplib::Request& req, std::string_view prefix) {
    return req.path.size() > prefix.size() ? req.path.substr(prefix.size()) : std::string();
}

// The path part between `prefix` and `suffix` (the route's pattern matched).
inline std::string path_part(const httplib::Request& req, std::string_view prefix,
                             std::string_view suffix = "") {
    const std::string& p = req.path;
    if (p.size() < prefix.size() + suffix.size()) return {};
    return p.substr(prefix.size(), p.size() - prefix.size() - suffix.size());
}

// A value as one path segment of a link, escaped for the attribute.
inline std::string seg(std::string_view v) {
    return esc(httplib::detail::encode_query_param(std::string(v)));
}

// The tag that loads the portal's page script `name` (served under /js/).
inline std::string script_tag(std::string_view name) {
    return "<script src=\"/js/" + std::string(name) + ".js\"></script>";
}

inline std::string card(std::string_view inner, std::string_view style = "") {
    std::string h = "<div class=\"card\"";
    if (!style.empty()) h += " style=\"" + std::string(style) + "\"";
    return h + ">" + std::string(inner) + "</div>";
}

inline std::string link_card(std::string_view href, std::string_view text) {
    return "<a class=\"card\" style=\"display:block;text-decoration:none;color:#1565C0;text-align:center;"
           "font-weight:bold\" href=\"" +
           std::string(href) + "\">" + std::string(text) + "</a>";
}

inline constexpr std::string_view BUTTON_STYLE =
    "width:100%;padding:14px;font-size:17px;font-weight:bold;border:0;border-radius:10px;color:#fff;"
    "background:#2E7D32";
inline constexpr std::string_view FIELD_STYLE =
    "width:100%;box-sizing:border-box;padding:10px;font-size:16px;border:1px solid #ccc;border-radius:8px;"
    "margin:4px 0 10px";

}  // namespace tw::net::portal::page
