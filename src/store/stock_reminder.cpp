/*
 * Converts a reminder cycle between its one stored text and the frequency and detail pair.
 * from_stored picks the frequency by prefix, rebuilds the detail in the dialog's spelling and
 * passes it through fit_detail, which checks it against details_for. to_stored goes the other way.
 */
#include "store/stock_reminder.h"

#include <algorithm>

#include "platform/core/text.h"

namespace tw::stock_reminder {
namespace {

// The last UTF-8 character of a text.
std::string last_char(std::string_view t) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to just after the lead byte. "每週三" has 9
    // bytes: i stops at 7 and substr(6) gives "三".
    size_t i = t.size();
    while (i > 0 && (static_cast<unsigned char>(t[i - 1]) & 0xC0) == 0x80) --i;
    return i > 0 ? std::string(t.substr(i - 1)) : std::string();
}

std::string erase_all(std::string s, std::string_view what) {
    // `what` must not be empty: an empty text is found on every pass and the loop would not end.
    for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
    return s;
}

}  // namespace

std::vector<std::string> details_for(std::string_view freq) {
    if (freq == "每週") return {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"};
    if (freq == "每月") {
        std::vector<std::string> out;
        for (int i = 1; i <= 31; ++i) out.push_back(std::to_string(i) + " 號");
        out.push_back("末日");
        return out;
    }
    return {"-"};
}

std::string fit_detail(std::string_view freq, std::string_view detail) {
    const auto all = details_for(freq);
    return std::find(all.begin(), all.end(), detail) != all.end() ? std::string(detail) : all.front();
}

Choice from_stored(std::string_view value) {
    Choice c{"不提醒", "-"};
    if (value == "不提醒" || value == "每天") {
        c.freq = std::string(value);
    } else if (value.starts_with("每週")) {
        c = {"每週", "星期" + last_char(value)};
    } else if (value.starts_with("每月")) {
        c.freq = "每月";
        // "每月15號" and "每月 15 號" both strip down to "15" and become "15 號", the spelling
        // details_for uses.
        c.detail = value.find("末日") != std::string_view::npos
                       ? "末日"
                       : text::trim(erase_all(erase_all(std::string(value), "每月"), "號")) + " 號";
    }
    // Replaces a detail the list does not offer: "40 號" becomes "1 號".
    c.detail = fit_detail(c.freq, c.detail);
    return c;
}

std::string to_stored(const Choice& c) {
    if (c.freq == "每週") return "每週" + last_char(c.detail);
    if (c.freq == "每月") return "每月 " + c.detail;
    return c.freq;
}

}  // namespace tw::stock_reminder
