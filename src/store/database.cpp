#include "store/database.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/core/text.h"
#include "store/config.h"
#include "store/schema_version.h"
#include "store/settings_file.h"
#include "store/sqlite_closer.h"

namespace tw {
namespace {

constexpr size_t FETCH_ERR_MAX_KEYS = 300;
// How long a statement waits for another program to let go of the database.
constexpr int CONN_BUSY_TIMEOUT_MS = 5000;

std::string error_kind(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_CONSTRAINT:
            return "IntegrityError";
        case SQLITE_MISUSE:
            return "ProgrammingError";
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
        case SQLITE_MISMATCH:
            return "DataError";
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return "DatabaseError";
        default:
            return "OperationalError";
    }
}

std::string params_text(const Params& params) {
    std::string out = "(";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) out += ", ";
        const Value& v = params[i];
        if (v.is_null())
            out += "None";
        else if (v.is_text())
            out += "'" + v.as_text() + "'";
        else
            out += v.as_text();
    }
    out += ")";
    return out;
}

struct StmtFree {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// A failed statement of the check at open, with its result code.
struct CheckError {
    int rc;
    std::string message;
};

// Column `col` of every row, as text; throws CheckError.
std::vector<std::string> column_texts(sqlite3* db, const char* sql, int col = 0) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    if (rc != SQLITE_OK) throw CheckError{rc, sqlite3_errmsg(db)};
    std::unique_ptr<sqlite3_stmt, StmtFree> stmt(raw);
    std::vector<std::string> out;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
        out.emplace_back(p ? p : "");
    }
    if (rc != SQLITE_DONE) throw CheckError{rc, sqlite3_errmsg(db)};
    return out;
}

std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// An absolute path as a file: URI (only '%', '?' and '#' need escaping).
std::string file_uri(const std::filesystem::path& p) {
    std::string out = "file://";
    for (char c : std::filesystem::absolute(p).string()) {
        if (c == '%' || c == '?' || c == '#') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// The columns every version of the orders table had.
constexpr const char* ORDERS_ORIGINAL_COLUMNS[] = {"oid", "date", "cust_id", "total", "status"};

// A refusal to open whose text is for staff as it stands.
struct StoreRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failed statement with SQLite's result code, which the open's refusal
// reads to tell staff why (another program holding the file).
struct SqliteFailure : SqlError {
    SqliteFailure(int code, const std::string& msg) : SqlError(error_kind(code), msg), rc(code) {}
    int rc;
};

// The folder, the disk or a permission failed the open; SQLite's result code.
struct OpenFailure : std::runtime_error {
    OpenFailure(const std::string& what, int code) : std::runtime_error(what), rc(code) {}
    int rc;
};

[[noreturn]] void refuse_foreign(const std::filesystem::path& file, const std::string& why) {
    spdlog::critical("拒絕開啟資料庫檔案(不是本系統的,未做任何變更): {}: {}", file.string(), why);
    throw StoreRefusal(std::string(DatabaseManager::FOREIGN_DB_MSG));
}

// A failure of the folder, the disk or the permissions rather than of the
// file's contents.
bool access_failure(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_AUTH:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
            return true;
        default:
            return false;
    }
}

// Whether the header's application id (bytes 68-71, big-endian) is ours; the
// id outlives damage to the header's first bytes, which SQLite checks first.
bool header_carries_our_id(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[72] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    const uint32_t id = (uint32_t{head[68]} << 24) | (uint32_t{head[69]} << 16) | (uint32_t{head[70]} << 8) |
                        uint32_t{head[71]};
    return id == static_cast<uint32_t>(DatabaseManager::APPLICATION_ID);
}

// Where the identity of the last file opened is kept: beside it, hidden.
std::filesystem::path opened_note(const std::filesystem::path& db_file) {
    return db_file.parent_path() / ("." + db_file.filename().string() + ".opened");
}

std::string file_identity(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
}

std::string read_small_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string out;
    char buf[128];
    in.read(buf, sizeof buf);
    out.assign(buf, static_cast<size_t>(in.gcount()));
    return out;
}

}  // namespace

