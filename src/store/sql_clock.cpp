/*
 * Makes SQLite read the program clock by registering a copy of its default VFS with both time
 * callbacks replaced. SQLite counts from the Julian epoch, so Unix milliseconds are shifted by a
 * constant, and the double form divides by the 86400000 ms in a day.
 */
#include "store/sql_clock.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>

#include "store/clock.h"

namespace tw {
namespace {

// Julian day number of the Unix epoch, in milliseconds.
constexpr sqlite3_int64 UNIX_EPOCH_JD_MS = 210866760000000LL;

// Static because SQLite keeps the pointer after registration.
sqlite3_vfs g_clock_vfs;

int clock_now_int64(sqlite3_vfs*, sqlite3_int64* out) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    *out = UNIX_EPOCH_JD_MS + static_cast<sqlite3_int64>(ms);
    return SQLITE_OK;
}

int clock_now(sqlite3_vfs* vfs, double* out) {
    sqlite3_int64 ms = 0;
    clock_now_int64(vfs, &ms);
    *out = static_cast<double>(ms) / 86400000.0;
    return SQLITE_OK;
}

}  // namespace

void install_sql_clock() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base) return;
        g_clock_vfs = *base;  // same file methods and app data as the platform VFS
        g_clock_vfs.pNext = nullptr;
        g_clock_vfs.zName = "tw-clock";
        g_clock_vfs.xCurrentTime = clock_now;
        // The integer callback exists only from version 2 of the VFS structure.
        if (g_clock_vfs.iVersion >= 2) g_clock_vfs.xCurrentTimeInt64 = clock_now_int64;
        sqlite3_vfs_register(&g_clock_vfs, 1);
    });
}

}  // namespace tw
