// The intake page: loading, pricing states, scanned codes, unsaved work,
// the order number, photos of removed pieces and the customer chips.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QtTest>
#include <filesystem>
#include <fstream>
#include <thread>

#include "order_page_fixture.h"
#include "shell/label_printing.h"
#include "shell/popup.h"
#include "store/photos.h"
#include "support/qt/dialog_waits.h"

namespace tw::test {
namespace {

// Takes the list as an argument, so a test can check one snapshot several times or ask again for
// later messages. Part of the text is enough for a match.
bool has_toast(const std::vector<QString>& toasts, const QString& part) {
    return std::any_of(toasts.begin(), toasts.end(), [&](const QString& t) { return t.contains(part); });
}

// Writes a file into the order's photo folder and binds it to `key`: a piece id, or an empty
// string for a photo of the whole order. The content is not a real image, which is enough for
// tests that look at records and at whether the file exists.
void add_photo(DatabaseManager& db, const std::string& oid, const std::string& key, const std::string& file) {
    auto dir = config::PHOTO_DIR() / oid;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / file) << "jpg";
    ASSERT_TRUE(photos::add_order_photo(db, oid, key, file));
}

// Maps file name to bound key, so one comparison checks which photos are left and what they belong
// to. The key is read from `item_name`, which holds a piece id here.
std::map<std::string, std::string> photo_keys(DatabaseManager& db, const std::string& oid) {
    std::map<std::string, std::string> out;
    for (const auto& r : photos::get_order_photos(db, oid)) out[r.file_name] = r.item_name;
    return out;
}

TEST_F(OrderPageTest, LoadingAnOrderGivesBackItsPieces) {
    // The negative reduction of -30 is a surcharge, and the page words it as "本單加價 $30".
    add_order("202603100001", "00001", 440, -30);
    add_line("202603100001", "襯衫", 150, 3, "", "", "", "領口黃");
    add_line("202603100001", "褲子", 90, 1, "0a1b2c3d4e", "黑色");
    add_line("202603100001", "外套", 170, 1, "", "", "深藍");
    // This unsaved piece shows that a failed load leaves the page as it was. The later load of a
    // real order replaces it.
    page->add_service_item("毛衣", "水洗", 80);
    const QString oid_before = page->lbl_oid->text();
    page->load_order("209901010001");  // no such order: nothing changes
    EXPECT_EQ(page->lbl_oid->text(), oid_before);
    EXPECT_EQ(page->current_items().size(), 1u);
    EXPECT_FALSE(page->current_loaded_oid());

    page->load_order("202603100001");
    const auto& items = page->current_items();
    ASSERT_EQ(items.size(), 5u);
    // A line of quantity 3 becomes three pieces. The first carries the database id of the line and
    // the others have none, so one stored line is not claimed by three pieces.
    EXPECT_TRUE(items[0].item_id.has_value());
    EXPECT_FALSE(items[1].item_id.has_value());
    // The line was stored without a piece id, so the pieces get ids of their own on loading. They
    // must differ, since photos are bound by them.
    EXPECT_NE(items[0].piece_uid, items[1].piece_uid);
    // The summary of the line is copied to its pieces; the third one is checked here.
    EXPECT_EQ(items[2].summary, "領口黃");
    EXPECT_EQ(items[3].piece_uid, "0a1b2c3d4e");
    EXPECT_EQ(items[3].tag, "黑色");
    // The tag joins two values with a comma. An empty first value is written as "NONE", so the
    // second keeps its place.
    EXPECT_EQ(items[4].tag, "NONE,深藍");
    // View state: stored total, form locked, nothing unsaved.
    EXPECT_EQ(page->form_state(), ui::FormState::view);
    EXPECT_EQ(page->lbl_oid->text(), q("202603100001"));
    EXPECT_EQ(page->lbl_tot->text(), q("總額: $440"));
    EXPECT_EQ(page->total_from_label(), 440);
    EXPECT_EQ(page->lbl_count->text(), q("共 5 件"));
    EXPECT_EQ(page->lbl_discount_status->text(), q("本單加價 $30"));
    EXPECT_EQ(page->lbl_cust->text(), q("王小明 / 0912"));
    EXPECT_FALSE(page->btn_save->isEnabled());
    EXPECT_FALSE(page->e_date->isEnabled());
    EXPECT_FALSE(page->btn_menu->isEnabled());
    EXPECT_FALSE(page->btn_sel_cust->isEnabled());
    EXPECT_FALSE(page->has_unsaved());
    // Groups: 襯衫 ×3 as one group row, then two plain rows.
    EXPECT_EQ(page->row_frames.size(), 3u);
    auto* pill = page->row_frames[0]->findChild<QLabel*>(QStringLiteral("group_pill"));
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), q("×3"));
    // A piece row in the view state has no delete button; the summaries stay open.
    EXPECT_EQ(page->row_frames[1]->findChild<QPushButton*>(QStringLiteral("piece_delete")), nullptr);
    // Summaries can be changed without unlocking the order, as they are written on their own by
    // `save_summary`. The price stays locked, since it affects the total.
    EXPECT_TRUE(page->row_frames[1]->findChild<QLineEdit*>(QStringLiteral("summary_entry"))->isEnabled());
    EXPECT_FALSE(page->row_frames[1]->findChild<QLineEdit*>(QStringLiteral("price_entry"))->isEnabled());
}

