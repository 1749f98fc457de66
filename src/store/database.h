#pragma once
// DatabaseManager: the one store object over laundry.db. Every statement of
// the program runs through fetch_sql / fetch_sql_strict / execute_sql /
// execute_transaction under the store's re-entrant statement lock.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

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

class DatabaseManager {
public:
    using StatusCallback = std::function<void(const std::string&)>;

    // Loads the backup schedule, opens and prepares the database and starts the
    // scheduler thread. Throws std::runtime_error when the database cannot be
    // opened or prepared, or is not this program's (left untouched then); the
    // shell reports it.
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
    // What the check at open found wrong with the file; writes stay stopped
    // (maintenance mode) for the rest of the run. None for a sound file.
    std::optional<std::string> damaged_reason() const;

    // ---- the SQL layer ----
    Rows fetch_sql(std::string_view sql, const Params& params = {});
    // None when the query failed; `error` (when given) receives the reason.
    std::optional<Rows> fetch_sql_strict(std::string_view sql, const Params& params = {},
                                         std::string* error = nullptr);
    bool execute_sql(std::string_view sql, const Params& params = {});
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
    std::recursive_mutex& statement_lock() { return _lock; }
    std::recursive_mutex& restore_lock() { return _restore_lock; }
    sqlite3* connection() const { return local_conn; }
    const std::filesystem::path& db_file() const { return db_file_; }
    // Runs one statement on the shared connection; throws SqlError on failure.
    // The caller holds the statement lock.
    Rows run_statement(std::string_view sql, const Params& params, int* changes = nullptr);
    // Logs a write refused in maintenance mode.
    void log_refused_write(std::string_view sql) const;

    const std::map<std::string, std::string> CORE_MAP = {
        {"水洗", "price_wash"}, {"乾洗", "price_dry"}, {"熨燙", "price_iron"}};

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
    void _create_backup_archive(const std::filesystem::path& dest_zip, bool include_photos = true);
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
    bool startup_repairs_allowed() const { return !_restoring.load(); }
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
    std::mutex _snapshot_hook_mu;
    std::function<void()> _snapshot_hook;
    mutable std::mutex _backup_fields_mu;
    std::function<void(std::string_view)> _restore_step_hook;
    std::atomic<bool> _restoring{false};
    bool _backup_settings_unreadable = false;  // under _backup_fields_mu
    std::mutex _notices_mu;
    std::vector<std::string> _startup_notices;
    std::mutex _auto_fail_mu;
    std::optional<std::string> _auto_fail_pending;
    std::string _auto_fail_pending_day;
    std::string _auto_fail_reported_day;

public:
    // ==== scheduler thread ====
    void start_scheduler();
    // The network layer's jobs; replaces every hook at once.
    void set_background_hooks(BackgroundHooks hooks);
    // One pass of the scheduler (the thread runs one every 50 seconds).
    // Answers false when the stop event was seen.
    bool run_scheduler_pass();
    // Starts one notice run on a job of its own unless one is running.
    void trigger_auto_notify_async(bool force = false);
    // Starts one cloud backup on a job of its own when enabled, not done today
    // and none running.
    void trigger_cloud_backup_async();
    // Deletes photos of orders picked up longer ago than `photo_retention`.
    void perform_photo_garbage_collection();
    // The home page's poll: each reads and clears in one step.
    bool take_line_quota_dirty() { return _line_quota_dirty.exchange(false); }
    std::optional<LineQuotaAlert> take_pending_line_alert();
    // Waits for the notice and cloud jobs (the store is going away).
    void join_background_jobs();

private:
    BackgroundHooks hooks_copy();
    void log_hook_missing(const char* name);
    void line_quota_alert_step(const std::vector<NoticeKindSummary>& summary, const BackgroundHooks& hooks);
    std::mutex _hooks_mu;
    BackgroundHooks _hooks;
    std::set<std::string> _hooks_missing_logged;
    std::atomic<bool> _first_pass_done{false};
    std::mutex _alert_mu;
    std::optional<LineQuotaAlert> _pending_line_alert;
    std::mutex _jobs_mu;
    std::thread _notify_job;
    std::thread _cloud_job;

public:
    // ==== customers, wallet journal, LINE identity ====
    static constexpr std::string_view REVERSAL_NOTE_PREFIX = "撤銷ID:";
    struct CustomerRef {
        std::string id, name, phone;
    };
    // kind: "bound", "phone", "phone_multi" or "none".
    struct CheckinMatch {
        std::string kind = "none";
        std::optional<CustomerRef> cust;
        std::vector<CustomerRef> custs;  // "phone_multi" only
    };
    // kind: "bound", "phone", "phone_name_mismatch", "phone_multi" or "none";
    // mismatch holds the stored `name` and/or `phone` that differ from the typed ones.
    struct IdentityDecision {
        std::string kind = "none";
        std::optional<CustomerRef> cust;
        std::vector<CustomerRef> custs;
        bool bind_ok = false;
        std::map<std::string, std::string> mismatch;
    };
    struct BalanceDeduction {
        std::string cust_id;
        int64_t amount = 0;  // positive
        std::string note;
    };
    struct StaffNotifyEntry {
        std::string id, name, line_uid;
    };
    struct NotifyPair {
        std::string uid, name;
    };

