// The quick-order dialog over the real intake page: the customer, the
// frequent items with today's prices, the cart, and the handover.
#include <QLabel>

#include "desk_fixture.h"
#include "store/money.h"
#include "ui/orders/order_page.h"
#include "ui/orders/quick_order_dialog.h"

using namespace tw;
using namespace tw::ui;

namespace {

// Drives the quick-order dialog against a running app and checks what reaches the intake page.
// SetUp stores two customers, two services and a set of past orders; the dialog turns those into
// frequent-item buttons, taps fill its cart, and checkout() hands customer and pieces over to
// OrderPage. A customer must be chosen before checkout() goes anywhere, and the intake page can
// refuse to give up unsaved work, which keeps the dialog open.
class QuickOrderTest : public test::DeskAppTest {
protected:
    void SetUp() override {
        DeskAppTest::SetUp();
        start();
        add_customer("00001", "王小明", "0912", "", 1200);
        add_customer("00002", "新客人", "0955");
        exec(
            "INSERT INTO services (name, price_wash, price_dry, category) VALUES ('測襯衫', 120, 0, '上衣')");
        exec(
            "INSERT INTO services (name, price_wash, price_dry, category) VALUES ('測西裝', 0, 1500, "
            "'上衣')");
        // Five picked-up orders give the history: the shirt three times, the suit and the curtain
        // once each. The curtain has no row in services. Starting the suffix at 10 keeps it at two
        // digits, so the ids run from 202603010010 to 202603010014.
        int n = 0;
        for (const char* line : {"測襯衫|水洗", "測襯衫|水洗", "測襯衫|水洗", "測西裝|乾洗", "舊窗簾|水洗"}) {
            const std::string l = line;
            const auto bar = l.find('|');
            const std::string oid = "2026030100" + std::to_string(10 + n++);
            exec(
                "INSERT INTO orders (oid, date, cust_id, cust_name, status, total) VALUES (?, '2026-03-01', "
                "'00001', '王小明', '已取件', 100)",
                {oid});
            exec("INSERT INTO order_items (oid, item, method, price, qty) VALUES (?, ?, ?, 100, 1)",
                 {oid, l.substr(0, bar), l.substr(bar + 1)});
        }
        // The one order not yet picked up, which the pending label counts as 1.
        exec(
            "INSERT INTO orders (oid, date, cust_id, status, total) VALUES ('202603140001', '2026-03-14', "
            "'00001', '待出', 100)");
    }
    QuickOrderDialog* open() { return new QuickOrderDialog(app.get(), *app); }
    // Matches on part of the text because a button also carries its price. Gives nullptr when no
    // frequent item has that label.
    static QPushButton* freq(QuickOrderDialog* d, const char* label) {
        for (auto* b : d->frequent_box()->findChildren<QPushButton*>(QStringLiteral("qo_freq")))
            if (b->text().contains(QString::fromUtf8(label))) return b;
        return nullptr;
    }
    // Null until the page is built, so the tests assert on it or wait for the page first.
    OrderPage* intake() { return dynamic_cast<OrderPage*>(app->pages.built("OrderPage")); }
};

TEST_F(QuickOrderTest, TapsMakeOneLineAndThePiecesReachTheIntakePage) {
    auto* d = open();
    d->choose_customer({"00001", "王小明", "0912"});
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("qo_balance"))->text(), to_q("餘額 $1,200"));
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("qo_pending"))->text(), to_q("待取 1 筆"));
    // Most brought first; a service gone from the catalogue is priced 0.
    ASSERT_NE(freq(d, "測襯衫·水洗"), nullptr);
    EXPECT_TRUE(freq(d, "測襯衫·水洗")->text().endsWith(QStringLiteral("$120")));
    EXPECT_TRUE(freq(d, "測西裝·乾洗")->text().endsWith(QStringLiteral("$1,500")));
    ASSERT_NE(freq(d, "舊窗簾·水洗"), nullptr);
    EXPECT_TRUE(freq(d, "舊窗簾·水洗")->text().endsWith(QStringLiteral("$0")));

    // Repeated taps raise the quantity of one cart line: three shirts at 120 plus one suit at 1500
    // make two lines and 1860.
    for (int i = 0; i < 3; ++i) freq(d, "測襯衫·水洗")->click();
    freq(d, "測西裝·乾洗")->click();
    ASSERT_EQ(d->cart().size(), 2u);
    EXPECT_EQ(d->cart()[0].qty, 3);
    EXPECT_EQ(d->total_label()->text(), QStringLiteral("$1,860"));
    // "－" at 1 keeps 1.
    d->change_qty(1, -1);
    EXPECT_EQ(d->cart()[1].qty, 1);

    // Checkout may delete the dialog. QPointer turns null when that happens, so the wait below can
    // ask about it without touching a dead object.
    QPointer<QuickOrderDialog> alive(d);
    d->checkout();
    ASSERT_TRUE(test::eventually([&] { return !alive || !alive->isVisible(); }));
    EXPECT_EQ(app->current_page_name.value_or(""), "OrderPage");
    ASSERT_NE(intake(), nullptr);
    ASSERT_TRUE(intake()->customer_row().has_value());
    EXPECT_EQ(intake()->customer_row()->at(0), "00001");
    const auto& items = intake()->current_items();
    // The cart's quantity is spread into single pieces: 3 shirts and 1 suit become four rows, each
    // shirt at its unit price of 120.
    ASSERT_EQ(items.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i].item, "測襯衫");
        EXPECT_EQ(safe_int(items[i].price), 120);
    }
    EXPECT_EQ(items[3].item, "測西裝");
}

TEST_F(QuickOrderTest, NoCustomerNoHistoryAndRefusedQuestion) {
    auto* d = open();
    d->checkout();
    EXPECT_TRUE(toast_seen("請先選擇顧客"));
    EXPECT_NE(app->current_page_name.value_or(""), "OrderPage");

    // A customer without orders: the hint, and an empty cart still opens the intake page.
    d->choose_customer({"00002", "新客人", "0955"});
    EXPECT_NE(d->findChild<QLabel*>(QStringLiteral("qo_no_history")), nullptr);
    d->checkout();
    ASSERT_TRUE(test::eventually([&] { return app->current_page_name.value_or("") == "OrderPage"; }));
    EXPECT_EQ(intake()->customer_row()->at(0), "00002");
    EXPECT_TRUE(intake()->current_items().empty());

    // Unsaved work on the intake page, and the question answered No: the dialog stays.
    shell::seam::DialogScript::set_scripted(true);
    // One answer is queued and quick_load uses it. None is left for the question at checkout,
    // which then counts as No.
    shell::seam::DialogScript::push_button(QMessageBox::Yes);  // drop the empty order shown now
    ASSERT_TRUE(intake()->quick_load({"00001", "王小明", "0912"}, {{"測襯衫", "水洗", Value(120), 1}}));
    auto* d2 = open();
    d2->choose_customer({"00001", "王小明", "0912"});
    freq(d2, "測西裝·乾洗")->click();
    d2->checkout();
    EXPECT_TRUE(d2->isVisible());
    // Still the single shirt row from quick_load; adding the suit would have made two.
    EXPECT_EQ(intake()->current_items().size(), 1u);
}

}  // namespace
