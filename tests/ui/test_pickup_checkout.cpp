// The pending page around the store's pickup, delete and ready marking: the
// checkout dialog, what the page shows of each answer, today's orders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>
#include <QWindow>
#include <functional>
#include <map>
#include <utility>

#include "net/https_client.h"
#include "net/line_pay.h"
#include "net/payment_gateway.h"
#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/payment_dialog.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/order_delete.h"
#include "store/order_return.h"
#include "store/payment_ledger.h"
#include "store/portal_orders.h"
#include "store/security.h"
#include "store/settings_file.h"
#include "store/wallet.h"
#include "support/fake_line_pay.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/store_reads.h"
#include "support/temp_home.h"
#include "ui/order_lists/picked_up_page.h"
#include "ui/order_lists/search_order_page.h"
#include "ui/order_lists/today_orders_dialog.h"
#include "ui/orders/order_page.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

class PickupTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        DialogScript::clear();
        DialogScript::set_scripted(true);
        start_app();
        ASSERT_TRUE(
            db->execute_sql("INSERT INTO customers (id, name, phone, balance) VALUES "
                            "('C1', '王小明', '0912', 500)"));
    }
    // The program over the test's data folder, at the scale the widgets carry.
    void start_app() {
        shell::ShellSetup setup = one_page_setup<ui::SearchOrderPage>("SearchOrderPage");
        // Built only by the tests that use them.
        setup.pages["PickedUpPage"] =
            one_page_setup<ui::PickedUpPage>("PickedUpPage").pages.at("PickedUpPage");
        setup.pages["OrderPage"] = one_page_setup<ui::OrderPage>("OrderPage").pages.at("OrderPage");
        setup.hooks.sync_booking_orders = [this](shell::LaundryApp&, const std::string& c) {
            synced.push_back(c);
        };
        app = test::start_test_app(std::move(setup));
        ASSERT_TRUE(app->started());
        page = dynamic_cast<ui::SearchOrderPage*>(app->pages.at("SearchOrderPage"));
        ASSERT_NE(page, nullptr);
        db = app->db.get();
    }
    void TearDown() override {
        app.reset();
        DialogScript::clear();
        net::set_line_pay_options({});
        ::unsetenv(net::TEST_CA_FILE_ENV);
        TempHomeTest::TearDown();
    }
    // An order of customer C1; a paid one gets its ledger charge from the trigger.
    void add_order(const std::string& oid, int64_t total, const std::string& pm = "未付",
                   const std::string& expected = "", const std::string& date = "2026-03-10 09:00:00") {
        ASSERT_TRUE(
            db->execute_sql("INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, "
                            "expected_date, payment_method, paid_at, storage_fee) "
                            "VALUES (?, ?, 'C1', '王小明', '0912', ?, '待出', ?, ?, ?, 0)",
                            {oid, date, total, expected, pm, pm == "未付" ? "" : "2026-03-10 09:00:00"}));
        ASSERT_TRUE(
            db->execute_sql("INSERT INTO order_items (oid, item, method, price, qty, subtotal) VALUES (?, "
                            "'襯衫', '水洗', ?, 1, ?)",
                            {oid, total, total}));
    }
    // Waits for the answer of the store operation the page started.
    void settle() {
        ASSERT_TRUE(eventually([&] { return !page->busy(); }));
    }
    // Ticks the orders with their marks as a list read now would show them.
    void select(const std::vector<std::string>& oids) {
        page->global_selection.clear();
        const auto marks = ledger::order_marks(*db, oids).value_or(ledger::OrderMarks{});
        for (const auto& o : oids) {
            const auto it = marks.find(o);
            page->global_selection.push_back(
                {o, {"☑", o}, it == marks.end() ? std::nullopt : std::optional(it->second)});
        }
    }
    // Whether `list` shows `oid` in a row.
    static bool listed(const ui::OrderListBase* list, const std::string& oid) {
        for (const auto& r : list->row_pool())
            if (r.visible && r.oid == oid) return true;
        return false;
    }
    // Ticks the row of `oid` as a click on it does, once the list shows it.
    void tick_row(ui::OrderListBase* list, const std::string& oid) {
        ASSERT_TRUE(eventually([&] { return !list->reading_page() && listed(list, oid); }));
        for (const auto& r : list->row_pool())
            if (r.visible && r.oid == oid) list->toggle_chk(r.oid, r.raw, r.row_f, r.chk);
        ASSERT_TRUE(list->is_selected(oid));
    }
    // The phone hands the order back, on a store connection of its own.
    void phone_picks_up(const std::string& oid, int64_t fee = 0) {
        DatabaseManager phone(config::DB_FILE(), false);
        const auto view = portal_orders::read_pickup(phone, oid);
        ASSERT_TRUE(view && view.value);
        ASSERT_TRUE(portal_orders::phone_pickup(phone, *view.value, fee));
    }
    // The last box shown said the ticked order changed.
    void expect_changed_warning(const std::string& oid) {
        ASSERT_FALSE(DialogScript::shown().empty());
        const auto& last = DialogScript::shown().back();
        EXPECT_EQ(last.title, QStringLiteral("資料已變動"));
        EXPECT_EQ(
            last.text,
            QStringLiteral("訂單 %1 已不存在或狀態已變更，\n畫面已重新整理，請重新勾選。").arg(to_q(oid)));
    }
    void storage_fee_settings(bool on, int free_days = 7, int per_day = 10) {
        ASSERT_TRUE(update_ui_settings([&](Json& j) {
            j["storage_fee_enabled"] = on;
            j["storage_free_days"] = free_days;
            j["storage_fee_per_day"] = per_day;
        }));
    }
    int64_t scalar(const std::string& sql, const Params& p = {}) { return read_int(*db, sql, p); }
    std::string text(const std::string& sql, const Params& p = {}) { return read_text(*db, sql, p); }
    // (kind, amount, method, note) of an order's ledger rows, oldest first.
    std::vector<std::string> events(const std::string& oid) {
        std::vector<std::string> out;
        for (const auto& r : db->fetch_or_empty(
                 "SELECT kind, amount, method, note FROM payment_events WHERE oid = ? ORDER BY id", {oid}))
            out.push_back(r[0].as_text() + " " + r[1].as_text() + " " + r[2].as_text() + " " +
                          r[3].as_text());
        return out;
    }
    std::vector<QString> toasts() {
        std::vector<QString> out;
        for (const auto& s : DialogScript::shown())
            if (s.kind == QStringLiteral("toast")) out.push_back(s.text);
        return out;
    }
    // The open checkout (a closed one may wait for its deletion a while).
    shell::PaymentDialog* payment_dialog() {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<shell::PaymentDialog*>(w); d && d->isVisible()) return d;
        return nullptr;
    }
    void pay_cash(shell::PaymentDialog* d, int64_t amount) {
        int idx = -1;
        for (size_t i = 0; i < d->method_cards().size(); ++i)
            if (d->method_cards()[i]->text().trimmed() == QStringLiteral("現金")) idx = static_cast<int>(i);
        ASSERT_GE(idx, 0);
        d->select_method(idx);
        ASSERT_TRUE(d->cash_entry());
        d->cash_entry()->setText(QString::number(amount));
        QPointer<shell::PaymentDialog> paid(d);
        QTest::keyClick(d, Qt::Key_Return);  // the checkout answers at once, then closes
        ASSERT_TRUE(eventually([&] { return paid.isNull(); }));
        settle();
    }

    std::unique_ptr<shell::LaundryApp> app;
    ui::SearchOrderPage* page = nullptr;
    DatabaseManager* db = nullptr;
    std::vector<std::string> synced;
};

