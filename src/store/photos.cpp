// Order photos: records, album share tokens, the merged item display and the
// start-up clean-up of photos whose order no longer exists.
#include "store/photos.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <tuple>

#include "platform/core/error_log.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/schema_probe.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

// Whether a table or index of that name exists; throws when the schema cannot be read.
bool schema_has(DatabaseManager& db, const std::string& name) {
    // fetch_sql tells a failed read from an empty one; a failure taken as "not there" would set
    // off schema writes.
    auto rows =
        db.fetch_sql("SELECT 1 FROM sqlite_master WHERE type IN ('table','index') AND name = ?", {name});
    if (!rows) throw SqlError("OperationalError", rows.message);
    return !rows->empty();
}

// True when `p` (already made absolute and free of symlinks) lies strictly
// below `root`.
bool lies_under(const fs::path& p, const fs::path& root) {
    // Compares whole path components: with root /a/photos, the path /a/photos2/x fails at photos2,
    // and the root itself fails for having nothing left after it. /a/photos/A1/x.jpg passes.
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (r->empty()) continue;  // trailing separator of the root
        if (q == p.end() || *q != *r) return false;
    }
    return q != p.end();
}

}  // namespace

void photos::ensure_photo_tables(DatabaseManager& db) {
    // The lock spans the probe and both creates, so no other holder of it sees the table without
    // its index.
    std::lock_guard lk(db.statement_lock());
    try {
        if (schema_has(db, "order_photos") && schema_has(db, "idx_order_photos_oid")) return;
        if (db.in_maintenance()) return;  // no schema writes while an update is staged
        db.run_statement(
            "CREATE TABLE IF NOT EXISTS order_photos (id INTEGER PRIMARY KEY AUTOINCREMENT, oid TEXT, "
            "item_name TEXT, file_name TEXT, timestamp TEXT)",
            {});
        db.run_statement("CREATE INDEX IF NOT EXISTS idx_order_photos_oid ON order_photos(oid)", {});
    } catch (const std::exception& e) {
        spdlog::error("Ensure photo tables failed: {}", e.what());
    }
}

void photos::ensure_photo_share_table(DatabaseManager& db) {
    std::lock_guard lk(db.statement_lock());
    if (schema_has(db, "order_photo_share")) return;
    // Unlike the photo tables, a missing share table during maintenance is an error: the caller
    // has to learn that no token can be read or kept.
    if (db.in_maintenance())
        throw SqlError("OperationalError", "系統更新中,暫停寫入(" + db.maintenance_reason() + ")");
    db.run_statement(
        "CREATE TABLE IF NOT EXISTS order_photo_share (oid TEXT PRIMARY KEY, token TEXT, created_at TEXT)",
        {});
}

bool photos::is_valid_photo_oid(std::string_view oid) {
    if (oid.empty() || oid.size() > 64) return false;
    for (char c : oid) {
        // Letters and digits alone leave no separator, dot or drive mark, so the number names a
        // single folder directly below PHOTO_DIR.
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!ok) return false;
    }
    return true;
}

bool photos::is_valid_photo_file_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    // Refuses two dots anywhere, so "a..b.jpg" is turned away along with "../x".
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
    return true;
}

// Checks twice: the two parts by form, then the place they resolve to on disk. The second check
// catches a folder below PHOTO_DIR that is a link to somewhere else, which the names alone do not
// show.
std::optional<fs::path> photos::confined_photo_path(std::string_view oid, std::string_view file_name) {
    if (!photos::is_valid_photo_oid(oid) || !photos::is_valid_photo_file_name(file_name)) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(config::PHOTO_DIR(), ec);
    if (ec) return std::nullopt;
    // weakly_canonical accepts a path whose last parts do not exist, so a photo not yet written
    // passes too.
    const fs::path resolved = fs::weakly_canonical(config::PHOTO_DIR() / oid / file_name, ec);
    if (ec || !lies_under(resolved, root)) return std::nullopt;
    // The unresolved path is returned, so a caller that deletes it removes the entry of that name
    // and not what a link there points to.
    return config::PHOTO_DIR() / oid / file_name;
}

