/*
 * Presents the intake page to label printing as plain text rows and carries changed summaries
 * back. current_items() fills two equal lists: one goes out to the caller, who may edit it, and
 * the other stays here as the baseline. take_back_edits() compares the two and saves the summaries
 * that differ. It runs before the lists are refilled and before the page redraws, so an edit is
 * stored before its copy is replaced.
 */
#include "ui/orders/order_page_fields_view.h"

#include <QLabel>
#include <QLineEdit>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "ui/orders/order_page.h"

namespace tw::ui {
namespace {

shell::OrderPiece to_label_piece(const OrderPiece& p) {
    shell::OrderPiece out;
    // The order is fixed: take_back_edits() reads and writes the summary at index 6, so a value
    // inserted before it would send the wrong text back to the page.
    out.values = {p.item,
                  p.method,
                  p.pattern,
                  std::to_string(p.price),
                  std::to_string(p.qty),
                  std::to_string(p.subtotal),
                  p.summary};
    out.tags = p.tag;
    out.item_id = p.item_id;
    out.piece_uid = p.piece_uid;
    return out;
}

// This key alone does not tell two groups of the same item and method apart. group_items()
// therefore adds the occurrence: item A, method B, occurrence 2 gives "A|B#2".
std::string group_key(const PieceGroup& g) {
    return g.item + "|" + g.method;
}

}  // namespace

QWidget* OrderPageFieldsView::page_widget() {
    return &page_;
}

const Json& OrderPageFieldsView::print_settings() const {
    return page_.page_controller().print_settings;
}

DatabaseManager* OrderPageFieldsView::db() {
    return page_.page_controller().db.get();
}

std::optional<shell::OrderPageFields::Customer> OrderPageFieldsView::cust_data() const {
    const auto& c = page_.customer();
    if (!c) return std::nullopt;
    return Customer{c->id, c->name, c->phone};
}

std::string OrderPageFieldsView::drop_off_date() const {
    return from_q(page_.e_date->text());
}

std::string OrderPageFieldsView::current_loaded_oid() const {
    return page_.current_loaded_oid().value_or("");
}

std::string OrderPageFieldsView::shown_order_number() const {
    return from_q(page_.lbl_oid->text());
}

std::string OrderPageFieldsView::total_text() const {
    return from_q(page_.lbl_tot->text());
}

std::vector<shell::OrderPiece>& OrderPageFieldsView::current_items() {
    take_back_edits();
    items_.clear();
    for (const auto& p : page_.current_items()) items_.push_back(to_label_piece(p));
    handed_out_ = items_;
    return items_;
}

std::vector<shell::PieceGroup> OrderPageFieldsView::group_items() {
    std::vector<shell::PieceGroup> out;
    for (const auto& g : page_.piece_groups())
        out.push_back({group_key(g), group_key(g) + "#" + std::to_string(g.occurrence), g.indices});
    return out;
}

void OrderPageFieldsView::take_back_edits() {
    // Only what the reader changed goes back, and only to the same piece.
    for (size_t i = 0; i < items_.size() && i < handed_out_.size(); ++i) {
        // Seven values must be present before index 6 may be read; a shorter row is passed over.
        if (items_[i].values.size() < 7 || handed_out_[i].values.size() < 7) continue;
        if (items_[i].values[6] == handed_out_[i].values[6]) continue;
        const auto& pieces = page_.current_items();
        // The page may have dropped or moved pieces since the copy was made. If index i now holds
        // another piece id, the edit is discarded rather than written to the wrong piece.
        if (i >= pieces.size() || pieces[i].piece_uid != handed_out_[i].piece_uid) continue;
        page_.save_summary(i, items_[i].values[6], false);
    }
    // The edited text becomes the new baseline, so a second call does not save the same change
    // again.
    handed_out_ = items_;
}

void OrderPageFieldsView::render_items() {
    take_back_edits();
    page_.render_items();
}

void OrderPageFieldsView::print_receipt() {
    page_.print_receipt();
}

}  // namespace tw::ui
