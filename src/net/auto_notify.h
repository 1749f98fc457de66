#pragma once
// Automatic LINE notices about orders waiting for pickup: the daily run
// (overdue reminders, pickup notices) and the pickup notice on demand. A
// missed notice is preferred to a double one: the record of sent notices
// (auto_notify_sent) decides, and when it cannot be read or written nothing
// more is sent.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/database.h"
#include "store/scheduler_hooks.h"

namespace tw::net::auto_notify {

using NJson = nlohmann::ordered_json;

inline const std::vector<std::string> TYPES = {"overdue", "pickup"};
// Label of a kind ("overdue" "逾期未取提醒", "pickup" "取件通知").
std::string type_label(const std::string& ntype);

struct TemplateVar {
    const char* emoji;
    const char* label;
    const char* tag;
};
inline constexpr TemplateVar TEMPLATE_VARS[] = {
    {"🏪", "商店名稱", "【商店名稱】"}, {"👤", "顧客姓名", "【顧客姓名】"},     {"🔢", "訂單號", "【訂單號】"},
    {"📋", "訂單明細", "【訂單明細】"}, {"📅", "預計取件日", "【預計取件日】"}, {"💰", "金額", "【金額】"},
};

// Defaults of the block (send time, the two kinds) and of the order-detail map.
NJson defaults();
NJson order_detail_defaults();

// The merged `auto_notify` block; an unreadable file gives the defaults.
NJson get_settings();
// Merges top-level keys into the stored block (a kind given is replaced whole).
bool save_settings(const NJson& update);
NJson order_detail_settings();
bool any_enabled(const std::optional<NJson>& cfg = std::nullopt);

// ctx keys: shop, name, oid, detail, expected, amount.
std::string render_template(const std::string& tmpl, const std::map<std::string, std::string>& ctx);
std::string color_pattern_suffix(const std::string& color, const std::string& color2,
                                 const std::string& pattern);
// One "▪ label xN $subtotal" line per order line; empty when the read fails.
std::string order_detail_text(DatabaseManager& db, const std::string& oid);
// "$" and the amount with thousands separators.
std::string money_text(int64_t v);

// Accent colour and subtitle of a kind's card; other kinds take the manual one.
struct NotifyCard {
    const char* accent;
    const char* subtitle;
};
NotifyCard notify_card(const std::string& ntype);

// (alt text, bubble).
std::pair<std::string, NJson> build_notify_flex(const std::string& shop_name, const std::string& body_text,
                                                const std::string& ntype = "manual",
                                                const std::string& action_url = "",
                                                const std::string& action_label = "查看取件進度");

struct Target {
    std::string ref, uid, name, oid, expected;
    std::optional<int64_t> amount;
};
std::vector<Target> select_targets(DatabaseManager& db, const std::string& ntype, const std::string& today,
                                   const NJson& cfg);

bool ensure_table(DatabaseManager& db);
bool already_sent(DatabaseManager& db, const std::string& ntype, const std::string& ref,
                  const std::string& today, const NJson& cfg);
bool mark_sent(DatabaseManager& db, const std::string& ntype, const std::string& ref);
void log_message(DatabaseManager& db, const std::string& tag, const std::string& text);
std::string shop_name();
bool is_quota_error(const std::string& msg);
std::string track_link(const std::string& uid, const std::string& fallback);

struct KindResult {
    std::string kind;
    int64_t sent = 0, failed = 0, skipped = 0;
    std::vector<std::string> missed;
};
std::vector<KindResult> run(DatabaseManager& db, bool force = false,
                            const std::optional<std::string>& today = std::nullopt);

struct PickupNowResult {
    int64_t sent = 0, dup = 0, resent = 0, no_uid = 0, failed = 0;
    bool disabled = false;
};
PickupNowResult send_pickup_now(DatabaseManager& db, const std::vector<std::string>& oids, bool force = false,
                                bool ignore_dedup = false);

// Fills the scheduler's notice hooks (schedule, run, quota read); the caller
// adds the other hooks and hands the set to set_background_hooks.
void install_hooks(BackgroundHooks& hooks, DatabaseManager& db);

}  // namespace tw::net::auto_notify
