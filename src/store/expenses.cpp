/*
 * Reads, checks and writes rows of the expenses table. add_expense puts the typed date and amount
 * through their parsers before the insert, and stores the padded date that the range reads compare
 * as text. The count and the list share one WHERE clause, so a total and its rows follow the same
 * rule.
 */
#include "store/expenses.h"

#include <cstdlib>

#include "platform/core/text.h"
#include "store/backoffice.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/date_range.h"
#include "store/money.h"

namespace tw::expenses {
namespace {

// Two placeholders, start then end, bound before any that a caller adds. The end is bound with "
// 23:59:59" appended: both "2024-05-03" and "2024-05-03 14:00:00" sort below "2024-05-03
// 23:59:59", so the last day counts with or without a stored time.
constexpr const char* RANGE_SQL = " FROM expenses WHERE date >= ? AND date <= ?";

}  // namespace

int64_t count_in_range(DatabaseManager& db, const std::string& start, const std::string& end) {
    const Rows r = db.fetch_or_empty(std::string("SELECT COUNT(*)") + RANGE_SQL, {start, end + " 23:59:59"});
    return r.empty() ? 0 : r[0][0].as_int();
}

std::vector<Expense> list_in_range(DatabaseManager& db, const std::string& start, const std::string& end,
                                   int limit, int offset) {
    std::vector<Expense> out;
    for (const Row& r : db.fetch_or_empty(std::string("SELECT id, IFNULL(date,''), IFNULL(category,''), "
                                                      "IFNULL(amount,0), IFNULL(note,''), IFNULL(staff,''), "
                                                      "IFNULL(timestamp,'')") +
                                              RANGE_SQL + " ORDER BY id DESC LIMIT ? OFFSET ?",
                                          {start, end + " 23:59:59", int64_t{limit}, int64_t{offset}}))
        out.push_back({r[0].as_int(), r[1].as_text(), r[2].as_text(), safe_int(r[3]), r[4].as_text(),
                       r[5].as_text(), r[6].as_text()});
    return out;
}

// Collects ASCII digits, then converts once. A single other character refuses the whole text, so
// "1,234", "3.5" and "+5" give none, as do "" and a lone "-". Blanks are refused too, which is why
// add_expense trims first.
std::optional<int64_t> parse_amount(std::string_view text) {
    std::string digits;
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= '0' && c <= '9') {
            digits += static_cast<char>(c);
            ++i;
        } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBC &&
                   static_cast<unsigned char>(text[i + 2]) >= 0x90 &&
                   static_cast<unsigned char>(text[i + 2]) <= 0x99) {
            // Full-width digits U+FF10..U+FF19, as a Chinese input method types them.
            digits += static_cast<char>('0' + (static_cast<unsigned char>(text[i + 2]) - 0x90));
            // A full-width digit takes three bytes; the last one less 0x90 is its value, so EF BC
            // 95 gives 5.
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty()) return std::nullopt;
    // Leading zeros do not count toward the length: "0000000000000000042" is 42. At most 15
    // significant digits reach strtoll, so neither it nor the negation can overflow.
    const size_t first = digits.find_first_not_of('0');
    // Far past any amount the store takes; kept out of int64 overflow.
    if (first != std::string::npos && digits.size() - first > 15)
        return MAX_SAFE_AMOUNT * (negative ? -1 : 1);
    const int64_t v = std::strtoll(digits.c_str(), nullptr, 10);
    return negative ? -v : v;
}

std::string format_amount(int64_t amount) {
    return (amount < 0 ? "-$" : "$") + format_thousands(amount < 0 ? -amount : amount);
}

// The highest id wins, not the latest date: an expense entered last but dated last month still
// supplies the category.
std::optional<std::string> last_category(DatabaseManager& db) {
    const Rows r = db.fetch_or_empty(
        "SELECT category FROM expenses WHERE category IS NOT NULL AND category <> '' ORDER BY id DESC LIMIT "
        "1");
    if (r.empty()) return std::nullopt;
    return r[0][0].as_text();
}

std::vector<std::string> handler_names(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const Row& r : db.fetch_or_empty("SELECT IFNULL(name,'') FROM staff WHERE status = '在職'"))
        out.push_back(r[0].as_text());
    if (out.empty()) out.emplace_back(NO_STAFF);
    return out;
}

Outcome add_expense(DatabaseManager& db, const NewExpense& in) {
    // Unlike get_date_range, an unreadable date ends the add instead of becoming today. The checks
    // run date, amount, then money_refusal, and the first to fail is the one reported.
    const auto date = date_range::sanitize_date(text::trim(in.date));
    if (!date.valid) return Outcome::failure(std::string(BAD_DATE));
    const auto amount = parse_amount(text::trim(in.amount));
    if (!amount) return Outcome::failure(std::string(BAD_AMOUNT));
    if (auto why = money_refusal({*amount})) return Outcome::failure(*why);
    if (!db.execute_sql(
            "INSERT INTO expenses (date, category, amount, note, staff, timestamp) VALUES (?, ?, ?, ?, ?, ?)",
            {date.date, in.category, *amount, text::trim(in.note), in.staff, now_text()}))
        return Outcome::failure(std::string(backoffice::WRITE_REFUSED));
    return Outcome::success({}, "支出紀錄已建立");
}

Outcome delete_expense(DatabaseManager& db, int64_t id) {
    if (!db.execute_sql("DELETE FROM expenses WHERE id = ?", {id}))
        return Outcome::failure(std::string(backoffice::WRITE_REFUSED));
    return Outcome::success({}, "已刪除該筆支出");
}

}  // namespace tw::expenses
