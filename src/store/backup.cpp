// Local backups: a consistent snapshot of the live database, zipped with the
// photo store when asked, a copy in the shop's second folder, and rotation.
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "store/config.h"
#include "store/database.h"
#include "store/sqlite_closer.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

void copy_database(sqlite3* src, sqlite3* dest) {
    sqlite3_backup* bk = sqlite3_backup_init(dest, "main", src, "main");
    if (!bk) throw std::runtime_error(sqlite3_errmsg(dest));
    int rc = SQLITE_OK;
    for (int tries = 0; tries < 200; ++tries) {
        rc = sqlite3_backup_step(bk, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sqlite3_backup_finish(bk);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errstr(rc));
    if (sqlite3_errcode(dest) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(dest));
}

// First answer of PRAGMA integrity_check; none when it gave no row.
std::optional<std::string> integrity_answer(const fs::path& db_path) {
    SqliteCloser c;
    if (sqlite3_open_v2(db_path.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error(c.db ? sqlite3_errmsg(c.db) : "cannot open snapshot");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(c.db));
    std::optional<std::string> out;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        out = p ? p : "";
    }
    std::string err = (rc == SQLITE_ROW || rc == SQLITE_DONE) ? "" : sqlite3_errmsg(c.db);
    sqlite3_finalize(st);
    if (!err.empty()) throw std::runtime_error(err);
    return out;
}

void fsync_path(const fs::path& p, bool dir) {
    int fd = ::open(p.c_str(), dir ? (O_RDONLY | O_DIRECTORY) : O_RDONLY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string zip_error_text(zip_t* za) {
    return za ? zip_strerror(za) : "zip error";
}

void add_file_entry(zip_t* za, const fs::path& file, const std::string& name) {
    zip_source_t* src = zip_source_file(za, file.c_str(), 0, -1);
    if (!src) throw std::runtime_error(zip_error_text(za));
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
        zip_source_free(src);
        throw std::runtime_error(zip_error_text(za));
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
}

bool starts_with(const std::string& s, std::string_view p) {
    return s.rfind(p, 0) == 0;
}
bool ends_with(const std::string& s, std::string_view p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Copies `src` into `folder` under the same name, keeping its modification
// time; written under a temporary name first so a broken copy never counts.
void copy_keeping_times(const fs::path& src, const fs::path& folder) {
    const fs::path target = folder / src.filename();
    const fs::path tmp = folder / (".partial_" + src.filename().string());
    try {
        fs::copy_file(src, tmp, fs::copy_options::overwrite_existing);
        fs::last_write_time(tmp, fs::last_write_time(src));
        fsync_path(tmp, false);
        fs::rename(tmp, target);
    } catch (...) {
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
}

}  // namespace

void DatabaseManager::set_snapshot_hook(std::function<void()> hook) {
    std::lock_guard lk(_snapshot_hook_mu);
    _snapshot_hook = std::move(hook);
}

void DatabaseManager::snapshot_database(const fs::path& dest) {
    std::error_code ec;
    // Never create the live file: a missing database is a failed backup,
    // not an empty archive.
    if (!fs::is_regular_file(db_file_, ec))
        throw std::runtime_error("找不到資料庫檔案: " + db_file_.string());
    SqliteCloser out;
    if (sqlite3_open_v2(dest.c_str(), &out.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error(out.db ? sqlite3_errmsg(out.db) : "cannot open snapshot file");

    std::lock_guard rl(_restore_lock);
    {
        std::function<void()> hook;
        {
            std::lock_guard lk(_snapshot_hook_mu);
            hook = _snapshot_hook;
        }
        if (hook) hook();
    }
    try {
        SqliteCloser src;
        int rc = sqlite3_open_v2(db_file_.c_str(), &src.db, SQLITE_OPEN_READONLY, nullptr);
        if (rc != SQLITE_OK) throw std::runtime_error(src.db ? sqlite3_errmsg(src.db) : sqlite3_errstr(rc));
        sqlite3_busy_timeout(src.db, 5000);
        copy_database(src.db, out.db);
        return;
    } catch (const std::exception& e) {
        spdlog::warn("Backup via separate source connection failed, fallback to locked path: {}", e.what());
    }
    std::lock_guard sl(_lock);
    if (!local_conn) throw std::runtime_error("Cannot operate on a closed database.");
    copy_database(local_conn, out.db);
}

void DatabaseManager::_create_backup_archive(const fs::path& dest_zip, bool include_photos) {
    const fs::path bdir = config::BACKUP_DIR();
    fs::create_directories(bdir);
    std::string tmpl = (bdir / ".snapshot_XXXXXX.db").string();
    int fd = ::mkstemps(tmpl.data(), 3);
    if (fd < 0) throw std::runtime_error("無法建立暫存快照檔: " + bdir.string());
    ::close(fd);
    const fs::path snap(tmpl);
    // Not "laundry_...": an unfinished archive must never be counted or restored.
    const fs::path partial = dest_zip.parent_path() / (".partial_" + dest_zip.filename().string());
    auto cleanup = [&] {
        std::error_code ec;
        fs::remove(snap, ec);
        fs::remove(partial, ec);
    };
    try {
        snapshot_database(snap);
        auto res = integrity_answer(snap);
        if (!res || *res != "ok") throw std::runtime_error("備份完整性檢查未通過: " + res.value_or(""));

        int err = 0;
        zip_t* za = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!za) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            std::string msg = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw std::runtime_error(msg);
        }
        try {
            add_file_entry(za, snap, "laundry.db");
            std::error_code ec;
            const fs::path& pdir = config::PHOTO_DIR();
            if (include_photos && fs::is_directory(pdir, ec)) {
                for (auto it = fs::recursive_directory_iterator(
                         pdir, fs::directory_options::skip_permission_denied, ec);
                     !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
                    add_file_entry(za, it->path(),
                                   "photos/" + it->path().lexically_relative(pdir).generic_string());
                }
                if (ec) throw std::runtime_error("讀取照片資料夾失敗: " + ec.message());
            }
        } catch (...) {
            zip_discard(za);
            throw;
        }
        if (zip_close(za) != 0) {
            std::string msg = zip_error_text(za);
            zip_discard(za);
            throw std::runtime_error(msg);
        }
        fsync_path(partial, false);
        fs::rename(partial, dest_zip);
        fsync_path(dest_zip.parent_path(), true);
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

DatabaseManager::LocalBackupResult DatabaseManager::perform_local_backup(const std::string& mode,
                                                                         std::optional<bool> include_photos) {
    return local_backup(mode, include_photos, std::nullopt);
}

DatabaseManager::LocalBackupResult DatabaseManager::local_backup(const std::string& mode,
                                                                 std::optional<bool> include_photos,
                                                                 const std::optional<fs::path>& protect) {
    try {
        if (mode.find('/') != std::string::npos || mode.find('\0') != std::string::npos)
            throw std::runtime_error("invalid backup mode");
        const BackupSchedule sched = backup_schedule();
        const TimePoint now = Clock::now();
        const fs::path bdir = config::BACKUP_DIR();
        fs::create_directories(bdir);
        const std::string name = "laundry_" + format_local(now, "%Y%m%d_%H%M%S") + "_" + mode + ".zip";
        const bool photos = include_photos.value_or(!(mode == "自動" && !sched.include_photos));
        const fs::path dest = bdir / name;
        _create_backup_archive(dest, photos);

        std::error_code ec;
        const fs::path custom = sched.path;
        const bool custom_ok = !sched.path.empty() && fs::is_directory(custom, ec);
        if (custom_ok) {
            try {
                copy_keeping_times(dest, custom);
            } catch (const std::exception& e) {
                spdlog::warn("備份複製到自訂備份位置失敗(雲端同步資料夾裡沒有這份備份): {}", e.what());
            }
        }
        {
            std::lock_guard lk(_backup_fields_mu);
            last_backup_date = format_local(now, "%Y-%m-%d");
        }
        save_backup_settings();
        rotate_backups(bdir, protect);
        if (custom_ok) rotate_backups(custom, protect);
        return {true, dest};
    } catch (const std::exception& e) {
        spdlog::error("Local backup failed: {}", e.what());
        return {false, {}};
    }
}

void DatabaseManager::rotate_backups(const fs::path& folder, const std::optional<fs::path>& keep) {
    const int keep_count = backup_schedule().keep_count;
    if (keep_count < 1) return;
    try {
        struct Entry {
            fs::file_time_type mtime;
            std::string name;
            fs::path path;
        };
        std::vector<Entry> files;
        for (const auto& e : fs::directory_iterator(folder)) {
            std::error_code ec;
            if (!e.is_regular_file(ec)) continue;
            std::string name = e.path().filename().string();
            if (!starts_with(name, "laundry_") || !(ends_with(name, ".zip") || ends_with(name, ".db")))
                continue;
            if (keep && fs::equivalent(e.path(), *keep, ec)) continue;
            auto mt = e.last_write_time(ec);
            if (ec) continue;
            files.push_back({mt, name, e.path()});
        }
        std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
            return a.mtime != b.mtime ? a.mtime > b.mtime : a.name > b.name;
        });
        for (size_t i = static_cast<size_t>(keep_count); i < files.size(); ++i) {
            std::error_code ec;
            fs::remove(files[i].path, ec);
            if (ec) spdlog::warn("Remove old backup failed: {} | {}", files[i].path.string(), ec.message());
        }
    } catch (const std::exception& e) {
        spdlog::warn("Backup rotation failed: {}", e.what());
    }
}

}  // namespace tw
