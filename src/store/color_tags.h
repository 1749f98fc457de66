#pragma once
// The colour tag: the form in which an order line carries its main colour
// and optional second colour while it is edited.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw {

inline constexpr std::string_view NO_COLOR = "NONE";

std::string encode_color_tag(std::string_view c1, std::string_view c2, bool mix_on);
// (main, second); second is none when the tag has no second colour.
std::pair<std::string, std::optional<std::string>> parse_color_tag(std::string_view tag);

}  // namespace tw