TEST_F(OrderPageTest, BagOrderLoadsInBagMode) {
    add_order("202603100002", "00001", 399);
    // The bag itself is stored as an ordinary line, with the method 袋洗 and the colour BAG_MASTER.
    // The page puts itself in bag mode from such a line, and the garments that belong to the bag
    // are stored at price 0.
    exec(
        "INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal) "
        "VALUES ('202603100002', '🛍️ 大袋', '袋洗', 'BAG_MASTER', '無', 399, 1, 399)");
    add_line("202603100002", "襯衫", 0, 3);
    page->load_order("202603100002");
    EXPECT_TRUE(page->bag_mode_active());
    // `isVisibleTo(page)` tells whether the label would show if the page were shown. `isVisible`
    // would be false for a page not on screen, whatever the label's own state.
    EXPECT_TRUE(page->lbl_mode_status->isVisibleTo(page));
    EXPECT_TRUE(page->current_items()[0].is_bag_master());
    // The page holds four pieces, the bag and three shirts, but the bag is left out of the count.
    EXPECT_EQ(page->lbl_count->text(), q("共 3 件"));
    page->clear();
    EXPECT_FALSE(page->bag_mode_active());
    EXPECT_FALSE(page->lbl_mode_status->isVisibleTo(page));
}

TEST_F(OrderPageTest, EditStateKeepsTheStoredReduction) {
    // These settings are chosen to disturb the total if they were applied to a stored order: the
    // minimum charge would raise it to 2000, rounding by 100 would move 450, and a new rush fee
    // would be worked out from 30 instead of the stored 100.
    settings([](Json& s) {
        s["min_charge_enabled"] = true;
        s["min_charge_amount"] = 2000;
        s["cash_round_unit"] = 100;
        s["rush_enabled"] = true;
        s["rush_amount"] = 30;
    });
    // The stored figures are total 450, reduction 50 and rush fee 100. With a piece of 500 this
    // means 500 + 100 - 150 = 450, so the reduction kept while editing is 150.
    add_order("202603100003", "00001", 450, 50, 100);
    add_line("202603100003", "大衣", 500);
    page->load_order("202603100003");
    EXPECT_TRUE(page->chk_rush->isChecked());
    EXPECT_EQ(page->total_from_label(), 450);
    page->enter_edit_mode();
    EXPECT_EQ(page->form_state(), ui::FormState::edit);
    EXPECT_TRUE(page->has_unsaved());
    EXPECT_FALSE(page->btn_save->isEnabled());
    EXPECT_TRUE(page->btn_menu->isEnabled());
    // Unlocking alone must not change the amount the customer was told.
    EXPECT_EQ(page->total_from_label(), 450);
    page->chk_rush->setChecked(false);
    // Without the rush fee the sum is 500 - 150 = 350; the kept reduction stays as it is.
    EXPECT_EQ(page->total_from_label(), 350);
    EXPECT_EQ(page->current_rush_fee(), 0);
    page->chk_rush->setChecked(true);
    page->add_service_item("襯衫", "水洗", 100);
    // The new shirt adds its full price: 500 + 100 + 100 - 150 = 550. The rush fee returns as the
    // stored 100.
    EXPECT_EQ(page->total_from_label(), 550);
    EXPECT_EQ(page->current_rush_fee(), 100);
    // A picked-up order cannot be unlocked.
    add_order("202603100004", "00001", 100, 0, 0, "已取件");
    page->load_order("202603100004");
    page->enter_edit_mode();
    // Asking for edit mode is ignored for this order, so the form stays locked and a caller has to
    // check the state afterwards.
    EXPECT_EQ(page->form_state(), ui::FormState::view);
}

