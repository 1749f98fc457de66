// The intake page's toolbar, pickers and popups.
#include <QEnterEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest/QtTest>
#include <filesystem>

#include "order_page_fixture.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/order_pieces.h"
#include "store/photos.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "ui/customers/customer_dialogs.h"
#include "ui/orders/big_grid_selector.h"
#include "ui/orders/category_card.h"
#include "ui/orders/order_search_popup.h"
#include "ui/orders/photo_thumb.h"
#include "ui/orders/sel_cust_popup.h"
#include "ui/orders/view_order_popup.h"

namespace tw::test {
namespace {

// The fixture adds the helpers of the intake tests to the shared order-page fixture. Tests write
// rows straight into the database, build a popup over `page`, drive it through its own methods,
// then check what it shows, what its callback received and what was stored. Rows a popup should
// list on opening must therefore be written before it is built.
class IntakeTest : public OrderPageTest {
protected:
    // Toasts are recorded without their emoji.
    bool toast_seen(const char* text) {
        // The list is held in one local, so `begin()` and `end()` belong to the same container.
        // The match is on part of the text, so a test can name just the words it cares about.
        const auto t = toasts();
        return std::any_of(t.begin(), t.end(), [&](const QString& s) { return s.contains(q(text)); });
    }
    // Takes the first column of the first row. The query must return a row, because nothing checks
    // for an empty result before the indexing.
    int64_t scalar(const std::string& sql) { return db->fetch_or_empty(sql)[0][0].as_int(); }
    void add_service(const char* name, const char* code, const char* cat, int rank, int64_t wash, int64_t dry,
                     int64_t none) {
        // The ironing price is fixed at 0, so a test sets up a service with one priced method by
        // giving just one of `wash`, `dry` and `none` a value above 0.
        exec(
            "INSERT INTO services (name, item_id, category, rank, price_wash, price_dry, price_iron, "
            "price_none) "
            "VALUES (?, ?, ?, ?, ?, ?, 0, ?)",
            {name, code, cat, rank, wash, dry, none});
    }
    // A real picture in the order's photo folder, bound to `key`.
    void add_picture(const std::string& oid, const std::string& key, const std::string& file) {
        // The folder is made before the image is saved, since `QImage::save` does not create
        // directories.
        const auto dir = config::PHOTO_DIR() / oid;
        std::filesystem::create_directories(dir);
        // The picture must be a decodable image of a known size: the order view test checks the
        // enlarged pixmap against these same 400 by 300 pixels.
        QImage img(400, 300, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        // A failed ASSERT here returns from this helper alone. The failure is recorded, but the
        // calling test runs on.
        ASSERT_TRUE(img.save(QString::fromStdString((dir / file).string()), "JPG"));
        ASSERT_TRUE(photos::add_order_photo(*db, oid, key, file));
    }
    template <class T>
    T* open_popup() {
        // A closed window can stay in the top-level list until it is deleted, so hidden ones are
        // passed over. The first visible match is returned, or null when no window of that type is
        // showing.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<T*>(w); p && p->isVisible()) return p;
        return nullptr;
    }
};

// The ids the picker shows, in order.
// The picker reads its rows on a worker; waits until they are shown.
ui::SelCustPopup* loaded(ui::SelCustPopup* p) {
    // An EXPECT is used because googletest's ASSERT macros need a function returning void, and
    // this one hands the picker back so it can wrap the construction.
    EXPECT_TRUE(eventually([&] { return !p->loading(); }));
    return p;
}

// Reads column 0 of the model and not the stored rows, so filtering and order are checked as the
// user would see them. An empty list gives an empty vector.
std::vector<QString> picker_ids(ui::SelCustPopup* p) {
    std::vector<QString> ids;
    const auto* m = p->tree()->model();
    for (int i = 0; i < m->rowCount(); ++i) ids.push_back(m->index(i, 0).data().toString());
    return ids;
}

TEST_F(IntakeTest, CustomerPickerFindsByNameAnyCaseAndPhone) {
    // The second customer's balance is an empty string and not a number, so reading the list also
    // has to cope with text in that column.
    exec(
        "INSERT INTO customers (id, name, phone, balance, created_at) VALUES "
        "('00012', 'Amy Wang', '0912345678', 12000, '2026-03-01'), ('00013', '王小明', '0922111222', '', "
        "'2026-03-02')");
    // This one order is what the picker later counts as "1 件" for customer 00012.
    add_order("202603100001", "00012", 100);
    std::vector<std::string> got;
    auto* p = loaded(new ui::SelCustPopup(
        page, [&](const ui::SelCustPopup::Row& r) { got = r; }, *app));
    // Typed in this order: keys that narrow the last one, keys that widen
    // it again, and keys unrelated to it.
    const struct {
        // The key runs from one case to the next on the same picker, so a filter that merely
        // narrowed its last result would fail where "091" goes back to "09". "2111" sits in the
        // middle of 0922111222, so a phone matches anywhere and not just from its start. " amy"
        // finds nothing: the leading space counts as part of the key.
        const char* key;
        std::vector<QString> ids;
    } cases[] = {{"", {q("00013"), q("00012")}},
                 {"a", {q("00012")}},
                 {"am", {q("00012")}},
                 {"amy", {q("00012")}},
                 {"WANG", {q("00012")}},
                 {"0", {q("00013"), q("00012")}},
                 {"09", {q("00013"), q("00012")}},
                 {"091", {q("00012")}},
                 {"09", {q("00013"), q("00012")}},
                 {"2111", {q("00013")}},
                 {"王", {q("00013")}},
                 {" amy", {}},
                 {"", {q("00013"), q("00012")}}};
    for (const auto& c : cases) {
        p->entry()->setText(q(c.key));
        // `filter()` is called directly after the text is set, so the check that follows does not
        // depend on when typing would have triggered it.
        p->filter();
        EXPECT_EQ(picker_ids(p), c.ids) << c.key;
    }
    p->entry()->setText(q("0912"));
    p->filter();
    // Chooses the top row of the filtered list. "0912" leaves Amy alone there, so the callback
    // must receive her row and not the first row of the full list.
    p->select_first();
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], "00012");
    // The handed-back row carries display text: the stored balance 12000 arrives as "$12,000", so
    // a receiver cannot treat this field as a plain number.
    EXPECT_EQ(got[3], "$12,000");
    EXPECT_EQ(got[4], "1 件");
}

TEST_F(IntakeTest, CustomerPickerShowsLongCodesAndMoneyWhole) {
    exec(
        "INSERT INTO customers (id, name, phone, balance, created_at) VALUES "
        "('123456789012345', '陳', '0912345678', 123456789, '2026-03-01'), ('00013', '王小明', '0922', 0, "
        "'2026-03-02')");
    auto* p = loaded(new ui::SelCustPopup(page, {}, *app));
    // Widths are compared with the tree's own font, so the check holds whatever font the machine
    // uses. The column must be strictly wider than the text, as a cell also needs some room around
    // it.
    const QFontMetrics fm = p->tree()->fontMetrics();
    const struct {
        int col;
        const char* text;
    } cases[] = {{0, "123456789012345"}, {2, "0912345678"}, {3, "$123,456,789"}};
    for (const auto& c : cases)
        EXPECT_GT(p->tree()->columnWidth(c.col), fm.horizontalAdvance(q(c.text))) << c.text;
    // Choosing by a selected row hands back that row.
    std::vector<std::string> got;
    auto* p2 = loaded(new ui::SelCustPopup(
        page, [&](const ui::SelCustPopup::Row& r) { got = r; }, *app));
    // Row 1 is the long-coded customer, since the one created a day later is listed above it.
    // Choosing the second row shows that the selection decides, where falling back to the first
    // row would return 00013.
    p2->tree()->selectionModel()->select(p2->tree()->model()->index(1, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    p2->confirm_selection();
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], "123456789012345");
    EXPECT_EQ(got[3], "$123,456,789");
}

TEST_F(IntakeTest, CustomerPickerReadsAgainOnlyAfterTheNewCustomerDialog) {
    // The add dialog opened later in this test comes from the customer page, so the program has to
    // be started before the picker asks for it.
    start_program();  // with the customer page and its dialog
    exec(
        "INSERT INTO customers (id, name, phone, balance, created_at) VALUES ('00012', 'Amy', '0912', 0, "
        "'2026-03-01')");
    auto* p = loaded(new ui::SelCustPopup(page, {}, *app));
    p->show();
    p->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(p, WINDOW_WAIT_MS));
    // A customer written elsewhere while the picker is open; focus leaving
    // and coming back does not read the list again.
    exec(
        "INSERT INTO customers (id, name, phone, balance, created_at) VALUES ('00013', 'Ben', '0922', 0, "
        "'2026-03-02')");
    // A second window of the program takes the focus away, which makes the picker go through a
    // real deactivation and activation.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, WINDOW_WAIT_MS));
    p->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(p, WINDOW_WAIT_MS));
    // Waits until the focus is back inside the picker, so that whatever it does on regaining focus
    // has had its chance to run before the list is checked.
    ASSERT_TRUE(eventually([&] { return p->isAncestorOf(QApplication::focusWidget()); }));
    // Ben is in the database by now but not in the list, which shows that the rows are still those
    // of the first read.
    EXPECT_EQ(picker_ids(p), std::vector<QString>{q("00012")});

    // Back from the new-customer dialog, the new customer is listed.
    p->open_add_dialog();
    auto* d = open_popup<ui::CustomerEditDialog>();
    ASSERT_NE(d, nullptr);
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d, WINDOW_WAIT_MS));
    d->name->setText(q("Cora"));
    d->phone->setText(q("0933"));
    d->save();
    p->activateWindow();
    // The new read happens on a worker, so the count is polled. Three rows are expected because
    // this read brings in both Cora and Ben, who was written earlier behind the picker's back.
    ASSERT_TRUE(eventually([&] { return picker_ids(p).size() == 3u; }));
    // Amy has the oldest creation date and so moves down to the last of the three rows.
    EXPECT_EQ(picker_ids(p)[2], q("00012"));
}

