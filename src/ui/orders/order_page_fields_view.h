#pragma once
// The intake page as label printing and the label review window read it:
// the pieces in the printing's text form, with summaries edited there taken
// back into the page when it redraws.
#include <vector>

#include "shell/label_printing.h"

namespace tw::ui {

class OrderPage;

class OrderPageFieldsView : public shell::OrderPageFields {
public:
    explicit OrderPageFieldsView(OrderPage& page) : page_(page) {}

    QWidget* page_widget() override;
    const Json& print_settings() const override;
    DatabaseManager* db() override;
    std::optional<Customer> cust_data() const override;
    std::string drop_off_date() const override;
    std::string current_loaded_oid() const override;
    std::string shown_order_number() const override;
    std::string total_text() const override;
    // A fresh copy of the page's pieces; summaries changed in it reach the
    // page at the next render_items().
    std::vector<shell::OrderPiece>& current_items() override;
    std::vector<shell::PieceGroup> group_items() override;
    void render_items() override;
    void print_receipt() override;

    // Takes back the summaries changed in the copy since it was handed out.
    void take_back_edits();

private:
    OrderPage& page_;
    std::vector<shell::OrderPiece> items_;
    std::vector<shell::OrderPiece> handed_out_;
};

}  // namespace tw::ui
