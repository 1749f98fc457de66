// The pending orders list: paging, conditions, the row pool, ticking and marking ready.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <map>
#include <set>

#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/emoji_text.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/settings_file.h"
#include "support/qt/budget_clock.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/order_lists/search_order_page.h"

namespace tw::test {
namespace {

class SearchPageTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        shell::seam::DialogScript::clear();
        shell::seam::DialogScript::set_scripted(true);
        app = test::start_test_app(one_page_setup<ui::SearchOrderPage>("SearchOrderPage"));
        ASSERT_TRUE(app->started());
        page = dynamic_cast<ui::SearchOrderPage*>(app->pages.at("SearchOrderPage"));
        ASSERT_NE(page, nullptr);
        db = app->db.get();
    }
    void TearDown() override {
        app.reset();
        shell::seam::DialogScript::clear();
        TempHomeTest::TearDown();
    }
    void add_order(const std::string& oid, const std::string& date, int64_t total,
                   const std::string& name = "王小明", const std::string& phone = "0912345678",
                   const std::string& expected = "", int ready = 0, const std::string& pm = "未付") {
        ASSERT_TRUE(
            db->execute_sql("INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, "
                            "expected_date, is_ready, "
                            "payment_method) VALUES (?, ?, '', ?, ?, ?, '待出', ?, ?, ?)",
                            {oid, date, name, phone, total, expected, ready, pm}));
    }
    // Toast texts as recorded (the leading status emoji is drawn as an image).
    std::vector<QString> toasts() {
        std::vector<QString> out;
        for (const auto& s : shell::seam::DialogScript::shown())
            if (s.kind == QStringLiteral("toast")) out.push_back(s.text);
        return out;
    }
    // 120 orders on screen at 1200 x 800: the last page, 20 rows, styled.
    void show_the_last_of_three_pages() {
        for (int i = 1; i <= 120; ++i) add_order(oid_n(i), "2026-03-01 09:00:00", 100 + i);
        app->resize(1200, 800);
        app->show();
        app->show_frame("SearchOrderPage");
        ASSERT_TRUE(eventually([&] { return page->isVisible(); }));
        page->do_search();
        ASSERT_TRUE(eventually([&] { return !page->styling(); }));
    }
    // Waits for the answer of the store operation the page started.
    void settle() {
        ASSERT_TRUE(eventually([&] { return !page->busy(); }));
    }
    std::vector<std::string> shown_oids() {
        std::vector<std::string> out;
        for (const auto& w : page->current_row_widgets) out.push_back(w.oid);
        return out;
    }
    static std::string oid_n(int i) {
        char b[32];
        std::snprintf(b, sizeof b, "20260301-%03d", i);
        return b;
    }

    std::unique_ptr<shell::LaundryApp> app;
    ui::SearchOrderPage* page = nullptr;
    DatabaseManager* db = nullptr;
};

// At the largest scale in a windowed 1280 x 800 window an overdue order's
// expected day and a five-figure amount show whole.
TEST_F(SearchPageTest, AtTheLargestScaleTheExpectedDayAndAmountShowWhole) {
    add_order("202611040001", "2026-03-01 09:00:00", 99999, "王小明", "0912345678", "2000-11-30");
    app->resize(1280, 760);
    app->show();
    shell::apply_live_scale(1.2);
    ASSERT_TRUE(eventually([] { return shell::live_scale_settled(); }));
    app->show_frame("SearchOrderPage");
    ASSERT_TRUE(eventually([&] { return page->isVisible(); }));
    page->do_search();
    // Each label as wide as it asks to be (the warning's emoji is drawn as an image).
    for (const QString& text : {QStringLiteral("逾期 (11-30)"), QStringLiteral("$99999")}) {
        QLabel* shown = nullptr;
        EXPECT_TRUE(eventually([&] {
            shown = nullptr;
            for (auto* l : page->findChildren<QLabel*>())
                if (l->isVisible() && l->text().contains(text)) shown = l;
            return shown && shown->width() >= shown->sizeHint().width();
        })) << text.toStdString()
            << ": " << (shown ? shown->width() : -1) << " < " << (shown ? shown->sizeHint().width() : -1);
    }
    shell::apply_live_scale(1.0);
    ASSERT_TRUE(eventually([] { return shell::live_scale_settled(); }));
}

