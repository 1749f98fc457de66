/*
 * Ties each typed key to the way its value is read from and written to a settings object in
 * memory. The key's struct type picks the overload, so it decides the reader, the stored JSON type
 * and the kind shown in the table. Nothing here touches the disk; saving the changed object is up
 * to the caller.
 */
#include "store/settings_table.h"

namespace tw::settings {

bool get(const Json& s, const BoolKey& k) {
    return setting_bool(s, k.name, k.def);
}
bool get(const Json& s, const FlagKey& k) {
    return setting_flag(s, k.name, k.def);
}
int64_t get(const Json& s, const IntKey& k) {
    // The key's range travels with its default, so callers do not pass limits themselves.
    return setting_int(s, k.name, k.def, k.range);
}
int64_t get(const Json& s, const WholeKey& k) {
    return setting_whole(s, k.name, k.def, k.range);
}
std::string get(const Json& s, const TextKey& k) {
    return setting_string(s, k.name, k.def);
}

void set(Json& s, const BoolKey& k, bool v) {
    // Overwriting keeps the key's place in the ordered object; a new key goes to the end.
    s[std::string(k.name)] = v;
}
void set(Json& s, const FlagKey& k, bool v) {
    s[std::string(k.name)] = v;
}
void set(Json& s, const IntKey& k, int64_t v) {
    s[std::string(k.name)] = v;
}
void set(Json& s, const WholeKey& k, int64_t v) {
    s[std::string(k.name)] = v;
}
// Stores a JSON string where the int64_t overload stores a number: typed "07" stays "07".
void set_typed(Json& s, const WholeKey& k, std::string_view typed) {
    s[std::string(k.name)] = std::string(typed);
}
void set(Json& s, const TextKey& k, std::string_view v) {
    s[std::string(k.name)] = std::string(v);
}
// Replaces the whole value, dropping inner keys that are not in `v`; use block to change just some
// of them.
void set(Json& s, const JsonKey& k, Json v) {
    s[std::string(k.name)] = std::move(v);
}

// The reference points into `s`. Adding another key to `s` can move its members, so finish with
// the block first.
Json& block(Json& s, const JsonKey& k) {
    Json& b = s[std::string(k.name)];
    // A value of another type, such as a list or text, is discarded here.
    if (!b.is_object()) b = Json::object();
    return b;
}

// Looks at presence alone: a key holding null or a wrong type still counts.
bool has(const Json& s, std::string_view name) {
    return s.is_object() && s.contains(name);
}

namespace {
Entry row(const BoolKey& k) {
    return {k.name, Kind::boolean, k.def ? "true" : "false"};
}
Entry row(const FlagKey& k) {
    return {k.name, Kind::flag, k.def ? "true" : "false"};
}
Entry row(const IntKey& k) {
    return {k.name, Kind::integer, std::to_string(k.def)};
}
Entry row(const WholeKey& k) {
    return {k.name, Kind::whole, std::to_string(k.def)};
}
Entry row(const TextKey& k) {
    return {k.name, Kind::text, std::string(k.def)};
}
}  // namespace

// Built once, on the first call, and shared by reference afterwards. Rows are listed by hand, so a
// new key shows up only when its row is added; ranges are not carried over.
const std::vector<Entry>& table() {
    static const std::vector<Entry> all = {
        row(SHOP_NAME),
        row(SHOW_BRAND_NAME),
        row(THEME),
        row(CUSTOM_THEME_COLOR),
        row(FULLSCREEN),
        row(OPERATION_MODE),
        row(MASTER_KEY),
        row(MOBILE_ACCESS_ENABLED),
        row(IDLE_LOCK_ENABLED),
        row(IDLE_LOCK_MINUTES),
        row(PAYMENT_WORKFLOW),
        row(DEFAULT_PAYMENT_METHOD),
        row(ENABLE_BAG_WASH),
        row(DEFAULT_TURNAROUND_DAYS),
        row(AUTO_EXPECTED_DATE),
        row(LAST_ORDER_STAFF),
        row(MIN_CHARGE_ENABLED),
        row(MIN_CHARGE_AMOUNT),
        row(CASH_ROUND_UNIT),
        row(RUSH_ENABLED),
        row(RUSH_TYPE),
        row(RUSH_AMOUNT),
        row(STORAGE_FEE_ENABLED),
        row(STORAGE_FREE_DAYS),
        row(STORAGE_FEE_PER_DAY),
        row(STAG_WARN_DAYS),
        row(STAG_ALERT_DAYS),
        row(TOPUP_BONUS_ENABLED),
        row(TOPUP_BONUS_THRESHOLD),
        row(TOPUP_BONUS_AMOUNT),
        row(CASH_DRAWER_ENABLED),
        row(SCANNER_COM_PORT),
        row(PHOTO_RETENTION),
        row(DASHBOARD_VIEW),
        row(LAST_STALE_REMINDER_DATE),
        row(INV_REMINDER_CYCLE),
        row(LAST_INV_REMINDER_DATE),
        row(CASH_DRAWER_MODE),
        row(CASH_DRAWER_COM),
        row(CAMERA_DEVICE_ID),
        row(PHOTO_SIZE_WARNING_GB),
    };
    return all;
}

}  // namespace tw::settings
