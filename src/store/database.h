#pragma once
// DatabaseManager: the one store object over laundry.db. Every statement of
// the program runs through fetch_sql / fetch_or_empty / execute_sql /
// execute_transaction under the store's re-entrant statement lock.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/core/data_folder_lock.h"
#include "store/clock.h"
#include "store/result.h"
#include "store/scheduler_hooks.h"
#include "store/sql_value.h"

namespace tw {

// One step of a multi-step write. A non-empty guard means the statement must
// change at least one row; the guard text is the shop-facing reason otherwise.
struct TransactionOp {
    std::string sql;
    Params params;
    std::string guard;
};
using Ops = std::vector<TransactionOp>;

// A step without SQL stands for a builder's refusal: a list holding one
// commits nothing, and its guard text becomes the transaction's reason.
inline TransactionOp refused_op(std::string_view why) {
    return {"", {}, std::string(why)};
}
// The reason of the first refused step of `ops`, none when there is none.
inline std::optional<std::string> refusal_of(const std::vector<TransactionOp>& ops) {
    for (const auto& op : ops)
        if (op.sql.empty()) return op.guard;
    return std::nullopt;
}

// Appends `more` to `ops` (builders' lists are joined before one submit).
inline void append_ops(Ops& ops, const Ops& more) {
    ops.insert(ops.end(), more.begin(), more.end());
}

// The day an order counts as paid, and the condition of an order paid with
// real money (the order-based money reports).
inline constexpr std::string_view PAID_DATE_SQL =
    "(CASE WHEN IFNULL(paid_at,'') <> '' THEN paid_at ELSE date END)";
inline constexpr std::string_view PAID_CASH_COND_SQL =
    "(IFNULL(payment_method,'') <> '' AND payment_method <> '未付' AND instr(payment_method, '儲值') = 0)";

// Quotes an identifier for SQL, doubling embedded double quotes.
std::string quote_ident(std::string_view name);

// A row of a query as it is stepped: its columns read in place, valid only
// inside the callback it is handed to.
class RowCursor {
public:
    explicit RowCursor(sqlite3_stmt* stmt) : stmt_(stmt) {}
    bool is_null(int col) const;
    // NULL gives "".
    std::string_view text(int col) const;
    Value value(int col) const;
    // value(col).as_text() and value(col).as_int(fallback), read in place.
    std::string as_text(int col) const;
    int64_t as_int(int col, int64_t fallback = 0) const;

private:
    sqlite3_stmt* stmt_;
};

class DatabaseManager {
public:
    using StatusCallback = std::function<void(const std::string&)>;

    // Claims the data folder, loads the backup schedule, opens and prepares the
    // database and starts the scheduler thread. Throws std::runtime_error when
    // another program holds the folder, or the database cannot be opened or
    // prepared, or is not this program's (left untouched then); the shell
    // reports it.
    DatabaseManager();
    // A store over another file (a backup being checked, tests).
    explicit DatabaseManager(std::filesystem::path db_file, bool start_scheduler = true);
    ~DatabaseManager();
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    // ---- the file at open ----
    // Stamped in laundry.db's header ("TWK1"). A file with another non-zero
    // id belongs to some other program and is refused unchanged.
    static constexpr int32_t APPLICATION_ID = 0x54574B31;
    static constexpr std::string_view FOREIGN_DB_MSG = "這不是本系統的資料庫檔案,未做任何變更";
    static constexpr std::string_view DAMAGED_MAINTENANCE_REASON = "資料庫檔案損壞";
    // The refusal when another program has `db_file` or its folder in use.
    static std::string in_use_message(const std::filesystem::path& db_file);
    // What the check at open found wrong with the file; writes stay stopped
    // (maintenance mode) for the rest of the run. None for a sound file.
    std::optional<std::string> damaged_reason() const;