    std::string next_customer_code();
    // The new code, or none when the name is blank or the insert failed.
    std::optional<std::string> add_customer(const std::string& name, const std::string& phone,
                                            const std::string& line_uid = "", const std::string& note = "");
    bool bind_customer_line_uid(const std::string& cust_id, const std::string& uid);

    Ops build_balance_adjust_ops(const std::string& cust_id, const std::string& trans_type, int64_t amount,
                                 const std::string& note = "", const std::string& staff = "",
                                 std::optional<int64_t> min_balance_after = std::nullopt);
    Ops build_balance_deduct_ops(const BalanceDeduction& deduction);
    static std::string reversal_note(int64_t trans_id);
    bool is_transaction_reversed(const std::string& cust_id, int64_t trans_id);
    std::pair<bool, std::string> reverse_balance_transaction(const std::string& cust_id, int64_t trans_id,
                                                             const std::string& trans_type, int64_t amount,
                                                             const std::string& staff);

    CheckinMatch match_checkin_customer(const std::string& uid, const std::string& phone);
    IdentityDecision checkin_identity_decision(const std::string& uid, const std::string& typed_name,
                                               const std::string& typed_phone);
    static bool same_person_name(std::string_view a, std::string_view b);
    // (id, name) of the earliest hired staff member with exactly that phone.
    std::optional<std::pair<std::string, std::string>> match_staff_by_phone(const std::string& phone);
    bool bind_staff_line(const std::string& staff_id, const std::string& uid, bool notify = true);
    bool set_staff_notify_booking(const std::string& staff_id, bool on);
    bool unbind_staff_line(const std::string& staff_id);
    std::vector<StaffNotifyEntry> booking_notify_staff();
    std::vector<NotifyPair> booking_notify_pairs();

    // ==== arrivals, bookings, snapshots ====
    struct CheckinRow {
        std::string ts, cust_id, name, phone, uid, kind;
    };
    struct BookingRow {
        std::string id, cust_id, name, phone, order_ids, appt_date, appt_time, note, status, uid, handled_by;
        int64_t handled_ts = 0;
    };
    struct PickupItem {
        std::string label;
        int64_t qty = 0;
        std::vector<std::string> colors;  // swatch hex of the main and second colour
    };
    // One order of a customer's progress list as sent to the relay. A pending
    // order carries ready/expected/rush, a picked-up one carries pickup.
    struct PickupOrderSummary {
        std::string oid, summary;
        int64_t qty = 0;
        std::string date;
        std::vector<PickupItem> items;
        bool picked_up = false;
        int ready = 0;
        std::string expected;
        int rush = 0;
        std::string pickup;
    };
    struct DeskPendingOrder {
        std::string oid, date;
        int64_t qty = 0;
        int64_t total = 0;
        bool paid = false;
        bool ready = false;
        std::string expected;
        int64_t overdue = 0;  // days past the expected date
    };
    struct DeskHistoryOrder {
        std::string oid, date;
        int64_t total = 0;
    };
    struct CustomerDeskSnapshot {
        int64_t balance = 0;
        std::vector<DeskPendingOrder> pending;
        int64_t pending_qty = 0;
        int64_t pending_unpaid = 0;
        int64_t ready_count = 0;
        std::vector<DeskHistoryOrder> history;
        int64_t visits = 0;
        int64_t spent = 0;
    };

