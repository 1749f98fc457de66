#pragma once
// The archive of deleted orders: the copy written with every delete, the
// list and detail for staff, and putting an order back.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/database.h"

namespace tw::void_archive {

struct VoidedOrderRecord {
    int64_t id = 0;
    std::string oid, voided_at, operator_name, reason, cust_name, phone;
    int64_t total = 0;
    std::string payment_method, status, order_date;
    int64_t item_count = 0;
    std::string restored_at, restored_by;
};
// The archive table and its indexes; the schema makes them at start so
// readers (the new-customer code check, the number scan) always find them.
inline constexpr const char* VOID_ARCHIVE_DDL[] = {
    "CREATE TABLE IF NOT EXISTS voided_orders (id INTEGER PRIMARY KEY AUTOINCREMENT, oid TEXT, "
    "voided_at TEXT, operator TEXT, reason TEXT, cust_id TEXT, cust_name TEXT, phone TEXT, "
    "total INTEGER, payment_method TEXT, paid_at TEXT, status TEXT, order_date TEXT, "
    "item_count INTEGER, data_json TEXT, restored_at TEXT DEFAULT '', restored_by TEXT DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS idx_voided_oid ON voided_orders(oid)",
    "CREATE INDEX IF NOT EXISTS idx_voided_at ON voided_orders(voided_at)",
};
bool ensure_void_archive(DatabaseManager& db);
// One archive insert per existing order, to run in the same transaction
// as the deletes the caller appends.
Ops build_void_archive_ops(DatabaseManager& db, const std::vector<std::string>& oids,
                           const std::string& operator_name = "", const std::string& reason = "店員刪除");
std::vector<VoidedOrderRecord> voided_orders(DatabaseManager& db,
                                             const std::optional<std::string>& s = std::nullopt,
                                             const std::optional<std::string>& e = std::nullopt,
                                             const std::string& keyword = "", int limit = 300);
// Whether `oid` was voided and is not an order now (not put back). Not ok
// when the read failed.
Result<bool> is_voided_order(DatabaseManager& db, const std::string& oid);
// The archived copy {order, items, photos}; none when missing or unreadable.
std::optional<nlohmann::ordered_json> voided_order_detail(DatabaseManager& db, int64_t archive_id);
Outcome restore_voided_order(DatabaseManager& db, int64_t archive_id, const std::string& operator_name = "");

}  // namespace tw::void_archive
