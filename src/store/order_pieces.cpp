/*
 * Keeps an order as a list of single pieces: stored lines are expanded into pieces, the list is
 * edited in place, and neighbouring like pieces are grouped for the steps that act on a whole
 * group. Grouping yields positions in the list, so groups must be taken afresh after each change
 * to it. In bag mode a master line carries the price while the garments stand at 0. Photos are
 * tied to a piece by its display text or its id, which the two photo functions at the end rely on.
 */
#include "store/order_pieces.h"

#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "platform/core/text.h"
#include "store/color_tags.h"
#include "store/database.h"
#include "store/money.h"
#include "store/photos.h"

namespace tw {
namespace {

// Key part of a bag master line that no garment can share.
constexpr std::string_view BAG_GROUP_MARKER =
    "\x01"
    "BAG_MASTER";

// The stored words that stand for no colour, besides an empty text. The match is exact, so callers
// that may hold padded text trim it first.
bool no_colour(const std::string& c) {
    return c.empty() || c == "NONE" || c == "None";
}

}  // namespace

// Five random bytes, written as 10 hex characters. is_piece_uid tests for that length, so the two
// must change together.
std::string new_piece_uid() {
    unsigned char b[5];
    if (RAND_bytes(b, sizeof b) != 1) {
        // The id only has to be unlikely to repeat within an order.
        std::random_device rd;
        for (auto& c : b) c = static_cast<unsigned char>(rd());
    }
    return text::hex_encode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// Tells a piece id from a display text where one field may hold either: exactly 10 characters,
// digits or lower-case a to f.
bool is_piece_uid(std::string_view s) {
    if (s.size() != 10) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A colour counts only after trimming and when it is not a no-colour word. With name A and method
// B, colours X and Y give "A (B) - X拼Y"; X alone, in either place, gives "A (B) - X"; none gives
// "A (B)".
std::string format_item_display(std::string_view name, std::string_view method, std::string_view c1,
                                std::string_view c2) {
    std::string a = text::trim(c1), b = text::trim(c2);
    if (no_colour(a)) a.clear();
    if (no_colour(b)) b.clear();
    std::string colour;
    if (!a.empty() && !b.empty())
        colour = " - " + a + "拼" + b;
    else if (!a.empty() || !b.empty())
        colour = " - " + (a.empty() ? b : a);
    return std::string(name) + " (" + std::string(method) + ")" + colour;
}

std::string piece_display(const OrderPiece& p) {
    if (p.is_bag_master()) return format_item_display(p.item, p.method, "", "");
    auto [c1, c2] = parse_color_tag(p.tag);
    return format_item_display(p.item, p.method, c1, c2.value_or(""));
}

std::string format_color_str(std::string_view tag) {
    auto [c1, c2] = parse_color_tag(tag);
    std::string a = no_colour(c1) ? "" : c1;
    std::string b = (c2 && !no_colour(*c2)) ? *c2 : "";
    if (!a.empty() && !b.empty()) return a + "拼" + b;
    return a.empty() ? b : a;
}

// Only neighbours with the same item and method merge, so the indices of a group are consecutive.
// Items A, A, B, A give A {0,1}, B {2} and a second A {3}.
std::vector<PieceGroup> group_items(const std::vector<OrderPiece>& pieces) {
    std::vector<PieceGroup> groups;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        std::string k1 = p.is_bag_master() ? std::string(BAG_GROUP_MARKER) : p.item;
        // The position makes the key of a bag master line unique, so two of them never share a
        // group.
        std::string k2 = p.is_bag_master() ? std::to_string(i) : p.method;
        if (!p.is_bag_master() && !groups.empty() && groups.back().item == k1 && groups.back().method == k2) {
            groups.back().indices.push_back(i);
            continue;
        }
        // Counts the earlier groups with the same key, which tells repeated groups apart: in A, A,
        // B, A the last A gets 1, the others 0.
        int occ = static_cast<int>(std::count_if(groups.begin(), groups.end(), [&](const PieceGroup& g) {
            return g.item == k1 && g.method == k2;
        }));
        groups.push_back(PieceGroup{k1, k2, occ, {i}});
    }
    return groups;
}

// A line of quantity 3 at price 100 becomes three pieces of quantity 1, each with price and
// subtotal 100. A quantity of 0 or less still gives one piece.
std::vector<OrderPiece> pieces_from_line(const StoredLine& line) {
    const std::string main = line.color.empty() ? "NONE" : line.color;
    const std::string tag = line.color2.empty() ? main : main + "," + line.color2;
    // A quantity past the bound can only be damage; it must not become
    // millions of pieces.
    const int64_t n = std::clamp<int64_t>(line.qty, 1, MAX_QUANTITY);
    const int64_t price = safe_int(line.price);
    std::vector<OrderPiece> out;
    for (int64_t k = 0; k < n; ++k) {
        OrderPiece p;
        // Only the first piece keeps the id of the stored line, so no two pieces claim the same
        // one.
        if (k == 0) p.item_id = line.id;
        p.item = line.item;
        p.method = line.method;
        p.pattern = line.pattern;
        p.price = price;
        p.qty = 1;
        p.subtotal = price;
        p.summary = line.summary;
        p.tag = tag;
        // A stored piece id can name one piece only, so a line of several gets a new id for each.
        p.piece_uid = (n == 1 && !line.piece_uid.empty()) ? line.piece_uid : new_piece_uid();
        out.push_back(std::move(p));
    }
    return out;
}

std::pair<std::string, std::string> line_colors(const OrderPiece& p) {
    if (p.is_bag_master()) return {std::string(BAG_MASTER_TAG), ""};
    auto [c1, c2] = parse_color_tag(p.tag);
    std::string color = c1 == "NONE" ? "" : c1;
    std::string color2 = (c2 && !no_colour(*c2)) ? *c2 : "";
    return {color, color2};
}

// ---- OrderPieces ----

int OrderPieces::add_service_item(std::string_view item_name, std::string_view method, const Value& price,
                                  std::string_view first_pattern) {
    const std::string name = text::trim(item_name);
    if (name.empty()) return garment_count();
    // A negative price becomes 0; in bag mode any price does, since the master line carries it.
    int64_t p = std::max<int64_t>(0, safe_int(price));
    if (bag_mode) p = 0;
    OrderPiece piece;
    piece.item = name;
    piece.method = method.empty() ? "無" : std::string(method);
    piece.pattern = first_pattern.empty() ? "無" : std::string(first_pattern);
    piece.price = p;
    piece.subtotal = p;
    piece.piece_uid = new_piece_uid();
    items.push_back(std::move(piece));
    if (bag_mode) bag_master_first();
    return garment_count();
}

// The garments' own prices are overwritten, not kept. The master line goes to the front, where
// bag_master_first also puts it after later additions.
void OrderPieces::activate_bag_mode(const std::string& bag_name, int64_t bag_price) {
    bag_mode = true;
    for (auto& p : items) {
        p.price = 0;
        p.subtotal = 0;
    }
    OrderPiece m;
    m.item = std::string(BAG_ITEM_PREFIX) + " " + bag_name;
    m.method = "袋洗";
    m.pattern = "無";
    m.price = std::max<int64_t>(0, bag_price);
    m.subtotal = m.price;
    m.tag = std::string(BAG_MASTER_TAG);
    items.insert(items.begin(), std::move(m));
}

void OrderPieces::remove(size_t idx) {
    if (idx >= items.size()) return;
    if (items[idx].is_bag_master()) bag_mode = false;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(idx));
}

// The copy lands right behind its source, so group_items puts both in one group. It gets its own
// piece id and takes no item_id from the source.
void OrderPieces::add_like(size_t idx) {
    if (idx >= items.size()) return;
    const OrderPiece& src = items[idx];
    OrderPiece p;
    p.item = src.item;
    p.method = src.method;
    p.pattern = src.pattern;
    p.price = src.price;
    p.subtotal = src.price;
    p.tag = src.tag.empty() ? "NONE" : src.tag;
    p.piece_uid = new_piece_uid();
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(idx) + 1, std::move(p));
}

