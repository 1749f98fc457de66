#pragma once
// Damage as a failing disk leaves it: one table's root page overwritten in a
// closed database file. The file still opens; that table no longer reads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tw::test {

inline void damage_table_page(const std::filesystem::path& db_file, const std::string& table) {
    sqlite3* c = nullptr;
    // Immutable: looking leaves no -wal/-shm beside the file.
    const std::string uri = "file://" + std::filesystem::absolute(db_file).string() + "?immutable=1";
    ASSERT_EQ(sqlite3_open_v2(uri.c_str(), &c, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    int64_t root = 0;
    int64_t page_size = 0;
    if (sqlite3_prepare_v2(c,
                           "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                           "WHERE type = 'table' AND name = ?",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            root = sqlite3_column_int64(st, 0);
            page_size = sqlite3_column_int64(st, 1);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(c);
    ASSERT_GT(root, 1) << table;
    ASSERT_GT(page_size, 0);
    std::fstream f(db_file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    f.seekp((root - 1) * page_size);
    const std::string junk(16, '\xFF');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ASSERT_TRUE(f.flush());
}

}  // namespace tw::test
