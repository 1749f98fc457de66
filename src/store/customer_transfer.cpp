/*
 * Writes the customer register to a spreadsheet and takes mapped records back in. The export reads
 * all rows first, so a failed read or an empty register ends before a writer is made. The import
 * reads the register and the codes in use, plans an insert, a LINE id update or a skip for each
 * named record in memory, then runs the plan as one transaction. Since the plan rests on that
 * earlier reading, its statements check the LINE ids again, and one bound in between undoes the
 * whole run.
 */
#include "store/customer_transfer.h"

#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "sheet/writer.h"
#include "store/clock.h"
#include "store/customer_ops.h"
#include "store/database.h"
#include "store/money.h"

namespace tw::customer_transfer {
namespace {

using sheet::import_mapping::clean_phone;
using sheet::import_mapping::MappedRecord;

struct Column {
    const char* header;
    bool number;
};
// Matched by position with the SELECT in export_customers: value c of a row goes under header c,
// so both lists must change together.
constexpr Column EXPORT_COLUMNS[] = {
    {"代碼", false},   {"姓名", false}, {"電話", false}, {"餘額", true},  {"備註", false},
    {"建立日", false}, {"生日", false}, {"地址", false}, {"標籤", false}, {"LINE UID", false},
};

// Fits only failures met before the first write, because it tells staff the data is untouched;
// import_customers uses it for its two reads.
std::string failed_run(const std::string& error) {
    return "錯誤: " + error + " (資料未受影響)";
}

// Ids of this run's second that some table of the code rule already holds.
Result<std::set<std::string>> taken_ids(DatabaseManager& db, const std::string& prefix) {
    std::set<std::string> taken;
    for (const auto& t : customer_ops::CODE_TABLES) {
        // The cast lets a code stored as an integer be compared as text. The 12 in the query is
        // the length of the prefix: a run at 2031-02-03 04:05:06 looks for "310203040506".
        const std::string col = "CAST(" + quote_ident(t[1]) + " AS TEXT)";
        auto rows = db.fetch_sql(
            "SELECT DISTINCT " + col + " FROM " + quote_ident(t[0]) + " WHERE substr(" + col + ", 1, 12) = ?",
            {prefix});
        if (!rows) {
            // Tables other than the register may not exist yet in an old file.
            if (std::string_view(t[0]) == "customers")
                return Result<std::set<std::string>>::failure(rows.message);
            continue;
        }
        for (const auto& r : *rows) taken.insert(r[0].as_text());
    }
    return Result<std::set<std::string>>::success(std::move(taken));
}

}  // namespace

Result<ExportOutcome> export_customers(DatabaseManager& db, const std::filesystem::path& file) {
    using R = Result<ExportOutcome>;
    auto rows = db.fetch_sql(
        "SELECT id, name, phone, balance, note, created_at, birthday, address, tags, line_uid FROM customers",
        {});
    if (!rows) return R::failure(rows.message, ExportOutcome::failed);
    if (rows->empty()) return R::failure(std::string(NOTHING_TO_EXPORT), ExportOutcome::empty);

    sheet::Writer w(file);
    w.add_sheet("顧客資料");
    const auto head = w.style([] {
        sheet::Style st;
        st.bold = true;
        st.border = true;
        st.align = sheet::Align::center;
        return st;
    }());
    for (uint16_t c = 0; c < std::size(EXPORT_COLUMNS); ++c) w.text(0, c, EXPORT_COLUMNS[c].header, head);
    uint32_t r = 1;
    for (const auto& row : *rows) {
        for (uint16_t c = 0; c < std::size(EXPORT_COLUMNS); ++c) {
            // NULL and empty text leave the cell unwritten, while a balance of 0 is still written
            // as a number.
            if (row[c].is_null()) continue;
            if (EXPORT_COLUMNS[c].number) {
                w.number(r, c, static_cast<double>(safe_int(row[c])));
            } else if (std::string v = row[c].as_text(); !v.empty()) {
                w.text(r, c, v);
            }
        }
        ++r;
    }
    const sheet::WriteOutcome out = w.save();
    if (!out.ok) return R::failure(out.error, ExportOutcome::failed);
    return R::success(ExportOutcome::written, "匯出成功！");
}

Result<ImportCounts> import_customers(DatabaseManager& db, const std::vector<MappedRecord>& records) {
    using R = Result<ImportCounts>;
    // One clock reading gives both the code prefix and the creation date, so a run that crosses
    // midnight does not mix two days.
    const TimePoint start = Clock::now();
    const std::string prefix = format_local(start, "%y%m%d%H%M%S");
    const std::string today = format_local(start, "%Y-%m-%d");

    auto stored = db.fetch_sql(
        "SELECT id, IFNULL(name, ''), IFNULL(phone, ''), IFNULL(line_uid, '') FROM customers ORDER BY rowid",
        {});
    if (!stored) return R::failure(failed_run(stored.message));
    struct Existing {
        std::string id;
        // As it stood when the register was read; customers bound later in the run are tracked in
        // bound_now instead.
        bool has_uid = false;
    };
    // First customer of each (name, cleaned phone); every LINE id on file.
    std::map<std::pair<std::string, std::string>, Existing> by_key;
    std::set<std::string> held_uids;
    for (const auto& row : *stored) {
        const std::string uid = row[3].as_text();
        // try_emplace keeps the entry already there and the rows come in rowid order, so of two
        // customers with the same name and cleaned phone only the earlier one can be matched.
        by_key.try_emplace({row[1].as_text(), clean_phone(row[2].as_text())},
                           Existing{row[0].as_text(), !uid.empty()});
        if (!uid.empty()) held_uids.insert(uid);
    }
    auto taken = taken_ids(db, prefix);
    if (!taken) return R::failure(failed_run(taken.message));

    ImportCounts n;
    Ops ops;
    std::set<std::pair<std::string, std::string>> planned;
    std::set<std::string> claimed;
    std::set<std::string> bound_now;
    int seq = 0;
    for (const auto& rec : records) {
        // A record without a name is passed over and appears in none of the counts.
        if (rec.name.empty()) continue;
        const std::pair<std::string, std::string> key{rec.name, rec.phone};
        // planned holds only customers this run will add, so this stops a second insert; repeats
        // of a stored customer go on to the lookup below.
        if (planned.contains(key)) {
            ++n.skipped;
            continue;
        }
        const std::string& uid = rec.line_uid;
        if (auto found = by_key.find({rec.name, clean_phone(rec.phone)}); found != by_key.end()) {
            const Existing& c = found->second;
            // A customer this run binds already counts as bound.
            const bool free_customer = !c.has_uid && !bound_now.contains(c.id);
            // Both sides must be free: the customer has no LINE id and nobody holds or has claimed
            // this one. If two records match one unbound customer with ids U1 and U2, U1 is bound
            // and the second record counts as skipped.
            if (!uid.empty() && free_customer && !claimed.contains(uid) && !held_uids.contains(uid)) {
                // Guarded: bound meanwhile, by this customer or another, fails the run.
                ops.push_back(
                    {"UPDATE customers SET line_uid = ? WHERE id = ? AND IFNULL(line_uid, '') = '' "
                     "AND NOT EXISTS (SELECT 1 FROM customers WHERE line_uid = ?)",
                     {uid, c.id, uid},
                     std::string(WRITE_FAILED)});
                claimed.insert(uid);
                bound_now.insert(c.id);
                ++n.bound;
            } else {
                ++n.skipped;
            }
            continue;
        }
        // A new customer whose LINE id belongs to someone else is left out entirely, not added
        // without the id.
        if (!uid.empty() && (held_uids.contains(uid) || claimed.contains(uid))) {
            ++n.skipped;
            continue;
        }
        std::string id;
        // seq runs on across records, so codes never repeat within the run, and codes already in
        // use are stepped over. If prefix + "000" is taken, the first new customer gets "001";
        // after "999" the number simply grows to four digits.
        do {
            char num[16];
            std::snprintf(num, sizeof num, "%03d", seq++);
            id = prefix + num;
        } while (taken->contains(id));
        // The last three parameters are all uid: the stored value, the blank test and the lookup.
        // A blank uid always inserts; one bound since the reading selects no row, so the guard
        // sees zero changes and rolls everything back.
        ops.push_back(
            {"INSERT INTO customers (id, name, phone, note, created_at, balance, birthday, address, "
             "tags, updated_at, line_uid) SELECT ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ? "
             "WHERE ? = '' OR NOT EXISTS (SELECT 1 FROM customers WHERE line_uid = ?)",
             {id, rec.name, rec.phone, rec.note, today, rec.birthday, rec.address, rec.tags, today + " 00:00",
              uid, uid, uid},
             std::string(WRITE_FAILED)});
        planned.insert(key);
        if (!uid.empty()) claimed.insert(uid);
        ++n.added;
    }
    // With nothing planned no transaction is opened and the run still succeeds. The counts sent
    // with a failure are the planned ones; none of those changes were kept.
    if (!ops.empty() && !db.execute_transaction(ops).ok) return R::failure(std::string(WRITE_FAILED), n);
    return R::success(n);
}

}  // namespace tw::customer_transfer
