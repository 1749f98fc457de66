// The counter's main road through the program's own window: three orders
// taken in at the intake page (cash, pay later, stored value), marked ready
// and picked up on the pending page, then one returned and one deleted with a
// refund on the picked-up page. Real store, PDF printing, scripted dialogs.
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include "order_page_fixture.h"
#include "platform/qt/print_backend.h"
#include "shell/payment_dialog.h"
#include "shell/topup_dialog.h"
#include "support/qt/eventually.h"
#include "support/store_reads.h"
#include "ui/order_lists/picked_up_page.h"
#include "ui/order_lists/search_order_page.h"
#include "ui/orders/big_grid_selector.h"
#include "ui/orders/category_card.h"
#include "ui/orders/sel_cust_popup.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;
using std::chrono::milliseconds;

class MainRoadTest : public OrderPageTest {
protected:
    void SetUp() override {
        OrderPageTest::SetUp();
        start_program();
        auto b = std::make_unique<platform::PdfPrintBackend>(
            platform::PdfBackendOptions{(root() / "pdf").string()});
        pdf = b.get();
        platform::set_print_backend(std::move(b));
        // What the settings page leaves for silent printing on create.
        settings([](Json& s) {
            s["receipt_on_create"] = "silent";
            s["item_sticker_settings"] = Json{{"on_create_mode", "off"}};
            s["label_print_settings"] = Json{{"on_create_mode", "silent"}};
        });
        app->print_settings = read_ui_settings();
        exec("INSERT INTO customers (id, name, phone, balance) VALUES ('00001', '王小明', '0912345678', 0)");
        exec(
            "INSERT INTO services (name, item_id, category, rank, price_wash, price_dry, price_iron, "
            "price_none) VALUES ('襯衫', 'S0001', '衣服類', 1, 200, 0, 0, 0), "
            "('外套', 'S0002', '衣服類', 2, 0, 400, 0, 0)");
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != app.get()) w->close();
        OrderPageTest::TearDown();
    }

    template <class T>
    static T* open_popup(const char* object_name = nullptr) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<T*>(w);
                p && p->isVisible() && (!object_name || p->objectName() == q(object_name)))
                return p;
        return nullptr;
    }
    static QPushButton* button(QWidget* in, const char* text) {
        for (auto* b : in->findChildren<QPushButton*>())
            if (!b->isHidden() && b->text().trimmed().endsWith(q(text))) return b;
        return nullptr;
    }
    // Runs the shell's timers; whatever they start on a worker is waited for
    // by the step that needs its outcome.
    void advance(int ms) { app->timers().advance(milliseconds(ms)); }
    // The intake page's save, started by a checkout or a choice, has stored
    // its order.
    void wait_saved() {
        ASSERT_TRUE(eventually([&] { return !page->save_in_progress() && page->current_loaded_oid(); }));
    }
    bool wait_toast(const char* part) {
        return eventually([&] { return toast_seen(part); });
    }
    // A toast since the step began (toasts are recorded without their emoji).
    bool toast_seen(const char* part) {
        const auto all = toasts();
        for (size_t i = step_toasts; i < all.size(); ++i)
            if (all[i].contains(q(part))) return true;
        return false;
    }
    void step() { step_toasts = toasts().size(); }
    void press(QWidget* in, const char* text) {
        QPushButton* b = button(in, text);
        ASSERT_NE(b, nullptr) << text;
        b->click();
    }
    int64_t scalar(const std::string& sql, const Params& p = {}) { return read_int(*db, sql, p); }
    std::string text(const std::string& sql, const Params& p = {}) { return read_text(*db, sql, p); }
    // (kind amount method) of an order's ledger rows, oldest first.
    std::vector<std::string> ledger(const std::string& oid) {
        std::vector<std::string> out;
        for (const auto& r : db->fetch_or_empty(
                 "SELECT kind, amount, method FROM payment_events WHERE oid = ? ORDER BY id", {oid}))
            out.push_back(r[0].as_text() + " " + r[1].as_text() + " " + r[2].as_text());
        return out;
    }
    void go_to(const char* page_name) {
        app->nav_btns().at(page_name)->click();
        advance(20);
        ASSERT_EQ(app->current_page_name, std::optional<std::string>(page_name));
    }

    // ---- intake page ----
    void choose_customer() {
        page->btn_sel_cust->click();
        auto* p = open_popup<ui::SelCustPopup>();
        ASSERT_NE(p, nullptr);
        // Typed and confirmed at once: the first match is taken when the
        // list has been read.
        QTest::keyClicks(p->entry(), q("0912"));
        QTest::keyClick(p->entry(), Qt::Key_Return);
        ASSERT_TRUE(eventually([&] { return page->customer_row().has_value(); }));
        EXPECT_EQ((*page->customer_row())[0], "00001");
    }
    void add_pieces(std::initializer_list<const char*> names) {
        page->btn_menu->click();
        auto* p = open_popup<ui::BigGridSelector>();
        ASSERT_NE(p, nullptr);
        for (auto* card : p->findChildren<ui::CategoryCard*>())
            if (card->cat_name() == "衣服類") QTest::mouseClick(card, Qt::LeftButton);
        ASSERT_EQ(p->current_category(), std::optional<std::string>("衣服類"));
        for (const char* n : names) ASSERT_TRUE(p->click_item(n)) << n;
        p->close();
    }
    // "建立訂單", every piece uncoloured on purpose, then the checkout choice.
    void save(const char* choice) {
        DialogScript::push_button(QMessageBox::Ok);
        page->btn_save->click();
        // The scripted answer hands over on a real timer.
        ASSERT_TRUE(eventually([] { return open_popup<shell::BasePopup>("pay_choice_popup") != nullptr; }));
        press(open_popup<shell::BasePopup>("pay_choice_popup"), choice);
        advance(100);  // the checkout opens 100 ms after the choice
    }
    shell::PaymentDialog* checkout(int64_t expected_total) {
        auto* d = open_popup<shell::PaymentDialog>();
        EXPECT_NE(d, nullptr);
        if (d) {
            EXPECT_EQ(d->current_total(), expected_total);
        }
        return d;
    }
    // Cash handed over at the checkout; the change shown before confirming.
    static void pay_cash(shell::PaymentDialog* d, int64_t handed, const char* change) {
        int idx = -1;
        for (size_t i = 0; i < d->method_cards().size(); ++i)
            if (d->method_cards()[i]->text().trimmed() == q("現金")) idx = static_cast<int>(i);
        ASSERT_GE(idx, 0);
        d->method_cards()[static_cast<size_t>(idx)]->click();
        ASSERT_TRUE(d->cash_entry());
        QTest::keyClicks(d->cash_entry(), QString::number(handed));
        EXPECT_EQ(d->change_label()->text(), q(change));
        QTest::keyClick(d, Qt::Key_Return);
    }
    void new_order() {
        press(page, "新增");
        EXPECT_TRUE(page->current_items().empty());
        EXPECT_FALSE(page->current_loaded_oid());
    }
    std::string saved_oid() {
        const auto oid = page->current_loaded_oid();
        EXPECT_TRUE(oid);
        return oid.value_or("");
    }

    // ---- order lists ----
    template <class Page>
    Page* list_page(const char* name) {
        return dynamic_cast<Page*>(app->pages.built(name));
    }
    static std::vector<std::string> listed(const ui::OrderListBase* p) {
        std::vector<std::string> out;
        for (const auto& w : p->current_row_widgets) out.push_back(w.oid);
        return out;
    }
    // Ticks rows by their tick box at a person's pace (quicker clicks on one
    // row count as a double click).
    void tick(ui::OrderListBase* p, const std::vector<std::string>& oids) {
        for (const auto& oid : oids)
            for (const auto& s : p->row_pool())
                if (s.visible && s.oid == oid) {
                    app->timers().advance(milliseconds(300));
                    QTest::mouseClick(s.chk, Qt::LeftButton);
                }
        std::vector<std::string> ticked;
        for (const auto& t : p->global_selection) ticked.push_back(t.oid);
        EXPECT_EQ(ticked, oids);
    }
    // A row's texts as shown once the list's rows stand (they take their look
    // over turns cut by time).
    static QString cell(const ui::OrderListBase* p, const std::string& oid, size_t col) {
        if (!eventually([&] { return !p->styling(); })) return q("<still styling>");
        for (const auto& s : p->row_pool())
            if (s.visible && s.oid == oid) return s.labels[col]->text();
        return q("<not listed>");
    }

    platform::PdfPrintBackend* pdf = nullptr;
    size_t step_toasts = 0;
};

