/*
 * Reads and changes the staff register through SQL, and counts the orders that staff members
 * signed. Reads copy their columns by position into plain structs; writes report success or
 * failure with a message for the user. Where a read decides a write, as in adding or toggling,
 * both run under the database's statement lock. Orders are matched by name text and not by id, so
 * the figures need both names, and orders signed under an earlier name do not follow a rename.
 */
#include "store/staff_ops.h"

#include <mutex>

#include "platform/core/text.h"
#include "store/database.h"
#include "store/money.h"
#include "store/store_util.h"
#include "store/stored_words.h"

namespace tw::staff_ops {
namespace {

constexpr const char* WORKING = "在職";

// Orders carry the signer as text: the intake page writes the short name,
// the phone portal the full name.
constexpr const char* SIGNED_BY = "(staff = ? OR staff = ?) AND IFNULL(staff, '') <> ''";

StaffForm trimmed(StaffForm f) {
    // The pointers lead into the by-value copy, so the trimmed texts land in the form that is
    // returned.
    for (std::string* s : {&f.id, &f.name, &f.short_name, &f.role, &f.phone}) *s = text::trim(*s);
    return f;
}

}  // namespace

std::vector<ListRow> list_staff(DatabaseManager& db, const std::string& search) {
    // IFNULL is needed in the query because NULL LIKE gives NULL: a blank search would otherwise
    // skip a row whose name, short name and phone are all NULL. The pattern is bound once for each
    // of the three columns.
    const std::string pattern = store_util::like_contains(text::trim(search));
    std::vector<ListRow> out;
    for (const Row& r :
         db.fetch_or_empty("SELECT id, name, phone, IFNULL(status, '') FROM staff WHERE "
                           "IFNULL(name, '') LIKE ? ESCAPE '\\' "
                           "OR IFNULL(short_name, '') LIKE ? ESCAPE '\\' OR IFNULL(phone, '') LIKE "
                           "? ESCAPE '\\' ORDER BY rowid",
                           {pattern, pattern, pattern}))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text()});
    return out;
}

std::optional<StaffRecord> read_staff(DatabaseManager& db, const std::string& id) {
    auto rows = db.fetch_or_empty(
        "SELECT id, name, short_name, role, phone, hire_date, password, status, IFNULL(line_uid, ''), "
        "IFNULL(notify_booking, 0) FROM staff WHERE id = ?",
        {id});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows[0];
    // Filled by position: the SELECT list and the fields of StaffRecord must stay in the same
    // order.
    StaffRecord s{r[0].as_text(),    r[1].as_text(), r[2].as_text(),
                  r[3].as_text(),    r[4].as_text(), r[5].as_text(),
                  r[6].as_text(),    r[7].as_text(), text::trim(r[8].as_text()),
                  r[9].as_int() == 1};
    return s;
}

std::string tenure_text(const std::string& hire_date, TimePoint now) {
    // The length test refuses short forms such as "2024-1-5" before they are parsed.
    const auto hired = hire_date.size() == 10 ? day_of(hire_date) : std::nullopt;
    // Both sides are calendar days, so someone hired late yesterday counts 1 day this morning.
    const auto today = day_of(format_local(now, "%Y-%m-%d"));
    if (!hired || !today) return "未知";
    const int64_t days = (*today - *hired).count();
    // Months are blocks of 30 days and years of 365, rounded down: 29 gives days, 59 gives 1
    // month, 364 gives 12 months and 365 gives 1 year.
    if (days < 30) return std::to_string(days) + " 天";
    if (days < 365) return std::to_string(days / 30) + " 個月";
    return std::to_string(days / 365) + " 年";
}

Figures read_figures(DatabaseManager& db, const std::string& name, const std::string& short_name,
                     const std::string& month) {
    Figures f;
    const std::string where = std::string(" WHERE ") + SIGNED_BY;
    // The month is bound first because its placeholder stands before the WHERE clause. substr cuts
    // "2024-05-17" to "2024-05" for the comparison. With no matching order the query still returns
    // one row, holding 0, '' and a NULL sum.
    auto counts = db.fetch_or_empty(
        "SELECT COUNT(*), IFNULL(MAX(date), ''), SUM(CASE WHEN substr(date, 1, 7) = ? "
        "THEN 1 ELSE 0 END) FROM orders" +
            where,
        {month, name, short_name});
    if (!counts.empty()) {
        f.total = safe_int(counts[0][0]);
        f.latest = counts[0][1].as_text();
        f.this_month = safe_int(counts[0][2]);
    }
    // Status (column 4) is passed before total (column 3) because SignedOrder keeps its number
    // last.
    for (const Row& r : db.fetch_or_empty(
             "SELECT oid, date, cust_name, total, status FROM orders" + where + " ORDER BY oid DESC LIMIT 20",
             {name, short_name}))
        f.recent.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[4].as_text(), safe_int(r[3])});
    return f;
}

