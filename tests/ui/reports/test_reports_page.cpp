// The report centre: its frame and date bar, the overview with its chart,
// the income, item, customer and payment views and profit and loss, over a
// store filled through its own operations on the test clock (2026-03-15).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCategoryAxis>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QValueAxis>
#include <QtTest/QtTest>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/app_setup.h"
#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/order_delete.h"
#include "store/order_numbers.h"
#include "store/order_save.h"
#include "store/payment_ledger.h"
#include "store/report_queries.h"
#include "store/topup.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/backoffice/accounting_page.h"
#include "ui/backoffice/date_range_bar.h"
#include "ui/reports/reports_page.h"
#include "ui/reports/trend_chart.h"
#include "ui/reports/trend_chart_model.h"
#include "ui/settings/settings_page.h"
#include "ui/settings_tab_keys.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

class ReportsPageTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        DialogScript::clear();
        DialogScript::set_scripted(true);
        app = start_test_app(one_page_setup<ui::ReportsPage>("ReportsPage"));
        ASSERT_TRUE(app->started());
        db = app->db.get();
        exec(
            "INSERT INTO customers (id, name, phone, note, created_at, balance) "
            "VALUES ('C001', '王小明', '0912', '', '2026-01-01', 0)");
    }
    void TearDown() override {
        page = nullptr;
        app.reset();
        DialogScript::clear();
        DialogScript::set_scripted(false);
        TempHomeTest::TearDown();
    }
    ui::ReportsPage& open() {
        if (!page) page = dynamic_cast<ui::ReportsPage*>(app->pages.get("ReportsPage"));
        EXPECT_NE(page, nullptr);
        return *page;
    }
    void exec(const std::string& sql, const Params& p = {}) { ASSERT_TRUE(db->execute_sql(sql, p)) << sql; }
    std::string save(const std::string& method, int64_t total, std::optional<int64_t> deduct = std::nullopt) {
        const std::string oid = order_numbers::next_order_id(*db).value_or("");
        order_save::SaveRequest r;
        r.header = {oid, now_text(), "C001", "王小明", "0912", "阿美", method, ""};
        r.header.total = total;
        OrderPiece p;
        p.item = "襯衫";
        p.method = "水洗";
        p.price = total;
        p.subtotal = total;
        p.piece_uid = oid + "-1";
        r.pieces = {p};
        if (deduct) r.sv = wallet::BalanceDeduction{"C001", *deduct, "訂單:" + oid};
        const auto res = order_save::run_order_save(*db, std::move(r));
        EXPECT_TRUE(res.ok) << res.message;
        return res.value.oid;
    }
    // `n` plain orders dated today, each under its own name when `names`.
    void bulk_orders(int n, bool names) {
        Ops ops;
        for (int i = 0; i < n; ++i)
            ops.push_back(
                {"INSERT INTO orders (oid, date, cust_id, cust_name, total, status, payment_method) "
                 "VALUES (?, '2026-03-15 09:00:00', 'C001', ?, 100, '待出', '')",
                 {"B" + std::to_string(10000 + i), names ? "客" + std::to_string(i) : "王小明"},
                 ""});
        ASSERT_TRUE(db->execute_transaction(ops));
    }
    // Until the view's read on the page's worker is drawn.
    void settle() {
        ASSERT_TRUE(eventually([&] { return !page->reading(); }));
    }
    QString card(const char* title) {
        const auto it = page->view_cards.find(to_q(title));
        return it == page->view_cards.end() || !it->second ? QString() : it->second->text();
    }
    QString cell(int r, int c) {
        auto* it = page->view_table ? page->view_table->item(r, c) : nullptr;
        return it ? it->text() : QString();
    }

    std::unique_ptr<shell::LaundryApp> app;
    ui::ReportsPage* page = nullptr;
    DatabaseManager* db = nullptr;
};

TEST_F(ReportsPageTest, FrameOpensOnTheOverviewOfThisMonthAndReadsTheRangeAsTyped) {
    auto& p = open();
    auto* bar = p.date_bar;
    EXPECT_EQ(p.current_view, "dashboard");
    EXPECT_EQ(p.page_title->text(), to_q("營運儀表板"));
    EXPECT_EQ(bar->start_entry->text(), to_q("2026-03-01"));
    EXPECT_EQ(bar->end_entry->text(), to_q("2026-03-15"));
    EXPECT_EQ(bar->active_date_btn, to_q("本月"));
    EXPECT_EQ(p.nav_btns.size(), 8u);

    p.switch_tab("income");
    EXPECT_EQ(p.page_title->text(), to_q("業績報表"));
    EXPECT_TRUE(p.frames["dashboard"]->isHidden());
    bar->start_entry->setText(to_q("2024/3/5"));
    bar->query_btn->click();
    settle();
    EXPECT_EQ(p.header_range->text(), to_q(" (2024-03-05 ~ 2026-03-15)"));
    EXPECT_EQ(bar->start_entry->text(), to_q("2024/3/5"));
    EXPECT_TRUE(bar->active_date_btn.isEmpty());

    bar->start_entry->setText(to_q("2024-05-31"));
    bar->end_entry->setText(to_q("2024-05-01"));
    p.refresh_current_view();
    EXPECT_EQ(bar->start_entry->text(), to_q("2024-05-01"));
    EXPECT_EQ(bar->end_entry->text(), to_q("2024-05-31"));
    settle();
    EXPECT_EQ(p.header_range->text(), to_q(" (2024-05-01 ~ 2024-05-31)"));

    // The home page's call keeps the view shown and only changes the range.
    p.switch_tab("pl");
    p.quick_date_filter(0, to_q("今日"));
    settle();
    EXPECT_EQ(p.current_view, "pl");
    EXPECT_EQ(bar->active_date_btn, to_q("今日"));
    EXPECT_EQ(p.header_range->text(), to_q(" (2026-03-15 ~ 2026-03-15)"));

    // Another mode empties the start, which the view's read of the range makes today.
    bar->start_entry->setText(to_q("2026-01-01"));
    p.quick_date_filter(99, to_q("其他"));
    settle();
    EXPECT_EQ(bar->start_entry->text(), to_q("2026-03-15"));
    EXPECT_EQ(p.header_range->text(), to_q(" (2026-03-15 ~ 2026-03-15)"));
    for (auto& [text, b] : bar->quick_buttons)
        EXPECT_FALSE(b->styleSheet().contains(to_q("color:white"))) << text.toStdString();

    // The export asks where to write; cancelled, nothing else happens.
    DialogScript::clear();
    p.btn_export->click();
    ASSERT_EQ(DialogScript::shown().size(), 1u);
    EXPECT_EQ(DialogScript::shown()[0].kind, to_q("file"));
    EXPECT_TRUE(p.btn_export->isEnabled());
}