    // ---- the SQL layer ----
    // A read: its rows, or the database's reason when it failed (logged once
    // per query and reason). The caller decides what a failed read means.
    [[nodiscard]] Result<Rows> fetch_sql(std::string_view sql, const Params& params = {});
    // For reads whose failure shows as nothing: the rows, or no rows when the
    // read failed (logged as such).
    [[nodiscard]] Rows fetch_or_empty(std::string_view sql, const Params& params = {});
    bool execute_sql(std::string_view sql, const Params& params = {});
    // One query whose rows are handed to `each` as they are stepped, for
    // long lists read straight into their own rows. False when it failed
    // (`error`, when given, receives the reason); rows handed before the
    // failure stay handed. `shown_as` ends the logged failure, as what the
    // screen shows for it.
    bool for_each_row(std::string_view sql, const Params& params,
                      const std::function<void(const RowCursor&)>& each, std::string* error = nullptr,
                      std::string_view shown_as = {});
    // All steps in one transaction. On failure nothing is kept and the
    // message holds the guard's text or the database's reason.
    Outcome execute_transaction(const Ops& operations);

    // ---- maintenance mode ----
    void enter_maintenance(std::string reason = "系統更新中");
    void leave_maintenance();
    bool in_maintenance() const;
    std::string maintenance_reason() const;

    // ---- status and stop ----
    void set_status_callback(StatusCallback cb);
    void update_ui_status(const std::string& status);
    bool stop_background_tasks(double timeout_seconds = 2.0);

    // ---- locks and connection, for the store's own operations ----
    std::recursive_mutex& statement_lock() { return lock_; }
    std::recursive_mutex& restore_lock() { return restore_lock_; }
    sqlite3* connection() const { return local_conn_; }
    const std::filesystem::path& db_file() const { return db_file_; }
    // Whether the shared connection's main database has this table, looked up
    // in the parsed schema without running a statement; none when the schema
    // could not be read.
    std::optional<bool> has_table(std::string_view table);
    // Runs one statement on the shared connection; throws SqlError on failure.
    // The caller holds the statement lock.
    Rows run_statement(std::string_view sql, const Params& params, int* changes = nullptr);
    // Logs a write refused in maintenance mode.
    void log_refused_write(std::string_view sql) const;

    // ---- local backup schedule (fields of the backup family) ----
    bool auto_backup_enabled = true;
    bool backup_on_exit = true;
    std::string backup_time = "21:00";
    std::optional<std::string> last_backup_date;
    std::string custom_backup_path;
    int backup_keep_count = 0;
    bool backup_include_photos = false;
    std::optional<std::string> last_gc_date;

    // ==== schema, migrations and seeds ====
    void init_local_db();

    // ==== backup schedule, archives and restore ====
    // The schedule fields as one consistent copy. The scheduler thread reads
    // them while the settings page changes them: the page should go through
    // set_backup_schedule rather than write the fields one by one.
    struct BackupSchedule {
        bool enabled = true;
        bool backup_on_exit = true;
        std::string time = "21:00";
        std::string path;
        std::optional<std::string> last_backup_date;
        int keep_count = 0;
        bool include_photos = false;
    };
    BackupSchedule backup_schedule() const;
    // Sets every schedule field and saves the file; false when the save failed.
    bool set_backup_schedule(const BackupSchedule& schedule);
    // Reads backup_settings.json into the schedule fields; a missing key keeps its default.
    // A file that cannot be parsed leaves the defaults for this run and is kept
    // as it is: only set_backup_schedule may replace it then.
    void load_backup_settings();
    // Writes the seven schedule keys from the fields, atomically under the
    // file's own lock. False (logged) when the file could not be written, or
    // when it was unreadable at start and staff have not saved since.
    bool save_backup_settings();

    struct LocalBackupResult {
        bool ok = false;
        std::filesystem::path path;  // the archive in the backup folder
        std::string error;           // short reason when it failed
    };
    // One archive "laundry_<time>_<mode>.zip" in the backup folder (and a copy
    // in custom_backup_path), then rotation. An archive of the same name never
    // gets replaced: the later one is named "..._<mode>_2.zip" and so on.
    // Photos: as asked; by default all modes but "自動", which follows
    // backup_include_photos. Archives are private to the user (0600).
    LocalBackupResult perform_local_backup(const std::string& mode = "手動",
                                           std::optional<bool> include_photos = std::nullopt);
    // Writes one archive at `dest_zip` (snapshot checked before it is zipped,
    // then photos/ when asked). Throws std::runtime_error on failure; leaves no
    // file at `dest_zip` then. The caller owns the path: a file already there
    // is replaced.
    void create_backup_archive(const std::filesystem::path& dest_zip, bool include_photos = true);
    // A consistent copy of the live database into the new file `dest`.
    void snapshot_database(const std::filesystem::path& dest);