// Closed and opened again over the same window, the picker is the same window
// but starts as a new one: no key, nothing chosen, its rows read anew, and
// the new caller's hand-back.
TEST_F(IntakeTest, CustomerPickerOpenedAgainStartsAfresh) {
    exec(
        "INSERT INTO customers (id, name, phone, balance, created_at) VALUES ('00012', 'Amy', '0912', 0, "
        "'2026-03-01'), ('00013', 'Ben', '0922', 0, '2026-03-02')");
    std::vector<std::string> first, second;
    // The QPointer turns null if the window is deleted. That lets the test tell a picker that was
    // merely hidden from one that was destroyed on closing.
    QPointer<ui::SelCustPopup> p = loaded(ui::SelCustPopup::open(
        page, [&](const ui::SelCustPopup::Row& r) { first = r; }, *app));
    ASSERT_TRUE(p->isVisible());
    p->entry()->setText(q("Amy"));
    p->filter();
    // Choosing a row does two things: it calls the first caller's function and closes the picker.
    // The checks below look at both.
    p->select_first();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], "00012");
    // The window must outlive its closing, because the next `open` is expected to return this very
    // object.
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->isVisible());
    EXPECT_EQ(p->tree()->model()->rowCount(), 0);  // a closed picker holds no rows

    exec(
        "INSERT INTO customers (id, name, phone, balance, created_at) VALUES ('00014', 'Cora', '0933', 0, "
        "'2026-03-03')");
    auto* again = ui::SelCustPopup::open(
        page, [&](const ui::SelCustPopup::Row& r) { second = r; }, *app);
    // The same pointer shows reuse. The checks after it make sure that nothing of the first use is
    // left: no search text, no old rows and no old callback.
    EXPECT_EQ(again, p.data());
    loaded(again);
    EXPECT_TRUE(again->isVisible());
    EXPECT_TRUE(again->entry()->text().isEmpty());
    EXPECT_EQ(picker_ids(again), (std::vector<QString>{q("00014"), q("00013"), q("00012")}));
    again->select_first();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0], "00014");
    EXPECT_EQ(first[0], "00012");  // the first caller is not called again

    // While one is open, another caller gets a window of its own.
    auto* open_one = ui::SelCustPopup::open(page, {}, *app);
    auto* other = ui::SelCustPopup::open(page, {}, *app);
    // The first window is still showing, so it cannot be reused without taking it away from its
    // caller. Reuse applies to a closed picker.
    EXPECT_NE(other, open_one);
    other->close();
    open_one->close();
}