// Widgets by kind and name, in no order: what a page holds once built.
std::multiset<std::pair<std::string, std::string>> widget_names(const QWidget& w) {
    std::multiset<std::pair<std::string, std::string>> out;
    for (const QWidget* c : w.findChildren<QWidget*>())
        out.emplace(c->metaObject()->className(), c->objectName().toStdString());
    return out;
}

TEST_F(ReportsPageTest, StagedBuildEndsAsThePageBuiltAtOnceAndKeepsTheHomeJumpsRange) {
    auto& whole = open();
    auto staged = std::make_unique<ui::ReportsPage>(app->container, *app, true);
    EXPECT_FALSE(staged->is_built());
    // The home page's jump reaches the page before its parts are built.
    staged->quick_date_filter(0, to_q("今日"));
    EXPECT_FALSE(staged->reading());
    int steps = 1;
    while (staged->build_step()) ++steps;
    EXPECT_GT(steps, 1);
    ASSERT_TRUE(staged->is_built());
    EXPECT_EQ(staged->current_view, "dashboard");
    EXPECT_EQ(staged->page_title->text(), to_q("營運儀表板"));
    EXPECT_EQ(staged->nav_btns.size(), 8u);
    EXPECT_EQ(staged->date_bar->active_date_btn, to_q("今日"));
    EXPECT_EQ(staged->date_bar->start_entry->text(), to_q("2026-03-15"));
    // The sidebar stands left of the top bar, as in the page built at once.
    ASSERT_NE(staged->layout()->itemAt(0)->widget(), nullptr);
    EXPECT_EQ(staged->layout()->itemAt(0)->widget()->objectName(), to_q("reports_sidebar"));
    EXPECT_EQ(widget_names(*staged), widget_names(whole));
    app->timers().advance(std::chrono::milliseconds(60));
    ASSERT_TRUE(eventually([&] { return !staged->reading(); }));
    EXPECT_EQ(staged->dashboard_range->text(), to_q(" (2026-03-15 ~ 2026-03-15)"));
}

TEST_F(ReportsPageTest, OverviewDrawsBehindItsCoverFiftyMillisecondsLater) {
    save("現金", 1234);
    save("", 300);
    ASSERT_TRUE(topup::top_up(*db, {"C001", 500, 50, "店長", 0}));
    auto& p = open();
    p.on_show();
    ASSERT_TRUE(p.loading_overlay);
    EXPECT_TRUE(p.chart->isHidden());
    app->timers().advance(std::chrono::milliseconds(60));
    // The figures are read on the page's worker; the cover stays until they are drawn.
    ASSERT_TRUE(eventually([&] { return !p.loading_overlay; }));
    EXPECT_FALSE(p.reading());
    EXPECT_FALSE(p.chart->isHidden());
    EXPECT_EQ(p.kpi_widgets[to_q("接單應收總計")]->text(), to_q("$1,534"));
    EXPECT_EQ(p.kpi_widgets[to_q("已收帳款(依收款日)")]->text(), to_q("$1,734"));
    EXPECT_EQ(p.kpi_widgets[to_q("待收帳款 (未收款)")]->text(), to_q("$300"));
    EXPECT_EQ(p.kpi_widgets[to_q("有效訂單筆數")]->text(), to_q("2"));
    EXPECT_EQ(p.dashboard_range->text(), to_q(" (2026-03-01 ~ 2026-03-15)"));
    ASSERT_EQ(p.chart->order_series()->count(), 15);
    EXPECT_EQ(p.chart->order_series()->at(14).y(), 1534);
    EXPECT_EQ(p.chart->cash_series()->at(14).y(), 1734);
    EXPECT_EQ(p.chart->cash_series()->at(0).y(), 0);
}

