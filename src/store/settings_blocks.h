#pragma once
// The fields inside the blocks the settings pages write (the label and
// item-sticker print blocks, member grading and auto-tagging), named by typed
// keys as the top-level ones in settings_table.h are. The defaults are the
// pages' own; each block's owner reads it with its rules (shell/labels.cpp,
// store/member_level, store/auto_tagging).
#include <string_view>

#include "store/settings_table.h"

namespace tw::settings {

// A decimal number (millimetres).
struct NumberKey {
    std::string_view name;
    double def;
};
inline void set(Json& s, const NumberKey& k, double v) {
    s[std::string(k.name)] = v;
}

namespace label {
inline constexpr NumberKey WIDTH_MM{"width_mm", 110};
inline constexpr NumberKey HEIGHT_MM{"height_mm", 10};
inline constexpr WholeKey FONT_SIZE{"font_size", 14};
// "left", "center" or "right".
inline constexpr TextKey ALIGN{"align", "center"};
inline constexpr TextKey QR_POSITION{"qr_position", "right"};
inline constexpr FlagKey BOLD{"bold", false};
inline constexpr TextKey QR_CONTENT_MODE{"qr_content_mode", "oid_only"};
inline constexpr TextKey TEMPLATE{"template", ""};
}  // namespace label

namespace sticker {
inline constexpr NumberKey WIDTH_MM{"width_mm", 40};
inline constexpr NumberKey HEIGHT_MM{"height_mm", 80};
inline constexpr NumberKey LINE_SPACING{"line_spacing", 1.5};
inline constexpr FlagKey BOLD{"bold", true};
// "portrait" or "landscape".
inline constexpr TextKey ORIENTATION{"orientation", "portrait"};
// "none", "top" or "bottom".
inline constexpr TextKey QR_POSITION{"qr_position", "bottom"};
inline constexpr TextKey QR_CONTENT_MODE{"qr_content_mode", "oid_only"};

// One line the sticker may print: whether it shows and its font size.
struct ContentKeys {
    std::string_view base;
    FlagKey show;
    WholeKey fs;
};
inline constexpr ContentKeys CONTENT[] = {
    {"shop", {"show_shop", true}, {"fs_shop", 14}},       {"cust", {"show_cust", true}, {"fs_cust", 18}},
    {"count", {"show_count", true}, {"fs_count", 24}},    {"item", {"show_item", true}, {"fs_item", 16}},
    {"detail", {"show_detail", true}, {"fs_detail", 14}}, {"date", {"show_date", false}, {"fs_date", 12}},
    {"oid", {"show_oid", true}, {"fs_oid", 12}},
};
}  // namespace sticker

// GRADING_SYSTEM: the switch and the list of levels.
namespace grading {
inline constexpr FlagKey ENABLED{"enabled", false};
inline constexpr JsonKey LEVELS{"levels"};
}  // namespace grading

// AUTO_TAGGING: the switch and the list of rules.
namespace tagging {
inline constexpr FlagKey ENABLED{"enabled", false};
inline constexpr JsonKey RULES{"rules"};
}  // namespace tagging

// The list under `k`, made an empty list first when missing or not one.
inline Json& list(Json& s, const JsonKey& k) {
    Json& l = s[std::string(k.name)];
    if (!l.is_array()) l = Json::array();
    return l;
}

}  // namespace tw::settings