    bool add_checkin(const std::string& cust_id, const std::string& name, const std::string& phone,
                     const std::string& uid, const std::string& kind);
    std::vector<CheckinRow> get_checkins(const std::string& date);
    // A booking id already stored is left as it is (still true).
    bool add_booking(const std::string& booking_id, const std::string& cust_id, const std::string& uid,
                     const std::string& name, const std::string& phone,
                     const std::vector<std::string>& order_ids, const std::string& appt_date,
                     const std::string& appt_time, const std::string& note = "",
                     std::optional<int64_t> created_ts = std::nullopt);
    bool has_booking(const std::string& booking_id);
    std::vector<BookingRow> get_bookings(const std::string& first_date,
                                         const std::optional<std::string>& last_date = std::nullopt);
    bool set_booking_status(const std::string& booking_id, const std::string& status,
                            const std::optional<std::string>& decider = std::nullopt,
                            std::optional<int64_t> handled_ts = std::nullopt);
    std::vector<PickupOrderSummary> get_pending_pickup_orders(const std::string& cust_id);
    std::vector<PickupOrderSummary> get_recent_history_orders(const std::string& cust_id, int days = 90);
    // Distinct (customer id, LINE id) of customers with a LINE id and an order waiting.
    std::vector<std::pair<std::string, std::string>> customers_with_uid_and_pending();
    CustomerDeskSnapshot customer_desk_snapshot(const std::string& cust_id,
                                                const std::optional<std::string>& today = std::nullopt,
                                                int recent = 5);

    // ==== catalogue, shop lists, goals, hotkeys ====
    std::vector<std::string> get_global_tags();
    // False when the tag exists already or the write failed.
    bool add_global_tag(const std::string& name);
    bool delete_global_tag(const std::string& name);
    std::vector<std::pair<std::string, int64_t>> get_bag_types();  // cheapest first
    bool add_bag_type(const std::string& name, int64_t price);     // an existing name keeps its price
    bool delete_bag_type(const std::string& name);
    // Blanks every staff password and drops every page permission.
    bool clear_strict_data();

    std::vector<std::string> get_methods();
    // Price column of a processing method: the core columns, else "price_" + name.
    std::string method_price_column(const std::string& name) const;
    // Appends a method and its price column. `error` receives a shop-facing
    // reason when the name is refused.
    bool add_method(const std::string& name, std::string* error = nullptr);
    bool delete_method(const std::string& name);
    struct ServicePrices {
        std::string name;
        std::vector<int64_t> prices;  // one per method, get_methods() order
        int64_t price_none = 0;
        std::string category;
    };
    std::vector<ServicePrices> get_services_dynamic();
    int64_t get_service_price(const std::string& item, const std::string& method);
    struct FrequentItem {
        std::string item;
        std::string method;
        int64_t count = 0;
    };
    std::vector<FrequentItem> get_frequent_items(const std::string& cust_id, int limit = 8);

    std::vector<std::string> get_categories();
    bool delete_category(const std::string& name);
    bool rename_category(const std::string& old_name, const std::string& new_name);
    std::string generate_next_service_id();
    bool renormalize_service_ranks();

    bool add_daily_goal(const std::string& oid);
    bool remove_daily_goal(const std::string& oid);
    struct DailyGoal {
        std::string oid;
        std::string cust_name;
        int64_t pieces = 0;
        int64_t is_ready = 0;
    };
    std::vector<DailyGoal> get_daily_goals(const std::string& date);
    struct PendingOrderHit {
        std::string oid;
        std::string cust_name;
        std::string phone;
        std::string expected_date;
    };
    std::vector<PendingOrderHit> search_pending_orders(const std::string& keyword, int limit = 30);

