// A backup file chosen for restore: a zip (the database and photos inside)
// or a bare database file, through the whole restore with its checks.
#include <memory>

#include "fuzz_home.h"
#include "store/config.h"
#include "store/database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::fuzz::home();
    static auto db = std::make_unique<tw::DatabaseManager>(tw::config::DB_FILE(), false);
    const auto dir = tw::fuzz::fresh_dir("restore");
    const auto file = dir / ((size > 0 && data[0] == 'P') ? "backup.zip" : "backup.db");
    tw::fuzz::put_file(file, tw::fuzz::as_text(data, size));
    (void)db->restore_from_file(file);
    // Only the pre-restore copies and photos pile up; each input starts afresh.
    std::error_code ec;
    std::filesystem::remove_all(tw::config::BACKUP_DIR(), ec);
    std::filesystem::remove_all(tw::config::PHOTO_DIR(), ec);
    return 0;
}
