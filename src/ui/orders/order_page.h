#pragma once
// The counter's order intake page: one order at a time, new, viewed or
// unlocked for editing, piece by piece with colours, patterns, notes, bag
// wash and photos.
#include <QFrame>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "shell/label_printing.h"
#include "shell/page.h"
#include "shell/receipt.h"
#include "shell/thread_group.h"
#include "store/database.h"
#include "store/intake_session.h"
#include "store/ledger.h"
#include "store/order_pieces.h"
#include "store/order_save.h"
#include "store/result.h"
#include "store/wallet.h"
#include "ui/orders/order_pricing.h"
#include "ui/orders/page_date.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace tw::shell {
class LaundryApp;
class BasePopup;
class OrderPageFields;
}  // namespace tw::shell

namespace tw::ui {

class ColumnHeader;
class OrderPageFieldsView;

class OrderPage : public shell::OrderPageContract {
    Q_OBJECT
public:
    static constexpr int COLUMNS = 10;
    static const std::vector<int>& INITIAL_WEIGHTS();
    static const std::vector<QString>& header_titles();

    OrderPage(QWidget* container, shell::LaundryApp& controller);
    ~OrderPage() override;

    // ---- the page contract ----
    void on_show() override;
    bool has_unsaved() const override;
    void clear() override { clear(false); }
    void clear(bool keep_oid);
    void submit() override;
    std::optional<std::string> current_loaded_oid() const override { return session_.stored_number(); }
    void load_order(const std::string& oid) override;
    void on_barcode_scanned(const std::string& code) override;

    // ---- what label printing and the review window read ----
    shell::LaundryApp& page_controller() const { return controller(); }
    // The chosen customer; none while none is chosen.
    const std::optional<IntakeCustomer>& customer() const { return session_.customer(); }
    // The same as the picker's row (id, name, phone).
    std::optional<std::vector<std::string>> customer_row() const;
    // The page as label printing and the label review window see it.
    shell::OrderPageFields& fields();
    const std::vector<OrderPiece>& current_items() const { return session_.pieces().items; }
    std::vector<PieceGroup> piece_groups() const { return group_items(session_.pieces().items); }
    void render_items();
    // The final total as the total label holds it ("總額: $" and the number).
    int64_t total_from_label() const;

    // ---- state ----
    bool is_edit_mode() const { return is_edit_mode_; }
    bool is_saved() const { return is_saved_; }
    bool bag_mode_active() const { return session_.pieces().bag_mode; }
    int selected_idx() const { return selected_idx_; }
    double current_discount_rate() const { return current_discount_rate_; }
    const std::string& current_level_name() const { return current_level_name_; }
    int64_t current_rush_fee() const { return current_rush_fee_; }
    const std::optional<LoadedOrderInfo>& loaded_order_info() const { return loaded_order_info_; }
    const std::map<std::string, std::string>& colors_map() const { return colors_map_; }
    const std::vector<int>& current_weights() const { return current_weights_; }
    FormState form_state() const;
    // Pieces and price stay as paid while a scan payment waits for its order.
    bool editable() const { return form_state() != FormState::view && !session_.kept_payment(); }
    // The staff name a save stores: in strict mode an update keeps the name
    // the order was loaded with.
    std::string staff_for_save() const;

    // ---- pieces ----
    int add_service_item(const std::string& item_name, const std::string& method, const Value& price);
    void open_bag_selector();
    void activate_bag_mode(const std::string& bag_name, int64_t bag_price);
    void on_click_del(size_t idx);
    void select_row(int idx);
    void toggle_group(const GroupId& gid);
    void add_piece_like(size_t idx);
    void remove_group_piece(const PieceGroup& g);
    void del_group(const PieceGroup& g);
    void set_piece_price(size_t idx, const QString& text);
    bool save_summary(size_t idx, const std::string& text, bool persist = true);
    bool save_group_summary(const PieceGroup& g, const std::string& text, bool persist = true);
    std::map<std::string, int> get_photo_counts_by_item() const;
    void capture_piece_photo(size_t idx, int piece_no = 0);
    // The photos bound to a piece, in a popup; a toast when it has none.
    void view_item_photos(size_t idx);
    // The colour tag's badge, 130 x 36 at 100%, drawn at `scale`.
    QPixmap get_color_badge(const QString& c1_hex, const QString& c1_name, const QString& c2_hex = {},
                            const QString& c2_name = {}, double scale = 1.0);

    // ---- pricing and customer ----
    void calc();
    void apply_membership_logic(const std::string& cust_id);
    // The chosen customer row (id, name, phone, ...), as the picker hands it.
    void set_customer(const std::vector<std::string>& row);
    void update_cust_info_bar(const std::string& cust_id);
    void enter_edit_mode();