    static inline const std::vector<std::string> RESTORE_REQUIRED_TABLES = {"customers", "orders",
                                                                            "order_items"};
    // (ok, reason) for a database file: size, integrity check, required tables.
    static std::pair<bool, std::string> validate_restore_db(const std::filesystem::path& path);
    // Restores from a backup archive or a bare database file; (ok, message).
    std::pair<bool, std::string> restore_from_file(const std::filesystem::path& path);
    // False while a restore is swapping files: start-up repairs must not touch
    // a candidate database or the photo store then.
    bool startup_repairs_allowed() const { return !restoring_.load(); }
    // Test seam: runs inside every snapshot while it holds the restore lock.
    void set_snapshot_hook(std::function<void()> hook);
    // Test seam: called at named steps of a restore ("rollback_move"); it may
    // throw to stand for a failing file system.
    void set_restore_step_hook(std::function<void(std::string_view)> hook);

    // Messages for staff gathered while the store opened (a restore put back,
    // an unreadable backup settings file); each is answered once.
    std::vector<std::string> take_startup_notices();
    // Why the scheduler's automatic backup failed: answered once, then at most
    // once a day while it keeps failing; nothing after it succeeded.
    std::optional<std::string> take_auto_backup_failure();

private:
    // Before the database opens: puts back a live file an interrupted restore
    // left in its work folder, and removes what interrupted backups left.
    void prepare_backup_files();
    void recover_interrupted_restore();
    void remove_backup_leftovers();
    bool write_backup_settings(bool from_staff);
    void push_startup_notice(std::string text);
    void note_auto_backup_result(bool ok, const std::string& reason, const std::string& today);
    std::filesystem::path create_named_archive(const std::filesystem::path& folder, const std::string& stem,
                                               bool include_photos);
    void write_archive(const std::filesystem::path& target, bool include_photos);
    void rotate_backups(const std::filesystem::path& folder,
                        const std::optional<std::filesystem::path>& keep = std::nullopt);
    LocalBackupResult local_backup(const std::string& mode, std::optional<bool> include_photos,
                                   const std::optional<std::filesystem::path>& protect);
    void restore_photos(const std::filesystem::path& zip_path);
    std::mutex snapshot_hook_mu_;
    std::function<void()> snapshot_hook_;
    mutable std::mutex backup_fields_mu_;
    std::function<void(std::string_view)> restore_step_hook_;
    std::atomic<bool> restoring_{false};
    bool backup_settings_unreadable_ = false;  // under backup_fields_mu_
    std::mutex notices_mu_;
    std::vector<std::string> startup_notices_;
    std::mutex auto_fail_mu_;
    std::optional<std::string> auto_fail_pending_;
    std::string auto_fail_pending_day_;
    std::string auto_fail_reported_day_;

public:
    // ==== scheduler thread ====
    void start_scheduler();
    // The network layer's jobs; replaces every hook at once.
    void set_background_hooks(BackgroundHooks hooks);
    // One pass of the scheduler (the thread runs one every 50 seconds).
    // Answers false when the stop event was seen.
    bool run_scheduler_pass();
    // Starts one notice run on a job of its own unless one is running; true
    // when it started one.
    bool trigger_auto_notify_async(bool force = false);
    // Starts one cloud backup on a job of its own when enabled, not done today
    // and none running.
    void trigger_cloud_backup_async();
    // Deletes photos of orders picked up longer ago than `photo_retention`.
    void perform_photo_garbage_collection();
    // The home page's poll: each reads and clears in one step.
    bool take_line_quota_dirty() { return line_quota_dirty_.exchange(false); }
    std::optional<LineQuotaAlert> take_pending_line_alert();
    // Waits for the notice and cloud jobs (the store is going away).
    void join_background_jobs();

private:
    BackgroundHooks hooks_copy();
    void log_hook_missing(const char* name);
    void line_quota_alert_step(const std::vector<NoticeKindSummary>& summary, const BackgroundHooks& hooks);
    std::mutex hooks_mu_;
    BackgroundHooks hooks_;
    std::set<std::string> hooks_missing_logged_;
    std::atomic<bool> first_pass_done_{false};
    std::mutex alert_mu_;
    std::optional<LineQuotaAlert> pending_line_alert_;
    std::mutex jobs_mu_;
    std::thread notify_job_;
    std::thread cloud_job_;

protected:
    // Looks at the file before anything writes to it: throws
    // std::runtime_error (file unchanged) when it is another program's;
    // answers what the integrity check found wrong, none when sound. Creates
    // a missing file and leaves the accepted one private (0600).
    std::optional<std::string> check_file_before_open();
    // Opens `path` as the shared connection (WAL, synchronous=FULL). A
    // damaged file keeps its journal mode: nothing is written to it.
    void open_connection(bool switch_to_wal = true);
    void close_connection();
    void record_fetch_error(std::string_view sql, const std::string& kind, const std::string& msg,
                            std::string_view shown_as = {});

