// Saving the intake page: the rows a create or an update leaves, the wallet
// guard, and the checks before anything is stored.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QtTest>

#include "order_page_fixture.h"
#include "ui/orders/order_save_rules.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

class OrderSaveTest : public OrderPageTest {
protected:
    void wait_saved() {
        for (int i = 0; i < 400 && page->save_in_progress(); ++i) QTest::qWait(5);
        QCoreApplication::processEvents();
    }
    int64_t count(const std::string& sql, const Params& p = {}) {
        auto r = db->fetch_sql(sql, p);
        return r.empty() ? -1 : r[0][0].as_int();
    }
    std::string fill_page() {
        exec("INSERT INTO customers (id, name, phone, balance) VALUES ('00001', '王小明', '0912', 1000)");
        page->set_customer({"00001", "王小明", "0912"});
        page->add_service_item("襯衫", "水洗", 200);
        page->add_service_item("外套", "乾洗", 400);
        return from_q(page->lbl_oid->text());
    }
    static std::string from_q(const QString& s) { return s.toStdString(); }
    bool has_toast(const char* part) {
        for (const auto& t : toasts())
            if (t.contains(q(part))) return true;
        return false;
    }
};

TEST(OrderSaveRules, DatesAndColours) {
    EXPECT_EQ(ui::parse_page_date("2024/5/7"), "2024-05-07");
    EXPECT_EQ(ui::parse_page_date(" 2024-02-29 "), "2024-02-29");
    EXPECT_FALSE(ui::parse_page_date("2023-02-29"));
    EXPECT_FALSE(ui::parse_page_date("2024-13-01"));
    EXPECT_FALSE(ui::parse_page_date("2024-1-x"));
    EXPECT_EQ(ui::line_colors("白色,NONE"), (std::pair<std::string, std::string>{"白色", ""}));
    EXPECT_EQ(ui::line_colors("白色,None"), (std::pair<std::string, std::string>{"白色", ""}));
    EXPECT_EQ(ui::line_colors("NONE"), (std::pair<std::string, std::string>{"", ""}));
    EXPECT_EQ(ui::line_colors("NONE,深藍"), (std::pair<std::string, std::string>{"", "深藍"}));
    EXPECT_EQ(ui::line_colors("BAG_MASTER"), (std::pair<std::string, std::string>{"BAG_MASTER", ""}));
}

TEST_F(OrderSaveTest, PayLaterSaveStoresOrderAndLinesWithoutCharge) {
    settings([](Json& s) { s["payment_workflow"] = "post"; });
    const std::string oid = fill_page();
    page->e_date->setText(q("2026/3/15"));
    DialogScript::push_button(QMessageBox::Ok);  // two uncoloured pieces: send anyway
    page->submit();
    QCoreApplication::processEvents();
    wait_saved();
    auto o = db->fetch_sql(
        "SELECT date, status, payment_method, paid_at, total, discount FROM orders WHERE oid = ?", {oid});
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0][0].as_text(), "2026-03-15");
    EXPECT_EQ(o[0][1].as_text(), "待出");
    EXPECT_EQ(o[0][2].as_text(), "");
    EXPECT_EQ(o[0][3].as_text(), "");
    EXPECT_EQ(o[0][4].as_int(), 600);
    EXPECT_EQ(o[0][5].as_int(), 0);
    auto lines =
        db->fetch_sql("SELECT item, subtotal, piece_uid FROM order_items WHERE oid = ? ORDER BY id", {oid});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0].as_text(), "襯衫");
    EXPECT_EQ(lines[1][1].as_int(), 400);
    EXPECT_FALSE(lines[0][2].as_text().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events WHERE oid = ?", {oid}), 0);
    EXPECT_TRUE(has_toast("新訂單已建立！"));
    EXPECT_EQ(page->current_loaded_oid(), oid);
    EXPECT_FALSE(page->btn_save->isEnabled());
    // A second save of the created order is refused.
    page->submit();
    QCoreApplication::processEvents();
    bool refused = false;
    for (const auto& s : DialogScript::shown()) refused = refused || s.text.contains(q("該訂單已建立。"));
    EXPECT_TRUE(refused);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
}