TEST_F(IntakeTest, QuickLoadKeepsUnsavedWorkWithoutConsent) {
    // The page is empty at this point, so no question is asked. One line with quantity 3 becomes
    // three separate pieces, and with no colour given their tag is "NONE".
    ASSERT_TRUE(page->quick_load({"C1", "王小明", "0912"}, {{"襯衫", "水洗", Value(int64_t{120}), 3}}));
    EXPECT_EQ(page->current_items().size(), 3u);
    EXPECT_EQ(page->current_items()[0].tag, "NONE");
    EXPECT_TRUE(page->current_items()[0].pattern.empty());
    EXPECT_TRUE(page->has_unsaved());
    // The answer is queued before the call, because `quick_load` asks its question and returns the
    // outcome within the same call.
    shell::seam::DialogScript::push_button(QMessageBox::No);
    EXPECT_FALSE(page->quick_load({"C2", "李", "0933"}, {}));
    // After "No" the three pieces are still there: the refusal comes before anything on the page
    // is replaced.
    EXPECT_EQ(page->current_items().size(), 3u);
    shell::seam::DialogScript::push_button(QMessageBox::Yes);
    // With consent the load goes ahead, and a list without lines leaves the page with no pieces.
    EXPECT_TRUE(page->quick_load({"C2", "李", "0933"}, {}));
    EXPECT_TRUE(page->current_items().empty());
}

