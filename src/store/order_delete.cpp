/*
 * Deletes orders in a single transaction and offers helpers for the photo folder and for finding
 * paid orders. The transaction's steps are queued in order: the mark checks, the caller's refunds,
 * the archive copies, then the deletes. The photo folder lies outside the transaction, so it has
 * to be removed separately, after the delete succeeded.
 */
#include "store/order_delete.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <set>

#include "store/config.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/orders.h"
#include "store/photos.h"
#include "store/void_archive.h"

namespace tw::order_delete {

std::string changed_message(const std::string& oid) {
    return "❌ 訂單 " + oid + " 剛在別處取件、收款、修改或刪除,這次沒有刪除(請重新整理後再試)";
}

std::string unmarked_message(const std::string& oid) {
    return "❌ 訂單 " + oid + " 沒有畫面上的狀態可核對,這次沒有刪除(請重新整理後再試)";
}

Result<Deleted> delete_orders(DatabaseManager& db, const DeleteRequest& req) {
    using R = Result<Deleted>;
    if (req.oids.empty()) return R::failure("沒有可刪除的訂單");
    // An order without a mark has nothing staff saw to check it against.
    for (const auto& oid : req.oids)
        if (!req.seen.count(oid)) {
            spdlog::error("刪除訂單被拒({}): {} 沒有標記", req.reason, oid);
            return R::failure(unmarked_message(oid));
        }
    Ops ops;
    std::set<std::string> changed_texts;
    {
        // The archive copies read as one against this program's other
        // writers; the first steps check the marks against all others.
        std::lock_guard lk(db.statement_lock());
        // Walks the marks rather than the oids, so orders that are kept but have refunds here are
        // checked too. These steps stand first so that a stale order is found before money is
        // booked.
        for (const auto& [oid, mark] : req.seen) {
            ops.push_back(ledger::order_unchanged_op(oid, mark, changed_message(oid)));
            changed_texts.insert(changed_message(oid));
        }
        append_ops(ops, req.refund_ops);
        append_ops(ops, void_archive::build_void_archive_ops(db, req.oids, req.operator_name, req.reason));
    }
    for (const auto& oid : req.oids) {
        ops.push_back({"DELETE FROM orders WHERE oid = ?", {oid}, ""});
        ops.push_back({"DELETE FROM order_items WHERE oid = ?", {oid}, ""});
        if (req.with_photo_rows) ops.push_back({"DELETE FROM order_photos WHERE oid = ?", {oid}, ""});
    }
    const Outcome done = db.execute_transaction(ops);
    if (done) return R::success();
    spdlog::error("刪除訂單失敗({}): {}", req.reason, done.message);
    // A stale order is recognised by comparing the failure text, so the message given to the check
    // and the one stored in the set must be identical.
    return R::failure(done.message, {changed_texts.count(done.message) > 0});
}

void remove_photo_folder(const std::string& oid) {
    // The id becomes a path component below, so it is checked first: joined to the photo root, an
    // empty one would name the root itself.
    if (!photos::is_valid_photo_oid(oid)) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = config::PHOTO_DIR() / oid;
    // symlink_status does not follow links, so a link is not taken for a directory and is left
    // alone. A missing folder ends here quietly as well.
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
    fs::remove_all(dir, ec);
    if (ec) spdlog::warn("刪除訂單相片資料夾失敗 {}: {}", oid, ec.message());
}

std::vector<orders::OrderRow> paid_orders(DatabaseManager& db, const std::vector<std::string>& oids) {
    auto found = orders::read_orders(db, oids);
    // Erasing in place keeps the order in which the rows were read.
    std::erase_if(found.value, [](const orders::OrderRow& o) {
        return is_unpaid_pm(std::optional<std::string>(o.payment_method));
    });
    return std::move(found.value);
}

int count_paid(DatabaseManager& db, const std::vector<std::string>& oids) {
    return static_cast<int>(paid_orders(db, oids).size());
}

}  // namespace tw::order_delete