// Takes the last piece of the group and refuses when only one is left, so a group never vanishes
// this way.
bool OrderPieces::remove_group_piece(const PieceGroup& g) {
    if (g.indices.size() < 2) return false;
    remove(g.indices.back());
    return true;
}

void OrderPieces::remove_group(const PieceGroup& g) {
    std::vector<size_t> idx = g.indices;
    // Highest position first: with {2,3}, removing 2 first would shift piece 3 to 2, and the next
    // removal would hit the piece behind it.
    std::sort(idx.rbegin(), idx.rend());
    for (size_t i : idx) remove(i);
}

bool OrderPieces::move_group(size_t selected, int direction) {
    if (selected >= items.size()) return false;
    auto groups = group_items(items);
    size_t gi = 0;
    for (; gi < groups.size(); ++gi)
        if (std::find(groups[gi].indices.begin(), groups[gi].indices.end(), selected) !=
            groups[gi].indices.end())
            break;
    if (gi >= groups.size()) return false;
    // Signed, so that moving the first group up gives -1 and is refused instead of wrapping round.
    const long other = static_cast<long>(gi) + direction;
    if (other < 0 || other >= static_cast<long>(groups.size())) return false;
    const PieceGroup& first = groups[std::min<size_t>(gi, static_cast<size_t>(other))];
    const PieceGroup& second = groups[std::max<size_t>(gi, static_cast<size_t>(other))];
    const auto b = items.begin();
    // Swaps two neighbouring groups and keeps the order within each: groups {0,1} and {2,3,4} end
    // up as 2, 3, 4, 0, 1.
    std::rotate(b + static_cast<std::ptrdiff_t>(first.indices.front()),
                b + static_cast<std::ptrdiff_t>(second.indices.front()),
                b + static_cast<std::ptrdiff_t>(second.indices.back()) + 1);
    return true;
}

