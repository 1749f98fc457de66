#pragma once
// The fields inside the blocks the settings pages write (the label and
// item-sticker print blocks, member grading, auto-tagging, the LINE notices,
// the relay connection and the cloud backup), named by typed keys as the
// top-level ones in settings_table.h are. The defaults are the pages' own;
// each block's owner reads it with its rules (shell/labels.cpp,
// store/member_level, store/auto_tagging, net/auto_notify, net/relay_client,
// net/cloud_backup).
#include <string_view>
#include <utility>

#include "store/settings_table.h"

namespace tw::settings {

// A decimal number (millimetres).
struct NumberKey {
    std::string_view name;
    double def;
};
inline void set(Json& s, const NumberKey& k, double v) {
    s[std::string(k.name)] = v;
}

namespace label {
inline constexpr NumberKey WIDTH_MM{"width_mm", 110};
inline constexpr NumberKey HEIGHT_MM{"height_mm", 10};
inline constexpr WholeKey FONT_SIZE{"font_size", 14};
// "left", "center" or "right".
inline constexpr TextKey ALIGN{"align", "center"};
inline constexpr TextKey QR_POSITION{"qr_position", "right"};
inline constexpr FlagKey BOLD{"bold", false};
inline constexpr TextKey QR_CONTENT_MODE{"qr_content_mode", "oid_only"};
inline constexpr TextKey TEMPLATE{"template", ""};
}  // namespace label

namespace sticker {
inline constexpr NumberKey WIDTH_MM{"width_mm", 40};
inline constexpr NumberKey HEIGHT_MM{"height_mm", 80};
inline constexpr NumberKey LINE_SPACING{"line_spacing", 1.5};
inline constexpr FlagKey BOLD{"bold", true};
// "portrait" or "landscape".
inline constexpr TextKey ORIENTATION{"orientation", "portrait"};
// "none", "top" or "bottom".
inline constexpr TextKey QR_POSITION{"qr_position", "bottom"};
inline constexpr TextKey QR_CONTENT_MODE{"qr_content_mode", "oid_only"};

// One line the sticker may print: whether it shows and its font size.
struct ContentKeys {
    std::string_view base;
    FlagKey show;
    WholeKey fs;
};
inline constexpr ContentKeys CONTENT[] = {
    {"shop", {"show_shop", true}, {"fs_shop", 14}},       {"cust", {"show_cust", true}, {"fs_cust", 18}},
    {"count", {"show_count", true}, {"fs_count", 24}},    {"item", {"show_item", true}, {"fs_item", 16}},
    {"detail", {"show_detail", true}, {"fs_detail", 14}}, {"date", {"show_date", false}, {"fs_date", 12}},
    {"oid", {"show_oid", true}, {"fs_oid", 12}},
};
}  // namespace sticker

// GRADING_SYSTEM: the switch and the list of levels.
namespace grading {
inline constexpr FlagKey ENABLED{"enabled", false};
inline constexpr JsonKey LEVELS{"levels"};
// One level of LEVELS.
inline constexpr TextKey NAME{"name", ""};
inline constexpr FlagKey AMOUNT_ENABLED{"amount_enabled", false};
inline constexpr WholeKey AMOUNT{"amount", 0};
inline constexpr FlagKey COUNT_ENABLED{"count_enabled", false};
inline constexpr WholeKey COUNT{"count", 0};
inline constexpr NumberKey DISCOUNT{"discount", 1.0};
}  // namespace grading

// AUTO_TAGGING: the switch and the list of rules.
namespace tagging {
inline constexpr FlagKey ENABLED{"enabled", false};
inline constexpr JsonKey RULES{"rules"};
// One rule of RULES.
inline constexpr TextKey TYPE{"type", ""};
inline constexpr TextKey OPERATOR{"operator", ""};
inline constexpr WholeKey VALUE{"value", 0};
inline constexpr TextKey TAG{"tag", ""};
}  // namespace tagging

// AUTO_NOTIFY: the daily run, and one block per kind of notice.
namespace notify {
inline constexpr TextKey SEND_TIME{"send_time", "10:00"};
inline constexpr TextKey LAST_RUN_DATE{"last_run_date", ""};
inline constexpr JsonKey OVERDUE{"overdue"};
inline constexpr JsonKey PICKUP{"pickup"};
inline constexpr JsonKey ORDER_DETAIL{"order_detail"};
// Inside a kind's block.
inline constexpr FlagKey ENABLED{"enabled", false};
inline constexpr TextKey TEMPLATE{"template", ""};
inline constexpr WholeKey DAYS{"days", 3};
inline constexpr WholeKey COOLDOWN{"cooldown", 7};
inline constexpr FlagKey POST_ASK{"post_ask", true};
inline constexpr TextKey FOOTER_TEXT{"footer_text", ""};
}  // namespace notify

// LINE_RELAY: the relay connection and the LINE channel keys. The keys
// net/relay_client wraps before storing are marked in its own list.
namespace relay {
inline constexpr BoolKey ENABLED{"enabled", false};
inline constexpr TextKey RELAY_URL{"relay_url", ""};
inline constexpr TextKey SHOP_ID{"shop_id", ""};
inline constexpr TextKey PULL_KEY{"pull_key", ""};
inline constexpr TextKey CHANNEL_TOKEN{"channel_token", ""};
inline constexpr TextKey CHANNEL_SECRET{"channel_secret", ""};
inline constexpr TextKey LOGIN_CHANNEL_ID{"login_channel_id", ""};
inline constexpr TextKey LOGIN_CHANNEL_SECRET{"login_channel_secret", ""};
inline constexpr TextKey DEVICE_ID{"device_id", ""};
inline constexpr TextKey DEVICE_FP{"device_fp", ""};
}  // namespace relay

// CLOUD_BACKUP: the nightly upload and its record.
namespace cloud {
inline constexpr BoolKey ENABLED{"enabled", false};
inline constexpr TextKey KEY{"key", ""};
inline constexpr BoolKey EXIT_UPLOAD{"exit_upload", true};
inline constexpr TextKey LAST_UPLOAD_DATE{"last_upload_date", ""};
inline constexpr TextKey LAST_RESULT{"last_result", ""};
inline constexpr TextKey LAST_BACKUP_REMINDER{"last_backup_reminder", ""};
}  // namespace cloud

// SECURE_ACTIONS: one switch per action behind the admin password.
namespace secure {
inline constexpr BoolKey BALANCE_ADJUST{"balance_adjust", false};
inline constexpr BoolKey MANUAL_DISCOUNT{"manual_discount", false};
inline constexpr BoolKey ORDER_RETURN{"order_return", false};
inline constexpr BoolKey ORDER_DELETE{"order_delete", false};
inline constexpr BoolKey DRAWER_MANUAL{"drawer_manual", false};
inline constexpr BoolKey DB_RESTORE{"db_restore", false};
// Locked until the shop unlocks it (once an admin password exists).
inline constexpr BoolKey PAYMENT_CORRECT{"payment_correct", true};
}  // namespace secure

// Fields of one update, named by typed keys and kept in the order given.
class Fields {
public:
    template <class K, class V>
    Fields& put(const K& k, V&& v) {
        set(json_, k, std::forward<V>(v));
        return *this;
    }
    const Json& json() const { return json_; }

private:
    Json json_ = Json::object();
};

// The list under `k`, made an empty list first when missing or not one.
inline Json& list(Json& s, const JsonKey& k) {
    Json& l = s[std::string(k.name)];
    if (!l.is_array()) l = Json::array();
    return l;
}

}  // namespace tw::settings
