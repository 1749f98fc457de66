#pragma once
// The supplier directory: cards by page and search, pinning, the editor's
// save and the item list stored in `items_desc`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::suppliers {

inline constexpr size_t MAX_ITEMS = 15;

struct Supplier {
    int64_t id = 0;
    std::string name, phone, items_desc, note;
    int64_t is_pinned = 0;
    std::string address, email, line_id;
};
struct Item {
    std::string name, price;
};

// A JSON array of objects; older plain text gives one item per non-blank
// line; any other JSON gives none.
std::vector<Item> read_items(std::string_view items_desc);
// What the editor opens with: at most 15 rows, and the items past them,
// which a save keeps after the edited rows.
struct EditorItems {
    std::vector<Item> rows, kept;
};
EditorItems editor_items(std::string_view items_desc);
// The stored form: [{"name": "洗劑一桶", "price": "350"}], "[]" without items.
std::string items_json(const std::vector<Item>& items);
// The export's text: "• name ($price)" lines for an array, else unchanged.
std::string export_items_text(std::string_view items_desc);
// A card's item name: past 15 characters, the first 14 and "..".
std::string card_item_name(std::string_view name);

// Suppliers whose name, phone or item list matches `q` (a LIKE pattern
// between "%"; "%" and "_" typed act as wildcards); all with an empty q.
int64_t count(DatabaseManager& db, const std::string& q);
// Pinned first, longest pinned first; then newest. Limit -1 reads all.
std::vector<Supplier> list(DatabaseManager& db, const std::string& q, int limit = -1, int offset = 0);

Outcome toggle_pin(DatabaseManager& db, int64_t id, int64_t current_flag);

struct Input {
    std::string name, phone, line_id, email, address, note;
    std::vector<Item> items;  // rows as edited, then the kept ones
};
// Trims every field, drops items without a name; updates `id` or inserts.
Outcome save_supplier(DatabaseManager& db, std::optional<int64_t> id, const Input& in);
Outcome delete_supplier(DatabaseManager& db, int64_t id);

}  // namespace tw::suppliers
