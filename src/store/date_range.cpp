/*
 * Turns typed dates and quick-range choices into zero-padded "YYYY-MM-DD" text that can be
 * compared as plain strings. Both entries of a range go through sanitize_date, and get_date_range
 * then puts the results in order. The overloads without `today` take it from the store clock and
 * forward, so each rule is written once.
 */
#include "store/date_range.h"

#include <chrono>
#include <cstdio>
#include <regex>

#include "platform/core/text.h"
#include "store/clock.h"

namespace tw::date_range {
namespace {

std::string ymd_text(const std::chrono::year_month_day& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buf;
}

}  // namespace

Sanitized sanitize_date(std::string_view text, const std::string& today) {
    std::string s(text);
    for (char& c : s)
        if (c == '/') c = '-';
    s = text::trim(s);
    static const std::regex form(R"(^(\d{4})-(\d{1,2})-(\d{1,2})$)");
    std::smatch m;
    // The pattern checks only the shape; ok() checks the calendar. "2024/5/3" comes out as
    // "2024-05-03", while "2024-02-30" matches but fails ok() and yields today.
    if (std::regex_match(s, m, form)) {
        const std::chrono::year_month_day d{std::chrono::year{std::stoi(m[1])},
                                            std::chrono::month{static_cast<unsigned>(std::stoi(m[2]))},
                                            std::chrono::day{static_cast<unsigned>(std::stoi(m[3]))}};
        if (d.ok()) return {true, ymd_text(d)};
    }
    return {false, today};
}

Sanitized sanitize_date(std::string_view text) {
    return sanitize_date(text, today_text());
}

Range get_date_range(std::string_view start_text, std::string_view end_text, const std::string& today) {
    const Sanitized s = sanitize_date(start_text, today);
    const Sanitized e = sanitize_date(end_text, today);
    Range r{s.date, e.date, std::nullopt, std::nullopt};
    if (!s.valid) r.start_entry = s.date;
    if (!e.valid) r.end_entry = e.date;
    // Text order equals date order while both sides are padded. With today 2024-06-01, start
    // "2024-06-10" and an unreadable end give 2024-06-01 to 2024-06-10, and both entries are
    // rewritten, even the one typed correctly.
    if (r.start > r.end) {
        std::swap(r.start, r.end);
        r.start_entry = r.start;
        r.end_entry = r.end;
    }
    return r;
}

Range get_date_range(std::string_view start_text, std::string_view end_text) {
    return get_date_range(start_text, end_text, today_text());
}

std::pair<std::string, std::string> quick_range(int mode, const std::string& today) {
    using namespace std::chrono;
    const auto day = day_of(today);
    if (!day) return {today, today};
    const year_month_day d{*day};
    switch (mode) {
        case 7: {
            // Monday counts as day 0 of the week.
            const unsigned from_monday = (weekday{*day}.c_encoding() + 6) % 7;
            // c_encoding() has Sunday as 0, which becomes 6 days after Monday. Subtracting whole
            // days crosses months: Wednesday 2024-05-01 goes back 2 days to 2024-04-29.
            return {ymd_text(year_month_day{*day - days{from_monday}}), today};
        }
        case 30:
            return {ymd_text(d.year() / d.month() / 1), today};
        case 365:
            return {ymd_text(d.year() / January / 1), today};
        default:
            return {today, today};
    }
}

std::pair<std::string, std::string> quick_range(int mode) {
    return quick_range(mode, today_text());
}

}  // namespace tw::date_range
