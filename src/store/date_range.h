#pragma once
// The date-range bar's rules, shared by the back office and the report
// centre: reading a typed date, the range of two entries, the quick ranges.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw::date_range {

struct Sanitized {
    bool valid = false;
    std::string date;  // "%Y-%m-%d"; today when not valid
};
// "/" read as "-", blanks around removed, then a real date of a four-digit
// year and a one- or two-digit month and day.
Sanitized sanitize_date(std::string_view text, const std::string& today);
Sanitized sanitize_date(std::string_view text);  // today from the store clock

struct Range {
    std::string start, end;
    // Texts to put into the entries, when they must change (an unreadable
    // entry, or the two swapped); none keeps the entry as typed.
    std::optional<std::string> start_entry, end_entry;
};
Range get_date_range(std::string_view start_text, std::string_view end_text, const std::string& today);
Range get_date_range(std::string_view start_text, std::string_view end_text);

// Quick ranges by mode: 0 today, 7 this week from Monday, 30 this month, 365
// this year; the end is always today.
std::pair<std::string, std::string> quick_range(int mode, const std::string& today);
std::pair<std::string, std::string> quick_range(int mode);

}  // namespace tw::date_range
