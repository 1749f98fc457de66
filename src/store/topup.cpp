/*
 * Works out the suggested bonus and carries out top-ups and refunds at the counter. The rule and
 * the payment are separate: top_up does not apply the rule but takes the bonus from the request.
 * It runs check_top_up first, collects the wallet statements in one list and executes them as a
 * single transaction. Refusals and failed writes both answer with the balance staff saw.
 */
#include "store/topup.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/core/text.h"
#include "store/customer_ops.h"
#include "store/database.h"
#include "store/money.h"
#include "store/settings_file.h"
#include "store/settings_values.h"
#include "store/wallet.h"

namespace tw::topup {
namespace {

// A settings value read as a whole number; throws when it is not a number.
// Missing, null and blank read as `blank`.
int64_t rule_number(const Json& s, const char* key, int64_t blank) {
    auto it = s.find(key);
    if (it == s.end() || it->is_null()) return blank;
    if (it->is_number_float()) return safe_int(Value(it->get<double>()));
    if (it->is_number_integer()) {
        if (const auto n = find_setting_int(s, key)) return safe_int(Value(*n));
        throw std::invalid_argument(key);
    }
    if (it->is_string()) {
        const std::string t = text::trim(it->get<std::string>());
        if (t.empty()) return blank;
        char* end = nullptr;
        std::strtod(t.c_str(), &end);
        // The whole text must be a number: "1000" passes, while "1000元" leaves strtod short of the
        // end and falls through to the throw.
        if (end && *end == '\0') return safe_int(t);
    }
    warn_setting_type(key, *it, "amount");
    throw std::invalid_argument(key);
}

}  // namespace

int64_t TopUpBonusRule::suggest(int64_t amount) const {
    // The threshold test also guards the division below.
    if (!enabled || amount <= 0 || bonus <= 0 || threshold <= 0) return 0;
    // Integer division counts full thresholds only: 2500 received at 1000 with a bonus of 100
    // gives 2 x 100 = 200.
    return money_mul(amount / threshold, bonus);
}

TopUpBonusRule read_topup_bonus_rule() {
    TopUpBonusRule rule;
    const Json s = read_ui_settings();
    if (!s.is_object()) return rule;
    try {
        // Filled in a local copy and assigned to `rule` only once every value has been read, so a
        // throw halfway leaves the defaults.
        TopUpBonusRule r;
        auto en = s.find("topup_bonus_enabled");
        // Only true or a non-zero number switches the rule on; text such as "true" leaves it off.
        r.enabled = en != s.end() &&
                    ((en->is_boolean() && en->get<bool>()) || (en->is_number() && en->get<double>() != 0));
        r.threshold = rule_number(s, "topup_bonus_threshold", 1000);
        // Zero falls back to 1000, while a negative threshold is raised to 1 on the next line.
        if (r.threshold == 0) r.threshold = 1000;
        r.threshold = std::max<int64_t>(1, r.threshold);
        r.bonus = std::max<int64_t>(0, rule_number(s, "topup_bonus_amount", 0));
        rule = r;
    } catch (const std::exception& e) {
        // One unreadable value leaves the whole rule off.
        spdlog::warn("儲值優惠設定無法讀取,優惠關閉: {}", e.what());
    }
    return rule;
}

std::optional<std::string> check_top_up(const TopUpRequest& req) {
    if (req.bonus < 0) return std::string("贈送金額不可為負數");
    if (auto why = money_refusal({req.amount, req.bonus})) return why;
    if (req.amount < 0 && req.bonus > 0) return std::string("退款時不可同時贈送金額");
    if (req.amount == 0 && req.bonus == 0) return std::string("請輸入金額(正數=儲值,負數=退現金給顧客)");
    // With 300 shown, -300 passes and -500 is refused.
    if (req.amount < 0 && -req.amount > req.balance_shown)
        return "退款金額超過目前餘額 $" + format_thousands(req.balance_shown);
    return std::nullopt;
}

Result<TopUpDone> top_up(DatabaseManager& db, const TopUpRequest& req) {
    using R = Result<TopUpDone>;
    const bool refund = req.amount < 0;
    if (auto why = check_top_up(req)) return R::failure(*why, {refund, req.balance_shown});
    Ops ops;
    if (req.amount > 0)
        append_ops(ops, wallet::build_balance_adjust_ops(db, req.cust_id, "儲值", req.amount, req.cash_note,
                                                         req.staff));
    else if (refund)
        append_ops(ops, wallet::build_balance_adjust_ops(db, req.cust_id, "退款", req.amount, "櫃台退款",
                                                         req.staff, int64_t{0}));
    // The bonus is a separate adjustment with its own note, but in the same list, so the receipt
    // and the bonus are written together or not at all.
    if (req.bonus > 0)
        append_ops(ops, wallet::build_balance_adjust_ops(db, req.cust_id, "儲值", req.bonus, req.bonus_note,
                                                         req.staff));

    if (auto done = db.execute_transaction(ops); !done) {
        const std::string why = done.message.empty() ? std::string("帳務未變動") : done.message;
        return R::failure((refund ? "❌ 退款失敗," : "❌ 儲值失敗,") + why, {refund, req.balance_shown});
    }
    // A fallback for when the customer cannot be read back: 500 shown, 1000 received and a bonus
    // of 100 give 1600. The stored balance wins when it can be read, as it may have moved since
    // staff saw it. The money is already booked here, so a failed read does not turn the answer
    // into a failure.
    int64_t new_bal = money_add(money_add(req.balance_shown, req.amount), req.bonus);
    if (auto c = customer_ops::read_customer(db, req.cust_id)) new_bal = c->balance;
    const std::string msg =
        refund ? "退款完成！\n已退 $" + format_thousands(-req.amount) + ",餘額 $" + format_thousands(new_bal)
               : "儲值成功！\n餘額更新為 $" + format_thousands(new_bal);
    return R::success({refund, new_bal}, msg);
}

}  // namespace tw::topup
