/*
 * Works out which discount level a customer has earned and how its rate is worded. Settings are
 * parsed into levels, the customer's orders are summed and counted, and the two are compared to
 * choose the lowest rate. Parsing tolerates wrong types by using defaults, so one bad field does
 * not stop the rest. Nothing is cached: each call for a customer parses the settings again and, if
 * grading is on, reads the orders again.
 */
#include "store/member_level.h"

#include <spdlog/spdlog.h>

#include <cmath>

#include "store/database.h"
#include "store/money.h"
#include "store/settings_values.h"

namespace tw {
namespace {

double json_number(const Json& j, const char* key, double fallback) {
    if (!j.is_object()) return fallback;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    if (it->is_number()) return it->get<double>();
    // Numbers written as text are accepted, so "0.85" reads as 0.85. Text such as "inf" or "nan"
    // does parse, which is why the result must also be finite.
    if (it->is_string()) {
        try {
            size_t used = 0;
            const std::string s = it->get<std::string>();
            double v = std::stod(s, &used);
            if (used > 0 && std::isfinite(v)) return v;
        } catch (const std::logic_error&) {  // not a number, or out of range: the fallback
        }
    }
    return fallback;
}

bool json_flag(const Json& j, const char* key) {
    if (!j.is_object()) return false;
    auto it = j.find(key);
    if (it == j.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    // Any nonzero integer counts as on. Text and fractional numbers read as off, even "true" or
    // 1.0.
    if (it->is_number_integer()) return it->get<int64_t>() != 0;
    return false;
}

}  // namespace

GradingSystem parse_grading_system(const Json& settings) {
    GradingSystem g;
    const Json& gs = setting_object(settings, "grading_system");
    g.enabled = setting_bool(gs, "enabled", false);
    for (const auto& l : setting_array(gs, "levels")) {
        if (!l.is_object()) continue;
        MemberLevel m;
        if (l.contains("name") && l["name"].is_string()) m.name = l["name"].get<std::string>();
        m.discount = json_number(l, "discount", 1.0);
        m.amount_enabled = json_flag(l, "amount_enabled");
        m.amount = safe_int(json_number(l, "amount", 0));
        m.count_enabled = json_flag(l, "count_enabled");
        m.count = safe_int(json_number(l, "count", 0));
        // A rate below 0 (a hand-edited file) would make totals negative.
        if (!(m.discount >= 0)) {
            // Only this level is dropped; the ones after it are still read.
            spdlog::warn("會員等級「{}」折扣 {} 無效,略過", m.name, m.discount);
            continue;
        }
        g.levels.push_back(std::move(m));
    }
    return g;
}

std::optional<MemberLevel> best_member_level(const std::vector<MemberLevel>& levels, int64_t lifetime_total,
                                             int64_t order_count) {
    std::optional<MemberLevel> best;
    // Starting at 1.0 with a strict comparison rules out levels that give no discount. For
    // qualifying rates 0.9, 0.8 and 0.8, the second level is chosen and the third does not replace
    // it.
    double lowest = 1.0;
    for (const auto& l : levels) {
        const bool by_amount = l.amount_enabled && lifetime_total >= l.amount;
        const bool by_count = l.count_enabled && order_count >= l.count;
        if (!(by_amount || by_count)) continue;
        if (l.discount < lowest) {
            lowest = l.discount;
            best = l;
        }
    }
    return best;
}

std::string member_rate_text(double rate) {
    if (rate <= 0) return "免費";
    // Rounding to four decimals removes floating-point noise before the whole-number test. A rate
    // of 0.9 gives 9 and "9折"; 0.85 gives 8.5, which is not whole, so it is worded from the
    // percentage as "85折".
    const double tens = std::round(rate * 10 * 10000) / 10000;
    if (tens == std::floor(tens)) return std::to_string(static_cast<int64_t>(tens)) + "折";
    // Halves go to the even neighbour.
    return std::to_string(static_cast<int64_t>(std::nearbyint(rate * 100))) + "折";
}

CustomerOrderStats customer_order_stats(DatabaseManager& db, const std::string& cust_id) {
    CustomerOrderStats s;
    auto rows = db.fetch_or_empty("SELECT COALESCE(SUM(total), 0), COUNT(*) FROM orders WHERE cust_id = ?",
                                  {cust_id});
    // The aggregate returns a row of zeros for a customer without orders, so a missing row means
    // the read gave no answer, and the zeros set at the start remain.
    if (!rows.empty() && rows[0].size() >= 2) {
        s.total = safe_int(rows[0][0]);
        s.count = rows[0][1].as_int();
    }
    return s;
}

std::optional<MemberLevel> member_level_for_customer(DatabaseManager& db, const std::string& cust_id,
                                                     const Json& settings) {
    const GradingSystem g = parse_grading_system(settings);
    // Leaving here spares the order query when no level could apply.
    if (!g.enabled || g.levels.empty()) return std::nullopt;
    const CustomerOrderStats s = customer_order_stats(db, cust_id);
    return best_member_level(g.levels, s.total, s.count);
}

}  // namespace tw
