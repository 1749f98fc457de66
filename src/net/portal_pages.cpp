/*
 * Gives the portal's pages their escaping, page frame and day check, and puts thin wrappers over
 * the store's rules for settings, fees, discounts and prices. Settings are read again on each
 * call, so a change shows on the next request. Failures to read settings or work out a fee are
 * logged and replaced by a harmless default, so the page still appears.
 */
#include "net/portal_pages.h"

#include <spdlog/spdlog.h>

#include "net/portal_assets.h"
#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/member_level.h"
#include "store/new_order_price.h"
#include "store/order_numbers.h"
#include "store/order_pieces.h"
#include "store/pickup.h"
#include "store/settings_table.h"

namespace tw::net::portal {

namespace {
// Key that ties shop_name's failure and recovery reports together; both calls must use the same
// one.
constexpr std::string_view SHOP_NAME_LOG = "portal_shop_name";
}  // namespace

std::string esc(std::string_view s) {
    return text::html_escape(s);
}

// The order of the two steps matters: a browser undoes the HTML escape before the script is
// parsed, so the JSON literal is made first and escaped last.
std::string jsarg(std::string_view s) {
    // Invalid UTF-8 is replaced rather than refused: a name must not break the page.
    const std::string literal = Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return esc(literal);
}

bool is_day(const std::string& s) {
    // "YYYY-MM-DD" and nothing more, then a real calendar day.
    if (s.size() != 10) return false;
    // Checks the shape only: "2024-2-3" already failed on length, while "2024-02-30" passes here
    // and is left to day_of.
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
    }
    return day_of(s).has_value();
}

std::string m_page(std::string_view title, std::string_view inner) {
    const std::string t = esc(title);
    // Only the title is escaped. `inner` goes in as it is, so callers must escape stored text
    // themselves.
    return portal_assets::fill(
        portal_assets::file("html/page.html"),
        {{"title", t}, {"theme", config::theme().THEME_COLOR}, {"inner", std::string(inner)}});
}

Json read_ui_cfg() {
    try {
        Json j = read_ui_settings();
        // Settings that parse but are not an object count as empty, so callers can look up keys
        // without checking the type.
        return j.is_object() ? j : Json::object();
    } catch (const std::exception& e) {
        spdlog::warn("讀取設定失敗,以預設值顯示: {}", e.what());
        return Json::object();
    }
}

std::string shop_name() {
    try {
        const SettingsRead r = read_ui_settings_checked();
        // Thrown to the handler below so that an unreadable file and an exception from the read
        // share one log and one empty result.
        if (r.status == SettingsReadStatus::unreadable) throw std::runtime_error("設定檔無法讀取");
        std::string name = text::trim(settings::get(r.data, settings::SHOP_NAME));
        platform::log_recovered(SHOP_NAME_LOG);
        return name;
    } catch (const std::exception& e) {
        // The install pages ask for it without sign-in: the same failure is written once.
        if (platform::log_due(SHOP_NAME_LOG, e.what())) spdlog::warn("讀店名失敗(不影響安裝):{}", e.what());
        return {};
    }
}

std::vector<pending::PendingOrder> pending_orders(DatabaseManager& db) {
    return pending::pending_orders(db);
}

int64_t order_storage_fee(DatabaseManager& db, const std::string& oid) {
    // A fee that cannot be worked out is not charged.
    const auto fee = pickup::compute_storage_fee(db, {oid});
    // A fee of 0 from here may mean either nothing due or a failed calculation; only the log tells
    // them apart.
    if (fee) return *fee;
    spdlog::warn("保管費計算失敗,以 0 計({}): {}", oid, fee.message);
    return 0;
}

int64_t cash_flow(DatabaseManager& db, std::string_view d_start, std::string_view d_end) {
    return pending::cash_flow(db, d_start, d_end);
}

std::pair<double, std::string> member_discount(DatabaseManager& db, const std::string& cust_id) {
    const auto level = member_level_for_customer(db, cust_id, read_ui_cfg());
    // A rate of 1.0 leaves a price unchanged when multiplied.
    if (!level) return {1.0, std::string()};
    return {level->discount, level->name};
}

std::pair<int64_t, int64_t> price_new_order(int64_t raw_total, double rate, bool rush_checked) {
    // The pricing settings are loaded for each call, so two quotes around a settings change may
    // differ.
    const auto p = pricing::price_new_order(raw_total, rate, rush_checked, config::load_pricing_cfg());
    return {p.total, p.rush_fee};
}

std::optional<std::string> gen_oid_mobile(DatabaseManager& db) {
    return order_numbers::next_order_id(db);
}

std::string item_display(std::string_view item, std::string_view method, std::string_view c1,
                         std::string_view c2) {
    return format_item_display(item, method, c1, c2);
}

}  // namespace tw::net::portal