TEST_F(MainRoadTest, ThreeOrdersFromIntakeThroughPickupToReturnAndDelete) {
    go_to("OrderPage");

    // 1. Cash at intake: two pieces from the catalogue, paid 1,000 for 600.
    step();
    choose_customer();
    add_pieces({"襯衫", "外套"});
    ASSERT_EQ(page->current_items().size(), 2u);
    EXPECT_EQ(page->total_from_label(), 600);
    save("現在付款 (先結)");
    auto* d = checkout(600);
    ASSERT_NE(d, nullptr);
    pay_cash(d, 1000, "找零: $400");
    wait_saved();
    const std::string cash_oid = saved_oid();
    EXPECT_TRUE(toast_seen("新訂單已建立！"));
    EXPECT_EQ(text("SELECT status || '|' || payment_method || '|' || total || '|' || paid_at FROM orders "
                   "WHERE oid = ?",
                   {cash_oid}),
              "待出|現金|600|2026-03-15 10:00:00");
    EXPECT_EQ(text("SELECT group_concat(item || ':' || method || ':' || subtotal, ',') FROM "
                   "(SELECT * FROM order_items WHERE oid = ? ORDER BY id)",
                   {cash_oid}),
              "襯衫:水洗:200,外套:乾洗:400");
    EXPECT_EQ(ledger(cash_oid), std::vector<std::string>{"charge 600 現金"});
    // The receipt and the two wash labels go out on the create timers.
    const size_t printed_before = pdf->written_files().size();
    advance(1000);
    ASSERT_TRUE(wait_toast("洗標已送印 (共 2 張)"));
    // The receipt is spooled by a worker, so it may land after the labels.
    ASSERT_TRUE(wait_toast("已發送列印"));
    const auto files = pdf->written_files();
    ASSERT_EQ(files.size() - printed_before, 3u);
    int receipts = 0, labels = 0;
    for (size_t i = printed_before; i < files.size(); ++i) {
        receipts += files[i].find("Laundry_Order_" + cash_oid) != std::string::npos;
        labels += files[i].find("Laundry_Label_" + cash_oid) != std::string::npos;
    }
    EXPECT_EQ(receipts, 1);
    EXPECT_EQ(labels, 2);
    EXPECT_TRUE(toast_seen("洗標已送印 (共 2 張)"));

    // 2. The same customer again, pay later.
    step();
    new_order();
    choose_customer();
    add_pieces({"襯衫"});
    save("取件時付款 (後結)");
    wait_saved();
    const std::string later_oid = saved_oid();
    EXPECT_NE(later_oid, cash_oid);
    EXPECT_TRUE(toast_seen("新訂單已建立！"));
    EXPECT_EQ(
        text("SELECT status || '|' || payment_method || '|' || total FROM orders WHERE oid = ?", {later_oid}),
        "待出||200");
    EXPECT_TRUE(ledger(later_oid).empty());
    advance(1000);

    // 3. Wallet topped up at the counter, then the third order paid from it.
    step();
    new_order();
    choose_customer();
    page->btn_top_up->click();
    auto* top_up = open_popup<shell::TopUpDialog>();
    ASSERT_NE(top_up, nullptr);
    top_up->amount_entry()->setText(q("1000"));
    top_up->confirm_button()->click();
    ASSERT_TRUE(eventually([&] { return toast_seen("儲值成功！"); }));
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id = '00001'"), 1000);
    add_pieces({"外套"});
    save("現在付款 (先結)");
    d = checkout(400);
    ASSERT_NE(d, nullptr);
    d->wallet_card()->click();
    QTest::keyClick(d, Qt::Key_Return);
    wait_saved();
    const std::string sv_oid = saved_oid();
    EXPECT_TRUE(toast_seen("新訂單已建立！"));
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id = '00001'"), 600);
    EXPECT_EQ(text("SELECT payment_method FROM orders WHERE oid = ?", {sv_oid}), "儲值金");
    EXPECT_EQ(ledger(sv_oid), std::vector<std::string>{"charge 400 儲值金"});
    advance(1000);

    // 4. Pending page: all three listed; the first marked ready.
    step();
    go_to("SearchOrderPage");
    auto* pending = list_page<ui::SearchOrderPage>("SearchOrderPage");
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(listed(pending), (std::vector<std::string>{cash_oid, later_oid, sv_oid}));
    tick(pending, {cash_oid});
    EXPECT_EQ(pending->btn_mark_ready->text().trimmed(), q("標記完成"));
    pending->btn_mark_ready->click();
    ASSERT_TRUE(wait_toast("已標記 1 筆整理完成"));
    EXPECT_EQ(scalar("SELECT is_ready FROM orders WHERE oid = ?", {cash_oid}), 1);
    EXPECT_TRUE(cell(pending, cash_oid, 8).contains(q("可取件")));

    // 5. The first two picked up together: the checkout takes what the unpaid one owes.
    step();
    tick(pending, {cash_oid, later_oid});
    press(pending, "取件出貨");
    d = checkout(200);
    ASSERT_NE(d, nullptr);
    pay_cash(d, 500, "找零: $300");
    ASSERT_TRUE(wait_toast("結帳出貨成功"));
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM orders WHERE status = '已取件' AND pickup_time <> '' AND oid IN (?, ?)",
               {cash_oid, later_oid}),
        2);
    EXPECT_EQ(ledger(cash_oid), std::vector<std::string>{"charge 600 現金"});
    EXPECT_EQ(ledger(later_oid), std::vector<std::string>{"charge 200 現金"});
    EXPECT_EQ(text("SELECT payment_method FROM orders WHERE oid = ?", {later_oid}), "現金");
    EXPECT_EQ(listed(pending), std::vector<std::string>{sv_oid});
    // The stored-value order, already paid, goes out after one question.
    tick(pending, {sv_oid});
    DialogScript::push_button(QMessageBox::Yes);
    press(pending, "取件出貨");
    ASSERT_TRUE(wait_toast("已取件 (先前已結清)"));
    EXPECT_TRUE(listed(pending).empty());

    // 6. Picked-up page: the cash order back to pending with its payment.
    step();
    go_to("PickedUpPage");
    auto* picked = list_page<ui::PickedUpPage>("PickedUpPage");
    ASSERT_NE(picked, nullptr);
    // The picked-up list is read on its page's worker.
    ASSERT_TRUE(eventually([&] { return !picked->reading_page() && !picked->styling(); }));
    EXPECT_EQ(listed(picked).size(), 3u);
    EXPECT_EQ(cell(picked, later_oid, 8), q("現金"));
    tick(picked, {cash_oid});
    DialogScript::push_button(QMessageBox::Yes);
    picked->btn_return->click();
    ASSERT_TRUE(wait_toast("已退回"));
    ASSERT_TRUE(eventually([&] { return listed(picked).size() == 2u && !picked->reading_page(); }));
    EXPECT_EQ(text("SELECT status || '|' || pickup_time || '|' || payment_method || '|' || total FROM orders "
                   "WHERE oid = ?",
                   {cash_oid}),
              "待出||現金|600");
    EXPECT_EQ(ledger(cash_oid), std::vector<std::string>{"charge 600 現金"});
    EXPECT_EQ(listed(picked), (std::vector<std::string>{later_oid, sv_oid}));

    // 7. The stored-value order deleted, its 400 back in the wallet.
    step();
    tick(picked, {sv_oid});
    DialogScript::push_button(QMessageBox::Yes);  // delete
    DialogScript::push_button(QMessageBox::Yes);  // refund first
    picked->btn_delete->click();
    ASSERT_TRUE(wait_toast("已徹底刪除 1 筆（含退款）"));
    ASSERT_TRUE(eventually([&] { return listed(picked).size() == 1u && !picked->reading_page(); }));
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id = '00001'"), 1000);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = ?", {sv_oid}), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE oid = ?", {sv_oid}), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders WHERE oid = ?", {sv_oid}), 1);
    EXPECT_EQ(listed(picked), std::vector<std::string>{later_oid});
    EXPECT_EQ(ledger(sv_oid), (std::vector<std::string>{"charge 400 儲值金", "refund -400 儲值金"}));
    EXPECT_EQ(text("SELECT group_concat(trans_type || ' ' || amount || ' ' || balance_after, ',') FROM "
                   "(SELECT * FROM transaction_logs WHERE cust_id = '00001' ORDER BY id)"),
              "儲值 1000 1000,消費 -400 600,退款-取消訂單 400 1000");

    // The pending page shows the returned order again, still paid.
    step();
    go_to("SearchOrderPage");
    EXPECT_EQ(listed(pending), std::vector<std::string>{cash_oid});
    EXPECT_EQ(cell(pending, cash_oid, 7), q("已付 (現金)"));
}

}  // namespace
}  // namespace tw::test
