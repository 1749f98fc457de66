// The supplier tab: cards, search and pins, the editor and the delete.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "store/clock.h"
#include "store/suppliers.h"
#include "support/qt/artefact.h"
#include "ui/backoffice/backoffice_fixture.h"
#include "ui/backoffice/list_pager.h"
#include "ui/backoffice/supplier_tab.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Suppliers are written straight into the store and appear as cards after load_suppliers. The
// tests then work the cards by the object names of their labels and buttons. Cards are listed
// newest first, with pinned ones ahead, and the indexes into cards depend on that order.
class SupplierTabTest : public BackofficeTest {
protected:
    void SetUp() override {
        BackofficeTest::SetUp();
        page->switch_tab("suppliers");
        tab = page->supplier_tab;
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null tab.
        ASSERT_NE(tab, nullptr);
    }
    // The highest id is that of the row just inserted, as long as ids only grow. The default items
    // text is an empty JSON list.
    int64_t add(const std::string& name, const std::string& desc = "[]", const std::string& phone = "") {
        exec("INSERT INTO suppliers (name, phone, items_desc, note) VALUES (?, ?, ?, '')",
             {name, phone, desc});
        return scalar("SELECT MAX(id) FROM suppliers");
    }
    // Gives the names on the current page only, in card order, without the blanks the labels may
    // carry around them.
    QStringList card_names() {
        QStringList out;
        for (QFrame* c : tab->cards) out << c->findChild<QLabel*>(q("supplier_name"))->text().trimmed();
        return out;
    }
    QStringList texts(QFrame* card, const char* name) {
        QStringList out;
        for (auto* l : card->findChildren<QLabel*>(q(name))) out << l->text();
        return out;
    }
    void click(QFrame* card, const char* button) { card->findChild<QPushButton*>(q(button))->click(); }
    // Null once the editor has closed, so it also serves to wait for that.
    ui::SupplierEditor* editor() { return open_popup<ui::SupplierEditor>("SupplierEditor"); }
    ui::SupplierTab* tab = nullptr;
};

TEST_F(SupplierTabTest, CardsPagesPinsAndSearch) {
    // Twelve suppliers at ten a page, newest first, leave S2 and S1 for page 2.
    for (int i = 1; i <= 12; ++i) add("S" + std::to_string(i));
    tab->load_suppliers();
    EXPECT_EQ(tab->cards.size(), 10u);
    EXPECT_EQ(page->pagers["suppliers"]->label->text(), q("第 1 / 2 頁  (每頁 10 筆 / 共 12 筆)"));
    page->change_page("suppliers", 1);
    EXPECT_EQ(card_names(), (QStringList{q("S2"), q("S1")}));
    click(tab->cards[1], "btn_pin_supplier");  // S1 from page 2
    // Pinning moves S1 to the front of page 1 and pushes S3 over to page 2. The page shown
    // therefore stays the second one and still has two cards.
    EXPECT_EQ(tab->cards.size(), 2u);
    page->change_page("suppliers", -1);
    EXPECT_EQ(card_names().front(), q("S1"));

    add("大同", R"([{"name": "洗劑一桶", "price": "350"}])", "02-2345");
    // The blanks around the text are dropped. Neither search text occurs in the name 大同: 洗劑 is
    // found in its items and 2345 in its phone number.
    tab->search_entry->setText(q("  洗劑 "));
    QTest::keyClick(tab->search_entry, Qt::Key_Return);
    EXPECT_EQ(card_names(), QStringList{q("大同")});
    tab->search_entry->setText(q("2345"));
    tab->search();
    EXPECT_EQ(card_names(), QStringList{q("大同")});
    tab->search_entry->clear();
    tab->search();
    // An empty search lists all 13 suppliers again, which fills the first page.
    EXPECT_EQ(tab->cards.size(), 10u);

    // Maintenance: the pin is refused and says so.
    db->enter_maintenance("系統更新中");
    // Card 0 is the pinned S1, so this press tries to pin a second supplier. The sum of 1 below
    // proves that neither that pin was stored nor the old one lost.
    click(tab->cards[1], "btn_pin_supplier");
    EXPECT_EQ(last_toast(), q("寫入失敗,資料未變動"));
    db->leave_maintenance();
    EXPECT_EQ(scalar("SELECT SUM(is_pinned) FROM suppliers"), 1);
}

TEST_F(SupplierTabTest, CardShowsContactsItemsAndNote) {
    // The first item has 20 characters, to be cut on the card, two of the four have no price, and
    // the email is empty.
    exec(
        "INSERT INTO suppliers (name, phone, items_desc, note, line_id, email, address) VALUES "
        "('大同', '02-1', ?, '月結', '@dt', '', '台北市')",
        {std::string(R"([{"name": "一二三四五六七八九十一二三四五六七八九十", "price": ""}, )"
                     R"({"name": "洗劑一桶", "price": "350"}, {"name": "衣架", "price": "2"}, )"
                     R"({"name": "標籤", "price": ""}])")});
    // The older plain text, one item per line. Its blank line must not count, which leaves three
    // items.
    add("老廠商", "衣架\n\n洗劑\n標籤");
    add("空的", "[]");
    tab->load_suppliers();
    ASSERT_EQ(tab->cards.size(), 3u);
    // Newest first puts 空的 at 0, 老廠商 at 1 and 大同 at 2.
    QFrame* full = tab->cards[2];
    // The long name is cut to 14 characters plus "..", while the short ones stay whole.
    EXPECT_EQ(texts(full, "supplier_item"), (QStringList{q("• 一二三四五六七八九十一二三四.."),
                                                         q("• 洗劑一桶"), q("• 衣架"), q("• 標籤")}));
    // Two labels for four items: an item without a price gets no price label, not an empty one.
    EXPECT_EQ(texts(full, "supplier_price"), (QStringList{q("$350"), q("$2")}));
    QStringList all;
    for (auto* l : full->findChildren<QLabel*>()) all << l->text();
    EXPECT_TRUE(all.contains(q(" LINE: @dt")));
    EXPECT_TRUE(all.contains(q(" 地址: 台北市")));
    EXPECT_TRUE(all.contains(q("備註: 月結")));
    // An empty field leaves out its whole line, label text included.
    EXPECT_FALSE(all.join(q("|")).contains(q("Email")));
    EXPECT_EQ(texts(tab->cards[1], "supplier_item").size(), 3);
    save_artefact(full, QStringLiteral("supplier_card"));
    EXPECT_TRUE(texts(tab->cards[0], "supplier_item").isEmpty());
}

