// Saving the intake page: the rows a create or an update leaves, the wallet
// guard, and the checks before anything is stored.
#include <httplib.h>

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QtTest>
#include <filesystem>

#include "net/photo_channel.h"
#include "net/portal_state.h"
#include "order_page_fixture.h"
#include "shell/payment_dialog.h"
#include "store/money.h"
#include "store/order_delete.h"
#include "store/order_numbers.h"
#include "store/payment_methods.h"
#include "store/photos.h"
#include "store/pickup.h"
#include "store/wallet.h"
#include "support/qt/eventually.h"
#include "ui/orders/page_date.h"
#include "ui/orders/phone_upload_window.h"
#include "ui/orders/photo_workspace.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Shared ground for the save tests. A test fills the page with fill_page(), starts a save through
// submit() or directly through finalize_submit(), which takes the result a checkout would hand
// over, then waits with toast_after_save() before it reads any table. Reading earlier would race
// the worker that writes the rows.
class OrderSaveTest : public OrderPageTest {
protected:
    // Waits until `done` holds and no save is running: scripted answers of
    // confirmation dialogs hand over on real timers, the save runs on a worker.
    template <class F>
    static bool settled(const ui::OrderPage* p, F done) {
        // No running save is not proof of a finished one: while a confirmation is still handing
        // over, save_in_progress() is false as well. `done` therefore has to name something that
        // only the outcome leaves, such as a toast or a dialog.
        return eventually([&] { return !p->save_in_progress() && done(); });
    }
    // The toast a finished save (or its refusal) leaves.
    bool toast_after_save(const char* part) {
        // has_toast() searches the whole list, so the awaited text may be followed by further
        // toasts. Tests that care which toast came last read toasts().back() themselves.
        return settled(page, [&] { return has_toast(part); });
    }
    // Reads the first column of the first row as an integer, so it serves SUM and plain columns as
    // well as COUNT. No row gives -1, which cannot be mistaken for a real count of 0.
    int64_t count(const std::string& sql, const Params& p = {}) {
        auto r = db->fetch_or_empty(sql, p);
        return r.empty() ? -1 : r[0][0].as_int();
    }
    // Puts customer 00001 with a balance of 1000 and two pieces, 200 + 400 = 600, on the page and
    // returns the number shown. An existing customer is set back to 1000, so a test that needs
    // another balance has to change it after this call.
    std::string fill_page() {
        if (count("SELECT COUNT(*) FROM customers WHERE id = '00001'") == 0)
            exec("INSERT INTO customers (id, name, phone, balance) VALUES ('00001', '王小明', '0912', 1000)");
        else
            exec("UPDATE customers SET balance = 1000 WHERE id = '00001'");
        if (page->lbl_oid->text() == q("---")) page->gen_oid();  // the page was never shown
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
    // The title has to match in full, the text only in part, and every dialog the script has
    // recorded is searched, not just the latest.
    bool shown_dialog(const char* title, const char* part) {
        for (const auto& s : DialogScript::shown())
            if (s.title == q(title) && s.text.contains(q(part))) return true;
        return false;
    }
    // An order number is eight date digits and a four-digit sequence. "202603150001" splits into
    // "20260315" and 1; 1 + 1 gives "2", padded with three zeros to "202603150002". The sequence
    // has to stay below 9999, since the padding width is 4 minus the number of digits.
    static std::string next_of(const std::string& oid) {
        const int64_t seq = std::stoll(oid.substr(8)) + 1;
        std::string n = std::to_string(seq);
        return oid.substr(0, 8) + std::string(4 - n.size(), '0') + n;
    }
    // The phone portal stores an order under the number first.
    void phone_takes(const std::string& oid) { add_order(oid, "00002", 300); }
    // A photo file under the number, bound to `bind`.
    std::string add_photo(const std::string& oid, const std::string& bind, const std::string& name) {
        // The file has to lie in the folder named after the order, because a save that changes the
        // number is checked both by the photo rows and by the files on disk.
        const auto dir = config::PHOTO_DIR() / oid;
        std::filesystem::create_directories(dir);
        write_file(dir / name, "jpg");
        // An empty `bind` makes it a photo of the whole order; otherwise it is the piece_uid of
        // one line. That binding is what later tells the page's own photos from those of another
        // order under the same number.
        EXPECT_TRUE(photos::add_order_photo(*db, oid, bind, name));
        return name;
    }
    // The checkout may be a window of its own or a child inside one, so both places are searched.
    // Hidden dialogs do not count: after close() this returns nullptr even if the object still
    // exists.
    shell::PaymentDialog* payment_dialog() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<shell::PaymentDialog*>(w); d && d->isVisible()) return d;
            for (auto* d : w->findChildren<shell::PaymentDialog*>())
                if (d->isVisible()) return d;
        }
        return nullptr;
    }
    // Pays in the open checkout with a method of that name.
    void pay_with(shell::PaymentDialog* d, const QString& method) {
        // The position of a method in the list is not fixed, so positions are tried until the
        // wanted name is selected. The limit of 20 ends the loop when the method is not offered;
        // the assertion below then fails instead of paying with another one.
        for (int i = 0; i < 20 && d->selected_pm() != method; ++i) d->select_method(i);
        ASSERT_EQ(d->selected_pm(), method);
        d->process_payment(method);
    }
};

