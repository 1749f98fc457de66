/*
 * Joins and splits the comma-separated colour text; an empty main colour becomes NO_COLOR in both
 * directions.
 */
#include "store/color_tags.h"

#include "platform/core/text.h"

namespace tw {

std::string encode_color_tag(std::string_view c1, std::string_view c2, bool mix_on) {
    std::string main = c1.empty() ? std::string(NO_COLOR) : std::string(c1);
    if (mix_on && !c2.empty()) return main + "," + std::string(c2);
    return main;
}

std::pair<std::string, std::optional<std::string>> parse_color_tag(std::string_view tag) {
    if (tag.empty()) return {std::string(NO_COLOR), std::nullopt};
    auto parts = text::split(tag, ',');
    std::string main = parts[0].empty() ? std::string(NO_COLOR) : parts[0];
    // The text "None" counts as no second colour, and parts after the second are ignored:
    // "red,None" gives "red" alone.
    if (parts.size() >= 2 && parts[1] != "None") return {main, parts[1]};
    return {main, std::nullopt};
}

}  // namespace tw
