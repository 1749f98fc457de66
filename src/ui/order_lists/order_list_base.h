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
#include <string_view>
#include <utility>
#include <vector>

#include "shell/frame_budget.h"
#include "shell/page.h"
#include "shell/screen_metrics.h"
#include "shell/store_op.h"
#include "shell/thread_group.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/ledger.h"
#include "store/order_lists.h"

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

// One ticked order: its display texts, and its mark as its row showed it
// (none only for a tick made by hand). A delete or return of the tick acts
// only while the order still stands at that mark.
struct Tick {
    std::string oid;
    Snapshot snapshot;
    std::optional<ledger::OrderMark> mark;
};

// What a row formatter sets on one label.
struct CellOptions {
    QString text;
    QString text_color;
    std::optional<QString> image;     // badge columns: emoji (empty: none)
    std::optional<QString> fg_color;  // badge columns: background
};
using RowStyle = std::vector<std::pair<int, CellOptions>>;
using ListRow = order_lists::ListRow;
using RowStyleFn = std::function<RowStyle(const orders::OrderRow&)>;

struct ColumnDef {
    std::string key;
    QString title;
    int weight;
};

struct ColStyle {
    QString kind;  // "badge" or "text"
    shell::FontDef font;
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
    QLabel* chk = nullptr;
    std::vector<QLabel*> labels;  // index 0 unused (tick column)
    std::string oid;
    ListRow raw;
    bool visible = false;
};

struct RowWidgets {
    std::string oid;
    QFrame* row_f;
    QLabel* chk;
    ListRow raw;
};

// The kept marks of the ticks that have one, and the ticked orders' ids.
ledger::OrderMarks tick_marks(const std::vector<Tick>& ticks);
std::vector<std::string> tick_oids(const std::vector<Tick>& ticks);

class OrderListBase : public shell::Page {
    Q_OBJECT
public:
    OrderListBase(QWidget* area, shell::LaundryApp& controller);
    ~OrderListBase() override;

    // ---- the subclass contract ----
    virtual void load_data() = 0;
    virtual Snapshot make_snapshot(const orders::OrderRow& raw_row) const = 0;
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
    void toggle_chk(const std::string& oid, const ListRow& raw_row, QFrame* row_frame, QLabel* lbl_chk);
    void single_select_chk(const std::string& oid, const ListRow& raw_row, QFrame* row_frame,
                           QLabel* lbl_chk);
    virtual void update_selection_ui();
    void clear_selection();
    // Ticks `row` with its mark (the arrival desk's fill); already ticked: nothing.
    void add_tick(const ListRow& row);
    // True, after the warning, with the selection cleared and the list
    // reloaded, when one of `ticks` no longer stands as its row showed it
    // (changed, gone, or no longer `status`); also, after its warning, when
    // the orders cannot be read.
    bool refuse_changed_ticks(const std::vector<Tick>& ticks, std::string_view status);
    // The warning that the ticked order `oid` changed, then the selection
    // cleared and the list reloaded.
    void refuse_tick(const std::string& oid);
    std::vector<Snapshot> get_selected_orders() const;
    void edit();
    void edit_order(const std::string& oid);

    bool supports_prewarm_rows() const override { return true; }
    void prewarm_rows(int chunk, std::function<bool()> step_ok, std::function<void()> on_done) override;

    void render_row_pool(const std::vector<ListRow>& rows, const RowStyleFn& style_fn);
    std::vector<RowSlot>& ensure_row_pool(int count);
    void update_column_widths();
    // Moves the boundary between column `col_idx` and the next by `dx` pixels.
    void drag_column(int col_idx, int dx);

    // ---- state (read by the subclasses and the tests) ----
    int current_page = 1;
    int per_page = 50;
    int total_pages = 1;
    std::vector<Tick> global_selection;
    std::vector<RowWidgets> current_row_widgets;
    ActiveFilters active_filters;
    bool force_last_page = false;
    order_lists::PageAnchor page_anchor_;  // of the page shown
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
    // True while the rows shown are still taking their look, slice by slice.
    bool styling() const { return styling_; }
    // True from a page read's start on the worker until its rows are put in.
    bool reading_page() const { return reading_page_; }
    bool is_selected(const std::string& oid) const;
    // True while a store operation started here has not answered.
    bool busy() const { return busy_; }

