#pragma once
// Which labels of an order print, and how many of each piece: the
// print-on-create modes, the label records built from the order page's
// pieces, a label run and the one-piece reprint.
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/labels.h"
#include "store/settings_file.h"

namespace tw {
class DatabaseManager;
}

namespace tw::shell {

// A piece on the order page.
struct OrderPiece {
    // item, method, pattern, unit price, quantity, subtotal, note
    std::vector<std::string> values;
    std::string tags;                // the colour tag, or BAG_MASTER_TAG for the bag-wash master row
    std::optional<int64_t> item_id;  // the order_items row of a loaded piece
    std::string piece_uid;
    std::string item_tags;  // condition tags (order pieces carry none)
};
inline constexpr const char* BAG_MASTER_TAG = "BAG_MASTER";

// Runs of neighbouring pieces with the same item and method.
struct PieceGroup {
    std::string key;
    std::string gid;
    std::vector<size_t> indices;  // into current_items()
};

// What label printing and the review window read of the order page.
class OrderPageFields {
public:
    virtual ~OrderPageFields() = default;
    virtual QWidget* page_widget() = 0;
    // The shell's in-memory settings (controller.print_settings).
    virtual const Json& print_settings() const = 0;
    virtual DatabaseManager* db() = 0;
    // The chosen customer as (id, name, phone); none when no customer is chosen.
    struct Customer {
        std::string id, name, phone;
    };
    virtual std::optional<Customer> cust_data() const = 0;
    virtual std::string drop_off_date() const = 0;       // e_date
    virtual std::string current_loaded_oid() const = 0;  // empty for a new order
    virtual std::string shown_order_number() const = 0;  // lbl_oid
    virtual std::string total_text() const = 0;          // lbl_tot: "總額: $650"
    virtual std::vector<OrderPiece>& current_items() = 0;
    virtual std::vector<PieceGroup> group_items() = 0;
    virtual void render_items() = 0;
    virtual void print_receipt() = 0;
};

enum class LabelProfile { item, wash };
// Profiles always run stickers first.
inline constexpr LabelProfile LABEL_PROFILES[] = {LabelProfile::item, LabelProfile::wash};
std::string profile_noun(LabelProfile p);       // "明細標籤" / "衣物標籤"
std::string profile_block_key(LabelProfile p);  // item_sticker_settings / label_print_settings

// "off", "silent" or "review".
std::string label_on_create_mode(const Json& block);
bool label_profile_enabled(OrderPageFields& page, LabelProfile profile);
// The shell's settings, else the settings file, else an empty map.
Json load_print_settings(OrderPageFields& page);

bool is_bag_master(const OrderPiece& piece);
// The pieces that get labels (all but the bag-wash master row), in page order.
std::vector<size_t> labelled_pieces(OrderPageFields& page);

LabelItemData build_label_item_data(OrderPageFields& page, const OrderPiece& piece, int i, int n);

struct LabelRunResult {
    int printed = 0;
    int failed = 0;
    int total = 0;
};
// One label job per copy of each row, numbered across the whole run.
LabelRunResult print_order_labels(OrderPageFields& page, LabelProfile profile,
                                  const std::vector<std::pair<size_t, int>>& rows);
bool print_single_piece_label(OrderPageFields& page, LabelProfile profile, size_t piece_index);

// A piece's quantity as a label count (1 when it is not a number).
int piece_quantity(const OrderPiece& piece);

// The silent run after a new order was saved: every labelled piece once per
// unit of its quantity; tells staff the outcome with a toast on the page.
LabelRunResult print_labels_silently(OrderPageFields& page, LabelProfile profile);

}  // namespace tw::shell
