// The archive of deleted orders. A deleted order keeps its money history in
// the ledger under its number, so the order can be put back.
#include "store/void_archive.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "platform/core/text.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/payment_ledger.h"
#include "store/store_util.h"
#include "store/stored_words.h"

namespace tw {
namespace {

using OJson = nlohmann::ordered_json;

// NULL, integer and real keep their kind in the JSON, and whatever is left is written as text.
// from_json relies on this to bind the same kind of value when the order is put back.
OJson to_json(const Value& v) {
    if (v.is_null()) return nullptr;
    if (v.is_int()) return v.as_int();
    if (v.is_real()) return v.as_real();
    return v.as_text();
}

// The way back from to_json. A boolean becomes 1 or 0, and an array or object, which to_json does
// not write, is kept as its JSON text instead of being dropped.
Value from_json(const OJson& j) {
    if (j.is_null()) return Value();
    if (j.is_boolean()) return Value(j.get<bool>() ? 1 : 0);
    if (j.is_number_integer()) return Value(static_cast<long long>(j.get<int64_t>()));
    if (j.is_number_unsigned()) return Value(static_cast<long long>(j.get<uint64_t>()));
    if (j.is_number_float()) return Value(j.get<double>());
    if (j.is_string()) return Value(j.get<std::string>());
    return Value(j.dump());
}

// Makes the whole delete fail: an order whose copy could not be read must not
// be deleted without its archive row.
TransactionOp blocking_op(const std::string& oid) {
    // WHERE 0 matches no row, so this update can never change anything. The text beside it is what
    // the staff read when the transaction is refused for that reason.
    return {"UPDATE voided_orders SET id = id WHERE 0",
            {},
            "❌ 讀不到訂單 " + oid + " 的資料,為了不遺失紀錄,這次沒有刪除"};
}

// Two columns give two quoted names with a comma between them. The order of `cols` is the order of
// the cells read, or of the values bound, so callers must walk the same list.
std::string cols_sql(const std::vector<std::string>& cols) {
    std::string out;
    for (size_t i = 0; i < cols.size(); ++i) out += (i ? ", " : "") + quote_ident(cols[i]);
    return out;
}

// One mark per value: 3 gives "?, ?, ?" and 0 gives an empty string.
std::string placeholders(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
    return out;
}

// Used for reads that fail before the restore has written anything, which is what makes its "not
// restored" true.
constexpr const char* RESTORE_READ_FAILED = "❌ 讀取資料失敗,沒有還原(請稍後再試)";

}  // namespace

// The statements all say IF NOT EXISTS, so a repeated call changes nothing. In maintenance nothing
// is created: the answer is whether the table is there, and a check that fails counts as no.
bool void_archive::ensure_void_archive(DatabaseManager& db) {
    std::lock_guard lk(db.statement_lock());
    // No writes while an update is staged; an existing table still serves reads.
    if (db.in_maintenance()) return store_util::table_exists(db, "voided_orders").value_or(false);
    try {
        for (const char* sql : VOID_ARCHIVE_DDL) db.run_statement(sql, {});
        return true;
    } catch (const std::exception& e) {
        spdlog::error("建立作廢紀錄資料表失敗: {}", e.what());
        return false;
    }
}

// Reads the orders now and returns the writes for later, so nothing is archived until the caller
// runs the list. Each number adds one insert, one blocking op when a read failed, or nothing when
// no such order exists.
Ops void_archive::build_void_archive_ops(DatabaseManager& db, const std::vector<std::string>& oids,
                                         const std::string& operator_name, const std::string& reason) {
    Ops ops;
    void_archive::ensure_void_archive(db);
    // Taken once, so orders deleted together carry the same voided_at.
    const std::string now = now_text();
    // Held over the whole loop, so an order, its items and its photos are read as one state, with
    // no other holder of this lock writing in between.
    std::lock_guard lk(db.statement_lock());
    // The columns come from the tables as they are now, so a column added later is archived with
    // no change here.
    auto order_cols = store_util::table_columns(db, "orders");
    auto item_cols = store_util::table_columns(db, "order_items");
    for (const auto& oid : oids) {
        if (!order_cols || !item_cols || order_cols->empty()) {
            ops.push_back(blocking_op(oid));
            continue;
        }
        auto order = db.fetch_sql("SELECT " + cols_sql(*order_cols) + " FROM orders WHERE oid = ?", {oid});
        if (!order) {
            ops.push_back(blocking_op(oid));
            continue;
        }
        // Nothing to copy, and no reason to stop the other orders in the batch.
        if (order->empty()) continue;
        auto items = db.fetch_sql(
            "SELECT " + cols_sql(*item_cols) + " FROM order_items WHERE oid = ? ORDER BY id", {oid});
        auto photos = db.fetch_sql("SELECT file_name FROM order_photos WHERE oid = ? ORDER BY id", {oid});
        // An order without items or photos is normal and gives empty arrays. Only a failed read
        // blocks the delete.
        if (!items || !photos) {
            ops.push_back(blocking_op(oid));
            continue;
        }
        OJson order_obj = OJson::object();
        const Row& row = order->front();
        // row[i] belongs to (*order_cols)[i] because the SELECT was built from this same list.
        for (size_t i = 0; i < order_cols->size(); ++i) order_obj[(*order_cols)[i]] = to_json(row[i]);
        OJson items_arr = OJson::array();
        for (const Row& r : *items) {
            OJson it = OJson::object();
            for (size_t i = 0; i < item_cols->size(); ++i) it[(*item_cols)[i]] = to_json(r[i]);
            items_arr.push_back(std::move(it));
        }
        OJson photos_arr = OJson::array();
        for (const Row& r : *photos) photos_arr.push_back(r[0].as_text());
        OJson data = {{"order", order_obj}, {"items", items_arr}, {"photos", photos_arr}};

        // Picks a cell of the order row by column name. A column the table does not have gives an
        // empty string, so the insert below still has a value to bind.
        auto col = [&](const char* name) -> std::string {
            for (size_t i = 0; i < order_cols->size(); ++i)
                if ((*order_cols)[i] == name) return row[i].as_text();
            return "";
        };
        // The separate columns serve the list and its search, while data_json is what a restore
        // reads. The order's `date` is stored as order_date. The `replace` handler writes a
        // replacement character for bytes that are not valid UTF-8, where the default handler
        // would throw.
        ops.push_back(
            {"INSERT INTO voided_orders (oid, voided_at, operator, reason, cust_id, cust_name, phone, total, "
             "payment_method, paid_at, status, order_date, item_count, data_json) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {oid, now, operator_name, reason, col("cust_id"), col("cust_name"), col("phone"),
              safe_int(col("total")), col("payment_method"), col("paid_at"), col("status"), col("date"),
              static_cast<int64_t>(items->size()),
              data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)},
             ""});
    }
    return ops;
}