TEST_F(ReportsPageTest, AViewPickedBeforeTheOverviewsCoverLiftsIsStillDrawn) {
    save("現金", 1234);
    auto& p = open();
    p.on_show();
    ASSERT_TRUE(p.loading_overlay);
    // Staff go on to the income view and ask for a range before the
    // overview's 50 ms are up.
    p.switch_tab("income");
    p.date_bar->start_entry->setText(to_q("2026-03-01"));
    p.date_bar->query_btn->click();
    app->timers().advance(std::chrono::milliseconds(60));
    settle();
    ASSERT_NE(p.header_range, nullptr);
    EXPECT_EQ(p.header_range->text(), to_q(" (2026-03-01 ~ 2026-03-15)"));
    EXPECT_EQ(card("接單應收總計"), to_q("$1,234"));
    // Back on the overview, it reads anew.
    p.switch_tab("dashboard");
    app->timers().advance(std::chrono::milliseconds(60));
    ASSERT_TRUE(eventually([&] { return !p.loading_overlay; }));
    EXPECT_EQ(p.kpi_widgets[to_q("接單應收總計")]->text(), to_q("$1,234"));
}

TEST(TrendChartModel, MarkersWidthRangeAndTicks) {
    struct Case {
        const char *s, *e;
        bool markers;
        double width;
        std::vector<int> ticks;
    };
    const Case cases[] = {
        {"2026-03-15", "2026-03-15", true, 2.0, {0}},
        {"2026-03-01", "2026-03-31", true, 2.0, {0, 4, 8, 12, 17, 21, 25, 30}},
        {"2026-01-01", "2026-02-09", false, 2.0, {0, 5, 11, 16, 22, 27, 33, 39}},  // 40 days
        {"2026-01-01", "2026-03-01", false, 2.0, {0, 8, 16, 25, 33, 42, 50, 59}},  // 60 days
        {"2026-01-01", "2026-03-02", false, 1.2, {0, 8, 17, 25, 34, 42, 51, 60}},  // 61 days
        {"2024-12-20", "2025-01-10", true, 2.0, {0, 3, 6, 9, 12, 15, 18, 21}},     // over the new year
        {"2023-01-01", "2024-12-31", false, 1.2, {0, 104, 208, 312, 417, 521, 625, 730}},
        {"2026-03-01", "2026-03-05", true, 2.0, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        const auto days = reports::days_between(c.s, c.e);
        const std::vector<int64_t> zeros(days.size(), 0);
        const auto m = ui::reports::build_trend_model(days, zeros, zeros);
        EXPECT_EQ(m.markers, c.markers) << c.s << " " << c.e;
        EXPECT_EQ(m.line_width, c.width) << c.s << " " << c.e;
        EXPECT_EQ(m.ticks, c.ticks) << c.s << " " << c.e;
        EXPECT_FALSE(m.auto_range);
        EXPECT_EQ(m.y_max, 1.0);  // all zero
        EXPECT_EQ(m.labels.at(m.ticks.back()), std::string(c.e).substr(5));
    }
    const auto span = reports::days_between("2024-12-20", "2025-01-10");
    const auto m =
        ui::reports::build_trend_model(span, std::vector<int64_t>(22, 0), std::vector<int64_t>(22, 0));
    EXPECT_EQ(m.labels[11], "12-31");
    EXPECT_EQ(m.labels[12], "01-01");

    const std::vector<std::string> three = {"2026-03-01", "2026-03-02", "2026-03-03"};
    const auto top = ui::reports::build_trend_model(three, {100, 200, 0}, {0, 50, 0});
    EXPECT_DOUBLE_EQ(top.y_max, 230.0);
    const auto neg = ui::reports::build_trend_model(three, {100, 0, 0}, {0, -40, 0});
    EXPECT_TRUE(neg.auto_range);
}

TEST_F(ReportsPageTest, ChartRendersOffscreenWithItsSeriesAndDayLabels) {
    auto& p = open();
    const auto days = reports::days_between("2024-12-20", "2025-01-10");
    std::vector<int64_t> orders(days.size(), 0), cash(days.size(), 0);
    orders[3] = 1200;
    cash[12] = -300;  // a day whose refunds exceed its takings
    p.chart->resize(600, 300);
    p.chart->draw(days, orders, cash);
    const QString file = save_artefact(p.chart, QStringLiteral("reports_trend_chart"));
    const QImage img(file);
    EXPECT_EQ(img.size(), p.chart->size() * p.chart->devicePixelRatio());
    EXPECT_EQ(p.chart->order_series()->name(), to_q("接單產值"));
    EXPECT_EQ(p.chart->cash_series()->name(), to_q("真實現金流(含淨儲值)"));
    EXPECT_EQ(p.chart->order_series()->pen().color(), QColor(QStringLiteral("#90CAF9")));
    EXPECT_EQ(p.chart->order_series()->count(), 22);
    EXPECT_EQ(p.chart->order_series()->at(3).y(), 1200);
    EXPECT_EQ(p.chart->cash_series()->at(12).y(), -300);
    EXPECT_EQ(p.chart->x_axis()->categoriesLabels(),
              QString::fromUtf8("12-20,12-23,12-26,12-29,01-01,01-04,01-07,01-10").split(QLatin1Char(',')));
    EXPECT_LT(p.chart->y_axis()->min(), -300);  // the automatic range once a value is negative
    EXPECT_EQ(p.chart->y_axis()->labelFormat(), to_q("%d"));
    EXPECT_EQ(p.chart->chart()->title(), to_q("產值 vs 現金流 趨勢分析"));
}

// Ten years of days on a plot a few hundred pixels wide: a day's peak and
// dip still drawn, the line from the first day to the last.
TEST_F(ReportsPageTest, ChartOfYearsKeepsEveryPeakWithinItsPixels) {
    auto& p = open();
    const auto days = reports::days_between("2016-01-01", "2025-12-31");
    std::vector<int64_t> orders(days.size(), 100), cash(days.size(), 50);
    orders[1234] = 987654;
    cash[2345] = -4321;
    p.chart->resize(600, 300);
    p.chart->draw(days, orders, cash);
    for (QLineSeries* s : {p.chart->order_series(), p.chart->cash_series()}) {
        EXPECT_LE(s->count(), 1002);
        EXPECT_EQ(s->at(0).x(), 0);
        EXPECT_EQ(s->at(s->count() - 1).x(), double(days.size() - 1));
    }
    EXPECT_TRUE(p.chart->order_series()->points().contains(QPointF(1234, 987654)));
    EXPECT_TRUE(p.chart->cash_series()->points().contains(QPointF(2345, -4321)));
    EXPECT_LT(p.chart->y_axis()->min(), -4321);
}

TEST_F(ReportsPageTest, IncomeWarningAtExactlyOneThousandRows) {
    bulk_orders(999, false);
    auto& p = open();
    p.switch_tab("income");
    EXPECT_TRUE(p.reading());
    ASSERT_TRUE(p.frames["income"]->findChild<QLabel*>(QStringLiteral("view_reading")));
    settle();
    EXPECT_FALSE(p.frames["income"]->findChild<QLabel*>(QStringLiteral("view_reading")));
    EXPECT_FALSE(p.header_warning);
    EXPECT_EQ(p.view_table->rowCount(), 999);
    exec(
        "INSERT INTO orders (oid, date, cust_id, cust_name, total, status, payment_method) "
        "VALUES ('C99999', '2026-03-15 18:00:00', 'C001', '王小明', 500, '已取件', '現金')");
    p.refresh_current_view();
    settle();
    ASSERT_TRUE(p.header_warning);
    EXPECT_TRUE(p.header_warning->text().contains(to_q("畫面僅顯示最新 1000 筆")));
    EXPECT_EQ(p.view_table->rowCount(), 1000);
    EXPECT_EQ(cell(0, 0), to_q("C99999"));  // newest first
    EXPECT_EQ(cell(0, 4), to_q("$500"));
    EXPECT_EQ(p.view_table->item(0, 0)->foreground().color(), QColor(QStringLiteral("green")));
    EXPECT_EQ(cell(1, 5), to_q("未付"));
    EXPECT_EQ(cell(999, 0), to_q("B10000"));  // the last slice filled too
    EXPECT_EQ(card("接單應收總計"), to_q("$100,400"));
    EXPECT_EQ(card("待收帳款 (未收款)"), to_q("$99,900"));
}

TEST_F(ReportsPageTest, ColumnsFitToContentsGetTheWidthsTheHeaderWouldMeasure) {
    bulk_orders(998, false);
    // The widest amount and order number sit in the last slice, the oldest row.
    exec(
        "INSERT INTO orders (oid, date, cust_id, cust_name, total, status, payment_method) "
        "VALUES ('W2026031500001', '2026-03-14 08:00:00', 'C001', '王小明', 123456789, '待出', '')");
    auto& p = open();
    p.switch_tab("income");
    settle();
    ASSERT_EQ(p.view_table->rowCount(), 999);
    ASSERT_EQ(cell(998, 4), to_q("$123,456,789"));
    QHeaderView* head = p.view_table->horizontalHeader();
    const int cols[] = {0, 1, 4};
    std::vector<int> ours;
    for (int c : cols) {
        EXPECT_EQ(head->sectionResizeMode(c), QHeaderView::Fixed) << c;
        ours.push_back(head->sectionSize(c));
    }
    // What the header finds measuring every row at once.
    head->resizeSections(QHeaderView::ResizeToContents);
    for (size_t k = 0; k < ours.size(); ++k) EXPECT_EQ(ours[k], head->sectionSize(cols[k])) << cols[k];
    EXPECT_GT(ours[2], head->sectionSizeHint(4));
}

TEST_F(ReportsPageTest, AViewDrawnAgainShowsOnlyTheNewRangeInItsTableFittedAnew) {
    bulk_orders(998, false);
    exec(
        "INSERT INTO orders (oid, date, cust_id, cust_name, total, status, payment_method) "
        "VALUES ('W2026031400001', '2026-03-14 08:00:00', 'C001', '王小明', 123456789, '待出', '')");
    auto& p = open();
    p.date_bar->start_entry->setText(to_q("2026-03-01"));
    p.date_bar->end_entry->setText(to_q("2026-03-31"));
    p.switch_tab("income");
    settle();
    QTableWidget* first = p.view_table;
    ASSERT_EQ(first->rowCount(), 999);
    EXPECT_EQ(card("接單應收總計"), to_q("$123,556,589"));
    QHeaderView* head = first->horizontalHeader();
    const int wide = head->sectionSize(4);

    // The day without the wide order: while it reads, nothing of the month shows.
    p.date_bar->start_entry->setText(to_q("2026-03-15"));
    p.date_bar->end_entry->setText(to_q("2026-03-15"));
    p.refresh_current_view();
    ASSERT_TRUE(p.reading());
    EXPECT_FALSE(first->isVisibleTo(p.frames["income"]));
    EXPECT_EQ(first->rowCount(), 0);
    settle();
    ASSERT_EQ(p.view_table.data(), first);
    ASSERT_EQ(first->rowCount(), 998);
    EXPECT_EQ(card("接單應收總計"), to_q("$99,800"));
    EXPECT_EQ(p.header_range->text(), to_q(" (2026-03-15 ~ 2026-03-15)"));
    for (int r = 0; r < first->rowCount(); ++r) ASSERT_NE(cell(r, 0), to_q("W2026031400001")) << r;
    EXPECT_EQ(cell(997, 0), to_q("B10000"));  // rows below the first screenful are in too
    std::vector<int> ours;
    for (int c : {0, 1, 4}) ours.push_back(head->sectionSize(c));
    head->resizeSections(QHeaderView::ResizeToContents);
    EXPECT_EQ(ours, (std::vector<int>{head->sectionSize(0), head->sectionSize(1), head->sectionSize(4)}));
    EXPECT_LT(ours[2], wide);
}

// Messages the scan-pay code stores, the longest first lines among them: an
// uncertain answer with the platform's hint, a check that timed out, a staff
// correction over the record, and a success (its first line short).
constexpr const char* SCAN_MESSAGES[] = {
    "網路中斷且對帳逾時（Request timeout while waiting for the payment result）,狀態未知,"
    "請至 LINE Pay 後台確認後再決定是否重收",
    "查詢逾時或回應不完整,狀態未知，請先對帳，請勿直接重收(請勿直接重收)",
    "【人工更正 2026-03-15 10:00:00 值班店長】商家後台核對:實際未扣款(系統原判定:uncertain)\n付款逾時",
    "付款成功\nLINE Pay 交易編號：2026121500012345678"};

// A busy year: over a thousand orders with large sums, long item names,
// scan records with whole transaction numbers and a deleted order.
void fill_busy_year(DatabaseManager& db) {
    Ops ops;
    for (int i = 0; i < 1200; ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "2026-%02d-%02d %02d:%02d:00", 1 + i % 3, 1 + i % 28, 8 + i % 12,
                      i % 60);
        const std::string oid = "20260" + std::to_string(1 + i % 3) + std::to_string(100000 + i);
        ops.push_back(
            {"INSERT INTO orders (oid, date, cust_id, cust_name, staff, total, status, payment_method) "
             "VALUES (?, ?, 'C001', ?, '阿美', ?, ?, ?)",
             {oid, std::string(date), "長名字的顧客第" + std::to_string(i % 40) + "號",
              int64_t{12345} + i * 9876, i % 2 ? "已取件" : "待出", i % 3 ? "LINE Pay" : "未付"},
             ""});
        ops.push_back(
            {"INSERT INTO order_items (oid, item, method, color, qty, subtotal) VALUES (?, ?, "
             "'水洗', '', 3, ?)",
             {oid, "特殊材質長版羽絨外套(含毛領拆洗)" + std::to_string(i % 30), int64_t{99999}},
             ""});
        if (i % 4 == 0)
            ops.push_back(
                {"INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, "
                 "timestamp) VALUES (?, ?, 'LINE Pay', ?, ?, ?, ?)",
                 {oid + "," + oid, "2026121500012345" + std::to_string(100 + i % 900), int64_t{1234567},
                  i % 8 ? "success" : "uncertain", std::string(SCAN_MESSAGES[size_t(i / 4) % 4]),
                  std::string(date)},
                 ""});
    }
    ASSERT_TRUE(db.execute_transaction(ops));
}

