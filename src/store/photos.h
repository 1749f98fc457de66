#pragma once
// Order photos: records, album share tokens, the merged item display and the
// clean-up of photos whose order no longer exists.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::photos {

// One row of order_photos as the galleries read it.
struct PhotoRecord {
    int64_t id = 0;
    std::string item_name;  // binding key: piece id, older display text, or empty
    std::string file_name;
    std::filesystem::path full_path;  // PHOTO_DIR / oid / file_name
    std::string timestamp;
};
// One entry of an order's lines with identical pieces merged.
struct ItemDisplayLine {
    std::string item, method, color, pattern;
    int64_t price = 0;
    int64_t qty = 0;
    int64_t subtotal = 0;
    std::string color2, summary;
};

// Create order_photos (with its index) and order_photo_share when missing,
// under the statement lock. The first logs a failure and goes on; the
// second throws SqlError.
void ensure_photo_tables(DatabaseManager& db);
void ensure_photo_share_table(DatabaseManager& db);
// Order numbers as issued (letters and digits) and bare file names only.
bool is_valid_photo_oid(std::string_view oid);
bool is_valid_photo_file_name(std::string_view file_name);
// PHOTO_DIR / oid / file_name, or none when either part is not of the
// accepted form or the resolved path leaves PHOTO_DIR.
std::optional<std::filesystem::path> confined_photo_path(std::string_view oid, std::string_view file_name);
// The file must already lie in the order's folder.
bool add_order_photo(DatabaseManager& db, const std::string& oid, const std::string& item_name,
                     const std::string& file_name);
// A photo of an order still being written under `oid`: refused once an order
// holds the number, decided with the insert in one statement, so no save
// takes the number between the two. With `own_piece_counts` an order whose
// lines carry the bound piece is the one the photo was taken for (saved
// meanwhile) and takes it.
enum class InProgressPhoto { added, number_taken, failed };
InProgressPhoto add_in_progress_photo(DatabaseManager& db, const std::string& oid,
                                      const std::string& item_name, const std::string& file_name,
                                      bool own_piece_counts);
// The same test without the insert; none when it cannot be read.
std::optional<bool> in_progress_number_taken(DatabaseManager& db, const std::string& oid,
                                             const std::string& item_name, bool own_piece_counts);
std::vector<PhotoRecord> get_order_photos(DatabaseManager& db, const std::string& oid);
// Removes the file when it exists, then the row; answers whether the row went.
bool delete_order_photo(DatabaseManager& db, int64_t photo_id, const std::string& oid,
                        const std::string& file_name);
// Removes the order's photo folder when it is a real, empty folder of the
// photo store; answers whether it went.
bool remove_empty_photo_dir(const std::string& oid);
// The album token of an order. Both throw SqlError when the token table
// cannot be made; album callers catch it and go on without a link.
std::optional<std::string> get_photo_share_token(DatabaseManager& db, const std::string& oid);
bool save_photo_share_token(DatabaseManager& db, const std::string& oid, const std::string& token);
std::vector<ItemDisplayLine> get_order_items_display(DatabaseManager& db, const std::string& oid);
// Removes photo folders of orders that no longer exist, and their rows with
// them; a folder changed within the grace period stays with its rows (an
// order being taken right now). Rows whose folder is gone go too.
void clean_all_orphaned_photos(DatabaseManager& db, double grace_hours = 24);
// Clean-up of photo files no order owns, run once the store has started.
void startup_orphan_photo_cleanup(DatabaseManager& db);

}  // namespace tw::photos
