#pragma once
// One value read back from the store in tests: the first column of the first
// row, or a marker when there is none.
#include <cstdint>
#include <string>

#include "store/database.h"

namespace tw::test {

inline int64_t read_int(DatabaseManager& db, const std::string& sql, const Params& p = {}) {
    const Rows r = db.fetch_or_empty(sql, p);
    return r.empty() || r[0].empty() ? -1 : r[0][0].as_int();
}

inline std::string read_text(DatabaseManager& db, const std::string& sql, const Params& p = {}) {
    const Rows r = db.fetch_or_empty(sql, p);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0].as_text();
}

}  // namespace tw::test
