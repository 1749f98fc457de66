/*
 * Turns the stored auto_notify block into LINE pushes: an order is checked against the sent
 * record, its template is filled in, and the text goes out as a card or, failing that, as plain
 * text. run does this for the enabled kinds once a day, send_pickup_now for the order ids it is
 * given, and both share the helpers for record, template and push. ensure_table must succeed
 * before the record is consulted, and mark_sent must follow a successful push, since a lost record
 * ends the batch. Once the quota is spent, the loops stop pushing but keep counting.
 */
#include "net/auto_notify.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "net/line_messaging.h"
#include "net/relay_client.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/line_notices.h"
#include "store/money.h"
#include "store/settings_blocks.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "store/time_of_day.h"

namespace tw::net::auto_notify {

namespace {

constexpr const char* TABLE_BROKEN =
    "auto_notify: 去重表 auto_notify_sent 建立失敗 → 為避免重複轟炸顧客,本輪不發送";

bool bool_of(const NJson& j, const char* key, bool def) {
    return setting_flag(j, key, def);
}

int64_t int_of(const NJson& j, const char* key, int64_t def) {
    return setting_whole(j, key, def);
}

// Lays the stored block over the defaults. The three known sub-blocks are merged key by key, so a
// stored {"overdue": {"enabled": true}} still yields days 3 and cooldown 7. If one of them is
// stored as something other than an object it is ignored, so callers can index these kinds without
// checking; other keys replace the default as they are.
NJson merged(const NJson& stored) {
    NJson out = defaults();
    // defaults() leaves order_detail out, so it is added here before the stored keys go on top.
    out["order_detail"] = order_detail_defaults();
    if (!stored.is_object()) return out;
    for (auto& [k, v] : stored.items()) {
        if ((k == "overdue" || k == "pickup" || k == "order_detail") && v.is_object()) {
            for (auto& [kk, vv] : v.items()) out[k][kk] = vv;
        } else if (k != "overdue" && k != "pickup" && k != "order_detail") {
            out[k] = v;
        }
    }
    return out;
}

// Reads the date at the front of a date or timestamp, so "2024-05-01 10:30:00" gives 2024-05-01.
// The trailing %c must not match: a short form such as "2024-5-1 10:30" leaves a blank after the
// day within the first ten characters and is refused.
std::optional<std::chrono::sys_days> parse_day(const std::string& s) {
    if (s.size() < 10) return std::nullopt;
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(s.substr(0, 10).c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                    std::chrono::day{static_cast<unsigned>(d)}};
    // sscanf accepts any numbers, so a day like 2024-02-30 is caught only here.
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days{ymd};
}

// Writes the padded form that parse_day reads back; with four-digit years, text order is also date
// order.
std::string day_text(std::chrono::sys_days d) {
    std::chrono::year_month_day ymd{d};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

// The summary wins when it has text. Otherwise item and method are joined by a blank, and an empty
// one leaves no stray blank behind.
std::string line_label(const std::string& summary, const std::string& item, const std::string& method) {
    std::string label = text::trim(summary);
    if (!label.empty()) return label;
    std::vector<std::string> parts;
    for (const auto& p : {text::trim(item), text::trim(method)})
        if (!p.empty()) parts.push_back(p);
    return text::join(parts, " ");
}

// A failed write is only logged. run would then not see the day as done, and the sent record is
// what keeps a second pass from notifying the same orders again.
void write_last_run_date(const std::string& day) {
    if (!update_ui_settings([&](Json& all) {
            settings::set(settings::block(all, settings::AUTO_NOTIFY), settings::notify::LAST_RUN_DATE, day);
        }))
        spdlog::error("auto_notify: last_run_date 無法寫入設定檔");
}

// An empty result means a card without a button, so a link that cannot be built does not hold back
// the notice.
std::string fallback_link() {
    try {
        return track_url();
    } catch (const std::exception& e) {
        spdlog::warn("auto_notify: 追蹤連結無法組成,通知不附連結: {}", e.what());
        return {};
    }
}

// Pushes the card, then the text unless the card hit the quota.
Outcome push_notice(const std::string& uid, const std::string& shop, const std::string& body,
                    const std::string& ntype, const std::string& link) {
    // The link travels only in the card's button; the plain text fallback goes out without it.
    auto [alt, bubble] = build_notify_flex(shop, body, ntype, link);
    auto res = push_flex(uid, alt, bubble);
    // A quota error is returned unchanged, so the callers can recognise it from the message and
    // stop pushing.
    if (!res && !is_quota_error(res.message)) res = push_text(uid, body);
    return res;
}

// The order id serves as both ref and oid, which makes the sent record count per order. It is
// copied, not moved, because it is needed twice.
Target target_of(line_notices::NoticeTarget&& n) {
    return Target{n.oid, std::move(n.line_uid),      std::move(n.name),
                  n.oid, std::move(n.expected_date), n.total};
}

// Supplies all the keys render_template knows. The order lines are read from the database for each
// notice, whether or not the template shows them; an unknown amount becomes empty text rather than
// a zero.
std::map<std::string, std::string> context_of(DatabaseManager& db, const std::string& shop, const Target& t) {
    return {{"shop", shop},
            {"name", t.name},
            {"oid", t.oid},
            {"expected", t.expected},
            {"amount", t.amount ? money_text(*t.amount) : std::string()},
            {"detail", order_detail_text(db, t.oid)}};
}

}  // namespace

std::string type_label(const std::string& ntype) {
    if (ntype == "overdue") return "逾期未取提醒";
    if (ntype == "pickup") return "取件通知";
    return ntype;
}

// Both kinds start switched off, and the empty last_run_date equals no real day, so it cannot
// block the first run. The 3 and 7 are repeated as fallbacks in select_targets and already_sent;
// change them together.
NJson defaults() {
    return NJson{{"send_time", "10:00"},
                 {"last_run_date", ""},
                 {"overdue",
                  {{"enabled", false},
                   {"days", 3},
                   {"cooldown", 7},
                   {"template",
                    "【顧客姓名】您好,您在本店的衣物已超過預計取件日,麻煩撥空前來取件,以免超過保管期限。"}}},
                 {"pickup",
                  {{"enabled", false},
                   {"template", "【顧客姓名】您好,您的衣物已清洗完畢、可以取件囉!歡迎撥空前來。"}}}};
}

NJson order_detail_defaults() {
    return NJson{
        {"enabled", false}, {"post_ask", true}, {"footer_text", "感謝您的惠顧,如有問題歡迎與本店聯繫。"}};
}

NotifyCard notify_card(const std::string& ntype) {
    if (ntype == "overdue") return {"#e8850c", "取件提醒"};
    if (ntype == "pickup") return {"#0ca30c", "取件通知"};
    return {"#0ca30c", "取件通知"};
}

// Falling back to the defaults is the quiet choice here: they have the kinds disabled, so an
// unreadable file sends nothing from the daily run.
NJson get_settings() {
    SettingsRead r = read_ui_settings_checked();
    if (r.status == SettingsReadStatus::unreadable) {
        spdlog::warn("auto_notify 設定讀取失敗,改用預設值(三種通知全關): {}", "settings file unreadable");
        return merged(NJson::object());
    }
    auto it = r.data.find(settings::AUTO_NOTIFY.name);
    return merged(it != r.data.end() ? NJson(*it) : NJson::object());
}

// Since a kind is replaced whole, saving {"overdue": {"enabled": true}} drops a stored days of 5,
// and the next get_settings reads the default 3 again. Pass the full kind to keep its other
// values.
bool save_settings(const NJson& update) {
    if (!update.is_object()) return false;
    return update_ui_settings([&](Json& all) {
        Json& block = settings::block(all, settings::AUTO_NOTIFY);
        for (auto& [k, v] : update.items()) block[k] = v;
    });
}

NJson order_detail_settings() {
    return get_settings()["order_detail"];
}

// Looks at the kinds in TYPES only, so an enabled order_detail does not count. Passing cfg spares
// another read of the file and keeps the answer in step with the settings the caller already
// holds.
bool any_enabled(const std::optional<NJson>& cfg) {
    NJson c = cfg ? *cfg : get_settings();
    for (const auto& kind : TYPES) {
        auto it = c.find(kind);
        if (it != c.end() && it->is_object() && bool_of(*it, "enabled", false)) return true;
    }
    return false;
}

std::string money_text(int64_t v) {
    return format_dollars(v);
}

// Replaces the tags one after another, in the order of the table. A key missing from ctx erases
// its tag instead of leaving it visible, and an empty name becomes the polite form 貴賓.
std::string render_template(const std::string& tmpl, const std::map<std::string, std::string>& ctx) {
    static const std::pair<const char*, const char*> keys[] = {
        {"【商店名稱】", "shop"},   {"【顧客姓名】", "name"},       {"【訂單號】", "oid"},
        {"【訂單明細】", "detail"}, {"【預計取件日】", "expected"}, {"【金額】", "amount"},
    };
    std::string out = tmpl;
    for (const auto& [tag, key] : keys) {
        auto it = ctx.find(key);
        std::string value = it != ctx.end() ? it->second : std::string();
        if (std::string_view(key) == "name" && value.empty()) value = "貴賓";
        const std::string t(tag);
        size_t pos = 0;
        while ((pos = out.find(t, pos)) != std::string::npos) {
            out.replace(pos, t.size(), value);
            // Continues behind the inserted value; searching from the same spot would loop forever
            // if the value contained its own tag.
            pos += value.size();
        }
    }
    return out;
}

// Builds the bracketed suffix: 紅, 白 and 條紋 give "(紅/白·條紋)", a lone second colour 白 gives "(白)",
// and nothing at all gives empty text without brackets. The words "NONE" and "None" count as not
// set.
std::string color_pattern_suffix(const std::string& color, const std::string& color2,
                                 const std::string& pattern) {
    auto clean = [](const std::string& s) {
        std::string t = text::trim(s);
        return (t == "NONE" || t == "None") ? std::string() : t;
    };
    const std::string c1 = clean(color), c2 = clean(color2), p = clean(pattern);
    std::string colors = !c1.empty() && !c2.empty() ? c1 + "/" + c2 : (!c1.empty() ? c1 : c2);
    std::vector<std::string> parts;
    if (!colors.empty()) parts.push_back(colors);
    if (!p.empty()) parts.push_back(p);
    return parts.empty() ? std::string() : "(" + text::join(parts, "·") + ")";
}

std::string order_detail_text(DatabaseManager& db, const std::string& oid) {
    auto lines = line_notices::order_lines(db, oid);
    // A failed read is not reported to the caller; the notice still goes out, with nothing in
    // place of the detail tag.
    if (!lines) return {};
    std::vector<std::string> out;
    for (const auto& l : lines.value) {
        const std::string label =
            line_label(l.summary, l.item, l.method) + color_pattern_suffix(l.color, l.color2, l.pattern);
        out.push_back("▪ " + label + " x" + std::to_string(l.qty) + " " + money_text(l.subtotal));
    }
    return text::join(out, "\n");
}

std::pair<std::string, NJson> build_notify_flex(const std::string& shop_name, const std::string& body_text,
                                                const std::string& ntype, const std::string& action_url,
                                                const std::string& action_label) {
    const NotifyCard card = notify_card(ntype);
    std::string shop = text::trim(shop_name);
    // The placeholders here and for the body keep both text nodes of the bubble from being empty.
    if (shop.empty()) shop = "洗衣店";
    std::string body = text::trim(body_text);
    if (body.empty()) body = "(訊息內容)";
    NJson bubble{{"type", "bubble"},
                 {"body",
                  {{"type", "box"},
                   {"layout", "vertical"},
                   {"contents", NJson::array({{{"type", "text"},
                                               {"text", shop},
                                               {"weight", "bold"},
                                               {"size", "lg"},
                                               {"color", card.accent},
                                               {"wrap", true}},
                                              {{"type", "text"},
                                               {"text", card.subtitle},
                                               {"size", "xs"},
                                               {"color", "#999999"},
                                               {"margin", "sm"}},
                                              {{"type", "separator"}, {"margin", "md"}},
                                              {{"type", "text"},
                                               {"text", body},
                                               {"size", "sm"},
                                               {"color", "#333333"},
                                               {"wrap", true},
                                               {"margin", "md"}}})}}}};
    // Without a link the footer is left out altogether, because the button would have nothing to
    // open.
    if (!action_url.empty()) {
        bubble["footer"] = {{"type", "box"},
                            {"layout", "vertical"},
                            {"contents", NJson::array({{{"type", "button"},
                                                        {"style", "primary"},
                                                        {"color", card.accent},
                                                        {"height", "sm"},
                                                        {"action",
                                                         {{"type", "uri"},
                                                          {"label", text::utf8_prefix(action_label, 20)},
                                                          {"uri", action_url}}}}})}};
    }
    // The alt text is the trimmed body cut short, so it shows the message itself and not the shop
    // name.
    return {text::utf8_prefix(body, 100), bubble};
}

// For overdue, the limit is today minus the configured days: on 2024-05-10 with days 3, due_by is
// 2024-05-07. Pickup passes no limit. An unknown kind, an unreadable today or a failed query gives
// an empty list, so nothing is sent.
std::vector<Target> select_targets(DatabaseManager& db, const std::string& ntype, const std::string& today,
                                   const NJson& cfg) {
    std::optional<std::string> due_by;
    if (ntype == "overdue") {
        auto day = parse_day(today);
        if (!day) return {};
        const NJson kind = cfg.contains("overdue") ? cfg["overdue"] : NJson::object();
        const int64_t days = int_of(kind, "days", 3);
        due_by = day_text(*day - std::chrono::days(days));
    } else if (ntype != "pickup") {
        return {};
    }
    auto rows = line_notices::ready_targets(db, due_by);
    if (!rows) {
        spdlog::error("auto_notify: 讀取通知對象失敗 ({}): {}", ntype, rows.message);
        return {};
    }
    std::vector<Target> out;
    for (auto& r : rows.value) out.push_back(target_of(std::move(r)));
    return out;
}

bool ensure_table(DatabaseManager& db) {
    auto made = line_notices::ensure_sent_table(db);
    if (!made) spdlog::error("{}: {}", TABLE_BROKEN, made.message);
    return made.ok;
}

// Answers true whenever there is doubt: a failed read, a date that cannot be parsed or an unknown
// kind with a record all hold the notice back. Pickup and order_detail are sent once per ref,
// whereas overdue may repeat after the cooldown.
bool already_sent(DatabaseManager& db, const std::string& ntype, const std::string& ref,
                  const std::string& today, const NJson& cfg) {
    auto last_sent = line_notices::last_sent_at(db, ntype, ref);
    if (!last_sent) {
        spdlog::error("auto_notify: 去重紀錄讀取失敗,視為已發送 ({} {}): {}", ntype, ref, last_sent.message);
        return true;
    }
    if (!last_sent.value) return false;
    if (ntype == "pickup" || ntype == "order_detail") return true;
    if (ntype != "overdue") return true;
    const NJson kind = cfg.contains("overdue") ? cfg["overdue"] : NJson::object();
    // At least one day, so a cooldown of 0 still prevents a second reminder on the same day, even
    // in a forced run.
    const int64_t cooldown = std::max<int64_t>(1, int_of(kind, "cooldown", 7));
    auto last = parse_day(*last_sent.value);
    auto now = parse_day(today);
    if (!last || !now) return true;
    // With cooldown 7 and a notice sent on 2024-05-01, May 7 is 6 days later and still blocked;
    // May 8 is 7 days later and goes through.
    return (*now - *last).count() < cooldown;
}

// Callers must look at the result: false means the notice went out but left no record, so they
// stop before sending more.
bool mark_sent(DatabaseManager& db, const std::string& ntype, const std::string& ref) {
    auto marked = line_notices::record_sent(db, ntype, ref);
    if (!marked)
        spdlog::error("auto_notify: 已發送但去重紀錄寫入失敗 ({} {}): {}", ntype, ref, marked.message);
    return marked.ok;
}

void log_message(DatabaseManager& db, const std::string& tag, const std::string& msg) {
    auto logged = line_notices::log_message(db, tag, msg);
    if (!logged) spdlog::error("auto_notify: 訊息紀錄寫入失敗 ({}): {}", tag, logged.message);
}

std::string shop_name() {
    const std::string s = text::trim(settings::get(read_ui_settings(), settings::SHOP_NAME));
    return s.empty() ? std::string(config::DEFAULT_SHOP_NAME) : s;
}

// Relies on the push functions putting the HTTP status into their message in exactly this form; a
// changed wording would make the loops go on pushing after the quota is spent.
bool is_quota_error(const std::string& msg) {
    return msg.find("HTTP 429") != std::string::npos;
}

// Prefers the customer's own link. An empty link or an exception leads to the shared fallback, so
// one bad link does not end the run.
std::string track_link(const std::string& uid, const std::string& fallback) {
    try {
        std::string u = track_url_for(uid);
        return u.empty() ? fallback : u;
    } catch (const std::exception& e) {
        spdlog::warn("auto_notify: 個人追蹤連結無法組成,改用通用連結: {}", e.what());
        return fallback;
    }
}

// Runs the kinds in the order of TYPES with one settings snapshot. force skips the once-a-day
// check but neither the enabled switches nor the sent record, and today replaces the clock's date.
std::vector<KindResult> run(DatabaseManager& db, bool force, const std::optional<std::string>& today) {
    const NJson cfg = get_settings();
    const std::string fallback = fallback_link();
    std::vector<KindResult> result;
    // Filled before the early returns, so the caller gets an entry per kind even when nothing was
    // done.
    for (const auto& k : TYPES) result.push_back(KindResult{k, 0, 0, 0, {}});
    if (!any_enabled(cfg)) return result;
    const std::string day = today.value_or(today_text());
    if (!force && setting_string(cfg, "last_run_date", "") == day) return result;
    // Returns before the day is written, so a later call on the same day tries again.
    if (!ensure_table(db)) return result;

    // broken ends the run for both kinds. quota_out carries over to the next kind as well, but
    // there the targets are still walked and counted.
    bool broken = false, quota_out = false;
    for (auto& kr : result) {
        if (broken) break;
        // Indexing a const object requires the key to exist; merged() guarantees that for the
        // kinds in TYPES.
        const NJson kind = cfg[kr.kind];
        if (!bool_of(kind, "enabled", false)) continue;
        const std::string tmpl = setting_string(kind, "template", "");
        const std::string shop = shop_name();
        for (const auto& t : select_targets(db, kr.kind, day, cfg)) {
            // Checked before the quota, so customers already notified are not listed as missed.
            // Take five targets where the first is sent, the second has a record and the third
            // gets HTTP 429: the result is sent 1, skipped 1, failed 3, with the last three in
            // missed.
            if (already_sent(db, kr.kind, t.ref, day, cfg)) {
                ++kr.skipped;
                continue;
            }
            if (quota_out) {
                ++kr.failed;
                kr.missed.push_back(t.name.empty() ? t.ref : t.name);
                continue;
            }
            const std::string body = render_template(tmpl, context_of(db, shop, t));
            auto [ok, msg, _] = push_notice(t.uid, shop, body, kr.kind, track_link(t.uid, fallback));
            if (ok) {
                // The record is written directly after the push, ahead of the message log, to keep
                // the time short in which a sent notice has no record.
                const bool marked = mark_sent(db, kr.kind, t.ref);
                log_message(db, "自動-" + type_label(kr.kind), body);
                ++kr.sent;
                if (!marked) {
                    broken = true;
                    break;
                }
            } else {
                spdlog::warn("auto_notify: {} 發送失敗 ({}): {}", kr.kind, t.ref, msg);
                ++kr.failed;
                // Only quota losses are put into missed; other failures raise the count and are
                // logged by order id.
                if (is_quota_error(msg)) {
                    quota_out = true;
                    kr.missed.push_back(t.name.empty() ? t.ref : t.name);
                }
            }
        }
    }
    // Also reached after a quota stop or a lost record, so the day counts as done and only a
    // forced run tries again before the date changes.
    write_last_run_date(day);
    return result;
}

// Ignores the daily date altogether. force bypasses only the enabled switch and ignore_dedup only
// the sent record, so a resend of a notice with the kind switched off needs both.
PickupNowResult send_pickup_now(DatabaseManager& db, const std::vector<std::string>& oids, bool force,
                                bool ignore_dedup) {
    PickupNowResult res;
    std::vector<std::string> list;
    // Blank ids are dropped, but repeated ones stay; the second then normally counts as dup,
    // because the first has left a record.
    for (const auto& o : oids) {
        std::string t = text::trim(o);
        if (!t.empty()) list.push_back(t);
    }
    if (list.empty()) return res;
    try {
        const NJson cfg = get_settings();
        if (!force && !bool_of(cfg["pickup"], "enabled", false)) {
            res.disabled = true;
            return res;
        }
        if (!ensure_table(db)) {
            res.failed = static_cast<int64_t>(list.size());
            return res;
        }
        const std::string tmpl = setting_string(cfg["pickup"], "template", "");
        const std::string shop = shop_name();
        const std::string day = today_text();
        const std::string fallback = fallback_link();
        bool quota_out = false;
        for (size_t i = 0; i < list.size(); ++i) {
            auto found = line_notices::ready_target(db, list[i]);
            // Covers a failed lookup as well as an order for which no target was found.
            if (!found || !found.value) {
                ++res.no_uid;
                continue;
            }
            const Target t = target_of(std::move(*found.value));
            // Looked up even with ignore_dedup, since resent is counted from it.
            const bool before = already_sent(db, "pickup", t.ref, day, cfg);
            if (before && !ignore_dedup) {
                ++res.dup;
                continue;
            }
            if (quota_out) {
                ++res.failed;
                continue;
            }
            const std::string body = render_template(tmpl, context_of(db, shop, t));
            auto [ok, msg, _] = push_notice(t.uid, shop, body, "pickup", track_link(t.uid, fallback));
            if (ok) {
                const bool marked = mark_sent(db, "pickup", t.ref);
                log_message(db, "自動-" + type_label("pickup"), body);
                ++res.sent;
                if (before) ++res.resent;
                if (!marked) {
                    // The notice just sent stays in sent, and the ids behind it count as failed:
                    // with five ids and the loss at index 1, that adds 5 - 1 - 1 = 3.
                    res.failed += static_cast<int64_t>(list.size() - i - 1);
                    return res;
                }
            } else {
                spdlog::warn("auto_notify: pickup 發送失敗 ({}): {}", t.ref, msg);
                ++res.failed;
                if (is_quota_error(msg)) quota_out = true;
            }
        }
    } catch (const std::exception& e) {
        // The counts gathered so far are still returned; ids not yet reached appear in none of
        // them.
        spdlog::error("send_pickup_now 失敗: {}", e.what());
    }
    return res;
}

// The run hook keeps a reference to db, so the database must outlive the hooks.
void install_hooks(BackgroundHooks& hooks, DatabaseManager& db) {
    // Reads the settings on each call, so a changed time or switch takes effect without installing
    // the hooks again.
    hooks.notice_schedule = [] {
        const NJson cfg = get_settings();
        NoticeSchedule s;
        s.any_enabled = any_enabled(cfg);
        // An older file may hold "9:00"; the scheduler compares padded text.
        s.send_time = time_of_day::stored_hhmm(setting_string(cfg, "send_time", "10:00"));
        if (s.send_time.empty()) s.send_time = "10:00";
        s.last_run_date = setting_string(cfg, "last_run_date", "");
        return s;
    };
    hooks.run_auto_notify = [&db](bool force) {
        std::vector<NoticeKindSummary> out;
        // Passes on only sent and missed; failed and skipped stay behind in KindResult.
        for (auto& k : run(db, force)) out.push_back(NoticeKindSummary{k.kind, k.sent, k.missed});
        return out;
    };
    hooks.get_message_quota = [] { return get_message_quota(); };
}

}  // namespace tw::net::auto_notify
