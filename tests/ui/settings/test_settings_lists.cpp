// The processing-methods, colours-and-patterns and member-grading/auto-tag
// tabs over a real store and settings file.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>

#include "store/catalogue.h"
#include "store/database.h"
#include "store/settings_lists.h"
#include "support/qt/dialog_waits.h"
#include "ui/services/service_page.h"
#include "ui/settings/colors_tab.h"
#include "ui/settings/crm_tabs.h"
#include "ui/settings/methods_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Drives the list tabs the way a user does: a helper finds a popup by its object name, fills it
// and presses its button, and the test then compares the table text with the database or the
// settings file. Tests call start() before db() or page(), since app has to exist by then.
class ListsTabTest : public SettingsPageTest {
protected:
    DatabaseManager& db() { return *app->db; }
    // Reads one column from top to bottom, so comparisons cover row order as well as content.
    // Every row needs an item in that column, because item() is dereferenced unchecked.
    std::vector<std::string> column(QTableWidget* t, int col) {
        std::vector<std::string> out;
        for (int r = 0; r < t->rowCount(); ++r) out.push_back(from_q(t->item(r, col)->text()));
        return out;
    }
    // Types into the open popup `name` and presses its save button.
    void popup_save(const char* name, const std::vector<std::pair<const char*, QString>>& entries) {
        auto* popup = window_named(name);
        // A failed ASSERT returns from this helper alone and the calling test runs on, so the
        // object name is added to the message to show which popup was missing.
        ASSERT_NE(popup, nullptr) << name;
        // Entries not named by the caller keep what the popup filled in, which lets an edit test
        // change a single field.
        for (const auto& [entry, text] : entries) {
            auto* e = child_of<QLineEdit>(popup, entry);
            ASSERT_NE(e, nullptr) << entry;
            e->setText(text);
        }
        click(child_of<QPushButton>(popup, "popup_save"));
    }
    // Confirms the delete question and waits for the toast after it.
    bool confirm_until_toast(const std::function<void()>& press, const char* toast) {
        // The answer is queued before the press, because the question is put while the press is
        // being handled and takes its answer from the script.
        DialogScript::push_button(QMessageBox::Ok);
        press();
        // Without an answered question there is nothing to wait for, so this returns at once
        // instead of polling for a toast that cannot come.
        if (!dialogs_answered()) return false;
        // Each try advances by 60 before looking, which lets work delayed behind the answer run
        // and raise its toast.
        return eventually([&] {
            advance(60);
            return toast_shown(toast);
        });
    }
    void close_popup(const char* name) {
        // A popup that has already gone is no failure, so this can be called whether or not the
        // save closed it.
        if (auto* p = window_named(name)) p->close();
        windows_settled();
    }
};

// ---------------------------------------------------------------- methods

TEST_F(ListsTabTest, MethodAddTrimsAppendsWithAZeroColumnAndRefusesClashes) {
    start();
    // Two rows exist before the method is added, so the new price column has to be filled for
    // existing services as well: the count of zeros below must be 2.
    db().execute_sql("INSERT INTO services (name, price_wash) VALUES ('襯衫', 60), ('西裝', 0)");
    auto* sp = dynamic_cast<ui::ServicePage*>(app->pages.at("ServicePage"));
    ASSERT_NE(sp, nullptr);
    // Plants a value so that the later has_value() check proves the add reset it; an optional that
    // started empty would pass without any work done.
    sp->last_methods_sig = "old";
    open_tab("service_method");
    auto* tab = page()->methods();

    click(page()->findChild<QPushButton*>(QStringLiteral("method_add")));
    // The blanks around the name must go before it is used: the table cell reads "Steam" and the
    // column is price_Steam, with no spaces in either.
    popup_save("method_popup", {{"method_name", q("  Steam  ")}});
    ASSERT_TRUE(eventually([&] {
        advance(60);
        return toast_shown("已新增");
    }));
    EXPECT_EQ(column(tab->table, 0).back(), "Steam");
    EXPECT_EQ(db().fetch_or_empty("SELECT COUNT(*) FROM services WHERE \"price_Steam\" = 0")[0][0].as_int(),
              2);
    EXPECT_FALSE(sp->last_methods_sig.has_value());

    // The same name, and one differing only in case, are refused; the popup stays.
    for (const char* name : {"Steam", "steam"}) {
        // Each round starts from a cleared script, so the refusal toast found below belongs to
        // this name and not to the one before.
        DialogScript::clear();
        click(page()->findChild<QPushButton*>(QStringLiteral("method_add")));
        popup_save("method_popup", {{"method_name", q(name)}});
        EXPECT_TRUE(toast_shown("新增失敗或已存在")) << name;
        EXPECT_NE(window_named("method_popup"), nullptr);
        close_popup("method_popup");
    }
    // Three methods present from the start plus Steam make 4; a refused name that still reached
    // the store would make it 5 or 6.
    EXPECT_EQ(catalogue::get_methods(db()).size(), 4u);
}