TEST_F(OrderPageTest, NewOrderFollowsTheCustomersMemberLevel) {
    settings([](Json& s) {
        // Both levels ask for one order and give the same discount, so the customer qualifies for
        // both. The expected result is 金卡, the first in the list.
        s["grading_system"] = Json::parse(R"({"enabled": true, "levels": [
            {"name": "金卡", "discount": 0.9, "count_enabled": true, "count": 1},
            {"name": "同價", "discount": 0.9, "count_enabled": true, "count": 1}]})");
    });
    exec(
        "INSERT INTO customers (id, name, phone, balance) VALUES ('00001', '王小明', '0912', 0), "
        "('00002', '李小華', '0922', 0)");
    // This one order brings customer 00001 to the required count of 1. Customer 00002 has none and
    // gets no level.
    add_order("202603100005", "00001", 100);
    page->add_service_item("襯衫", "水洗", 100);
    page->set_customer({"00001", "王小明", "0912"});
    EXPECT_EQ(page->lbl_discount_status->text(), q("✨ 金卡 (9折)"));
    EXPECT_TRUE(has_toast(toasts(), q("已自動套用【金卡】優惠！")));
    // The piece was added before the customer was chosen, so choosing has to price the order
    // again: 100 × 0.9 = 90.
    EXPECT_EQ(page->total_from_label(), 90);
    EXPECT_EQ(page->lbl_disc->text(), q("原價 $100　會員9折　省 $10"));
    EXPECT_TRUE(page->btn_history->isEnabled());
    page->set_customer({"00002", "李小華", "0922"});
    // Changing to a customer without a level must take the earlier discount back, otherwise the
    // second customer would pay 90.
    EXPECT_EQ(page->total_from_label(), 100);
    EXPECT_TRUE(page->lbl_discount_status->text().isEmpty());
    EXPECT_TRUE(page->has_unsaved());
}

TEST_F(OrderPageTest, ScannedCodes) {
    add_order("202603100006", "00001", 100);
    add_line("202603100006", "襯衫", 100);
    // Unsaved work (a chosen customer is enough) refuses the scan.
    page->set_customer({"00009", "陳", "0933"});
    page->handle_scanned_data("202603100006");
    EXPECT_TRUE(has_toast(toasts(), q("收到單號 202603100006，但目前有未儲存變更，請先儲存或清空版面！")));
    EXPECT_FALSE(page->current_loaded_oid());
    page->clear();
    // No such order: the fail sound and the page unchanged.
    shell::seam::played_sounds().clear();
    page->handle_scanned_data("202603109999");
    EXPECT_TRUE(has_toast(toasts(), q("查無單號 202603109999，請確認條碼")));
    EXPECT_TRUE(shell::seam::played_sounds().contains(q("scan_fail")));
    EXPECT_FALSE(page->current_loaded_oid());
    // From the reader thread, through the UI thread's queue.
    std::thread reader([this] { page->on_barcode_scanned("202603100006"); });
    reader.join();
    // The handed-over code is dealt with when the UI thread runs its events, which the polling
    // allows.
    ASSERT_TRUE(eventually([&] { return page->current_loaded_oid().has_value(); }));
    EXPECT_EQ(page->current_loaded_oid(), std::optional<std::string>("202603100006"));
    EXPECT_EQ(app->current_page_name, std::optional<std::string>("OrderPage"));
    EXPECT_TRUE(shell::seam::played_sounds().contains(q("scan")));
    EXPECT_TRUE(has_toast(toasts(), q("已載入掃描單號：202603100006")));
    // Viewing another stored order does not block a scan; editing does.
    add_order("202603100007", "00001", 50);
    page->handle_scanned_data("202603100007");
    EXPECT_EQ(page->current_loaded_oid(), std::optional<std::string>("202603100007"));
    // Unlocking counts as unsaved work even before a field is changed, so the next scan is refused
    // and the order being edited stays on the page.
    page->enter_edit_mode();
    page->handle_scanned_data("202603100006");
    EXPECT_EQ(page->current_loaded_oid(), std::optional<std::string>("202603100007"));
}

