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

bool get(const Json& s, const BoolKey& k);
bool get(const Json& s, const FlagKey& k);
int64_t get(const Json& s, const IntKey& k);
int64_t get(const Json& s, const WholeKey& k);
std::string get(const Json& s, const TextKey& k);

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

// ---- photo storage ----
// Size above which the start-up warns, in GB as text; "不提醒" never warns.
inline constexpr TextKey PHOTO_SIZE_WARNING_GB{"photo_size_warning_gb", "5"};
inline constexpr std::string_view PHOTO_WARNING_NEVER = "不提醒";

}  // namespace tw::settings
