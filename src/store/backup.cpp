// Local backups: a consistent snapshot of the live database, zipped with the
// photo store when asked, a copy in the shop's second folder, and rotation.
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "store/config.h"
#include "store/database.h"
#include "store/sqlite_closer.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

// Copies the whole database in one step (-1 means all remaining pages). A busy or locked answer is
// retried up to 200 times with 10 ms between, about two seconds of waiting besides any busy
// timeout set on the connection.
void copy_database(sqlite3* src, sqlite3* dest) {
    sqlite3_backup* bk = sqlite3_backup_init(dest, "main", src, "main");
    // SQLite stores a failure to start a backup in the destination connection, so the message is
    // read from there.
    if (!bk) throw std::runtime_error(sqlite3_errmsg(dest));
    int rc = SQLITE_OK;
    for (int tries = 0; tries < 200; ++tries) {
        rc = sqlite3_backup_step(bk, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Must run before the checks below throw, since it releases the backup handle. `rc` keeps the
    // result of the last step, so running out of retries also ends in an exception.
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
    // One row is enough: a sound database answers with the single row "ok", and anything else is
    // already a failure for write_archive.
    if (rc == SQLITE_ROW) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        out = p ? p : "";
    }
    // The message is copied before the finalize, because it belongs to the connection and may
    // change with the next call.
    std::string err = (rc == SQLITE_ROW || rc == SQLITE_DONE) ? "" : sqlite3_errmsg(c.db);
    sqlite3_finalize(st);
    if (!err.empty()) throw std::runtime_error(err);
    return out;
}

// Best effort: a path that cannot be opened is passed over silently. Syncing a directory makes a
// rename inside it survive a power cut, which syncing the file alone does not promise.
void fsync_path(const fs::path& p, bool dir) {
    int fd = ::open(p.c_str(), dir ? (O_RDONLY | O_DIRECTORY) : O_RDONLY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string zip_error_text(zip_t* za) {
    return za ? zip_strerror(za) : "zip error";
}

// Only registers the file. libzip reads the content during zip_close, so `file` must stay in place
// until then.
void add_file_entry(zip_t* za, const fs::path& file, const std::string& name) {
    zip_source_t* src = zip_source_file(za, file.c_str(), 0, -1);
    if (!src) throw std::runtime_error(zip_error_text(za));
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
        // The archive takes over the source only when the add succeeds; after a failure it still
        // has to be freed here.
        zip_source_free(src);
        throw std::runtime_error(zip_error_text(za));
    }
    // The fastest deflate level: the default one takes most of a backup's
    // time for a little smaller archive; any zip tool still opens it.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
}

bool starts_with(const std::string& s, std::string_view p) {
    return s.rfind(p, 0) == 0;
}
bool ends_with(const std::string& s, std::string_view p) {
    // The size test comes first, because the subtraction would wrap around for a string shorter
    // than the suffix.
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// A temporary file in `folder` named `prefix` + six random characters +
// `suffix`; it exists (empty, 0600) when this returns.
fs::path make_temp_file(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    std::string tmpl = (folder / (prefix + "XXXXXX" + suffix)).string();
    // mkstemps writes the chosen characters into `tmpl` itself, so the path is valid only after
    // the call. It needs the suffix length to find the six X before it.
    int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::runtime_error("無法建立暫存檔: " + folder.string() + ": " + std::strerror(errno));
    ::close(fd);
    return fs::path(tmpl);
}

// Reads errno, so nothing that could change it may run between the failed call and this one.
[[noreturn]] void throw_errno(const char* what, const fs::path& a, const fs::path& b) {
    throw fs::filesystem_error(what, a, b, std::error_code(errno, std::generic_category()));
}

// Moves `from` to `to` unless something is there already (then false and
// `from` stays). Never replaces a file, also on file systems without
// RENAME_NOREPLACE.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel checks the target and renames in one step, so no other process can take the name
    // in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // These errors mean that the flag is not supported here. Others are real failures, and trying
    // another method would only hide them.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw_errno("rename", from, to);
    // A hard link also fails when the target exists, which gives the same guarantee. The file has
    // both names for a moment until the old one is removed.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // No hard links either (some network shares): claim the name first, so
    // the rename can only replace our own empty placeholder.
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw_errno("create", to, from);
    }
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // unlink may overwrite errno, so the cause of the failed rename is saved and put back for
        // the exception.
        const int err = errno;
        ::unlink(to.c_str());
        errno = err;
        throw_errno("rename", from, to);
    }
    return true;
}

