// Opening laundry.db and bringing it to the current shape: tables, column
// migrations, indexes, catalogue repairs, first-run seeds and the ledger.
// There is no schema version: each migration probes for its column and each
// one-time step leaves a flag in db_meta.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "store/config.h"
#include "store/database.h"
#include "store/ledger_backfill.h"
#include "store/payment_ledger.h"
#include "store/photos.h"
#include "store/sql_clock.h"
#include "store/void_archive.h"

namespace tw {
namespace {

struct ColumnAdd {
    const char* table;
    const char* column;
    const char* decl;
};

// The base tables, in creation order: the columns every version had.
constexpr const char* BASE_TABLES[] = {
    "CREATE TABLE IF NOT EXISTS orders (oid TEXT PRIMARY KEY, date TEXT, cust_id TEXT, cust_name TEXT, "
    "phone TEXT, total INTEGER, staff TEXT, status TEXT, pickup_time TEXT)",
    "CREATE TABLE IF NOT EXISTS order_items (id INTEGER PRIMARY KEY AUTOINCREMENT, oid TEXT, item TEXT, "
    "method TEXT, color TEXT, pattern TEXT, price INTEGER, qty INTEGER, subtotal INTEGER, color2 TEXT "
    "DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS customers (id TEXT PRIMARY KEY, name TEXT, phone TEXT, note TEXT, "
    "created_at TEXT)",
    "CREATE TABLE IF NOT EXISTS staff (id TEXT PRIMARY KEY, name TEXT, short_name TEXT, role TEXT, phone "
    "TEXT, "
    "hire_date TEXT)",
    "CREATE TABLE IF NOT EXISTS services (name TEXT PRIMARY KEY, price_wash INTEGER DEFAULT 0, "
    "price_dry INTEGER DEFAULT 0, price_iron INTEGER DEFAULT 0, price_none INTEGER DEFAULT 0, category TEXT)",
    "CREATE TABLE IF NOT EXISTS categories (name TEXT PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS daily_goals (oid TEXT PRIMARY KEY, goal_date TEXT)",
    "CREATE TABLE IF NOT EXISTS checkins (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, ts TEXT, "
    "cust_id TEXT, name TEXT, phone TEXT, uid TEXT, kind TEXT)",
    "CREATE TABLE IF NOT EXISTS bookings (id TEXT PRIMARY KEY, cust_id TEXT, uid TEXT, name TEXT, phone "
    "TEXT, "
    "order_ids TEXT, appt_date TEXT, appt_time TEXT, note TEXT, status TEXT DEFAULT '待處理', "
    "created_ts INTEGER)",
    "CREATE TABLE IF NOT EXISTS default_colors (name TEXT PRIMARY KEY, hex TEXT)",
    "CREATE TABLE IF NOT EXISTS default_patterns (name TEXT PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS hotkeys (action TEXT PRIMARY KEY, key_seq TEXT)",
    "CREATE TABLE IF NOT EXISTS methods (name TEXT PRIMARY KEY, rank INTEGER)",
    "CREATE TABLE IF NOT EXISTS staff_permissions (staff_id TEXT, page_key TEXT, "
    "PRIMARY KEY (staff_id, page_key))",
    "CREATE TABLE IF NOT EXISTS transaction_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, cust_id TEXT, "
    "trans_type TEXT, amount INTEGER, balance_after INTEGER, date TEXT, note TEXT)",
    "CREATE TABLE IF NOT EXISTS bag_types (name TEXT PRIMARY KEY, price INTEGER)",
    "CREATE TABLE IF NOT EXISTS payment_methods (name TEXT PRIMARY KEY, color TEXT, is_cash INTEGER)",
    "CREATE TABLE IF NOT EXISTS global_tags (name TEXT PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS db_meta (key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE IF NOT EXISTS payment_records (id INTEGER PRIMARY KEY AUTOINCREMENT, oids TEXT, "
    "api_order_id TEXT, pm_type TEXT, amount INTEGER, status TEXT, message TEXT, timestamp TEXT)",
    "CREATE TABLE IF NOT EXISTS expenses (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, category TEXT, "
    "amount INTEGER, note TEXT, staff TEXT, timestamp TEXT)",
    "CREATE TABLE IF NOT EXISTS inventory_items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE, "
    "category TEXT, unit TEXT, stock_qty INTEGER DEFAULT 0, safe_stock INTEGER DEFAULT 0, last_updated TEXT)",
    "CREATE TABLE IF NOT EXISTS inventory_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, item_id INTEGER, "
    "date TEXT, action_type TEXT, qty_change INTEGER, note TEXT, staff TEXT)",
    "CREATE TABLE IF NOT EXISTS service_price_history (id INTEGER PRIMARY KEY AUTOINCREMENT, item_id TEXT, "
    "item_name TEXT, method TEXT, old_price INTEGER, new_price INTEGER, source TEXT, changed_at TEXT)",
};

// Columns later versions added, before the payment-method and customer ones.
constexpr ColumnAdd CORE_COLUMNS[] = {
    {"customers", "balance", "INTEGER DEFAULT 0"},    {"orders", "payment_method", "TEXT DEFAULT ''"},
    {"orders", "discount", "INTEGER DEFAULT 0"},      {"orders", "expected_date", "TEXT DEFAULT ''"},
    {"orders", "paid_at", "TEXT DEFAULT ''"},         {"orders", "rush_fee", "INTEGER DEFAULT 0"},
    {"orders", "storage_fee", "INTEGER DEFAULT 0"},   {"orders", "is_ready", "INTEGER DEFAULT 0"},
    {"staff", "password", "TEXT DEFAULT ''"},         {"staff", "line_uid", "TEXT DEFAULT ''"},
    {"staff", "notify_booking", "INTEGER DEFAULT 0"}, {"bookings", "handled_by", "TEXT DEFAULT ''"},
    {"bookings", "handled_ts", "INTEGER DEFAULT 0"},  {"order_items", "color2", "TEXT DEFAULT ''"},
    {"order_items", "summary", "TEXT DEFAULT ''"},    {"order_items", "piece_uid", "TEXT DEFAULT ''"},
};
constexpr ColumnAdd API_COLUMNS[] = {
    {"payment_methods", "is_api", "INTEGER DEFAULT 0"},
    {"payment_methods", "api_type", "TEXT DEFAULT ''"},
    {"payment_methods", "api_config", "TEXT DEFAULT '{}'"},
};
constexpr ColumnAdd CUSTOMER_COLUMNS[] = {
    {"customers", "birthday", "TEXT DEFAULT ''"}, {"customers", "address", "TEXT DEFAULT ''"},
    {"customers", "tags", "TEXT DEFAULT ''"},     {"customers", "updated_at", "TEXT DEFAULT ''"},
    {"customers", "line_uid", "TEXT DEFAULT ''"},
};
constexpr const char* MIGRATE_FAILED = "資料庫升級:補欄位失敗(之後寫入這個欄位會失敗): {}";

constexpr const char* SEED_TAGS[] = {"VIP", "奧客", "住附近", "急件", "週三送洗", "喜歡摺疊"};
struct SeedSupply {
    const char* name;
    const char* category;
    const char* unit;
    int stock;
    int safe;
};
constexpr SeedSupply SEED_SUPPLIES[] = {
    {"強效洗衣精", "洗劑類", "桶", 5, 2},  {"衣物柔軟精", "洗劑類", "桶", 3, 1},
    {"防塵塑膠套", "包材類", "捲", 10, 3}, {"標準衣架", "包材類", "箱", 5, 2},
    {"標籤紙", "文具耗材", "捲", 20, 5},
};
constexpr std::pair<const char*, const char*> SEED_COLORS[] = {
    {"白色", "#FFFFFF"}, {"黑色", "#212121"}, {"深藍", "#1A237E"}, {"淺藍", "#64B5F6"},
    {"紅色", "#D32F2F"}, {"灰色", "#9E9E9E"}, {"黃色", "#FBC02D"}, {"綠色", "#388E3C"},
    {"粉色", "#F06292"}, {"紫色", "#8E24AA"}, {"棕色", "#795548"}, {"卡其", "#D7CCC8"},
};
constexpr const char* SEED_PATTERNS[] = {"無", "條紋", "格紋", "波點", "印花", "迷彩", "漸層", "拼接"};

}  // namespace

void DatabaseManager::init_local_db() {
    // 'now' inside SQL (the ledger triggers) follows the program clock.
    install_sql_clock();
    // The file is looked at before anything writes to it (another
    // program's file is refused here), then opened as the shared connection
    // in WAL mode.
    const std::optional<std::string> damage = check_file_before_open();
    if (damage) {
        // Writes could spread the damage: reads go on, the shop is told, and
        // no migration, repair or clean-up runs on this file.
        open_connection(false);
        {
            std::lock_guard sk(state_mu_);
            damaged_ = damage;
        }
        spdlog::critical("資料庫檔案檢查發現損壞,已停止寫入: {}", *damage);
        enter_maintenance(std::string(DAMAGED_MAINTENANCE_REASON));
        return;
    }
    open_connection();

    auto run = [this](std::string_view sql, const Params& params = {}) { return run_statement(sql, params); };
    auto has_flag = [&](std::string_view key) {
        return !run("SELECT 1 FROM db_meta WHERE key = ?", {key}).empty();
    };
    auto set_flag = [&](std::string_view key) {
        run("INSERT OR REPLACE INTO db_meta (key, value) VALUES (?, '1')", {key});
    };
    auto column_names = [&](std::string_view table) {
        std::set<std::string> cols;
        for (const auto& r : run("PRAGMA table_info(" + quote_ident(table) + ")"))
            cols.insert(r.at(1).as_text());
        return cols;
    };
    // Adds a column the table lacks. The probe reads the column list: a probe
    // by selecting a quoted name would read a missing column as a text literal.
    auto ensure_column = [&](const ColumnAdd& c, const char* fail_msg) {
        try {
            if (column_names(c.table).count(c.column)) return true;
        } catch (const std::exception&) {
            // An unreadable column list: try the add, which logs why it fails.
        }
        try {
            run("ALTER TABLE " + quote_ident(c.table) + " ADD COLUMN " + quote_ident(c.column) + " " +
                c.decl);
        } catch (const std::exception& e) {
            spdlog::error(fmt::runtime(fail_msg), e.what());
        }
        return false;
    };
    run("BEGIN");
    try {
        // The base tables.
        for (const char* sql : BASE_TABLES) run(sql);

        // Photo records.
        try {
            run("CREATE TABLE IF NOT EXISTS order_photos (id INTEGER PRIMARY KEY AUTOINCREMENT, oid TEXT, "
                "item_name TEXT, file_name TEXT, timestamp TEXT)");
            run("CREATE INDEX IF NOT EXISTS idx_order_photos_oid ON order_photos(oid)");
        } catch (const std::exception& e) {
            spdlog::error("Ensure photo tables failed: {}", e.what());
        }

        // Columns added since the first version.
        for (const auto& c : CORE_COLUMNS) ensure_column(c, MIGRATE_FAILED);
        if (!ensure_column(API_COLUMNS[0], MIGRATE_FAILED)) {
            ensure_column(API_COLUMNS[1], MIGRATE_FAILED);
            ensure_column(API_COLUMNS[2], MIGRATE_FAILED);
        }
        for (const auto& c : CUSTOMER_COLUMNS) ensure_column(c, "資料庫升級:補顧客欄位失敗: {}");
        ensure_column({"inventory_items", "unit_cost", "INTEGER DEFAULT 0"}, MIGRATE_FAILED);

        // Indexes; a group that fails only slows its reads.
        try {
            run("CREATE INDEX IF NOT EXISTS idx_customers_phone ON customers(phone)");
            run("CREATE INDEX IF NOT EXISTS idx_customers_name_phone ON customers(name, phone)");
            // The import checks each LINE id it binds against every customer.
            run("CREATE INDEX IF NOT EXISTS idx_customers_line_uid ON customers(line_uid)");
        } catch (const std::exception& e) {
            spdlog::warn("建立資料庫索引失敗(查詢會變慢): {}", e.what());
        }
        try {
            run("CREATE INDEX IF NOT EXISTS idx_order_items_oid ON order_items(oid)");
            run("CREATE INDEX IF NOT EXISTS idx_orders_cust_id ON orders(cust_id)");
            run("CREATE INDEX IF NOT EXISTS idx_txlog_cust ON transaction_logs(cust_id)");
            run("CREATE INDEX IF NOT EXISTS idx_checkins_date ON checkins(date)");
            run("CREATE INDEX IF NOT EXISTS idx_checkins_uid ON checkins(uid)");
            run("CREATE INDEX IF NOT EXISTS idx_daily_goals_date ON daily_goals(goal_date)");
        } catch (const std::exception& e) {
            spdlog::warn("建立資料庫索引失敗(查詢會變慢): {}", e.what());
        }
        try {
            // The order lists page by status in number or pickup order; the
            // customer picker counts each customer's waiting orders.
            run("CREATE INDEX IF NOT EXISTS idx_orders_status_oid ON orders(status, oid)");
            run("CREATE INDEX IF NOT EXISTS idx_orders_status_pickup ON orders(status, pickup_time, oid)");
            run("CREATE INDEX IF NOT EXISTS idx_orders_cust_status ON orders(cust_id, status)");
            // The home page's figures of a day and its schedule pages.
            run("CREATE INDEX IF NOT EXISTS idx_orders_date ON orders(date)");
            run("CREATE INDEX IF NOT EXISTS idx_orders_status_expected ON orders(status, expected_date, "
                "oid)");
            run("CREATE INDEX IF NOT EXISTS idx_orders_status_date ON orders(status, date, oid)");
            run("CREATE INDEX IF NOT EXISTS idx_txlog_date ON transaction_logs(date)");
            // The report centre's profit and loss sums expenses over a range.
            run("CREATE INDEX IF NOT EXISTS idx_expenses_date ON expenses(date)");
        } catch (const std::exception& e) {
            spdlog::warn("建立資料庫索引失敗(查詢會變慢): {}", e.what());
        }

        // Staff status and who wrote a wallet entry.
        ensure_column({"staff", "status", "TEXT DEFAULT '在職'"}, MIGRATE_FAILED);
        ensure_column({"transaction_logs", "staff", "TEXT DEFAULT ''"}, MIGRATE_FAILED);

        // The clock-in log and the sent-message log.
        run("CREATE TABLE IF NOT EXISTS clock_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, staff TEXT, "
            "action TEXT, ts TEXT, note TEXT)");
        run("CREATE TABLE IF NOT EXISTS message_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, phone TEXT, "
            "sent_at DATETIME, message TEXT)");

        // Ordering columns of categories and services.
        for (const char* table : {"categories", "services"}) {
            try {
                if (!column_names(table).count("rank"))
                    run("ALTER TABLE " + quote_ident(table) + " ADD COLUMN rank INTEGER DEFAULT 0");
            } catch (const std::exception& e) {
                spdlog::error("資料庫升級:補排序欄位失敗: {}", e.what());
            }
        }

        // Service codes "S" + four digits for services without one.
        try {
            if (!column_names("services").count("item_id"))
                run("ALTER TABLE services ADD COLUMN item_id TEXT");
            int64_t top = 0;
            for (const auto& r : run("SELECT item_id FROM services WHERE substr(item_id, 1, 1) = 'S'")) {
                const std::string code = r.at(0).as_text();
                const std::string rest = code.substr(1);
                if (rest.empty() ||
                    !std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                    continue;
                if (rest.size() > 18) continue;
                top = std::max<int64_t>(top, std::stoll(rest));
            }
            for (const auto& r : run("SELECT name FROM services WHERE item_id IS NULL OR item_id = '' "
                                     "ORDER BY rank, name")) {
                char code[32];
                std::snprintf(code, sizeof code, "S%04lld", static_cast<long long>(++top));
                run("UPDATE services SET item_id = ? WHERE name = ?", {std::string(code), r.at(0)});
            }
        } catch (const std::exception& e) {
            spdlog::error("Service item_id migration error: {}", e.what());
        }

        // Services whose category is gone move to "未分類".
        try {
            const char* orphan_cond =
                "category IS NULL OR category = '' OR category NOT IN (SELECT name FROM categories)";
            if (!run(std::string("SELECT 1 FROM services WHERE ") + orphan_cond + " LIMIT 1").empty()) {
                if (run("SELECT 1 FROM categories WHERE name = '未分類'").empty())
                    run("INSERT INTO categories (name, rank) "
                        "VALUES ('未分類', (SELECT IFNULL(MAX(rank) + 1, 0) FROM categories))");
                run(std::string("UPDATE services SET category = '未分類' WHERE ") + orphan_cond);
            }
        } catch (const std::exception& e) {
            spdlog::error("Orphan service migration error: {}", e.what());
        }

        // The condition tags a new shop starts with, once.
        if (!has_flag("seeded_tags")) {
            for (const char* t : SEED_TAGS) run("INSERT OR IGNORE INTO global_tags (name) VALUES (?)", {t});
            set_flag("seeded_tags");
        }

        // Payment methods. A table seeded new also gets the clean-up
        // flag, so a method the shop adds on day one survives the next start.
        try {
            if (run("SELECT 1 FROM payment_methods LIMIT 1").empty()) {
                run("INSERT INTO payment_methods (name, color, is_cash, is_api, api_type, api_config) "
                    "VALUES ('現金', '#4CAF50', 1, 0, '', '{}')");
                run("INSERT INTO payment_methods (name, color, is_cash, is_api, api_type, api_config) "
                    "VALUES ('LINE Pay', '#00C853', 0, 0, '', '{}')");
                set_flag("removed_unapplied_pm");
            } else if (!has_flag("removed_unapplied_pm")) {
                run("DELETE FROM payment_methods WHERE name IN ('街口支付', '全支付') AND IFNULL(is_api, 0) "
                    "= 0");
                set_flag("removed_unapplied_pm");
            }
        } catch (const std::exception& e) {
            spdlog::error("Init payment_methods error: {}", e.what());
        }

        // The three core processing methods, at every start.
        run("INSERT OR IGNORE INTO methods (name, rank) VALUES ('水洗', 0), ('乾洗', 1), ('熨燙', 2)");

        // The clothing categories a new shop starts with, once.
        if (!has_flag("seeded_categories")) {
            const std::pair<const char*, int> cats[] = {{"衣服類", 0}, {"床寢類", 1}, {"其他類", 2}};
            for (const auto& [name, rank] : cats) {
                try {
                    run("INSERT OR IGNORE INTO categories (name, rank) VALUES (?, ?)", {name, rank});
                } catch (const std::exception& e) {
                    spdlog::info("分類表沒有排序欄,只寫名稱: {}", e.what());
                    run("INSERT OR IGNORE INTO categories (name) VALUES (?)", {name});
                }
            }
            set_flag("seeded_categories");
        }

        // The supplies a new shop starts with, once.
        if (!has_flag("seeded_inventory")) {
            const std::string now = now_text();
            for (const auto& s : SEED_SUPPLIES)
                run("INSERT OR IGNORE INTO inventory_items (name, category, unit, stock_qty, safe_stock, "
                    "last_updated) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    {s.name, s.category, s.unit, s.stock, s.safe, now});
            set_flag("seeded_inventory");
        }

        // The colour list a new shop starts with, once.
        if (!has_flag("seeded_colors_v3")) {
            for (const auto& [name, hex] : SEED_COLORS)
                run("INSERT OR IGNORE INTO default_colors (name, hex) VALUES (?, ?)", {name, hex});
            set_flag("seeded_colors_v3");
        }

        // The pattern list a new shop starts with, once.
        if (!has_flag("seeded_patterns_v3")) {
            for (const char* p : SEED_PATTERNS)
                run("INSERT OR IGNORE INTO default_patterns (name) VALUES (?)", {p});
            set_flag("seeded_patterns_v3");
        }

        // Default hotkeys for actions without a row; choices stay.
        for (const auto& [action, key] : config::DEFAULT_HOTKEYS())
            run("INSERT OR IGNORE INTO hotkeys (action, key_seq) VALUES (?, ?)", {action, key});

        // A pause left by an interrupted run never outlives a restart.
        run("DELETE FROM db_meta WHERE key = ?", {payment_ledger::PAUSE_KEY});

        // The payment ledger's tables and triggers.
        payment_ledger::ensure_schema(run);
        // The archive of deleted orders from the first start: its readers
        // (the new-customer code check among them) query it before any delete.
        for (const char* sql : void_archive::VOID_ARCHIVE_DDL) run(sql);

        // Marks the file as this program's (new files, and older ones now
        // brought up to date), in the same transaction as the migrations.
        run("PRAGMA application_id = " + std::to_string(APPLICATION_ID));

        // All of the above lands at once or not at all.
        run("COMMIT");
    } catch (...) {
        if (local_conn_ && !sqlite3_get_autocommit(local_conn_))
            sqlite3_exec(local_conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }

    // Clean-ups that never stop the start: photo files no order owns, and
    // the ledger filled from the orders of a file that had none.
    try {
        photos::startup_orphan_photo_cleanup(*this);
    } catch (const std::exception& e) {
        spdlog::error("Startup orphan photo cleanup failed: {}", e.what());
    }
    try {
        ledger_backfill::ensure_ledger_backfilled(*this);
    } catch (const std::exception& e) {
        spdlog::error("收款事件回填失敗,暫不設旗標(下次開機再試): {}", e.what());
    }
}

}  // namespace tw