TEST_F(SearchPageTest, SearchLandsOnLastPageAndPagesReuseTheSameRows) {
    for (int i = 1; i <= 120; ++i) add_order(oid_n(i), "2026-03-01 09:00:00", 100 + i);
    // Rows the pool lacks are made a few per turn, then shown.
    const auto rows_in = [&] { ASSERT_TRUE(eventually([&] { return !page->styling(); })); };
    page->do_search();
    rows_in();
    EXPECT_EQ(page->lbl_page->text(), QStringLiteral("第 3 / 3 頁  (共 120 筆)"));
    EXPECT_TRUE(page->btn_prev->isEnabled());
    EXPECT_FALSE(page->btn_next->isEnabled());
    ASSERT_EQ(page->current_row_widgets.size(), 20u);
    EXPECT_EQ(page->current_row_widgets.front().oid, oid_n(101));
    EXPECT_EQ(page->current_row_widgets.back().oid, oid_n(120));

    page->prev_page();
    rows_in();
    EXPECT_EQ(page->lbl_page->text(), QStringLiteral("第 2 / 3 頁  (共 120 筆)"));
    EXPECT_EQ(page->current_row_widgets.front().oid, oid_n(51));
    std::vector<QFrame*> frames;
    for (const auto& s : page->row_pool()) frames.push_back(s.row_f);
    EXPECT_EQ(frames.size(), 50u);
    // A narrower filter shows fewer rows on the same widgets, hiding the rest.
    page->e->setText(QStringLiteral("-00"));
    page->do_search();
    EXPECT_EQ(page->lbl_page->text(), QStringLiteral("第 1 / 1 頁  (共 9 筆)"));
    ASSERT_EQ(page->row_pool().size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(page->row_pool()[i].row_f, frames[i]);
    EXPECT_FALSE(page->row_pool()[9].visible);
    EXPECT_TRUE(page->row_pool()[9].oid.empty());

    page->e->setText(QStringLiteral("nothing"));
    page->do_search();
    EXPECT_EQ(page->lbl_page->text(), QStringLiteral("第 1 / 1 頁  (共 0 筆)"));
    EXPECT_FALSE(page->btn_prev->isEnabled());
    EXPECT_FALSE(page->btn_next->isEnabled());
    for (const auto& s : page->row_pool()) EXPECT_FALSE(s.visible);
}

// Rows come into the list a few per turn. The ones already placed keep their
// place and their width: a row moved up and back again, or narrowed by a
// scroll bar appearing late, has every row in view drawn again.
TEST_F(SearchPageTest, RowsAlreadyInTheListStayPutWhileItGrows) {
    for (int i = 1; i <= 120; ++i) add_order(oid_n(i), "2026-03-01 09:00:00", 100 + i);
    app->resize(1200, 800);  // room for a few rows: most of a full page lies below
    app->show();
    app->show_frame("SearchOrderPage");
    ASSERT_TRUE(eventually([&] { return page->isVisible(); }));
    struct MovesUp : QObject {
        int count = 0, narrowed = 0;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Move && o->objectName() == QStringLiteral("row")) {
                const auto* m = static_cast<QMoveEvent*>(e);
                if (m->pos().y() < m->oldPos().y()) ++count;
            }
            if (e->type() == QEvent::Resize && o->objectName() == QStringLiteral("row")) {
                const auto* r = static_cast<QResizeEvent*>(e);
                if (r->oldSize().width() > 0 && r->size().width() < r->oldSize().width()) ++narrowed;
            }
            return false;
        }
    } moves;
    qApp->installEventFilter(&moves);
    page->do_search();  // the last page, 20 rows
    ASSERT_TRUE(eventually([&] { return !page->styling(); }));
    page->prev_page();  // a full page: the pool grows to 50
    ASSERT_TRUE(eventually([&] { return !page->styling(); }));
    qApp->removeEventFilter(&moves);
    ASSERT_EQ(page->row_pool().size(), 50u);
    EXPECT_EQ(page->current_row_widgets.front().oid, oid_n(51));
    EXPECT_EQ(moves.count, 0);
    EXPECT_EQ(moves.narrowed, 0);
    EXPECT_TRUE(page->f_list->verticalScrollBar()->isVisible());  // the full page needs it
}