TEST_F(IntakeTest, OrderSearchFindsByNumberNamePhoneAndDate) {
    add_order("202603100001", "C1", 100);
    add_order("202603100002", "C1", 200, 0, 0, "已取件");
    std::string picked;
    auto* p = new ui::OrderSearchPopup(page, *app, [&](const std::string& oid) { picked = oid; });
    // With no key entered the popup lists both orders, the picked-up one included.
    EXPECT_EQ(p->tree()->topLevelItemCount(), 2);
    for (const char* key : {"0002", "王小", "091", "2026-03-10"}) {
        p->entry()->setText(q(key));
        p->do_search();
        // Name, phone and date are shared by both orders, so at least one hit is asked for here.
        // The exact count is checked below with "0002", which fits one number.
        EXPECT_GE(p->tree()->topLevelItemCount(), 1) << key;
    }
    p->entry()->setText(q("0002"));
    p->do_search();
    ASSERT_EQ(p->tree()->topLevelItemCount(), 1);
    EXPECT_EQ(p->tree()->topLevelItem(0)->text(5), q("已取件"));
    p->tree()->topLevelItem(0)->setSelected(true);
    p->on_select();
    EXPECT_EQ(picked, "202603100002");
}

TEST_F(IntakeTest, ServicePickerFindsByNameOnlyAcrossCategories) {
    // The data sets traps for the search. "S0101" is the code of the first service and also part
    // of the name of the fourth, whose own code is S0104.
    add_service("襯衫", "S0101", "衣服類", 1, 100, 0, 0);
    add_service("Polo衫", "S0102", "衣服類", 2, 0, 200, 0);
    add_service("床單", "S0103", "床寢類", 3, 300, 0, 80);
    add_service("S0101特洗", "S0104", "床寢類", 4, 50, 0, 0);
    std::vector<std::tuple<std::string, std::string, int64_t>> picked;
    auto* p =
        new ui::BigGridSelector(page, *app, [&](const std::string& n, const std::string& m, int64_t pr) {
            picked.emplace_back(n, m, pr);
            // The selector expects a result from its callback for each pick. A default one is
            // enough here, as the test looks at the picked values alone.
            return ui::BigGridSelector::Result{};
        });
    p->on_select_category("衣服類");
    EXPECT_EQ(p->shown_names(), (std::vector<std::string>{"襯衫", "Polo衫"}));
    // The keys separate a match on the name from one on the code or category. " s0101 " finds
    // "S0101特洗" and not 襯衫, which has that code; "S0103" is just a code and finds nothing; "床"
    // leaves out "S0101特洗" although its category is 床寢類. Spaces around the key and letter case do
    // not count, and 衣服類 being selected does not limit the hits.
    const struct {
        const char* key;
        std::vector<std::string> names;
    } cases[] = {
        {"衫", {"襯衫", "Polo衫"}}, {"POLO", {"Polo衫"}}, {"床", {"床單"}},
        {" s0101 ", {"S0101特洗"}}, {"S0103", {}},        {"特洗", {"S0101特洗"}},
    };
    for (const auto& c : cases) {
        p->entry()->setText(q(c.key));
        p->on_search();
        EXPECT_EQ(p->shown_names(), c.names) << c.key;
    }
    p->entry()->setText(q("衫"));
    p->on_search();
    EXPECT_EQ(p->title_label()->text(), q(" 搜尋結果: '衫' (跨分類)"));
    // An emptied search field brings back the category chosen before the search, so the selector
    // has to remember it while results are shown.
    p->entry()->clear();
    p->on_search();
    EXPECT_EQ(p->shown_names(), (std::vector<std::string>{"襯衫", "Polo衫"})) << "back to the category";

    // Polo衫 has a dry-cleaning price of 200 and 0 for the rest, so there is no method to ask about
    // and the pick arrives as 乾洗 at 200.
    ASSERT_TRUE(p->click_item("Polo衫"));  // one priced method: added at once
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], std::make_tuple(std::string("Polo衫"), std::string("乾洗"), int64_t{200}));
}

