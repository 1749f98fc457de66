#pragma once
// Small pure helpers shared by windows and workers alike.
#include <string>
#include <string_view>

namespace tw::shell {

// The text without apostrophes (spreadsheets prefix phone numbers with one),
// trimmed.
std::string format_phone(std::string_view value);
// Local time now as "%Y-%m-%d %H:%M:%S", the form of paid_at and the other
// event times; read from the program clock.
std::string now_ts();

}  // namespace tw::shell