// One paid and one unpaid order of one customer, paid in cash through the
// checkout dialog, without and with the storage fee.
TEST_F(PickupTest, CheckoutBooksTheUnpaidOrderAndTheFee) {
    for (const bool with_fee : {false, true}) {
        SCOPED_TRACE(with_fee);
        ASSERT_TRUE(db->execute_sql("DELETE FROM orders"));
        ASSERT_TRUE(db->execute_sql("DELETE FROM payment_events"));
        synced.clear();
        const std::string u = with_fee ? "U2" : "U1", p = with_fee ? "P2" : "P1";
        add_order(u, 450, "未付", "2026-03-04");  // 11 days, 4 overdue at 10 a day
        add_order(p, 300, "現金", "2026-03-14");
        storage_fee_settings(with_fee);
        const auto p_events = events(p);
        select({u, p});
        if (with_fee) DialogScript::push_button(QMessageBox::Yes);
        page->ship_process();
        if (with_fee) {
            EXPECT_EQ(DialogScript::shown().back().text,
                      QStringLiteral(
                          "此顧客有訂單已逾期。\n建議加收保管費 $40。\n\n是否加收?(選「否」則照原價出貨)"));
        }
        auto* d = payment_dialog();
        ASSERT_NE(d, nullptr);
        const int64_t amount = with_fee ? 490 : 450;
        EXPECT_EQ(d->current_total(), amount);
        pay_cash(d, 1000);

        EXPECT_EQ(toasts().back(), QStringLiteral("結帳出貨成功"));
        EXPECT_TRUE(page->global_selection.empty());
        EXPECT_EQ(synced, std::vector<std::string>{"C1"});
        EXPECT_EQ(
            scalar("SELECT COUNT(*) FROM orders WHERE status='已取件' AND pickup_time='2026-03-15 10:00'"),
            2);
        EXPECT_EQ(text("SELECT payment_method FROM orders WHERE oid=?", {u}), "現金");
        EXPECT_EQ(text("SELECT paid_at FROM orders WHERE oid=?", {u}), "2026-03-15 10:00:00");
        EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid=?", {u}), amount);
        EXPECT_EQ(scalar("SELECT storage_fee FROM orders WHERE oid=?", {u}), with_fee ? 40 : 0);
        EXPECT_EQ(events(u), std::vector<std::string>{"charge " + std::to_string(amount) + " 現金 結帳收款"});
        // The paid order keeps its method, paid time and single charge.
        EXPECT_EQ(text("SELECT paid_at FROM orders WHERE oid=?", {p}), "2026-03-10 09:00:00");
        EXPECT_EQ(events(p), p_events);
    }
}

