/*
 * Builds the customer list and detail figures from SQL, and guards the writes to a customer with
 * checks that answer in shop-facing text. Adding runs check_form, then check_new_code, then the
 * same-customer test, and inserts only when all three let it through. Editing shares check_form,
 * which also rewrites the birthday into the stored form that the birthday filter depends on.
 * Deleting reads first to give a precise reason, then lets the DELETE statement decide, and reads
 * again if that statement did not go through.
 */
#include "store/customer_ops.h"

#include <chrono>
#include <regex>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/member_level.h"
#include "store/money.h"
#include "store/settings_file.h"
#include "store/store_util.h"
#include "store/stored_words.h"

namespace tw::customer_ops {
namespace {

// IFNULL makes an order with a NULL status count as open; a bare <> would yield NULL and drop it.
// The fragment holds one placeholder, the customer id, which each query using it must bind.
const std::string OPEN_ORDER_COND =
    "cust_id = ? AND IFNULL(status, '') <> '" + std::string(words::ORDER_PICKED_UP) + "'";

// A column name cannot be bound as a parameter, so only these fixed texts reach the SQL, and an
// unknown name gives an empty string, meaning the default order. The cast sorts balances by amount
// even if stored as text, where 1000 would come before 200.
std::string sort_expression(const std::string& col) {
    if (col == "id") return "id";
    if (col == "name") return "name";
    if (col == "phone") return "phone";
    if (col == "bal") return "CAST(balance AS INTEGER)";
    return {};
}

int64_t count_open_orders(DatabaseManager& db, const std::string& id) {
    auto rows = db.fetch_or_empty("SELECT COUNT(*) FROM orders WHERE " + OPEN_ORDER_COND, {id});
    return rows.empty() ? 0 : rows[0][0].as_int();
}

std::string balance_refusal(const std::string& id, int64_t balance) {
    return "代碼 " + id + " 的顧客儲值金餘額為 $" + format_thousands(balance) +
           " (非零)！\n請先退款或沖銷歸零。";
}

std::string open_orders_refusal(const std::string& id, int64_t count) {
    return "代碼 " + id + " 的顧客尚有 " + std::to_string(count) + " 筆未結/未取訂單！\n請先完成出貨。";
}

// The info travels with a refusal too, so the caller can read the outcome and figures as well as
// the message.
Result<DeleteInfo> delete_answer(const std::string& id, DeleteInfo info) {
    switch (info.outcome) {
        case DeleteOutcome::deleted:
            return Result<DeleteInfo>::success(info);
        case DeleteOutcome::balance_not_zero:
            return Result<DeleteInfo>::failure(balance_refusal(id, info.balance), info);
        case DeleteOutcome::open_orders:
            return Result<DeleteInfo>::failure(open_orders_refusal(id, info.open_orders), info);
        case DeleteOutcome::failed:
            break;
    }
    return Result<DeleteInfo>::failure("❌ 刪除失敗", info);
}

std::string now_minutes() {
    return format_local(Clock::now(), "%Y-%m-%d %H:%M");
}

}  // namespace

ListResult fetch_list(DatabaseManager& db, const ListQuery& q, const std::string& month) {
    // NULL LIKE anything is NULL, so without IFNULL a customer lacking both name and phone would
    // never be listed.
    std::string sql =
        "SELECT id, name, phone, tags, balance FROM customers "
        "WHERE (IFNULL(name, '') LIKE ? ESCAPE '\\' OR IFNULL(phone, '') LIKE ? ESCAPE '\\')";
    const std::string pattern = store_util::like_contains(q.search);
    Params params{pattern, pattern};
    if (q.filter == BIRTHDAY_FILTER) {
        // substr counts from 1, so 1990-03-15 gives 03. This relies on the zero-padded form that
        // normalize_birthday produces.
        sql += " AND IFNULL(birthday, '') <> '' AND substr(birthday, 6, 2) = ?";
        params.emplace_back(month);
    } else if (!q.filter.empty() && q.filter != ALL_TAGS) {
        // Whole tags only: the tag text wrapped in commas holds ",tag,".
        sql += " AND (',' || IFNULL(tags, '') || ',') LIKE ? ESCAPE '\\'";
        // The filter VIP becomes %,VIP,% and matches a customer tagged VIP but not one tagged only
        // VIP2.
        params.emplace_back("%," + store_util::escape_like(q.filter) + ",%");
    }
    const std::string sort = sort_expression(q.sort_col);
    if (!sort.empty())
        sql += " ORDER BY " + sort + (q.sort_reverse ? " DESC" : " ASC") + ", created_at DESC, rowid DESC";
    else
        sql += " ORDER BY created_at DESC, rowid DESC";
    sql += " LIMIT ?";
    // Asks for one row more than is listed: with a limit of 500, a 501st row proves there are more
    // without a second counting query.
    params.emplace_back(LIST_LIMIT + 1);

    ListResult out;
    for (const auto& r : db.fetch_or_empty(sql, params)) {
        // The extra row only sets the flag and is never added to the list.
        if (static_cast<int>(out.rows.size()) == LIST_LIMIT) {
            out.truncated = true;
            break;
        }
        out.rows.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), safe_int(r[4])});
    }
    return out;
}

