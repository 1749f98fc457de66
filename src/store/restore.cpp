// Restore from a backup archive or a bare database file. The candidate is
// staged and checked first, before the backup of the current state, so a
// refused file changes nothing (not even the backup folder); the live file
// stays in the work folder as the rollback until the restored one has opened
// and passed its checks.
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "platform/core/text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/photo_space.h"
#include "store/restore_archive.h"
#include "store/restore_schema.h"
#include "store/schema_version.h"
#include "store/sqlite_closer.h"
#include "store/zip_entry.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

struct ZipCloser {
    zip_t* za = nullptr;
    ~ZipCloser() {
        if (za) zip_discard(za);
    }
};

// A failure whose text is meant for the shop as it stands.
struct RestoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const std::string PRE_BACKUP_FAILED =
    "還原前的自動備份失敗,為了安全已中止還原(原資料未被更動)。\n請先確認備份資料夾可以寫入、磁碟空間足夠,"
    "再試一次。";

bool looks_like_zip(const fs::path& p) {
    std::string ext = p.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".zip") return true;
    std::ifstream in(p, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && magic[0] == 'P' && magic[1] == 'K' &&
           ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6));
}

// "備份的資料庫讀不開"; SQLite's own (English) reason goes to the log only.
std::string unreadable_backup_db(const std::string& sqlite_text) {
    spdlog::warn("Backup database unreadable: {}", sqlite_text);
    return "備份的資料庫讀不開";
}

zip_t* open_zip(const fs::path& p) {
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string msg = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw RestoreError(restore_archive::damaged_by_library(msg));
    }
    return za;
}

int64_t pragma_int(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    const int rc = sqlite3_step(st);
    const int64_t v = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    return v;
}

void exec_or_throw(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

// A restored file may carry triggers we never made (a view refuses it
// before); drop them all (the schema step re-creates ours) and leave the candidate as one
// self-contained file with no journal beside it.
void neutralise_candidate(const fs::path& cand) {
    SqliteCloser c;
    if (sqlite3_open_v2(cand.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw RestoreError(unreadable_backup_db(c.db ? sqlite3_errmsg(c.db) : "?"));
    exec_or_throw(c.db, "PRAGMA trusted_schema=OFF");
    exec_or_throw(c.db, "PRAGMA journal_mode=DELETE");
    std::vector<std::pair<std::string, std::string>> objs;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.db, "SELECT type, name FROM sqlite_master WHERE type IN ('trigger','view')", -1,
                           &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(c.db));
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        auto n = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        if (t && n) objs.emplace_back(t, n);
    }
    sqlite3_finalize(st);
    for (const auto& [type, name] : objs) {
        std::string sql = std::string(type == "view" ? "DROP VIEW IF EXISTS " : "DROP TRIGGER IF EXISTS ") +
                          quote_ident(name);
        exec_or_throw(c.db, sql.c_str());
    }
}

// Stages and checks the candidate in `work`; the live data and the backup
// folder are not touched.
fs::path stage_candidate(const fs::path& source, bool is_zip, const fs::path& work,
                         const RestoreLimits& limits) {
    const fs::path cand = work / "restore_candidate.db";
    if (is_zip) {
        ZipCloser z;
        z.za = open_zip(source);
        const restore_archive::Plan plan = restore_archive::inspect(z.za, limits);
        if (!plan.db) throw RestoreError("備份檔缺少資料庫(laundry.db),無法還原");
        restore_archive::check_free_space(work, config::PHOTO_DIR(), plan.db->size, plan.photo_bytes, limits);
        restore_archive::extract(z.za, *plan.db, cand);
    } else {
        // The copy made at the start (within the size limit) is the candidate itself.
        fs::rename(source, cand);
    }
    auto [ok, reason] = DatabaseManager::validate_restore_db(cand);
    if (!ok) throw RestoreError(reason);
    if (auto unknown = restore_schema::unknown_objects(cand, work)) throw RestoreError(*unknown);
    neutralise_candidate(cand);
    return cand;
}

void remove_sidecars(const fs::path& db, bool log_failure, bool with_journal = false) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (!with_journal && std::string_view(suffix) == "-journal") continue;
        fs::path p = db;
        p += suffix;
        std::error_code ec;
        if (fs::exists(p, ec) && !fs::remove(p, ec) && ec && log_failure)
            spdlog::warn("Remove stale {} failed: {}", suffix, ec.message());
    }
}

