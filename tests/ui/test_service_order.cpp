// Batch pricing, item delete and dragging rows on the service page, on a
// real store with the page shown offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "app/app_setup.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/catalogue.h"
#include "support/qt/column_fit.h"
#include "support/qt/dialog_waits.h"
#include "support/temp_home.h"
#include "ui/services/service_batch_price.h"
#include "ui/services/service_category_panel.h"
#include "ui/services/service_drag.h"
#include "ui/services/service_grid.h"
#include "ui/services/service_page.h"
#include "ui/services/service_price_history.h"

using namespace tw;
using namespace tw::ui;
using namespace std::chrono_literals;
using tw::shell::seam::DialogScript;
using tw::test::eventually;
using tw::test::windows_settled;

namespace {

// Each test runs the whole app on a database of its own in the temporary home. Tests act through
// the page and then check three places separately: the rows in the store, the rows the grid shows,
// and the messages recorded by DialogScript.
class ServiceOrderPageTest : public test::TempHomeTest {
protected:
    // The base class comes first because the database path is built from home(). Both catalogue
    // tables are then emptied, so that the ranks, counts and first category seen in a test come
    // from its own inserts alone.
    void SetUp() override {
        TempHomeTest::SetUp();
        DialogScript::clear();
        shell::LaundryApp::Options opts{
            false, [this] { return std::make_unique<DatabaseManager>(home() / "laundry.db", false); }};
        app_ = std::make_unique<shell::LaundryApp>(make_shell_setup(), opts);
        // A fatal failure here makes gtest skip the test body, so the tests can use app_ without
        // checking it again. TearDown still runs.
        ASSERT_TRUE(app_->started());
        db().execute_sql("DELETE FROM services");
        db().execute_sql("DELETE FROM categories");
    }
    // Undoes SetUp in reverse: the app is destroyed while the home set up by the base class is
    // still in place.
    void TearDown() override {
        app_.reset();
        DialogScript::clear();
        TempHomeTest::TearDown();
    }
    DatabaseManager& db() { return *app_->db; }
    // Needs a started app. at() throws if no page is registered under this key.
    ServicePage& page() { return *dynamic_cast<ServicePage*>(app_->pages.at("ServicePage")); }
    // ASSERT_TRUE in a helper returns from the helper only, so a failed insert marks the test as
    // failed but the caller runs on.
    void add_category(const std::string& name, int64_t rank) {
        ASSERT_TRUE(db().execute_sql("INSERT INTO categories (name, rank) VALUES (?, ?)", {name, rank}));
    }
    void add_service(const std::string& name, const std::string& cat, const std::string& code, int64_t rank,
                     int64_t wash = 0) {
        ASSERT_TRUE(db().execute_sql(
            "INSERT INTO services (name, item_id, category, rank, price_wash) VALUES (?,?,?,?,?)",
            {name, code, cat, rank, wash}));
    }
    // Reads the first column of the first row, so the query must return a row. COUNT and MAX do so
    // even on an empty table; a SELECT by name needs the item to exist.
    int64_t count(const std::string& sql, const Params& p = {}) {
        return db().fetch_or_empty(sql, p)[0][0].as_int();
    }
    // Lists the items of all categories together, because rank is one sequence over the whole
    // table. Ties have no second sort key, so tests give distinct ranks.
    QStringList by_rank() {
        QStringList out;
        for (const auto& r : db().fetch_or_empty("SELECT name FROM services ORDER BY rank"))
            out << to_q(r[0].as_text());
        return out;
    }
    // Keeps the order of shown(), so last() is the newest message of that kind. Calling last()
    // needs at least one such message.
    QStringList texts_of(const char* kind_text) {
        QStringList out;
        for (const auto& s : DialogScript::shown())
            if (s.kind == to_q(kind_text)) out << s.text;
        return out;
    }
    // Reads what the grid displays, not the store; comparing it with by_rank() tells a saved order
    // from a redrawn one.
    QStringList grid_names() {
        QStringList out;
        for (int i = 0; i < page().grid()->shown_count(); ++i) out << page().grid()->shown_key(i);
        return out;
    }
    // Waits for windows on both sides of the timer step, since work run by the timers can itself
    // open or close windows.
    void settle() {
        ASSERT_TRUE(windows_settled());
        app_->timers().advance(200ms);
        ASSERT_TRUE(windows_settled());
    }
    // 上衣 holds ranks 0 and 1, 褲子 holds 2 to 4. Two rows are special on purpose: T恤 has a wash
    // price of 0 and 短褲 has no code, which the dialogs show as dashes.
    void shop() {
        add_category("上衣", 0);
        add_category("褲子", 1);
        add_service("襯衫", "上衣", "S0001", 0, 80);
        add_service("T恤", "上衣", "S0002", 1, 0);
        add_service("西褲", "褲子", "S0003", 2, 100);
        add_service("短褲", "褲子", "", 3, 60);
        add_service("牛仔褲", "褲子", "S0005", 4, 90);
    }
    // The drag tests need this in place of a bare on_show(), because they work with visible rows
    // and global coordinates, which mean something only once the window is shown and laid out.
    void show_page() {
        app_->show();
        app_->show_frame("ServicePage");
        // A first open builds the page over a few turns, then raises it.
        app_->timers().advance(std::chrono::milliseconds(100));
        page().on_show();
        QApplication::processEvents();
    }
    std::unique_ptr<shell::LaundryApp> app_;
};

// ---- batch pricing ----

TEST_F(ServiceOrderPageTest, BatchPriceNeedsCategoriesAndMethods) {
    // SetUp emptied the categories but left the methods, so the missing category alone is enough
    // to stop the dialog.
    page().on_show();
    page().batch_price_dialog();
    EXPECT_EQ(page().batch_price_window(), nullptr);
    EXPECT_EQ(texts_of("toast").last(), to_q("請先新增分類與處理方式"));
}

// Saves three times from one dialog: refused for a negative price, refused by the store, then
// accepted. Each refusal must leave the dialog open with its typed text, or the next step has
// nothing to work on.
TEST_F(ServiceOrderPageTest, BatchPriceSavesTheListAndRefusesNegatives) {
    shop();
    page().on_show();
    page().select_category(to_q("褲子"));
    page().batch_price_dialog();
    auto* dlg = dynamic_cast<ServiceBatchPriceDialog*>(page().batch_price_window());
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->method_box()->currentText(), to_q("水洗"));
    // 無 is a price column in the grid, yet it is not offered as a method for batch pricing.
    EXPECT_EQ(dlg->method_box()->findText(to_q("無")), -1);
    EXPECT_EQ(dlg->category_box()->currentText(), to_q("褲子"));
    EXPECT_EQ(dlg->row_count(), 3);
    EXPECT_EQ(dlg->entry(to_q("西褲"))->text(), to_q("100"));
    // The marquee box shows the code, "----" without one.
    QStringList boxes;
    for (auto* l : dlg->findChildren<QLabel*>()) boxes << l->text();
    EXPECT_TRUE(boxes.join(to_q("|")).contains(to_q("[----] 短褲"))) << boxes.join(to_q("|")).toStdString();