// Every heading of `t` shows whole.
void expect_headings_whole(QTableWidget* t, const std::string& where) {
    QHeaderView* head = t->horizontalHeader();
    const int margins = 2 * head->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, head);
    for (int c = 0; c < t->columnCount(); ++c) {
        const QString text = t->horizontalHeaderItem(c) ? t->horizontalHeaderItem(c)->text() : QString();
        EXPECT_LE(head->fontMetrics().horizontalAdvance(text) + margins, head->sectionSize(c))
            << where << " heading " << text.toStdString();
    }
}

TEST_F(ReportsPageTest, EveryViewOfABusyYearFitsAWindowedScreenWithNumbersWhole) {
    fill_busy_year(*db);
    ASSERT_TRUE(order_delete::delete_orders(
        *db,
        {{}, {"202601100000"}, "", "訂單頁刪除", false, ledger::order_marks(*db, {"202601100000"}).value()}));
    for (const QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
        const std::string at = "@" + std::to_string(size.width());
        app->resize(size);
        app->show();
        auto& p = open();
        app->show_frame("ReportsPage");
        // The page's own first read, 20 ms after it is shown: left pending, it
        // would start over the overview below after its cover's 50 ms.
        app->timers().advance(std::chrono::milliseconds(30));
        p.quick_date_filter(365, QStringLiteral("今年"));
        for (const auto& v : ui::ReportsPage::VIEWS) {
            const std::string where = v[0] + at;
            p.switch_tab(v[0]);
            app->timers().advance(std::chrono::milliseconds(60));  // the overview's cover
            settle();
            // The window never grows past its screen, whatever the view put up.
            EXPECT_TRUE(eventually([&] {
                return app->width() <= size.width() && app->minimumSizeHint().width() <= size.width();
            })) << where
                << " window " << app->width() << " min " << app->minimumSizeHint().width();
            // Every figure on its card whole.
            std::vector<QLabel*> figures;
            for (auto& [title, l] : p.view_cards) figures.push_back(l);
            if (p.current_view == "dashboard")
                for (auto& [title, l] : p.kpi_widgets) figures.push_back(l);
            for (QLabel* l : figures)
                EXPECT_TRUE(eventually([&] {
                    return l->isVisible() && l->width() >= l->fontMetrics().horizontalAdvance(l->text());
                })) << where
                    << " " << l->text().toStdString() << " in " << l->width() << " px";
        }
        // Order and transaction numbers whole; the message beside them, not behind a scroll bar.
        p.switch_tab("scan");
        settle();
        QTableWidget* t = p.view_table;
        ASSERT_TRUE(t);
        ASSERT_GT(t->rowCount(), 0);
        ASSERT_TRUE(eventually([&] { return t->isVisible() && t->viewport()->width() > 0; }));
        const int margins = 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1);
        for (int c : {1, 2, 4, 5, 6})
            for (int r = 0; r < t->rowCount(); ++r)
                ASSERT_LE(t->fontMetrics().horizontalAdvance(t->item(r, c)->text()) + margins,
                          t->columnWidth(c))
                    << at << " column " << c << ": " << t->item(r, c)->text().toStdString();
        EXPECT_TRUE(eventually([&] { return t->horizontalScrollBar()->maximum() == 0; }))
            << at << " columns run " << t->horizontalScrollBar()->maximum() << " px past the view";
        EXPECT_GE(t->columnWidth(7), t->fontMetrics().horizontalAdvance(QStringLiteral("訊息")) + margins)
            << at;
        // Each message whole: wrapped in its column, its row as tall as the lines.
        const auto message_cut = [&](int r) {
            const QRect cell = t->visualRect(t->model()->index(r, 7));
            const QString text = t->item(r, 7)->text();
            const QRect need = t->fontMetrics().boundingRect(
                QRect(0, 0, cell.width() - margins, 100000),
                Qt::AlignCenter | Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
            return need.height() > cell.height() || text.isEmpty();
        };
        const int rows = t->rowCount();
        for (int r : {0, 1, 2, 3, rows - 2, rows - 1})
            EXPECT_TRUE(eventually([&] { return !message_cut(r); }))
                << at << " row " << r << " " << t->item(r, 7)->text().toStdString() << " in "
                << t->visualRect(t->model()->index(r, 7)).width() << " x " << t->rowHeight(r);
        app->grab().save(QStringLiteral(TW_ARTEFACT_DIR "/scan_view_%1.png").arg(size.width()));
        expect_headings_whole(t, "scan" + at);

        // No rows: the income table's headings readable all the same.
        p.date_bar->start_entry->setText(QStringLiteral("2020-01-01"));
        p.date_bar->end_entry->setText(QStringLiteral("2020-01-02"));
        p.switch_tab("income");
        settle();
        ASSERT_EQ(p.view_table->rowCount(), 0);
        ASSERT_TRUE(eventually([&] { return p.view_table->isVisible(); }));
        expect_headings_whole(p.view_table, "income" + at);
        p.switch_tab("scan");
        settle();
        ASSERT_EQ(p.view_table->rowCount(), 0);
        ASSERT_TRUE(eventually([&] { return p.view_table->isVisible(); }));
        expect_headings_whole(p.view_table, "scan" + at);
        EXPECT_TRUE(eventually([&] { return app->width() <= size.width(); })) << at;
    }
}