bool inside(const fs::path& root, const fs::path& p) {
    auto r = root.lexically_normal().generic_string();
    auto s = p.lexically_normal().generic_string();
    if (!r.empty() && r.back() != '/') r += '/';
    return s.rfind(r, 0) == 0 && s.size() > r.size();
}

}  // namespace

void DatabaseManager::prepare_backup_files() {
    // Only the store of the shop's own database owns the work folders and the
    // backup folders; a store over another file (a backup being checked)
    // leaves them alone.
    std::error_code ec1, ec2;
    const fs::path mine = fs::weakly_canonical(db_file_, ec1);
    const fs::path live = fs::weakly_canonical(config::DB_FILE(), ec2);
    if (ec1 || ec2 || mine != live) return;
    recover_interrupted_restore();
    remove_backup_leftovers();
}

void DatabaseManager::recover_interrupted_restore() {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(db_file_, ec))) return;
    // The newest live file a restore moved aside and never put back.
    fs::path previous;
    fs::file_time_type newest{};
    for (auto it = fs::directory_iterator(config::BASE_DIR(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code fec;
        if (it->path().filename().string().rfind("twk_restore_", 0) != 0 || it->is_symlink(fec) ||
            !it->is_directory(fec))
            continue;
        const fs::path p = it->path() / "previous.db";
        if (fs::is_symlink(p, fec) || !fs::is_regular_file(p, fec)) continue;
        const auto t = fs::last_write_time(p, fec);
        if (fec) continue;
        if (previous.empty() || t > newest) {
            previous = p;
            newest = t;
        }
    }
    if (previous.empty()) return;
    try {
        // Journal files beside the missing database belong to the restored
        // candidate; replayed into the old file they would corrupt it.
        remove_sidecars(db_file_, true, true);
        fs::rename(previous, db_file_);
    } catch (const std::exception& e) {
        // Opening now would make an empty database beside the shop's data.
        spdlog::critical("上次還原中斷,原資料庫放不回去(保留在 {}): {}", previous.string(), e.what());
        throw std::runtime_error("上次還原中斷,原資料庫放不回去,資料保留在 " + previous.string() + " (" +
                                 e.what() + ")");
    }
    spdlog::warn("上次還原中斷,已將原資料庫放回: {}", previous.string());
    fs::remove_all(previous.parent_path(), ec);
    push_startup_notice("上次還原中斷，已將原資料庫放回");
}

void DatabaseManager::set_restore_step_hook(std::function<void(std::string_view)> hook) {
    std::lock_guard lk(snapshot_hook_mu_);
    restore_step_hook_ = std::move(hook);
}

std::pair<bool, std::string> DatabaseManager::validate_restore_db(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {false, "備份裡的資料庫檔案不完整"};
    auto size = fs::file_size(path, ec);
    if (ec || size < 512) return {false, "備份裡的資料庫檔案不完整"};
    SqliteCloser c;
    try {
        if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error(c.db ? sqlite3_errmsg(c.db) : "cannot open");
        exec_or_throw(c.db, "PRAGMA trusted_schema=OFF");
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c.db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(c.db));
        int rc = sqlite3_step(st);
        std::optional<std::string> answer;
        if (rc == SQLITE_ROW) {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            answer = p ? p : "";
        }
        std::string err = (rc == SQLITE_ROW || rc == SQLITE_DONE) ? "" : sqlite3_errmsg(c.db);
        sqlite3_finalize(st);
        if (!err.empty()) throw std::runtime_error(err);
        std::string lower = answer.value_or("");
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower != "ok")
            return {false, "備份的資料庫已損壞(" + (answer && !answer->empty() ? *answer : "?") + ")"};

        std::set<std::string> tables;
        if (sqlite3_prepare_v2(c.db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(c.db));
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (p) tables.insert(p);
        }
        err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(c.db);
        sqlite3_finalize(st);
        if (!err.empty()) throw std::runtime_error(err);
        std::vector<std::string> missing;
        for (const auto& t : RESTORE_REQUIRED_TABLES)
            if (!tables.count(t)) missing.push_back(t);
        if (!missing.empty())
            return {false, "這個檔案不是本系統的備份(缺少 " + text::join(missing, "、") + ")"};

        // Files of older versions carry no application id yet.
        const int64_t app_id = pragma_int(c.db, "PRAGMA application_id");
        if (app_id != 0 && app_id != APPLICATION_ID)
            return {false, "這個檔案不是本系統的備份(是別的程式的資料庫)"};
        if (pragma_int(c.db, "PRAGMA user_version") > SCHEMA_USER_VERSION)
            return {false, "這份備份" + std::string(NEWER_VERSION_TEXT) + "再還原"};
        return {true, ""};
    } catch (const std::exception& e) {
        return {false, unreadable_backup_db(e.what())};
    }
}

