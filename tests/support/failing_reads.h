#pragma once
// Every statement of the store's connection fails while one of these lives,
// as the reads of a locked or unreadable file do: a test of what the screen
// makes of a failed read.
#include <sqlite3.h>

#include <mutex>

#include "store/database.h"

namespace tw::test {

class FailingReads {
public:
    explicit FailingReads(DatabaseManager& db) : db_(db) { set(true); }
    ~FailingReads() { set(false); }
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;

private:
    void set(bool on) {
        std::lock_guard lk(db_.statement_lock());
        if (on)
            sqlite3_progress_handler(
                db_.connection(), 1, [](void*) { return 1; }, nullptr);
        else
            sqlite3_progress_handler(db_.connection(), 0, nullptr, nullptr);
    }
    DatabaseManager& db_;
};

}  // namespace tw::test