std::optional<CustomerRecord> read_customer(DatabaseManager& db, const std::string& id) {
    auto rows = db.fetch_or_empty(
        "SELECT id, name, phone, balance, note, created_at, birthday, address, tags, updated_at, line_uid "
        "FROM customers WHERE id = ?",
        {id});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows[0];
    CustomerRecord c;
    c.id = r[0].as_text();
    c.name = r[1].as_text();
    c.phone = r[2].as_text();
    c.balance = safe_int(r[3]);
    c.note = r[4].as_text();
    c.created_at = r[5].as_text();
    c.birthday = r[6].as_text();
    c.address = r[7].as_text();
    c.tags = r[8].as_text();
    c.updated_at = r[9].as_text();
    c.line_uid = r[10].as_text();
    return c;
}

int64_t read_balance(DatabaseManager& db, const std::string& id) {
    auto rows = db.fetch_or_empty("SELECT balance FROM customers WHERE id = ?", {id});
    // A missing customer and a zero balance look the same here; delete_customer runs its own query
    // because it must tell them apart.
    return (rows.empty() || rows[0].empty()) ? 0 : safe_int(rows[0][0]);
}

Result<std::string> read_line_uid(DatabaseManager& db, const std::string& id) {
    const auto rows = db.fetch_sql("SELECT line_uid FROM customers WHERE id = ?", {id});
    if (!rows) return Result<std::string>::failure(rows.message);
    // A NULL id and a missing customer are both a successful empty answer, so a failure means only
    // that the read itself failed.
    if (rows->empty() || (*rows)[0][0].is_null()) return Result<std::string>::success();
    return Result<std::string>::success(text::trim((*rows)[0][0].as_text()));
}

DetailFigures read_figures(DatabaseManager& db, const std::string& id, const std::string& today) {
    DetailFigures f;
    const CustomerOrderStats s = customer_order_stats(db, id);
    f.order_count = s.count;
    f.lifetime_total = s.total;
    // SUM over no rows is NULL, hence the COALESCE. Dates are compared as text, which works for
    // year-month-day: with today 2024-03-10, an order expected on 2024-03-09 is overdue and one
    // expected on 2024-03-10 is not. Blank dates are excluded first because an empty string sorts
    // before any date. The parameter today comes first since its placeholder stands in the SELECT
    // list.
    auto pend = db.fetch_or_empty(
        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN IFNULL(expected_date, '') <> '' AND expected_date < ? "
        "THEN 1 ELSE 0 END), 0) FROM orders WHERE cust_id = ? AND status = ?",
        {today, id, std::string(words::ORDER_PENDING)});
    if (!pend.empty()) {
        f.pending = pend[0][0].as_int();
        f.overdue = pend[0][1].as_int();
    }
    // RecentOrder declares status before total, so columns 3 and 2 are taken in swapped order.
    for (const auto& r :
         db.fetch_or_empty("SELECT oid, date, total, status FROM orders WHERE cust_id = ? ORDER "
                           "BY date DESC, oid DESC LIMIT 5",
                           {id}))
        f.recent.push_back({r[0].as_text(), r[1].as_text(), r[3].as_text(), safe_int(r[2])});
    return f;
}

std::optional<std::pair<std::string, std::string>> compute_member_level(int64_t total_spent,
                                                                        int64_t visit_count) {
    // The settings are read on each call, so a changed grading rule applies to the next customer
    // shown.
    const GradingSystem g = parse_grading_system(read_ui_settings());
    if (!g.enabled) return std::nullopt;
    auto best = best_member_level(g.levels, total_spent, visit_count);
    if (!best) return std::nullopt;
    // A level saved without a name is shown under a general word for member.
    return std::make_pair(best->name.empty() ? std::string("會員") : best->name,
                          member_rate_text(best->discount));
}

