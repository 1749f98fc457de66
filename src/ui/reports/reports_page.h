#pragma once
// The report centre ("報表中心"): eight views over one date range, picked in
// a sidebar, with the date-range bar of the back office and an export button.
#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/dashboard_contract.h"
#include "shell/frame_budget.h"
#include "shell/page.h"
#include "shell/thread_group.h"
#include "store/refund_jobs.h"
#include "store/report_queries.h"
#include "store/void_archive.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class DateRangeBar;
namespace reports {
class TrendChart;
}

class ReportsPage : public shell::ReportsPageContract {
    Q_OBJECT
public:
    static constexpr bool SUPPORTS_STAGED_BUILD = true;

    // key, icon, label, in sidebar order
    static constexpr const char* VIEWS[][3] = {
        {"dashboard", "📊", "營運儀表板"}, {"income", "💰", "業績報表"},     {"pay", "💳", "付款彙總"},
        {"scan", "🧾", "掃碼交易對帳"}, {"pl", "📉", "損益摘要"},         {"items", "👕", "品項分析"},
        {"rank", "🏆", "顧客排行"},        {"void", "🗑️", "作廢紀錄"},
    };
    static const std::map<std::string, std::string> SCAN_STATUS_LABEL;
    static const std::map<std::string, std::string> SCAN_STATUS_ICON;
    static const std::map<std::string, std::string> STATE_TEXT;

    // `staged`: made with its top bar only, the rest a part per build_step.
    ReportsPage(QWidget* area, shell::LaundryApp& controller, bool staged = false);

    bool is_built() const override { return built_parts_ >= BUILD_PARTS; }
    bool build_step() override;
    void on_show() override;
    void switch_tab(const std::string& key);
    void refresh_current_view();
    std::pair<std::string, std::string> get_date_range();
    void quick_date_filter(int mode, const QString& btn_text);
    // The home page's jump: the same filter by the button's text.
    void quick_date_filter(int mode, const std::string& label) override {
        quick_date_filter(mode, QString::fromStdString(label));
    }
    void manual_refresh();
    void update_date_btn_style();
    QFrame* draw_header(QWidget* parent, const QString& title, const std::string& s, const std::string& e,
                        const QString& warning_text = {});
    void clear_frame(QFrame* frame);
    void show_help_dialog();
    void export_current_view();
    // The worker's body: writes the view's workbook and posts the outcome back.
    void process_export_thread(const std::string& s, const std::string& e, const std::string& file_path,
                               const std::string& view_mode, const std::string& void_kw = {});

    // Operations overview.
    void reload_dashboard_with_loading();
    void deferred_draw_dashboard();
    void update_dashboard_data(const std::string& s, const std::string& e);

    // The other views, each drawn anew into its frame.
    void render_income_table(const std::string& s, const std::string& e);
    void render_item_analysis(const std::string& s, const std::string& e);
    void render_customer_rank(const std::string& s, const std::string& e);
    void render_payment_summary(const std::string& s, const std::string& e);
    void render_pl_summary(const std::string& s, const std::string& e);
    void render_scan_records(const std::string& s, const std::string& e);
    void render_void_archive(const std::string& s, const std::string& e);

    std::string current_view = "dashboard";
    DateRangeBar* date_bar = nullptr;
    QLabel* page_title = nullptr;
    QPushButton* btn_export = nullptr;
    bool is_exporting = false;
    std::map<std::string, QPushButton*> nav_btns;
    std::map<std::string, QFrame*> frames;

    // Overview widgets, kept for the page's life.
    std::map<QString, QLabel*> kpi_widgets;
    QLabel* dashboard_range = nullptr;
    reports::TrendChart* chart = nullptr;
    QFrame* chart_frame_ = nullptr;
    QPointer<QFrame> loading_overlay;

    // What the last drawing of a view put up (gone with its next drawing).
    QPointer<QLabel> header_range;
    QPointer<QLabel> header_warning;
    std::map<QString, QPointer<QLabel>> view_cards;       // card title -> value
    std::map<QString, QPointer<QLabel>> view_card_lines;  // card title -> main line
    QPointer<QTableWidget> view_table;
    QPointer<QLabel> view_note;

    // Reconciliation.
    struct ScanStatus {
        std::string status, oids, pm_type;
        int64_t amount = 0;
    };
    std::map<std::string, ScanStatus> scan_status_by_id_;  // record id -> what the correction shows
    static std::string scan_status_text(const std::string& status);
    void render_refund_jobs(QWidget* parent, QVBoxLayout* lay,
                            const std::optional<std::vector<refunds::RefundJob>>& jobs, const std::string& s,
                            const std::string& e);
    std::function<void()> resolve_job_cmd(const refunds::RefundJob& job, bool refunded, const std::string& s,
                                          const std::string& e);
    void mark_scan_record_false(const std::string& s, const std::string& e);
    QPointer<QFrame> refund_box;
    std::string void_kw_;
    QPointer<QLineEdit> void_entry;
    QPointer<QLabel> void_hint;
    std::vector<void_archive::VoidedOrderRecord> void_rows_;
    std::vector<QPointer<QFrame>> void_cards;
    void show_void_detail(std::size_t row);
    void restore_void(std::size_t row, const std::string& s, const std::string& e);