TEST_F(ReportsPageTest, AViewWiderThanTheWindowScrollsWithinIt) {
    app->resize(1280, 800);
    app->show();
    auto& p = open();
    app->show_frame("ReportsPage");
    app->timers().advance(std::chrono::milliseconds(30));  // the page's first read
    p.switch_tab("pl");
    settle();
    auto* scroll = app->findChild<QScrollArea*>(QStringLiteral("page_scroll"));
    ASSERT_TRUE(scroll);
    p.frames["pl"]->setMinimumWidth(1500);
    // The page scrolls sideways; the window keeps the width staff gave it.
    ASSERT_TRUE(eventually([&] { return scroll->horizontalScrollBar()->maximum() > 0; }));
    EXPECT_EQ(app->width(), 1280);
    // The view drawn anew no longer needs the room.
    p.frames["pl"]->setMinimumWidth(0);
    p.refresh_current_view();
    settle();
    EXPECT_TRUE(eventually([&] { return scroll->horizontalScrollBar()->maximum() == 0; }));
    EXPECT_EQ(app->width(), 1280);
}

// The same walk at a larger interface scale, in the whole program: no page,
// report view over a busy year, or settings tab widens a windowed 1280 x 800
// window past its screen.
class ScaledWindowTest : public TempHomeTest {};