// The folder icon of every category button stays on every opening of the
// picker and through the hover restyling.
TEST_F(IntakeTest, CategoryButtonsKeepTheirIconOnEveryOpening) {
    add_service("襯衫", "S0101", "衣服類", 1, 100, 0, 0);
    // Returns how many cards have an icon label and how many of those labels hold an image. Equal
    // numbers mean that no icon was lost.
    auto icons_shown = [](ui::BigGridSelector* p) {
        int n = 0, with_image = 0;
        for (auto* card : p->findChildren<ui::CategoryCard*>()) {
            // Just direct children are searched, so a label nested deeper in the card is not taken
            // for the icon. `value(0)` gives null on an empty list, where indexing would be out of
            // range.
            QLabel* icon = card->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).value(0);
            if (!icon) continue;
            ++n;
            // Grabbing renders the card, so the image is looked for after a paint and not merely
            // after construction.
            card->grab();
            if (!shell::ui_emoji::label_image(icon).isNull()) ++with_image;
        }
        return std::make_pair(n, with_image);
    };
    app->show();
    app->show_frame("OrderPage");
    auto open_picker = [&]() -> ui::BigGridSelector* {
        page->open_menu();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<ui::BigGridSelector*>(w); p && p->isVisible()) return p;
        return nullptr;
    };
    for (int opening = 1; opening <= 3; ++opening) {
        ui::BigGridSelector* p = open_picker();
        ASSERT_NE(p, nullptr) << "opening " << opening;
        QApplication::processEvents();
        const auto [n, shown] = icons_shown(p);
        // Without this, a picker with no cards at all would pass, since 0 of 0 icons would count
        // as equal.
        EXPECT_GT(n, 0);
        EXPECT_EQ(shown, n) << "opening " << opening;
        for (auto* card : p->findChildren<ui::CategoryCard*>()) {
            // Enter and leave events are sent straight to the card, so the hover styling runs
            // without depending on where the real mouse pointer is.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(card, &enter);
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(card, &leave);
        }
        EXPECT_EQ(icons_shown(p).second, n) << "after hover, opening " << opening;
        if (opening == 2) test::save_artefact(p, QStringLiteral("service_picker"));
        QPointer<ui::BigGridSelector> gone(p);
        p->close();
        // This picker is deleted on closing. Waiting for that makes the next opening build a new
        // one, so each round really tests a fresh window.
        ASSERT_TRUE(eventually([&] { return gone.isNull(); }));
    }
}