// While the list grows, each turn shows the rows it made, inside its budget
// of time, and the window draws before the next turn: a row the layout shows
// by itself is shown later, ahead of the window's drawing and outside any
// budget (tens of milliseconds when many rows came in at once).
TEST_F(SearchPageTest, EachTurnOfGrowthShowsItsRowsAndTheWindowDrawsBetween) {
    ASSERT_NO_FATAL_FAILURE(show_the_last_of_three_pages());
    // Every new row takes 2 ms of a turn's 4: one a turn, however busy the machine.
    const tw::test::BudgetClock budget(std::chrono::milliseconds(2));
    struct Watch : QObject {
        ui::SearchOrderPage* page = nullptr;
        QWidget* beacon = nullptr;
        bool drawn = false, growing_when_drawn = false;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (!drawn && o == beacon && e->type() == QEvent::Paint) {
                drawn = true;
                growing_when_drawn = page->styling();
            }
            return false;
        }
    } watch;
    watch.page = page;
    watch.beacon = page->lbl_page;
    qApp->installEventFilter(&watch);
    page->prev_page();  // a full page: the pool grows to 50, its first turn now
    const size_t first_turn = page->row_pool().size();
    ASSERT_EQ(first_turn, 21u);
    ASSERT_TRUE(page->styling());
    for (const auto& s : page->row_pool()) EXPECT_TRUE(s.row_f->isVisible());
    watch.beacon->update();  // a hover, say
    ASSERT_TRUE(eventually([&] { return !page->styling() && page->row_pool().size() == 50; }));
    qApp->removeEventFilter(&watch);
    ASSERT_TRUE(watch.drawn);
    EXPECT_TRUE(watch.growing_when_drawn);
}

// A list whose drawing was held while its rows grew draws the rows in view
// afterwards a band at a time, never all of them in one drawing, and leaves
// none of them undrawn.
TEST_F(SearchPageTest, AGrownListDrawsTheRowsInViewInBandsAndEveryOne) {
    ASSERT_NO_FATAL_FAILURE(show_the_last_of_three_pages());
    // Every band drawn takes 2 ms of a turn's 6: two bands a turn, however
    // quick the machine.
    const tw::test::BudgetClock budget(std::chrono::milliseconds(2));
    struct Watch : QObject {
        QWidget* window = nullptr;
        int drawing = 0;                   // drawings of the window so far
        std::map<QObject*, int> drawn_in;  // a row's last drawing
        bool eventFilter(QObject* o, QEvent* e) override {
            if (o == window && e->type() == QEvent::UpdateRequest) ++drawing;
            if (e->type() == QEvent::Paint && o->objectName() == QStringLiteral("row")) drawn_in[o] = drawing;
            return false;
        }
    } watch;
    watch.window = app.get();
    qApp->installEventFilter(&watch);
    page->prev_page();  // a full page: the pool grows to 50, held from now
    watch.drawn_in.clear();
    ASSERT_TRUE(eventually([&] { return !page->styling() && page->row_pool().size() == 50; }));
    std::vector<QObject*> in_view;
    for (const auto& s : page->row_pool())
        if (s.row_f->isVisible() && !s.row_f->visibleRegion().isEmpty()) in_view.push_back(s.row_f);
    ASSERT_GT(in_view.size(), 2u * 4u);
    ASSERT_TRUE(eventually([&] {
        return std::all_of(in_view.begin(), in_view.end(),
                           [&](QObject* r) { return watch.drawn_in.count(r) > 0; });
    }));
    qApp->removeEventFilter(&watch);
    std::set<int> drawings;
    for (QObject* r : in_view) drawings.insert(watch.drawn_in[r]);
    EXPECT_GT(drawings.size(), 1u);
}

