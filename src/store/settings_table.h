#pragma once
// The settings the program reads from ui_settings.json: one entry per key
// with its type and default, and typed getters over the readers of
// settings_values.h (a wrong type gives the default and one warning line).
// Readers with a rule of their own (a blank field meaning "one dollar", a
// threshold that stops the reading) use an entry's name and default.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/config.h"
#include "store/settings_values.h"

namespace tw::settings {

// bool: true/false only; flag: lenient switch ("yes", 1 ...); int: whole
// JSON number; whole: lenient whole number (text allowed); text: a string.
enum class Kind { boolean, flag, integer, whole, text };

struct BoolKey {
    std::string_view name;
    bool def;
};
struct FlagKey {
    std::string_view name;
    bool def;
};
struct IntKey {
    std::string_view name;
    int64_t def;
    SettingRange range{};
};
struct WholeKey {
    std::string_view name;
    int64_t def;
    SettingRange range{};
};
struct TextKey {
    std::string_view name;
    std::string_view def;
};
// A block or list kept whole under one key; its inner layout is its owner's.
struct JsonKey {
    std::string_view name;
};

bool get(const Json& s, const BoolKey& k);
bool get(const Json& s, const FlagKey& k);
int64_t get(const Json& s, const IntKey& k);
int64_t get(const Json& s, const WholeKey& k);
std::string get(const Json& s, const TextKey& k);

// Writers: every write of the settings pages names its key here, so a
// misspelt key does not compile. Each puts the JSON type its readers take.
void set(Json& s, const BoolKey& k, bool v);
void set(Json& s, const FlagKey& k, bool v);
void set(Json& s, const IntKey& k, int64_t v);
void set(Json& s, const WholeKey& k, int64_t v);
// A lenient whole number as typed in a field (its readers take text too).
void set_typed(Json& s, const WholeKey& k, std::string_view typed);
void set(Json& s, const TextKey& k, std::string_view v);
void set(Json& s, const JsonKey& k, Json v);
// The object under `k`, made an empty object first when missing or not one.
Json& block(Json& s, const JsonKey& k);
// Whether `s` holds the key at all.
bool has(const Json& s, std::string_view name);

// ---- the shop and its screens ----
inline constexpr TextKey SHOP_NAME{"shop_name", config::DEFAULT_SHOP_NAME};
inline constexpr BoolKey SHOW_BRAND_NAME{"show_brand_name", config::DEFAULT_SHOW_BRAND};
inline constexpr TextKey THEME{"theme", config::DEFAULT_PALETTE};
inline constexpr TextKey CUSTOM_THEME_COLOR{"custom_theme_color", ""};
inline constexpr BoolKey FULLSCREEN{"fullscreen", false};
inline constexpr TextKey OPERATION_MODE{"operation_mode", "自由模式"};
inline constexpr std::string_view MODE_FREE = "自由模式";
inline constexpr std::string_view MODE_STRICT = "嚴格模式";
inline constexpr TextKey MASTER_KEY{"master_key", ""};
inline constexpr BoolKey MOBILE_ACCESS_ENABLED{"mobile_access_enabled", false};
// The idle lock; its minutes have their own reading rule (strict_mode.cpp).
inline constexpr FlagKey IDLE_LOCK_ENABLED{"idle_lock_enabled", false};
inline constexpr WholeKey IDLE_LOCK_MINUTES{"idle_lock_minutes", 5};

// ---- intake and checkout ----
inline constexpr TextKey PAYMENT_WORKFLOW{"payment_workflow", "ask"};
inline constexpr TextKey DEFAULT_PAYMENT_METHOD{"default_payment_method", ""};
inline constexpr BoolKey ENABLE_BAG_WASH{"enable_bag_wash", false};
inline constexpr WholeKey DEFAULT_TURNAROUND_DAYS{"default_turnaround_days", 3};
inline constexpr BoolKey AUTO_EXPECTED_DATE{"auto_expected_date", false};
inline constexpr TextKey LAST_ORDER_STAFF{"last_order_staff", ""};

// ---- pricing rules ----
inline constexpr FlagKey MIN_CHARGE_ENABLED{"min_charge_enabled", false};
inline constexpr WholeKey MIN_CHARGE_AMOUNT{"min_charge_amount", 0};
inline constexpr WholeKey CASH_ROUND_UNIT{"cash_round_unit", 1};
inline constexpr FlagKey RUSH_ENABLED{"rush_enabled", false};
inline constexpr TextKey RUSH_TYPE{"rush_type", "fixed"};
inline constexpr WholeKey RUSH_AMOUNT{"rush_amount", 0};

// ---- pickup and the order lists ----
inline constexpr BoolKey STORAGE_FEE_ENABLED{"storage_fee_enabled", false};
inline constexpr WholeKey STORAGE_FREE_DAYS{"storage_free_days", 0};
inline constexpr WholeKey STORAGE_FEE_PER_DAY{"storage_fee_per_day", 0};
// What the rules tab shows for these keys while they are missing; the
// readers above take 0 until the tab's first save.
inline constexpr int64_t RUSH_AMOUNT_SHOWN = 100;
inline constexpr int64_t STORAGE_FREE_DAYS_SHOWN = 7;
inline constexpr int64_t STORAGE_FEE_PER_DAY_SHOWN = 10;
inline constexpr IntKey STAG_WARN_DAYS{"stag_warn_days", 7, {INT32_MIN, INT32_MAX}};
inline constexpr IntKey STAG_ALERT_DAYS{"stag_alert_days", 14, {INT32_MIN, INT32_MAX}};
// The home page's schedule view: "goals", "scheduled" or "all".
inline constexpr TextKey DASHBOARD_VIEW{"dashboard_view", "scheduled"};

// ---- stored value ----
inline constexpr FlagKey TOPUP_BONUS_ENABLED{"topup_bonus_enabled", false};
inline constexpr WholeKey TOPUP_BONUS_THRESHOLD{"topup_bonus_threshold", 1000};
inline constexpr WholeKey TOPUP_BONUS_AMOUNT{"topup_bonus_amount", 0};

// ---- hardware ----
inline constexpr BoolKey CASH_DRAWER_ENABLED{"cash_drawer_enabled", false};
inline constexpr TextKey SCANNER_COM_PORT{"scanner_com_port", "無"};
inline constexpr TextKey CASH_DRAWER_MODE{"cash_drawer_mode", "printer"};
inline constexpr TextKey CASH_DRAWER_COM{"cash_drawer_com", ""};

// ---- photos ----
inline constexpr TextKey PHOTO_RETENTION{"photo_retention", "90"};
// The counter PC's camera: /dev/video<index>.
inline constexpr WholeKey CAMERA_DEVICE_ID{"camera_device_id", 0, {0, 63}};

// ---- start-up reminders ----
inline constexpr TextKey LAST_STALE_REMINDER_DATE{"last_stale_reminder_date", ""};
inline constexpr TextKey INV_REMINDER_CYCLE{"inv_reminder_cycle", "不提醒"};
inline constexpr TextKey LAST_INV_REMINDER_DATE{"last_inv_reminder_date", ""};

// One row of the table, for listing and checking every key.
struct Entry {
    std::string_view name;
    Kind kind;
    std::string default_text;
};
const std::vector<Entry>& table();

// ---- kept whole by their owners (the settings pages write them as blocks) ----
inline constexpr JsonKey LOCKED_PAGES{"locked_pages"};
inline constexpr JsonKey SECURE_ACTIONS{"secure_actions"};
inline constexpr JsonKey CONDITION_TAGS{"condition_tags"};
inline constexpr JsonKey HARDWARE_SETTINGS{"hardware_settings"};
inline constexpr JsonKey LABEL_PRINT_SETTINGS{"label_print_settings"};
inline constexpr JsonKey ITEM_STICKER_SETTINGS{"item_sticker_settings"};
inline constexpr JsonKey GRADING_SYSTEM{"grading_system"};
inline constexpr JsonKey AUTO_TAGGING{"auto_tagging"};
inline constexpr JsonKey AUTO_NOTIFY{"auto_notify"};
inline constexpr JsonKey LINE_RELAY{"line_relay"};
inline constexpr JsonKey CLOUD_BACKUP{"cloud_backup"};
// The printers inside HARDWARE_SETTINGS.
inline constexpr TextKey RECEIPT_PRINTER{"receipt_printer", ""};
inline constexpr TextKey LABEL_PRINTER{"label_printer", ""};
inline constexpr TextKey ITEM_STICKER_PRINTER{"item_sticker_printer", ""};
// Printing when an order is made, inside LABEL_PRINT_SETTINGS and
// ITEM_STICKER_SETTINGS: "off", "review" or "silent".
inline constexpr TextKey ON_CREATE_MODE{"on_create_mode", "off"};
inline constexpr FlagKey AUTO_PRINT_ON_CREATE{"auto_print_on_create", false};

// ---- the screen's scale ("100%"), read at start ----
inline constexpr TextKey SCALE{"scale", "100%"};

// ---- the receipt, as the receipt tab writes it and printing reads it ----
// Sizes and margins are lenient whole numbers kept as typed.
inline constexpr WholeKey PRINT_W{"print_w", 100};
inline constexpr WholeKey PRINT_H{"print_h", 150};
inline constexpr WholeKey PRINT_MARGIN_X{"print_margin_x", 5};
inline constexpr WholeKey PRINT_MARGIN_Y{"print_margin_y", 5};
inline constexpr WholeKey PRINT_LINE_SPACING{"print_line_spacing", 6};
inline constexpr WholeKey RECEIPT_COPIES{"receipt_copies", 1};
// Millimetres, may be negative or have a fraction.
inline constexpr TextKey PRINT_OFFSET_X{"print_offset_x", "0"};
inline constexpr WholeKey FS_SHOP{"fs_shop", 24};
inline constexpr WholeKey FS_INFO{"fs_info", 12};
inline constexpr WholeKey FS_ITEM{"fs_item", 12};
inline constexpr WholeKey FS_DETAIL{"fs_detail", 12};
inline constexpr WholeKey FS_TOTAL{"fs_total", 18};
inline constexpr WholeKey FS_FOOTER{"fs_footer", 12};
// "roll" or "fixed".
inline constexpr TextKey PAPER_MODE{"paper_mode", "roll"};
inline constexpr TextKey CODE_TYPE{"code_type", "無"};
inline constexpr FlagKey PRINT_SHOW_QTY{"print_show_qty", true};
inline constexpr FlagKey PRINT_SHOW_CUST_TAGS{"print_show_cust_tags", true};
inline constexpr FlagKey PRINT_SHOW_COLOR{"print_show_color", true};
inline constexpr FlagKey PRINT_SHOW_PATTERN{"print_show_pattern", true};
inline constexpr FlagKey PRINT_SHOW_ITEM_TAGS{"print_show_item_tags", true};
inline constexpr FlagKey PRINT_SHOW_FOOTER{"print_show_footer", false};
inline constexpr TextKey PRINT_CUSTOM_FOOTER{"print_custom_footer", ""};
inline constexpr BoolKey RECEIPT_SHOW_STORE_INFO{"receipt_show_store_info", false};
inline constexpr TextKey STORE_PHONE{"store_phone", ""};
inline constexpr TextKey STORE_ADDRESS{"store_address", ""};
inline constexpr TextKey STORE_HOURS{"store_hours", ""};
inline constexpr TextKey STORE_POLICY{"store_policy", ""};
// The receipt printed when an order is made: "silent" or "off".
inline constexpr TextKey RECEIPT_ON_CREATE{"receipt_on_create", "off"};

// ---- photo storage ----
// Size above which the start-up warns, in GB as text; "不提醒" never warns.
inline constexpr TextKey PHOTO_SIZE_WARNING_GB{"photo_size_warning_gb", "5"};
inline constexpr std::string_view PHOTO_WARNING_NEVER = "不提醒";

}  // namespace tw::settings