TEST_F(ListsTabTest, MethodDeleteAsksWithUsageAndQuotedNamesKeepTheirPrices) {
    start();
    // The double quote would end a quoted SQL identifier early, so the price column can be named
    // in the statements below only through quote_ident.
    const std::string odd = "特\"洗";
    ASSERT_TRUE(catalogue::add_method(db(), odd));
    const std::string col = quote_ident("price_" + odd);
    // Seven services only priced by the odd method, one also in price_none, one by 水洗 too.
    for (int i = 1; i <= 7; ++i)
        db().execute_sql("INSERT INTO services (name, " + col + ") VALUES (?, 100)",
                         {"品" + std::to_string(i)});
    db().execute_sql("INSERT INTO services (name, " + col + ", price_none) VALUES ('有無價', 100, 50)");
    db().execute_sql("INSERT INTO services (name, " + col + ", price_wash) VALUES ('有水洗', 100, 80)");
    // Has no price under the odd method, so it must stay out of both counts in the question.
    db().execute_sql("INSERT INTO services (name, price_dry) VALUES ('只乾洗', 200)");
    open_tab("service_method");
    auto* tab = page()->methods();
    tab->refresh_methods();  // the odd method came after the page was built
    auto del = [&](const std::string& name) {
        const auto names = column(tab->table, 0);
        // The name has to be in the table: for a missing one, find() gives the end and the index
        // lands one past the last row.
        tab->table->selectRow(static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin()));
        click(page()->findChild<QPushButton*>(QStringLiteral("method_del")));
    };

    // The expected toast is a temporary string, whose c_str() stays valid until the call it is
    // passed to has returned.
    ASSERT_TRUE(confirm_until_toast([&] { del(odd); }, ("已刪除 " + odd).c_str()));
    ASSERT_TRUE(last_dialog());
    // The dialog record drops the warning emoji; the lines around it stay.
    const std::string asked = from_q(last_dialog()->text);
    // 7 + 1 + 1 = 9 services carry a price under the odd method. The start and the end of the text
    // are compared separately because the line between them held the emoji.
    EXPECT_TRUE(asked.starts_with("確定刪除處理方式「" + odd + "」？\n\n有 9 個服務項目設有此方式的價格。\n"))
        << asked;
    // Of the 9, the one with price_wash 80 and the one with price_none 50 still have a price
    // afterwards, which leaves 7. Five names are listed and an ellipsis stands for the other two.
    EXPECT_TRUE(
        asked.ends_with("其中 7 個項目刪除後將沒有任何可用定價\n(訂單頁會以「無 $0」計價):\n"
                        "品1、品2、品3、品4、品5…"))
        << asked;
    const auto left = column(tab->table, 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), odd), 0);

    // Added again, its prices come back.
    ASSERT_TRUE(catalogue::add_method(db(), odd));
    EXPECT_EQ(catalogue::get_service_price(db(), "品1", odd), 100);

    // A core method no service prices: the advice, then the plain question.
    DialogScript::clear();
    // Cancel means no deletion and no toast to follow it, so this case presses directly instead of
    // going through confirm_until_toast.
    DialogScript::push_button(QMessageBox::Cancel);
    // The method was added again straight in the store, which the tab's table does not know until
    // it is refreshed.
    page()->methods()->refresh_methods();
    del("熨燙");
    ASSERT_TRUE(dialogs_answered());
    EXPECT_TRUE(toast_shown("系統預設值建議保留"));
    // The whole text is compared here: with no service priced by the method, the usage lines seen
    // above must be absent.
    EXPECT_EQ(last_dialog()->text, q("確定刪除處理方式「熨燙」？"));
}

TEST_F(ListsTabTest, MethodDeleteRefusedByTheStoreSaysSoAndKeepsTheMethod) {
    start();
    open_tab("service_method");
    auto* tab = page()->methods();
    // Maintenance makes the store refuse the deletion while the tab still works, so the question
    // is asked and confirmed as usual and the failure shows up afterwards.
    db().enter_maintenance();
    ASSERT_TRUE(confirm_until_toast(
        [&] {
            // Row 1 is 乾洗, as the full list at the end of the test shows, and the failure toast
            // must name that method.
            tab->table->selectRow(1);
            click(page()->findChild<QPushButton*>(QStringLiteral("method_del")));
        },
        "刪除「乾洗」失敗"));
    db().leave_maintenance();
    // The success toast must be missing too; the failure toast alone would not rule out that both
    // were shown.
    EXPECT_FALSE(toast_shown("已刪除"));
    EXPECT_EQ(column(tab->table, 0), (std::vector<std::string>{"水洗", "乾洗", "熨燙"}));
}

