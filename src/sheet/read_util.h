#pragma once
// Shared by the readers of each format.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sheet/reader.h"

namespace tw::sheet {

inline ReadResult refused(std::string reason) {
    ReadResult r;
    r.reason = std::move(reason);
    return r;
}
void drop_trailing_empty_rows(Table& rows);

// The whole of `file` into `bytes`; false with the refusal in `why` when it
// cannot be read or is over MAX_ENTRY_BYTES.
bool read_bounded_file(const std::filesystem::path& file, std::string& bytes, std::string& why);

// Date formats: the built-in 14 to 22, and custom codes that show a year or a
// day once quoted text, escapes, fills and [colour] parts are set aside.
bool is_date_code(std::string_view code);

// `bytes` in the code page iconv knows as `code_page` (CP950, CP1252...) as
// UTF-8; none when they are not that code page or it is unknown here.
std::optional<std::string> from_code_page(std::string_view bytes, const std::string& code_page);

inline constexpr const char* TOO_MANY_CELLS = "檔案過大(超過 1,000,000 格),未匯入";

}  // namespace tw::sheet