TEST_F(SearchPageTest, ConditionsOfDatesAmountsAndServices) {
    add_order("A1", "2026-03-10 23:59:59", 1000);
    add_order("A2", "2026-03-11 00:00:00", 999);
    add_order("A3", "2026-03-09 12:00:00", 50, "李四", "0922");
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO order_items (oid, item, method, price, qty, subtotal) VALUES "
                        "('A3', '西裝', '乾洗', 50, 1, 50), ('A2', '襯衫', '水洗', 999, 1, 999)"));
    struct Case {
        std::string start, end, min, max;
        std::vector<std::string> services;
        std::vector<std::string> expect;
    };
    const std::vector<Case> cases = {
        {"", "2026-03-10", "", "", {}, {"A1", "A3"}},
        {"2026-03-10", "", "", "", {}, {"A1", "A2"}},
        {"", "", "1,000", "", {}, {"A1"}},
        {"", "", "", "$999", {}, {"A2", "A3"}},
        {"", "", "", "", {"西裝", "襯衫"}, {"A2", "A3"}},
    };
    for (const auto& c : cases) {
        page->e_date_start->setText(to_q(c.start));
        page->e_date_end->setText(to_q(c.end));
        page->active_filters = {c.min, c.max, c.services};
        page->do_search();
        EXPECT_EQ(shown_oids(), c.expect) << c.start << "|" << c.end << "|" << c.min << "|" << c.max;
    }
    page->active_filters = {};
    page->e_date_start->clear();
    page->e_date_end->clear();
    page->e->setText(QStringLiteral("李"));
    page->do_search();
    EXPECT_EQ(shown_oids(), std::vector<std::string>{"A3"});

    // A bad date leaves the list as it was.
    for (const char* bad : {"2024-1-5", "2024-02-30"}) {
        page->e_date_end->setText(QString::fromUtf8(bad));
        page->e->clear();
        page->do_search();
        EXPECT_EQ(toasts().back(), QStringLiteral("日期格式錯誤，請使用 YYYY-MM-DD"));
        EXPECT_EQ(shown_oids(), std::vector<std::string>{"A3"});
    }
}

TEST_F(SearchPageTest, ValidateDateFormat) {
    EXPECT_TRUE(ui::validate_date_format(""));
    EXPECT_TRUE(ui::validate_date_format("2024-02-29"));
    for (const char* bad : {"2023-02-29", "2024-1-05", "2024/01/05", "2024-13-01", "abcd-ef-gh"})
        EXPECT_FALSE(ui::validate_date_format(bad)) << bad;
}

// A page of more rows than one turn styles takes its look over a few turns.
// Done, every row reads as its order says: a full page after the last one,
// the last page after a full one (also when it comes before the full page is
// done) and an empty page.
TEST_F(SearchPageTest, SlicedRowsReadAsTheirOrdersOnFullLastAndEmptyPages) {
    for (int i = 1; i <= 120; ++i)
        add_order(oid_n(i), "2026-03-0" + std::to_string(1 + i % 9) + " 09:00:00", 100 + i,
                  "客" + std::to_string(i), "0912345678", i % 3 == 0 ? "2026-03-01" : "", i % 2,
                  i % 4 == 0 ? "現金" : "未付");
    const std::string today = today_text();
    const ui::StagDays sd = ui::read_stag_days();
    // The oids of the visible rows, once every one reads as its order says.
    auto rows_read_right = [&](std::vector<std::string>& oids) {
        oids.clear();
        if (page->styling()) return false;
        for (const auto& s : page->row_pool()) {
            if (!s.visible) continue;
            oids.push_back(s.oid);
            for (const auto& [col, o] : ui::pending_row_style(s.raw, today, sd.warn, sd.alert)) {
                QLabel* l = s.labels[size_t(col)];
                l->ensurePolished();
                const QString want = o.image ? *o.image + QStringLiteral(" ") + o.text : o.text;
                if (l->text().trimmed() != shell::strip_color_emoji(want).trimmed()) return false;
                if (l->palette().color(QPalette::WindowText) != QColor(o.text_color)) return false;
            }
        }
        return true;
    };
    auto oids = [](int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) out.push_back(oid_n(i));
        return out;
    };
    std::vector<std::string> shown;
    page->do_search();
    ASSERT_TRUE(eventually([&] { return rows_read_right(shown); }));
    EXPECT_EQ(shown, oids(101, 120));
    page->prev_page();
    ASSERT_TRUE(eventually([&] { return rows_read_right(shown); }));
    EXPECT_EQ(shown, oids(51, 100));
    page->next_page();
    ASSERT_TRUE(eventually([&] { return rows_read_right(shown); }));
    EXPECT_EQ(shown, oids(101, 120));
    page->prev_page();
    page->next_page();  // before the full page took its look
    ASSERT_TRUE(eventually([&] { return rows_read_right(shown); }));
    EXPECT_EQ(shown, oids(101, 120));
    page->e->setText(QStringLiteral("nothing"));
    page->do_search();
    ASSERT_TRUE(eventually([&] { return rows_read_right(shown); }));
    EXPECT_TRUE(shown.empty());
}

