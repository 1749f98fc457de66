#pragma once
// Closes a connection of the SQLite C API when it goes out of scope.
#include <sqlite3.h>

namespace tw {

struct SqliteCloser {
    sqlite3* db = nullptr;
    SqliteCloser() = default;
    SqliteCloser(const SqliteCloser&) = delete;
    SqliteCloser& operator=(const SqliteCloser&) = delete;
    ~SqliteCloser() {
        if (db) sqlite3_close_v2(db);
    }
};

}  // namespace tw