    // One valid and one negative price in the same save. The valid row must not be written either,
    // so 西褲 still costs 100 in the store while its field keeps the typed $1200.
    dlg->entry(to_q("西褲"))->setText(to_q("$1200"));
    dlg->entry(to_q("短褲"))->setText(to_q("-50"));
    dlg->save();
    EXPECT_EQ(texts_of("toast").last(), to_q("「短褲」的價格不可為負數"));
    EXPECT_EQ(page().batch_price_window(), dlg);
    EXPECT_EQ(dlg->entry(to_q("西褲"))->text(), to_q("$1200"));
    EXPECT_EQ(count("SELECT price_wash FROM services WHERE name = '西褲'"), 100);

    // A store that refuses writes keeps the dialog and what was typed.
    dlg->entry(to_q("短褲"))->setText(to_q("-"));
    // The dash is a valid entry that stands for 0, so validation passes and the refusal comes from
    // the store. Maintenance ends right after the save so that the next one can write.
    db().enter_maintenance();
    dlg->save();
    db().leave_maintenance();
    EXPECT_EQ(texts_of("toast").last(), to_q("儲存失敗，所有變更已還原"));
    EXPECT_EQ(page().batch_price_window(), dlg);
    EXPECT_EQ(dlg->entry(to_q("短褲"))->text(), to_q("-"));

