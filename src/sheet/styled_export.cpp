/*
 * Lays out one styled sheet through Writer and works out its colours. write_styled_sheet checks
 * the heading count, registers the styles, sets the columns, then fills title, stamp, headings and
 * data from top to bottom and adds the stripes before saving. It checks no single call: Writer
 * keeps the first error and save reports it. The stripe colour goes through get_tinted_hex as text
 * and is parsed back by tint_rgb.
 */
#include "sheet/styled_export.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace tw::sheet {

std::optional<uint32_t> parse_hex(std::string_view c) {
    while (!c.empty() && c.front() == '#') c.remove_prefix(1);
    if (c.size() != 6) return std::nullopt;
    uint32_t v = 0;
    for (char ch : c) {
        int d = 0;
        if (ch >= '0' && ch <= '9') {
            d = ch - '0';
        } else if (ch >= 'a' && ch <= 'f') {
            d = ch - 'a' + 10;
        } else if (ch >= 'A' && ch <= 'F') {
            d = ch - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // Each digit moves the earlier ones up four bits; six digits fill 24 bits, so `v` cannot
        // overflow.
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

std::string get_tinted_hex(std::string_view colour, double factor) {
    std::string_view c = colour;
    while (!c.empty() && c.front() == '#') c.remove_prefix(1);
    if (c.size() != 6) return "#FFFFFF";
    const auto v = parse_hex(c);
    if (!v) return "#F5F5F5";
    // Room for "#", six digits and the closing zero; a factor from 0 to 1 keeps each channel at
    // two digits.
    char out[8];
    int ch[3] = {static_cast<int>((*v >> 16) & 0xFF), static_cast<int>((*v >> 8) & 0xFF),
                 static_cast<int>(*v & 0xFF)};
    // Each channel covers `factor` of its distance to 255, fraction dropped: 0x3B (59) at 0.93
    // gives 59 + 196 * 0.93 = 241.28, so 241 (F1).
    for (int& x : ch) x = std::min(255, static_cast<int>(x + (255 - x) * factor));
    std::snprintf(out, sizeof out, "#%02X%02X%02X", ch[0], ch[1], ch[2]);
    return out;
}

uint32_t tint_rgb(std::string_view colour, double factor) {
    return parse_hex(get_tinted_hex(colour, factor)).value_or(0xFFFFFF);
}

BandStyles band_styles(uint32_t base) {
    BandStyles b;
    b.title.bold = true;
    b.title.size = 18;
    b.title.color = 0xFFFFFF;
    b.title.fill = base;
    b.title.align = Align::center;
    b.title.vcenter = true;
    b.stamp.size = 12;
    b.stamp.color = 0x555555;
    b.stamp.align = Align::right;
    b.head.bold = true;
    b.head.color = 0xFFFFFF;
    b.head.fill = base;
    b.head.border = true;
    b.head.align = Align::center;
    b.head.vcenter = true;
    return b;
}

WriteOutcome write_styled_sheet(const StyledSheet& s) {
    const size_t k = s.headings.size();
    // Returns before a Writer exists, so nothing is created; zero headings would also make `k - 1`
    // wrap around.
    if (k == 0 || k > 26) return {false, false, "欄位數必須在 1 到 26 之間"};
    const auto last = static_cast<uint16_t>(k - 1);
    // A theme colour that cannot be read leaves the band in the default blue.
    const uint32_t base = parse_hex(s.base_color).value_or(0x3B8ED0);
    const uint32_t stripe = tint_rgb(s.base_color, 0.93);

    Writer w(s.file);
    w.add_sheet(s.sheet_name);
    const BandStyles bands = band_styles(base);
    const auto title = w.style(bands.title);
    const auto stamp = w.style(bands.stamp);
    const auto head = w.style(bands.head);
    std::vector<Writer::StyleId> col_style;
    for (size_t c = 0; c < k; ++c) {
        // A column without a style of its own is left-aligned, as a missing width below becomes
        // 12.
        const ColumnStyle cs = c < s.styles.size() ? s.styles[c] : ColumnStyle::left;
        Style st;
        st.border = true;
        st.vcenter = true;
        switch (cs) {
            case ColumnStyle::centred:
                st.align = Align::center;
                break;
            case ColumnStyle::left:
                st.align = Align::left;
                break;
            case ColumnStyle::left_wrapped:
                st.align = Align::left;
                st.wrap = true;
                break;
            case ColumnStyle::number:
                st.align = Align::right;
                st.num_format = "#,##0";
                break;
            case ColumnStyle::money:
                st.align = Align::right;
                st.num_format = "_-$* #,##0_-";
                break;
        }
        col_style.push_back(w.style(st));
    }
    // The column format also covers cells that are never written, so an empty value still shows
    // its border.
    for (uint16_t c = 0; c <= last; ++c)
        w.columns(c, c, c < s.widths.size() ? s.widths[c] : 12, col_style[c]);

    w.merge(0, 0, 1, last, s.title, title);
    w.merge(2, 0, 2, last, "產出時間: " + s.stamp, stamp);
    for (uint16_t c = 0; c <= last; ++c) w.text(4, c, s.headings[c], head);
    uint32_t r = 5;
    for (const auto& row : s.rows) {
        // Values beyond the last heading are dropped; a short row just ends early.
        for (uint16_t c = 0; c <= last && c < row.size(); ++c) {
            if (const auto* n = std::get_if<int64_t>(&row[c])) {
                w.number(r, c, static_cast<double>(*n), col_style[c]);
            } else if (const auto* t = std::get_if<std::string>(&row[c]); t && !t->empty()) {
                w.text(r, c, *t, col_style[c]);
            }
        }
        ++r;
    }
    w.freeze(5, 0);
    if (!s.rows.empty()) {
        const auto even = w.style([&] {
            Style st;
            st.fill = stripe;
            return st;
        }());
        const auto odd = w.style([&] {
            Style st;
            st.fill = 0xFFFFFF;
            return st;
        }());
        // Three rows starting at row 5 end at 4 + 3 = 7. Without rows the end would lie above the
        // start, hence the check around this block.
        const auto end_row = static_cast<uint32_t>(4 + s.rows.size());
        // ROW() counts from 1, so the first data row, 5 here, is 6 there: even, and it gets the
        // tint.
        w.conditional_formula(5, 0, end_row, last, "=MOD(ROW(),2)=0", even);
        w.conditional_formula(5, 0, end_row, last, "=MOD(ROW(),2)=1", odd);
    }
    return w.save();
}

}  // namespace tw::sheet
