/*
 * Turns typed, imported and stored values into whole amounts, and computes member rates,
 * surcharges, cash rounding and the spread of a pickup adjustment over orders. Text runs through
 * fold_fullwidth and clean_number_text before parse_rounded or read_real sees it, and rates become
 * scaled integers before they touch an amount. Sums and products are formed in 128 bits and
 * brought back by clamp_safe, so later steps can chain them without overflow. The functions that
 * look up a customer or store a payment result work through the DatabaseManager they are handed
 * and keep no state between calls.
 */
#include "store/money.h"

#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <random>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/stored_words.h"

namespace tw {
namespace {

// Full-width digits, signs, comma and point (as typed with a Chinese input
// method) become ASCII; the ideographic space becomes a blank.
std::string fold_fullwidth(std::string_view s) {
    // Works on UTF-8 bytes, where the characters folded here take three each. Whatever is not
    // folded is copied byte by byte, so other Chinese text comes through unchanged and the number
    // parsers refuse it later.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The length test makes sure both following bytes exist; a sequence cut off at the end of
        // the text is copied as it stands.
        if (c == 0xEF && i + 2 < s.size()) {
            auto b1 = static_cast<unsigned char>(s[i + 1]);
            auto b2 = static_cast<unsigned char>(s[i + 2]);
            if (b1 == 0xBC) {  // U+FF00..U+FF3F
                // Rebuilds the code point from the last byte: a full-width 5 is EF BC 95, so 0x95
                // - 0x80 = 0x15 gives U+FF15 and then '5'.
                unsigned cp = 0xFF00 + (b2 - 0x80);
                char ascii = 0;
                if (cp >= 0xFF10 && cp <= 0xFF19)
                    ascii = static_cast<char>('0' + (cp - 0xFF10));
                else if (cp == 0xFF0B)
                    ascii = '+';
                else if (cp == 0xFF0D)
                    ascii = '-';
                else if (cp == 0xFF0C)
                    ascii = ',';
                else if (cp == 0xFF0E)
                    ascii = '.';
                if (ascii) {
                    out += ascii;
                    i += 3;
                    continue;
                }
            }
        } else if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   static_cast<unsigned char>(s[i + 2]) == 0x80) {
            out += ' ';
            i += 3;
            continue;
        }
        out += s[i];
        ++i;
    }
    return out;
}

// Folding comes first so that a full-width comma is dropped like an ASCII one. Commas go wherever
// they stand, without a check of the grouping. Trimming comes last because removing "$" can expose
// a blank: "$ 500" ends as "500". A blank between digits stays and makes the number unreadable.
std::string clean_number_text(std::string_view raw) {
    std::string folded = fold_fullwidth(raw);
    std::string kept;
    kept.reserve(folded.size());
    for (char c : folded)
        if (c != ',' && c != '$') kept += c;
    return text::trim(kept);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number in plain or exponent form, rounded to a whole number with
// halves away from zero, exactly (no binary floating point on the way).
std::optional<int64_t> parse_rounded(std::string_view s) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Digits before and after the point are gathered in one run, and int_len remembers where the
    // point stood.
    std::string digits;
    size_t int_len = 0;
    // Tells a number from a lone sign or point: ".5" and "5." are read, "-" and "." are not.
    bool any = false;
    while (i < s.size() && is_digit(s[i])) {
        digits += s[i++];
        ++int_len;
        any = true;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            digits += s[i++];
            any = true;
        }
    }
    if (!any) return std::nullopt;
    int64_t exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
        if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
        while (i < s.size() && is_digit(s[i])) {
            // Stops growing once it passes a million, so a very long exponent cannot overflow; by
            // then it has long decided the result. The remaining digits are still consumed for the
            // end-of-text check below.
            if (exp < 1'000'000) exp = exp * 10 + (s[i] - '0');
            ++i;
        }
        if (eneg) exp = -exp;
    }
    // Anything left over refuses the whole text: "12x" has no value rather than 12.
    if (i != s.size()) return std::nullopt;
    // Drop leading zeros so the length of the whole part is meaningful.
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    // Nothing but zeros is 0 whatever the exponent or sign.
    if (lead == digits.size()) return int64_t{0};
    digits.erase(0, lead);
    // Place of the decimal point counted from the first significant digit. For "0.05e3" the digits
    // are "005", int_len 1, lead 2 and exp 3, so point is 2 and the remaining "5" is padded to 50.
    int64_t point = static_cast<int64_t>(int_len) - static_cast<int64_t>(lead) + exp;
    // At most 16 digits fit an int64_t with room to spare, so the loop below cannot overflow; the
    // exact limit is tested after rounding.
    if (point > 16) return std::nullopt;  // beyond the safe range
    int64_t whole = 0;
    for (int64_t k = 0; k < point; ++k) {
        char d = k < static_cast<int64_t>(digits.size()) ? digits[static_cast<size_t>(k)] : '0';
        whole = whole * 10 + (d - '0');
    }
    // The first digit behind the point decides alone: "12.5" gives 13, and "-12.5" gives -13
    // because the sign is applied last. A negative point means a value below 0.1, which stays 0.
    if (point >= 0 && point < static_cast<int64_t>(digits.size()) &&
        digits[static_cast<size_t>(point)] >= '5')
        ++whole;
    if (whole > MAX_SAFE_AMOUNT) return std::nullopt;
    return neg ? -whole : whole;
}