// Uses the same condition as read_figures, so it counts the same orders as Figures::total.
int64_t count_signed(DatabaseManager& db, const std::string& name, const std::string& short_name) {
    auto rows =
        db.fetch_or_empty(std::string("SELECT COUNT(*) FROM orders WHERE ") + SIGNED_BY, {name, short_name});
    return rows.empty() ? 0 : safe_int(rows[0][0]);
}

// The id is only found free, not reserved; a caller that inserts it must hold the statement lock
// across both steps, as add_staff does.
std::string next_staff_id(DatabaseManager& db, TimePoint now) {
    const std::string base = format_local(now, "%y%m%d%H%M%S");
    auto taken = [&](const std::string& id) {
        return !db.fetch_or_empty("SELECT 1 FROM staff WHERE id = ?", {id}).empty();
    };
    if (!taken(base)) return base;
    for (int n = 1;; ++n) {
        // If "240517093005" is taken, "24051709300501" is tried next; from 10 on the number needs
        // no padding zero.
        const std::string id = base + (n < 10 ? "0" : "") + std::to_string(n);
        if (!taken(id)) return id;
    }
}

Result<std::string> add_staff(DatabaseManager& db, StaffForm form) {
    form = trimmed(std::move(form));
    if (form.name.empty() || form.short_name.empty()) return Result<std::string>::failure(NAMES_REQUIRED_MSG);
    std::lock_guard lk(db.statement_lock());  // the free id and its insert as one step
    // One clock reading serves both the id and the hire date, so they cannot fall on different
    // sides of midnight.
    const TimePoint now = Clock::now();
    const std::string id = next_staff_id(db, now);
    if (!db.execute_sql(
            "INSERT INTO staff (id, name, short_name, role, phone, hire_date, password, status) "
            "VALUES (?, ?, ?, ?, ?, ?, '', ?)",
            {id, form.name, form.short_name, form.role, form.phone, format_local(now, "%Y-%m-%d"), WORKING}))
        return Result<std::string>::failure("❌ 新增失敗，請重試");
    return Result<std::string>::success(id);
}

Outcome update_staff(DatabaseManager& db, StaffForm form) {
    form = trimmed(std::move(form));
    if (form.name.empty() || form.short_name.empty()) return Outcome::failure(NAMES_REQUIRED_MSG);
    // Hire date, password and status are left out of the SET list and so keep their stored values.
    const Outcome done = db.execute_transaction(
        {{"UPDATE staff SET name = ?, short_name = ?, role = ?, phone = ? WHERE id = ?",
          {form.name, form.short_name, form.role, form.phone, form.id},
          "❌ 儲存失敗，資料未變動"}});
    if (!done) return Outcome::failure("❌ 儲存失敗，資料未變動");
    return Outcome::success({}, "儲存成功");
}

Result<std::string> toggle_status(DatabaseManager& db, const std::string& id) {
    // Held over read and write, so two toggles under this lock cannot both start from the same
    // status.
    std::lock_guard lk(db.statement_lock());
    auto rows = db.fetch_sql("SELECT IFNULL(status, '') FROM staff WHERE id = ?", {id});
    // A failed read and an unknown id end in the same message.
    if (!rows || rows->empty()) return Result<std::string>::failure("更新失敗");
    // Any status other than empty or WORKING turns to WORKING, so an unexpected text joins the
    // pair at the first toggle.
    const std::string now = (*rows)[0][0].as_text();
    // An empty status reads as working.
    const std::string next = (now.empty() || now == WORKING) ? std::string(words::STAFF_LEFT) : WORKING;
    if (!db.execute_sql("UPDATE staff SET status = ? WHERE id = ?", {next, id}))
        return Result<std::string>::failure("更新失敗");
    return Result<std::string>::success(next, "員工狀態已更改為: " + next);
}

Outcome delete_staff(DatabaseManager& db, const std::string& id) {
    // Permission rows must go too: next_staff_id looks only at the staff table, so rows left
    // behind would pass to a later member given the same id. Orders are not touched and keep the
    // signer's name.
    const Outcome done =
        db.execute_transaction({{"DELETE FROM staff WHERE id = ?", {id}, "❌ 刪除失敗"},
                                {"DELETE FROM staff_permissions WHERE staff_id = ?", {id}, ""}});
    if (!done) return Outcome::failure("❌ 刪除失敗");
    return Outcome::success({}, "已刪除");
}

}  // namespace tw::staff_ops