    // ---- toolbar, navigation, dates and customer ----
    void action_new();
    void action_delete();
    void action_search();
    void sel_cust();
    void view_cust_history();
    void quick_top_up();
    void open_menu();
    std::vector<std::string> get_all_oids() const;
    void nav_first();
    void nav_last();
    void nav_prev();
    void nav_next();
    int turnaround_days() const;
    void toggle_exp();
    void pick_exp_date();
    void on_date_picked(const std::string& d);
    void maybe_auto_expected();
    // Starts an order for a customer (id, name, phone, ...) with items
    // (item, method, price, qty); asks before dropping unsaved work.
    bool quick_load(const std::vector<std::string>& cust,
                    const std::vector<std::tuple<std::string, std::string, Value, int64_t>>& items);
    void remember_last_staff(const std::string& staff);
    // Colour and pattern of one piece, or of every piece of a group.
    void edit_item_color(size_t idx);
    void edit_group_color(const PieceGroup& g);
    // The pulsing colour of the customer prompt while no customer is chosen.
    void start_cust_pulse();
    void stop_cust_pulse();
    void pulse_cust();
    bool cust_pulse_running() const { return cust_pulse_on_; }
    // a + (b - a) * t per channel, truncated; "#rrggbb" in lower case.
    static QString blend(const QString& c1, const QString& c2, double t);
    // Swaps the selected piece's group with its neighbour (-1 up, +1 down).
    void move_group(int direction);
    void move_up() { move_group(-1); }
    void move_down() { move_group(1); }

    // ---- number and form ----
    void gen_oid();
    void set_form_state(const QString& state);
    void handle_scanned_data(const std::string& oid);
    void show_help_dialog();

    // ---- saving ----
    void submit_update();
    // Also the checkout's callback target (method, final total, deduction).
    void finalize_submit(const std::string& payment_method = "",
                         std::optional<int64_t> final_total = std::nullopt, bool is_update_mode = false,
                         std::optional<wallet::BalanceDeduction> sv_deduction = std::nullopt);
    bool save_in_progress() const { return saving_; }
    // The number fetched on show is still on its way.
    bool number_lookup_running() const { return oid_worker_busy_; }
    // A scan payment whose order is not stored yet.
    bool has_kept_payment() const { return session_.kept_payment().has_value(); }
    std::string leave_warning() const override;
    // Asks before dropping a kept scan payment; true when the page may be cleared.
    bool confirm_drop_kept_payment();
    int count_uncolored() const;
    void update_column_widths();
    // One drag step of a column grip; false when the weights stay.
    bool drag_column(int col, int left_weight, int right_weight, int dx);

