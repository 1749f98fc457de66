#pragma once
// The styled one-sheet layout of the back office and the report centre: a
// title band in the theme colour, a time stamp, the headings, frozen panes,
// zebra stripes and per-column widths and formats.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sheet/writer.h"

namespace tw::sheet {

enum class ColumnStyle { centred, left, left_wrapped, number, money };

// An empty value leaves the cell empty; text is always written as text.
using StyledValue = std::variant<std::monostate, int64_t, std::string>;

struct StyledSheet {
    std::filesystem::path file;
    std::string title;
    std::string sheet_name;
    std::vector<std::string> headings;           // at most 26 (A to Z)
    std::vector<std::vector<StyledValue>> rows;  // each as long as the headings
    std::vector<double> widths;                  // character units, one per column
    std::vector<ColumnStyle> styles;             // one per column
    std::string base_color = "#3B8ED0";          // the theme colour
    std::string stamp;                           // "%Y-%m-%d %H:%M"
};

// Writes the sheet (temporary name, then renamed over the target).
WriteOutcome write_styled_sheet(const StyledSheet& s);

// A colour moved towards white by `factor`: "#" and six upper-case hex
// digits; "#FFFFFF" when the colour is not six characters after its "#",
// "#F5F5F5" when they are not hex digits.
// "#RRGGBB" (any number of leading '#', either case) as its value; none when
// it is not six hex digits.
std::optional<uint32_t> parse_hex(std::string_view colour);
std::string get_tinted_hex(std::string_view colour, double factor);
// get_tinted_hex as 0xRRGGBB.
uint32_t tint_rgb(std::string_view colour, double factor);

// The look every styled export shares over its theme colour `base`: the
// title band, the time stamp line and the heading row.
struct BandStyles {
    Style title, stamp, head;
};
BandStyles band_styles(uint32_t base);

}  // namespace tw::sheet
