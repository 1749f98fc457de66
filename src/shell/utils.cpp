/*
 * Drops every apostrophe from phone text before trimming, so blanks next to one go too, and
 * forwards the program clock's text.
 */
#include "shell/utils.h"

#include "platform/core/text.h"
#include "store/clock.h"

namespace tw::shell {

std::string format_phone(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != '\'') out += c;
    return text::trim(out);
}

std::string now_ts() {
    return now_text();
}

}  // namespace tw::shell