// ---------------------------------------------------------------- colours, patterns, tags

TEST_F(ListsTabTest, ColourNamesThatBreakTheColourTagOrRepeatAreRefused) {
    start();
    open_tab("order_cp");
    auto* tab = page()->colors();
    // Kept for two uses: its first entry serves as the duplicate name, and the whole column must
    // be unchanged after all refusals.
    const auto before = column(tab->color_table, 1);
    const struct {
        const char* name;
        const char* toast;
    } refused[] = {{"藍,白", "名稱不可含逗號,也不可為 NONE / None"},
                   {"NONE", "名稱不可含逗號,也不可為 NONE / None"},
                   {"None", "名稱不可含逗號,也不可為 NONE / None"},
                   {"", "請輸入名稱"},
                   {nullptr, "新增失敗或已存在"}};
    // A null name stands for the first colour already in the table, so the duplicate case does not
    // depend on which colours a new store holds.
    for (const auto& c : refused) {
        DialogScript::clear();
        click(page()->findChild<QPushButton*>(QStringLiteral("color_add")));
        popup_save("color_popup", {{"name_entry", c.name ? q(c.name) : to_q(before.front())}});
        EXPECT_TRUE(toast_shown(c.toast)) << c.toast;
        // A refused save leaves the popup open. It is closed before the next round, so that
        // window_named cannot find the old one then.
        EXPECT_NE(window_named("color_popup"), nullptr);
        close_popup("color_popup");
    }
    EXPECT_EQ(column(tab->color_table, 1), before);

    // No colour picked: white.
    click(page()->findChild<QPushButton*>(QStringLiteral("color_add")));
    // Blanks around the name are trimmed here as well: the row below reads 米白 without them.
    popup_save("color_popup", {{"name_entry", q(" 米白 ")}});
    ASSERT_TRUE(eventually([&] {
        advance(60);
        return toast_shown("已新增");
    }));
    EXPECT_EQ(column(tab->color_table, 1).back(), "米白");
    EXPECT_EQ(column(tab->color_table, 2).back(), "#FFFFFF");

    // A picked colour is stored as picked.
    DialogScript::push_color(QColor(QStringLiteral("#1a2b3c")));
    click(page()->findChild<QPushButton*>(QStringLiteral("color_add")));
    click(child_of<QPushButton>(window_named("color_popup"), "pick_color"));
    popup_save("color_popup", {{"name_entry", q("靛青測試")}});
    ASSERT_TRUE(eventually([&] {
        advance(60);
        // Waits for the row instead of the toast, because the toast of the previous add may still
        // be on record and would end the wait too early.
        return column(tab->color_table, 1).back() == "靛青測試";
    }));
    // Picked as #1a2b3c and shown as #1A2B3C: the digits are kept and the letters come out in
    // upper case.
    EXPECT_EQ(column(tab->color_table, 2).back(), "#1A2B3C");
}

TEST_F(ListsTabTest, PatternsAddRefuseDuplicatesAndTheNoPatternRowCanGo) {
    start();
    open_tab("order_cp");
    auto* tab = page()->colors();
    // The steps below rely on this row being first: it supplies the duplicate name and is the one
    // deleted by selecting row 0.
    ASSERT_EQ(column(tab->pattern_table, 0).front(), "無");
    click(page()->findChild<QPushButton*>(QStringLiteral("pattern_add")));
    popup_save("pattern_popup", {{"name_entry", q("無")}});
    EXPECT_TRUE(toast_shown("新增失敗或已存在"));
    close_popup("pattern_popup");

    // The expected list is the current one without its first row, so the check covers the order of
    // the remaining patterns too.
    auto rest = column(tab->pattern_table, 0);
    rest.erase(rest.begin());
    ASSERT_TRUE(confirm_until_toast(
        [&] {
            tab->pattern_table->selectRow(0);
            click(page()->findChild<QPushButton*>(QStringLiteral("pattern_del")));
        },
        "已刪除"));
    EXPECT_EQ(last_dialog()->text, q("確定刪除花色「無」？"));
    EXPECT_EQ(column(tab->pattern_table, 0), rest);
    EXPECT_EQ(settings_lists::list_patterns(db()), rest);  // what the desk offers first now
}

