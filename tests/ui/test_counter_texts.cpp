// Texts staff read at the counter show whole at the two window sizes a shop
// may have: the loaded order's drop-off time, the item bar's hint beside the
// bag button, the staff, customer and tag manager lists, empty ones included.
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTreeWidget>

#include "settings/settings_fixture.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "support/qt/find_widgets.h"
#include "ui/customers/customer_page.h"
#include "ui/customers/tag_manager.h"
#include "ui/orders/order_page.h"
#include "ui/staff/staff_page.h"

namespace tw::test {
namespace {

// Checks by font metrics that texts fit the space they are given, repeating each check at both
// window sizes. show() sizes the window and brings up a page, the tests fill it with long sample
// values, and expect_tree_whole() compares text widths with column widths. List contents and
// dialogs can arrive after the call that asks for them, so the tests wait for rows and layout
// before measuring. Each view is also saved as an artefact named after the window width.
const QSize SIZES[] = {QSize(1280, 800), QSize(1600, 1000)};

// Tags failure messages and artefact names with the width, for example "@1280", so the results of
// the two sizes stay apart.
std::string at(QSize s) {
    return "@" + std::to_string(s.width());
}

// Every heading and cell of `tree` fits its column with the view's text
// margins, and no column reaches under the vertical scroll bar.
void expect_tree_whole(QTreeWidget* tree, const std::string& where) {
    // Qt's item views keep the style's focus margin plus one pixel on each side of a cell's text.
    // A focus margin of 2 thus costs 2 x (2 + 1) = 6 pixels of the column.
    const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    QHeaderView* head = tree->header();
    for (int c = 0; c < tree->columnCount(); ++c) {
        const QString h = tree->headerItem()->text(c);
        // Headings are measured in the header's own font, which may differ from the font used for
        // the cells below.
        EXPECT_LE(QFontMetrics(head->font()).horizontalAdvance(h) + margins, head->sectionSize(c))
            << where << " heading " << h.toStdString();
        // An empty tree skips this loop, which leaves just the headings to check.
        for (int r = 0; r < tree->topLevelItemCount(); ++r) {
            const QString t = tree->topLevelItem(r)->text(c);
            EXPECT_LE(tree->fontMetrics().horizontalAdvance(t) + margins, head->sectionSize(c))
                << where << " column " << c << ": " << t.toStdString();
        }
    }
    // The last column ends inside the viewport: clear of the scroll bar.
    const int last = tree->columnCount() - 1;
    // Both values are in viewport coordinates, and the viewport excludes a scroll bar beside it. A
    // last column starting at 300 and 80 wide needs a viewport of at least 380.
    EXPECT_LE(head->sectionViewportPosition(last) + head->sectionSize(last), tree->viewport()->width())
        << where;
}

class CounterTextsTest : public SettingsPageTest {
protected:
    // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
    void exec(const std::string& sql, const Params& p = {}) {
        ASSERT_TRUE(app->db->execute_sql(sql, p)) << sql;
    }
    template <class P>
    P* show(const char* name, QSize size) {
        // The size is set before the page is shown, so that the page is laid out at the size under
        // test. The result is null when the built page is not a `P`.
        app->resize(size);
        app->show();
        app->show_frame(name);
        advance(2000);
        return dynamic_cast<P*>(app->pages.built(name));
    }
};

TEST_F(CounterTextsTest, LoadedOrderShowsItsDropOffTimeAndTheBagHintWhole) {
    start();
    // Bag washing is switched on and a bag type stored before the page is shown, because the hint
    // has to be measured while the bag button takes up part of the row.
    ASSERT_TRUE(update_ui_settings([](Json& s) { s["enable_bag_wash"] = true; }));
    exec("INSERT INTO bag_types (name, price) VALUES ('大袋', 399)");
    // The date carries a full time of day, 19 characters in all, which the date field has to show
    // without cutting.
    exec(
        "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status) "
        "VALUES ('202612160001', '2026-12-16 21:00:00', '00001', '王小明', '0912345678', 100, '', '待出')");
    for (const QSize size : SIZES) {
        auto* page = show<ui::OrderPage>("OrderPage", size);
        ASSERT_NE(page, nullptr);
        page->on_show();
        page->load_order("202612160001");
        ASSERT_TRUE(page->btn_bag->isVisibleTo(page));
        QLineEdit* date = page->e_date;
        ASSERT_EQ(date->text(), QString::fromUtf8("2026-12-16 21:00:00"));
        auto* hint = page->findChild<QLabel*>(QStringLiteral("item_bar_hint"));
        ASSERT_NE(hint, nullptr);
        // Before the layout has run, the label's size says nothing about how its text fits.
        ASSERT_TRUE(eventually([&] { return hint->isVisible() && hint->width() > 0; }));
        // The field's text area: its width less the frame a line edit keeps.
        const int frame = date->sizeHint().width() - 17 * date->fontMetrics().horizontalAdvance(u'x');
        EXPECT_LE(date->fontMetrics().horizontalAdvance(date->text()) + frame, date->width()) << at(size);
        const QFontMetrics fm(hint->font());
        // The hint may stay on one line or wrap; when it wraps, the label must be tall enough for
        // all the lines at its present width.
        const bool one_line = fm.horizontalAdvance(hint->text()) <= hint->contentsRect().width();
        EXPECT_TRUE(one_line || hint->height() >= hint->heightForWidth(hint->width()))
            << at(size) << " hint " << hint->width() << "x" << hint->height();
        // A page whose minimum width is too large would push the window beyond the size asked for.
        EXPECT_LE(app->width(), size.width()) << at(size);
        save_artefact(page, QStringLiteral("order_view_state") + QString::fromStdString(at(size)));
    }
}

TEST_F(CounterTextsTest, StaffCustomerAndTagListsShowCodesPhonesAndBalancesWhole) {
    start();
    for (const QSize size : SIZES) {
        // No rows yet: the headings alone.
        exec("DELETE FROM staff");
        exec("DELETE FROM customers");
        auto* staff = show<ui::StaffPage>("StaffPage", size);
        ASSERT_NE(staff, nullptr);
        staff->load_data();
        expect_tree_whole(staff->list, "empty staff" + at(size));

        // A 14-digit code and a phone with dashes are the wide values that the staff columns must
        // hold.
        exec(
            "INSERT INTO staff (id, name, short_name, role, phone, hire_date, password, status) "
            "VALUES ('20261216210000', '王大明', '大明', '店員', '0912-345-678', '2026-12-16', '', '在職')");
        staff->load_data();
        expect_tree_whole(staff->list, "staff" + at(size));
        save_artefact(staff, QStringLiteral("staff_list") + QString::fromStdString(at(size)));

        // The long id, the seven-digit balance, the negative balance and the dashed landline each
        // strain a different column or format.
        exec(
            "INSERT INTO customers (id, name, phone, balance, created_at) VALUES "
            "('261216210000000', '陳大文', '0912345678', 1234567, '2026-12-16'), "
            "('00002', '歐陽娜娜', '02-2345-6789', -12345, '2026-12-16')");
        auto* customers = show<ui::CustomerPage>("CustomerPage", size);
        ASSERT_NE(customers, nullptr);
        customers->load_list();
        // The list is filled after load_list() returns. Measuring at once could pass on a tree
        // without rows.
        ASSERT_TRUE(eventually([&] { return customers->list->topLevelItemCount() == 2; }));
        expect_tree_whole(customers->list, "customers" + at(size));
        save_artefact(customers, QStringLiteral("customer_list") + QString::fromStdString(at(size)));

        customers->open_global_tag_manager();
        ui::TagManagerDialog* tags = nullptr;
        // The assignment inside the condition keeps the dialog found by the last poll for the
        // steps below.
        ASSERT_TRUE(eventually([&] { return (tags = open_window<ui::TagManagerDialog>()); }));
        // Waits for the rows and for a viewport over 300 pixels wide, so that columns are not
        // measured before the dialog has its layout.
        ASSERT_TRUE(eventually([&] {
            return tags->isVisible() && tags->customers()->topLevelItemCount() == 2 &&
                   tags->customers()->viewport()->width() > 300;
        }));
        expect_tree_whole(tags->customers(), "tag manager" + at(size));
        EXPECT_LE(tags->width(), size.width()) << at(size);
        save_artefact(tags, QStringLiteral("tag_manager") + QString::fromStdString(at(size)));
        tags->close();
        // The dialog must be gone before the next size, or open_window() could find the old one
        // again.
        ASSERT_TRUE(eventually([&] { return open_window<ui::TagManagerDialog>() == nullptr; }));
    }
}

}  // namespace
}  // namespace tw::test