    // Stored choices, catalogue actions without a row filled from the defaults.
    std::map<std::string, std::string> get_hotkeys();
    // An empty key is stored empty: the action has no hotkey.
    bool update_hotkey(const std::string& action, const std::string& key_seq);
    // Every catalogue action back to its factory key.
    bool reset_hotkeys_to_defaults();

    // ==== refund jobs and payment corrections ====
    // What may still be refunded online of one scan transaction for one order.
    struct RefundablePayment {
        int64_t record_id = 0;     // newest "success" record of the transaction
        std::string api_order_id;  // its trade number
        std::string pm_type;       // the payment method
        int64_t charged = 0;       // what the platform charged in the transaction
        int64_t refund_amount = 0;
        std::string paid_at;              // the record's time, empty when missing
        std::optional<int64_t> days_ago;  // none when the time cannot be read
    };
    struct RefundJob {
        int64_t id = 0;
        std::string oid, method, api_order_id;
        int64_t amount = 0;
        std::string state, last_msg, created_ts;
    };
    // Records that may be marked as "not charged" by hand.
    static const std::vector<std::string> CORRECTABLE_PAYMENT_STATUSES;

    // Newest transaction first; empty when nothing may be refunded, when the
    // order needs reconciliation, or when the ledger cannot be read.
    std::vector<RefundablePayment> api_refundable_payments(std::string_view oid,
                                                           std::optional<std::string> pm_type = {});
    // Empty text, or why no online refund of the method may be planned.
    std::string refund_allocation_issue(std::string_view oid, std::string_view method);
    // Written and committed before the platform is called; none means the
    // caller must not call the platform.
    std::optional<int64_t> create_refund_job(std::string_view oid, std::string_view method,
                                             std::string_view api_order_id, int64_t amount,
                                             std::string_view operator_name = "");
    bool set_refund_job(int64_t job_id, std::string_view state, std::string_view msg = "", bool bump = false);
    // Open jobs, ascending id; of one order when `oid` is given and not empty.
    // None when they cannot be read (callers must then refuse refunds and deletes).
    std::optional<std::vector<RefundJob>> open_refund_jobs(std::optional<std::string> oid = {});
    // One insert of a "refunded" payment record.
    static Ops build_api_refund_record_ops(std::string_view oid, std::string_view api_order_id,
                                           std::string_view pm_name, int64_t refund_amount,
                                           std::string_view message);
    // Staff checked the platform's back office: book the refund or not, close the job.
    std::pair<bool, std::string> resolve_refund_job(int64_t job_id, bool refunded,
                                                    std::string_view operator_name = "",
                                                    std::string_view note = "");
    struct CorrectionResult {
        bool ok = false;
        std::string message;
        std::vector<std::string> reverted;  // orders set back to unpaid
    };
    // Marks a scan payment the platform never charged as "voided" and takes its
    // money out of the ledger.
    CorrectionResult correct_false_payment(int64_t record_id, std::string_view operator_name = "",
                                           bool revert_orders = true);
    // Payment line of a receipt: the method and, for a scan payment, its trade number.
    std::string get_receipt_pay_info(std::string_view oid);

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
    void record_fetch_error(std::string_view sql, const std::string& kind, const std::string& msg);

    std::filesystem::path db_file_;
    sqlite3* local_conn = nullptr;
    StatusCallback status_callback;
    std::recursive_mutex _lock;
    std::recursive_mutex _restore_lock;
    mutable std::recursive_mutex _state_mu;  // maintenance reason
    std::string _maintenance;
    std::optional<std::string> _damaged;  // under _state_mu
    std::mutex _fetch_err_mu;
    std::set<std::tuple<std::string, std::string, std::string>> _fetch_err_seen;

    StopEvent _bg_stop;
    std::thread _bg_thread;
    std::atomic<bool> _bg_running{false};
    std::atomic<bool> _auto_notify_running{false};
    std::atomic<bool> _cloud_backup_running{false};
    std::atomic<bool> _line_quota_dirty{false};
};

// Error of one SQL statement: the kind's name and the database's text.
struct SqlError : std::runtime_error {
    SqlError(std::string kind_, const std::string& msg) : std::runtime_error(msg), kind(std::move(kind_)) {}
    std::string kind;
};

}  // namespace tw
