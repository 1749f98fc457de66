/*
 * Fills page templates in a single pass from left to right, copying the text between placeholders
 * and appending the values to a separate result.
 */
#include "net/portal_assets.h"

#include <stdexcept>

namespace tw::net::portal_assets {

std::string fill(std::string_view tmpl, const std::map<std::string, std::string, std::less<>>& values) {
    std::string out;
    out.reserve(tmpl.size());
    size_t at = 0;
    while (at < tmpl.size()) {
        const size_t open = tmpl.find("{{", at);
        // An opening or closing pair that is missing ends the search, and the rest is copied
        // unchanged.
        if (open == std::string_view::npos) break;
        const size_t close = tmpl.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        // In "a{{x}}b" open is 1 and close is 4, so the name is the 1 character at 3 and the scan
        // goes on at 6.
        const std::string_view name = tmpl.substr(open + 2, close - open - 2);
        const auto it = values.find(name);
        if (it == values.end()) throw std::logic_error("no value for {{" + std::string(name) + "}}");
        out.append(tmpl.substr(at, open - at));
        out += it->second;
        at = close + 2;
    }
    out.append(tmpl.substr(at));
    return out;
}

}  // namespace tw::net::portal_assets
