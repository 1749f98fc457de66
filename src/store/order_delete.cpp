#include "store/order_delete.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "store/config.h"
#include "store/money.h"
#include "store/orders.h"
#include "store/photos.h"
#include "store/void_archive.h"

namespace tw::order_delete {

Outcome delete_orders(DatabaseManager& db, const DeleteRequest& req) {
    if (req.oids.empty()) return Outcome::failure("沒有可刪除的訂單");
    Ops ops = req.refund_ops;
    append_ops(ops, void_archive::build_void_archive_ops(db, req.oids, req.operator_name, req.reason));
    for (const auto& oid : req.oids) {
        ops.push_back({"DELETE FROM orders WHERE oid = ?", {oid}, ""});
        ops.push_back({"DELETE FROM order_items WHERE oid = ?", {oid}, ""});
        if (req.with_photo_rows) ops.push_back({"DELETE FROM order_photos WHERE oid = ?", {oid}, ""});
    }
    Outcome done = db.execute_transaction(ops);
    if (!done) spdlog::error("刪除訂單失敗({}): {}", req.reason, done.message);
    return done;
}

void remove_photo_folder(const std::string& oid) {
    if (!photos::is_valid_photo_oid(oid)) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = config::PHOTO_DIR() / oid;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
    fs::remove_all(dir, ec);
    if (ec) spdlog::warn("刪除訂單相片資料夾失敗 {}: {}", oid, ec.message());
}

int count_paid(DatabaseManager& db, const std::vector<std::string>& oids) {
    int paid = 0;
    const auto found = orders::read_orders(db, oids);
    for (const auto& o : found.value)
        if (!is_unpaid_pm(std::optional<std::string>(o.payment_method))) ++paid;
    return paid;
}

}  // namespace tw::order_delete