bool photos::add_order_photo(DatabaseManager& db, const std::string& oid, const std::string& item_name,
                             const std::string& file_name) {
    photos::ensure_photo_tables(db);
    if (!photos::confined_photo_path(oid, file_name)) {
        platform::log_cause(spdlog::level::warn, "拒絕寫入照片紀錄(訂單編號或檔名不合格式)",
                            Clock::steady_now());
        return false;
    }
    return db.execute_sql(
        "INSERT INTO order_photos (oid, item_name, file_name, timestamp) VALUES (?, ?, ?, ?)",
        {oid, item_name, file_name, now_text()});
}

namespace {

// True (1) when an order other than the one the bound piece belongs to holds ?1.
constexpr const char* HELD_BY_ORDER_SQL =
    "EXISTS (SELECT 1 FROM orders o WHERE o.oid = ?1 AND NOT (?3 AND ?2 <> '' AND EXISTS "
    "(SELECT 1 FROM order_items i WHERE i.oid = o.oid AND i.piece_uid = ?2)))";

// Serves both as the failure text of the guarded insert and as the mark by which
// add_in_progress_photo recognises that case, so both uses must share this constant.
constexpr std::string_view NUMBER_TAKEN_GUARD = "單號已被其他訂單使用,照片未存";

}  // namespace

photos::InProgressPhoto photos::add_in_progress_photo(DatabaseManager& db, const std::string& oid,
                                                      const std::string& item_name,
                                                      const std::string& file_name, bool own_piece_counts) {
    photos::ensure_photo_tables(db);
    if (!photos::confined_photo_path(oid, file_name)) {
        platform::log_cause(spdlog::level::warn, "拒絕寫入照片紀錄(訂單編號或檔名不合格式)",
                            Clock::steady_now());
        return InProgressPhoto::failed;
    }
    // The shared condition keeps ?1 to ?3 as number, piece and flag, with ?4 and ?5 added for the
    // insert. The SELECT yields one row when the number is free and none when it is held; an
    // insert of no row fails with the guard text.
    const Outcome done = db.execute_transaction(
        {{"INSERT INTO order_photos (oid, item_name, file_name, timestamp) SELECT ?1, ?2, ?4, ?5 WHERE NOT " +
              std::string(HELD_BY_ORDER_SQL),
          {oid, item_name, int64_t{own_piece_counts ? 1 : 0}, file_name, now_text()},
          std::string(NUMBER_TAKEN_GUARD)}});
    if (done) return InProgressPhoto::added;
    if (done.message == NUMBER_TAKEN_GUARD) return InProgressPhoto::number_taken;
    platform::log_cause(spdlog::level::warn, "照片紀錄寫入失敗: " + done.message, Clock::steady_now());
    return InProgressPhoto::failed;
}

std::optional<bool> photos::in_progress_number_taken(DatabaseManager& db, const std::string& oid,
                                                     const std::string& item_name, bool own_piece_counts) {
    // Must bind the same first three values in the same order as the insert, since both use
    // HELD_BY_ORDER_SQL. With the flag at 1, a number held by the order that carries this piece
    // reads as free; with 0 it reads as taken.
    const auto rows = db.fetch_sql("SELECT " + std::string(HELD_BY_ORDER_SQL),
                                   {oid, item_name, int64_t{own_piece_counts ? 1 : 0}});
    if (!rows || rows->empty()) return std::nullopt;
    return (*rows)[0][0].as_int() != 0;
}

std::vector<photos::PhotoRecord> photos::get_order_photos(DatabaseManager& db, const std::string& oid) {
    photos::ensure_photo_tables(db);
    std::vector<PhotoRecord> out;
    for (const auto& r : db.fetch_or_empty(
             "SELECT id, item_name, file_name, timestamp FROM order_photos WHERE oid = ? ORDER BY id",
             {oid})) {
        PhotoRecord p;
        p.id = r[0].as_int();
        p.item_name = r[1].as_text();
        p.file_name = r[2].as_text();
        p.full_path = config::PHOTO_DIR() / oid / p.file_name;
        p.timestamp = r[3].as_text();
        out.push_back(std::move(p));
    }
    return out;
}