std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += "\"\"";
        else
            out += c;
    }
    out += '"';
    return out;
}

namespace {

// The refusal of a file of ours whose header no longer reads, naming the
// folder to restore from.
std::string damaged_header_message(const std::filesystem::path& db_file) {
    return "資料庫檔案 " + db_file.filename().string() +
           " 的檔頭已損壞，無法開啟(檔案未做任何變更)。\n請聯絡技術人員，或從備份資料夾還原：\n" +
           config::BACKUP_DIR().string();
}

// Why the database in `db_file`'s folder could not be opened, for staff: a
// read-only folder or disk, a missing permission, a full disk. `code` is
// SQLite's result code when there was one.
std::string open_failure_message(const std::filesystem::path& db_file, int code) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file = fs::absolute(db_file, ec);
    const fs::path dir = file.parent_path();
    const std::string where = "：" + dir.string();
    // Still held after the busy wait: another program has the file open
    // (a database viewer, a sync tool).
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED)
        return DatabaseManager::in_use_message(db_file);
    struct stat dst {};
    if (::stat(dir.c_str(), &dst) != 0) {
        if (errno == ENOENT) return "找不到資料夾" + where;
        return "沒有權限進入資料夾" + where;
    }
    if (::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) != 0) return "沒有權限進入資料夾" + where;
    struct statvfs vfs {};
    const bool have_vfs = ::statvfs(dir.c_str(), &vfs) == 0;
    if (have_vfs && (vfs.f_flag & ST_RDONLY)) return "資料夾所在的磁碟是唯讀的，無法寫入資料" + where;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path p = file;
        p += suffix;
        if (::access(p.c_str(), F_OK) == 0 && ::faccessat(AT_FDCWD, p.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
            return "沒有權限讀寫資料庫檔案 " + p.filename().string() + "，請確認這個帳號對資料夾的權限" +
                   where;
    }
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0)
        return "資料夾是唯讀的(沒有寫入權限)，無法寫入資料" + where;
    // A nearly full disk fails SQLite in several ways ("disk I/O error" when
    // the shared-memory file cannot grow), not only as SQLITE_FULL.
    constexpr uint64_t NEARLY_FULL = 4 * 1024 * 1024;
    if ((code & 0xFF) == SQLITE_FULL ||
        (have_vfs && uint64_t{vfs.f_bavail} * uint64_t{vfs.f_frsize} < NEARLY_FULL))
        return "磁碟空間已滿，無法寫入資料，請先清出空間" + where;
    return "資料庫檔案無法開啟，原因已寫入錯誤記錄檔 app_error.log" + where;
}

// Notes which file was opened (device and inode, beside it), so a later start
// can tell this file with a damaged header from another program's.
void remember_opened(const std::filesystem::path& db_file) {
    const std::string id = file_identity(db_file);
    if (id.empty()) return;
    const auto note = opened_note(db_file);
    if (read_small_file(note) == id) return;
    if (!write_file_atomic(note.string(), id)) spdlog::warn("記錄資料庫檔案失敗: {}", note.string());
}

bool opened_before(const std::filesystem::path& db_file) {
    const std::string id = file_identity(db_file);
    return !id.empty() && read_small_file(opened_note(db_file)) == id;
}

}  // namespace

std::string DatabaseManager::in_use_message(const std::filesystem::path& db_file) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(db_file, ec);
    return "資料庫檔案 " + file.filename().string() +
           " 正被另一個程式使用中，請先關閉那個程式，再重新開啟本系統" + "：" + file.parent_path().string();
}

DatabaseManager::DatabaseManager() : DatabaseManager(config::DB_FILE()) {}