TEST_F(ScaledWindowTest, EveryPageViewAndSettingsTabAt120PercentStaysWithinA1280By800Screen) {
    platform::open_error_log(config::BASE_DIR());
    auto app = start_test_app(ui::make_shell_setup());
    ASSERT_TRUE(app->started());
    fill_busy_year(*app->db);
    ASSERT_TRUE(
        order_delete::delete_orders(*app->db, {{},
                                               {"202601100000"},
                                               "",
                                               "訂單頁刪除",
                                               false,
                                               ledger::order_marks(*app->db, {"202601100000"}).value()}));
    app->resize(1280, 800);
    app->show();
    const double font_before = QApplication::font().pointSizeF();
    shell::apply_live_scale(1.2);
    ASSERT_NEAR(QApplication::font().pointSizeF(), font_before * 1.2, 0.6);
    const auto advance = [&](int ms) { app->timers().advance(std::chrono::milliseconds(ms)); };
    const auto within_screen = [&](const std::string& where) {
        EXPECT_TRUE(eventually([&] {
            return app->width() <= 1280 && app->minimumSizeHint().width() <= 1280;
        })) << where
            << " window " << app->width() << " min " << app->minimumSizeHint().width();
    };
    for (const std::string n : {"Dashboard", "OrderPage", "SearchOrderPage", "PickedUpPage", "CustomerPage",
                                "StaffPage", "ServicePage", "AccountingPage", "ReportsPage"}) {
        app->show_frame(n);
        advance(2000);
        ASSERT_TRUE(eventually([&] { return app->current_page_name.value_or("") == n; })) << n;
        within_screen(n);
        if (auto* rp = dynamic_cast<ui::ReportsPage*>(app->pages.built(n))) {
            rp->quick_date_filter(365, QStringLiteral("今年"));
            for (const auto& v : ui::ReportsPage::VIEWS) {
                rp->switch_tab(v[0]);
                advance(60);  // the overview's cover
                ASSERT_TRUE(eventually([&] { return !rp->reading(); })) << v[0];
                within_screen(n + ":" + v[0]);
            }
        } else if (auto* ap = dynamic_cast<ui::AccountingPage*>(app->pages.built(n))) {
            for (const auto& [key, frame] : ap->tab_frames) {
                ap->switch_tab(key);
                advance(2000);
                within_screen(n + ":" + key);
            }
        }
    }
    auto* settings = dynamic_cast<ui::SettingsPage*>(app->pages.at("SettingsPage"));
    ASSERT_NE(settings, nullptr);
    app->show_frame("SettingsPage");
    advance(100);
    for (const char* key : SETTINGS_TAB_KEYS) {
        settings->switch_tab(key);
        advance(500);
        within_screen(key);
    }
    app->grab().save(QStringLiteral(TW_ARTEFACT_DIR "/settings_at_120.png"));
}