void DatabaseManager::restore_photos(const fs::path& zip_path) {
    const RestoreLimits limits = restore_limits();
    ZipCloser z;
    z.za = open_zip(zip_path);
    // The archive passed these limits before the swap; this is the same copy.
    const restore_archive::Plan plan = restore_archive::inspect(z.za, limits);
    const fs::path root = fs::weakly_canonical(config::PHOTO_DIR());
    for (const auto& entry : plan.photos) {
        const std::string& name = entry.name;
        const std::string rest = name.substr(7);
        bool safe = zip_entry_is_plain(z.za, entry.index, rest);
        const fs::path target = root / fs::path(rest);
        if (safe) {
            std::error_code ec;
            // Follow whatever exists on disk too: the file must end up under photos/.
            fs::path real = fs::weakly_canonical(target, ec);
            if (ec || !inside(root, real)) safe = false;
        }
        if (!safe) {
            spdlog::warn("還原照片略過不安全的項目: {}", name);
            continue;
        }
        const fs::path tmp = target.parent_path() / (".restore_" + target.filename().string());
        try {
            fs::create_directories(target.parent_path());
            // Uploads are kept as sent, so an odd file is skipped, never a
            // reason to refuse the whole archive.
            if (!restore_archive::extract(z.za, entry, tmp, restore_archive::looks_like_image)) {
                spdlog::warn("還原照片略過不是圖片的項目: {}", name);
                continue;
            }
            fs::rename(tmp, target);
        } catch (const std::exception& e) {
            // One bad photo does not cost the others.
            std::error_code ec;
            fs::remove(tmp, ec);
            spdlog::error("還原照片失敗(資料庫已還原成功): {} | {}", name, e.what());
        }
    }
}

