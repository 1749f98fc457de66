/*
 * Keeps expense rules in their own table and copies those that are due into the expenses table.
 * Each rule remembers the last month it was booked for, and that mark decides whether a later run
 * skips it. Adding, listing and generating create the table first if needed, while deleting only
 * switches a rule off. A rule added with its day already past is booked by the next run in the
 * same month.
 */
#include "store/recurring_expenses.h"

#include <cstdio>

#include "platform/core/text.h"
#include "store/backoffice.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/money.h"

namespace tw::recurring {

bool ensure_recurring_table(DatabaseManager& db) {
    return db.execute_sql(
        "CREATE TABLE IF NOT EXISTS recurring_expenses (id INTEGER PRIMARY KEY AUTOINCREMENT, category TEXT, "
        "amount INTEGER, note TEXT, day INTEGER DEFAULT 1, last_gen_ym TEXT DEFAULT '', active INTEGER "
        "DEFAULT 1)");
}

int generate_recurring_expenses(DatabaseManager& db) {
    ensure_recurring_table(db);
    const std::string today = today_text();
    // Cuts by position, so the date must read YYYY-MM-DD: "2025-03-09" gives month "2025-03" and
    // day 9.
    const std::string month = today.substr(0, 7);
    const int64_t d = std::stoll(today.substr(8, 2));
    int booked = 0;
    for (const Row& r : db.fetch_or_empty("SELECT id, IFNULL(category,''), amount, IFNULL(note,''), "
                                          "IFNULL(day,0), IFNULL(last_gen_ym,'') FROM recurring_expenses "
                                          "WHERE active = 1 ORDER BY id")) {
        int64_t day = safe_int(r[4]);
        // A stored day that is missing, zero or negative counts as the 1st, so the rule is due all
        // month.
        if (day <= 0) day = 1;
        // Only the current month is compared, so a month in which this never ran is not booked
        // afterwards.
        if (r[5].as_text() == month || d < day) continue;
        char date[16];
        // The expense carries the rule's day, not the day of the run: day 5 generated on 9 March
        // is dated the 5th.
        std::snprintf(date, sizeof date, "%s-%02d", month.c_str(), static_cast<int>(day));
        // The expense and the month mark go into one transaction. An expense without its mark
        // would be booked again on the next run, and a mark without its expense would lose the
        // month.
        const Outcome done = db.execute_transaction(
            {{"INSERT INTO expenses (date, category, amount, note, staff, timestamp) VALUES (?, ?, ?, ?, ?, "
              "?)",
              {std::string(date), r[1].as_text(), safe_int(r[2]), r[3].as_text() + std::string(NOTE_MARK),
               std::string(AUTO_STAFF), now_text()},
              ""},
             // Guarded, so a month is booked once even if two loads meet.
             {"UPDATE recurring_expenses SET last_gen_ym = ? WHERE id = ? AND IFNULL(last_gen_ym,'') <> ?",
              {month, r[0].as_int(), month},
              "already booked"}});
        // A failed rule is not counted and does not stop the ones after it; without its mark it is
        // tried again on the next run.
        if (done.ok) ++booked;
    }
    return booked;
}

std::vector<Rule> list_rules(DatabaseManager& db) {
    ensure_recurring_table(db);
    std::vector<Rule> out;
    for (const Row& r :
         db.fetch_or_empty("SELECT id, IFNULL(category,''), amount, IFNULL(day,0), IFNULL(note,'') "
                           "FROM recurring_expenses WHERE active = 1 ORDER BY day, id"))
        out.push_back({r[0].as_int(), r[1].as_text(), safe_int(r[2]), r[3].as_int(), r[4].as_text()});
    return out;
}

Outcome add_rule(DatabaseManager& db, const std::string& category, std::string_view amount_text,
                 std::string_view day_text, std::string_view note) {
    const int64_t amount = safe_int(amount_text);
    const int64_t day = safe_int(day_text);
    if (amount <= 0) return Outcome::failure("金額需大於 0");
    // February has at least 28 days, so each month reaches the chosen day.
    if (day < 1 || day > 28) return Outcome::failure("日期請填 1~28(避開月底)");
    if (auto why = money_refusal({amount})) return Outcome::failure(*why);
    // The insert is not tried if the table could not be created, and both failures give the same
    // refusal.
    if (!ensure_recurring_table(db) ||
        !db.execute_sql("INSERT INTO recurring_expenses (category, amount, note, day, last_gen_ym, active) "
                        "VALUES (?, ?, ?, ?, '', 1)",
                        {category, amount, text::trim(note), day}))
        return Outcome::failure(std::string(backoffice::WRITE_REFUSED));
    return Outcome::success({}, "已新增固定支出");
}

Outcome delete_rule(DatabaseManager& db, int64_t id) {
    // The row is kept with active = 0, which the generating and listing queries both filter out.
    if (!db.execute_sql("UPDATE recurring_expenses SET active = 0 WHERE id = ?", {id}))
        return Outcome::failure(std::string(backoffice::WRITE_REFUSED));
    return Outcome::success({}, "已刪除");
}

}  // namespace tw::recurring