TEST_F(OrderPageTest, ClearDiscardsOnlyThePhotosOfThisPagesPieces) {
    page->clear();
    const std::string oid = from_q(page->lbl_oid->text());
    // The first free number on the test's day, 2026-03-15. The number checks at the end of this
    // test build on it.
    ASSERT_EQ(oid, "202603150001");
    page->add_service_item("襯衫", "水洗", 100);
    // Makes a second piece like the first. They form one group, which the removal below needs.
    page->add_piece_like(0);
    const std::string kept_piece = page->current_items()[0].piece_uid;
    const std::string removed = page->current_items()[1].piece_uid;
    // The four photos cover the cases `clear` has to tell apart: a piece on the page, a piece
    // removed from it, the order as a whole, and a piece id this page has not had.
    add_photo(*db, oid, kept_piece, "mine.jpg");
    add_photo(*db, oid, removed, "removed.jpg");
    add_photo(*db, oid, "", "whole.jpg");
    add_photo(*db, oid, "9999999999", "portal.jpg");
    // "－" on the group removes the last piece and leaves its photo bound.
    page->remove_group_piece(page->piece_groups()[0]);
    ASSERT_EQ(page->current_items().size(), 1u);
    // Confirms that the photo is still bound to the removed piece. `clear` therefore cannot go by
    // the pieces now on the page; it has to remember the removed ones too.
    ASSERT_EQ(photo_keys(*db, oid)["removed.jpg"], removed);
    ASSERT_NO_FATAL_FAILURE(page->clear());
    // Just the photo with the foreign piece id is left, as it belongs to work done elsewhere under
    // the same number.
    EXPECT_EQ(photo_keys(*db, oid), (std::map<std::string, std::string>{{"portal.jpg", "9999999999"}}));
    EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / oid / "portal.jpg"));
    // Discarding covers the file on disk as well as the record.
    EXPECT_FALSE(std::filesystem::exists(config::PHOTO_DIR() / oid / "mine.jpg"));
    EXPECT_EQ(page->lbl_oid->text(), q("202603150001"));  // still free: the same number again

    // Another window stored an order under the number: its photos stay.
    page->add_service_item("襯衫", "水洗", 100);
    add_photo(*db, oid, page->current_items()[0].piece_uid, "theirs.jpg");
    // An order now exists under the number shown on the page, so the photos may belong to it.
    // `clear` then deletes none of them, and both portal.jpg and theirs.jpg are left.
    add_order(oid, "00001", 100);
    page->clear();
    EXPECT_EQ(photo_keys(*db, oid).size(), 2u);
    // With 0001 taken, the cleared page moves on to the next number.
    EXPECT_EQ(page->lbl_oid->text(), q("202603150002"));
}

TEST_F(OrderPageTest, DeletingAPieceUnbindsItsPhotos) {
    page->clear();
    const std::string oid = from_q(page->lbl_oid->text());
    page->add_service_item("襯衫", "水洗", 100);
    page->add_piece_like(0);
    ASSERT_EQ(page->current_items().size(), 2u);
    // The pieces are copied, because the deletion below changes the page's list and references
    // into it would no longer fit.
    const auto a = page->current_items()[0], b = page->current_items()[1];
    add_photo(*db, oid, a.piece_uid, "a.jpg");
    add_photo(*db, oid, b.piece_uid, "b.jpg");
    // Queued before the click, so the question finds its answer waiting. The deletion happens
    // after the answer, hence the polling below.
    shell::seam::DialogScript::push_button(QMessageBox::Yes);
    page->on_click_del(0);
    ASSERT_TRUE(eventually([&] { return page->current_items().size() == 1; }));
    EXPECT_EQ(page->current_items()[0].piece_uid, b.piece_uid);
    // The photo of the deleted piece is kept with an empty key, which makes it a photo of the
    // whole order. The photo of the other piece keeps its key.
    EXPECT_EQ(photo_keys(*db, oid),
              (std::map<std::string, std::string>{{"a.jpg", ""}, {"b.jpg", b.piece_uid}}));
    EXPECT_EQ(page->total_from_label(), 100);

    // Deleting the bag master leaves bag mode; the garments stay at 0.
    page->activate_bag_mode("大袋", 399);
    // In bag mode the bag price replaces the prices of the garments: 399 is charged and not 399 +
    // 100.
    EXPECT_EQ(page->total_from_label(), 399);
    shell::seam::DialogScript::push_button(QMessageBox::Yes);
    // Index 0 is now the bag itself, which goes in front of the garments.
    page->on_click_del(0);
    ASSERT_TRUE(eventually([&] { return !page->bag_mode_active(); }));
    EXPECT_FALSE(page->lbl_mode_status->isVisibleTo(page));
    EXPECT_EQ(page->total_from_label(), 0);
    EXPECT_TRUE(has_toast(toasts(), q("袋洗模式已解除")));
    // Cancelled: nothing goes.
    shell::seam::DialogScript::push_button(QMessageBox::Cancel);
    page->on_click_del(0);
    // Waits until the question has been asked and answered. Without it the count below would hold
    // simply because nothing had happened yet.
    ASSERT_TRUE(dialogs_answered());
    EXPECT_EQ(page->current_items().size(), 1u);
}