// The home, customer, service, back-office and report pages over a busy
// year: none is wider than the page area, so none scrolls sideways, at 120%
// in a windowed 1280 x 800 window; nor at 100% there or at 1600 x 1000.
TEST_F(ScaledWindowTest, HomeCustomerServiceBackOfficeAndReportPagesFitThePageAreaWidth) {
    platform::open_error_log(config::BASE_DIR());
    auto app = start_test_app(ui::make_shell_setup());
    ASSERT_TRUE(app->started());
    fill_busy_year(*app->db);
    const auto advance = [&](int ms) { app->timers().advance(std::chrono::milliseconds(ms)); };
    auto* scroll = app->findChild<QScrollArea*>(QStringLiteral("page_scroll"));
    ASSERT_TRUE(scroll);
    const struct {
        double scale;
        QSize window;
    } runs[] = {{1.2, {1280, 800}}, {1.0, {1280, 800}}, {1.0, {1600, 1000}}};
    for (const auto& run : runs) {
        shell::apply_live_scale(run.scale);
        app->resize(run.window);
        app->show();
        const std::string at = std::to_string(std::lround(run.scale * 100)) + "% " +
                               std::to_string(run.window.width()) + "x" + std::to_string(run.window.height());
        const auto fits = [&](const std::string& where) {
            QWidget* page = app->pages.built(app->current_page_name.value_or(""));
            ASSERT_TRUE(page) << where;
            EXPECT_TRUE(eventually([&] {
                return page->minimumSizeHint().width() <= scroll->viewport()->width() &&
                       scroll->horizontalScrollBar()->maximum() == 0;
            })) << at
                << " " << where << ": page needs " << page->minimumSizeHint().width() << " of "
                << scroll->viewport()->width();
            EXPECT_EQ(app->width(), run.window.width()) << at << " " << where;
        };
        for (const std::string n :
             {"Dashboard", "CustomerPage", "ServicePage", "AccountingPage", "ReportsPage"}) {
            app->show_frame(n);
            advance(2000);
            ASSERT_TRUE(eventually([&] { return app->current_page_name.value_or("") == n; })) << n;
            fits(n);
            if (auto* rp = dynamic_cast<ui::ReportsPage*>(app->pages.built(n))) {
                rp->quick_date_filter(365, QStringLiteral("今年"));
                for (const auto& v : ui::ReportsPage::VIEWS) {
                    rp->switch_tab(v[0]);
                    advance(60);
                    ASSERT_TRUE(eventually([&] { return !rp->reading(); })) << v[0];
                    fits(n + ":" + v[0]);
                }
            } else if (auto* ap = dynamic_cast<ui::AccountingPage*>(app->pages.built(n))) {
                for (const auto& [key, frame] : ap->tab_frames) {
                    ap->switch_tab(key);
                    advance(2000);
                    fits(n + ":" + key);
                }
            }
            app->grab().save(QStringLiteral(TW_ARTEFACT_DIR "/%1_%2_%3.png")
                                 .arg(QString::fromStdString(n))
                                 .arg(std::lround(run.scale * 100))
                                 .arg(run.window.width()));
        }
    }
}

TEST_F(ReportsPageTest, CustomerRankShowsTheFirstThousandOfAllNames) {
    bulk_orders(1001, true);
    auto& p = open();
    p.switch_tab("rank");
    settle();
    ASSERT_TRUE(p.header_warning);
    EXPECT_TRUE(p.header_warning->text().contains(to_q("畫面僅顯示前 1000 名")));
    EXPECT_EQ(p.view_table->rowCount(), 1000);
    EXPECT_EQ(card("期間消費總人數"), to_q("1,001 人"));
    EXPECT_EQ(card("前十名貢獻額"), to_q("$1,000"));
    EXPECT_EQ(card("平均客單價"), to_q("$100"));
    EXPECT_EQ(cell(0, 0), to_q("🥇 1"));
    EXPECT_EQ(cell(3, 0), to_q("4"));
    EXPECT_EQ(cell(0, 2), to_q("1 次"));
    EXPECT_EQ(cell(999, 0), to_q("1000"));
}