DatabaseManager::DatabaseManager(std::filesystem::path db_file, bool start_scheduler_thread)
    : db_file_(std::move(db_file)) {
    // Before anything of the folder is read or written: one program at a time.
    folder_lock_ = platform::DataFolderLock::claim(db_file_.parent_path());
    if (folder_lock_.taken()) {
        spdlog::critical("資料夾正由另一個程式使用,未開啟資料庫: {}", db_file_.string());
        throw std::runtime_error(in_use_message(db_file_));
    }
    load_backup_settings();
    prepare_backup_files();
    try {
        init_local_db();
    } catch (const StoreRefusal&) {
        close_connection();
        throw;
    } catch (const std::exception& e) {
        int rc = 0;
        if (const auto* failure = dynamic_cast<const OpenFailure*>(&e))
            rc = failure->rc;
        else if (const auto* sql = dynamic_cast<const SqliteFailure*>(&e))
            rc = sql->rc;
        close_connection();
        // The database's own words are for whoever reads the log.
        spdlog::critical("資料庫開啟失敗: {}: {}", db_file_.string(), e.what());
        throw std::runtime_error(open_failure_message(db_file_, rc));
    }
    if (start_scheduler_thread) start_scheduler();
}

DatabaseManager::~DatabaseManager() {
    bg_stop_.set();
    if (bg_thread_.joinable()) bg_thread_.join();
    join_background_jobs();
    std::lock_guard lk(lock_);
    close_connection();
}

std::optional<std::string> DatabaseManager::check_file_before_open() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto st = fs::status(db_file_, ec);
    if (!fs::exists(st)) {
        // Made here so it is private from the first byte; SQLite reads an
        // empty file as a new database and gives -wal/-shm the file's mode.
        const int fd = ::open(db_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
        return std::nullopt;
    }
    if (!fs::is_regular_file(st)) return std::nullopt;  // opening it fails and says why

    std::optional<std::string> damage;
    if (fs::file_size(db_file_, ec) > 0 || ec) {
        // Read-only. Without a -wal beside it the file is read as it lies
        // (immutable), so looking leaves no -wal/-shm behind; with one, the
        // journal is read too.
        fs::path wal = db_file_;
        wal += "-wal";
        const bool has_wal = fs::exists(wal, ec);
        const std::string uri = file_uri(db_file_) + (has_wal ? "?mode=ro" : "?immutable=1");
        SqliteCloser c;
        int rc = sqlite3_open_v2(uri.c_str(), &c.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (rc != SQLITE_OK) throw OpenFailure(c.db ? sqlite3_errmsg(c.db) : sqlite3_errstr(rc), rc);
        sqlite3_busy_timeout(c.db, CONN_BUSY_TIMEOUT_MS);
        try {
            const auto id = column_texts(c.db, "PRAGMA application_id");
            const int64_t app_id = id.empty() ? 0 : std::stoll(id[0]);
            if (app_id != 0 && app_id != APPLICATION_ID)
                refuse_foreign(db_file_, "application_id " + std::to_string(app_id));
            // A file of an older version has no id yet, but its orders table.
            if (app_id == 0 &&
                !column_texts(c.db,
                              "SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) "
                              "<> 'sqlite_'")
                     .empty()) {
                std::set<std::string> cols;
                for (const auto& name : column_texts(c.db, "PRAGMA table_info(orders)", 1))
                    cols.insert(lower(name));
                for (const char* need : ORDERS_ORIGINAL_COLUMNS)
                    if (!cols.count(need)) refuse_foreign(db_file_, std::string("orders lacks ") + need);
            }
            // Restore refuses such a file too; opening it would write to it.
            const auto version = column_texts(c.db, "PRAGMA user_version");
            const int64_t user_version = version.empty() ? 0 : std::stoll(version[0]);
            if (user_version > SCHEMA_USER_VERSION) {
                spdlog::critical("資料庫檔案來自較新版本(user_version {}),未做任何變更: {}", user_version,
                                 db_file_.string());
                throw StoreRefusal("資料庫檔案 " + db_file_.filename().string() + " " +
                                   std::string(NEWER_VERSION_TEXT) + "(檔案未做任何變更)");
            }
        } catch (const CheckError& e) {
            if ((e.rc & 0xFF) == SQLITE_NOTADB) {
                // Not a database at all, or ours with its header damaged:
                // only ours is named as damage (nothing is written to it).
                if (header_carries_our_id(db_file_) || opened_before(db_file_)) {
                    spdlog::critical("資料庫檔案的檔頭已損壞,未做任何變更: {}: {}", db_file_.string(),
                                     e.message);
                    throw StoreRefusal(damaged_header_message(db_file_));
                }
                refuse_foreign(db_file_, e.message);
            }
            if (access_failure(e.rc)) throw OpenFailure(e.message, e.rc);
            damage = e.message;  // the schema itself cannot be read
        }
        if (!damage) {
            try {
                const auto answer = column_texts(c.db, "PRAGMA quick_check(3)");
                if (answer.size() != 1 || lower(answer[0]) != "ok") {
                    std::string joined;
                    for (const auto& line : answer) joined += (joined.empty() ? "" : "; ") + line;
                    damage = joined.empty() ? std::string("?") : joined;
                }
            } catch (const CheckError& e) {
                if (access_failure(e.rc)) throw OpenFailure(e.message, e.rc);
                damage = e.message;
            }
        }
    }
    // Ours: the shop's records are for its own user only.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path p = db_file_;
        p += suffix;
        if (fs::is_regular_file(p, ec)) ::chmod(p.c_str(), 0600);
    }
    return damage;
}