TEST_F(SearchPageTest, RowSpecShowsExpectedDatesAndDaysInShop) {
    const std::string today = "2024-03-10";
    auto row_style = [&](const std::string& date, const std::string& exp, int warn = 7, int alert = 14) {
        orders::OrderRow r;
        r.oid = "X";
        r.date = date;
        r.expected_date = exp;
        r.cust_name = "n";
        r.phone = "0912";
        r.total = 1500;
        r.payment_method = "現金";
        return ui::pending_row_style(r, today, warn, alert);
    };
    auto col = [](const ui::RowStyle& s, int c) {
        for (const auto& [i, o] : s)
            if (i == c) return o;
        return ui::CellOptions{};
    };
    struct ExpCase {
        std::string exp;
        QString text, color;
    };
    for (const auto& c : std::vector<ExpCase>{
             {"2024-03-09", QStringLiteral("⚠️ 逾期 (03-09)"), QStringLiteral("#D32F2F")},
             {"2024-03-10", QStringLiteral("⏰ 今日 (03-10)"), QStringLiteral("#F57C00")},
             {"2024-03-11", QStringLiteral("2024-03-11"), QStringLiteral("black")},
             {"", QStringLiteral("-"), QStringLiteral("black")}}) {
        const auto o = col(row_style("2024-03-01 10:00:00", c.exp), 3);
        EXPECT_EQ(o.text, c.text);
        EXPECT_EQ(o.text_color, c.color);
    }
    struct DayCase {
        std::string date;
        int warn, alert;
        QString text, emoji;
    };
    for (const auto& c : std::vector<DayCase>{
             {"2024-03-04 09:00", 7, 14, QStringLiteral(" 滯留 6 天"), QStringLiteral("📦")},
             {"2024-03-03 09:00", 7, 14, QStringLiteral(" 滯留 7 天"), QStringLiteral("⚠️")},
             {"2024-02-25 09:00", 7, 14, QStringLiteral(" 滯留 14 天"), QStringLiteral("🚨")},
             {"2024-03-10 09:00", 7, 14, QStringLiteral(" 滯留 0 天"), QStringLiteral("📦")},
             {"2024-03-05 09:00", 3, 5, QStringLiteral(" 滯留 5 天"), QStringLiteral("🚨")},
             {"garbage", 7, 14, QStringLiteral(" —"), QString()}}) {
        const auto o = col(row_style(c.date, "", c.warn, c.alert), 9);
        EXPECT_EQ(o.text, c.text) << c.date;
        EXPECT_EQ(o.image.value_or(QString()), c.emoji) << c.date;
    }
    EXPECT_EQ(col(row_style("2024-03-01", ""), 6).text, QStringLiteral("$1500"));
    EXPECT_EQ(col(row_style("2024-03-01", ""), 7).text, QStringLiteral("已付 (現金)"));
    EXPECT_EQ(ui::pay_status("").first, QStringLiteral("未付"));
}

TEST_F(SearchPageTest, StagnationSettingsFallBack) {
    ASSERT_TRUE(update_ui_settings([](Json& j) {
        j["stag_warn_days"] = 3;
        j["stag_alert_days"] = 5;
    }));
    EXPECT_EQ(ui::read_stag_days().warn, 3);
    EXPECT_EQ(ui::read_stag_days().alert, 5);
    ASSERT_TRUE(update_ui_settings([](Json& j) { j["stag_warn_days"] = "abc"; }));
    EXPECT_EQ(ui::read_stag_days().warn, 7);
    EXPECT_EQ(ui::read_stag_days().alert, 14);
}