TEST_F(ReportsPageTest, ItemViewWithoutDataShowsNoLeaders) {
    auto& p = open();
    p.switch_tab("items");
    settle();
    EXPECT_EQ(p.view_card_lines[to_q("帶客王 (最高數量)")]->text(), to_q("無"));
    EXPECT_EQ(p.view_card_lines[to_q("營收貢獻王")]->text(), to_q("無"));
    EXPECT_EQ(card("帶客王 (最高數量)"), to_q("0 件"));
    EXPECT_EQ(card("營收貢獻王"), to_q("$0"));
    EXPECT_EQ(card("總洗滌處理件數"), to_q("0 件"));
    EXPECT_EQ(card("處理品項種類"), to_q("0 種"));
    EXPECT_EQ(p.view_table->rowCount(), 0);
    EXPECT_FALSE(p.header_warning);
}

TEST_F(ReportsPageTest, PaymentViewSplitsStoredValueCashRefundsAndTopUps) {
    ASSERT_TRUE(topup::top_up(*db, {"C001", 1000, 100, "店長", 0}));
    save("儲值金", 400, 400);
    save("信用卡", 600);
    const std::string refunded = save("現金", 300);
    ASSERT_TRUE(db->execute_transaction(payment_ledger::refund_event_ops(refunded, 300, "現金", 1)));
    save("", 250);
    auto& p = open();
    p.switch_tab("pay");
    settle();
    EXPECT_EQ(card("訂單現金收款"), to_q("$600"));
    EXPECT_EQ(card("儲值入帳(現金)"), to_q("$1,000"));
    EXPECT_EQ(card("待收(未付)"), to_q("$250"));
    ASSERT_EQ(p.view_table->rowCount(), 5);
    const char* expected[5][4] = {
        {"信用卡", "1", "$600", "60.0%"},
        {"儲值金", "1", "$400", "40.0%"},
        {"未付", "1", "$250", "-"},
        {"現金", "2", "$0", "0.0%"},
        {"💳 會員儲值入帳", "1", "$1,000", "(另計)"},
    };
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(cell(r, c), to_q(expected[r][c])) << r << "," << c;
    ASSERT_TRUE(p.view_note);
}

TEST_F(ReportsPageTest, ProfitAndLossCardsAndPlaceholder) {
    save("現金", 800);
    auto& p = open();
    p.switch_tab("pl");
    settle();
    EXPECT_EQ(card("期間營收(現金)"), to_q("$800"));
    EXPECT_EQ(card("期間支出"), to_q("$0"));
    EXPECT_EQ(card("淨利"), to_q("$800"));
    ASSERT_EQ(p.view_table->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), to_q("(期間無支出紀錄)"));

    exec("INSERT INTO expenses (date, category, amount) VALUES ('2026-03-15', '店面租金', 2000)");
    p.refresh_current_view();
    settle();
    EXPECT_EQ(card("淨利"), to_q("$-1,200"));
    EXPECT_TRUE(p.view_cards[to_q("淨利")]->styleSheet().contains(to_q("#D32F2F")));
    EXPECT_EQ(cell(0, 0), to_q("店面租金"));
    EXPECT_EQ(cell(0, 2), to_q("$2,000"));
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// Tables that no longer read behind some views: their money figures say the
// read failed instead of showing $0; a view whose tables read keeps its amounts.
TEST_F(ReportsPageTest, MoneyBehindAnUnreadableTableShowsReadFailed) {
    save("現金", 800);
    exec("ALTER TABLE expenses RENAME TO expenses_away");
    exec("ALTER TABLE transaction_logs RENAME TO transaction_logs_away");
    auto& p = open();
    const QString failed = to_q("讀取失敗");
    struct Case {
        const char* view;
        std::vector<const char*> cards;
        bool fails;
    };
    const Case cases[] = {
        {"pl", {"期間營收(現金)", "期間支出", "淨利"}, true},
        {"income",
         {"接單應收總計", "已收帳款(依收款日)", "待收帳款 (未收款)", "期間淨儲值入帳",
          "總現金流 (實收+儲值)"},
         true},
        {"pay", {"訂單現金收款", "儲值入帳(現金)", "待收(未付)"}, true},
        {"rank", {"前十名貢獻額", "平均客單價"}, false},
    };
    for (const Case& c : cases) {
        p.switch_tab(c.view);
        settle();
        for (const char* title : c.cards) {
            if (c.fails)
                EXPECT_EQ(card(title), failed) << c.view << " " << title;
            else
                EXPECT_TRUE(card(title).startsWith(QLatin1Char('$'))) << c.view << " " << title;
        }
    }
    p.switch_tab("dashboard");
    app->timers().advance(std::chrono::milliseconds(60));
    ASSERT_TRUE(eventually([&] { return !p.loading_overlay; }));
    for (const char* title : {"接單應收總計", "已收帳款(依收款日)", "待收帳款 (未收款)"})
        EXPECT_EQ(p.kpi_widgets[to_q(title)]->text(), failed) << title;
    EXPECT_EQ(p.kpi_widgets[to_q("有效訂單筆數")]->text(), to_q("1"));
}

}  // namespace
}  // namespace tw::test