TEST_F(ListsTabTest, ConditionTagsSplitAtEitherCommaAndShowJoinedAtTheNextShowing) {
    start();
    open_tab("order_cp");
    auto* tab = page()->colors();
    // Splits at the full-width and the plain comma into 破損, 褪色, an empty part, 汙漬 and another
    // empty part. Blanks are trimmed and empty parts dropped, which leaves three tags.
    tab->tags_entry->setText(q(" 破損，褪色,, 汙漬 ，"));
    click(page()->findChild<QPushButton*>(QStringLiteral("save_condition_tags")));
    EXPECT_TRUE(toast_shown("狀況標籤已儲存"));
    EXPECT_EQ(settings_json()["condition_tags"], Json::parse(R"(["破損", "褪色", "汙漬"])"));
    // Typed but not saved, so opening the page again must replace it with the stored tags, joined
    // by a plain comma and a space.
    tab->tags_entry->setText(q("未存的字"));
    open_page();
    EXPECT_EQ(tab->tags_entry->text(), q("破損, 褪色, 汙漬"));

    tab->tags_entry->clear();
    click(page()->findChild<QPushButton*>(QStringLiteral("save_condition_tags")));
    // A cleared entry is stored as an empty array, not as a list holding one empty tag.
    EXPECT_EQ(settings_json()["condition_tags"], Json::array());
}

// ---------------------------------------------------------------- levels and rules

TEST_F(ListsTabTest, LevelsAreStoredByDiscountAndShownAsTheirTexts) {
    start();
    open_tab("crm_grade");
    auto* crm = page()->crm();
    // Entered out of discount order on purpose of the sort check: by falling factor they become
    // 1.2, 1.0, 0.95, 0.9 and 0.58, which is 高, 基本, 銅, 銀, 金.
    const struct {
        const char* name;
        bool amount_on;
        const char* amount;
        bool count_on;
        const char* count;
        const char* discount;
    } levels[] = {
        {"銅", true, "1000", false, "", "0.95"}, {"金", false, "", true, "10", "0.58"},
        {"銀", true, "3000", true, "5", "0.9"},  {"基本", false, "", false, "", "1.0"},
        {"高", false, "999", false, "", "1.2"},  // the unticked amount is not stored
    };
    for (const auto& l : levels) {
        click(page()->findChild<QPushButton*>(QStringLiteral("level_add")));
        auto* popup = window_named("level_popup");
        ASSERT_NE(popup, nullptr);
        child_of<QCheckBox>(popup, "amount_box")->setChecked(l.amount_on);
        child_of<QCheckBox>(popup, "count_box")->setChecked(l.count_on);
        popup_save("level_popup", {{"level_name", q(l.name)},
                                   {"amount_entry", q(l.amount)},
                                   {"count_entry", q(l.count)},
                                   {"discount_entry", q(l.discount)}});
        // The saved popup must be gone before the next round, which looks up its own popup under
        // the same name.
        ASSERT_TRUE(windows_settled());
    }
    const Json stored = settings_json()["grading_system"]["levels"];
    std::vector<std::string> names;
    for (const auto& l : stored) names.push_back(l["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"高", "基本", "銅", "銀", "金"}));
    // 高 was saved with 999 typed but its box unticked, so the amount is stored as 0 and the flag
    // as false.
    EXPECT_EQ(stored[0]["amount"], 0);
    EXPECT_EQ(stored[0]["amount_enabled"], false);
    // Factors of 1.0 and above read as no discount. 0.58 * 100 falls just below 58 in binary
    // floating point, so the text has to be rounded; cutting off the decimals would give 57%.
    EXPECT_EQ(column(crm->level_table, 2),
              (std::vector<std::string>{"無折扣", "無折扣", "95%", "90%", "58%"}));
    EXPECT_EQ(column(crm->level_table, 1),
              (std::vector<std::string>{"無門檻 (預設)", "無門檻 (預設)", "累積消費 > $1000",
                                        "累積消費 > $3000 或 累積次數 > 5 次", "累積次數 > 10 次"}));

    // Unreadable or negative discounts are refused on the popup.
    for (const char* bad : {"abc", "-0.1", "nan", "inf"}) {
        DialogScript::clear();
        click(page()->findChild<QPushButton*>(QStringLiteral("level_add")));
        popup_save("level_popup", {{"level_name", q("壞")}, {"discount_entry", q(bad)}});
        EXPECT_TRUE(toast_shown("數值格式錯誤")) << bad;
        close_popup("level_popup");
    }
    EXPECT_EQ(settings_json()["grading_system"]["levels"].size(), 5u);
}

TEST_F(ListsTabTest, TwoLevelsOfOneNameAreEditedAndDeletedByTheirOwnRow) {
    // Both levels share a name and differ in amount and discount, so an edit or a deletion that
    // looked the level up by name could hit the wrong one. The text is set before start(), so that
    // the page reads it.
    settings_text = R"({"grading_system": {"enabled": true, "levels": [
        {"name": "VIP", "amount_enabled": true, "amount": 100, "count_enabled": false, "count": 0, "discount": 0.9},
        {"name": "VIP", "amount_enabled": true, "amount": 200, "count_enabled": false, "count": 0, "discount": 0.8}]}})";
    start();
    open_tab("crm_grade");
    auto* crm = page()->crm();
    crm->level_table->selectRow(1);
    click(page()->findChild<QPushButton*>(QStringLiteral("level_edit")));
    auto* popup = window_named("level_popup");
    ASSERT_NE(popup, nullptr);
    // 200 shows that the popup was filled from the selected second row and not from the first
    // level called VIP.
    EXPECT_EQ(child_of<QLineEdit>(popup, "amount_entry")->text(), q("200"));
    popup_save("level_popup", {{"amount_entry", q("250")}});
    ASSERT_TRUE(windows_settled());
    Json levels = settings_json()["grading_system"]["levels"];
    ASSERT_EQ(levels.size(), 2u);
    // The first level keeps 100 while the second goes from 200 to 250, so the edit touched its own
    // row alone.
    EXPECT_EQ(levels[0]["amount"], 100);
    EXPECT_EQ(levels[1]["amount"], 250);

    crm->level_table->selectRow(0);
    ASSERT_TRUE(confirm_until_toast(
        [&] { click(page()->findChild<QPushButton*>(QStringLiteral("level_del"))); }, "已刪除"));
    levels = settings_json()["grading_system"]["levels"];
    ASSERT_EQ(levels.size(), 1u);
    // Deleting row 0 must leave the edited level; finding 100 here would mean the other row was
    // removed.
    EXPECT_EQ(levels[0]["amount"], 250);
}

