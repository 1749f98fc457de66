// The customer page's tag manager and the detail's tag picker and chips.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QtTest>

#include "shell/emoji_text.h"
#include "store/catalogue.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "support/qt/find_widgets.h"
#include "ui/customer_page_fixture.h"
#include "ui/customers/tag_manager.h"

namespace tw::test {
namespace {

// A shown button's text carries its emoji as an icon.
QString shown_text(QPushButton* b) {
    return shell::strip_color_emoji(b->text()).trimmed();
}

// The first visible button with this object name, compared by its text without emoji. An empty
// text accepts any button, and hidden buttons count as absent.
QPushButton* button_named(QWidget* root, const QString& name, const QString& text = {}) {
    for (auto* b : root->findChildren<QPushButton*>(name))
        if (!b->isHidden() && (text.isEmpty() || shown_text(b) == text)) return b;
    return nullptr;
}

// The visible buttons in child order, so a test can compare a whole row of chips at once.
QStringList button_texts(QWidget* root, const char* name) {
    QStringList out;
    for (auto* b : root->findChildren<QPushButton*>(QString::fromUtf8(name)))
        if (!b->isHidden()) out << shown_text(b);
    return out;
}

// Opens the manager by its button on the page, so that the selection is handed over as it is for
// staff.
class CustomerTagWindowsTest : public CustomerPageTest {
protected:
    ui::TagManagerDialog* open_manager() {
        page->findChild<QPushButton*>(QStringLiteral("btn_tag_manager"))->click();
        return open_window<ui::TagManagerDialog>();
    }
};

TEST_F(CustomerTagWindowsTest, ManagerDefinesDeletesAndPutsTagsOnTheSelection) {
    // Of these four, one has VIP already, one has another tag and one has none. The tag 超VIP
    // contains the letters VIP without being that tag.
    add_customer("00001", "王小明", "0911", 0, "VIP,常客");
    add_customer("00002", "李大華", "0922", 0, "常客");
    add_customer("00003", "陳美麗", "0933");
    add_customer("00004", "超VIP", "0944", 0, "超VIP");
    // Clears the tags already in the store, so the library can be compared as an exact list.
    exec("DELETE FROM global_tags");
    exec("INSERT INTO global_tags (name) VALUES ('VIP'), ('常客')");
    // Customers and tags were written directly to the store, so the page has to read them before a
    // row can be selected.
    page->on_show();
    select("00002");

    auto* m = open_manager();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->windowTitle(), q("全域標籤管理 & 批量操作"));
    // Starts with the page's selection.
    EXPECT_EQ(button_texts(m, "selected_customer"), QStringList{q("李大華 (00002)")});
    EXPECT_EQ(m->customers()->topLevelItemCount(), 4);

    // Defining: refusals stay in the window, a good name reaches the filter box.
    m->tag_entry()->setText(q("一二三四五六七八九十一"));
    // The name has 11 characters, one more than allowed. The next one has blanks around it and is
    // stored without them.
    m->define_tag();
    EXPECT_EQ(last_toast(), q("標籤名稱最多 10 字"));
    m->tag_entry()->setText(q(" 月結 "));
    m->define_tag();
    EXPECT_EQ(last_toast(), q("已新增至全域庫"));
    EXPECT_EQ(m->library_shown(), (std::vector<std::string>{"VIP", "常客", "月結"}));
    // findText gives an index, or -1 if the entry is missing.
    EXPECT_GE(page->filter_box->findText(q("月結")), 0);

    // Putting VIP on three customers of whom one has it.
    m->apply(customer_tags::Change::put);
    EXPECT_EQ(last_toast(), q("請先在左側選擇一個標籤"));
    m->choose_tag("VIP");
    // All four phone numbers contain 09, so the search leaves every customer in the list.
    m->search_entry()->setText(q("09"));
    for (int i = 0; i < m->customers()->topLevelItemCount(); ++i) {
        auto* item = m->customers()->topLevelItem(i);
        if (item->text(0) == q("00001") || item->text(0) == q("00003"))
            emit m->customers()->itemDoubleClicked(item, 0);
    }
    EXPECT_EQ(m->selection().size(), 3u);
    button_named(m, QStringLiteral("btn_put_tag"))->click();
    // 00001 has VIP already, so two of the three selected customers are changed.
    EXPECT_EQ(last_toast(), q("完成！已更新 2 筆資料"));
    // A new tag goes to the end after a comma, and a customer without tags gets no leading comma.
    EXPECT_EQ(cell("SELECT tags FROM customers WHERE id = '00002'"), "常客,VIP");
    EXPECT_EQ(cell("SELECT tags FROM customers WHERE id = '00003'"), "VIP");
    // The detail of the shown customer is redrawn.
    EXPECT_TRUE(button_texts(page->detail, "tag_button").contains(q("VIP ✕")));