std::optional<std::string> DatabaseManager::damaged_reason() const {
    std::lock_guard sk(state_mu_);
    return damaged_;
}

void DatabaseManager::open_connection(bool switch_to_wal) {
    std::lock_guard lk(lock_);
    close_connection();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(db_file_.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) sqlite3_close(db);
        throw SqliteFailure(rc, msg);
    }
    local_conn_ = db;
    sqlite3_busy_timeout(local_conn_, CONN_BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(local_conn_, 0);
    // A committed payment or top-up must survive a power cut.
    if (switch_to_wal) run_statement("PRAGMA journal_mode=WAL", {});
    run_statement("PRAGMA synchronous=FULL", {});
    // A restored file may carry schema objects we did not write.
    run_statement("PRAGMA trusted_schema=OFF", {});
    remember_opened(db_file_);
}

void DatabaseManager::close_connection() {
    std::lock_guard lk(lock_);
    if (local_conn_) {
        // A statement left unfinalized would keep the file open after close.
        clear_statement_cache();
        sqlite3_close_v2(local_conn_);
        local_conn_ = nullptr;
    }
}

void DatabaseManager::clear_statement_cache() {
    for (auto& [sql, entry] : stmt_cache_) sqlite3_finalize(entry.stmt);
    stmt_cache_.clear();
}