// 2024 is a leap year and 2023 is not, so 29 February is accepted only for the first. Single
// digits are padded, slashes become dashes and surrounding blanks are dropped; a month 13 or a
// letter yields no date at all.
TEST(OrderSaveRules, TypedDates) {
    EXPECT_EQ(ui::parse_page_date("2024/5/7"), "2024-05-07");
    EXPECT_EQ(ui::parse_page_date(" 2024-02-29 "), "2024-02-29");
    EXPECT_FALSE(ui::parse_page_date("2023-02-29"));
    EXPECT_FALSE(ui::parse_page_date("2024-13-01"));
    EXPECT_FALSE(ui::parse_page_date("2024-1-x"));
}

// In the "post" workflow submit() stores the order without opening a checkout. Unpaid shows in
// three places that have to agree: an empty payment_method, an empty paid_at and no payment_events
// row.
TEST_F(OrderSaveTest, PayLaterSaveStoresOrderAndLinesWithoutCharge) {
    settings([](Json& s) { s["payment_workflow"] = "post"; });
    const std::string oid = fill_page();
    page->cb_staff->clear();
    page->cb_staff->addItem(q("阿美"));
    page->e_date->setText(q("2026/3/15"));
    // Answers are queued before the call that raises the question; fill_page() gives its pieces no
    // colour, so a save through submit() has this one to ask.
    DialogScript::push_button(QMessageBox::Ok);  // two uncoloured pieces: send anyway
    page->submit();
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    auto o = db->fetch_or_empty(
        "SELECT date, status, payment_method, paid_at, total, discount FROM orders WHERE oid = ?", {oid});
    ASSERT_EQ(o.size(), 1u);
    // Typed as 2026/3/15, stored in the padded ISO form, which keeps text comparison of dates in
    // calendar order.
    EXPECT_EQ(o[0][0].as_text(), "2026-03-15");
    EXPECT_EQ(o[0][1].as_text(), "待出");
    EXPECT_EQ(o[0][2].as_text(), "");
    EXPECT_EQ(o[0][3].as_text(), "");
    EXPECT_EQ(o[0][4].as_int(), 600);
    EXPECT_EQ(o[0][5].as_int(), 0);
    auto lines = db->fetch_or_empty(
        "SELECT item, subtotal, piece_uid FROM order_items WHERE oid = ? ORDER BY id", {oid});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0].as_text(), "襯衫");
    EXPECT_EQ(lines[1][1].as_int(), 400);
    // The page hands out a piece id even though the test never set one; later updates and photo
    // bindings rely on it.
    EXPECT_FALSE(lines[0][2].as_text().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events WHERE oid = ?", {oid}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ? AND staff = '阿美'", {oid}), 1);
    // The chosen staff name is also remembered outside the order, in the UI settings.
    EXPECT_EQ(read_ui_settings()["last_order_staff"], "阿美");
    EXPECT_TRUE(has_toast("新訂單已建立！"));
    EXPECT_EQ(page->current_loaded_oid(), oid);
    EXPECT_FALSE(page->btn_save->isEnabled());
    // A late second confirmation stores nothing more: no save starts.
    page->finalize_submit("", 600);
    // No waiting is needed here: the refusal happens inside finalize_submit(), so the flag can be
    // read at once.
    EXPECT_FALSE(page->save_in_progress());
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    // A second save of the created order is refused.
    page->submit();
    // This refusal comes as a dialog and not as a toast, so the wait looks through the recorded
    // dialogs.
    EXPECT_TRUE(settled(page, [&] {
        for (const auto& s : DialogScript::shown())
            if (s.text.contains(q("該訂單已建立。"))) return true;
        return false;
    }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
}

// The page holds 600 and the checkout result says 550, so the difference of 50 has to land in
// `discount` while `total` and the single charge event both carry 550. The wallet journal stays
// empty because cash moves no balance.
TEST_F(OrderSaveTest, CashSaveWithCheckoutDiscountBooksOneCharge) {
    const std::string oid = fill_page();
    page->finalize_submit("現金", 550);
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    auto o = db->fetch_or_empty("SELECT payment_method, paid_at, total, discount FROM orders WHERE oid = ?",
                                {oid});
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0][0].as_text(), "現金");
    // An exact second can be expected only because the program's clock stands still at this time
    // during the test.
    EXPECT_EQ(o[0][1].as_text(), "2026-03-15 10:00:00");
    EXPECT_EQ(o[0][2].as_int(), 550);
    EXPECT_EQ(o[0][3].as_int(), 50);
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events WHERE oid = ? AND kind = 'charge'", {oid}), 1);
    EXPECT_EQ(count("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {oid}), 550);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE oid = ?", {oid}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_logs"), 0);
    EXPECT_EQ(page->total_from_label(), 550);
}

// The order, its lines, the payment event and the wallet deduction have to succeed or fail
// together. The first half checks that a refused deduction leaves no trace in any of the four
// tables, the second that the same page can then be saved under the same number.
TEST_F(OrderSaveTest, WalletSaveDeductsAndRefusedDeductionStoresNothing) {
    const std::string oid = fill_page();
    // Changed behind the page's back, after fill_page() set 1000. The page cannot know of it, so
    // the refusal has to come from the balance the store reads during the save: 500 does not cover
    // 600.
    exec("UPDATE customers SET balance = 500 WHERE id = '00001'");  // fell below 600 meanwhile
    page->finalize_submit("儲值金", 600, false, wallet::BalanceDeduction{"00001", 600, "訂單:" + oid});
    ASSERT_TRUE(toast_after_save("，未扣款"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_logs"), 0);
    EXPECT_EQ(count("SELECT balance FROM customers WHERE id = '00001'"), 500);
    EXPECT_TRUE(toasts().back().endsWith(q("，未扣款")));
    // A refused save has to leave the page ready for another try: the button works and no order
    // counts as loaded, otherwise the next save would be turned away as already created.
    EXPECT_TRUE(page->btn_save->isEnabled());
    EXPECT_FALSE(page->current_loaded_oid());

    exec("UPDATE customers SET balance = 1000 WHERE id = '00001'");
    page->finalize_submit("儲值金", 600, false, wallet::BalanceDeduction{"00001", 600, "訂單:" + oid});
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ?", {oid}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE oid = ?", {oid}), 2);
    EXPECT_EQ(count("SELECT balance FROM customers WHERE id = '00001'"), 400);
    auto j = db->fetch_or_empty("SELECT trans_type, amount, balance_after, note FROM transaction_logs");
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0][0].as_text(), "消費");
    // The two books use opposite signs: the wallet journal records the deduction as -600 with 1000
    // - 600 = 400 left, while the payment event of the order counts +600 received.
    EXPECT_EQ(j[0][1].as_int(), -600);
    EXPECT_EQ(j[0][2].as_int(), 400);
    EXPECT_EQ(j[0][3].as_text(), "訂單:" + oid);
    EXPECT_EQ(count("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {oid}), 600);
}

TEST_F(OrderSaveTest, DateChecksRefuseBeforeAnythingIsStored) {
    fill_page();
    // Each row breaks one rule: a thirteenth month, a fortieth day of March in the expected pickup
    // date, and a pickup one day before the drop-off. `exp` ticks the box that puts the expected
    // date into use.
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
        // Looked up straight after submit(), without waiting, because these checks refuse before a
        // confirmation or a worker is involved.
        EXPECT_TRUE(has_toast(c.toast)) << c.toast;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
}

TEST_F(OrderSaveTest, AmountsPastTheBoundAreRefusedAndNothingIsStored) {
    // Inserted by hand instead of through fill_page(), which would set the balance to 1000. With
    // 300,000,000 the wallet covers the whole sum, so a refusal can only come from the bound on
    // amounts and not from a short balance.
    exec("INSERT INTO customers (id, name, phone, balance) VALUES ('00001', '王小明', '0912', 300000000)");
    page->gen_oid();
    page->set_customer({"00001", "王小明", "0912"});
    // Each line alone is exactly at the bound and still allowed; only the sum of the two, twice
    // the bound, goes past it.
    page->add_service_item("大衣", "乾洗", MAX_MONEY_AMOUNT);
    page->add_service_item("皮衣", "乾洗", MAX_MONEY_AMOUNT);
    const std::string oid = from_q(page->lbl_oid->text());
    // Refused on the page, before any checkout is opened.
    page->submit();
    EXPECT_TRUE(has_toast("金額超出範圍(上限 $100,000,000)"));
    EXPECT_EQ(payment_dialog(), nullptr);
    // And by the store when a checkout result carries it all the same.
    page->finalize_submit("儲值金", 2 * MAX_MONEY_AMOUNT, false,
                          wallet::BalanceDeduction{"00001", 2 * MAX_MONEY_AMOUNT, "訂單:" + oid});
    ASSERT_TRUE(eventually([&] { return !page->save_in_progress(); }));
    // The page's own refusal already left a toast with the same wording about the range, so
    // searching all toasts would prove nothing about the store. The last one is read instead, and
    // it exists for certain because of that earlier toast.
    ASSERT_TRUE(eventually([&] { return toasts().back().contains(q("，訂單未建立")); }));
    EXPECT_TRUE(toasts().back().contains(q("金額超出範圍")));
    EXPECT_TRUE(toasts().back().endsWith(q("，未扣款")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_logs"), 0);
    EXPECT_EQ(count("SELECT balance FROM customers WHERE id = '00001'"), 300000000);
    EXPECT_TRUE(page->btn_save->isEnabled());
}

// The paid order stands at 200 + 300 = 500 and gains a piece of 150. The new total is 650 and the
// question has to ask for the missing 150, while the payment method, the payment time, the status
// and the storage fee of 30 stay as they were.
TEST_F(OrderSaveTest, UpdateOfAPaidOrderAsksAndKeepsPieceIds) {
    add_order("202603100001", "00001", 500);
    exec(
        "UPDATE orders SET date = '2026-03-10', payment_method = '現金', paid_at = '2026-03-10 09:00:00', "
        "storage_fee = 30 "
        "WHERE oid = '202603100001'");
    add_line("202603100001", "襯衫", 200, 1, "aaaa000001");
    add_line("202603100001", "外套", 300, 1, "aaaa000002");
    page->load_order("202603100001");
    page->enter_edit_mode();
    page->add_service_item("褲子", "水洗", 150);
    DialogScript::push_button(QMessageBox::Ok);  // uncoloured pieces
    DialogScript::push_button(QMessageBox::Ok);  // price change
    // The same method opens and closes an edit: the first call made the loaded order editable,
    // this second one saves it. Both answers have to be queued by now.
    page->enter_edit_mode();                     // "更新"
    // Two confirmations, each handing over on a real timer, then the worker.
    ASSERT_TRUE(toast_after_save("訂單更新成功！"));
    bool asked = false;
    for (const auto& s : DialogScript::shown())
        asked = asked || (s.title == q("已收款訂單改價") && s.text.contains(q("需向顧客【補收 $150】")));
    EXPECT_TRUE(asked);
    auto o = db->fetch_or_empty(
        "SELECT total, payment_method, paid_at, status, storage_fee FROM orders WHERE oid = '202603100001'");
    EXPECT_EQ(o[0][0].as_int(), 650);
    EXPECT_EQ(o[0][1].as_text(), "現金");
    EXPECT_EQ(o[0][2].as_text(), "2026-03-10 09:00:00");
    EXPECT_EQ(o[0][3].as_text(), "待出");
    EXPECT_EQ(o[0][4].as_int(), 30);
    auto lines =
        db->fetch_or_empty("SELECT piece_uid FROM order_items WHERE oid = '202603100001' ORDER BY id");
    ASSERT_EQ(lines.size(), 3u);
    // Lines are compared in id order. The two old pieces have to come back with the ids they had,
    // since photos are bound by piece id; the added piece follows as the third row.
    EXPECT_EQ(lines[0][0].as_text(), "aaaa000001");
    EXPECT_EQ(lines[1][0].as_text(), "aaaa000002");
    EXPECT_TRUE(has_toast("訂單更新成功！"));
    EXPECT_FALSE(page->is_edit_mode());
}

TEST_F(OrderSaveTest, NumberTakenMeanwhileMovesToNextNumberWithOwnPhotosOnly) {
    const std::string oid = fill_page();
    // Taken from the page before the save, because the photo has to be bound to the very id that
    // the stored line will carry.
    const std::string own_uid = page->current_items()[0].piece_uid;
    add_photo(oid, own_uid, "photo_own.jpg");
    phone_takes(oid);
    add_photo(oid, "ffff000001", "phone_1.jpg");  // the phone's own piece
    add_photo(oid, "", "phone_whole.jpg");        // and the phone order's whole-order photo
    // The deduction note still names the old number, as a checkout opened earlier would have
    // written it. The save has to rewrite it along with the number, which the journal check below
    // confirms.
    page->finalize_submit("儲值金", 600, false, wallet::BalanceDeduction{"00001", 600, "訂單:" + oid});
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    const std::string next = next_of(oid);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ? AND cust_id = '00001'", {next}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE oid = ?", {next}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ? AND cust_id = '00002'", {oid}), 1);
    EXPECT_EQ(db->fetch_or_empty("SELECT note FROM transaction_logs")[0][0].as_text(), "訂單:" + next);
    // Only the photo bound to a piece of this page moves. The photo of the phone's piece and the
    // unbound one belong to the order that took the number first, so both rows and both files have
    // to stay where they are.
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_photos WHERE oid = ?", {next}), 1);
    auto stayed =
        db->fetch_or_empty("SELECT file_name FROM order_photos WHERE oid = ? ORDER BY file_name", {oid});
    ASSERT_EQ(stayed.size(), 2u);
    EXPECT_EQ(stayed[0][0].as_text(), "phone_1.jpg");
    EXPECT_EQ(stayed[1][0].as_text(), "phone_whole.jpg");
    EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / next / "photo_own.jpg"));
    EXPECT_FALSE(std::filesystem::exists(config::PHOTO_DIR() / oid / "photo_own.jpg"));
    EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / oid / "phone_1.jpg"));
    EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / oid / "phone_whole.jpg"));
    EXPECT_EQ(from_q(page->lbl_oid->text()), next);
    EXPECT_EQ(page->current_loaded_oid(), next);
    EXPECT_TRUE(has_toast(next.c_str()));
}