    save_artefact(m, QStringLiteral("tag_manager"));

    // One press removes a customer from the selection.
    button_named(m, QStringLiteral("selected_customer"), q("陳美麗 (00003)"))->click();
    EXPECT_EQ(m->selection().size(), 2u);

    // Deleting VIP cleans whole tags only, after the confirmation.
    shell::seam::DialogScript::push_button(QMessageBox::Ok);
    m->delete_tag("VIP");
    // The three are 00001, 00002 and 00003: the deletion goes through all customers, not only the
    // two still selected. 超VIP is compared as a whole tag and stays.
    ASSERT_TRUE(eventually([&] { return last_toast() == q("已刪除標籤，並清理了 3 位顧客的殘留紀錄"); }));
    EXPECT_EQ(cell("SELECT tags FROM customers WHERE id = '00001'"), "常客");
    EXPECT_EQ(cell("SELECT tags FROM customers WHERE id = '00004'"), "超VIP");
    EXPECT_EQ(page->filter_box->findText(q("VIP")), -1);
    EXPECT_EQ(m->library_shown(), (std::vector<std::string>{"常客", "月結"}));
}

// Adds a tag through the picker, then removes one while the stored tags have moved on from those
// drawn.
TEST_F(CustomerTagWindowsTest, DetailAddsAndRemovesTagsFromTheStoredText) {
    add_customer("00001", "王小明", "0911", 0, "常客");
    exec("DELETE FROM global_tags");
    exec("INSERT INTO global_tags (name) VALUES ('常客'), ('VIP')");
    page->on_show();
    select("00001");

    page->detail->findChild<QPushButton*>(QStringLiteral("btn_add_tag"))->click();
    auto* pick = open_window<ui::SelectTagDialog>();
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(button_texts(pick, "tag_option"), (QStringList{q("常客 (已加入)"), q("VIP")}));
    // A tag the customer has is still offered, but marked and disabled, so it cannot be added
    // twice.
    EXPECT_FALSE(button_named(pick, QStringLiteral("tag_option"), q("常客 (已加入)"))->isEnabled());
    // The dialog may be deleted when it closes. The guarded pointer then turns null, where the
    // plain one would dangle.
    QPointer<QWidget> gone(pick);
    button_named(pick, QStringLiteral("tag_option"), q("VIP"))->click();
    ASSERT_TRUE(eventually([&] { return gone.isNull() || !gone->isVisible(); }));
    EXPECT_EQ(cell("SELECT tags FROM customers WHERE id = '00001'"), "常客,VIP");
    EXPECT_EQ(button_texts(page->detail, "tag_button"), (QStringList{q("常客 ✕"), q("VIP ✕")}));

    // Another window adds a tag while the detail still shows the older list:
    // removing a chip there keeps that tag.
    const std::vector<std::string> drawn{"常客", "VIP"};
    exec("UPDATE customers SET tags = '常客,VIP,月結' WHERE id = '00001'");
    page->remove_tag_single("00001", drawn, "常客");
    // The stored 常客,VIP,月結 without 常客 gives VIP,月結. Working from the drawn list would have written
    // VIP alone and lost 月結.
    EXPECT_EQ(cell("SELECT tags FROM customers WHERE id = '00001'"), "VIP,月結");
    // The detail is redrawn from the stored text, so the tag added elsewhere now shows too.
    EXPECT_EQ(button_texts(page->detail, "tag_button"), (QStringList{q("VIP ✕"), q("月結 ✕")}));
}

}  // namespace
}  // namespace tw::test
