#pragma once
// Shared by the readers of each format.
#include <string>

#include "sheet/reader.h"

namespace tw::sheet {

inline ReadResult refused(std::string reason) {
    ReadResult r;
    r.reason = std::move(reason);
    return r;
}
void drop_trailing_empty_rows(Table& rows);

inline constexpr const char* TOO_MANY_CELLS = "檔案過大(超過 1,000,000 格),未匯入";

}  // namespace tw::sheet