// Moves `tmp` into `folder` as `stem`.zip, or `stem`_2.zip, _3 ... when that
// name is taken; answers the name used.
fs::path publish_unique(const fs::path& tmp, const fs::path& folder, const std::string& stem) {
    // Only a taken name moves on to the next number; other errors leave through the exception. If
    // "a.zip" and "a_2.zip" exist, the third file becomes "a_3.zip".
    for (int n = 1; n <= 999; ++n) {
        const fs::path to = folder / (n == 1 ? stem + ".zip" : stem + "_" + std::to_string(n) + ".zip");
        if (rename_no_replace(tmp, to)) {
            fsync_path(folder, true);
            return to;
        }
    }
    throw std::runtime_error("同名備份太多: " + stem);
}

constexpr auto PRIVATE_FILE = fs::perms::owner_read | fs::perms::owner_write;

// Copies the archive `src` into `folder` under its own name (another suffix
// when that name is taken), keeping its modification time; written under a
// temporary name first so a broken copy never counts.
void copy_keeping_times(const fs::path& src, const fs::path& folder) {
    const std::string stem = src.stem().string();
    const fs::path tmp = make_temp_file(folder, ".partial_" + stem + "_", ".zip");
    try {
        // The temporary file already exists, empty, so the copy has to be allowed to overwrite it.
        fs::copy_file(src, tmp, fs::copy_options::overwrite_existing);
        fs::permissions(tmp, PRIVATE_FILE, fs::perm_options::replace);
        // Set after the content is written, since writing updates the time. Rotation sorts by
        // modification time, so the copy must carry the archive's age and not the moment of
        // copying.
        fs::last_write_time(tmp, fs::last_write_time(src));
        fsync_path(tmp, false);
        publish_unique(tmp, folder, stem);
    } catch (...) {
        // Removing through an error code keeps a failed cleanup from replacing the exception that
        // is being passed on.
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
}

// Our own temporary files: snapshots and unfinished archives (and what
// SQLite or libzip put beside them).
bool is_backup_leftover(const std::string& name) {
    // The second prefix matches the partial files of archives whose stem starts with "laundry_",
    // as local_backup's do, and their copies in the second folder. Partial files with another stem
    // are not recognised.
    return starts_with(name, ".snapshot_") || starts_with(name, ".partial_laundry_");
}

// Short reason of a failed backup for staff.
std::string failure_reason(const std::exception& e) {
    // A file system error is cut down to the system's message and the first path, for example "No
    // space left on device (/backup/x.zip)".
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) {
        std::string out = fe->code().message();
        if (!fe->path1().empty()) out += " (" + fe->path1().string() + ")";
        return out;
    }
    return e.what();
}

// The backup folder holds the shop's data: the user's alone.
fs::path ensure_backup_dir() {
    const fs::path bdir = config::BACKUP_DIR();
    fs::create_directories(bdir);
    // Applied on each call, so a folder that already existed with wider permissions is narrowed
    // too.
    fs::permissions(bdir, fs::perms::owner_all, fs::perm_options::replace);
    return bdir;
}

}  // namespace

void DatabaseManager::set_snapshot_hook(std::function<void()> hook) {
    std::lock_guard lk(snapshot_hook_mu_);
    snapshot_hook_ = std::move(hook);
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

    // local_backup already holds this lock when it arrives here on the same thread, so the mutex
    // has to be one that its owner can lock again.
    std::lock_guard rl(restore_lock_);
    {
        // The hook is copied out and called after its mutex is released, so a hook that itself
        // calls set_snapshot_hook does not deadlock. It runs before the copy, so what it writes to
        // the database can still be part of the snapshot.
        std::function<void()> hook;
        {
            std::lock_guard lk(snapshot_hook_mu_);
            hook = snapshot_hook_;
        }
        if (hook) hook();
    }
    try {
        // First choice: a read-only connection of its own, so the copy does not need lock_ and the
        // live connection stays usable meanwhile.
        SqliteCloser src;
        int rc = sqlite3_open_v2(db_file_.c_str(), &src.db, SQLITE_OPEN_READONLY, nullptr);
        if (rc != SQLITE_OK) throw std::runtime_error(src.db ? sqlite3_errmsg(src.db) : sqlite3_errstr(rc));
        sqlite3_busy_timeout(src.db, 5000);
        copy_database(src.db, out.db);
        return;
    } catch (const std::exception& e) {
        spdlog::warn("Backup via separate source connection failed, fallback to locked path: {}", e.what());
    }
    // Fallback through the live connection. lock_ is held for the whole copy, so other work that
    // needs it waits, and the copy starts again from the first page.
    std::lock_guard sl(lock_);
    if (!local_conn_) throw std::runtime_error("Cannot operate on a closed database.");
    copy_database(local_conn_, out.db);
}