TEST_F(IntakeTest, LongCategoryNamesScrollWhileThePointerIsOver) {
    ui::CategoryCard long_card(page, "季節性大型寢具", {});
    ui::CategoryCard short_card(page, "衣服類", {});
    // Both cards get the same enter event, so the difference below comes from the length of the
    // name alone.
    for (auto* card : {&long_card, &short_card}) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(card, &enter);
    }
    EXPECT_TRUE(long_card.marquee()->is_moving());
    EXPECT_FALSE(short_card.marquee()->is_moving());
    // The steps are made by hand, and nothing here runs the event loop in between, so a timer
    // cannot add steps of its own. Five steps of one give the offset 5.
    for (int i = 0; i < 5; ++i) long_card.marquee()->step();
    EXPECT_EQ(long_card.marquee()->offset(), 5);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&long_card, &leave);
    EXPECT_FALSE(long_card.marquee()->is_moving());
    // Leaving also sets the offset back to 0; otherwise the name would stay cut off at the place
    // where it stopped.
    EXPECT_EQ(long_card.marquee()->offset(), 0);
}

TEST_F(IntakeTest, OrderViewShowsPiecesTotalsAndPhotos) {
    add_order("202603100001", "C1", 500);
    // The two white shirts have different piece ids but are otherwise alike, so the table merges
    // them: quantity 2, subtotal 2 × $100 = $200. With the suit at $300 this gives the stored
    // total of 500.
    add_line("202603100001", "襯衫", 100, 1, "aaaaaaaaaa", "白色");
    add_line("202603100001", "襯衫", 100, 1, "bbbbbbbbbb", "白色");
    add_line("202603100001", "西裝", 300, 1, "cccccccccc", "深藍", "白色", "袖口污漬");
    // A photo can be bound to a group of like pieces by this display text instead of a piece id.
    // The view finds the first row's photo through it, so the text must be built by the same
    // function.
    const std::string shirt = format_item_display("襯衫", "水洗", "白色", "");
    add_picture("202603100001", shirt, "photo_1.jpg");
    add_picture("202603100001", "cccccccccc", "photo_2.jpg");  // bound to a piece: not listed here
    auto* v = new ui::ViewOrderPopup(page, *app, "202603100001");
    ASSERT_TRUE(v->found());
    auto* t = v->table();
    ASSERT_EQ(t->rowCount(), 2);
    const std::vector<std::vector<const char*>> want = {
        {"襯衫", "水洗", "無", "$100", "2", "$200", ""},
        {"西裝", "水洗", "無", "$300", "1", "$300", "袖口污漬"}};
    // Column 0 is not compared as text, hence the shift by one between table column `c` and the
    // expected list.
    for (int r = 0; r < 2; ++r)
        for (int c = 1; c <= 7; ++c) EXPECT_EQ(t->item(r, c)->text(), q(want[r][c - 1])) << r << "," << c;
    EXPECT_EQ(v->findChild<QLabel*>(QStringLiteral("view_total"))->text(), q("總金額: $500"));
    EXPECT_EQ(v->findChild<QLabel*>(QStringLiteral("view_status"))->text(), q("狀態: 待出"));
    auto* photos = qobject_cast<QPushButton*>(t->cellWidget(0, 8));
    ASSERT_NE(photos, nullptr);
    EXPECT_EQ(photos->text(), q("照片 1"));
    // A row without listed photos gets no widget in the photo column, so code reading that cell
    // must expect null.
    EXPECT_EQ(t->cellWidget(1, 8), nullptr);

    photos->click();
    QWidget* viewer = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == to_q("相片檢閱 - " + shirt)) viewer = w;
    ASSERT_NE(viewer, nullptr);
    const auto thumbs = viewer->findChildren<ui::PhotoThumb*>();
    ASSERT_EQ(thumbs.size(), 1);
    // A click on the thumbnail opens a further top-level window, which is looked up by its object
    // name below.
    QTest::mouseClick(thumbs[0], Qt::LeftButton);
    QWidget* large = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QStringLiteral("photo_enlargement")) large = w;
    ASSERT_NE(large, nullptr);
    auto* pic = large->findChild<QLabel*>(QStringLiteral("enlarged_photo"));
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->pixmap().size(), QSize(400, 300)) << "a smaller photo keeps its size";
    // A file that cannot be read still gives a window, with a message in the label where the
    // picture would be. The returned pointer can therefore be used without a file check first.
    auto* broken = ui::open_photo_enlargement(page, QStringLiteral("/no/such/photo.jpg"));
    EXPECT_TRUE(
        broken->findChild<QLabel*>(QStringLiteral("enlarged_photo"))->text().startsWith(q("無法載入圖片: ")));
}