TEST_F(SearchPageTest, TicksSurvivePagingAndClicksActOnTheRowShownNow) {
    for (int i = 1; i <= 60; ++i) add_order(oid_n(i), "2026-03-01 09:00:00", 100);
    // Staff act on a page once its rows stand.
    const auto rows_in = [&] { ASSERT_TRUE(eventually([&] { return !page->styling(); })); };
    page->do_search();  // page 2: orders 51..60
    rows_in();
    auto& pool = page->row_pool();
    QTest::mouseClick(pool[0].chk, Qt::LeftButton);
    EXPECT_TRUE(page->is_selected(oid_n(51)));
    EXPECT_EQ(page->lbl_sel_count->text(), QStringLiteral("(已選 1 筆)"));
    EXPECT_TRUE(page->btn_clear_sel->isEnabled());
    // The same order clicked again within 0.1 s changes nothing.
    QTest::mouseClick(pool[0].chk, Qt::LeftButton);
    EXPECT_TRUE(page->is_selected(oid_n(51)));
    Clock::advance(std::chrono::milliseconds(200));
    page->prev_page();  // page 1: the same slot now shows order 1
    rows_in();
    QTest::mouseClick(pool[0].chk, Qt::LeftButton);
    EXPECT_TRUE(page->is_selected(oid_n(1)));
    EXPECT_TRUE(page->is_selected(oid_n(51)));
    Clock::advance(std::chrono::milliseconds(200));
    QTest::mouseClick(pool[1].chk, Qt::LeftButton);
    EXPECT_EQ(page->global_selection.size(), 3u);
    page->next_page();
    rows_in();
    EXPECT_EQ(pool[0].chk->text(), QStringLiteral("☑"));
    EXPECT_EQ(pool[1].chk->text(), QStringLiteral("☐"));
    // A row click leaves only that order ticked.
    Clock::advance(std::chrono::milliseconds(200));
    QTest::mouseClick(pool[3].labels[1], Qt::LeftButton);
    ASSERT_EQ(page->global_selection.size(), 1u);
    EXPECT_EQ(page->global_selection[0].oid, oid_n(54));
    EXPECT_EQ(page->global_selection[0].snapshot[1], oid_n(54));
    EXPECT_EQ(pool[0].chk->text(), QStringLiteral("☐"));
    EXPECT_EQ(page->lbl_sel_count->text(), QStringLiteral("(已選 1 筆)"));
}

TEST_F(SearchPageTest, QuickDatesAndClearWithOverdueToggle) {
    Clock::set_fixed(local_time_point(2024, 3, 10, 15, 0));
    struct Case {
        std::string mode, start;
    };
    for (const auto& c :
         std::vector<Case>{{"7days", "2024-03-03"}, {"30days", "2024-02-09"}, {"this_month", "2024-03-01"}}) {
        page->apply_quick_date(c.mode);
        EXPECT_EQ(from_q(page->e_date_start->text()), c.start);
        EXPECT_EQ(from_q(page->e_date_end->text()), "2024-03-10");
    }
    add_order("B1", "2024-03-01 10:00", 10, "a", "1", "2024-03-09");
    add_order("B2", "2024-03-01 10:00", 10, "a", "1", "2024-03-10");
    add_order("B3", "2024-03-01 10:00", 10, "a", "1", "");
    add_order("B4", "2024-03-01 10:00", 10, "a", "1", "2024-03-08", 1);
    page->clear_dates();
    page->toggle_overdue();
    EXPECT_EQ(shown_oids(), (std::vector<std::string>{"B1", "B4"}));
    page->toggle_pending_ready();
    EXPECT_EQ(shown_oids(), std::vector<std::string>{"B1"});
    page->e_date_start->setText(QStringLiteral("2024-03-05"));
    page->clear_dates();
    EXPECT_FALSE(page->overdue_only());
    EXPECT_TRUE(page->ready_filter_on());
    EXPECT_TRUE(page->e_date_start->text().isEmpty());
    EXPECT_EQ(shown_oids(), (std::vector<std::string>{"B1", "B2", "B3"}));
}

TEST_F(SearchPageTest, AdvancedFilterIsOneWindowAndShowsOnTheButton) {
    page->open_adv_filter();
    QWidget* first = page->adv_filter_window();
    ASSERT_NE(first, nullptr);
    page->open_adv_filter();
    EXPECT_EQ(page->adv_filter_window(), first);
    page->active_filters.min_amt = "100";
    page->update_filter_button_ui();
    EXPECT_EQ(page->btn_adv_filter->text(), QStringLiteral(" 進階 (已啟用)"));
    page->on_show();
    EXPECT_EQ(page->btn_adv_filter->text(), QStringLiteral(" 進階 (已啟用)"));
}