// Takes one editor through refusals, the row limit and a store that rejects the write, then checks
// that older lists survive being edited.
TEST_F(SupplierTabTest, EditorRowsLimitAndSave) {
    tab->manage_supplier_dialog(std::nullopt);
    auto* ed = editor();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->windowTitle(), q("新增廠商"));
    EXPECT_EQ(ed->item_rows.size(), 1u);
    ed->save();
    EXPECT_EQ(last_toast(), q("請輸入廠商名稱"));
    // The editor opens with one row, so 14 more reach the limit of 15 and the next is refused.
    for (int i = 1; i < 15; ++i) EXPECT_TRUE(ed->add_item_row());
    EXPECT_FALSE(ed->add_item_row());
    EXPECT_EQ(last_toast(), q("品項已達 15 項上限，若有更多請另新增廠商圖卡"));
    EXPECT_EQ(ed->item_rows.size(), 15u);
    ed->name->setText(q(" 大同 "));
    ed->item_rows[0].name->setText(q("洗劑一桶"));
    ed->item_rows[0].price->setText(q(" 350 "));
    // A row with a price but no name. The stored list below has only 洗劑一桶, so such a row is
    // dropped on saving.
    ed->item_rows[1].price->setText(q("沒名字"));
    ASSERT_TRUE(eventually([&] { return ed->isVisible() && ed->body_frame()->isVisible(); }));
    save_artefact(ed, QStringLiteral("supplier_editor"));

    db->enter_maintenance("系統更新中");
    ed->save();
    EXPECT_EQ(last_toast(), q("寫入失敗,資料未變動"));
    // After a failed write the editor stays open with what was typed, and the same input is saved
    // once maintenance ends.
    EXPECT_TRUE(ed->isVisible());
    db->leave_maintenance();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM suppliers"), 0);

    ed->save();
    EXPECT_EQ(last_toast(), q("已新增廠商"));
    // Column 1 is items_desc. The price typed as " 350 " is stored trimmed.
    EXPECT_EQ(db->fetch_or_empty("SELECT name, items_desc FROM suppliers")[0][1].as_text(),
              R"([{"name": "洗劑一桶", "price": "350"}])");
    ASSERT_EQ(tab->cards.size(), 1u);

    // An older three-line list opens as three rows and is saved as JSON;
    // a twenty-line one opens 15 rows and keeps all twenty.
    const int64_t three = add("三行", "衣架\n洗劑\n標籤");
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += "品項" + std::to_string(i) + "\n";
    const int64_t many = add("二十行", twenty);
    // Each case has the supplier's id, the rows the editor shows and the items stored afterwards.
    // For the long list these are 15 and 20, so saving must carry along the five items that have
    // no row.
    for (const auto& [id, rows, stored] : {std::tuple{three, 3u, 3u}, std::tuple{many, 15u, 20u}}) {
        tab->load_suppliers();
        QFrame* card = nullptr;
        // The card is found by the supplier's name, so this does not depend on how the cards are
        // sorted.
        for (QFrame* c : tab->cards)
            if (c->findChild<QLabel*>(q("supplier_name"))->text().trimmed() ==
                to_q(db->fetch_or_empty("SELECT name FROM suppliers WHERE id = ?", {id})[0][0].as_text()))
                card = c;
        ASSERT_NE(card, nullptr);
        click(card, "btn_edit_supplier");
        ed = editor();
        ASSERT_NE(ed, nullptr);
        EXPECT_EQ(ed->windowTitle(), q("編輯廠商"));
        EXPECT_EQ(ed->item_rows.size(), rows);
        ed->save();
        EXPECT_EQ(last_toast(), q("廠商資料已更新"));
        // Without this wait, the editor() call in the next round could return the one that is
        // still closing.
        ASSERT_TRUE(eventually([&] { return editor() == nullptr; }));
        const std::string desc =
            db->fetch_or_empty("SELECT items_desc FROM suppliers WHERE id = ?", {id})[0][0].as_text();
        EXPECT_EQ(desc.front(), '[');
        EXPECT_EQ(suppliers::read_items(desc).size(), stored);
    }
}

TEST_F(SupplierTabTest, DeleteAsksFirst) {
    add("甲");
    tab->load_suppliers();
    // The answer must be queued before the click that brings up the question.
    DialogScript::push_button(QMessageBox::Ok);
    click(tab->cards[0], "btn_delete_supplier");
    ASSERT_TRUE(eventually([&] { return tab->cards.empty(); }));
    auto confirm = shown("dialog:confirm");
    // Exactly one question, which names the supplier and says that the deletion is final.
    ASSERT_EQ(confirm.size(), 1u);
    EXPECT_EQ(confirm[0].text, q("確定要刪除廠商「甲」嗎？\n此操作無法復原。"));
    EXPECT_EQ(last_toast(), q("已刪除廠商「甲」"));
}

}  // namespace
}  // namespace tw::test