TEST_F(ListsTabTest, RulesAreStoredAsCodesAndSwitchesCreateBothBlocks) {
    start();
    // With the table emptied, the popup must still offer the two tags checked below, so they
    // cannot depend on stored rows.
    db().execute_sql("DELETE FROM global_tags");
    open_tab("crm_tag");
    auto* crm = page()->crm();

    crm->tag_switch->click();
    // One click writes both blocks: the untouched grading block appears switched off with an empty
    // list, next to the tagging block that was switched on.
    EXPECT_EQ(settings_json()["grading_system"], Json::parse(R"({"enabled": false, "levels": []})"));
    EXPECT_EQ(settings_json()["auto_tagging"], Json::parse(R"({"enabled": true, "rules": []})"));

    click(page()->findChild<QPushButton*>(QStringLiteral("rule_add")));
    auto* popup = window_named("rule_popup");
    ASSERT_NE(popup, nullptr);
    auto* tags = child_of<QComboBox>(popup, "rule_tag");
    ASSERT_EQ(tags->count(), 2);
    EXPECT_EQ(tags->itemText(0), q("VIP"));
    EXPECT_EQ(tags->itemText(1), q("沉睡客"));
    // A refused value leaves this popup open, so the loop and the valid save after it work on the
    // same window and the tags pointer stays good.
    for (const char* bad : {"9x", "-1", "1.5"}) {
        DialogScript::clear();
        popup_save("rule_popup", {{"rule_value", q(bad)}});
        EXPECT_TRUE(toast_shown("數值必須為數字")) << bad;
    }
    tags->setCurrentIndex(1);
    popup_save("rule_popup", {{"rule_value", q(" 90 ")}});
    ASSERT_TRUE(toast_shown("規則已新增"));
    // The test picks neither type nor operator, so the popup's preset choices are stored, as codes
    // instead of the texts shown. " 90 " loses its blanks and is stored as a number.
    EXPECT_EQ(settings_json()["auto_tagging"]["rules"],
              Json::parse(R"([{"type": "days_since", "operator": ">", "value": 90, "tag": "沉睡客"}])"));
    EXPECT_EQ(column(crm->rule_table, 1), (std::vector<std::string>{"距上次消費 大於 90"}));

    crm->rule_table->selectRow(0);
    ASSERT_TRUE(confirm_until_toast(
        [&] { click(page()->findChild<QPushButton*>(QStringLiteral("rule_del"))); }, "已刪除"));
    // Removing the last rule leaves an empty array under the key instead of dropping the key.
    EXPECT_EQ(settings_json()["auto_tagging"]["rules"], Json::array());
}

}  // namespace
}  // namespace tw::test