    dlg->save();
    settle();
    EXPECT_EQ(page().batch_price_window(), nullptr);
    EXPECT_EQ(texts_of("toast").last(), to_q("已成功更新 3 筆 水洗 的價格"));
    EXPECT_EQ(count("SELECT price_wash FROM services WHERE name = '西褲'"), 1200);
    EXPECT_EQ(count("SELECT price_wash FROM services WHERE name = '短褲'"), 0);
    // The toast counts all 3 rows of the category, but history is written for changed prices only:
    // 西褲 from 100 to 1200 and 短褲 from 60 to 0. 牛仔褲 stays at 90 and leaves no entry.
    EXPECT_EQ(count("SELECT COUNT(*) FROM service_price_history WHERE source = '批次定價'"), 2);
    // Columns 0 and 1 are code and name, so 2 is 水洗, the method just priced. Row 0 is 西褲, the
    // lowest rank in 褲子.
    EXPECT_EQ(page().grid()->shown_texts(0).value(2), to_q("$1,200"));
}

TEST_F(ServiceOrderPageTest, BatchPriceOpensOnFirstCategoryAndRebuildsOnChange) {
    shop();
    // With no current category the dialog falls back to the first by rank, here 上衣 with rank 0.
    page().current_category.reset();
    page().batch_price_dialog();
    auto* dlg = dynamic_cast<ServiceBatchPriceDialog*>(page().batch_price_window());
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->category_box()->currentText(), to_q("上衣"));
    EXPECT_EQ(dlg->entry(to_q("T恤"))->text(), to_q("-"));
    dlg->entry(to_q("T恤"))->setText(to_q("99"));
    dlg->category_box()->setCurrentText(to_q("褲子"));
    // A category change replaces the price fields, so a pointer from entry() must not be kept
    // across it; the name has to be looked up again.
    EXPECT_EQ(dlg->entry(to_q("T恤")), nullptr);
    dlg->category_box()->setCurrentText(to_q("上衣"));
    EXPECT_EQ(dlg->entry(to_q("T恤"))->text(), to_q("-"));  // typed and not saved is dropped
}

// ---- item delete ----