std::optional<std::string> normalize_birthday(std::string_view text) {
    std::string s(text);
    // Empty is a valid answer, distinct from none, because the birthday is optional.
    if (s.empty()) return s;
    for (char& c : s)
        if (c == '/') c = '-';
    // The pattern caps the digits at four, two and two, so the stoi calls below cannot overflow.
    // It is static so that it is compiled only once.
    static const std::regex form(R"(^(\d{4})-(\d{1,2})-(\d{1,2})$)");
    std::smatch m;
    if (!std::regex_match(s, m, form)) return std::nullopt;
    const int y = std::stoi(m[1]);
    const unsigned mo = static_cast<unsigned>(std::stoi(m[2]));
    const unsigned d = static_cast<unsigned>(std::stoi(m[3]));
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{mo}, std::chrono::day{d}};
    // Rejects dates that fit the pattern but do not exist: 2023-02-29 fails while 2024-02-29
    // passes.
    if (!ymd.ok()) return std::nullopt;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, mo, d);
    return std::string(buf);
}

std::optional<std::string> too_long(std::initializer_list<TypedField> fields) {
    for (const TypedField& f : fields) {
        // An unchanged value is skipped before its length is looked at. The length is in code
        // points, so a Chinese character counts as one and not as its three UTF-8 bytes.
        if (f.typed == f.stored || text::utf8_length(f.typed) <= f.bound.max_chars) continue;
        // The form shows a stored value trimmed; it comes back so.
        if (!f.stored.empty() && f.typed == text::trim(f.stored)) continue;
        return "「" + std::string(f.bound.label) + "」太長(最多 " + std::to_string(f.bound.max_chars) +
               " 字)";
    }
    return std::nullopt;
}

std::optional<std::string> check_form(DatabaseManager& db, CustomerForm& form, bool adding) {
    if (form.name.empty()) return std::string("姓名必填");
    if (form.phone.empty()) return std::string("電話必填");
    // Stays blank when adding, so the length bounds then apply to all the fields passed below.
    CustomerRecord stored;
    if (!adding)
        if (auto c = read_customer(db, form.id)) stored = std::move(*c);
    if (auto refusal = too_long({{CODE_FIELD, form.id, stored.id},
                                 {NAME_FIELD, form.name, stored.name},
                                 {PHONE_FIELD, form.phone, stored.phone},
                                 {LINE_UID_FIELD, form.line_uid, stored.line_uid},
                                 {ADDRESS_FIELD, form.address, stored.address},
                                 {NOTE_FIELD, form.note, stored.note}}))
        return refusal;
    auto birthday = normalize_birthday(form.birthday);
    if (!birthday) return std::string("生日格式錯誤，請用 YYYY-MM-DD (可留空)");
    // Written back into the caller's form, so the statement that follows stores the padded date
    // and not the typed text.
    form.birthday = *birthday;
    // Customers without a LINE id share the empty value, so it must not be tested for a clash.
    if (!form.line_uid.empty()) {
        // An edit leaves out the customer's own row so that it can keep its id. A new customer has
        // no row yet, and its code is still unchecked here, so no typed code is excluded.
        auto rows = db.fetch_or_empty("SELECT name FROM customers WHERE line_uid = ? AND id <> ? LIMIT 1",
                                      {form.line_uid, adding ? std::string() : form.id});
        if (!rows.empty()) return "❌ 此 LINE UID 已綁定於顧客「" + rows[0][0].as_text() + "」";
    }
    return std::nullopt;
}

std::optional<std::string> check_new_code(DatabaseManager& db, const std::string& code) {
    if (code.empty()) return std::string("顧客代碼必填");
    const std::string taken = "❌ 代碼「" + code + "」已被使用,請換一個";
    // Records are tied to a customer by code alone: read_figures, for one, selects orders by
    // cust_id, so a reused code would show the former customer's orders under the new one.
    for (const auto& t : CODE_TABLES) {
        auto rows = db.fetch_sql(
            "SELECT 1 FROM " + quote_ident(t[0]) + " WHERE " + quote_ident(t[1]) + " = ? LIMIT 1", {code});
        if (rows && !rows->empty()) return taken;
    }
    return std::nullopt;
}

bool same_customer_exists(DatabaseManager& db, const std::string& name, const std::string& phone) {
    return !db.fetch_or_empty("SELECT 1 FROM customers WHERE name = ? AND phone = ? LIMIT 1", {name, phone})
                .empty();
}

