#pragma once
// The common base of the two order lists (pending and picked up): paging and
// where a search lands, the ticked selection, the date check, a fixed pool of
// reusable row widgets with click handlers that read the slot's current
// order, idle pre-building of that pool, column resizing and opening an
// order in the intake page.
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/page.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/sql_value.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;
class QGridLayout;

namespace tw::ui {

// True for empty text or a real date written "YYYY-MM-DD".
bool validate_date_format(const std::string& date_text);

// Binds single and double click handlers to `widget` and every descendant
// (added to any bindings already there).
void bind_all_clicks(QWidget* widget, std::function<void()> single_click_cb,
                     std::function<void()> double_click_cb);

// Display texts of a ticked order; element 1 is the order id.
using Snapshot = std::vector<std::string>;

// What a row formatter sets on one label.
struct CellOptions {
    QString text;
    QString text_color;
    std::optional<QString> image;     // badge columns: emoji (empty: none)
    std::optional<QString> fg_color;  // badge columns: background
};
using RowStyle = std::vector<std::pair<int, CellOptions>>;
using RowStyleFn = std::function<RowStyle(const Row&)>;

struct ColumnDef {
    std::string key;
    QString title;
    int weight;
};

struct ColStyle {
    QString kind;  // "badge" or "text"
    config::FontDef font;
};

struct ActiveFilters {
    std::string min_amt;
    std::string max_amt;
    std::vector<std::string> services;
    bool any() const { return !min_amt.empty() || !max_amt.empty() || !services.empty(); }
};

struct RowSlot {
    QFrame* row_f = nullptr;
    QString orig_bg;
    std::vector<QFrame*> cells;
    QLabel* chk = nullptr;
    std::vector<QLabel*> labels;  // index 0 unused (tick column)
    std::string oid;
    Row raw;
    bool visible = false;
};

struct RowWidgets {
    std::string oid;
    QFrame* row_f;
    QLabel* chk;
    Row raw;
};

class OrderListBase : public shell::Page {
    Q_OBJECT
public:
    OrderListBase(QWidget* area, shell::LaundryApp& controller);
    ~OrderListBase() override;

    // ---- the subclass contract ----
    virtual void load_data() = 0;
    virtual Snapshot make_snapshot(const Row& raw_row) const = 0;
    virtual ColStyle col_render_style(int col_idx) const;

    // ---- operations ----
    void on_show() override { do_search(); }
    void do_search();
    void prev_page();
    void next_page();
    void apply_quick_date(const std::string& mode);
    void clear_dates();
    void open_adv_filter();
    void update_filter_button_ui();
    void toggle_chk(const std::string& oid, const Row& raw_row, QFrame* row_frame, QLabel* lbl_chk);
    void single_select_chk(const std::string& oid, const Row& raw_row, QFrame* row_frame, QLabel* lbl_chk);
    virtual void update_selection_ui();
    void clear_selection();
    std::vector<Snapshot> get_selected_orders() const;
    void edit();
    void edit_order(const std::string& oid);

    bool supports_prewarm_rows() const override { return true; }
    void prewarm_rows(int chunk, std::function<bool()> step_ok, std::function<void()> on_done) override;

    void render_row_pool(const Rows& rows, const RowStyleFn& style_fn);
    std::vector<RowSlot>& ensure_row_pool(int count);
    void update_column_widths();
    // Moves the boundary between column `col_idx` and the next by `dx` pixels.
    void drag_column(int col_idx, int dx);

    // ---- state (read by the subclasses and the tests) ----
    int current_page = 1;
    int per_page = 50;
    int total_pages = 1;
    std::vector<std::pair<std::string, Snapshot>> global_selection;
    std::vector<RowWidgets> current_row_widgets;
    ActiveFilters active_filters;
    bool force_last_page = false;
    std::vector<ColumnDef> cols_def;
    std::vector<int> col_weights;

    QFrame* f_header = nullptr;
    QScrollArea* f_list = nullptr;
    QLineEdit* e = nullptr;
    QLineEdit* e_date_start = nullptr;
    QLineEdit* e_date_end = nullptr;
    QPushButton* btn_adv_filter = nullptr;
    QLabel* lbl_sel_count = nullptr;
    QPushButton* btn_clear_sel = nullptr;
    QLabel* lbl_page = nullptr;
    QPushButton* btn_prev = nullptr;
    QPushButton* btn_next = nullptr;
    QPushButton* btn_mark_ready = nullptr;
    // Pending page only: the overdue-only toggle; the hook turns it off and searches.
    std::function<bool()> overdue_only_on;
    std::function<void()> turn_overdue_off;

    const std::vector<RowSlot>& row_pool() const { return row_pool_; }
    std::optional<int> shown_rows() const { return shown_rows_; }
    int render_gen() const { return render_gen_; }
    bool is_selected(const std::string& oid) const;
    QWidget* adv_filter_window() const { return adv_window_; }

protected:
    // Builds the header, the list and the paging/selection bar into `layout`
    // after the subclass filled cols_def.
    void build_list_area(QVBoxLayout* layout);
    // The date bar: start/end entries with calendar buttons, quick ranges,
    // "清除" and the advanced filter button.
    QWidget* build_date_bar(QWidget* parent);
    // The keyword row: "關鍵字:", the entry `e` (Enter searches) and " 查詢";
    // the page adds its own buttons after them.
    QHBoxLayout* build_keyword_row();
    // The conditions common to both pages on top of `status_cond`, and the
    // paging of the count; answers (where clause, params).
    std::pair<std::string, Params> search_conditions(const std::string& status_cond,
                                                     const std::string& date_col) const;
    // Sets total_pages/current_page, the page label and buttons for `total_items`.
    void apply_paging(int64_t total_items);
    // Counts the orders matching `where`, applies the paging, and reads the
    // current page's `columns` in `order_by` order.
    Rows fetch_page(const std::string& columns, const std::string& where, const Params& params,
                    const std::string& order_by);
    // After the rows were rendered: the selection display and the scroll to the end.
    void finish_load();
    virtual void update_mark_ready_btn() {}

private:
    bool click_guard(const std::string& oid);
    void paint_slot(const QFrame* row_f, QLabel* chk, bool ticked, const QString& stripe);
    void prefill_chunk(Rows rows, RowStyleFn style_fn, int gen, int start, int chunk);
    void show_rows_now(const Rows& rows, const RowStyleFn& style_fn);
    void apply_style(RowSlot& slot, const RowStyle& style);
    void make_row_callbacks(size_t index);
    QString stripe_of(const QFrame* row_f) const;

    std::vector<RowSlot> row_pool_;
    QVBoxLayout* list_layout_ = nullptr;
    std::optional<int> shown_rows_;
    int render_gen_ = 0;
    bool prefill_mode_ = false;
    std::function<bool()> prefill_step_ok_;
    std::string last_click_oid_;
    TimePoint last_click_at_{};
    std::string last_edit_oid_;
    TimePoint last_edit_at_{};
    QPointer<QWidget> adv_window_;
};

// The store formats of one cell used by both pages.
void cfg_if_changed(QLabel* label, const CellOptions& options);

}  // namespace tw::ui
