#pragma once
// The garments of an order at the counter: one piece per garment, grouped on
// screen into runs of like pieces, with bag-wash mode. Each piece is stored as
// one order_items line. No Qt here: the intake page, the label printing and
// the phone portal share it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "store/sql_value.h"

namespace tw {

class DatabaseManager;

inline constexpr std::string_view BAG_MASTER_TAG = "BAG_MASTER";
inline constexpr std::string_view BAG_ITEM_PREFIX = "🛍️";

struct OrderPiece {
    std::optional<int64_t> item_id;  // order_items.id of the first piece made from a stored line
    // The seven values of a piece.
    std::string item;
    std::string method;
    std::string pattern;
    int64_t price = 0;
    int64_t qty = 1;
    int64_t subtotal = 0;
    std::string summary;
    // The colour tag ("NONE", "白色", "白色,深藍"), or BAG_MASTER_TAG.
    std::string tag = "NONE";
    std::string piece_uid;  // empty for the bag master line

    bool is_bag_master() const { return tag == BAG_MASTER_TAG; }
};

// Identity of a group: its key (item, method) and how many earlier groups
// share that key.
using GroupId = std::tuple<std::string, std::string, int>;

struct PieceGroup {
    std::string item;    // key part 1 (a marker for the bag master)
    std::string method;  // key part 2 (its index for the bag master)
    int occurrence = 0;
    std::vector<size_t> indices;  // ascending, consecutive
    GroupId gid() const { return {item, method, occurrence}; }
};

// Ten random lower-case hexadecimal digits.
std::string new_piece_uid();
bool is_piece_uid(std::string_view s);

// "襯衫 (水洗) - 白色拼深藍": colours trimmed; empty, "NONE" and "None" are none.
std::string format_item_display(std::string_view name, std::string_view method, std::string_view c1,
                                std::string_view c2);
// The display text of a piece (the bag master's has no colour part).
std::string piece_display(const OrderPiece& p);
// Main and second colour text of a tag ("拼" between them), empty for none.
std::string format_color_str(std::string_view tag);

// Runs of consecutive pieces with the same item and method; a bag master line
// always stands alone.
std::vector<PieceGroup> group_items(const std::vector<OrderPiece>& pieces);

// One stored order_items line as the load reads it.
struct StoredLine {
    int64_t id = 0;
    std::string item, method, color, pattern;
    Value price;
    int64_t qty = 1;
    std::string color2, summary, piece_uid;
};
// The pieces a stored line stands for: max(1, qty) of them; the first keeps
// the line id; a single-garment line keeps its piece id, all others get fresh
// ones.
std::vector<OrderPiece> pieces_from_line(const StoredLine& line);
// `color` and `color2` columns of a piece's line.
std::pair<std::string, std::string> line_colors(const OrderPiece& p);

// The pieces on the page with bag-wash mode.
class OrderPieces {
public:
    std::vector<OrderPiece> items;
    bool bag_mode = false;

    // Adds one piece from the service picker and answers the garment count;
    // an empty name adds nothing.
    int add_service_item(std::string_view item_name, std::string_view method, const Value& price,
                         std::string_view first_pattern);
    // Puts the bag master line first and the other pieces at 0.
    void activate_bag_mode(const std::string& bag_name, int64_t bag_price);
    // Removes one piece; removing the bag master leaves bag mode.
    void remove(size_t idx);
    // A copy of the piece right after it, with a fresh id.
    void add_like(size_t idx);
    // Removes the last piece of a group of two or more.
    bool remove_group_piece(const PieceGroup& g);
    void remove_group(const PieceGroup& g);
    // Swaps the group holding `selected` with its neighbour (-1 up, +1 down).
    bool move_group(size_t selected, int direction);
    // The first bag master line moves to the front.
    void bag_master_first();

    int garment_count() const;
    int64_t raw_total() const;
};

// Why the store refuses to write these pieces (a price, line or sum beyond
// the money bound, a quantity beyond its bound); none when they may be written.
std::optional<std::string> pieces_refusal(const std::vector<OrderPiece>& pieces);

// ---- photos bound to pieces ----
// Unbinds the photos of a removed piece (bound by its display text or its
// piece id); the photos stay with the order. True when the write went.
bool unbind_piece_photos(DatabaseManager& db, const std::string& oid, const std::string& display,
                         const std::string& piece_uid);
// Photos of a number that no order holds: removes every row (and its file)
// except rows bound to a piece id outside `own_piece_ids` (another window,
// such as the phone portal, may be filing its own pieces under the number),
// then the folder when it is empty. Does nothing when an order holds the
// number or the number is not of the issued form.
void discard_unsaved_order_photos(DatabaseManager& db, const std::string& oid,
                                  const std::set<std::string>& own_piece_ids);

}  // namespace tw