// A rate or percentage as a double; none when unreadable or not finite.
std::optional<double> read_real(const Value& v) {
    if (v.is_int()) return static_cast<double>(v.as_int());
    if (v.is_real()) {
        double d = v.as_real();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (!v.is_text()) return std::nullopt;
    std::string s = clean_number_text(v.as_text());
    if (s.empty()) return std::nullopt;
    // Only the plain decimal forms; "inf", "nan" and hex are not rates.
    for (char c : s)
        if (!(is_digit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return std::nullopt;
    // The character filter still lets through text such as "1-2"; strtod stops early there, and
    // the end pointer shows it.
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Scales a fraction to whole units (basis points, hundredths of a percent);
// none when out of any sensible range.
std::optional<int64_t> scaled(const Value& v, double factor) {
    auto d = read_real(v);
    if (!d) return std::nullopt;
    double x = *d * factor;
    if (!std::isfinite(x) || std::fabs(x) > 1e15) return std::nullopt;
    // Rounding absorbs the error of binary fractions: 0.29 times 100 lands just under 29, and a
    // plain cast would make it 28. The bound above keeps the result within int64_t.
    return static_cast<int64_t>(std::llround(x));
}

// The parameter is 128 bits wide because the product of two int64_t values fits there, so callers
// must widen an operand before they calculate.
int64_t clamp_safe(__int128 v) {
    if (v > MAX_SAFE_AMOUNT) return MAX_SAFE_AMOUNT;
    if (v < -MAX_SAFE_AMOUNT) return -MAX_SAFE_AMOUNT;
    return static_cast<int64_t>(v);
}

// Doubling a single quote is how SQL writes one inside a literal. Used for fixed lists, since
// wallet_cash_sql returns bare text with no place for bound values.
std::string sql_string(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "''";
        else
            out += c;
    }
    return out + "'";
}

std::string sql_list(const std::vector<std::string>& items) {
    std::string out = "(";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + sql_string(items[i]);
    return out + ")";
}

}  // namespace

// One amount out of range refuses the whole set; an amount exactly at the limit passes, and an
// empty list refuses nothing.
std::optional<std::string> money_refusal(std::initializer_list<int64_t> amounts) {
    for (int64_t v : amounts)
        if (!money_in_range(v)) return std::string(MONEY_OUT_OF_RANGE_MSG);
    return std::nullopt;
}

int64_t money_add(int64_t a, int64_t b) {
    return clamp_safe(static_cast<__int128>(a) + b);
}

int64_t money_sub(int64_t a, int64_t b) {
    return clamp_safe(static_cast<__int128>(a) - b);
}

int64_t money_mul(int64_t a, int64_t b) {
    return clamp_safe(static_cast<__int128>(a) * b);
}

// Unreadable text and a real zero both answer 0, so a caller who must tell them apart has to look
// at the text itself.
int64_t safe_int(std::string_view raw) {
    std::string s = clean_number_text(raw);
    if (s.empty()) return 0;
    return parse_rounded(s).value_or(0);
}

// Infinity and NaN are ruled out before the cast, which is undefined for them. A value past the
// limit becomes 0 here, whereas money_add and its siblings stay at the limit.
int64_t safe_int(double v) {
    if (!std::isfinite(v)) return 0;
    double r = std::round(v);  // halves away from zero
    if (std::fabs(r) > static_cast<double>(MAX_SAFE_AMOUNT)) return 0;
    return static_cast<int64_t>(r);
}

int64_t safe_int(int64_t v) {
    return (v > MAX_SAFE_AMOUNT || v < -MAX_SAFE_AMOUNT) ? 0 : v;
}

int64_t safe_int(const Value& val) {
    if (val.is_null()) return 0;
    if (val.is_int()) return safe_int(val.as_int());
    if (val.is_real()) return safe_int(val.as_real());
    return safe_int(std::string_view(std::get<std::string>(val.raw())));
}

bool is_unpaid_pm(const std::optional<std::string>& pm) {
    if (!pm) return true;
    std::string t = text::trim(*pm);
    return t.empty() || t == words::PAY_UNPAID;
}

bool is_unpaid_pm(const Value& pm) {
    if (pm.is_null()) return true;
    return is_unpaid_pm(std::optional<std::string>(pm.as_text()));
}

int64_t apply_discount_rate(const Value& raw_total, const Value& rate) {
    int64_t raw = safe_int(raw_total);
    // A rate that cannot be read counts as 10000 basis points, the full price; a negative one
    // counts as 0.
    int64_t bp = scaled(rate, 10000.0).value_or(10000);
    if (bp < 0) bp = 0;
    if (raw <= 0) return 0;
    // Multiplies before dividing so the fraction is cut just once: 99 at 0.85 is 99 * 8500 /
    // 10000, which gives 84.
    return clamp_safe(static_cast<__int128>(raw) * bp / 10000);
}

int64_t commercial_pct(const Value& base, const Value& pct) {
    int64_t b = safe_int(base);
    int64_t hundredths = scaled(pct, 100.0).value_or(0);
    if (b <= 0 || hundredths <= 0) return 0;
    // Adding half the divisor rounds to the nearer dollar: 250 at 15 % is (250 * 1500 + 5000) /
    // 10000 = 38, from 37.5.
    return clamp_safe((static_cast<__int128>(b) * hundredths + 5000) / 10000);
}

namespace {
// C++ division cuts toward zero; this one goes down, so -7 by 5 is -2 and not -1. cash_round needs
// that for negative amounts. The divisor must not be 0.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
}  // namespace

int64_t cash_round(int64_t amount, int64_t unit) {
    if (unit <= 1) return amount;
    // Kept within the safe range on the way, so no sum or product can overflow.
    const int64_t a = money_add(amount, 0);
    const int64_t u = std::min(unit, MAX_SAFE_AMOUNT);
    // Adds half a unit, then goes down to a multiple: with unit 10, 124 becomes 120 and 125
    // becomes 130, while -125 becomes -120. With unit 5 the half is 2, so 122 gives 120 and 123
    // gives 125.
    return money_mul(floor_div(money_add(a, floor_div(u, 2)), u), u);
}

// A row counts when its type moves cash, its note names no bonus, and it does not reverse a bonus
// row. A reversal names the row it undoes by id in its note, which the subquery looks up. IFNULL
// matters because a null note would make NOT IN null and drop a genuine cash row. The alias must
// differ from wc_src, or the subquery would compare the source with itself.
std::string wallet_cash_sql(std::string_view alias) {
    const std::string a = quote_ident(alias);
    const std::string bonus = sql_list(WALLET_BONUS_NOTES);
    return "(" + a + ".trans_type IN " + sql_list(WALLET_CASH_TYPES) + " AND IFNULL(" + a +
           ".note,'') NOT IN " + bonus +
           " AND NOT EXISTS (SELECT 1 FROM transaction_logs wc_src WHERE IFNULL(" + a +
           ".note,'') = '撤銷ID:' || wc_src.id AND IFNULL(wc_src.note,'') IN " + bonus + "))";
}

// Books the fee and any surcharge on one order and takes a discount from the unpaid orders in
// turn. With unpaid orders A 300 and B 200, a fee of 50 and a final total of 100, the discount is
// 450: A gets +50 - 300 = -250 and B gets -150, which together turn 500 into 100.
ShipAdjustment allocate_ship_adjustment(const std::vector<ShipOrder>& orders, int64_t original_unpaid,
                                        int64_t final_total, const Value& storage_fee,
                                        const std::string& payment_method,
                                        const std::optional<std::map<std::string, int64_t>>& remaining_due) {
    ShipAdjustment out;
    if (orders.empty()) return out;
    const int64_t fee = std::max<int64_t>(0, safe_int(storage_fee));

    // Dereferences remaining_due, so call it just where the map is known to be given. An order
    // missing from the map owes nothing.
    auto due_of = [&](const std::string& oid) -> int64_t {
        auto it = remaining_due->find(oid);
        return it == remaining_due->end() ? 0 : it->second;
    };
    // Holds pointers into the caller's list, which stays unchanged during the call.
    std::vector<const ShipOrder*> unpaid;
    for (const auto& o : orders) {
        bool is_unpaid = remaining_due ? due_of(o.oid) > 0 : is_unpaid_pm(o.payment_method);
        if (is_unpaid) unpaid.push_back(&o);
    }
    // Positive when the customer pays less than the open amount plus the fee, negative for a
    // surcharge.
    const int64_t discount = money_sub(money_add(original_unpaid, fee), final_total);

    std::string fee_oid;
    if (!unpaid.empty()) {
        // The order that carries the fee is the first unpaid one, else the first already paid by
        // the same method, else the first ticked. The fee is later summed under that order's
        // method, hence the warning in the last case.
        fee_oid = unpaid.front()->oid;
    } else {
        const ShipOrder* same = nullptr;
        for (const auto& o : orders)
            if (o.payment_method.value_or("") == payment_method) {
                same = &o;
                break;
            }
        if (same) {
            fee_oid = same->oid;
        } else {
            fee_oid = orders.front().oid;
            if (fee != 0 || discount != 0)
                out.warning = "所選訂單皆已付款,保管費/差額記到訂單 " + fee_oid +
                              "(原付款方式與這次不同,付款方式彙總會記在原方式下)";
        }
    }
    out.fee_oid = fee_oid;

    std::map<std::string, int64_t> deltas;
    auto add = [&](const std::string& oid, int64_t amt) {
        if (amt != 0) deltas[oid] = money_add(deltas[oid], amt);
    };
    add(fee_oid, fee);
    int64_t recorded = fee;
    if (discount < 0) {
        add(fee_oid, -discount);
    } else if (discount > 0) {
        int64_t left = discount;
        for (const ShipOrder* o : unpaid) {
            if (left <= 0) break;
            // The cap keeps a discount from taking more than the order's open amount, or its total
            // when no open amounts were given.
            int64_t cap = remaining_due ? due_of(o->oid) : o->total;
            int64_t take = std::min(left, std::max<int64_t>(0, cap));
            add(o->oid, -take);
            left -= take;
        }
        // What the orders could not absorb reduces the fee itself: one order of 300 with a fee of
        // 50 and a final total of 0 gives up 300, then the fee's 50, leaving a delta of -300 and
        // no recorded fee.
        if (left > 0 && recorded > 0) {
            int64_t take = std::min(left, recorded);
            add(fee_oid, -take);
            recorded -= take;
        }
    }
    // A fee and a discount on the same order can cancel out; such an entry is dropped here to keep
    // deltas non-zero.
    for (const auto& [oid, d] : deltas)
        if (d != 0) out.deltas[oid] = d;
    out.fee_recorded = recorded;
    return out;
}

std::string new_payment_order_id(std::string_view oid) {
    unsigned char buf[6];
    // Any answer but 1 means the buffer cannot be relied on, so all six bytes are drawn again.
    if (RAND_bytes(buf, sizeof buf) != 1) {
        // The trade number only has to be unique, not secret.
        std::random_device rd;
        for (auto& b : buf) b = static_cast<unsigned char>(rd());
    }
    return std::string(oid) + "_" +
           text::hex_encode(std::string_view(reinterpret_cast<char*>(buf), sizeof buf));
}

std::pair<std::optional<std::string>, int64_t> resolve_customer_for_payment(
    DatabaseManager* db, const std::optional<std::string>& cust_id, const std::string& cust_name,
    const std::string& cust_phone) {
    if (!db) return {std::nullopt, 0};
    if (cust_id && !cust_id->empty()) {
        Rows r = db->fetch_or_empty("SELECT id, balance FROM customers WHERE id = ?", {*cust_id});
        if (!r.empty()) return {r[0][0].as_text(), safe_int(r[0][1])};
    }
    // Also reached when the id was given but not found. With both name and phone empty no search
    // is made, since it would match a customer stored without either.
    if (!cust_name.empty() || !cust_phone.empty()) {
        // Two rows are enough to tell a unique match from a shared one.
        Rows r = db->fetch_or_empty(
            "SELECT id, balance FROM customers WHERE IFNULL(name,'') = ? AND IFNULL(phone,'') = ? LIMIT 2",
            {cust_name, cust_phone});
        if (r.size() == 1) return {r[0][0].as_text(), safe_int(r[0][1])};
    }
    return {std::nullopt, 0};
}

bool record_payment_result(DatabaseManager* db, const std::string& oids_joined, const std::string& trade_no,
                           const std::string& pm_name, const Value& amount, const std::string& status,
                           const std::string& msg, const std::function<void()>& on_fail) {
    const int64_t amt = safe_int(amount);
    std::string error;
    bool ok = false;
    try {
        if (!db) {
            // safe_int turns a number past its limit into 0, which would pass as in range, so
            // whole and real amounts are tested again as they came. The negated comparison also
            // refuses NaN, and the 0.5 admits reals that still round to the limit.
            error = "no store";
        } else if (!money_in_range(amt) || (amount.is_int() && !money_in_range(amount.as_int())) ||
                   (amount.is_real() && !(std::fabs(amount.as_real()) < MAX_MONEY_AMOUNT + 0.5))) {
            error = MONEY_OUT_OF_RANGE_MSG;
        } else {
            ok = db->execute_sql(
                "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, "
                "timestamp) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {oids_joined, trade_no, pm_name, amt, status, msg, now_text()});
            if (!ok) error = db->in_maintenance() ? "維護模式中,暫停寫入" : "寫入失敗";
        }
    } catch (const std::exception& e) {
        ok = false;
        error = e.what();
    }
    if (ok) return true;
    spdlog::error("payment_records 寫入失敗! 訂單={} 交易序號={} 方式={} 金額={} 狀態={} {}", oids_joined,
                  trade_no, pm_name, amt, status, error);
    if (on_fail) {
        // A notifier that throws must not hide the result: its error is logged and the caller
        // still gets false.
        try {
            on_fail();
        } catch (const std::exception& e) {
            spdlog::error("payment_records 寫入失敗後的通知出錯: {}", e.what());
        }
    }
    return false;
}

bool record_payment_result(DatabaseManager* db, const std::vector<std::string>& oids,
                           const std::string& trade_no, const std::string& pm_name, const Value& amount,
                           const std::string& status, const std::string& msg,
                           const std::function<void()>& on_fail) {
    return record_payment_result(db, text::join(oids, ","), trade_no, pm_name, amount, status, msg, on_fail);
}

std::string format_thousands(int64_t v) {
    bool neg = v < 0;
    // The sign is cut from the text instead of negating the number, because the smallest int64_t
    // has no positive counterpart.
    std::string digits = std::to_string(v);
    if (neg) digits.erase(0, 1);
    std::string out;
    int n = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        // The text is built from the last digit, with a comma before digits 4, 7 and so on: 1234
        // is gathered as "432,1" reversed in the return, with the sign added last so it ends up in
        // front.
        if (n && n % 3 == 0) out += ',';
        out += *it;
        ++n;
    }
    if (neg) out += '-';
    return std::string(out.rbegin(), out.rend());
}

std::string format_dollars(int64_t v) {
    return "$" + format_thousands(v);
}

}  // namespace tw
