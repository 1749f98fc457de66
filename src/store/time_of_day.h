#pragma once
// A daily time as staff type it and as the scheduler compares it. The
// scheduler compares "HH:MM" as text, so every stored time is zero-padded.
#include <optional>
#include <string>
#include <string_view>

namespace tw::time_of_day {

// "H:MM" or "HH:MM" (hours 0-23, minutes 0-59, blanks around ignored) as
// "HH:MM"; anything else gives none.
std::optional<std::string> normalize_hhmm(std::string_view text);

// A stored time for the scheduler: the padded form when it reads as a time,
// else the text as stored.
std::string stored_hhmm(std::string_view text);

}  // namespace tw::time_of_day