namespace {

// Nothing but blanks and empty statements left after a statement.
bool only_blank(const char* p, const char* end) {
    for (; p < end; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
    return true;
}

void bind_params(sqlite3* conn, sqlite3_stmt* raw, const Params& params) {
    const int n = sqlite3_bind_parameter_count(raw);
    if (static_cast<size_t>(n) != params.size())
        throw SqlError("ProgrammingError",
                       "Incorrect number of bindings supplied. The current statement uses " +
                           std::to_string(n) + ", and there are " + std::to_string(params.size()) +
                           " supplied.");
    for (int i = 0; i < n; ++i) {
        const Value& v = params[static_cast<size_t>(i)];
        int brc = SQLITE_OK;
        if (v.is_null())
            brc = sqlite3_bind_null(raw, i + 1);
        else if (v.is_int())
            brc = sqlite3_bind_int64(raw, i + 1, v.as_int());
        else if (v.is_real())
            brc = sqlite3_bind_double(raw, i + 1, v.as_real());
        else {
            const std::string& s = std::get<std::string>(v.raw());
            brc = sqlite3_bind_text(raw, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        if (brc != SQLITE_OK) throw SqliteFailure(brc, sqlite3_errmsg(conn));
    }
}

// Steps `raw` to its end; `rows` receives what it answers.
void step_rows(sqlite3* conn, sqlite3_stmt* raw, Rows& rows) {
    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_ROW) {
            const int cols = sqlite3_column_count(raw);
            Row row;
            row.reserve(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                switch (sqlite3_column_type(raw, c)) {
                    case SQLITE_INTEGER:
                        row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(raw, c)));
                        break;
                    case SQLITE_FLOAT:
                        row.emplace_back(sqlite3_column_double(raw, c));
                        break;
                    case SQLITE_NULL:
                        row.emplace_back();
                        break;
                    default: {
                        auto p = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
                        int len = sqlite3_column_bytes(raw, c);
                        row.emplace_back(std::string(p ? p : "", static_cast<size_t>(len)));
                    }
                }
            }
            rows.push_back(std::move(row));
        } else if (rc == SQLITE_DONE) {
            return;
        } else {
            throw SqliteFailure(rc, sqlite3_errmsg(conn));
        }
    }
}

}  // namespace

DatabaseManager::CachedStatement& DatabaseManager::cache_statement(std::string_view sql, sqlite3_stmt* stmt) {
    if (stmt_cache_.size() >= STATEMENT_CACHE_MAX) {
        // Texts built with varying parts must not grow the cache without end:
        // the least recently used idle statement goes.
        auto oldest = stmt_cache_.end();
        for (auto it = stmt_cache_.begin(); it != stmt_cache_.end(); ++it)
            if (!it->second.in_use &&
                (oldest == stmt_cache_.end() || it->second.last_use < oldest->second.last_use))
                oldest = it;
        if (oldest != stmt_cache_.end()) {
            sqlite3_finalize(oldest->second.stmt);
            stmt_cache_.erase(oldest);
        }
    }
    return stmt_cache_.emplace(std::string(sql), CachedStatement{stmt, false, 0}).first->second;
}

Rows DatabaseManager::run_prepared(CachedStatement& entry, const Params& params, int* changes) {
    sqlite3_stmt* raw = entry.stmt;
    entry.in_use = true;
    entry.last_use = ++stmt_tick_;
    // Reset at once, also on failure: a statement left mid-way would hold
    // its read transaction open (a checkpoint before a restore would fail).
    struct Release {
        sqlite3_stmt* stmt;
        bool& in_use;
        ~Release() {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            in_use = false;
        }
    } release{raw, entry.in_use};
    Rows rows;
    bind_params(local_conn_, raw, params);
    step_rows(local_conn_, raw, rows);
    if (changes) *changes = sqlite3_stmt_readonly(raw) == 0 ? sqlite3_changes(local_conn_) : 0;
    return rows;
}

bool RowCursor::is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

std::string_view RowCursor::text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

Value RowCursor::value(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER:
            return Value(static_cast<int64_t>(sqlite3_column_int64(stmt_, col)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(stmt_, col));
        case SQLITE_NULL:
            return Value();
        default:
            return Value(text(col));
    }
}

std::string RowCursor::as_text(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            // Numbers are written as Value writes them.
            return value(col).as_text();
        default:
            return std::string(text(col));
    }
}

int64_t RowCursor::as_int(int col, int64_t fallback) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
        case SQLITE_NULL:
            return fallback;
        case SQLITE_FLOAT:
            return value(col).as_int(fallback);
        default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
            if (!p) return fallback;
            char* end = nullptr;
            const long long v = std::strtoll(p, &end, 10);
            return end != p ? v : fallback;
        }
    }
}