TEST_F(ServiceOrderPageTest, DeleteItemKeepsOrderLinesAndRenumbers) {
    shop();
    // The order line holds the item's name as text. Past orders must stay readable after the item
    // leaves the catalogue, so the delete may not touch this row.
    ASSERT_TRUE(
        db().execute_sql("INSERT INTO order_items (oid, item, method, price, qty, subtotal) VALUES ('A1', "
                         "'西褲', '水洗', 100, 1, 100)"));
    page().on_show();
    page().delete_item();
    EXPECT_EQ(texts_of("toast").last(), to_q("請先選擇要刪除的服務項目"));

    page().select_category(to_q("褲子"));
    page().select_service(to_q("西褲"));
    // The answer is queued before the call, so that it is ready when the confirmation asks.
    DialogScript::push_button(QMessageBox::Ok);
    page().delete_item();
    // The delete runs in the confirmation's callback, after delete_item() has returned, so the
    // outcome has to be waited for.
    ASSERT_TRUE(eventually([&] { return texts_of("toast").contains(to_q("已刪除 西褲")); }));
    const auto asked = DialogScript::shown();
    bool confirmed = false;
    for (const auto& s : asked)
        if (s.title == to_q("刪除確認") && s.text.contains(to_q("確定刪除服務項目「西褲」嗎？")))
            confirmed = true;
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(page().current_service.has_value());
    settle();
    EXPECT_EQ(grid_names(), (QStringList{to_q("短褲"), to_q("牛仔褲")}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE item = '西褲'"), 1);
    // The ranks were 0 to 4 with 西褲 at 2. Closing the gap leaves four items at 0 to 3; without
    // renumbering the maximum would still be 4.
    EXPECT_EQ(count("SELECT MAX(rank) FROM services"), 3);
}

// ---- dragging ----

TEST(ServiceDragRules, CheckSqueezeTable) {
    // Three rows of 40 px at 100, 150, 200; the placeholder second.
    const std::vector<SqueezeRow> rows{{100, 40, false}, {150, 40, true}, {200, 40, false}};
    // The same geometry with the placeholder on top, for moves downwards and for the case where
    // there is no higher place to go.
    const std::vector<SqueezeRow> first{{100, 40, true}, {150, 40, false}, {200, 40, false}};
    // Each row of the table gives a pointer height and the index the placeholder should move to,
    // or nullopt to leave it alone. A row at 150 covers 150 to 190, so its middle half is 160 to
    // 180: 165 moves the placeholder there, while 155 and 185 do not. The end rows are more
    // generous: anything above 120, the first row's middle, gives index 0, and anything below 220,
    // the last row's middle, gives index 2.
    const struct {
        const char* what;
        const std::vector<SqueezeRow>* rows;
        int y;
        std::optional<int> to;
    } cases[] = {
        {"above the first row's middle", &rows, 119, 0},
        {"already at the top", &first, 90, std::nullopt},
        {"below the last row's middle", &rows, 221, 2},
        {"middle half of a row above, below its middle", &rows, 125, 0},
        {"middle half of the last row (below)", &rows, 211, 2},
        {"middle half of a row below the placeholder", &first, 165, 1},
        {"middle half of a row below, from the top", &first, 175, 1},
        {"top quarter of a row", &first, 155, std::nullopt},
        {"bottom quarter of a row", &first, 185, std::nullopt},
        {"between rows", &first, 195, std::nullopt},
        {"over the placeholder itself", &rows, 165, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(check_squeeze(c.y, *c.rows), c.to) << c.what;
    // A row above the placeholder in its middle half: the placeholder goes before it.
    const std::vector<SqueezeRow> last{{100, 40, false}, {150, 40, false}, {200, 40, true}};
    // 165 lies in the middle half of row 1, so the placeholder takes index 1. 210 is over the
    // placeholder itself and not yet below 220, so nothing moves.
    EXPECT_EQ(check_squeeze(165, last), 1);
    EXPECT_EQ(check_squeeze(210, last), std::nullopt);
}

TEST_F(ServiceOrderPageTest, ItemDragStartsPastFivePixelsAndStoresTheOrder) {
    shop();
    show_page();
    page().select_category(to_q("褲子"));
    ServiceDrag* drag = page().drag();
    QFrame* row = page().grid()->shown_frame(0);
    ASSERT_NE(row, nullptr);
    // The mouse events go to a label inside the row, as a real press would, so the drag has to
    // find the row from one of its parts.
    QWidget* part = row->findChildren<QLabel*>().value(0);
    const QPoint at = part->rect().center();

    // 5 px: a selection, no drag, no order change.
    QTest::mousePress(part, Qt::LeftButton, {}, at);
    QTest::mouseMove(part, at + QPoint(0, 5));
    EXPECT_FALSE(drag->dragging());
    QTest::mouseRelease(part, Qt::LeftButton, {}, at + QPoint(0, 5));
    EXPECT_EQ(page().current_service, to_q("西褲"));
    EXPECT_EQ(drag->placeholder(), nullptr);
    EXPECT_EQ(by_rank(),
              (QStringList{to_q("襯衫"), to_q("T恤"), to_q("西褲"), to_q("短褲"), to_q("牛仔褲")}));

    // A search text stands: no item drag.
    page().search_entry()->setText(to_q("褲"));
    // 30 px is far beyond the starting distance, so the search text is the one thing that can hold
    // this drag back.
    QTest::mousePress(part, Qt::LeftButton, {}, at);
    QTest::mouseMove(part, at + QPoint(0, 30));
    EXPECT_FALSE(drag->dragging());
    QTest::mouseRelease(part, Qt::LeftButton, {}, at + QPoint(0, 30));
    page().select_category(to_q("褲子"));  // a category press clears the search
    EXPECT_TRUE(page().search_entry()->text().isEmpty());

    // 6 px: the drag starts; dropped below the last row it goes last.
    row = page().grid()->shown_frame(0);
    // Pressing the category reloaded the grid, so the row and its label are fetched again instead
    // of using the earlier pointers.
    part = row->findChildren<QLabel*>().value(0);
    QTest::mousePress(part, Qt::LeftButton, {}, at);
    QTest::mouseMove(part, at + QPoint(0, 6));
    ASSERT_TRUE(drag->dragging());
    ASSERT_NE(drag->placeholder(), nullptr);
    ASSERT_NE(drag->ghost(), nullptr);
    EXPECT_FALSE(row->isVisible());
    QWidget* ghost = drag->ghost();
    EXPECT_EQ(ghost->width(), row->width() + 4);
    QFrame* last = page().grid()->shown_frame(2);
    // Three quarters down the last row is below its middle, which is the rule that sends the
    // placeholder to the last index.
    const int below_last = last->mapToGlobal(QPoint(0, last->height() * 3 / 4)).y();
    // The ghost takes over the mouse once the drag runs. QTest wants coordinates local to the
    // widget, so the global target is mapped back through the ghost's present position.
    QTest::mouseMove(ghost, ghost->mapFromGlobal(QPoint(ghost->mapToGlobal(QPoint(5, 0)).x(), below_last)));
    EXPECT_EQ(page().grid()->list_layout()->indexOf(drag->placeholder()), 2);
    QTest::mouseRelease(ghost, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(drag->dragging());
    EXPECT_EQ(texts_of("toast").last(), to_q("項目排序已自動儲存"));
    // 西褲 goes from third to fifth. The 上衣 items keep their places, since the drag reorders within
    // one category.
    EXPECT_EQ(by_rank(),
              (QStringList{to_q("襯衫"), to_q("T恤"), to_q("短褲"), to_q("牛仔褲"), to_q("西褲")}));
    // The store is already right when the release returns, but the grid is redrawn later, and the
    // placeholder goes later too.
    EXPECT_TRUE(eventually([&] {
        return grid_names() == QStringList{to_q("短褲"), to_q("牛仔褲"), to_q("西褲")};
    })) << grid_names().join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(eventually([&] { return drag->placeholder() == nullptr; }));
}

TEST_F(ServiceOrderPageTest, CategoryDragAutoScrollsToTheTop) {
    for (int k = 0; k < 30; ++k) add_category("分類" + std::to_string(100 + k), k);
    add_service("甲", "分類100", "S0001", 0);
    add_service("乙", "分類129", "S0002", 1);
    show_page();
    auto* panel = page().category_panel();
    app_->resize(1200, 700);
    QScrollBar* bar = panel->scroll_area()->verticalScrollBar();
    // The scroll range is 0 until the list has been laid out, and setting the bar to its maximum
    // before that would do nothing.
    ASSERT_TRUE(eventually([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    QVBoxLayout* lay = panel->list_layout();
    // Thirty rows were added with ranks 0 to 29, so layout index 29 is the last one, 分類129.
    QWidget* row = lay->itemAt(29)->widget();
    QString key;
    ASSERT_EQ(panel->row_of_part(row, &key), row);
    EXPECT_EQ(key, to_q("分類129"));
    const QPoint at = row->rect().center();
    QTest::mousePress(row, Qt::LeftButton, {}, at);
    EXPECT_EQ(page().current_category, to_q("分類129"));
    QWidget* vp = panel->scroll_area()->viewport();
    // A point 10 px below the top edge of the visible area, close enough to the edge to start
    // scrolling upwards.
    const int near_top = vp->mapToGlobal(QPoint(0, 10)).y();
    QTest::mouseMove(row, row->mapFromGlobal(QPoint(row->mapToGlobal(at).x(), near_top)));
    ServiceDrag* drag = page().drag();
    ASSERT_TRUE(drag->dragging());
    EXPECT_EQ(drag->scroll_direction(), -1);
    const int start = bar->value();
    // The pointer does not move again; the timer alone must keep the list scrolling while the row
    // is held.
    app_->timers().advance(30ms);
    EXPECT_LT(bar->value(), start);
    // The limit on steps makes a scroll that stalls fail at the next check instead of hanging the
    // test.
    for (int k = 0; k < 2000 && bar->value() > bar->minimum(); ++k) app_->timers().advance(30ms);
    EXPECT_EQ(bar->value(), bar->minimum());
    app_->timers().advance(30ms);  // the placeholder follows the held pointer to the top
    EXPECT_EQ(lay->indexOf(drag->placeholder()), 0);
    drag->on_release();
    EXPECT_FALSE(drag->dragging());
    EXPECT_TRUE(eventually([&] { return drag->ghost() == nullptr; }));
}

TEST_F(ServiceOrderPageTest, FailedOrderSaveChangesNoRank) {
    shop();
    show_page();
    page().select_category(to_q("褲子"));
    ServiceDrag* drag = page().drag();
    QFrame* row = page().grid()->shown_frame(2);
    QWidget* part = row->findChildren<QLabel*>().value(0);
    const QPoint at = part->rect().center();
    QTest::mousePress(part, Qt::LeftButton, {}, at);
    // Eight pixels upwards: the starting distance counts in both directions.
    QTest::mouseMove(part, at - QPoint(0, 8));
    ASSERT_TRUE(drag->dragging());
    QWidget* ghost = drag->ghost();
    // Three pixels into the first row is above its middle, so the placeholder goes to index 0.
    // Frame 0 is not the dragged row, which was at index 2.
    const int above_first = page().grid()->shown_frame(0)->mapToGlobal(QPoint(0, 3)).y();
    QTest::mouseMove(ghost, ghost->mapFromGlobal(QPoint(ghost->mapToGlobal(QPoint(5, 0)).x(), above_first)));
    EXPECT_EQ(page().grid()->list_layout()->indexOf(drag->placeholder()), 0);
    // The order is saved within the release itself, so maintenance has to cover just that call. It
    // ends before the ranks are read.
    db().enter_maintenance();
    QTest::mouseRelease(ghost, Qt::LeftButton, {}, QPoint(5, 5));
    db().leave_maintenance();
    EXPECT_EQ(texts_of("toast").last(), to_q("排序儲存失敗"));
    EXPECT_EQ(by_rank(),
              (QStringList{to_q("襯衫"), to_q("T恤"), to_q("西褲"), to_q("短褲"), to_q("牛仔褲")}));
    // Reloading from the store puts the grid back in the saved order.
    page().load_services();
    EXPECT_EQ(grid_names(), (QStringList{to_q("西褲"), to_q("短褲"), to_q("牛仔褲")}));
}

// ---- price history ----

TEST_F(ServiceOrderPageTest, HistoryWindowSearchesAndDeletesSelectedRows) {
    shop();
    // The rows share one timestamp and differ by key: 0 has no code, 2 is for 西褲, and the new
    // prices are 1200, 1201 and 1202.
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(db().execute_sql(
            "INSERT INTO service_price_history (item_id, item_name, method, old_price, new_price, source, "
            "changed_at) VALUES (?, ?, '水洗', 0, ?, '編輯', '2026-03-01 10:00:00')",
            {std::string(k == 0 ? "" : "S0001"), std::string(k == 2 ? "西褲" : "襯衫"), int64_t{1200 + k}}));
    page().on_show();
    page().show_price_history();
    auto* win = dynamic_cast<ServicePriceHistoryDialog*>(page().history_window());
    ASSERT_NE(win, nullptr);
    page().show_price_history();  // one window at a time
    EXPECT_EQ(page().history_window(), win);
    QTableWidget* t = win->table();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(win->count_label()->text(), to_q("共 3 筆 (最多顯示 500)"));
    // With equal times the row inserted last comes first, so table row 0 is key 2 at $1,202 and
    // row 2 is key 0, whose empty code shows as a dash.
    EXPECT_EQ(t->item(0, 2)->text(), to_q("西褲"));
    EXPECT_EQ(t->item(2, 1)->text(), to_q("-"));
    EXPECT_EQ(t->item(0, 5)->text(), to_q("$1,202"));

    win->search_entry()->setText(to_q("襯"));
    win->reload();
    EXPECT_EQ(t->rowCount(), 2);

    win->delete_selected();
    EXPECT_EQ(texts_of("toast").last(), to_q("請先在清單選取要刪除的紀錄(可按住 Ctrl / Shift 多選)"));
    // Selects the rows left by the search, not the whole history. The 西褲 entry is filtered out and
    // must survive, hence the count of 1 below.
    t->selectAll();
    DialogScript::push_button(QMessageBox::Ok);
    win->delete_selected();
    ASSERT_TRUE(eventually([&] { return texts_of("toast").contains(to_q("已刪除 2 筆調價紀錄")); }));
    EXPECT_EQ(t->rowCount(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM service_price_history"), 1);
    // History is a record only: deleting entries does not change the item's current price.
    EXPECT_EQ(count("SELECT price_wash FROM services WHERE name = '襯衫'"), 80);
}

TEST_F(ServiceOrderPageTest, HistoryWindowFitsItsColumnsOncePerFill) {
    shop();
    // `n` more rows whose codes and amounts grow wider with their key.
    auto add_rows = [&](int64_t n) {
        // The recursive query counts k from 1 to n. The code is S and 1 + k % 15 nines, so k = 14
        // gives the longest with 15, and the new price reaches 25,000,750 at k = 250. Widths thus
        // differ from row to row, and a fit that looked at the first rows alone would cut later
        // cells.
        ASSERT_TRUE(db().execute_sql(
            "INSERT INTO service_price_history (item_id, item_name, method, old_price, new_price, source, "
            "changed_at) WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
            "SELECT 'S' || substr('999999999999999', 1, 1 + k % 15), '襯衫', '水洗', k * 1000, k * 100003, "
            "'批次定價', '2026-12-16 21:00:00' FROM n",
            {n}));
    };
    add_rows(250);
    page().on_show();
    page().show_price_history();
    auto* win = dynamic_cast<ServicePriceHistoryDialog*>(page().history_window());
    ASSERT_NE(win, nullptr);
    QTableWidget* t = win->table();
    ASSERT_TRUE(eventually([&] { return t->isVisible(); }));
    auto* counter = new test::CountingDelegate(t);
    t->setItemDelegate(counter);
    win->reload();
    // The number of delegate calls for 250 rows is the yardstick for the larger fills below.
    const int half = counter->calls;
    ASSERT_EQ(t->rowCount(), 250);

    add_rows(250);
    counter->calls = 0;
    win->reload();
    ASSERT_EQ(t->rowCount(), 500);
    // Twice the rows, at most about twice the measuring: never per cell.
    EXPECT_LE(counter->calls, 2 * half + 8);
    for (int c : {0, 1, 4, 5, 6}) test::expect_cells_whole(t, c, "full");

    // The search and the delete reload the same way.
    win->search_entry()->setText(to_q("襯"));
    // Each of the 500 rows is for 襯衫, so this search removes none and the same limit applies.
    counter->calls = 0;
    win->reload();
    EXPECT_LE(counter->calls, 2 * half + 8);
    t->selectRow(0);
    DialogScript::push_button(QMessageBox::Ok);
    win->delete_selected();
    // The delete goes through the confirmation's callback, so the reloaded table appears only
    // after a wait.
    ASSERT_TRUE(eventually([&] { return t->rowCount() == 499; }));
    for (int c : {0, 1, 4, 5, 6}) test::expect_cells_whole(t, c, "after delete");
}

}  // namespace