// The workspace open on the new order, the portal's state and the phone's
// QR follow the new number; a phone still on the old QR files under it too.
TEST_F(OrderSaveTest, RenumberedSaveMovesThePortalWorkspaceAndQrToTheNewNumber) {
    const std::string oid = fill_page();
    auto* ws = ui::open_photo_workspace(page, *app, oid, {});
    ASSERT_NE(ws, nullptr);
    ASSERT_GT(net::PhotoChannel::port(), 0);
    // Brings up the QR window. Its address contains the order number and a key, which is why it
    // has to be read once before the save and again after it.
    ws->upload_phone();
    auto* win = ws->findChild<ui::PhoneUploadWindow*>();
    ASSERT_NE(win, nullptr);
    const std::string old_url = win->url();
    phone_takes(oid);
    // No deduction is passed, since cash does not touch the wallet. The number was taken just
    // above, so this save is forced to move on to the next one.
    page->finalize_submit("現金", 600, false, std::nullopt);
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    const std::string next = next_of(oid);

    EXPECT_EQ(ws->oid(), next);
    EXPECT_EQ(net::MobilePortalState::current_oid().value_or(""), next);
    ASSERT_TRUE(net::MobilePortalState::photo_workspace());
    EXPECT_EQ(net::MobilePortalState::photo_workspace()->oid, next);
    EXPECT_EQ(net::MobilePortalState::current_workspace_dir(), (config::PHOTO_DIR() / next).string());
    EXPECT_NE(win->url().find("/p/" + next + "?k="), std::string::npos) << win->url();
    // The new address has to carry a key that is accepted for the new number, not just the new
    // number in its path. Adding 3 skips the characters "?k=" and leaves the bare key.
    EXPECT_TRUE(net::PhotoChannel::check_ticket(next, "", win->url().substr(win->url().find("?k=") + 3)));

    httplib::Client cli("127.0.0.1", net::PhotoChannel::port());
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray jpg;
    QBuffer buf(&jpg);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG");
    // Cut from "/p/" onward because the client already knows host and port. It is the address from
    // before the renumbering, and its upload has to be filed under the new number, with nothing
    // left under the old one.
    auto res =
        cli.Post(old_url.substr(old_url.find("/p/")),
                 httplib::MultipartFormDataItems{{"photos", jpg.toStdString(), "a.jpg", "image/jpeg"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_photos WHERE oid = ?", {next}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_photos WHERE oid = ?", {oid}), 0);
    // Taken down in the order of use: first the workspace, then the server it relied on, then any
    // resync still under way, so that none of it runs on into the next test.
    delete ws;
    net::PhotoChannel::stop();
    ui::join_workspace_resyncs();
}

// The number is checked again before the checkout opens, not only when the order is stored. That
// way the customer already pays under the number the order will keep; the label shows it while the
// dialog is still open.
TEST_F(OrderSaveTest, CheckoutOpensUnderTheNextNumberWhenTheShownOneIsTaken) {
    settings([](Json& s) { s["payment_workflow"] = "pre"; });
    ASSERT_TRUE(payment_methods::add_payment_method(*db, "轉帳", "#123456", 0));
    const std::string oid = fill_page();
    phone_takes(oid);
    DialogScript::push_button(QMessageBox::Ok);  // uncoloured pieces
    page->submit();
    ASSERT_TRUE(eventually([&] { return payment_dialog() != nullptr; }));
    const std::string next = next_of(oid);
    EXPECT_EQ(from_q(page->lbl_oid->text()), next);
    EXPECT_TRUE(has_toast(next.c_str()));
    auto* d = payment_dialog();
    ASSERT_NE(d, nullptr);
    pay_with(d, q("轉帳"));
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ? AND payment_method = '轉帳'", {next}), 1);
    EXPECT_EQ(count("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {next}), 600);
}

// The balance chip follows the checkout's own re-read of the wallet.
TEST_F(OrderSaveTest, BalanceChipFollowsTheCheckoutsWalletCheck) {
    settings([](Json& s) { s["payment_workflow"] = "pre"; });
    fill_page();
    // Looks the label up anew on each call, so it does not matter whether the page changes the
    // chip or builds a new one. An empty string means that no balance chip is shown.
    auto chip = [&] {
        for (auto* l : page->f_cust_info->findChildren<QLabel*>(QStringLiteral("chip_text")))
            if (l->text().startsWith(q("餘額"))) return l->text();
        return QString();
    };
    EXPECT_EQ(chip(), q("餘額 $1,000"));
    DialogScript::push_button(QMessageBox::Ok);  // uncoloured pieces
    page->submit();
    ASSERT_TRUE(eventually([&] { return payment_dialog() != nullptr; }));
    // Both the page and the open checkout still know 1000. Paying 600 has to fail on the fresh
    // value of 400, and that value then has to reach the chip and the dialog's header.
    exec("UPDATE customers SET balance = 400 WHERE id = '00001'");  // spent at another counter
    payment_dialog()->select_wallet();
    payment_dialog()->process_payment(q("儲值金扣款"));
    EXPECT_TRUE(shown_dialog("餘額不足", "儲值金不足,已取消結帳(未扣款)"));
    EXPECT_EQ(chip(), q("餘額 $400"));
    // The checkout's header and its wallet card name the same balance.
    auto* header = payment_dialog()->findChild<QLabel*>(QStringLiteral("header_balance"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), q("$400"));

    // Topped up meanwhile, the payment goes through; the chip then shows
    // what the store holds after the deduction.
    payment_dialog()->close();
    // 1100 is a value the page has never seen. 1100 - 600 = 500 can therefore appear on the chip
    // only if it was read from the store; counting down from the known 400 or 1000 would give
    // another number.
    exec("UPDATE customers SET balance = 1100 WHERE id = '00001'");
    page->finalize_submit("儲值金", 600, false,
                          wallet::BalanceDeduction{"00001", 600, "訂單:" + from_q(page->lbl_oid->text())});
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    EXPECT_EQ(count("SELECT balance FROM customers WHERE id = '00001'"), 500);
    EXPECT_EQ(chip(), q("餘額 $500"));
}

TEST_F(OrderSaveTest, NoFreeNumberRefusesTheSave) {
    const std::string oid = fill_page();
    phone_takes(oid);
    // A table that cannot be read: no number can be issued.
    exec("DROP TABLE payment_records");
    // The replacement table has none of the expected columns, so the search for a free number
    // cannot tell which ones payments already name. It has to give up instead of guessing; the one
    // order left afterwards is the phone's.
    exec("CREATE TABLE payment_records (junk TEXT)");
    page->finalize_submit("", 600);
    ASSERT_TRUE(toast_after_save("無法取得新單號,請稍後再試"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_TRUE(page->btn_save->isEnabled());
}

TEST_F(OrderSaveTest, NumberNamedByAnotherScanPaymentIsSkipped) {
    settings([](Json& s) { s["payment_workflow"] = "post"; });
    const std::string oid = fill_page();
    // No order exists under this number, only a successful scan payment that names it. That alone
    // has to reserve it, or the new order would be linked to somebody else's money. Both the
    // issuing of numbers and the save have to skip it.
    exec(
        "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, timestamp) "
        "VALUES (?, ?, 'linepay', 300, 'success', '', '2026-03-15 09:59:00')",
        {oid, oid + "_0123456789ab"});
    EXPECT_NE(order_numbers::next_order_id(*db), oid);  // the phone's next number
    DialogScript::push_button(QMessageBox::Ok);
    page->submit();
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ?", {oid}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ?", {next_of(oid)}), 1);
}

// For scan payments the money is already taken by the platform when the save runs, so a failed
// save may not be treated like a cancelled checkout. The page keeps the payment, and the tests
// look at what it still allows in that state.
class ScanPaidSaveTest : public OrderSaveTest {
protected:
    // Opens the checkout, lets the platform record a scan payment for the
    // page's number and pays; the save then fails by `break_save`.
    void scan_pay_then_fail(const std::function<void()>& break_save) {
        settings([](Json& s) { s["payment_workflow"] = "pre"; });
        ASSERT_TRUE(payment_methods::add_payment_method(*db, "掃碼", "#123456", 0));
        oid = fill_page();
        DialogScript::push_button(QMessageBox::Ok);  // uncoloured pieces
        page->submit();
        ASSERT_TRUE(eventually([&] { return payment_dialog() != nullptr; }));
        auto* d = payment_dialog();
        // Recorded only once the checkout is open. Earlier, the page would see its number named by
        // a payment and move on to the next. The amount of 600 and the number both match the page,
        // so the record counts as this checkout's own.
        exec(
            "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, timestamp) "
            "VALUES (?, ?, 'linepay', 600, 'success', '付款成功', '2026-03-15 10:00:00')",
            {oid, oid + "_0123456789ab"});
        // Runs between opening the checkout and paying, so that the checkout itself works and only
        // the storing of the order fails.
        break_save();
        pay_with(d, q("掃碼"));
        ASSERT_TRUE(settled(page, [&] { return page->has_kept_payment(); }));
    }
    // A member and not a return value, because the `break_save` callbacks read it while
    // scan_pay_then_fail() is still running.
    std::string oid;
};

TEST_F(ScanPaidSaveTest, FailedSaveKeepsThePaymentAndRetriesWithoutSecondCheckout) {
    scan_pay_then_fail([this] { db->enter_maintenance("測試"); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_TRUE(shown_dialog("付款待對帳", "平台已扣款，訂單尚未建立。"));
    EXPECT_TRUE(shown_dialog("付款待對帳", "請勿再次掃碼；按「建立訂單」重試，或到支付紀錄核對。"));
    EXPECT_TRUE(page->has_kept_payment());
    // The fields are locked because the paid amount has to keep matching the pieces, yet the save
    // button stays usable as the way to retry.
    EXPECT_FALSE(page->editable());
    EXPECT_TRUE(page->btn_save->isEnabled());
    EXPECT_FALSE(page->leave_warning().empty());
    // Clearing asks first; declining keeps everything.
    DialogScript::push_button(QMessageBox::No);
    page->btn_clear->click();
    EXPECT_EQ(page->current_items().size(), 2u);
    EXPECT_TRUE(page->has_kept_payment());

    db->leave_maintenance();
    // With a payment kept, submit() goes straight to storing the order. A second checkout could
    // charge the customer twice, so none may be open, and payment_records still holds its single
    // row.
    page->submit();
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    EXPECT_EQ(payment_dialog(), nullptr);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM orders WHERE oid = ? AND payment_method = '掃碼' AND total = 600", {oid}),
        1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_records"), 1);
    EXPECT_FALSE(page->has_kept_payment());
    EXPECT_EQ(page->current_loaded_oid(), oid);
}

// The opposite of the cash and wallet saves, which move to the next number when theirs is taken.
// The platform's record names this number, so moving would part the order from its payment; the
// page keeps both and reports the clash.
TEST_F(ScanPaidSaveTest, ScanMoneyKeepsItsNumberEvenWhenTaken) {
    scan_pay_then_fail([this] { phone_takes(oid); });
    EXPECT_EQ(from_q(page->lbl_oid->text()), oid);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ?", {next_of(oid)}), 0);
    EXPECT_TRUE(shown_dialog("付款待對帳", "已被其他訂單使用"));
    EXPECT_TRUE(page->has_kept_payment());
    // Showing the page again fetches no other number for it.
    app->show_frame("OrderPage");
    // Lets the short delay after showing the page pass on the test's clock, so that a number
    // lookup, if one is due, has started before the next line waits for it to end.
    app->timers().advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(eventually([&] { return !page->number_lookup_running(); }));
    EXPECT_EQ(from_q(page->lbl_oid->text()), oid);
    // Leaving warns that the payment has no order yet, and stays when declined.
    app->show_frame("CustomerPage");
    EXPECT_TRUE(shown_dialog("警告", "尚未建立訂單"));
    EXPECT_EQ(app->current_page_name, std::optional<std::string>("OrderPage"));
}

// No payment_workflow is set here, so the page asks each time whether to pay now or at pickup. The
// two choices are tried one after the other on the same page and number.
TEST_F(OrderSaveTest, ChoicePopupSavesUnpaidOrOpensTheCheckoutAfter100ms) {
    auto choice_popup = [] {
        QWidget* popup = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == q("pay_choice_popup") && w->isVisible()) popup = w;
            for (auto* c : w->findChildren<QWidget*>(q("pay_choice_popup")))
                if (c->isVisible()) popup = c;
        }
        return popup;
    };
    // Each round asks about the missing colours again, so one answer is queued per call. Leaving
    // through click() skips the failure at the end, which is reached only when no button carries
    // the text.
    auto choose = [&](const char* button) {
        DialogScript::push_button(QMessageBox::Ok);  // uncoloured pieces
        page->submit();
        ASSERT_TRUE(eventually([&] { return choice_popup() != nullptr; }));
        QWidget* popup = choice_popup();
        for (auto* b : popup->findChildren<QPushButton*>())
            if (b->text().contains(q(button))) return b->click();
        FAIL() << button;
    };
    const std::string oid = fill_page();
    choose("現在付款");
    EXPECT_EQ(payment_dialog(), nullptr);  // not before 100 ms
    // The delay runs on the program's own timers, so the test steps over it exactly and can check
    // both sides: no dialog before the 100 ms, an open one right after.
    app->timers().advance(std::chrono::milliseconds(100));
    auto* d = payment_dialog();
    ASSERT_NE(d, nullptr);
    d->close();  // closing the checkout saves nothing
    EXPECT_FALSE(page->save_in_progress());
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_TRUE(page->btn_save->isEnabled());

    choose("取件時付款");
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM orders WHERE oid = ? AND payment_method = '' AND total = 600", {oid}), 1);
}

// A second press of 建立訂單 and the save hotkey, queued as input behind the
// first press, reach the page while the first save lets the fields finish:
// they are refused, one checkout opens and one order is stored.
TEST_F(OrderSaveTest, PressAndHotkeyQueuedBehindTheFirstSaveOpenOneCheckout) {
    start_program();  // the program's own hotkeys
    settings([](Json& s) { s["payment_workflow"] = "pre"; });
    ASSERT_TRUE(payment_methods::add_payment_method(*db, "轉帳", "#123456", 0));
    app->resize(1200, 800);
    app->show();
    app->activateWindow();
    // The window has to be active, otherwise there is no focus widget to receive the key events
    // below and the hotkey would not fire.
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get(), WINDOW_WAIT_MS));
    app->show_frame("OrderPage");
    ASSERT_TRUE(eventually([&] { return page->btn_save->isVisible() && !page->number_lookup_running(); }));
    const std::string oid = fill_page();
    page->e_date->setFocus();  // a field the save makes finish its edit
    // Enough answers for every uncoloured-pieces question a save could ask.
    for (int i = 0; i < 3; ++i) DialogScript::push_button(QMessageBox::Ok);

    const QPointF at = QRectF(page->btn_save->rect()).center();
    // Posted events wait in the queue until the event loop runs, so all of the input is lined up
    // before the first press is handled. A simulated click would be delivered at once and finish
    // before the second one existed. Qt owns and deletes posted events, hence the plain `new`.
    auto post_press = [&] {
        for (const QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(
                page->btn_save, new QMouseEvent(t, at, page->btn_save->mapToGlobal(at), Qt::LeftButton,
                                                t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                Qt::NoModifier));
    };
    post_press();  // the first press
    post_press();  // the second
    for (const QEvent::Type t : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(QApplication::focusWidget(),
                                    new QKeyEvent(t, Qt::Key_S, Qt::ControlModifier));

    ASSERT_TRUE(eventually([&] { return payment_dialog() != nullptr; }));
    // Removes the answers nobody asked for, so that a later question does not receive a stray one.
    while (DialogScript::take_button()) {
    }
    int asked = 0;
    // Counts how often the colour question came up. With three answers ready, a second save that
    // got past the guard would be answered too and show up here as 2.
    for (const auto& s : DialogScript::shown()) asked += s.title == q("有品項未標顏色") ? 1 : 0;
    EXPECT_EQ(asked, 1) << "one save went past the checks";
    int checkouts = 0;
    // Counted by hand, because payment_dialog() stops at the first visible dialog and would hide a
    // second one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<shell::PaymentDialog*>(w) && w->isVisible()) ++checkouts;
    EXPECT_EQ(checkouts, 1);

    pay_with(payment_dialog(), q("轉帳"));
    ASSERT_TRUE(toast_after_save("新訂單已建立！"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ? AND payment_method = '轉帳'", {oid}), 1);
    EXPECT_EQ(count("SELECT SUM(amount) FROM payment_events"), 600);
    EXPECT_EQ(payment_dialog(), nullptr) << "no second checkout stands";
}

// The price question depends on the difference to the paid 500: 120 + 300 = 420 asks for a refund
// of 80, while 200 + 300 leaves the total unchanged and has to pass without a question.
TEST_F(OrderSaveTest, PaidUpdateAsksForRefundOrNothing) {
    struct Case {
        const char* oid;
        const char* new_price;  // first line, was 200
        const char* asked;      // empty: no question
    } cases[] = {
        {"202603100001", "120", "需向顧客【退還 $80】"},
        {"202603100002", "200", ""},
    };
    for (const auto& c : cases) {
        add_order(c.oid, "00001", 500);
        exec("UPDATE orders SET date = '2026-03-10', payment_method = '現金' WHERE oid = ?", {c.oid});
        // Both pieces have a colour, so the question about missing colours stays out and only the
        // price question can appear.
        add_line(c.oid, "襯衫", 200, 1, "", "白色");
        add_line(c.oid, "外套", 300, 1, "", "黑色");
        // Forgets the dialogs of the previous round; otherwise the first order's price question
        // would be counted for the second, which may not ask.
        DialogScript::clear();
        page->load_order(c.oid);
        page->enter_edit_mode();
        page->set_piece_price(0, q(c.new_price));
        if (*c.asked) DialogScript::push_button(QMessageBox::Ok);
        page->enter_edit_mode();  // "更新"
        ASSERT_TRUE(toast_after_save("訂單更新成功！")) << c.oid;
        bool asked = false;
        for (const auto& s : DialogScript::shown()) asked = asked || s.title == q("已收款訂單改價");
        EXPECT_EQ(asked, *c.asked != 0) << c.oid;
        if (*c.asked) {
            EXPECT_TRUE(shown_dialog("已收款訂單改價", c.asked)) << c.oid;
        }
        EXPECT_EQ(count("SELECT total FROM orders WHERE oid = ?", {c.oid}), 300 + std::stoll(c.new_price));
        EXPECT_TRUE(has_toast("訂單更新成功！")) << c.oid;
    }
}

// An edit saved after the phone, on its own connection, picked the paid
// order up with a storage fee or voided it: the failure toast tells why on
// its second line; an order still there keeps the page in edit mode with the
// pickup's total, a gone one leaves a fresh new-order page.
TEST_F(OrderSaveTest, EditSavedAfterThePhoneChangedTheOrderSaysWhy) {
    // A second connection to the same database file plays the phone, so its changes reach the
    // store without the page hearing of them.
    DatabaseManager phone(config::DB_FILE(), false);
    const struct {
        const char* oid;
        bool gone;
    } cases[] = {{"202603100001", false}, {"202603100002", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        add_order(c.oid, "00001", 500);
        exec(
            "UPDATE orders SET date = '2026-03-10', payment_method = '現金', paid_at = '2026-03-10 09:00:00' "
            "WHERE oid = ?",
            {c.oid});
        add_line(c.oid, "襯衫", 200, 1, "", "白色");
        add_line(c.oid, "外套", 300, 1, "", "黑色");
        DialogScript::clear();
        page->load_order(c.oid);
        page->enter_edit_mode();
        // Brings the edit to 260 + 300 = 560, a total that differs from both the 500 loaded and
        // the 540 after the pickup, so each check below shows whose value was stored.
        page->set_piece_price(0, q("260"));
        if (c.gone) {
            order_delete::DeleteRequest r;
            r.oids = {c.oid};
            r.reason = std::string(order_delete::REASON_PENDING_LIST);
            // The marks describe the order as the phone sees it right now. The deletion is handed
            // them so it acts on the current state, and it has to succeed for this case to mean
            // anything.
            r.seen = ledger::order_marks(phone, r.oids).value_or(ledger::OrderMarks{});
            ASSERT_TRUE(order_delete::delete_orders(phone, r));
        } else {
            pickup::ShipRequest r;
            r.oids = {c.oid};
            r.method = "現金";
            // The order itself is already paid, so the pickup collects only the storage fee of 40;
            // the stored total then becomes 500 + 40 = 540.
            r.final_total = 40;
            r.storage_fee = 40;
            ASSERT_TRUE(pickup::finalize_ship(phone, r));
            DialogScript::push_button(QMessageBox::Ok);  // the paid order's price change
        }
        page->enter_edit_mode();  // "更新"
        const std::string why =
            "儲存失敗：資料庫交易未完成，訂單未建立\n" + order_save::changed_elsewhere_message(c.oid);
        ASSERT_TRUE(toast_after_save(why.c_str()));
        EXPECT_FALSE(has_toast("訂單更新成功！"));
        EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = ?", {c.oid}), c.gone ? 0 : 1);
        EXPECT_EQ(page->is_edit_mode(), !c.gone);
        if (c.gone) {
            EXPECT_EQ(page->form_state(), ui::FormState::new_order);
            EXPECT_TRUE(page->current_items().empty());
            EXPECT_NE(page->lbl_oid->text(), q(c.oid));
            EXPECT_TRUE(page->btn_save->isEnabled());
        } else {
            // The pickup's figures have to survive: total 540, fee 40 and events adding up to 540.
            // The edit's 560 may not appear in the store, though its price of 260 is still on the
            // page for the user to deal with.
            EXPECT_EQ(count("SELECT total FROM orders WHERE oid = ?", {c.oid}), 540);
            EXPECT_EQ(count("SELECT storage_fee FROM orders WHERE oid = ?", {c.oid}), 40);
            EXPECT_EQ(count("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {c.oid}), 540);
            EXPECT_EQ(page->current_items()[0].price, 260) << "the edit stays on the page";
        }
    }
}

}  // namespace
}  // namespace tw::test