bool DatabaseManager::for_each_row(std::string_view sql, const Params& params,
                                   const std::function<void(const RowCursor&)>& each, std::string* error,
                                   std::string_view shown_as) {
    std::lock_guard lk(lock_);
    try {
        if (!local_conn_) throw SqlError("ProgrammingError", "Cannot operate on a closed database.");
        CachedStatement* entry = nullptr;
        std::unique_ptr<sqlite3_stmt, StmtFree> own;
        if (auto cached = stmt_cache_.find(sql); cached != stmt_cache_.end() && !cached->second.in_use) {
            entry = &cached->second;
        } else {
            sqlite3_stmt* raw = nullptr;
            const char* next = nullptr;
            const int rc = sqlite3_prepare_v3(local_conn_, sql.data(), static_cast<int>(sql.size()),
                                              SQLITE_PREPARE_PERSISTENT, &raw, &next);
            if (rc != SQLITE_OK) throw SqliteFailure(rc, sqlite3_errmsg(local_conn_));
            own.reset(raw);
            if (!raw || !only_blank(next, sql.data() + sql.size()))
                throw SqlError("ProgrammingError", "one query is read row by row at a time");
            // Nested inside the cached copy of itself: this run keeps its own.
            if (cached == stmt_cache_.end()) entry = &cache_statement(sql, own.release());
        }
        sqlite3_stmt* stmt = entry ? entry->stmt : own.get();
        if (entry) {
            entry->in_use = true;
            entry->last_use = ++stmt_tick_;
        }
        struct Release {
            sqlite3_stmt* stmt;
            CachedStatement* entry;
            ~Release() {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
                if (entry) entry->in_use = false;
            }
        } release{stmt, entry};
        bind_params(local_conn_, stmt, params);
        const RowCursor cursor(stmt);
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) return true;
            if (rc != SQLITE_ROW) throw SqliteFailure(rc, sqlite3_errmsg(local_conn_));
            each(cursor);
        }
    } catch (const SqlError& e) {
        record_fetch_error(sql, e.kind, e.what(), shown_as);
        if (error) *error = e.what();
    }
    return false;
}