// Newest first by archive id, at most `limit` rows. Each filter adds its SQL and its parameters
// together, so the marks and the values stay in step. When the archive is not available the list
// is empty.
std::vector<void_archive::VoidedOrderRecord> void_archive::voided_orders(DatabaseManager& db,
                                                                         const std::optional<std::string>& s,
                                                                         const std::optional<std::string>& e,
                                                                         const std::string& keyword,
                                                                         int limit) {
    std::vector<VoidedOrderRecord> out;
    if (!void_archive::ensure_void_archive(db)) return out;
    // WHERE 1=1 lets each optional filter begin with AND, whichever of them are present.
    std::string sql =
        "SELECT id, oid, voided_at, operator, reason, cust_name, phone, total, payment_method, status, "
        "order_date, item_count, restored_at, restored_by FROM voided_orders WHERE 1=1";
    Params params;
    if (s && !s->empty()) {
        sql += " AND voided_at >= ?";
        params.emplace_back(*s);
    }
    if (e && !e->empty()) {
        sql += " AND voided_at <= ?";
        // Times are compared as text, and a day followed by a clock time sorts after the bare day.
        // Without the added time, orders voided on the end day would drop out. `e` must therefore
        // be a day with no time.
        params.emplace_back(*e + " 23:59:59");
    }
    const std::string kw = text::trim(keyword);
    if (!kw.empty()) {
        // instr looks for the keyword as it stands, so % and _ are not wildcards as they would be
        // with LIKE. One mark per column, hence the keyword is bound three times.
        sql +=
            " AND (instr(IFNULL(oid,''), ?) > 0 OR instr(IFNULL(cust_name,''), ?) > 0 OR "
            "instr(IFNULL(phone,''), ?) > 0)";
        params.insert(params.end(), {kw, kw, kw});
    }
    sql += " ORDER BY id DESC LIMIT ?";
    params.emplace_back(limit);
    // The indexes follow the SELECT list above, so a column added in its middle shifts the ones
    // after it.
    for (const Row& r : db.fetch_or_empty(sql, params)) {
        VoidedOrderRecord v;
        v.id = r[0].as_int();
        v.oid = r[1].as_text();
        v.voided_at = r[2].as_text();
        v.operator_name = r[3].as_text();
        v.reason = r[4].as_text();
        v.cust_name = r[5].as_text();
        v.phone = r[6].as_text();
        v.total = r[7].as_int();
        v.payment_method = r[8].as_text();
        v.status = r[9].as_text();
        v.order_date = r[10].as_text();
        v.item_count = r[11].as_int();
        v.restored_at = r[12].as_text();
        v.restored_by = r[13].as_text();
        out.push_back(std::move(v));
    }
    return out;
}