// The form is taken by value because check_form changes it.
Result<AddOutcome> add_customer(DatabaseManager& db, CustomerForm f, bool allow_duplicate) {
    using R = Result<AddOutcome>;
    if (auto refusal = check_form(db, f, true)) return R::failure(*refusal, AddOutcome::refused);
    if (auto refusal = check_new_code(db, f.id)) return R::failure(*refusal, AddOutcome::refused);
    // Tested last, so a duplicate answer means the other checks have passed and staff need only
    // confirm. The caller then repeats the call with allow_duplicate set, and the checks run
    // again.
    if (!allow_duplicate && same_customer_exists(db, f.name, f.phone))
        return R::failure("資料庫中已存在此客戶，確定要重複新增嗎？", AddOutcome::duplicate);
    // A new customer starts with a zero balance and no tags, whatever the form holds.
    const bool ok = db.execute_sql(
        "INSERT INTO customers (id, name, phone, note, created_at, balance, birthday, address, tags, "
        "updated_at, line_uid) VALUES (?, ?, ?, ?, ?, 0, ?, ?, '', ?, ?)",
        {f.id, f.name, f.phone, f.note, today_text(), f.birthday, f.address, now_minutes(), f.line_uid});
    if (!ok) return R::failure("❌ 新增失敗，請重試", AddOutcome::refused);
    return R::success(AddOutcome::added, "新增成功");
}

// Balance, tags and created_at are not in the UPDATE, so saving the form cannot overwrite a top-up
// or a tag change made while it was open.
Outcome update_customer(DatabaseManager& db, CustomerForm f) {
    if (auto refusal = check_form(db, f, false)) return Outcome::failure(*refusal);
    // Guarded: a customer deleted meanwhile is a failure, not a silent no-op.
    const auto done = db.execute_transaction(
        {{"UPDATE customers SET name = ?, phone = ?, birthday = ?, address = ?, note = ?, updated_at = ?, "
          "line_uid = ? WHERE id = ?",
          {f.name, f.phone, f.birthday, f.address, f.note, now_minutes(), f.line_uid, f.id},
          "顧客已不存在"}});
    if (!done) return Outcome::failure("❌ 更新失敗，資料未變動");
    return Outcome::success({}, "更新成功");
}

Result<DeleteInfo> delete_customer(DatabaseManager& db, const std::string& id) {
    DeleteInfo res;
    auto bal = db.fetch_sql("SELECT balance FROM customers WHERE id = ?", {id});
    if (!bal) return delete_answer(id, res);  // unreadable: failed
    // No row is not a refusal yet: orders left under the code are still looked at before the
    // answer is deleted.
    if (!bal->empty() && safe_int((*bal)[0][0]) != 0) {
        res.outcome = DeleteOutcome::balance_not_zero;
        res.balance = safe_int((*bal)[0][0]);
        return delete_answer(id, res);
    }
    // The count is stored in the result as it is tested, because the refusal text quotes it.
    if ((res.open_orders = count_open_orders(db, id)) > 0) {
        res.outcome = DeleteOutcome::open_orders;
        return delete_answer(id, res);
    }
    if (bal->empty()) {  // gone already: nothing left to delete
        res.outcome = DeleteOutcome::deleted;
        return delete_answer(id, res);
    }
    // The checks again inside the statement, so a top-up or an order that
    // arrives after the reads above still stops the delete.
    const bool ok = db.execute_transaction(
                          {{"DELETE FROM customers WHERE id = ? AND CAST(IFNULL(balance, 0) AS INTEGER) = 0 "
                            "AND NOT EXISTS (SELECT 1 FROM orders WHERE " +
                                OPEN_ORDER_COND + ")",
                            {id, id},
                            "顧客餘額或訂單已變動"}})
                        .ok;
    if (ok) {
        res.outcome = DeleteOutcome::deleted;
        return delete_answer(id, res);
    }
    // The statement did not go through, so the state is read once more to name the cause, in the
    // same order as the first checks: balance, then open orders.
    auto again = db.fetch_sql("SELECT balance FROM customers WHERE id = ?", {id});
    if (again && !again->empty() && safe_int((*again)[0][0]) != 0) {
        res.outcome = DeleteOutcome::balance_not_zero;
        res.balance = safe_int((*again)[0][0]);
    } else if ((res.open_orders = count_open_orders(db, id)) > 0) {
        res.outcome = DeleteOutcome::open_orders;
    } else if (again && again->empty()) {
        res.outcome = DeleteOutcome::deleted;  // removed meanwhile by another window
    } else {
        // Reached when no balance, open order or missing row explains it, for example when the
        // write itself failed or the balance could not be read again.
        res.outcome = DeleteOutcome::failed;
    }
    return delete_answer(id, res);
}

}  // namespace tw::customer_ops
