// How the lists and popups read on screen: badges, widths, prompts, buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>

#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/order_lists/search_order_page.h"

namespace tw::test {
namespace {

// Counts back in whole 24-hour steps from the test clock and fixes the time of day at 09:00, so
// only the date varies: with the clock on 2026-03-15, days_ago(3) gives "2026-03-12 09:00:00".
std::string days_ago(int d) {
    return format_local(Clock::now() - std::chrono::hours(24 * d), "%Y-%m-%d 09:00:00");
}

// What a badge shows once drawn: its text and whether its emoji image is there.
struct Shown {
    QString text;
    bool icon;
    // Compares both fields, so the right text without its icon still fails a check.
    bool operator==(const Shown&) const = default;
    // GoogleTest finds this by argument lookup and uses it to print a readable value when a
    // comparison fails.
    friend void PrintTo(const Shown& s, std::ostream* os) {
        *os << s.text.toStdString() << (s.icon ? " +icon" : " -icon");
    }
};

class PendingLookTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        start();
    }
    // The window on the same data folder, its row pool built anew.
    void start() {
        // Destroys the old window before the next is built; assignment alone would have both alive
        // at once on the same data folder.
        app.reset();
        app = start_test_app(one_page_setup<ui::SearchOrderPage>("SearchOrderPage"));
        ASSERT_TRUE(app->started());
        page = dynamic_cast<ui::SearchOrderPage*>(app->pages.at("SearchOrderPage"));
        ASSERT_NE(page, nullptr);
        // Like page, a borrowed pointer into app, so both go stale at each reset and are fetched
        // again here.
        db = app->db.get();
        app->resize(1400, 900);
    }
    void TearDown() override {
        // The window goes before the base class tears down the temporary home it runs on.
        app.reset();
        TempHomeTest::TearDown();
    }
    void add_order(const std::string& oid, const std::string& date, int ready, const std::string& name) {
        ASSERT_TRUE(
            db->execute_sql("INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, "
                            "expected_date, is_ready, payment_method) "
                            "VALUES (?, ?, '', ?, '0912345678', 300, '待出', '', ?, '未付')",
                            {oid, date, name, ready}));
    }
    QLabel* label_of(const std::string& oid, size_t col) {
        // Pooled rows can be hidden, so only a visible row counts as a match.
        for (const auto& s : page->row_pool())
            if (s.visible && s.oid == oid) return s.labels[col];
        return nullptr;
    }
    Shown shown(const std::string& oid, size_t col) {
        QLabel* l = label_of(oid, col);
        // An unlisted order gives a value no check expects, so the failure names the cause instead
        // of crashing on null.
        if (!l) return {QStringLiteral("<not listed>"), false};
        l->grab();  // polished and painted as on screen
        return {l->text().trimmed(), !shell::ui_emoji::label_image(l).isNull()};
    }
    void search(const QString& keyword) {
        page->e->setText(keyword);
        page->do_search();
        // The rows take their look over turns cut by time; read them once they stand.
        ASSERT_TRUE(eventually([&] { return !page->styling(); }));
        // Paints each visible row after every search, so a row reused by the next one has really
        // been drawn with its earlier look.
        for (const auto& s : page->row_pool())
            if (s.visible)
                for (QLabel* l : s.labels)
                    if (l) l->grab();
    }

    std::unique_ptr<shell::LaundryApp> app;
    ui::SearchOrderPage* page = nullptr;
    DatabaseManager* db = nullptr;
};

// The same order reads the same whether its row was drawn fresh, reused after
// another search, or filled in while another page was shown.
TEST_F(PendingLookTest, BadgesKeepTheirIconsHoweverTheRowWasFilled) {
    add_order("A1", days_ago(3), 0, "甲");
    add_order("B1", days_ago(5), 0, "乙");
    add_order("C1", days_ago(40), 1, "丙");
    const std::vector<std::pair<std::string, std::function<void()>>> ways = {
        {"fresh", [&] { search(QString()); }},
        {"reused",
         [&] {
             // Each keyword matches one customer, so pooled rows pass from one order to another
             // before the empty search lists all three.
             search(QStringLiteral("乙"));
             search(QStringLiteral("丙"));
             search(QString());
         }},
        {"prefilled",
         [&] {
             app->current_page_name = "Dashboard";
             bool done = false;
             page->prewarm_rows(
                 10, [] { return true; }, [&done] { done = true; });
             // Waits for the row count as well as the callback; -1 stands in while no count is
             // available, so it cannot match 3.
             ASSERT_TRUE(eventually([&] { return done && page->shown_rows().value_or(-1) == 3; }));
         }},
    };
    for (const auto& [name, fill] : ways) {
        // Each way begins with a new window and pool, while the orders inserted above stay in the
        // data folder.
        start();
        fill();
        EXPECT_EQ(shown("A1", 8), (Shown{QStringLiteral("待整理"), true})) << name;
        EXPECT_EQ(shown("A1", 9), (Shown{QStringLiteral("滯留 3 天"), true})) << name;
        EXPECT_EQ(shown("B1", 9), (Shown{QStringLiteral("滯留 5 天"), true})) << name;
        EXPECT_EQ(shown("C1", 8), (Shown{QStringLiteral("可取件"), true})) << name;
        EXPECT_EQ(shown("C1", 9), (Shown{QStringLiteral("滯留 40 天"), true})) << name;
    }
}

TEST_F(PendingLookTest, DaysBadgeIsAsWideAsItsText) {
    add_order("A1", days_ago(123), 0, "甲");
    add_order("B1", days_ago(41), 0, "乙");
    // The window must be on screen for the layout to give the labels their real widths.
    app->show();
    search(QString());
    QApplication::processEvents();
    for (const std::string oid : {"A1", "B1"}) {
        QLabel* l = label_of(oid, 9);
        ASSERT_NE(l, nullptr);
        ASSERT_TRUE(eventually([&] { return l->isVisible() && l->width() > 0; }));
        // The left margin is on both sides of the comparison, so the contents must be at least as
        // wide as the text: with a margin of 20 and text of 60, need is 80 and a contents width of
        // 59 fails.
        const int need = l->contentsMargins().left() + l->fontMetrics().horizontalAdvance(l->text());
        EXPECT_GE(l->contentsRect().width() + l->contentsMargins().left(), need) << oid;
    }
    save_artefact(page, QStringLiteral("pending_list"));
}

}  // namespace
}  // namespace tw::test