void DatabaseManager::write_archive(const fs::path& target, bool include_photos) {
    const fs::path bdir = ensure_backup_dir();
    // Not "laundry_...": an unfinished snapshot must never be counted or restored.
    const fs::path snap = make_temp_file(bdir, ".snapshot_", ".db");
    // Runs on success as well as on failure. Opening a snapshot for the integrity check can leave
    // journal, -wal or -shm files beside it, so those names are removed too.
    auto cleanup = [&] {
        std::error_code ec;
        fs::remove(snap, ec);
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            fs::remove(fs::path(snap.string() + suffix), ec);
    };
    try {
        snapshot_database(snap);
        auto res = integrity_answer(snap);
        // No answer counts as a failure as well, so an unverified snapshot does not get into an
        // archive.
        if (!res || *res != "ok") throw std::runtime_error("備份完整性檢查未通過: " + res.value_or(""));

        int err = 0;
        // The callers in this file pass a temporary file that already exists, empty; ZIP_TRUNCATE
        // makes libzip start afresh and ignore its content.
        zip_t* za = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!za) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            std::string msg = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw std::runtime_error(msg);
        }
        try {
            // The entry name is fixed and does not follow the random name of the snapshot file.
            add_file_entry(za, snap, "laundry.db");
            std::error_code ec;
            const fs::path& pdir = config::PHOTO_DIR();
            if (include_photos && fs::is_directory(pdir, ec)) {
                // The walk ends either at the last entry or at an error; the check after the loop
                // tells the two apart, so a partly read photo folder fails the backup. Subfolders
                // without read permission are skipped.
                for (auto it = fs::recursive_directory_iterator(
                         pdir, fs::directory_options::skip_permission_denied, ec);
                     !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                    // Symbolic links are left out, so a linked file from outside the photo folder
                    // does not enter the archive.
                    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
                    // With photos in /data/photos, the file /data/photos/2024/a.jpg is stored as
                    // photos/2024/a.jpg.
                    add_file_entry(za, it->path(),
                                   "photos/" + it->path().lexically_relative(pdir).generic_string());
                }
                if (ec) throw std::runtime_error("讀取照片資料夾失敗: " + ec.message());
            }
        } catch (...) {
            // Discarding frees the archive without writing it; closing would try to save the
            // half-built one.
            zip_discard(za);
            throw;
        }
        // The reading and compressing happens here, so a full disk or a vanished photo shows up at
        // this point, and the snapshot may be removed only afterwards. A failed close leaves the
        // handle open, hence the discard after its message is copied.
        if (zip_close(za) != 0) {
            std::string msg = zip_error_text(za);
            zip_discard(za);
            throw std::runtime_error(msg);
        }
        // Comes after the close, which is when libzip puts the finished archive at the target
        // path.
        fs::permissions(target, PRIVATE_FILE, fs::perm_options::replace);
        fsync_path(target, false);
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

