// The operations overview: four figures over the range and the trend chart,
// drawn behind a short loading cover.
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <memory>

#include "shell/emoji_images.h"
#include "shell/frame_budget.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/money.h"
#include "store/report_queries.h"
#include "ui/reports/card_row.h"
#include "ui/reports/reports_page.h"
#include "ui/reports/trend_chart.h"

namespace tw::ui {
namespace {

// One figure card. An empty colour cannot be filled in here, as the theme colour is known only at
// run time.
struct Kpi {
    const char* title;
    const char* icon;
    const char* colour;  // empty: the theme colour
};
// The titles are also the keys of kpi_widgets: draw_dashboard_cards looks each label up by the
// same text, so a title changed here must be changed there as well, down to the spaces and
// brackets.
constexpr Kpi KPIS[] = {
    {"接單應收總計", "📝", ""},
    {"已收帳款(依收款日)", "✅", "#2E7D32"},
    {"待收帳款 (未收款)", "📦", "#E65100"},
    {"有效訂單筆數", "📊", "gray"},
};

}  // namespace

// Fills the upper part of the dashboard frame and leaves its vertical layout open at the bottom,
// where init_dashboard_chart adds the chart. The figures start at $0 and the range label empty
// until draw_dashboard_cards sets them.
void ReportsPage::init_dashboard_ui(QFrame* parent) {
    auto* lay = new QVBoxLayout(parent);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    auto* head = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("營運總覽"), parent);
    title->setStyleSheet(QStringLiteral("font-size:20pt;font-weight:bold;color:#333;"));
    head->addWidget(title);
    dashboard_range = new QLabel(parent);
    dashboard_range->setObjectName(QStringLiteral("dashboard_range"));
    dashboard_range->setStyleSheet(
        QStringLiteral("font-family:Arial;font-size:20pt;font-weight:bold;color:%1;").arg(to_q(theme_)));
    head->addWidget(dashboard_range);
    head->addStretch(1);
    lay->addLayout(head);
    lay->addSpacing(20);

    // Four large sums are wider than a windowed screen: the cards then stand in two rows.
    auto* cards = new reports::CardRow(10);
    for (const Kpi& k : KPIS) {
        auto* card = new QFrame(parent);
        card->setObjectName(QStringLiteral("kpi_card"));
        card->setStyleSheet(QStringLiteral("QFrame#kpi_card{background:white;border-radius:8px;}"));
        auto* cl = new QVBoxLayout(card);
        cl->setContentsMargins(15, 12, 15, 12);
        auto* t = new QLabel(card);
        t->setStyleSheet(QStringLiteral("font-weight:bold;color:#6B7280;"));
        shell::ui_emoji::set_text_with_image(
            t, QStringLiteral(" ") + QString::fromUtf8(k.title),
            shell::get_local_emoji(QString::fromUtf8(k.icon), QSize(20, 20)));
        cl->addWidget(t);
        auto* v = new QLabel(QStringLiteral("$0"), card);
        // An empty string starts with its terminating zero, so the test on the first character
        // picks the theme colour for it.
        const QString colour = *k.colour ? QString::fromUtf8(k.colour) : to_q(theme_);
        v->setStyleSheet(
            QStringLiteral("font-family:Arial;font-size:24pt;font-weight:bold;color:%1;").arg(colour));
        cl->addWidget(v);
        // Kept under the bare title, without the leading space the card's heading is shown with.
        kpi_widgets[QString::fromUtf8(k.title)] = v;
        cards->addWidget(card);
    }
    lay->addLayout(cards);
    lay->addSpacing(8);
    auto* note = new QLabel(
        QStringLiteral(
            "※「已收帳款」算的是這段期間實際收到的錢(依收款日)。之後若退款給顧客,退款會記在「退款當天」,"
            "不會回頭改掉當初收款的那個月份。"),
        parent);
    shell::wrap_text(note);
    note->setMaximumWidth(1000);
    note->setStyleSheet(QStringLiteral("font-size:12pt;color:#6B7280;"));
    lay->addWidget(note);
    lay->addSpacing(10);
}

// Must run after init_dashboard_ui on the same frame: the cast takes the layout that method
// installed and does not check that there is one.
void ReportsPage::init_dashboard_chart(QFrame* parent) {
    auto* lay = static_cast<QVBoxLayout*>(parent->layout());
    chart_frame_ = new QFrame(parent);
    chart_frame_->setObjectName(QStringLiteral("chart_frame"));
    chart_frame_->setStyleSheet(QStringLiteral("QFrame#chart_frame{background:white;border-radius:8px;}"));
    // A grid, because two widgets can share one of its cells: the loading cover is later put into
    // cell 0, 0 over the chart's place and so takes the same size.
    auto* grid = new QGridLayout(chart_frame_);
    grid->setContentsMargins(4, 4, 4, 4);
    chart = new reports::TrendChart(chart_frame_);
    chart->setMinimumSize(300, 200);
    grid->addWidget(chart, 0, 0);
    // The only stretch in the frame's layout, so spare height goes to the chart and the cards keep
    // theirs.
    lay->addWidget(chart_frame_, 1);
    lay->addSpacing(10);
}