std::pair<bool, std::string> DatabaseManager::restore_from_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {false, "檔案不存在"};

    const RestoreLimits limits = restore_limits();
    // The source is copied first, so neither the pre-restore backup's
    // rotation nor anything else can take it away during the restore; a file
    // no backup can be is refused before it is copied.
    fs::path work;
    fs::path source;
    bool is_zip = false;
    try {
        is_zip = looks_like_zip(path);
        const std::uint64_t size = fs::file_size(path);
        const std::uint64_t most =
            is_zip ? limits.db_max_bytes + limits.photos_max_bytes : limits.db_max_bytes;
        if (size > most)
            throw RestoreError(std::string(is_zip ? "備份檔" : "備份裡的資料庫") + "太大(" +
                               photo_space::format_size(size) + ",上限 " + photo_space::format_size(most) +
                               "),無法還原");
        restore_archive::check_free_space(config::BASE_DIR(), config::BASE_DIR(), size, 0, limits);
        std::string tmpl = (config::BASE_DIR() / "twk_restore_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("無法建立還原暫存資料夾");
        work = tmpl;
        source = work / (is_zip ? "restore_source.zip" : "restore_source.db");
        fs::copy_file(path, source);
    } catch (const std::exception& e) {
        if (!work.empty()) fs::remove_all(work, ec);
        return {false, "還原失敗: " + std::string(e.what())};
    }

    // Everything about the file is checked before the backup of the current
    // state: a refused file leaves the backup folder as it was too.
    fs::path cand;
    try {
        cand = stage_candidate(source, is_zip, work, limits);
    } catch (const std::exception& e) {
        fs::remove_all(work, ec);
        return {false, "還原失敗: " + std::string(e.what())};
    }

    auto bk = local_backup("還原前自動備份", true, path);
    if (!bk.ok) {
        fs::remove_all(work, ec);
        return {false, PRE_BACKUP_FAILED};
    }
    spdlog::warn("還原前備份完成:{}", bk.path.string());

    struct RestoringMark {
        std::atomic<bool>& flag;
        explicit RestoringMark(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~RestoringMark() { flag = false; }
    } mark(restoring_);

    std::function<void(std::string_view)> step_hook;
    {
        std::lock_guard lk(snapshot_hook_mu_);
        step_hook = restore_step_hook_;
    }
    std::lock_guard rl(restore_lock_);
    std::lock_guard sl(lock_);
    const fs::path live = db_file_;
    const fs::path previous = work / "previous.db";
    bool ok = false;
    bool touched = false;  // the live connection was closed
    bool keep_work = false;
    std::string failure;
    try {
        // Everything committed must be in the main file before it moves and
        // its journal files are deleted.
        if (local_conn_) {
            int rc =
                sqlite3_wal_checkpoint_v2(local_conn_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
            if (rc != SQLITE_OK)
                throw RestoreError("資料庫忙碌中,無法安全還原(" + std::string(sqlite3_errstr(rc)) + ")");
        }
        try {
            touched = true;
            close_connection();
            remove_sidecars(live, true);
            if (fs::exists(live)) fs::rename(live, previous);
            fs::rename(cand, live);
            init_local_db();
            auto [valid, why] = validate_restore_db(live);
            if (!valid) throw RestoreError("還原後的資料庫檢查沒過:" + why);
            ok = true;
        } catch (const std::exception& e) {
            failure = e.what();
            if (fs::exists(previous, ec)) {
                try {
                    close_connection();
                } catch (const std::exception& ce) {
                    spdlog::warn("還原回滾時關閉連線失敗(仍會把原資料庫換回): {}", ce.what());
                }
                try {
                    // The candidate's journal must not be replayed into the old file.
                    remove_sidecars(live, false);
                    if (fs::exists(live)) fs::remove(live);
                    if (step_hook) step_hook("rollback_move");
                    fs::rename(previous, live);
                    spdlog::warn("還原失敗:已把原本的資料庫換回來");
                } catch (const std::exception& re) {
                    keep_work = true;
                    spdlog::error("★還原失敗且回滾也失敗(原始資料保留在 {}): {}", previous.string(),
                                  re.what());
                    failure =
                        "還原失敗,而且沒辦法把原本的資料庫換回來。\n\n★ "
                        "你原本的資料還在,完整保留在這個檔案:\n" +
                        previous.string() +
                        "\n\n請先不要刪除它,也不要再按還原。把這個路徑提供給廠商,"
                        "或自行複製該檔案到安全位置後,"
                        "改名為 laundry.db 放回程式資料夾即可。\n(技術原因:" +
                        re.what() + ")";
                }
            }
        }
    } catch (const std::exception& e) {
        failure = e.what();  // before the swap: the live database was not touched
    }

    if (ok && is_zip) {
        try {
            restore_photos(source);
        } catch (const std::exception& e) {
            spdlog::error("還原照片失敗(資料庫已還原成功): {}", e.what());
        }
    }
    if (keep_work)
        spdlog::error("★保留還原暫存資料夾(裡面有你的原始資料):{}", work.string());
    else
        fs::remove_all(work, ec);

    if (!ok && touched) {
        if (!fs::exists(live, ec)) {
            // Reopening would create an empty laundry.db; stay read-only instead.
            close_connection();
            enter_maintenance("資料還原失敗,尚未復原資料,暫停寫入");
        } else {
            try {
                close_connection();
                init_local_db();
            } catch (const std::exception& e) {
                spdlog::error("還原失敗後重新開啟資料庫也失敗: {}", e.what());
            }
        }
    }
    if (ok) return {true, "還原成功，請重啟程式。"};
    return {false, "還原失敗: " + failure};
}

}  // namespace tw