    // Runs `op` (a store operation) on the page's worker with the action
    // buttons disabled; `then` gets its answer on the UI thread while the page
    // lives, `if_gone` when the page went meanwhile (money may have moved).
    template <typename T>
    void run_store_op(std::function<T()> op, std::function<void(T)> then,
                      std::function<void(T)> if_gone = {}) {
        set_busy(true);
        shell::run_store_op<T>(
            workers_, this, std::move(op),
            [this, then = std::move(then)](T answer) {  // called only while the page lives
                set_busy(false);
                if (then) then(std::move(answer));
            },
            std::move(if_gone));
    }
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
    // Sets the page label and buttons for `total_items`.
    void apply_paging(int64_t total_items);
    // The conditions common to both pages and the paging, for `kind`.
    order_lists::ListQuery list_query(order_lists::ListKind kind) const;
    // Reads the page `q` asks for and applies its paging.
    std::vector<ListRow> fetch_page(const order_lists::ListQuery& q);
    // As fetch_page, read on the page's worker: `show` gets the rows on the
    // window's thread, unless a newer read began or the page went. A read
    // that fails is logged and leaves the list as it was.
    void read_page_then(const order_lists::ListQuery& q,
                        std::function<void(const std::vector<ListRow>&)> show);
    void take_page(order_lists::ListPage& page);
    // The buttons disabled while a store operation runs.
    void add_action_button(QWidget* button);
    // The " 編輯" and " 刪除" buttons both lists end their bar with; answers the
    // delete button (registered as an action button).
    QPushButton* add_edit_and_delete(QHBoxLayout* bar, std::function<void()> on_delete);
    // After the rows were rendered: the selection display and the scroll to the end.
    void finish_load();
    virtual void update_mark_ready_btn() {}

private:
    void set_busy(bool on);
    bool click_guard(const std::string& oid);
    void paint_slot(const QFrame* row_f, QLabel* chk, bool ticked, const QString& stripe);
    // Makes the pool's rows for `rows` with their look while the window is
    // idle (the prewarm's fill), then shows them as show_rows_now does.
    void prefill_rows(const std::vector<ListRow>& rows, const RowStyleFn& style_fn);
    // Shows `rows` and styles them, a slice per event-loop turn from the last
    // row up, unless a newer rendering began.
    void show_rows_now(const std::vector<ListRow>& rows, const RowStyleFn& style_fn);
    // Adds rows to the pool a slice per event-loop turn, each filled as it
    // is made, until it holds `rows`, unless a newer rendering began; then
    // shows them as show_rows_now does (show_grown_rows).
    void grow_then_show(std::vector<ListRow> rows, RowStyleFn style_fn);
    void show_grown_rows(const std::vector<ListRow>& rows, const RowStyleFn& style_fn);
    void release_updates();
    // The held list's updates back on, its rows in view then drawn a band
    // per slice from the top of the view down, unless a newer rendering or
    // a scroll came between (the rest is then drawn at once).
    void reveal_held_rows();
    void apply_style(RowSlot& slot, const RowStyle& style);
    void make_row_callbacks(size_t index);
    QString stripe_of(const QFrame* row_f) const;

    std::vector<RowSlot> row_pool_;
    QVBoxLayout* list_layout_ = nullptr;
    std::optional<int> shown_rows_;
    int render_gen_ = 0;
    // The rows' making, filling and styling; a newer rendering drops the last.
    shell::SlicedJob fill_job_;
    shell::SlicedJob reveal_job_;
    shell::SlicedJob prewarm_job_;
    bool prefill_mode_ = false;
    bool styling_ = false;
    // The scroll bar stands for the rows still to come while the pool grows.
    bool bar_for_growth_ = false;
    bool updates_held_ = false;  // the list's drawing held while its rows grow
    bool reading_page_ = false;
    int read_gen_ = 0;
    std::function<bool()> prefill_step_ok_;
    std::string last_click_oid_;
    SteadyPoint last_click_at_{};
    std::string last_edit_oid_;
    SteadyPoint last_edit_at_{};
    QPointer<QWidget> adv_window_;
    std::vector<QPointer<QWidget>> action_buttons_;
    bool busy_ = false;
    // Last member: joined before the rest of the page goes.
    shell::ThreadGroup workers_;
};

// The store formats of one cell used by both pages; the colour emoji rule is
// applied to the text at once instead of when painted.
void cfg_if_changed(QLabel* label, const CellOptions& options);

}  // namespace tw::ui