// The fee is charged once. An overdue order picked up with its fee and
// returned keeps the fee's money in the ledger; picked up again, on the desk
// or the phone, the part of the new fee it holds is booked on it, not taken
// again: the same day nothing is collected, four days later only the new days.
TEST_F(PickupTest, AFeeKeptThroughAReturnIsNotChargedAgain) {
    using namespace std::chrono_literals;
    storage_fee_settings(true);  // 7 free days, 10 a day
    const QString ask = QStringLiteral(
        "此顧客有訂單已逾期。\n建議加收保管費 $%1。\n其中 $40 先前已收,本次只需再收 $%2。\n\n"
        "是否加收?(選「否」則照原價出貨)");
    auto asked = [] {
        std::vector<QString> out;
        for (const auto& s : DialogScript::shown())
            if (s.title == QStringLiteral("逾期保管費")) out.push_back(s.text);
        return out;
    };
    // The desk's pickup with the fee accepted.
    auto desk_picks_up = [&](const std::string& oid, int64_t collect) {
        DialogScript::clear();
        DialogScript::set_scripted(true);
        select({oid});
        DialogScript::push_button(QMessageBox::Yes);                    // the fee
        if (collect == 0) DialogScript::push_button(QMessageBox::Yes);  // 確認出貨
        page->ship_process();
        if (collect == 0) {
            settle();
            EXPECT_EQ(toasts().back(), QStringLiteral("已取件 (先前已結清)"));
        } else {
            auto* d = payment_dialog();
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->current_total(), collect);
            pay_cash(d, collect);
            EXPECT_EQ(toasts().back(), QStringLiteral("結帳出貨成功"));
        }
    };
    struct Case {
        const char* name;
        bool desk;
        int days_later;
        int64_t fee, collect;
    };
    const std::vector<Case> cases = {
        {"desk, the same day", true, 0, 40, 0},
        {"desk, four days later", true, 4, 80, 40},
        {"phone, the same day", false, 0, 40, 0},
        {"phone, four days later", false, 4, 80, 40},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oid = "F" + std::to_string(++n);
        add_order(oid, 450, "未付", "2026-03-04");  // 4 days overdue: 40
        if (c.desk)
            desk_picks_up(oid, 490);
        else
            phone_picks_up(oid, 40);
        if (HasFatalFailure()) return;
        ASSERT_EQ(scalar("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {oid}), 490);
        order_return::ReturnRequest back;
        back.orders = {{oid, false}};
        back.seen = ledger::order_marks(*db, {oid}).value_or(ledger::OrderMarks{});
        ASSERT_TRUE(order_return::return_to_pending(*db, back));
        ASSERT_EQ(
            text("SELECT status || ' ' || total || ' ' || payment_method FROM orders WHERE oid = ?", {oid}),
            "待出 450 現金");
        const auto events_before = events(oid);

        Clock::jump_wall(std::chrono::hours(24 * c.days_later));
        if (c.desk) {
            desk_picks_up(oid, c.collect);
            EXPECT_EQ(asked(), std::vector<QString>{ask.arg(c.fee).arg(c.fee - 40)});
        } else {
            DatabaseManager phone(config::DB_FILE(), false);
            const auto view = portal_orders::read_pickup(phone, oid);
            ASSERT_TRUE(view && view.value);
            const auto taken = portal_orders::phone_pickup(phone, *view.value, c.fee);
            ASSERT_TRUE(taken) << taken.message;
            EXPECT_EQ(*taken, c.collect);
        }
        Clock::jump_wall(-std::chrono::hours(24 * c.days_later));
        if (HasFatalFailure()) return;
        EXPECT_EQ(text("SELECT status FROM orders WHERE oid = ?", {oid}), "已取件");
        EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid = ?", {oid}), 450 + c.fee);
        EXPECT_EQ(scalar("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {oid}), 450 + c.fee);
        EXPECT_EQ(scalar("SELECT storage_fee FROM orders WHERE oid = ?", {oid}), c.fee);
        auto added = events_before;
        if (c.collect > 0)
            added.push_back("adjust " + std::to_string(c.collect) +
                            (c.desk ? " 現金 取件時加收(保管費/加價)" : " 現金 手機取件加收保管費"));
        EXPECT_EQ(events(oid), added);
    }

    // On the desk with an order that owes: what A holds pays only A's own
    // fee; B's due and fee are collected, each total ends at its ledger net.
    add_order("A", 490, "現金", "2026-03-04");  // fee 40
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET total = 450 WHERE oid = 'A'"));
    add_order("B", 300, "未付", "2026-03-06");  // fee 20
    DialogScript::clear();
    DialogScript::set_scripted(true);
    select({"A", "B"});
    DialogScript::push_button(QMessageBox::Yes);
    page->ship_process();
    EXPECT_EQ(asked(), std::vector<QString>{ask.arg(60).arg(20)});
    auto* d = payment_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->current_total(), 320);
    pay_cash(d, 320);
    EXPECT_EQ(toasts().back(), QStringLiteral("結帳出貨成功"));
    for (const auto& [oid, total, fee] :
         {std::tuple<std::string, int64_t, int64_t>{"A", 490, 40}, {"B", 320, 20}}) {
        EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid = ?", {oid}), total) << oid;
        EXPECT_EQ(scalar("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {oid}), total) << oid;
        EXPECT_EQ(scalar("SELECT storage_fee FROM orders WHERE oid = ?", {oid}), fee) << oid;
    }
    EXPECT_EQ(events("A"), std::vector<std::string>{"charge 490 現金 建單時收款"});
}

// The buttons beside the selection count stay where staff saw them when the
// first tick shows 「(已選 1 筆)」, on 查詢 and on 已取件: at a start at each
// scale and after a live change to it. The count keeps room for 9999.
TEST_F(PickupTest, ATickMovesNoButtonBesideTheSelectionCount) {
    add_order("U1", 450);
    ASSERT_TRUE(db->execute_sql(
        "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, payment_method, paid_at, "
        "pickup_time, storage_fee) VALUES ('P1', '2026-03-10 09:00:00', 'C1', '王小明', '0912', 300, "
        "'已取件', '現金', '2026-03-15 09:00:00', '2026-03-15 09:00', 0)"));
    // Every visible button in the row of the page's selection count, where it stands.
    const auto places = [](ui::OrderListBase* list) {
        std::map<std::string, std::string> out;
        const QRect label(list->lbl_sel_count->mapTo(list, QPoint()), list->lbl_sel_count->size());
        for (auto* b : list->findChildren<QPushButton*>()) {
            const QRect r(b->mapTo(list, QPoint()), b->size());
            if (b->isVisible() && r.top() < label.bottom() && r.bottom() > label.top())
                out[from_q(b->text())] = std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                                         std::to_string(r.width()) + "x" + std::to_string(r.height());
        }
        return out;
    };
    using Places = std::map<std::string, std::string>;
    const auto settled = [](ui::OrderListBase* list, const std::function<Places()>& take) {
        Places now, last;
        EXPECT_TRUE(eventually([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            now = take();
            return shell::live_scale_settled() && !list->reading_page() && now == std::exchange(last, now);
        }));
        return now;
    };
    for (const double scale : {1.0, 1.2, 0.8, 2.0}) {
        for (const bool live : {false, true}) {
            SCOPED_TRACE(std::to_string(scale) + (live ? " live" : " at start"));
            if (scale == 1.0 && live) continue;
            app.reset();
            shell::apply_live_scale(live ? 1.0 : scale);
            start_app();
            app->resize(scale == 2.0 ? QSize(2560, 1440) : QSize(1280, 800));
            app->show();
            if (live) shell::apply_live_scale(scale);
            for (const auto& [name, oid] :
                 {std::pair{"SearchOrderPage", "U1"}, std::pair{"PickedUpPage", "P1"}}) {
                SCOPED_TRACE(name);
                auto* list = dynamic_cast<ui::OrderListBase*>(app->pages.at(name));
                app->show_frame(name);
                list->do_search();
                ASSERT_TRUE(eventually([&] { return !list->reading_page() && listed(list, oid); }));
                const auto before = settled(list, [&] { return places(list); });
                ASSERT_GE(before.size(), 3U);
                tick_row(list, oid);
                EXPECT_EQ(list->lbl_sel_count->text(), QStringLiteral("(已選 1 筆)"));
                EXPECT_EQ(settled(list, [&] { return places(list); }), before);
                const QLabel* count = list->lbl_sel_count;
                EXPECT_LE(count->fontMetrics().horizontalAdvance(QStringLiteral("(已選 9999 筆)")),
                          count->contentsRect().width());
                list->clear_selection();
            }
        }
    }
}

// Staff double-click 確認結帳 (60 ms apart): the first press and release
// check out and close the dialog, the second press comes to the list row of
// another customer that stood under the button. The checkout is stored once,
// and that row is neither opened on 訂單 nor ticked.
TEST_F(PickupTest, ADoubleClickOnTheCheckoutButtonActsOnNothingBehindIt) {
    ASSERT_TRUE(db->execute_sql(
        "INSERT INTO customers (id, name, phone, balance) VALUES ('C2', '陳大同', '0933', 0)"));
    add_order("U1", 450, "未付", "", "2026-03-01 09:00:00");
    for (int i = 10; i < 40; ++i)
        ASSERT_TRUE(
            db->execute_sql("INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, "
                            "payment_method, storage_fee) VALUES (?, '2026-03-12 09:00:00', 'C2', "
                            "'陳大同', '0933', 300, '待出', '未付', 0)",
                            {"2026031200" + std::to_string(i)}));
    app->resize(1280, 800);
    app->show();
    app->show_frame("SearchOrderPage");
    page->do_search();
    tick_row(page, "U1");
    page->ship_process();
    ASSERT_TRUE(eventually([&] { return payment_dialog() != nullptr; }));
    auto* d = payment_dialog();
    for (size_t i = 0; i < d->method_cards().size(); ++i)
        if (d->method_cards()[i]->text().trimmed() == QStringLiteral("現金"))
            d->select_method(static_cast<int>(i));
    QPushButton* exact = nullptr;
    QPushButton* confirm = nullptr;
    // The cash panel shows on the next turn.
    ASSERT_TRUE(eventually([&] {
        for (auto* b : d->findChildren<QPushButton*>()) {
            if (!b->isVisible()) continue;
            if (b->text() == QStringLiteral("剛好")) exact = b;
            if (b->text().contains(QStringLiteral("確認結帳"))) confirm = b;
        }
        return exact && confirm;
    }));
    exact->click();
    // The row of the other customer in the middle of the list's view, once the list stands still.
    const auto middle_row = [&]() -> QRect {
        const QRect view(page->f_list->viewport()->mapToGlobal(QPoint()), page->f_list->viewport()->size());
        for (const auto& r : page->row_pool()) {
            const QRect place(r.row_f->mapToGlobal(QPoint()), r.row_f->size());
            if (r.visible && r.oid != "U1" && place.contains(view.center())) return place;
        }
        return {};
    };
    QRect row_place, last;
    ASSERT_TRUE(eventually([&] {
        row_place = middle_row();
        return row_place.isValid() && row_place == std::exchange(last, row_place);
    }));
    QPoint target = row_place.center();
    // The dialog stands where its button covers that row.
    d->move(d->pos() + target - confirm->mapToGlobal(confirm->rect().center()));
    // (The window's frame may keep it a pixel or two off: still on that row.)
    ASSERT_TRUE(eventually([&] {
        return row_place.contains(confirm->mapToGlobal(confirm->rect().center()));
    })) << row_place.x()
        << "," << row_place.y() << " " << row_place.width() << "x" << row_place.height() << " button "
        << confirm->mapToGlobal(confirm->rect().center()).x() << ","
        << confirm->mapToGlobal(confirm->rect().center()).y();
    target = confirm->mapToGlobal(confirm->rect().center());
    ASSERT_EQ(QApplication::widgetAt(target), confirm);

    // The presses as the window system gives them, 60 ms apart at one place.
    QWindow* dialog_window = d->window()->windowHandle();
    QWindow* main_window = app->window()->windowHandle();
    ASSERT_TRUE(dialog_window && main_window);
    const auto at = static_cast<ulong>(QTest::lastMouseTimestamp) + 100000;
    QTest::lastMouseTimestamp = static_cast<int>(at + 100000);
    const auto send = [&](QWindow* w, QEvent::Type type, ulong t) {
        const bool press = type == QEvent::MouseButtonPress;
        qt_handleMouseEvent(w, w->mapFromGlobal(QPointF(target)), QPointF(target),
                            press ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton, Qt::LeftButton, type, {},
                            t);
        QCoreApplication::processEvents();
    };
    QPointer<shell::PaymentDialog> open(d);
    send(dialog_window, QEvent::MouseButtonPress, at);
    send(dialog_window, QEvent::MouseButtonRelease, at + 10);
    ASSERT_TRUE(eventually([&] { return open.isNull() || !open->isVisible(); }));
    ASSERT_EQ(QApplication::widgetAt(target)->window(), app->window());
    send(main_window, QEvent::MouseButtonPress, at + 60);
    send(main_window, QEvent::MouseButtonRelease, at + 70);
    settle();

    EXPECT_EQ(text("SELECT status FROM orders WHERE oid = 'U1'"), "已取件");
    EXPECT_EQ(events("U1"), std::vector<std::string>{"charge 450 現金 結帳收款"});
    EXPECT_EQ(app->current_page_name.value_or(""), "SearchOrderPage");
    EXPECT_TRUE(page->global_selection.empty());
}

// Something changed between the checkout's reading and its writing: the whole
// checkout is refused and nothing of it is stored.
TEST_F(PickupTest, ChangesByAnotherWriterRefuseTheWholeCheckout) {
    ASSERT_TRUE(db->execute_sql("UPDATE payment_methods SET is_api = 1 WHERE name = 'LINE Pay'"));
    struct Case {
        const char* name;
        std::string other_write;  // run after the dialog opened
        std::string method;
        std::optional<wallet::BalanceDeduction> sv;
        QString kind, reason;
    };
    const std::vector<Case> cases = {
        {"picked up and paid on a phone",
         "UPDATE orders SET status='已取件', payment_method='現金', paid_at='2026-03-15 09:59:00' WHERE "
         "oid='U'",
         "現金", std::nullopt, QStringLiteral("toast"),
         QStringLiteral("應收金額已變動,請先核對付款紀錄(未扣儲值也未變更訂單；已收現金請先核對)")},
        {"picked up without money", "UPDATE orders SET status='已取件' WHERE oid='U'", "現金", std::nullopt,
         QStringLiteral("toast"), QStringLiteral("結帳出貨失敗:訂單金額或已收款已變動,請先核對付款紀錄")},
        {"scan payment answered by the reconcile warning", "UPDATE orders SET status='已取件' WHERE oid='U'",
         "LINE Pay", std::nullopt, QStringLiteral("warning"),
         QStringLiteral(
             "結帳出貨失敗:訂單金額或已收款已變動,請先核對付款紀錄\n本地出貨未完成；平台可能已扣款。")},
        {"wallet spent elsewhere", "UPDATE customers SET balance = 100 WHERE id='C1'", "儲值金",
         wallet::BalanceDeduction{"C1", 450, "訂單:U,P"}, QStringLiteral("toast"),
         QStringLiteral("結帳出貨失敗:儲值金餘額不足,已取消(未扣款)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db->execute_sql("DELETE FROM orders"));
        ASSERT_TRUE(db->execute_sql("DELETE FROM payment_events"));
        ASSERT_TRUE(db->execute_sql("UPDATE customers SET balance = 500"));
        add_order("U", 450);
        add_order("P", 300, "現金");
        select({"U", "P"});
        if (c.method == "現金") {
            page->ship_process();
            auto* d = payment_dialog();
            ASSERT_NE(d, nullptr);
            ASSERT_TRUE(db->execute_sql(c.other_write));
            const auto before = scalar("SELECT COUNT(*) FROM payment_events");
            pay_cash(d, 450);
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events"), before);
        } else {
            ASSERT_TRUE(db->execute_sql(c.other_write));
            const auto before = scalar("SELECT COUNT(*) FROM payment_events");
            page->finalize_ship({"U", "P"}, c.method, 450, 450, c.sv, 0);
            settle();
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events"), before);
        }
        const auto& last = DialogScript::shown().back();
        EXPECT_EQ(last.kind, c.kind);
        EXPECT_TRUE(last.text.contains(c.reason)) << from_q(last.text);
        if (c.kind == QStringLiteral("warning")) {
            EXPECT_EQ(last.title, QStringLiteral("付款待對帳"));
        }
        EXPECT_EQ(page->global_selection.size(), 2u);
        EXPECT_EQ(text("SELECT status FROM orders WHERE oid='P'"), "待出");
        EXPECT_EQ(text("SELECT pickup_time FROM orders WHERE oid='P'"), "");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM transaction_logs"), 0);
        EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id='C1'"), c.sv ? 100 : 500);
        EXPECT_TRUE(synced.empty());
    }
}

// A scan payment through the checkout dialog: the order is paid by the scan
// method and its charge carries the platform's trade number.
TEST_F(PickupTest, ScanPaymentBooksTheChargeWithItsTradeNumber) {
    FakeLinePay fake(root() / "tls", "1650000000", "s3cret");
    net::LinePayOptions o;
    o.wait = [](std::chrono::milliseconds) {};
    net::set_line_pay_options(o);
    const std::string cfg = Json{
        {"channel_id", "1650000000"},
        {"channel_secret", *encrypt_secret("s3cret")},
        {"is_sandbox", false}}.dump();
    ASSERT_TRUE(db->execute_sql(
        "UPDATE payment_methods SET is_api = 1, api_type = ?, api_config = ? WHERE name = 'LINE Pay'",
        {std::string(net::LINE_PAY_V4), cfg}));
    fake.script(FakeLinePay::Endpoint::Pay,
                FakeLinePay::Reply::code("0000", "Success", R"({"transactionId":2026031500000012345})"));
    add_order("U", 450);
    select({"U"});
    page->ship_process();
    auto* d = payment_dialog();
    ASSERT_NE(d, nullptr);
    int idx = -1;
    for (size_t i = 0; i < d->method_cards().size(); ++i)
        if (d->method_cards()[i]->text().trimmed() == QStringLiteral("LINE Pay")) idx = static_cast<int>(i);
    d->select_method(idx);
    ASSERT_TRUE(d->scan_entry());
    d->scan_entry()->setText(QStringLiteral("999988887777"));
    QTest::keyClick(d->scan_entry(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] {
        const auto t = toasts();
        return !t.empty() && t.back() == QStringLiteral("結帳出貨成功");
    }));
    EXPECT_EQ(text("SELECT status || ' ' || payment_method FROM orders WHERE oid='U'"), "已取件 LINE Pay");
    const std::string trade = text("SELECT api_order_id FROM payment_records WHERE status='success'");
    EXPECT_EQ(trade.rfind("U_", 0), 0u);
    EXPECT_EQ(text("SELECT api_order_id FROM payment_events WHERE oid='U' AND kind='charge' AND amount=450"),
              trade);
}

TEST_F(PickupTest, DeleteArchivesAndRefundsTheWallet) {
    add_order("D1", 100);
    add_order("D2", 200);
    add_order("D3", 300, "儲值金");
    // Nothing ticked.
    page->delete_orders();
    EXPECT_EQ(DialogScript::shown().back().text, QStringLiteral("請選擇訂單"));

    // Declined: nothing happens.
    select({"D1", "D2"});
    DialogScript::push_button(QMessageBox::No);
    page->delete_orders();
    EXPECT_EQ(DialogScript::shown().back().title, QStringLiteral("刪除確認"));
    EXPECT_EQ(DialogScript::shown().back().text, QStringLiteral("確定要刪除選取的 2 筆訂單嗎？"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), 3);

    // The store refuses: nothing deleted, nothing archived.
    db->enter_maintenance();
    DialogScript::push_button(QMessageBox::Yes);
    page->delete_orders();
    settle();
    db->leave_maintenance();
    EXPECT_EQ(toasts().back(), QStringLiteral("刪除失敗，資料未變動"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders"), 0);
    EXPECT_EQ(page->global_selection.size(), 2u);

    DialogScript::push_button(QMessageBox::Yes);
    page->delete_orders();
    settle();
    EXPECT_EQ(toasts().back(), QStringLiteral("已刪除 2 筆"));
    EXPECT_TRUE(page->global_selection.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid IN ('D1','D2')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE oid IN ('D1','D2')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders WHERE reason='查詢頁刪除(待出)'"), 2);

    // A paid order: the warning, the refund question, the refund in the same transaction.
    select({"D3"});
    DialogScript::push_button(QMessageBox::Yes);  // delete
    DialogScript::push_button(QMessageBox::Yes);  // refund
    page->delete_orders();
    settle();
    bool warned = false;
    for (const auto& s : DialogScript::shown())
        if (s.title == QStringLiteral("刪除確認") && s.text.contains(QStringLiteral("其中 1 筆「已收款」")))
            warned = true;
    EXPECT_TRUE(warned);
    EXPECT_EQ(toasts().back(), QStringLiteral("已刪除 1 筆（含退款）"));
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id='C1'"), 800);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders WHERE oid='D3' AND reason='查詢頁刪除(待出)'"), 1);
    EXPECT_TRUE(synced.empty());
}

// Deleting a LINE Pay order while the phone hands it back: the platform's
// refund went through before the store refused the delete, so the page says
// the money went back and was booked, and shows the order as it stands now.
TEST_F(PickupTest, ADeleteRefusedForAChangedOrderReloadsTheList) {
    FakeLinePay fake(root() / "tls", "1650000000", "s3cret");
    net::LinePayOptions o;
    o.pay_timeout = o.check_timeout = o.refund_timeout = o.ping_timeout = std::chrono::milliseconds(20000);
    o.wait = [](std::chrono::milliseconds) {};
    net::set_line_pay_options(o);
    const std::string cfg = Json{
        {"channel_id", "1650000000"},
        {"channel_secret", *encrypt_secret("s3cret")},
        {"is_sandbox", false}}.dump();
    ASSERT_TRUE(db->execute_sql(
        "UPDATE payment_methods SET is_api = 1, api_type = ?, api_config = ? WHERE name = 'LINE Pay'",
        {std::string(net::LINE_PAY_V4), cfg}));
    const std::string trade = new_payment_order_id("L");
    ASSERT_TRUE(record_payment_result(db, "L", trade, "LINE Pay", 450, "success", "ok"));
    add_order("L", 450, "LINE Pay");
    add_order("M", 100);
    auto listed = [&](const std::string& oid) {
        for (const auto& r : page->row_pool())
            if (r.visible && r.oid == oid) return true;
        return false;
    };
    page->load_data();
    ASSERT_TRUE(eventually([&] { return listed("L") && listed("M"); }));
    select({"L"});
    page->update_selection_ui();

    fake.script(FakeLinePay::Endpoint::Refund, FakeLinePay::Reply::stalled());
    DialogScript::push_button(QMessageBox::Yes);  // delete
    DialogScript::push_button(QMessageBox::Yes);  // refund
    page->delete_orders();
    ASSERT_TRUE(eventually([&] { return fake.received(FakeLinePay::Endpoint::Refund).size() == 1; }));
    // The phone hands the paid order back while the platform refunds it.
    DatabaseManager phone(config::DB_FILE(), false);
    const auto view = portal_orders::read_pickup(phone, "L");
    ASSERT_TRUE(view && view.value);
    ASSERT_TRUE(portal_orders::phone_pickup(phone, *view.value, 0));
    fake.release_stalled();

    const QString said = QStringLiteral("刪除失敗，訂單未變動；線上退款 $450 已完成並已記錄");
    ASSERT_TRUE(eventually([&] {
        for (const auto& t : toasts())
            if (t.contains(said)) return true;
        return false;
    }));
    for (const auto& t : toasts()) EXPECT_FALSE(t.contains(QStringLiteral("資料未變動"))) << from_q(t);
    EXPECT_TRUE(page->global_selection.empty());
    EXPECT_TRUE(page->lbl_sel_count->text().isEmpty());
    EXPECT_TRUE(eventually([&] { return !listed("L") && listed("M"); }));
    EXPECT_EQ(text("SELECT status FROM orders WHERE oid='L'"), "已取件");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders"), 0);
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM payment_records WHERE status='refunded' AND api_order_id=?", {trade}),
        1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM refund_jobs WHERE oid='L' AND state='succeeded'"), 1);
    EXPECT_EQ(scalar("SELECT SUM(amount) FROM payment_events WHERE oid='L'"), 0);
    // Its money went back in full: it reads unpaid, owing its total less what
    // the ledger still holds, not "paid by LINE Pay".
    EXPECT_EQ(
        text("SELECT IFNULL(payment_method, '') || '|' || IFNULL(paid_at, '') FROM orders WHERE oid='L'"),
        "|");
    const auto after = portal_orders::read_pickup(*db, "L");
    ASSERT_TRUE(after && after.value);
    EXPECT_EQ(after.value->net_paid, 0);
    EXPECT_EQ(after.value->due, 450);
}

// A tick keeps the order as its row showed it. An order that moved after the
// tick (the phone picked it up, money was booked, this desk changed it, the
// phone voided it) is not deleted: the warning comes before the question,
// nothing is archived, the tick clears and the list reloads. An unchanged
// tick still deletes after a search again.
TEST_F(PickupTest, ADeleteActsOnTheOrderAsItsRowShowedIt) {
    struct Case {
        const char* name;
        std::string pm;
        std::function<void(const std::string&)> meanwhile;
        const char* status_after;
    };
    const std::vector<Case> cases = {
        {"picked up and paid on the phone", "未付", [&](const std::string& o) { phone_picks_up(o); },
         "已取件"},
        {"picked up on the phone, paid before", "現金", [&](const std::string& o) { phone_picks_up(o); },
         "已取件"},
        {"money booked at another counter", "未付",
         [&](const std::string& o) {
             DatabaseManager other(config::DB_FILE(), false);
             ASSERT_TRUE(other.execute_transaction(payment_ledger::adjust_event_ops(o, 50, "現金", 1)));
         },
         "待出"},
        {"this desk changed its total", "未付",
         [&](const std::string& o) {
             ASSERT_TRUE(db->execute_sql("UPDATE orders SET total = 500 WHERE oid = ?", {o}));
         },
         "待出"},
        {"voided on the phone", "現金",
         [&](const std::string& o) {
             DatabaseManager phone(config::DB_FILE(), false);
             ASSERT_EQ(portal_orders::phone_void(phone, o, "手機").outcome,
                       portal_orders::VoidOutcome::voided);
         },
         "<gone>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oid = "C" + std::to_string(++n);
        add_order(oid, 450, c.pm);
        page->do_search();
        tick_row(page, oid);
        c.meanwhile(oid);
        if (HasFatalFailure()) return;
        page->do_search();  // Enter in 關鍵字: the tick stays, its order no longer listed
        ASSERT_TRUE(eventually([&] { return !page->reading_page(); }));
        EXPECT_EQ(page->lbl_sel_count->text(), QStringLiteral("(已選 1 筆)"));
        const size_t shown = DialogScript::shown().size();
        const int rendered = page->render_gen();
        DialogScript::push_button(QMessageBox::Yes);
        page->delete_orders();
        expect_changed_warning(oid);
        EXPECT_EQ(DialogScript::shown().size(), shown + 1) << "no delete question";
        DialogScript::clear();
        DialogScript::set_scripted(true);
        EXPECT_TRUE(page->global_selection.empty());
        EXPECT_TRUE(page->lbl_sel_count->text().isEmpty());
        // The list read again shows the order as it stands.
        EXPECT_TRUE(eventually([&] { return !page->reading_page() && page->render_gen() > rendered; }));
        EXPECT_EQ(listed(page, oid), std::string(c.status_after) == "待出");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders WHERE reason = '查詢頁刪除(待出)'"), 0);
        EXPECT_EQ(text("SELECT IFNULL(MAX(status), '<gone>') FROM orders WHERE oid = ?", {oid}),
                  c.status_after);
    }

    // Nothing moved: after a search again the kept tick deletes.
    add_order("K", 300);
    page->do_search();
    tick_row(page, "K");
    page->do_search();
    ASSERT_TRUE(eventually([&] { return !page->reading_page(); }));
    DialogScript::push_button(QMessageBox::Yes);
    page->delete_orders();
    settle();
    EXPECT_EQ(toasts().back(), QStringLiteral("已刪除 1 筆"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = 'K'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders WHERE oid = 'K' AND reason = '查詢頁刪除(待出)'"),
              1);
}

// 已取件: 刪除 and 退回 of a tick whose order moved after the tick (money
// booked, or returned and picked up again on the phone) are refused before
// their questions; nothing is written.
TEST_F(PickupTest, APickedUpListActionOnAChangedTickIsRefused) {
    auto* list = dynamic_cast<ui::PickedUpPage*>(app->pages.at("PickedUpPage"));
    ASSERT_NE(list, nullptr);
    struct Case {
        const char* name;
        std::function<void()> press;
    };
    const std::vector<Case> cases = {{"刪除", [&] { list->delete_orders(); }},
                                     {"退回", [&] { list->ret(); }}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oid = "G" + std::to_string(++n);
        add_order(oid, 450, "現金");
        ASSERT_TRUE(db->execute_sql(
            "UPDATE orders SET status = '已取件', pickup_time = '2026-03-15 09:00' WHERE oid = ?", {oid}));
        list->do_search();
        tick_row(list, oid);
        {
            DatabaseManager other(config::DB_FILE(), false);
            ASSERT_TRUE(other.execute_transaction(payment_ledger::adjust_event_ops(oid, 30, "現金", 1)));
        }
        const auto events_before = events(oid);
        DialogScript::push_button(QMessageBox::Yes);
        DialogScript::push_button(QMessageBox::Yes);
        c.press();
        expect_changed_warning(oid);
        for (const auto& s : DialogScript::shown())
            EXPECT_TRUE(s.title != QStringLiteral("刪除確認") && s.title != QStringLiteral("退回確認"))
                << "no question: " << from_q(s.title);
        DialogScript::clear();
        DialogScript::set_scripted(true);
        EXPECT_TRUE(list->global_selection.empty());
        EXPECT_EQ(text("SELECT status || ' ' || total FROM orders WHERE oid = ?", {oid}), "已取件 450");
        EXPECT_EQ(events(oid), events_before);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders"), 0);
    }
}

// The order page's 刪除 compares with the order as the page loaded it: a
// phone pickup since refuses it before the question; loaded again, it deletes.
TEST_F(PickupTest, TheOrderPageDeletesOnlyTheOrderItLoaded) {
    auto* order_page = dynamic_cast<ui::OrderPage*>(app->pages.at("OrderPage"));
    ASSERT_NE(order_page, nullptr);
    add_order("O", 450);
    order_page->load_order("O");
    ASSERT_EQ(order_page->current_loaded_oid(), std::optional<std::string>("O"));
    phone_picks_up("O");
    if (HasFatalFailure()) return;
    DialogScript::push_button(QMessageBox::Yes);
    order_page->action_delete();
    ASSERT_FALSE(DialogScript::shown().empty());
    const auto& refused = DialogScript::shown().back();
    EXPECT_EQ(refused.title, QStringLiteral("資料已變動"));
    EXPECT_TRUE(refused.text.contains(QStringLiteral("訂單 O 剛在別處取件、收款、修改或刪除,這次沒有刪除")))
        << from_q(refused.text);
    for (const auto& s : DialogScript::shown()) EXPECT_NE(s.title, QStringLiteral("刪除確認"));
    EXPECT_EQ(text("SELECT status FROM orders WHERE oid = 'O'"), "已取件");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders"), 0);

    DialogScript::clear();
    DialogScript::set_scripted(true);
    order_page->load_order("O");
    DialogScript::push_button(QMessageBox::Yes);
    order_page->action_delete();
    ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM orders WHERE oid = 'O'") == 0; }));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders WHERE oid = 'O' AND reason = '訂單頁刪除'"), 1);
}

// The delete prompt promises the refund question only where one follows:
// cash has nothing the program can pay back, stored value has.
TEST_F(PickupTest, DeletePromptMentionsTheRefundQuestionOnlyWhenItComes) {
    const QString next = QStringLiteral("接下來會問你要不要先把錢退還給顧客。");
    struct Case {
        std::string oid, pm;
        bool asks;
    };
    for (const auto& c :
         std::vector<Case>{{"K1", "現金", false}, {"K2", "轉帳", false}, {"K3", "儲值金", true}}) {
        add_order(c.oid, 300, c.pm);
        select({c.oid});
        DialogScript::push_button(QMessageBox::No);
        page->delete_orders();
        const auto& shown = DialogScript::shown().back();
        ASSERT_EQ(shown.title, QStringLiteral("刪除確認")) << c.pm;
        EXPECT_TRUE(shown.text.contains(QStringLiteral("其中 1 筆「已收款」"))) << c.pm;
        EXPECT_EQ(shown.text.contains(next), c.asks) << c.pm;
        page->global_selection.clear();
    }
}

TEST_F(PickupTest, MarkReadyPushesOnlyAfterTheWrite) {
    add_order("R1", 100);
    select({"R1"});
    db->enter_maintenance();
    page->mark_ready();
    settle();
    db->leave_maintenance();
    EXPECT_EQ(toasts().back(), QStringLiteral("標記失敗,請重試"));
    EXPECT_TRUE(synced.empty());
    EXPECT_EQ(page->global_selection.size(), 1u);
    page->mark_ready();
    settle();
    EXPECT_EQ(synced, std::vector<std::string>{"C1"});
}

TEST_F(PickupTest, TodaysOrdersNewestFirst) {
    add_order("T0", 100, "未付", "", "2026-03-14 18:00:00");
    add_order("T1", 1200, "現金", "", "2026-03-15 08:00:00");
    add_order("T2", 300, "未付", "", "2026-03-15 09:30:00");
    page->open_today();
    auto* d = page->findChild<ui::TodayOrdersDialog*>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("今日訂單速覽"));
    EXPECT_EQ(d->shown_oids(), (std::vector<std::string>{"T2", "T1"}));
    EXPECT_EQ(d->table()->item(1, 3)->text(), QStringLiteral("$1,200"));
    EXPECT_EQ(d->table()->item(1, 4)->text(), QStringLiteral("已付 (現金)"));
    EXPECT_EQ(d->table()->item(0, 4)->text(), QStringLiteral("未付"));
    EXPECT_EQ(d->table()->item(0, 2)->text(), QStringLiteral("1 件"));
}

}  // namespace
}  // namespace tw::test