TEST_F(OrderPageTest, NoOrderNumberMeansNoOrder) {
    // A deleted-orders archive the numbering cannot read.
    exec("DROP TABLE voided_orders");
    // The table exists again but has just the column `x`, and no rowid either, so a query for the
    // usual columns fails instead of finding an empty archive.
    exec("CREATE TABLE voided_orders (x TEXT PRIMARY KEY) WITHOUT ROWID");
    page->clear();
    // Dashes stand for "no number". The page does not make one up, since a guessed number could
    // already belong to a deleted order.
    EXPECT_EQ(page->lbl_oid->text(), q("---"));
    page->clear();
    const auto shown = toasts();
    // Two failed attempts in a row give one message, so a lasting fault does not fill the screen.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const QString& t) { return t.contains(q("無法取得新單號,請稍後再試")); }),
              1);
    page->add_service_item("襯衫", "水洗", 100);
    page->submit();
    // Submitting is an act of the user, so here the message comes again as the latest toast, even
    // though it was shown before.
    EXPECT_TRUE(toasts().back().contains(q("無法取得新單號,請稍後再試")));
}

TEST_F(OrderPageTest, SummaryOfAStoredPieceIsWrittenAtOnce) {
    add_order("202603100008", "00001", 400);
    add_line("202603100008", "襯衫", 100, 3);
    add_line("202603100008", "褲子", 100, 1, "0a1b2c3d4e");
    page->load_order("202603100008");
    // A piece made from a line without an id reaches the line by its id.
    EXPECT_TRUE(page->save_summary(0, "破洞"));
    EXPECT_TRUE(page->save_summary(3, "脫線"));
    auto rows = db->fetch_or_empty("SELECT summary FROM order_items WHERE oid = '202603100008' ORDER BY id");
    EXPECT_EQ(rows[0][0].as_text(), "破洞");
    EXPECT_EQ(rows[1][0].as_text(), "脫線");
    // A failed write keeps the text, says so and counts as unsaved work.
    exec("CREATE TRIGGER no_upd BEFORE UPDATE ON order_items BEGIN SELECT RAISE(ABORT, 'locked'); END");
    EXPECT_FALSE(page->save_summary(3, "污漬"));
    EXPECT_EQ(page->current_items()[3].summary, "污漬");
    EXPECT_TRUE(has_toast(toasts(), q("摘要儲存失敗")));
    // The text on the page and the stored text now differ, so leaving must ask first even though
    // the order is only being viewed.
    EXPECT_TRUE(page->has_unsaved());
    exec("DROP TRIGGER no_upd");
    EXPECT_TRUE(page->save_summary(3, "污漬"));
    // A successful second try clears the mark again, so the earlier unsaved state came from the
    // failed write alone.
    EXPECT_FALSE(page->has_unsaved());
    // A new order keeps summaries in memory only.
    page->clear();
    page->add_service_item("襯衫", "水洗", 100);
    // There is no stored line to update yet, and that counts as success. The text goes into the
    // database when the order itself is saved.
    EXPECT_TRUE(page->save_summary(0, "x"));
}

TEST_F(OrderPageTest, StrictModeUpdateKeepsTheLoadedStaff) {
    exec(
        "INSERT INTO staff (id, name, short_name, status) VALUES ('1', '林小美', '小美', '在職'), "
        "('2', '張大同', '大同', '在職'), ('3', '離開的', '離', '離職')");
    // Reads the staff list into the box. The entries are the short names of people with the status
    // 在職, so the third person is left out.
    page->on_show();
    QStringList names;
    for (int i = 0; i < page->cb_staff->count(); ++i) names << page->cb_staff->itemText(i);
    EXPECT_EQ(names, (QStringList{q("小美"), q("大同")}));
    EXPECT_TRUE(page->cb_staff->isEnabled());
    add_order("202603100009", "00001", 100, 0, 0, "待出", "大同");
    add_line("202603100009", "襯衫", 100);
    // Set after the staff box was filled and before the order is loaded, so loading and editing
    // both run in strict mode.
    settings([](Json& s) { s["operation_mode"] = "嚴格模式"; });
    page->load_order("202603100009");
    page->on_show();
    page->enter_edit_mode();
    EXPECT_FALSE(page->cb_staff->isEnabled());
    // The box is locked in strict mode, so the name has to come from the loaded order. Otherwise
    // saving an edit would replace 大同 by someone else or by nobody.
    EXPECT_EQ(page->staff_for_save(), "大同");
    page->clear();
    page->on_show();
    // With the order gone its name must go too. A new order in strict mode has no preset staff and
    // gives an empty name.
    EXPECT_EQ(page->staff_for_save(), "");
}

