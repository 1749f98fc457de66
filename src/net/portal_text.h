#pragma once
// The one check of the text a phone form sends: the portal stores text only
// as valid UTF-8, so a request carrying anything else is refused whole.
#include <httplib.h>

#include <string_view>

#include "platform/core/text.h"

namespace tw::net::portal {

inline constexpr std::string_view NOT_UTF8 = "輸入的文字含有無法辨識的字元 (需為 UTF-8)，未儲存，請重新輸入";

// Whether every text the request carries is valid UTF-8: query and form
// fields (names and values), the text parts of a multipart form (the files
// are bytes and not looked at) and the body of any other request.
inline bool request_text_ok(const httplib::Request& req) {
    for (const auto& [k, v] : req.params)
        if (!text::utf8_valid(k) || !text::utf8_valid(v)) return false;
    for (const auto& [k, part] : req.files)
        if (part.filename.empty() && (!text::utf8_valid(k) || !text::utf8_valid(part.content))) return false;
    // A multipart body is parsed into `files` and cleared before the routes see it.
    return req.is_multipart_form_data() || text::utf8_valid(req.body);
}

}  // namespace tw::net::portal