TEST_F(IntakeTest, OrderViewMarkReadyFailsVisiblyInMaintenance) {
    add_order("202603100001", "C1", 100);
    add_line("202603100001", "襯衫", 100);
    add_order("202603100002", "C1", 100, 0, 0, "已取件");
    int changed = 0;
    // A QPointer is needed because the popup may be gone after a successful mark, and a plain
    // pointer would then dangle in the last check.
    QPointer<ui::ViewOrderPopup> v = new ui::ViewOrderPopup(page, *app, "202603100001", [&] { ++changed; });
    ASSERT_NE(v->mark_button(), nullptr);
    // Maintenance makes the write fail. It covers just the click, so the checks below and the
    // second attempt run on a database in normal use.
    db->enter_maintenance();
    v->mark_button()->click();
    db->leave_maintenance();
    EXPECT_TRUE(toast_seen("標記失敗,請重試"));
    EXPECT_TRUE(v && v->isVisible());
    // COALESCE turns an unset NULL into 0, so "never marked" and "marked as not ready" compare
    // alike.
    EXPECT_EQ(scalar("SELECT COALESCE(is_ready, 0) FROM orders WHERE oid = '202603100001'"), 0);
    // The callback reports a stored change, so a failed attempt must not call it. After the second
    // click the count is exactly 1.
    EXPECT_EQ(changed, 0);

    v->mark_button()->click();
    EXPECT_TRUE(toast_seen("已標記整理完成,可取件"));
    EXPECT_EQ(scalar("SELECT is_ready FROM orders WHERE oid = '202603100001'"), 1);
    EXPECT_EQ(changed, 1);
    // Either outcome is accepted here: the popup was deleted, or it still exists but is hidden.
    EXPECT_FALSE(v && v->isVisible());

    auto* done = new ui::ViewOrderPopup(page, *app, "202603100002");
    EXPECT_EQ(done->mark_button(), nullptr) << "a picked-up order offers no mark";
}

TEST_F(IntakeTest, OrderViewScrollsWithTheWheelOverItsCells) {
    add_order("202603100001", "C1", 100);
    // The names differ, from 品項0 to 品項29, because like pieces would merge into one row and leave
    // nothing to scroll.
    for (int i = 0; i < 30; ++i) add_line("202603100001", "品項" + std::to_string(i), 10, 1, "", "白色");
    auto* v = new ui::ViewOrderPopup(page, *app, "202603100001");
    auto* bar = v->table()->verticalScrollBar();
    // The scroll range stays 0 until the table has been laid out, so the test waits for it. Before
    // that the wheel would have no effect.
    ASSERT_TRUE(eventually([&] { return bar->maximum() > 0; })) << "laid out";
    ASSERT_EQ(bar->value(), 0);
    // The event goes to the label inside the cell widget, the deepest widget under the pointer. It
    // reaches the table only if neither the label nor the cell keeps it.
    QWidget* cell = v->table()->cellWidget(0, 0)->findChild<QLabel*>();
    ASSERT_NE(cell, nullptr);
    // An angle delta of -120 is one notch of an ordinary wheel towards the user, which moves the
    // content down and so raises the scroll bar's value.
    QWheelEvent wheel(QPointF(5, 5), cell->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(cell, &wheel);
    EXPECT_GT(bar->value(), 0);
}

}  // namespace
}  // namespace tw::test