    // ---- printing and the order-detail card ----
    // The toolbar's "列印": the print menu of a stored order.
    void prt();
    // Prints the page's receipt now.
    void print_receipt();
    // The receipt record of what the page shows (lines merged).
    shell::ReceiptData receipt_data() const;
    // Runs after a create: the documents set to print on creation, then the
    // order-detail step 200 ms after their last slot. Answers that step's delay.
    int start_after_create(const std::string& oid);
    void silent_print_labels(shell::LabelProfile profile);
    void reprint_piece_menu(size_t idx);
    void reprint_one(size_t idx, shell::LabelProfile profile);
    bool print_review_open() const;
    void send_order_detail_bg(const std::string& oid, const std::string& name);
    // How many times the order-detail question has waited for a review window.
    int order_detail_waits() const { return detail_waits_; }

private:
    void show_order_detail_toast(const std::string& status, const std::string& message,
                                 const std::string& name);
    int detail_waits_ = 0;
    shell::ThreadGroup detail_workers_;
    // Receipts are drawn and spooled off the UI thread.
    shell::ThreadGroup print_workers_;

public:
    // ---- widgets other parts address ----
    QLabel* lbl_oid = nullptr;
    QLineEdit* e_date = nullptr;
    QPushButton* btn_date = nullptr;
    QCheckBox* chk_exp = nullptr;
    QLineEdit* e_exp = nullptr;
    QPushButton* btn_exp = nullptr;
    QCheckBox* chk_rush = nullptr;
    QComboBox* cb_staff = nullptr;
    QLabel* lbl_cust = nullptr;
    QLabel* lbl_discount_status = nullptr;
    QFrame* f_cust_info = nullptr;
    QPushButton* btn_top_edit = nullptr;
    QPushButton* btn_sel_cust = nullptr;
    QPushButton* btn_history = nullptr;
    QPushButton* btn_top_up = nullptr;
    QPushButton* btn_menu = nullptr;
    QPushButton* btn_bag = nullptr;
    QFrame* f_header = nullptr;
    QWidget* f_list = nullptr;
    QLabel* lbl_tot = nullptr;
    QLabel* lbl_count = nullptr;
    QLabel* lbl_disc = nullptr;
    QLabel* lbl_mode_status = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_clear = nullptr;
    std::vector<QFrame*> row_frames;

private:
    // layout
    void build_toolbar(QVBoxLayout* root);
    void build_header_card(QVBoxLayout* root);
    void build_item_bar(QVBoxLayout* root);
    void build_piece_list(QVBoxLayout* root);
    void build_bottom_bar(QVBoxLayout* root);
    // rows
    QFrame* new_row_frame(const QString& bg, const QString& border, int height);
    void render_group_header(const PieceGroup& g, const std::map<std::string, int>& photos, bool editable);
    void render_piece_row(size_t idx, int piece_no, int running, const std::map<std::string, int>& photos,
                          bool editable);
    QWidget* badge_for_tag(const std::string& tag, QWidget* parent);
    QString row_background(size_t idx, int running) const;
    void refresh_group_header(size_t idx);
    void show_condition_menu(QLineEdit* entry, std::function<void(const std::string&)> commit);
    // state
    void after_pieces_changed();
    void refresh_count_label();
    void refresh_save_state();
    void set_disc_note(const std::string& note);
    void update_cust_buttons();
    void set_customer_label(const QString& text, bool chosen);
    void apply_page_background();
    void fill_staff_box(bool strict);
    void start_oid_worker();
    void on_oid_fetched(const std::optional<std::string>& oid);
    // Shows that no number could be issued (once until one is).
    void show_no_number();
    // saving
    void submit_new();
    // commit_focused_entry with the page marked as saving meanwhile.
    void commit_entries_marked();
    void confirm_uncolored(std::function<void()> on_ok);
    void proceed_submit_new();
    void proceed_submit_update();
    void show_choice_popup();
    void open_pre_pay_dialog();
    void on_save_complete(const std::string& oid, const std::string& cust_id, bool is_update_mode,
                          const std::string& message);
    void on_save_failed(const std::string& message);
    // The customer chips again from the store, when `cust` is still the one shown.
    void refresh_balance_chip(const std::string& cust);
    // Documents printed on creation; answers the delay of its next free slot.
    int dispatch_create_prints();
    void maybe_send_order_detail(const std::string& oid);
    bool check_dates();
    // ---- saving: the worker and its answer ----
    // The worker's body: the store's save, the outcome posted to the UI thread.
    void save_on_worker(order_save::SaveRequest req, IntakeSaveForm form, QPointer<OrderPage> self);
    // The UI-thread end of a save, whatever its outcome.
    void on_save_answer(const Result<order_save::SaveOutcome>& res, const IntakeSaveForm& form,
                        const std::string& cust);
    // The label shows the session's number ("---" for none).
    void show_number();
    void show_renumbered(const std::string& old_oid, const std::string& new_oid);
    void show_kept_payment_warning(const std::string& reason);

    // The order being written and its rules.
    IntakeSession session_;
    // Staff a save stores whatever the box shows; none unless set.
    std::optional<std::string> locked_staff_;
    int selected_idx_ = -1;
    bool is_edit_mode_ = false;
    bool is_saved_ = false;
    std::optional<LoadedOrderInfo> loaded_order_info_;
    // The stored order as staff saw it: read with the load (and after each
    // save of it), carried by an update, which the store refuses when the
    // order moved since. None for a new order or when it could not be read.
    std::optional<ledger::OrderMark> seen_;
    std::string loaded_staff_;
    double current_discount_rate_ = 1.0;
    std::string current_level_name_;
    int64_t current_rush_fee_ = 0;
    std::map<std::string, std::string> colors_map_;
    std::vector<std::string> pats_{"無"};
    std::vector<int> current_weights_;
    std::map<QString, QPixmap> color_icons_;
    std::set<GroupId> expanded_groups_;
    QString sel_bg_color_;
    // Pieces whose committed summary could not be stored yet.
    std::set<std::string> unsaved_summaries_;
    bool oid_failure_shown_ = false;
    // Group-row labels by group, for refreshing price range and subtotal in place.
    std::map<GroupId, std::pair<QLabel*, QLabel*>> group_labels_;
    ColumnHeader* column_header_ = nullptr;
    QPointer<shell::BasePopup> help_popup_;
    QWidget* list_body_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    QHBoxLayout* item_bar_layout_ = nullptr;
    std::unique_ptr<OrderPageFieldsView> fields_;
    bool cust_pulse_on_ = false;
    int cust_pulse_step_ = 0;
    QPointer<QTimer> cust_pulse_timer_;
    std::atomic<bool> oid_worker_busy_{false};
    bool saving_ = false;
    // Last members: joined before anything a worker reads goes away.
    shell::ThreadGroup oid_workers_;
    shell::ThreadGroup save_workers_;
};

}  // namespace tw::ui