TEST_F(OrderPageTest, CustomerChips) {
    // The notes test the cut at 14 characters. The first has 15 once the spaces around it are
    // removed and is shortened with "…"; the second has exactly 14 and is shown whole.
    exec(
        "INSERT INTO customers (id, name, phone, balance, note, birthday) VALUES "
        "('00001', '王', '0912', 1500, ' 一二三四五六七八九十一二三四五 ', '1990-03-05'), "
        "('00002', '李', '0922', 0, '一二三四五六七八九十一二三四', '1990-04-05')");
    add_order("202603100010", "00001", 100);
    // One day before the test's day of 2026-03-15, so this order counts as overdue.
    exec("UPDATE orders SET expected_date = '2026-03-14' WHERE oid = '202603100010'");
    add_order("202603100011", "00001", 100);  // pending, no expected date: never overdue
    add_order("202603100012", "00001", 100, 0, 0, "已取件");
    auto chip_texts = [this] {
        QStringList out;
        for (auto* l : page->f_cust_info->findChildren<QLabel*>(QStringLiteral("chip_text")))
            out << l->text();
        return out;
    };
    page->update_cust_info_bar("00001");
    // Two of the three orders are still to be collected, one of them overdue, while the picked-up
    // one counts just as a visit. The birthday in March falls in the test's month.
    EXPECT_EQ(chip_texts(), (QStringList{q("餘額 $1,500"), q("待取 2 件 (1 件已逾期!)"), q("來店 3 次"),
                                         q("本月壽星"), q("備註: 一二三四五六七八九十一二三四…")}));
    EXPECT_TRUE(page->f_cust_info->isVisibleTo(page));
    // The chips of the first customer are removed with a deferred delete, which polling for
    // children would not notice. Delivering those deletes now keeps the old chips out of the next
    // list.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    page->update_cust_info_bar("00002");
    EXPECT_EQ(chip_texts(),
              (QStringList{q("餘額 $0"), q("來店 0 次"), q("備註: 一二三四五六七八九十一二三四")}));
    page->update_cust_info_bar("77777");
    // An id without a customer hides the whole bar, so the chips of the previous customer do not
    // stay on screen.
    EXPECT_FALSE(page->f_cust_info->isVisibleTo(page));
}

TEST_F(OrderPageTest, RowsGroupLikePiecesAndEditTogether) {
    page->clear();
    page->add_service_item("A", "水洗", 100);
    page->add_service_item("A", "水洗", 120);
    page->add_service_item("B", "水洗", 50);
    page->add_service_item("A", "水洗", 100);
    // Just neighbouring pieces are grouped, so the last A stays apart from the first two because B
    // lies between them. A different price does not split a group: 100 and 120 share a row, which
    // shows a price range.
    ASSERT_EQ(page->row_frames.size(), 3u);  // (A ×2) B A
    auto* price = page->row_frames[0]->findChild<QLabel*>(QStringLiteral("group_price"));
    EXPECT_EQ(price->text(), q("$100~$120"));
    EXPECT_EQ(page->row_frames[0]->findChild<QLabel*>(QStringLiteral("group_subtotal"))->text(), q("$220"));
    // "＋" on the single A row makes a second group of two, collapsed.
    page->row_frames[2]->findChild<QPushButton*>(QStringLiteral("piece_plus"))->click();
    // The number of rows stays at three although there is one piece more, as the new piece joins
    // its neighbour in a collapsed group.
    ASSERT_EQ(page->row_frames.size(), 3u);
    EXPECT_EQ(page->row_frames[2]->findChild<QLabel*>(QStringLiteral("group_pill"))->text(), q("×2"));
    EXPECT_EQ(page->lbl_count->text(), q("共 5 件"));
    // A shared summary typed on a collapsed group reaches every member.
    page->save_summary(0, "x", false);
    page->render_items();
    auto* shared = page->row_frames[0]->findChild<QLineEdit*>(QStringLiteral("group_summary"));
    // The field stays empty and a hint says that the pieces differ. Showing one member's text
    // could lead to it being written to the others.
    EXPECT_TRUE(shared->text().isEmpty());
    EXPECT_EQ(shared->placeholderText(), q("各件不同,可展開改"));
    shared->setText(q("同款"));
    // `setText` does not send `editingFinished`, so the signal that normally follows Enter or a
    // loss of focus is sent by hand.
    emit shared->editingFinished();
    EXPECT_EQ(page->current_items()[0].summary, "同款");
    EXPECT_EQ(page->current_items()[1].summary, "同款");
    // Expanding shows member rows numbered from 1.
    page->toggle_group(page->piece_groups()[0].gid());
    // The first group now takes three rows, its header and two members. With B and the second,
    // still collapsed, group this makes five.
    EXPECT_EQ(page->row_frames.size(), 5u);
    // Typing a price re-prices the order.
    auto* entry = page->row_frames[1]->findChild<QLineEdit*>(QStringLiteral("price_entry"));
    entry->setText(q("130"));
    emit entry->textEdited(entry->text());
    EXPECT_EQ(page->current_items()[0].price, 130);
    // The sum is 500. The total follows the typing without waiting for the field to be left.
    EXPECT_EQ(page->total_from_label(), 130 + 120 + 50 + 100 + 100);
    emit entry->textEdited(q("abc"));  // not a whole number: price stays
    EXPECT_EQ(page->current_items()[0].price, 130);
}