    std::filesystem::path db_file_;
    // Held for as long as the store lives: no other program writes beside it.
    platform::DataFolderLock folder_lock_;
    sqlite3* local_conn_ = nullptr;
    StatusCallback status_callback_;
    std::recursive_mutex lock_;
    std::recursive_mutex restore_lock_;
    mutable std::recursive_mutex state_mu_;  // maintenance reason
    std::string maintenance_;
    std::optional<std::string> damaged_;  // under state_mu_
    std::mutex fetch_err_mu_;
    std::set<std::tuple<std::string, std::string, std::string>> fetch_err_seen_;

    // Statements of the shared connection kept prepared by their SQL text
    // (one statement per text), under lock_. Each is reset and unbound after
    // use and finalized before the connection closes.
    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
        uint64_t last_use = 0;
    };
    struct SqlTextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    static constexpr size_t STATEMENT_CACHE_MAX = 256;
    std::unordered_map<std::string, CachedStatement, SqlTextHash, std::equal_to<>> stmt_cache_;
    uint64_t stmt_tick_ = 0;
    CachedStatement& cache_statement(std::string_view sql, sqlite3_stmt* stmt);
    Rows run_prepared(CachedStatement& entry, const Params& params, int* changes);
    void clear_statement_cache();

    StopEvent bg_stop_;
    std::thread bg_thread_;
    std::atomic<bool> bg_running_{false};
    std::atomic<bool> auto_notify_running_{false};
    std::atomic<bool> cloud_backup_running_{false};
    std::atomic<bool> line_quota_dirty_{false};
};

// Error of one SQL statement: the kind's name and the database's text.
struct SqlError : std::runtime_error {
    SqlError(std::string kind_, const std::string& msg) : std::runtime_error(msg), kind(std::move(kind_)) {}
    std::string kind;
};

// Several reads that answer as one (a report's figures): the rows of each as
// they come, and the first failure among them as the group's answer.
class ReadGroup {
public:
    explicit ReadGroup(DatabaseManager& db) : db_(db) {}
    Rows fetch(std::string_view sql, const Params& params = {}) {
        auto r = db_.fetch_sql(sql, params);
        if (!r && failure_.empty()) failure_ = r.message.empty() ? "讀取失敗" : r.message;
        return std::move(r.value);
    }
    std::function<Rows(std::string_view, const Params&)> fn() {
        return [this](std::string_view sql, const Params& p) { return fetch(sql, p); };
    }
    // Takes in another read's answer: its value, its failure into the group's.
    template <typename T>
    T take(Result<T> r) {
        if (!r && failure_.empty()) failure_ = r.message.empty() ? "讀取失敗" : r.message;
        return std::move(r.value);
    }
    bool failed() const { return !failure_.empty(); }
    template <typename T>
    Result<T> answer(T value) const {
        if (failure_.empty()) return Result<T>::success(std::move(value));
        return Result<T>::failure(failure_, std::move(value));
    }

private:
    DatabaseManager& db_;
    std::string failure_;
};

}  // namespace tw