TEST_F(OrderSaveTest, CashSaveWithCheckoutDiscountBooksOneCharge) {
    const std::string oid = fill_page();
    page->_finalize_submit("現金", 550);
    wait_saved();
    auto o =
        db->fetch_sql("SELECT payment_method, paid_at, total, discount FROM orders WHERE oid = ?", {oid});
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0][0].as_text(), "現金");
    EXPECT_EQ(o[0][1].as_text(), "2026-03-15 10:00:00");
    EXPECT_EQ(o[0][2].as_int(), 550);
    EXPECT_EQ(o[0][3].as_int(), 50);
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events WHERE oid = ? AND kind = 'charge'", {oid}), 1);
    EXPECT_EQ(count("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {oid}), 550);
    EXPECT_EQ(page->total_from_label(), 550);
}

TEST_F(OrderSaveTest, WalletSaveDeductsAndRefusedDeductionStoresNothing) {
    const std::string oid = fill_page();
    exec("UPDATE customers SET balance = 500 WHERE id = '00001'");  // fell below 600 meanwhile
    page->_finalize_submit("儲值金", 600, false,
                           DatabaseManager::BalanceDeduction{"00001", 600, "訂單:" + oid});
    wait_saved();
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_logs"), 0);
    EXPECT_EQ(count("SELECT balance FROM customers WHERE id = '00001'"), 500);
    EXPECT_TRUE(toasts().back().endsWith(q("，未扣款")));
    EXPECT_TRUE(page->btn_save->isEnabled());
    EXPECT_FALSE(page->current_loaded_oid());

    exec("UPDATE customers SET balance = 1000 WHERE id = '00001'");
    page->_finalize_submit("儲值金", 600, false,
                           DatabaseManager::BalanceDeduction{"00001", 600, "訂單:" + oid});
    wait_saved();
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ?", {oid}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE oid = ?", {oid}), 2);
    EXPECT_EQ(count("SELECT balance FROM customers WHERE id = '00001'"), 400);
    auto j = db->fetch_sql("SELECT trans_type, amount, balance_after, note FROM transaction_logs");
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0][0].as_text(), "消費");
    EXPECT_EQ(j[0][1].as_int(), -600);
    EXPECT_EQ(j[0][2].as_int(), 400);
    EXPECT_EQ(j[0][3].as_text(), "訂單:" + oid);
    EXPECT_EQ(count("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {oid}), 600);
}

TEST_F(OrderSaveTest, DateChecksRefuseBeforeAnythingIsStored) {
    fill_page();
    struct Case {
        const char* date;
        bool exp;
        const char* exp_date;
        const char* toast;
    } cases[] = {
        {"2026-13-01", false, "", "送件日格式錯誤"},
        {"2026-03-15", true, "2026-3-40", "預計取件日格式錯誤"},
        {"2026-03-15", true, "2026-03-14", "預計取件日不可早於送件日"},
    };
    for (const auto& c : cases) {
        page->e_date->setText(q(c.date));
        page->chk_exp->setChecked(c.exp);
        page->e_exp->setText(q(c.exp_date));
        page->submit();
        EXPECT_TRUE(has_toast(c.toast)) << c.toast;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
}

TEST_F(OrderSaveTest, UpdateOfAPaidOrderAsksAndKeepsPieceIds) {
    add_order("202603100001", "00001", 500);
    exec(
        "UPDATE orders SET payment_method = '現金', paid_at = '2026-03-10 09:00:00', storage_fee = 30 "
        "WHERE oid = '202603100001'");
    add_line("202603100001", "襯衫", 200, 1, "aaaa000001");
    add_line("202603100001", "外套", 300, 1, "aaaa000002");
    page->load_order("202603100001");
    page->enter_edit_mode();
    page->add_service_item("褲子", "水洗", 150);
    DialogScript::push_button(QMessageBox::Ok);  // uncoloured pieces
    DialogScript::push_button(QMessageBox::Ok);  // price change
    page->enter_edit_mode();                     // "更新"
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    wait_saved();
    bool asked = false;
    for (const auto& s : DialogScript::shown())
        asked = asked || (s.title == q("已收款訂單改價") && s.text.contains(q("需向顧客【補收 $150】")));
    EXPECT_TRUE(asked);
    auto o = db->fetch_sql(
        "SELECT total, payment_method, paid_at, status, storage_fee FROM orders WHERE oid = '202603100001'");
    EXPECT_EQ(o[0][0].as_int(), 650);
    EXPECT_EQ(o[0][1].as_text(), "現金");
    EXPECT_EQ(o[0][2].as_text(), "2026-03-10 09:00:00");
    EXPECT_EQ(o[0][3].as_text(), "待出");
    EXPECT_EQ(o[0][4].as_int(), 30);
    auto lines = db->fetch_sql("SELECT piece_uid FROM order_items WHERE oid = '202603100001' ORDER BY id");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0][0].as_text(), "aaaa000001");
    EXPECT_EQ(lines[1][0].as_text(), "aaaa000002");
    EXPECT_TRUE(has_toast("訂單更新成功！"));
    EXPECT_FALSE(page->is_edit_mode());
}

}  // namespace
}  // namespace tw::test
