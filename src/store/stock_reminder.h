#pragma once
// The stock-count reminder cycle as the back office's dialog shows and
// stores it: a frequency and its detail, and the one stored text.
#include <string>
#include <string_view>
#include <vector>

namespace tw::stock_reminder {

struct Choice {
    std::string freq;    // 不提醒, 每天, 每週, 每月
    std::string detail;  // "-", 星期X, "{d} 號" or 末日
};
inline const std::vector<std::string> FREQUENCIES{"不提醒", "每天", "每週", "每月"};
// The detail entries a frequency offers.
std::vector<std::string> details_for(std::string_view freq);
// Keeps `detail` when the frequency offers it, else its first entry.
std::string fit_detail(std::string_view freq, std::string_view detail);
// A stored value as the dialog opens it (monthly forms without blanks too).
Choice from_stored(std::string_view value);
// The value to store.
std::string to_stored(const Choice& c);

}  // namespace tw::stock_reminder
