// Tables of order numbers, dates, phones and money show them whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTreeWidget>

#include "customer_page_fixture.h"
#include "order_page_fixture.h"
#include "store/clock.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "ui/order_lists/today_orders_dialog.h"
#include "ui/orders/order_search_popup.h"
#include "ui/orders/view_order_popup.h"

namespace tw::test {
namespace {

// Every cell of column `col` fits its width with the view's text margins.
void expect_whole(QAbstractItemView* view, QHeaderView* header, int col) {
    // Qt's item views pad cell text on both sides by the focus frame margin plus one pixel, so a
    // cell needs that much beyond the text's own advance.
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const QAbstractItemModel* m = view->model();
    // An empty view would otherwise pass with nothing measured. The assertion leaves this helper
    // but not the calling test, which goes on to its next column.
    ASSERT_GT(m->rowCount(), 0);
    for (int r = 0; r < m->rowCount(); ++r) {
        const QString t = m->index(r, col).data().toString();
        // An expectation, not an assertion, so that one run reports every cell that is too wide.
        EXPECT_LE(view->fontMetrics().horizontalAdvance(t) + margins, header->sectionSize(col))
            << "column " << col << ": " << t.toStdString();
    }
}
// A tree names its header differently from a table, which is why the general form above takes the
// header as a separate argument.
void expect_whole(QTreeWidget* tree, int col) {
    expect_whole(tree, tree->header(), col);
}

// Finds a popup's tree by object name among the open windows, for popups that the page opens
// itself without handing back a pointer. Null if no window holds such a tree.
QTreeWidget* shown_tree(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = w->findChild<QTreeWidget*>(name)) return t;
    return nullptr;
}

class PopupWidthTest : public OrderPageTest {};

TEST_F(PopupWidthTest, OrderSearchShowsNumbersDatesPhonesAndMoneyWhole) {
    exec("INSERT INTO customers (id, name, phone) VALUES ('00001', '王小明', '0912')");
    add_order("202611040001", "00001", 12345);
    add_order("202611040002", "00001", 1234567);
    // The customer was stored with the short 0912, so the orders get a ten-digit phone to measure
    // the column at a realistic length.
    exec("UPDATE orders SET phone = '0912345678'");
    auto* pop = new ui::OrderSearchPopup(page, *app, {});
    pop->show();
    // Column widths mean little until the popup has been laid out, so measuring waits for a
    // viewport wider than 600 px.
    ASSERT_TRUE(eventually([&] { return pop->tree()->viewport()->width() > 600; }));
    for (int col : {0, 1, 3, 4}) expect_whole(pop->tree(), col);
    // The status column takes what is left, not the last fixed width.
    EXPECT_EQ(pop->tree()->header()->sectionResizeMode(5), QHeaderView::Stretch);
    save_artefact(pop, QStringLiteral("order_search_popup"));
}

TEST_F(PopupWidthTest, CustomerHistoryShowsNumbersDatesAndMoneyWhole) {
    exec("INSERT INTO customers (id, name, phone) VALUES ('00001', '王小明', '0912')");
    add_order("202611040001", "00001", 990);
    add_order("202611040002", "00001", 1234567);
    // The customer is set first because the history is opened for whoever the page currently
    // holds.
    page->set_customer({"00001", "王小明", "0912"});
    page->view_cust_history();
    QTreeWidget* tree = shown_tree(QStringLiteral("history_tree"));
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(eventually([&] { return tree->viewport()->width() > 600; }));
    for (int col : {0, 1, 2}) expect_whole(tree, col);
    save_artefact(tree->window(), QStringLiteral("customer_history_popup"));
}

TEST_F(PopupWidthTest, OrderViewFitsItsWindowWithThePhotoColumn) {
    add_order("202611040001", "", 2600);
    // The long note and garment name press on the column widths, so the fit below is tested with a
    // demanding row.
    add_line("202611040001", "西裝外套", 1200, 2, "", "", "", "袖口有污漬，需特別處理");
    add_line("202611040001", "襯衫", 200);
    auto* pop = new ui::ViewOrderPopup(page, *app, "202611040001");
    pop->show();
    QTableWidget* t = pop->table();
    ASSERT_NE(t, nullptr);
    // Laid out at the window's own size.
    ASSERT_TRUE(eventually([&] { return t->viewport()->width() > 600; })) << t->viewport()->width();
    // A scroll bar maximum of 0 means that no part of the table lies outside the viewport
    // sideways.
    EXPECT_EQ(t->horizontalScrollBar()->maximum(), 0);
    // Checks the right edge of column 8 directly: starting at 560 px and 80 px wide, it would need
    // a viewport of at least 640 px.
    EXPECT_LE(t->columnViewportPosition(8) + t->columnWidth(8), t->viewport()->width());
    save_artefact(pop, QStringLiteral("order_view_popup"));
}

TEST_F(PopupWidthTest, TodaysOrdersShowNumbersAndMoneyWhole) {
    // The date comes from today_text() and is not written out, so the order falls on the day the
    // dialog lists.
    exec(
        "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status) VALUES "
        "(?, ?, '', '王小明', '0912', 1234567, '待出')",
        {"202603150001", today_text() + " 09:00:00"});
    auto* d = new ui::TodayOrdersDialog(page, *app);
    d->show();
    auto* t = d->findChild<QTableWidget*>();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(eventually([&] { return t->viewport()->width() > 600; }));
    for (int col : {0, 3}) expect_whole(t, t->horizontalHeader(), col);
    save_artefact(d, QStringLiteral("today_orders"));
}

class CustomerListWidthTest : public CustomerPageTest {};

TEST_F(CustomerListWidthTest, LongCodesPhonesAndBalancesShowWhole) {
    // A fifteen-digit code and a seven-digit balance set the width needed, next to a second row
    // with short values.
    add_customer("123456789012345", "陳大文", "0912345678", 1234567);
    add_customer("00002", "林小美", "0223456789", 0);
    app->resize(1400, 900);
    app->show();
    // Reloading comes after the rows are stored and the window has its size, so the widths are
    // measured with both in place.
    reload();
    for (int col : {0, 2, 3}) expect_whole(page->list, col);
    save_artefact(page, QStringLiteral("customer_list"));
}

}  // namespace
}  // namespace tw::test