// Starts a dashboard load in three steps: the cover goes up at once, the read starts 50 ms later
// in deferred_draw_dashboard, and the chart comes back when the answer is drawn. The frame and
// chart from init_dashboard_chart must exist.
void ReportsPage::reload_dashboard_with_loading() {
    cancel_reads();
    // The cover stays until the worker's answer is drawn.
    reading_ = true;
    chart->hide();
    // A reload that comes while an earlier one is still waiting finds that one's cover in place;
    // it goes before the new one takes the cell.
    delete loading_overlay;
    loading_overlay = new QFrame(chart_frame_);
    loading_overlay->setObjectName(QStringLiteral("loading_overlay"));
    loading_overlay->setStyleSheet(
        QStringLiteral("QFrame#loading_overlay{background:white;border-radius:8px;}"));
    auto* lay = new QVBoxLayout(loading_overlay);
    lay->addStretch(1);
    auto* text = new QLabel(QStringLiteral("系統分析中..."), loading_overlay);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("font-size:24pt;font-weight:bold;color:%1;").arg(to_q(theme_)));
    lay->addWidget(text);
    auto* bar = new QProgressBar(loading_overlay);
    bar->setRange(0, 0);  // running, no end
    bar->setTextVisible(false);
    bar->setFixedSize(300, 15);
    bar->setStyleSheet(QStringLiteral("QProgressBar{border:none;background:#E5E7EB;}"
                                      "QProgressBar::chunk{background:%1;}")
                           .arg(to_q(theme_)));
    lay->addWidget(bar, 0, Qt::AlignHCenter);
    lay->addStretch(1);
    static_cast<QGridLayout*>(chart_frame_->layout())->addWidget(loading_overlay, 0, 0);
    loading_overlay->show();
    // Painted now, so staff see the cover rather than a frozen chart.
    loading_overlay->repaint();
    // Another view or query within those 50 ms takes over: its read must
    // not be dropped for this one.
    const int gen = read_gen_;
    // The generation is captured by value and compared when the timer fires. If it was 7 here and
    // read_gen_ is 8 by then, a later request owns the page and this one ends without reading.
    controller().timers().after(
        50,
        [this, gen] {
            if (gen == read_gen_) deferred_draw_dashboard();
        },
        this);
}

// The second half of the load. The dates are taken from the bar when the timer fires, then held by
// value, so the heading names the range that was queried even if the bar is changed during the
// read.
void ReportsPage::deferred_draw_dashboard() {
    const auto [s, e] = get_date_range();
    read_then_draw<Result<::tw::reports::Overview>>(
        [s, e](DatabaseManager& db) { return ::tw::reports::overview(db, s, e); },
        [this, s, e](const Result<::tw::reports::Overview>& o) {
            draw_dashboard_cards(s, e, o);
            // The chart on the next turn, its cover until then: laid out and
            // drawn for the first time with the cards, a year's chart took
            // the window past a frame.
            reading_ = true;
            // The chart is drawn after this callback has returned, when the reference o can no
            // longer be relied on, so the result is copied. The shared pointer lets the step be
            // copied without copying a year's figures again.
            auto read = std::make_shared<Result<::tw::reports::Overview>>(o);
            view_fill_.start(this, [this, read] {
                reading_ = false;
                // The cover leaves the shared cell before the chart is shown in it.
                delete loading_overlay;
                chart->show();
                chart->draw(read->value.days, read->value.order_value, read->value.real_cash);
                // Done last, once cards and chart have their new content, because the width the
                // window can go back to depends on what they now need.
                give_back_width();
                return false;
            });
        });
}

// Reads and draws in the calling thread with no cover, so the caller waits for the query. The
// page's own reload goes through reload_dashboard_with_loading instead.
void ReportsPage::update_dashboard_data(const std::string& s, const std::string& e) {
    draw_dashboard(s, e, ::tw::reports::overview(*controller().db, s, e));
}

// Cards and chart in one turn, for a result already at hand; deferred_draw_dashboard draws the
// same two parts on separate turns.
void ReportsPage::draw_dashboard(const std::string& s, const std::string& e,
                                 const Result<::tw::reports::Overview>& read) {
    draw_dashboard_cards(s, e, read);
    chart->draw(read.value.days, read.value.order_value, read.value.real_cash);
}

// Fills the labels made by init_dashboard_ui, which must have run. The three sums are passed on
// with read.ok, so that their text can tell a failed read from a sum that is really zero.
void ReportsPage::draw_dashboard_cards(const std::string& s, const std::string& e,
                                       const Result<::tw::reports::Overview>& read) {
    const ::tw::reports::Overview& o = read.value;
    dashboard_range->setText(to_q(" (" + s + " ~ " + e + ")"));
    kpi_widgets[QStringLiteral("接單應收總計")]->setText(dollars_or_failed_q(o.orders.total, read.ok));
    kpi_widgets[QStringLiteral("已收帳款(依收款日)")]->setText(dollars_or_failed_q(o.collected(), read.ok));
    kpi_widgets[QStringLiteral("待收帳款 (未收款)")]->setText(dollars_or_failed_q(o.orders.unpaid, read.ok));
    kpi_widgets[QStringLiteral("有效訂單筆數")]->setText(to_q(format_thousands(o.orders.count)));
}

}  // namespace tw::ui