std::optional<bool> DatabaseManager::has_table(std::string_view table) {
    std::lock_guard lk(lock_);
    if (!local_conn_) return std::nullopt;
    const std::string name(table);
    const int rc = sqlite3_table_column_metadata(local_conn_, "main", name.c_str(), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    // A missing table (or a view) is reported as a missing column of it.
    if (rc == SQLITE_ERROR && std::string_view(sqlite3_errmsg(local_conn_)).starts_with("no such table"))
        return false;
    return std::nullopt;
}

Rows DatabaseManager::run_statement(std::string_view sql, const Params& params, int* changes) {
    std::lock_guard lk(lock_);
    if (!local_conn_) throw SqlError("ProgrammingError", "Cannot operate on a closed database.");
    auto cached = stmt_cache_.find(sql);
    if (cached != stmt_cache_.end() && !cached->second.in_use)
        return run_prepared(cached->second, params, changes);
    Rows rows;
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    bool first = true;
    int total_changes = 0;
    while (tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        int rc = sqlite3_prepare_v3(local_conn_, tail, static_cast<int>(end - tail),
                                    SQLITE_PREPARE_PERSISTENT, &raw, &next);
        if (rc != SQLITE_OK) throw SqliteFailure(rc, sqlite3_errmsg(local_conn_));
        tail = next;
        if (!raw) continue;  // blank or comment only
        // A text of one statement is kept prepared for its next run (not
        // while the cached one is running: this call nests inside it).
        std::unique_ptr<sqlite3_stmt, StmtFree> stmt(raw);
        if (first && cached == stmt_cache_.end() && only_blank(next, end)) {
            CachedStatement& entry = cache_statement(sql, raw);
            stmt.release();
            return run_prepared(entry, params, changes);
        }
        if (first) {
            bind_params(local_conn_, raw, params);
        } else if (sqlite3_bind_parameter_count(raw) != 0) {
            throw SqlError("ProgrammingError", "parameters are only bound to the first statement");
        }
        first = false;
        rows.clear();
        step_rows(local_conn_, raw, rows);
        if (sqlite3_stmt_readonly(raw) == 0) total_changes += sqlite3_changes(local_conn_);
    }
    if (changes) *changes = total_changes;
    return rows;
}

void DatabaseManager::record_fetch_error(std::string_view sql, const std::string& kind,
                                         const std::string& msg, std::string_view shown_as) {
    try {
        std::string collapsed = text::collapse_ws(sql);
        auto key = std::make_tuple(text::utf8_prefix(collapsed, 160), kind, text::utf8_prefix(msg, 160));
        std::lock_guard lk(fetch_err_mu_);
        if (fetch_err_seen_.count(key) || fetch_err_seen_.size() >= FETCH_ERR_MAX_KEYS) return;
        fetch_err_seen_.insert(key);
        spdlog::error("SQL 查詢失敗{}: {}: {} | Query: {}", shown_as, kind, msg, collapsed);
    } catch (const std::exception& e) {
        spdlog::error("SQL 查詢失敗(紀錄時出錯: {})", e.what());
    }
}

namespace {
// Runs one read; the error kind and reason when it failed.
template <typename Run>
Result<Rows> read_rows(Run&& run, std::string& kind) {
    try {
        return Result<Rows>::success(run());
    } catch (const SqlError& e) {
        kind = e.kind;
        return Result<Rows>::failure(e.what());
    } catch (const std::exception& e) {
        kind = "Error";
        return Result<Rows>::failure(e.what());
    }
}
}  // namespace

Result<Rows> DatabaseManager::fetch_sql(std::string_view sql, const Params& params) {
    std::lock_guard lk(lock_);
    std::string kind;
    Result<Rows> r = read_rows([&] { return run_statement(sql, params); }, kind);
    if (!r) record_fetch_error(sql, kind, r.message);
    return r;
}

Rows DatabaseManager::fetch_or_empty(std::string_view sql, const Params& params) {
    std::lock_guard lk(lock_);
    std::string kind;
    Result<Rows> r = read_rows([&] { return run_statement(sql, params); }, kind);
    if (!r) record_fetch_error(sql, kind, r.message, "(畫面會顯示查無資料)");
    return std::move(r.value);
}

void DatabaseManager::log_refused_write(std::string_view sql) const {
    spdlog::warn("維護模式中,拒絕寫入({}): {}", maintenance_reason(), text::utf8_prefix(sql, 60));
}

bool DatabaseManager::execute_sql(std::string_view sql, const Params& params) {
    std::lock_guard lk(lock_);
    if (in_maintenance()) {
        log_refused_write(sql);
        return false;
    }
    if (!local_conn_) {
        spdlog::error("SQL Error: {} | Query: {} | Params: {}", "Cannot operate on a closed database.", sql,
                      params_text(params));
        return false;
    }
    bool began = false;
    try {
        if (sqlite3_get_autocommit(local_conn_)) {
            run_statement("BEGIN", {});
            began = true;
        }
        run_statement(sql, params);
        if (began) run_statement("COMMIT", {});
        return true;
    } catch (const std::exception& e) {
        if (began && !sqlite3_get_autocommit(local_conn_))
            sqlite3_exec(local_conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        spdlog::error("SQL Error: {} | Query: {} | Params: {}", e.what(), sql, params_text(params));
        return false;
    }
}

namespace {
struct GuardFailed {
    std::string message;
};
}  // namespace

Outcome DatabaseManager::execute_transaction(const Ops& operations) {
    if (operations.empty()) return Outcome::success();
    if (auto why = refusal_of(operations)) {
        spdlog::warn("Transaction refused before any write: {}", *why);
        return Outcome::failure(*why);
    }
    std::unique_lock lk(lock_);
    // Another program holding the write lock is waited for (as long as the
    // connection's busy timeout) without the statement lock, so the window's
    // reads go on while a worker waits here.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONN_BUSY_TIMEOUT_MS);
    for (;;) {
        if (in_maintenance()) {
            log_refused_write(operations.front().sql);
            return Outcome::failure("系統更新中,暫停寫入(" + maintenance_reason() + ")");
        }
        if (!local_conn_) {
            Outcome closed = Outcome::failure("Cannot operate on a closed database.");
            spdlog::error("Transaction failed, rolled back: {}", closed.message);
            return closed;
        }
        sqlite3_busy_timeout(local_conn_, 0);
        try {
            run_statement("BEGIN IMMEDIATE", {});
            sqlite3_busy_timeout(local_conn_, CONN_BUSY_TIMEOUT_MS);
            break;
        } catch (const std::exception& e) {
            const bool busy = sqlite3_errcode(local_conn_) == SQLITE_BUSY;
            sqlite3_busy_timeout(local_conn_, CONN_BUSY_TIMEOUT_MS);
            if (!busy || std::chrono::steady_clock::now() >= give_up) {
                spdlog::error("Transaction failed, rolled back: {}", e.what());
                return Outcome::failure(e.what());
            }
        }
        lk.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lk.lock();
    }
    auto rollback = [&] {
        if (!sqlite3_get_autocommit(local_conn_))
            sqlite3_exec(local_conn_, "ROLLBACK", nullptr, nullptr, nullptr);
    };
    try {
        for (const auto& op : operations) {
            int changes = 0;
            run_statement(op.sql, op.params, &changes);
            if (!op.guard.empty() && changes < 1) throw GuardFailed{op.guard};
        }
        run_statement("COMMIT", {});
        return Outcome::success();
    } catch (const GuardFailed& g) {
        rollback();
        spdlog::error("Transaction guard blocked, rolled back: {}", g.message);
        return Outcome::failure(g.message);
    } catch (const std::exception& e) {
        rollback();
        spdlog::error("Transaction failed, rolled back: {}", e.what());
        return Outcome::failure(e.what());
    }
}

void DatabaseManager::enter_maintenance(std::string reason) {
    if (reason.empty()) reason = "系統更新中";
    std::lock_guard lk(lock_);
    {
        std::lock_guard sk(state_mu_);
        maintenance_ = reason;
    }
    spdlog::warn("資料庫進入維護模式(暫停寫入):{}", reason);
}

void DatabaseManager::leave_maintenance() {
    std::lock_guard lk(lock_);
    std::lock_guard sk(state_mu_);
    if (!maintenance_.empty()) spdlog::warn("資料庫離開維護模式,恢復寫入");
    maintenance_.clear();
}

bool DatabaseManager::in_maintenance() const {
    std::lock_guard sk(state_mu_);
    return !maintenance_.empty();
}

std::string DatabaseManager::maintenance_reason() const {
    std::lock_guard sk(state_mu_);
    return maintenance_;
}

void DatabaseManager::set_status_callback(StatusCallback cb) {
    status_callback_ = std::move(cb);
    update_ui_status("online");
}

void DatabaseManager::update_ui_status(const std::string& status) {
    if (!status_callback_) return;
    try {
        status_callback_(status);
    } catch (const std::exception& e) {
        spdlog::warn("更新畫面連線狀態失敗: {}", e.what());
    } catch (...) {
        spdlog::warn("更新畫面連線狀態失敗: {}", "unknown error");
    }
}

bool DatabaseManager::stop_background_tasks(double timeout_seconds) {
    bg_stop_.set();
    if (!bg_thread_.joinable()) return true;
    // The scheduler clears bg_running_ as its very last step; wait for that
    // on real time (this is the shutdown path, not a clock-driven wait).
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(timeout_seconds * 1000));
    while (bg_running_.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (bg_running_.load()) return false;
    bg_thread_.join();
    return true;
}

}  // namespace tw
