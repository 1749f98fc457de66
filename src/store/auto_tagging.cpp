/*
 * Turns the rule list of the settings into extra tags on customer records. The usable rules are
 * collected first; then one grouped query gives the latest order date, total spending and order
 * count per customer, and the rules are tested against those figures. Only customers who gained a
 * tag are written, each with an update of their own.
 */
#include "store/auto_tagging.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/customer_tags.h"
#include "store/database.h"
#include "store/money.h"
#include "store/settings_values.h"

namespace tw::auto_tagging {

namespace {

struct Rule {
    std::string type;
    std::string op;
    int64_t value = 0;
    std::string tag;
};

// An operator other than these three matches nobody, so a mistyped rule adds no tag.
bool compare(int64_t x, const std::string& op, int64_t v) {
    if (op == ">") return x > v;
    if (op == "<") return x < v;
    if (op == "=") return x == v;
    return false;
}

}  // namespace

int64_t apply_auto_tags(DatabaseManager& db, const Json& settings, const std::string& today) {
    const Json& at = setting_object(settings, "auto_tagging");
    if (!setting_bool(at, "enabled", false)) return 0;
    std::vector<Rule> rules;
    for (const auto& r : setting_array(at, "rules")) {
        // The value must be a JSON integer: 3.5 or "30" in quotes drops the rule.
        if (!r.is_object() || !r.contains("value") || !r["value"].is_number_integer()) continue;
        Rule rule{r.value("type", std::string()), r.value("operator", std::string()),
                  r["value"].get<int64_t>(), text::trim(r.value("tag", std::string()))};
        if (!rule.tag.empty()) rules.push_back(std::move(rule));
    }
    const auto day = day_of(today);
    if (rules.empty() || !day) return 0;

    // Customers without orders meet no rule: the join leaves them out.
    auto rows = db.fetch_sql(
        "SELECT c.id, IFNULL(c.tags, ''), MAX(o.date), COALESCE(SUM(o.total), 0), COUNT(o.oid) "
        "FROM customers c JOIN orders o ON o.cust_id = c.id GROUP BY c.id");
    if (!rows) return 0;
    int64_t changed = 0;
    const std::string now = now_text();
    for (const Row& r : *rows) {
        const auto last = day_of(r[2].as_text());
        // Last order 2024-05-01 seen on 2024-05-31 gives 30. An unreadable date gives -1, which
        // would satisfy a "< 30" rule if negative values were not skipped below.
        const int64_t days = last ? (*day - *last).count() : -1;
        const int64_t spent = safe_int(r[3]);
        const int64_t visits = r[4].as_int();
        auto tags = customer_tags::split_tags(r[1].as_text());
        bool added = false;
        for (const auto& rule : rules) {
            int64_t x = 0;
            if (rule.type == "days_since") {
                if (days < 0) continue;
                x = days;
            } else if (rule.type == "total_spent") {
                x = spent;
            } else if (rule.type == "visit_count") {
                x = visits;
            } else {
                continue;
            }
            if (!compare(x, rule.op, rule.value)) continue;
            // Also covers two rules with the same tag, since `tags` already holds what earlier
            // rules added.
            if (std::find(tags.begin(), tags.end(), rule.tag) != tags.end()) continue;
            tags.push_back(rule.tag);
            added = true;
        }
        if (!added) continue;
        if (db.execute_sql("UPDATE customers SET tags = ?, updated_at = ? WHERE id = ?",
                           {text::join(tags, ","), now, r[0].as_text()}))
            ++changed;
    }
    if (changed) spdlog::info("自動標籤:{} 位顧客貼上新標籤", changed);
    return changed;
}

}  // namespace tw::auto_tagging