// Looks at the orders table and not at restored_at, so an order put back and then deleted again
// counts as voided. Both tests sit in one statement and see the same state.
Result<bool> void_archive::is_voided_order(DatabaseManager& db, const std::string& oid) {
    if (!void_archive::ensure_void_archive(db)) return Result<bool>::failure("作廢紀錄無法讀取");
    const auto rows = db.fetch_sql(
        "SELECT EXISTS (SELECT 1 FROM voided_orders WHERE oid = ?) AND "
        "NOT EXISTS (SELECT 1 FROM orders WHERE oid = ?)",
        {oid, oid});
    if (!rows || rows.value.empty()) return Result<bool>::failure(rows.message);
    return Result<bool>::success(rows.value.front()[0].as_int() != 0);
}

// Blank content gives an empty object and broken JSON gives none. A restore refuses both, since
// the empty object has no "order" in it.
std::optional<nlohmann::ordered_json> void_archive::voided_order_detail(DatabaseManager& db,
                                                                        int64_t archive_id) {
    auto exists = store_util::table_exists(db, "voided_orders");
    if (!exists || !*exists) return std::nullopt;
    Rows rows = db.fetch_or_empty("SELECT data_json FROM voided_orders WHERE id = ?", {archive_id});
    if (rows.empty()) return std::nullopt;
    const std::string raw = rows[0][0].as_text();
    if (text::trim(raw).empty()) return OJson::object();
    try {
        return OJson::parse(raw);
    } catch (const std::exception& ex) {
        spdlog::error("作廢紀錄 #{} 的內容讀不出來: {}", archive_id, ex.what());
        return std::nullopt;
    }
}