TEST_F(OrderPageTest, PriceFieldTakesOnlyAmountsWithinTheBound) {
    page->clear();
    page->add_service_item("襯衫", "水洗", 200);
    ASSERT_EQ(page->row_frames.size(), 1u);
    auto* entry = page->row_frames[0]->findChild<QLineEdit*>(QStringLiteral("price_entry"));
    ASSERT_NE(entry, nullptr);
    struct Case {
        const char* typed;
        const char* kept;
        int64_t price;
    };
    // Typed key by key: a sign never gets in, and the digit that would pass
    // the bound is refused.
    for (const Case& c :
         {Case{"-5", "5", 5}, Case{"99999999999", "99999999", 99'999'999}, Case{"$1,000", "$1,000", 1000}}) {
        entry->clear();
        // Keys go through the field's own input checks one at a time, which `setText` would pass
        // by.
        QTest::keyClicks(entry, q(c.typed));
        EXPECT_EQ(entry->text(), q(c.kept)) << c.typed;
        EXPECT_EQ(page->current_items()[0].price, c.price) << c.typed;
    }
    EXPECT_EQ(page->total_from_label(), 1000);
    // Sending the signal directly skips the keyboard checks, so this tests how the page itself
    // reads the text: full-width digits count as ordinary ones, giving 120.
    emit entry->textEdited(q("１２０"));  // full-width digits of a Chinese input method
    EXPECT_EQ(page->current_items()[0].price, 120);
    emit entry->textEdited(q("-5"));  // not through the keyboard: still not a price
    // The page checks the amount again behind the field, so a value arriving by another way leaves
    // the last good price in place.
    EXPECT_EQ(page->current_items()[0].price, 120);
}