    // True from the start of a view's read on the page's worker until its
    // drawing is complete.
    bool reading() const { return reading_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A window a view's minimum made wider than staff had it goes back to
    // their width once the view shown fits in it; called as a drawing ends.
    void give_back_width();
    void watch_window();
    QPointer<QWidget> watched_window_;
    int staff_width_ = 0;  // the window's width as staff last set it

    // Runs `read` on the page's worker and `draw` with its answer on the UI
    // thread, unless another drawing began meanwhile or the page went. A
    // read that throws is logged and counts as no rows.
    template <typename T>
    void read_then_draw(std::function<T(DatabaseManager&)> read, std::function<void(const T&)> draw) {
        run_read([read = std::move(read), draw = std::move(draw)](DatabaseManager& db) {
            auto answer = std::make_shared<T>();
            try {
                *answer = read(db);
            } catch (const std::exception& ex) {
                log_read_failure(ex.what());
            }
            return std::function<void()>([answer, draw] { draw(*answer); });
        });
    }
    void run_read(std::function<std::function<void()>(DatabaseManager&)> job);
    static void log_read_failure(const char* what);
    // Drops the answers of reads still running.
    void cancel_reads();
    // Clears the view's frame and shows the reading text until its drawing.
    void show_reading(const std::string& key);
    // Fills `t` a slice of rows per event-loop turn; the last slice ends the reading.
    void fill_table(QTableWidget* t, std::shared_ptr<const std::vector<QStringList>> rows,
                    std::shared_ptr<const std::vector<QColor>> colours);
    void draw_dashboard(const std::string& s, const std::string& e,
                        const Result<::tw::reports::Overview>& read);
    void draw_dashboard_cards(const std::string& s, const std::string& e,
                              const Result<::tw::reports::Overview>& read);
    QFrame* build_sidebar();
    QFrame* build_top_bar();
    void init_dashboard_ui(QFrame* parent);
    void init_dashboard_chart(QFrame* parent);
    void build_view_frames();
    void reload_current();
    // A row of figure cards: (icon, title, value, colour[, main line]).
    struct Card {
        const char* icon;
        const char* title;
        QString value;
        QString colour;
        QString main_line{};
    };
    void add_cards(QVBoxLayout* lay, QWidget* parent, const std::vector<Card>& cards, int gap_below,
                   int value_pt = 22);
    // The view's table under its headings; `fresh` says it was just made (the
    // view sets its columns up then), not a kept one drawn into again.
    QTableWidget* add_table(QVBoxLayout* lay, QWidget* parent, const QStringList& headings, int radius = 0,
                            bool* fresh = nullptr);
    QLabel* add_note(QVBoxLayout* lay, QWidget* parent, const QString& text);
    QVBoxLayout* begin_view(const std::string& key);
    // The views with a long table are drawn into again rather than made anew
    // each drawing: a new widget is polished, laid out and drawn for the
    // first time, and a new table fitted from nothing, all in the turns that
    // staff wait on. Their cards, heading and table stay for the page's
    // life, hidden (the table emptied) between drawings.
    struct KeptCard {
        QString title;
        QPointer<QLabel> value, main_line;
    };
    struct KeptView {
        QPointer<QWidget> cards;
        std::vector<KeptCard> card_labels;
        QPointer<QFrame> header;
        QPointer<QFrame> table;
    };
    std::map<std::string, KeptView> kept_;
    std::string drawing_view_;
    KeptView* kept_view();
    void draw_scan_records(const std::string& s, const std::string& e,
                           const Result<std::vector<::tw::reports::ScanRecord>>& read,
                           const std::optional<std::vector<refunds::RefundJob>>& jobs);
    // Fills the scan table a slice of records per event-loop turn; the last slice ends the reading.
    void fill_scan_rows(QTableWidget* t, std::shared_ptr<const std::vector<::tw::reports::ScanRecord>> rows);
    void draw_void_archive(const std::string& s, const std::string& e,
                           const std::vector<void_archive::VoidedOrderRecord>& rows);
    // Puts up the archive's cards a slice per event-loop turn; the last slice ends the reading.
    void add_void_cards(QVBoxLayout* hl, QWidget* host, const std::string& s, const std::string& e);
    void finish_resolve(int64_t job_id, bool refunded, const std::string& s, const std::string& e);
    void finish_correction(int64_t record_id, const std::string& s, const std::string& e);

    void finish_export(bool ok, bool access_refused, const std::string& error, const std::string& file_name);

    std::string theme_;
    // The parts after the top bar: sidebar, view frames, overview cards,
    // chart, first view.
    static constexpr int BUILD_PARTS = 5;
    int built_parts_ = 0;
    QHBoxLayout* root_ = nullptr;
    QVBoxLayout* right_ = nullptr;
    QPointer<QWidget> help_;
    int read_gen_ = 0;
    // The view's table or cards going in a slice a turn; a newer read drops it.
    shell::SlicedJob view_fill_;
    bool reading_ = false;
    // Last, so they join their workers before anything they read goes.
    shell::ThreadGroup read_workers_;
    shell::ThreadGroup export_workers_;
};

}  // namespace tw::ui