TEST_F(SearchPageTest, MarkReadyAndBackAndRefusedWrite) {
    add_order("R1", "2026-03-10 09:00", 10);
    add_order("R2", "2026-03-10 09:00", 10, "王小明", "0912345678", "", 1);
    page->do_search();
    page->global_selection = {{"R1", {"☑", "R1"}, std::nullopt}, {"R2", {"☑", "R2"}, std::nullopt}};
    page->update_selection_ui();
    EXPECT_EQ(page->btn_mark_ready->text(), QStringLiteral(" 標記完成"));

    // The store refuses the write: failure shown, selection kept, nothing marked.
    db->enter_maintenance();
    page->mark_ready();
    settle();
    db->leave_maintenance();
    EXPECT_EQ(toasts().back(), QStringLiteral("標記失敗,請重試"));
    EXPECT_EQ(page->global_selection.size(), 2u);
    EXPECT_EQ(db->fetch_or_empty("SELECT is_ready FROM orders WHERE oid='R1'")[0][0].as_int(), 0);

    page->mark_ready();
    settle();
    EXPECT_EQ(db->fetch_or_empty("SELECT SUM(is_ready) FROM orders")[0][0].as_int(), 2);
    EXPECT_TRUE(page->global_selection.empty());
    EXPECT_EQ(toasts().back(), QStringLiteral("已標記 2 筆整理完成"));

    page->global_selection = {{"R1", {"☑", "R1"}, std::nullopt}, {"R2", {"☑", "R2"}, std::nullopt}};
    page->update_selection_ui();
    EXPECT_EQ(page->btn_mark_ready->text(), QStringLiteral(" 取消標記"));
    page->mark_ready();
    settle();
    EXPECT_EQ(db->fetch_or_empty("SELECT SUM(is_ready) FROM orders")[0][0].as_int(), 0);
    EXPECT_EQ(toasts().back(), QStringLiteral("已取消 2 筆整理完成標記"));
}

TEST_F(SearchPageTest, PickupRefusesTwoCustomersAndHandsBackPaidOrders) {
    add_order("P1", "2026-03-10 09:00", 300, "王小明", "0912", "", 0, "現金");
    add_order("P2", "2026-03-10 09:00", 200, "王小明", "0912", "", 0, "現金");
    add_order("P3", "2026-03-10 09:00", 100, "李四", "0922", "", 0, "現金");
    page->global_selection = {{"P1", {"☑", "P1"}, std::nullopt}, {"P3", {"☑", "P3"}, std::nullopt}};
    page->ship_process();
    const auto& last = shell::seam::DialogScript::shown().back();
    EXPECT_EQ(last.title, QStringLiteral("合併錯誤"));
    EXPECT_TRUE(last.text.contains(QStringLiteral("請勿合併不同顧客的訂單")));
    EXPECT_EQ(page->global_selection.size(), 2u);

    page->global_selection = {{"P1", {"☑", "P1"}, std::nullopt}, {"P2", {"☑", "P2"}, std::nullopt}};
    shell::seam::DialogScript::push_button(QMessageBox::Yes);
    page->ship_process();
    settle();
    EXPECT_EQ(
        db->fetch_or_empty(
              "SELECT COUNT(*) FROM orders WHERE status='已取件' AND pickup_time='2026-03-15 10:00'")[0][0]
            .as_int(),
        2);
    EXPECT_EQ(toasts().back(), QStringLiteral("已取件 (先前已結清)"));
    EXPECT_TRUE(page->global_selection.empty());
}

// Pre-building the row pool while another page is shown ends with the rows
// filled in, whatever the number of orders (the short lists once recursed
// without end).
class PrewarmTest : public SearchPageTest, public ::testing::WithParamInterface<int> {};

TEST_P(PrewarmTest, EndsWithTheRowsFilledIn) {
    const int n = GetParam();
    for (int i = 1; i <= n; ++i) add_order(oid_n(i), "2026-03-01 09:00:00", 100 + i);
    app->current_page_name = "Dashboard";
    bool done = false;
    // A budget that never runs out: the chunk alone ends a slice.
    const BudgetClock budget;
    const size_t before = page->row_pool().size();
    page->prewarm_rows(
        10, [] { return true; }, [&done] { done = true; });
    if (before < 50) {
        EXPECT_EQ(page->row_pool().size(), std::min<size_t>(before + 10, 50)) << "ten rows a slice";
    }
    ASSERT_TRUE(eventually([&] { return done; }));
    // A search lands on the last page of 50.
    const int shown = n == 0 ? 0 : (n - 1) % 50 + 1;
    ASSERT_TRUE(eventually([&] { return page->shown_rows().value_or(-1) == shown; }))
        << page->shown_rows().value_or(-1);
    ASSERT_EQ(static_cast<int>(shown_oids().size()), shown);
    if (n > 0) {
        EXPECT_EQ(shown_oids().back(), oid_n(n));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PrewarmTest, ::testing::Values(0, 1, 10, 11, 60));

}  // namespace
}  // namespace tw::test