TEST_F(OrderPageTest, ShowingThePageReadsTheShopsLists) {
    // The bag button depends on this setting, and both the setting and the bag type are in place
    // before `on_show` reads them.
    settings([](Json& s) { s["enable_bag_wash"] = true; });
    exec("INSERT INTO bag_types (name, price) VALUES ('大袋', 399)");
    page->on_show();
    EXPECT_TRUE(page->btn_bag->isVisibleTo(page));
    EXPECT_EQ(page->colors_map().at("白色"), "#FFFFFF");
    // The date field starts at the test's day, the same day the order numbers are built from.
    EXPECT_EQ(page->e_date->text(), q("2026-03-15"));
    // A colour met in a loaded order that the list lacks is added as white.
    add_order("202603100013", "00001", 100);
    add_line("202603100013", "襯衫", 100, 1, "", "霧金");
    page->load_order("202603100013");
    // The colour table needs an entry for a colour before it can be looked up with `at`, which
    // throws on an unknown key.
    EXPECT_EQ(page->colors_map().at("霧金"), "#FFFFFF");
    // Column grips trade weight between neighbours only.
    const auto w = page->current_weights();
    // A fixed header width makes the step from pixels to weight predictable: here 10 pixels are
    // worth 100 units of weight.
    page->f_header->resize(1060, 40);
    EXPECT_TRUE(page->drag_column(0, w[0], w[1], 10));
    // What one column gains its neighbour loses, so the sum of the weights stays the same and the
    // other columns do not move.
    EXPECT_EQ(page->current_weights()[0], w[0] + 100);
    EXPECT_EQ(page->current_weights()[1], w[1] - 100);
    // A drag that far to the left is refused and returns false, so a caller can tell that the
    // weights were not changed by it.
    EXPECT_FALSE(page->drag_column(0, w[0], w[1], -200));
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// Label printing works through `fields()`, its own view of the page. It gets copies of the pieces
// as text and may edit the notes; `render_items` on that view carries such edits back to the page.
TEST_F(OrderPageTest, LabelPrintingSeesThePiecesAndHandsBackEditedSummaries) {
    exec("INSERT INTO customers (id, name, phone) VALUES ('00001', '王小明', '0912')");
    page->clear();
    page->set_customer({"00001", "王小明", "0912"});
    page->add_service_item("襯衫", "水洗", 120);
    page->add_piece_like(0);
    page->add_service_item("褲子", "乾洗", 90);
    auto& f = page->fields();
    EXPECT_EQ(f.cust_data()->name, "王小明");
    EXPECT_EQ(f.shown_order_number(), "202603150001");
    EXPECT_EQ(f.current_loaded_oid(), "");
    // The total is 2 × 120 + 90 = 330, handed over as the text of the page's label and not as a
    // number.
    EXPECT_EQ(f.total_text(), "總額: $330");
    auto& items = f.current_items();
    ASSERT_EQ(items.size(), 3u);
    // The order of the values is fixed, since they are addressed by position: item, method,
    // pattern, unit price, quantity, subtotal and, at index 6, the summary.
    EXPECT_EQ(items[0].values, (std::vector<std::string>{"襯衫", "水洗", "無", "120", "1", "120", ""}));
    EXPECT_EQ(items[2].piece_uid, page->current_items()[2].piece_uid);
    auto groups = f.group_items();
    ASSERT_EQ(groups.size(), 2u);
    // A group lists positions in `items` and not piece ids, so the two lists belong together and
    // must come from the same state of the page.
    EXPECT_EQ(groups[0].indices, (std::vector<size_t>{0, 1}));
    // The review window edits a note and closes: the page takes it back.
    items[1].values[6] = "袖口破";
    f.render_items();
    EXPECT_EQ(page->current_items()[1].summary, "袖口破");
    // A copy handed out earlier never undoes a later edit on the page.
    page->save_summary(1, "袖口已補", false);
    // The view's copy still holds 袖口破 from before. Writing it back blindly would undo 袖口已補, so a
    // text is taken over only when it was changed in the view since it was handed out.
    f.render_items();
    EXPECT_EQ(page->current_items()[1].summary, "袖口已補");
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

TEST_F(OrderPageTest, ShowingANewOrderFetchesItsNumberAndTheHelpOpensOnce) {
    // A page that has not been shown yet has no number, so the one found below was fetched by
    // `on_show`.
    ASSERT_EQ(page->lbl_oid->text(), q("---"));
    page->on_show();
    // The number may arrive after `on_show` has returned, so the label is polled.
    ASSERT_TRUE(eventually([&] { return page->lbl_oid->text() == q("202603150001"); }));
    page->show_help_dialog();
    page->show_help_dialog();
    int open = 0;
    for (auto* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == q("收銀與打單操作說明")) ++open;
    // The second call must find the window of the first. Windows are counted by title and
    // visibility, so a second copy would give 2.
    EXPECT_EQ(open, 1);
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

TEST_F(OrderPageTest, ViewedPiecesShowTheirOwnPhotos) {
    add_order("202603100020", "00001", 200);
    add_line("202603100020", "襯衫", 100, 1, "0a1b2c3d4e", "白色");
    add_line("202603100020", "褲子", 100, 1, "1b2c3d4e5f");
    add_photo(*db, "202603100020", "0a1b2c3d4e", "a.jpg");
    add_photo(*db, "202603100020", "0a1b2c3d4e", "gone.jpg");
    // The file goes but its record stays, so the piece has two photos on record and one on disk.
    std::filesystem::remove(config::PHOTO_DIR() / "202603100020" / "gone.jpg");
    page->load_order("202603100020");
    ASSERT_EQ(page->row_frames.size(), 2u);
    auto* btn = page->row_frames[0]->findChild<QPushButton*>(QStringLiteral("photo_view_button"));
    ASSERT_NE(btn, nullptr);
    // The button counts records without looking at the disk, so it says 2 although the viewer will
    // show one card.
    EXPECT_TRUE(btn->text().contains(q("照片 2")));
    // A piece without photos has no button at all, so the lookup by name gives null.
    EXPECT_EQ(page->row_frames[1]->findChild<QPushButton*>(QStringLiteral("photo_view_button")), nullptr);
    btn->click();
    QWidget* viewer = nullptr;
    for (auto* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("piece_photo_viewer") && w->isVisible()) viewer = w;
    ASSERT_NE(viewer, nullptr);
    // The title names item, method and colour, so the user can see which piece the photos belong
    // to.
    EXPECT_EQ(viewer->windowTitle(), q("相片檢閱 - 襯衫 (水洗) - 白色"));
    EXPECT_EQ(viewer->findChildren<QFrame*>(QStringLiteral("photo_card")).size(), 1);  // missing file skipped
    viewer->close();
    // Called directly, as there is no button to click for this piece. The answer is a message and
    // not an empty viewer.
    page->view_item_photos(1);
    EXPECT_TRUE(toasts().back().contains(q("此項目目前無照片")));
}

}  // namespace
}  // namespace tw::test