// The row is found by photo_id alone, so the caller must pass the number and file name of that
// same row.
bool photos::delete_order_photo(DatabaseManager& db, int64_t photo_id, const std::string& oid,
                                const std::string& file_name) {
    photos::ensure_photo_tables(db);
    auto path = photos::confined_photo_path(oid, file_name);
    if (!path) {
        // Nothing outside the photo store is ever removed on a caller's word.
        spdlog::warn("拒絕刪除照片(訂單編號或檔名不合格式): {} / {}", oid, file_name);
        return false;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*path, ec))) {
        fs::remove(*path, ec);
        // A file that will not go is logged and the row is still deleted, unlike in
        // photo_space::collect_garbage, which keeps the row for another try.
        if (ec) spdlog::warn("Failed to physically delete photo {}: {}", file_name, ec.message());
    }
    return db.execute_sql("DELETE FROM order_photos WHERE id = ?", {photo_id});
}

bool photos::remove_empty_photo_dir(const std::string& oid) {
    if (!photos::is_valid_photo_oid(oid)) return false;
    const fs::path dir = config::PHOTO_DIR() / oid;
    std::error_code ec;
    // A link to a folder does not count as a folder here, so it stays.
    if (!fs::is_directory(fs::symlink_status(dir, ec)) || ec) return false;
    if (!fs::is_empty(dir, ec) || ec) return false;
    // remove takes a folder only while it is empty, so a photo written after the check above makes
    // the call fail and stays.
    return fs::remove(dir, ec) && !ec;
}

std::optional<std::string> photos::get_photo_share_token(DatabaseManager& db, const std::string& oid) {
    // Taken again inside ensure_photo_share_table, so the lock must be one that the same thread
    // may hold twice.
    std::lock_guard lk(db.statement_lock());
    photos::ensure_photo_share_table(db);
    auto rows = db.fetch_or_empty("SELECT token FROM order_photo_share WHERE oid = ?", {oid});
    if (rows.empty() || rows[0][0].is_null()) return std::nullopt;
    return rows[0][0].as_text();
}

bool photos::save_photo_share_token(DatabaseManager& db, const std::string& oid, const std::string& token) {
    std::lock_guard lk(db.statement_lock());
    photos::ensure_photo_share_table(db);
    // oid is the primary key, so a second token for an order replaces the first along with its
    // created_at.
    return db.execute_sql(
        "INSERT OR REPLACE INTO order_photo_share (oid, token, created_at) VALUES (?, ?, ?)",
        {oid, token, now_text()});
}

// Two lines equal in everything but quantity and subtotal become one: 1 piece for 80 and 2 for 160
// give 3 for 240, at the place of the first. A different price or summary keeps them apart.
std::vector<photos::ItemDisplayLine> photos::get_order_items_display(DatabaseManager& db,
                                                                     const std::string& oid) {
    using Key =
        std::tuple<std::string, std::string, std::string, std::string, int64_t, std::string, std::string>;
    std::vector<ItemDisplayLine> out;
    std::map<Key, size_t> index;
    for (const auto& r : db.fetch_or_empty(
             "SELECT item, method, color, pattern, price, qty, subtotal, color2, summary FROM order_items "
             "WHERE oid = ? ORDER BY id",
             {oid})) {
        ItemDisplayLine l{r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_int(),
                          r[5].as_int(),  r[6].as_int(),  r[7].as_text(), r[8].as_text()};
        Key k{l.item, l.method, l.color, l.pattern, l.price, l.color2, l.summary};
        auto it = index.find(k);
        if (it == index.end()) {
            // The size before the push is the position the new line will get.
            index.emplace(k, out.size());
            out.push_back(std::move(l));
        } else {
            out[it->second].qty += l.qty;
            out[it->second].subtotal += l.subtotal;
        }
    }
    return out;
}

