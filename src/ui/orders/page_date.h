#pragma once
// Reading the dates typed on the intake page.
#include <optional>
#include <string>

namespace tw::ui {

// A typed date ("2024/5/7", " 2024-05-07 ") as "YYYY-MM-DD"; none when it is
// not a calendar date.
std::optional<std::string> parse_page_date(const std::string& text);

}  // namespace tw::ui
