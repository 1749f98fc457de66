/*
 * Works out which labels of an order are printed and sends them to the printer one by one.
 * make_driver turns the settings into a printer and a drawing function for the chosen profile, and
 * build_label_item_data fills the record a label is drawn from. The silent run and the one-piece
 * reprint take their numbering or their rows from labelled_pieces, while print_order_labels trusts
 * the rows its caller gives. Pieces are read through OrderPageFields and are not changed here.
 */
#include "shell/label_printing.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/print_draw.h"
#include "shell/qt_text.h"
#include "store/settings_values.h"

namespace tw::shell {

namespace {

std::string piece_value(const OrderPiece& p, size_t i) {
    // A piece may carry fewer values than the full seven; a missing one reads as empty text.
    return i < p.values.size() ? p.values[i] : std::string();
}

}  // namespace

std::string profile_noun(LabelProfile p) {
    return p == LabelProfile::item ? "明細標籤" : "衣物標籤";
}

std::string profile_block_key(LabelProfile p) {
    return p == LabelProfile::item ? "item_sticker_settings" : "label_print_settings";
}

// A recognised on_create_mode wins. Failing that, the auto_print_on_create flag decides, and it
// can lead only to "review" or "off", so silent printing has to be asked for by name.
std::string label_on_create_mode(const Json& block) {
    if (!block.is_object()) return "off";
    if (const auto m = find_setting_string(block, "on_create_mode");
        m && (*m == "off" || *m == "silent" || *m == "review"))
        return *m;
    return setting::flag(block, "auto_print_on_create", false) ? "review" : "off";
}

Json load_print_settings(OrderPageFields& page) {
    const Json& mem = page.print_settings();
    // An empty in-memory object counts as not loaded, which sends the reader on to the file.
    if (mem.is_object() && !mem.empty()) return mem;
    Json file = read_ui_settings();
    return file.is_object() ? file : Json::object();
}

bool label_profile_enabled(OrderPageFields& page, LabelProfile profile) {
    const Json st = load_print_settings(page);
    const auto it = st.find(profile_block_key(profile));
    // A profile without a settings block is passed on as a null value, which is no object and so
    // reads as "off".
    return label_on_create_mode(it == st.end() ? Json() : *it) != "off";
}

bool is_bag_master(const OrderPiece& piece) {
    return piece.tags == BAG_MASTER_TAG;
}

std::vector<size_t> labelled_pieces(OrderPageFields& page) {
    std::vector<size_t> out;
    const auto& items = page.current_items();
    for (size_t i = 0; i < items.size(); ++i)
        if (!is_bag_master(items[i])) out.push_back(i);
    return out;
}

int piece_quantity(const OrderPiece& piece) {
    const std::string q = text::trim(piece_value(piece, 4));
    if (q.empty()) return 1;
    // Only plain digits count, so "1.5" and "-2" give 1, while "0" is a valid number and gives no
    // label. The limit of six digits keeps std::stoi within range: "1234567" gives 1.
    for (char c : q)
        if (c < '0' || c > '9') return 1;
    return q.size() > 6 ? 1 : std::stoi(q);
}

LabelItemData build_label_item_data(OrderPageFields& page, const OrderPiece& piece, int i, int n) {
    LabelItemData d;
    const auto cust = page.cust_data();
    d["cust_name"] = cust ? cust->name : "";
    d["phone"] = cust ? cust->phone : "";
    d["date"] = page.drop_off_date();
    const std::string saved = page.current_loaded_oid();
    // A new order has no saved number yet, so its label carries the one shown on the page.
    d["oid"] = saved.empty() ? page.shown_order_number() : saved;
    d["item_name"] = piece_value(piece, 0);
    d["method"] = piece_value(piece, 1);
    d["pattern"] = piece_value(piece, 2);
    d["price"] = piece_value(piece, 3);
    d["item_summary"] = piece_value(piece, 6);
    d["qty_counter"] = "#" + std::to_string(i) + "/" + std::to_string(n);
    d["qty_index"] = std::to_string(i);
    d["qty_total"] = std::to_string(n);
    d["color"] = piece.tags.empty() ? "" : format_color_str({piece.tags});
    d["item_tags"] = piece.item_tags;
    std::string total = page.total_text();
    const std::string prefix = "總額: ";
    // The page gives the total with its caption: "總額: $650" becomes "$650". A text without the
    // caption is used whole.
    if (total.rfind(prefix, 0) == 0) total = total.substr(prefix.size());
    d["total_amount"] = total;
    return d;
}

namespace {

struct Driver {
    Json settings;
    LabelRenderFn renderer;
    LabelPrinter printer;
};

Driver make_driver(OrderPageFields& page, LabelProfile profile) {
    Json st = load_print_settings(page);
    LabelRenderFn renderer = &create_wash_label_image;
    if (profile == LabelProfile::item) {
        // Has to happen before the printer name is looked up, because that lookup reads the
        // label_print_settings block of whatever `st` holds by then, for both profiles.
        st = item_sticker_print_settings(st);
        renderer = &create_item_sticker_image;
    }
    std::string name = setting::text(setting::block(st, "label_print_settings"), "printer_name", "");
    if (name.empty()) name = DEFAULT_PRINTER_NAME;
    return Driver{st, renderer, LabelPrinter(name)};
}

}  // namespace

LabelRunResult print_order_labels(OrderPageFields& page, LabelProfile profile,
                                  const std::vector<std::pair<size_t, int>>& rows) {
    LabelRunResult r;
    // The total must be known before the first label, as each one shows its place in the run. Rows
    // of 2 and 1 copies are numbered 1/3, 2/3 and 3/3; a negative count adds nothing.
    for (const auto& [idx, copies] : rows) r.total += std::max(0, copies);
    if (r.total == 0) return r;
    Driver drv = make_driver(page, profile);
    auto& items = page.current_items();
    int i = 0;
    for (const auto& [idx, copies] : rows) {
        if (copies <= 0) continue;
        for (int c = 0; c < copies; ++c) {
            ++i;
            bool ok = false;
            // An index past the end of the list prints nothing but still uses up its number and
            // counts as failed, so printed and failed add up to the total.
            if (idx < items.size()) {
                const LabelItemData rec = build_label_item_data(page, items[idx], i, r.total);
                ok = drv.printer.print_label(drv.settings, rec, 1, drv.renderer);
            }
            if (!ok) ++r.failed;
        }
    }
    r.printed = r.total - r.failed;
    return r;
}

bool print_single_piece_label(OrderPageFields& page, LabelProfile profile, size_t piece_index) {
    const auto pieces = labelled_pieces(page);
    auto& items = page.current_items();
    if (piece_index >= items.size()) return false;
    int n = std::max<int>(1, static_cast<int>(pieces.size()));
    int i = 1;
    // The number is the place among labelled pieces, not the row on the page: with labelled rows
    // 0, 2 and 3, row 2 prints as 2/3. A row outside that list, such as the bag master, prints as
    // 1/1.
    const auto at = std::find(pieces.begin(), pieces.end(), piece_index);
    if (at == pieces.end())
        n = 1;
    else
        i = static_cast<int>(at - pieces.begin()) + 1;
    Driver drv = make_driver(page, profile);
    return drv.printer.print_label(drv.settings, build_label_item_data(page, items[piece_index], i, n), 1,
                                   drv.renderer);
}

LabelRunResult print_labels_silently(OrderPageFields& page, LabelProfile profile) {
    std::vector<std::pair<size_t, int>> rows;
    for (size_t idx : labelled_pieces(page))
        rows.emplace_back(idx, piece_quantity(page.current_items()[idx]));
    const LabelRunResult r = print_order_labels(page, profile, rows);
    // With nothing to print the run ends without a toast.
    if (r.total == 0) return r;
    const std::string noun = profile == LabelProfile::item ? "貼紙" : "洗標";
    if (r.failed == 0)
        show_toast(page.page_widget(), to_q(noun + "已送印 (共 " + std::to_string(r.printed) + " 張)"));
    else
        show_toast(page.page_widget(), to_q("⚠️ " + noun + "部分列印失敗,請檢查印表機"));
    return r;
}

}  // namespace tw::shell