void photos::clean_all_orphaned_photos(DatabaseManager& db, double grace_hours) {
    photos::ensure_photo_tables(db);
    try {
        auto count = db.fetch_sql("SELECT COUNT(*) FROM orders", {});
        if (!count) throw SqlError("OperationalError", count.message);
        if (count->empty() || (*count)[0][0].as_int() == 0) {
            // A new, just restored or damaged database never loses photos.
            spdlog::warn("Startup photo GC skipped: orders table is empty (safety guard).");
            return;
        }
        const fs::path& root = config::PHOTO_DIR();
        // Real folders only: plain files and links (which may point anywhere) stay.
        std::vector<fs::path> folders;
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (fs::is_directory(it->symlink_status(sec)) && !sec) folders.push_back(it->path());
        }
        // A listing that breaks off part way stops the clean-up before anything is removed.
        if (ec) throw fs::filesystem_error("photo folder", root, ec);

        const auto grace = std::chrono::duration<double, std::ratio<3600>>(grace_hours);
        const auto now = Clock::now();
        int removed = 0;
        for (const auto& dir : folders) {
            const std::string name = dir.filename().string();
            if (!db.fetch_or_empty("SELECT 1 FROM orders WHERE oid = ? LIMIT 1", {name}).empty()) continue;
            std::error_code tec;
            // Adding or removing a file renews a folder's write time, so the grace runs from the
            // last photo put in or taken out.
            auto mtime = fs::last_write_time(dir, tec);
            if (tec) continue;
            auto changed =
                std::chrono::time_point_cast<SysClock::duration>(std::chrono::file_clock::to_sys(mtime));
            // With 24 hours of grace, a folder changed 23.5 hours ago stays and one changed 25
            // hours ago goes. A write time ahead of now gives a negative age and stays.
            if (now - changed < grace) continue;
            std::error_code rec;
            fs::remove_all(dir, rec);
            spdlog::warn("Startup GC: removed orphan photo dir {} (idle > {}h)", name, grace_hours);
            ++removed;
        }
        if (removed > 0) spdlog::warn("Startup photo GC: removed {} orphan folder(s).", removed);

        // A row of a number no order holds goes only with its folder: one
        // still in its grace is an order being taken, whose save needs them both.
        const auto orphans = db.fetch_sql(
            "SELECT DISTINCT oid FROM order_photos WHERE NOT EXISTS (SELECT 1 FROM orders o WHERE o.oid = "
            "order_photos.oid)",
            {});
        if (!orphans) throw SqlError("OperationalError", orphans.message);
        for (const auto& r : *orphans) {
            const std::string oid = r[0].as_text();
            std::error_code sec;
            // Anything at the folder's place, or a place that cannot be read, keeps its rows.
            if (is_valid_photo_oid(oid) &&
                fs::symlink_status(root / oid, sec).type() != fs::file_type::not_found)
                continue;
            // The '' branch covers rows whose oid is NULL, which oid = ?1 cannot match. NOT EXISTS
            // is asked again inside the delete, so an order saved since the list was read keeps
            // its photo rows.
            db.execute_sql(
                "DELETE FROM order_photos WHERE (oid = ?1 OR (?1 = '' AND oid IS NULL)) AND NOT EXISTS "
                "(SELECT 1 FROM orders o WHERE o.oid = order_photos.oid)",
                {oid});
        }
    } catch (const std::exception& e) {
        spdlog::error("Global orphan photo cleanup failed: {}", e.what());
    }
}

void photos::startup_orphan_photo_cleanup(DatabaseManager& db) {
    // Never against a restore candidate, nor a store opened to read its schema.
    if (!db.startup_repairs_allowed() || SchemaProbe::active()) return;
    photos::clean_all_orphaned_photos(db, 24);
}

}  // namespace tw