void OrderPieces::bag_master_first() {
    auto it = std::find_if(items.begin(), items.end(), [](const OrderPiece& p) { return p.is_bag_master(); });
    // Lifts the master line out and shifts those before it back by one: A, B, M, C becomes M, A,
    // B, C. The end test comes first because there may be no master line.
    if (it != items.end() && it != items.begin()) std::rotate(items.begin(), it, it + 1);
}

int OrderPieces::garment_count() const {
    return static_cast<int>(
        std::count_if(items.begin(), items.end(), [](const OrderPiece& p) { return !p.is_bag_master(); }));
}

int64_t OrderPieces::raw_total() const {
    int64_t t = 0;
    for (const auto& p : items) t = money_add(t, p.subtotal);
    return t;
}

// The first piece out of range decides the message, its quantity tested before its money. The sum
// is checked last, since pieces that each pass may still add up to too much.
std::optional<std::string> pieces_refusal(const std::vector<OrderPiece>& pieces) {
    int64_t sum = 0;
    for (const auto& p : pieces) {
        if (!quantity_in_range(p.qty)) return std::string(QUANTITY_OUT_OF_RANGE_MSG);
        if (!money_in_range(p.price) || !money_in_range(p.subtotal))
            return std::string(MONEY_OUT_OF_RANGE_MSG);
        sum = money_add(sum, p.subtotal);
    }
    return money_refusal({sum});
}

// ---- photos ----

bool unbind_piece_photos(DatabaseManager& db, const std::string& oid, const std::string& display,
                         const std::string& piece_uid) {
    if (oid.empty() || oid == "---") return false;
    // Without a piece id only the display text is matched; an empty id would also match photos
    // already unbound. The photos stay with the order, and matching by text unbinds every photo of
    // the order carrying that text.
    if (piece_uid.empty())
        return db.execute_sql("UPDATE order_photos SET item_name = '' WHERE oid = ? AND item_name = ?",
                              {oid, display});
    return db.execute_sql(
        "UPDATE order_photos SET item_name = '' WHERE oid = ? AND (item_name = ? OR item_name = ?)",
        {oid, display, piece_uid});
}

void discard_unsaved_order_photos(DatabaseManager& db, const std::string& oid,
                                  const std::set<std::string>& own_piece_ids) {
    if (!photos::is_valid_photo_oid(oid)) return;
    auto held = db.fetch_sql("SELECT 1 FROM orders WHERE oid = ? LIMIT 1", {oid});
    // Unknown whether an order holds it: keep everything.
    if (!held || !held->empty()) return;
    for (const auto& rec : photos::get_order_photos(db, oid)) {
        // A photo under a piece id the caller does not own is kept. Those under an own id, a
        // display text or no name are deleted.
        if (is_piece_uid(rec.item_name) && !own_piece_ids.count(rec.item_name)) continue;
        photos::delete_order_photo(db, rec.id, oid, rec.file_name);
    }
    photos::remove_empty_photo_dir(oid);
}

}  // namespace tw