// Writes to a partial file beside the destination and renames it at the end, so `dest_zip` is
// either the old file or a complete new one. Unlike create_named_archive, this replaces an
// existing file.
void DatabaseManager::create_backup_archive(const fs::path& dest_zip, bool include_photos) {
    const fs::path partial = make_temp_file(dest_zip.parent_path(), ".partial_laundry_", ".zip");
    try {
        write_archive(partial, include_photos);
        fs::rename(partial, dest_zip);
        fsync_path(dest_zip.parent_path(), true);
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
}

fs::path DatabaseManager::create_named_archive(const fs::path& folder, const std::string& stem,
                                               bool include_photos) {
    // Made in the target folder itself, because a rename cannot cross file systems.
    const fs::path partial = make_temp_file(folder, ".partial_" + stem + "_", ".zip");
    try {
        write_archive(partial, include_photos);
        return publish_unique(partial, folder, stem);
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
}

// Takes no lock and goes by file name, so it has to run while no backup is in progress; otherwise
// it would remove files still being written.
void DatabaseManager::remove_backup_leftovers() {
    std::vector<fs::path> folders{config::BACKUP_DIR()};
    if (const std::string custom = backup_schedule().path; !custom.empty()) folders.emplace_back(custom);
    for (const auto& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // A separate error code per file, because the loop condition tests `ec` and one bad
            // file would otherwise end the scan.
            std::error_code fec;
            if (!is_backup_leftover(name) || !it->is_regular_file(fec) || it->is_symlink(fec)) continue;
            // A file that has meanwhile disappeared gives false without an error, and then nothing
            // is logged.
            if (fs::remove(it->path(), fec))
                spdlog::warn("移除上次中斷的備份暫存檔: {}", it->path().string());
            else if (fec)
                spdlog::warn("移除備份暫存檔失敗: {} | {}", it->path().string(), fec.message());
        }
    }
}

DatabaseManager::LocalBackupResult DatabaseManager::perform_local_backup(const std::string& mode,
                                                                         std::optional<bool> include_photos) {
    return local_backup(mode, include_photos, std::nullopt);
}

DatabaseManager::LocalBackupResult DatabaseManager::local_backup(const std::string& mode,
                                                                 std::optional<bool> include_photos,
                                                                 const std::optional<fs::path>& protect) {
    // One local backup at a time: one asked for while another is being
    // written (the exit backup during a manual one) starts after it.
    std::lock_guard run(restore_lock_);
    try {
        // The mode becomes part of the file name: a slash would point into another folder, and a
        // null character would cut the name short.
        if (mode.find('/') != std::string::npos || mode.find('\0') != std::string::npos)
            throw std::runtime_error("invalid backup mode");
        const BackupSchedule sched = backup_schedule();
        // One clock reading gives both the file name and the recorded backup date, so they agree
        // even around midnight.
        const TimePoint now = Clock::now();
        const fs::path bdir = ensure_backup_dir();
        const std::string stem = "laundry_" + format_local(now, "%Y%m%d_%H%M%S") + "_" + mode;
        // An explicit choice wins. Without one, photos are left out only for the automatic mode
        // when the schedule has them switched off; other modes include them.
        const bool photos = include_photos.value_or(!(mode == "自動" && !sched.include_photos));
        const fs::path dest = create_named_archive(bdir, stem, photos);

        std::error_code ec;
        const fs::path custom = sched.path;
        // The second folder is not created when missing, for instance with a drive not mounted;
        // the copy and its rotation are then skipped.
        const bool custom_ok = !sched.path.empty() && fs::is_directory(custom, ec);
        if (custom_ok) {
            // A failed copy is only logged, because the main archive is already complete and the
            // backup still counts as done.
            try {
                copy_keeping_times(dest, custom);
            } catch (const std::exception& e) {
                spdlog::warn("備份複製到自訂備份位置失敗(雲端同步資料夾裡沒有這份備份): {}", e.what());
            }
        }
        {
            // Set only once the archive is in place, so a failed backup does not mark the day as
            // backed up.
            std::lock_guard lk(backup_fields_mu_);
            last_backup_date = format_local(now, "%Y-%m-%d");
        }
        save_backup_settings();
        // Rotation follows the new archive, so old ones are removed only after a successful
        // backup.
        rotate_backups(bdir, protect);
        if (custom_ok) rotate_backups(custom, protect);
        return {true, dest, {}};
    } catch (const std::exception& e) {
        spdlog::error("Local backup failed: {}", e.what());
        return {false, {}, failure_reason(e)};
    }
}

void DatabaseManager::rotate_backups(const fs::path& folder, const std::optional<fs::path>& keep) {
    const int keep_count = backup_schedule().keep_count;
    // A count below 1 switches rotation off; carrying on with 0 would delete the backup just made.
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
            // Only names of this pattern are candidates, so other files in the folder, which may
            // be one the shop also uses for something else, stay untouched.
            if (!starts_with(name, "laundry_") || !(ends_with(name, ".zip") || ends_with(name, ".db")))
                continue;
            // The protected file is recognised by identity, not by how its path is spelled. It
            // does not use up a place: with a count of 5, five others can remain beside it.
            if (keep && fs::equivalent(e.path(), *keep, ec)) continue;
            auto mt = e.last_write_time(ec);
            if (ec) continue;
            files.push_back({mt, name, e.path()});
        }
        std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
            // Newest first; equal times are settled by name, where the later timestamp in the name
            // sorts as newer.
            return a.mtime != b.mtime ? a.mtime > b.mtime : a.name > b.name;
        });
        // With a count of 3 and five files, indexes 3 and 4 go, the two oldest. A file that cannot
        // be removed is logged and the rest are still tried.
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