// Checks and reads come first, and each of them can return with nothing written. After that one
// transaction inserts the order and its lines and marks the archive row.
Outcome void_archive::restore_voided_order(DatabaseManager& db, int64_t archive_id,
                                           const std::string& operator_name) {
    auto exists = store_util::table_exists(db, "voided_orders");
    // No value means the check itself failed, which is worth another try. A table that is absent
    // means there is no such record.
    if (!exists) return Outcome::failure(RESTORE_READ_FAILED);
    if (!*exists) return Outcome::failure("找不到這筆作廢紀錄");
    auto arch = db.fetch_sql("SELECT oid, restored_at FROM voided_orders WHERE id = ?", {archive_id});
    if (!arch) return Outcome::failure(RESTORE_READ_FAILED);
    if (arch->empty()) return Outcome::failure("找不到這筆作廢紀錄");
    const std::string oid = (*arch)[0][0].as_text();
    // Does not bar the restore, since the order may have been deleted again after it was put back.
    // It only adds a remark to the final message.
    const bool restored_before = !(*arch)[0][1].as_text().empty();

    auto live = db.fetch_sql("SELECT 1 FROM orders WHERE oid = ? LIMIT 1", {oid});
    if (!live) return Outcome::failure(RESTORE_READ_FAILED);
    // Also stops a second restore of the same record while the restored order is still there.
    if (!live->empty()) return Outcome::failure("單號 " + oid + " 目前已存在,為了不蓋掉現有訂單,沒有還原");

    auto detail = void_archive::voided_order_detail(db, archive_id);
    // The order of these tests matters: [] on a JSON value that is not an object throws, and on an
    // object it would add the missing key.
    if (!detail || !detail->is_object() || !detail->contains("order") || !(*detail)["order"].is_object())
        return Outcome::failure("這筆作廢紀錄的內容讀不出來(可能已損壞)");

    auto order_cols = store_util::table_columns(db, "orders");
    auto item_cols = store_util::table_columns(db, "order_items");
    if (!order_cols || !item_cols) return Outcome::failure(RESTORE_READ_FAILED);
    auto is_col = [](const std::vector<std::string>& cols, const std::string& k) {
        return std::find(cols.begin(), cols.end(), k) != cols.end();
    };

    // Only columns the tables have now; an older copy leaves new columns to
    // their defaults.
    std::vector<std::pair<std::string, Value>> order_kept;
    for (const auto& [k, v] : (*detail)["order"].items())
        if (is_col(*order_cols, k)) order_kept.emplace_back(k, from_json(v));
    // Gives a pointer into order_kept, so a value can be changed before the insert. The pointers
    // stay valid because nothing is added to or removed from order_kept from here on.
    auto kept_value = [&](const std::string& k) -> Value* {
        for (auto& [name, v] : order_kept)
            if (name == k) return &v;
        return nullptr;
    };
    Value* kept_oid = kept_value("oid");
    if (!kept_oid || text::trim(kept_oid->as_text()).empty())
        return Outcome::failure("作廢紀錄缺少單號,無法還原");
    const std::string order_oid = kept_oid->as_text();

    std::string note;
    Value* pm = kept_value("payment_method");
    // An order archived as paid may have been refunded since, so its payment is kept only if the
    // ledger still holds the full total.
    if (pm && !is_unpaid_pm(*pm)) {
        auto net = ledger::ledger_net_paid(db, order_oid);
        // Without the ledger's answer it is unknown whether the payment still stands, so the
        // restore stops here.
        if (!net) return Outcome::failure(std::string(payment_ledger::LEDGER_READ_FAILED_MSG));
        Value* total_v = kept_value("total");
        const int64_t total = total_v ? safe_int(*total_v) : 0;
        // With a total of 500, a net of 500 keeps the payment. A net of 200 restores the order as
        // unpaid with a note that $200 is still held, and a net of 0 restores it as unpaid with a
        // note that the money went back.
        if (*net <= 0 || *net < total) {
            *pm = Value("");
            // Cleared together with the method, so an unpaid order does not carry a payment time.
            if (Value* paid_at = kept_value("paid_at")) *paid_at = Value("");
            note = *net <= 0 ? "(當初的款項已經退給顧客,所以還原成「未付」)"
                             : "(這張單退過一部分:目前還收著顧客 $" + format_thousands(*net) +
                                   ",為了不少收也不重複收,還原成「未付」—— 收款時請只收差額)";
        }
    }

    // The inserts must stand between the pause and the resume operations, in one transaction. The
    // ledger already holds this order's money history, and putting the order back must not record
    // it again.
    auto [pause, resume] = payment_ledger::pause_triggers_ops();
    Ops ops = pause;
    {
        std::vector<std::string> names;
        Params vals;
        // Names and values are filled in step, so each mark gets the value of its own column.
        for (auto& [k, v] : order_kept) {
            names.push_back(k);
            vals.push_back(v);
        }
        ops.push_back(
            {"INSERT INTO orders (" + cols_sql(names) + ") VALUES (" + placeholders(names.size()) + ")", vals,
             ""});
    }
    // A copy without an items array still restores the order, just with no lines.
    if (detail->contains("items") && (*detail)["items"].is_array()) {
        for (const auto& line : (*detail)["items"]) {
            if (!line.is_object()) continue;
            std::vector<std::string> names;
            Params vals;
            for (const auto& [k, v] : line.items()) {
                // The archived row id is left out, so it cannot collide with a line added since.
                // Columns the table no longer has are left out too.
                if (k == "id" || !is_col(*item_cols, k)) continue;
                names.push_back(k);
                vals.push_back(from_json(v));
            }
            // An INSERT with no columns is not valid SQL and would undo the whole restore.
            if (names.empty()) continue;
            ops.push_back({"INSERT INTO order_items (" + cols_sql(names) + ") VALUES (" +
                               placeholders(names.size()) + ")",
                           vals, ""});
        }
    }
    append_ops(ops, resume);
    // The archive row stays and is marked in the same transaction, so the order and its mark
    // appear together or not at all.
    ops.push_back({"UPDATE voided_orders SET restored_at = ?, restored_by = ? WHERE id = ?",
                   {now_text(), operator_name, archive_id},
                   ""});
    if (auto done = db.execute_transaction(ops); !done) {
        const std::string& err = done.message;
        return Outcome::failure(err.empty() ? "寫入失敗,資料未變動" : err);
    }
    std::string msg = "訂單 " + order_oid + " 已還原" + note;
    if (restored_before) msg += "(這筆之前已經還原過一次)";
    return Outcome::success({}, msg);
}

}  // namespace tw
