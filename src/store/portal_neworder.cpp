#include "store/portal_neworder.h"

#include <algorithm>

#include "platform/core/text.h"
#include "store/database.h"
#include "store/photos.h"

namespace tw::portal_neworder {

std::vector<Colour> colours(DatabaseManager& db) {
    std::vector<Colour> out;
    for (const Row& r : db.fetch_sql("SELECT name, IFNULL(hex, '') FROM default_colors ORDER BY rowid")) {
        std::string hex = text::trim(r[1].as_text());
        out.push_back({r[0].as_text(), hex.empty() ? std::string("#FFFFFF") : hex});
    }
    return out;
}

std::vector<std::string> patterns(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const Row& r : db.fetch_sql("SELECT name FROM default_patterns ORDER BY rowid"))
        out.push_back(r[0].as_text());
    if (std::find(out.begin(), out.end(), "無") == out.end()) out.insert(out.begin(), "無");
    return out;
}

std::vector<std::pair<int64_t, std::string>> piece_photos(DatabaseManager& db, const std::string& oid,
                                                          const std::string& uid) {
    photos::ensure_photo_tables(db);
    std::vector<std::pair<int64_t, std::string>> out;
    for (const Row& r :
         db.fetch_sql("SELECT id, file_name FROM order_photos WHERE oid = ? AND item_name = ? ORDER BY id",
                      {oid, uid}))
        out.emplace_back(r[0].as_int(), r[1].as_text());
    return out;
}

std::optional<int64_t> count_piece_photos(DatabaseManager& db, const std::string& oid,
                                          const std::string& uid) {
    const auto rows =
        db.fetch_sql_strict("SELECT COUNT(*) FROM order_photos WHERE oid = ? AND item_name = ?", {oid, uid});
    if (!rows || rows->empty()) return std::nullopt;
    return (*rows)[0][0].as_int();
}

}  // namespace tw::portal_neworder
