// The supplies tab's popups (reminder cycle, reorder list, movement log) and
// the back office's four workbooks read back by a real reader.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <filesystem>

#include "store/settings_file.h"
#include "support/libreoffice.h"
#include "support/qt/artefact.h"
#include "support/qt/column_fit.h"
#include "ui/backoffice/backoffice_fixture.h"
#include "ui/backoffice/date_range_bar.h"
#include "ui/backoffice/inventory_tab.h"
#include "ui/backoffice/stock_popups.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using shell::seam::DialogScript;

// The inventory starts empty here, so what the popups list comes from the rows a test inserts.
// Those rows go straight into the store; a grid that is already filled shows them only after
// load_inventory.
class StockPopupsTest : public BackofficeTest {
protected:
    void SetUp() override {
        BackofficeTest::SetUp();
        // Without this, a leftover low item would break the first half of the reorder test, which
        // expects nothing to be short.
        exec("DELETE FROM inventory_items");
        page->switch_tab("inventory");
        // Borrowed from the page, which must therefore outlive its use in a test.
        tab = page->inventory_tab;
    }
    // Category, unit and cost are the same for each item, and the purchase workbook test relies on
    // the 洗劑 and 桶 given here. The id is looked up by name, so a name may be used once per test.
    int64_t item(const std::string& name, int64_t stock, int64_t safe) {
        exec(
            "INSERT INTO inventory_items (name, category, unit, stock_qty, safe_stock, unit_cost, "
            "last_updated) "
            "VALUES (?, '洗劑', '桶', ?, ?, 120, '2026-03-01 09:00:00')",
            {name, stock, safe});
        return scalar("SELECT id FROM inventory_items WHERE name = ?", {name});
    }
    // Goes through the real button, so the button's wiring is tested as well. The result is null
    // if no dialog opened; callers that loop must first wait for the previous dialog to go.
    ui::ReminderDialog* reminder() {
        tab->findChild<QPushButton*>(q("btn_reminder"))->click();
        return open_popup<ui::ReminderDialog>("ReminderDialog");
    }
    // Reads the settings back from the store instead of asking the dialog. The text "(none)" tells
    // a missing key from one stored empty.
    std::string stored_cycle() {
        return read_ui_settings().value("inv_reminder_cycle", std::string("(none)"));
    }
    ui::InventoryTab* tab = nullptr;
};

TEST_F(StockPopupsTest, ReminderCycleIsStoredInItsForms) {
    struct Case {
        const char *freq, *detail, *stored;
    };
    // The stored form differs by frequency: 每月 keeps a blank before its detail, 每週 drops the blank
    // and shortens 星期日 to 日, and 每天 drops the "-" altogether.
    const Case cases[] = {{"每月", "31 號", "每月 31 號"},
                          {"每週", "星期日", "每週日"},
                          {"每月", "末日", "每月 末日"},
                          {"每天", "-", "每天"}};
    // Counts along with the fixture's reminder_checks. As both must be equal after each save, a
    // save that ran the check twice or not at all would fail.
    int checks = 0;
    for (const auto& c : cases) {
        auto* dlg = reminder();
        ASSERT_NE(dlg, nullptr);
        // The frequency goes first because changing it resets the detail, as the later part of
        // this test shows. In the other order 31 號 would be lost.
        dlg->freq->setCurrentText(q(c.freq));
        dlg->detail->setCurrentText(q(c.detail));
        dlg->save();
        EXPECT_EQ(stored_cycle(), c.stored);
        EXPECT_EQ(last_toast(), q("已將盤點提醒設為：") + q(c.stored));
        EXPECT_EQ(reminder_checks, ++checks);
        // The closed dialog may live on for a few event loop turns. Without the wait the next
        // reminder() could pick up the old one.
        ASSERT_TRUE(eventually([&] { return open_popup<ui::ReminderDialog>("ReminderDialog") == nullptr; }));
    }

    // The detail follows the frequency.
    auto* dlg = reminder();
    // 每天 was the last case saved, so the dialog reopens on it, and a daily reminder has no detail
    // to choose.
    EXPECT_EQ(dlg->freq->currentText(), q("每天"));
    EXPECT_FALSE(dlg->detail->isEnabled());
    dlg->freq->setCurrentText(q("每週"));
    EXPECT_EQ(dlg->detail->currentText(), q("星期一"));
    dlg->freq->setCurrentText(q("每月"));
    EXPECT_EQ(dlg->detail->currentText(), q("1 號"));
    EXPECT_TRUE(dlg->detail->isEnabled());
    dlg->close();

    // An older value without blanks opens as its choice and is written again in form.
    ASSERT_TRUE(update_ui_settings([](Json& s) { s["inv_reminder_cycle"] = "每月15號"; }));
    dlg = reminder();
    EXPECT_EQ(dlg->freq->currentText(), q("每月"));
    EXPECT_EQ(dlg->detail->currentText(), q("15 號"));
    // Both the window and its body must be on screen before the artefact is taken.
    ASSERT_TRUE(eventually([&] { return dlg->isVisible() && dlg->body_frame()->isVisible(); }));
    save_artefact(dlg, QStringLiteral("reminder_dialog"));
    dlg->save();
    EXPECT_EQ(stored_cycle(), "每月 15 號");

    // A settings file that cannot be read is left alone: no success, no check.
    ASSERT_TRUE(eventually([&] { return open_popup<ui::ReminderDialog>("ReminderDialog") == nullptr; }));
    // Opened while the settings are still readable, so that it is the save, not the opening, that
    // meets the broken file.
    dlg = reminder();
    write_file(config::UI_CONFIG_FILE(), "{not json");
    dlg->freq->setCurrentText(q("不提醒"));
    const int before = reminder_checks;
    dlg->save();
    EXPECT_EQ(last_toast(), q("設定存檔失敗,盤點提醒未變更"));
    EXPECT_EQ(reminder_checks, before);
    EXPECT_TRUE(dlg->isVisible());
    // The bytes must be unchanged. A save that began again from empty settings would wipe whatever
    // else the file held.
    EXPECT_EQ(read_file(config::UI_CONFIG_FILE()), "{not json");
}

// Runs the popup twice: with nothing short, where the export is refused, and then with three short
// items and suppliers to match.
TEST_F(StockPopupsTest, ReorderListSuggestsSuppliers) {
    tab->findChild<QPushButton*>(q("btn_reorder"))->click();
    auto* pop = open_popup<ui::ReorderPopup>("ReorderPopup");
    ASSERT_NE(pop, nullptr);
    // isHidden() reads the label's own flag, while isVisible() would also depend on whether its
    // window is already on screen.
    EXPECT_FALSE(pop->all_fine->isHidden());
    pop->export_purchase_list();
    EXPECT_EQ(last_toast(), q("沒有需叫貨的品項"));
    // The refusal comes before a file name is asked for, so no file dialog was shown.
    EXPECT_TRUE(shown("file").empty());
    pop->close();

    // An item is listed when its stock is at or below the safe level: 2 of 5, 0 of 1 and also 4 of
    // 4. With 6 of 5 the last one stays out, which leaves three rows.
    item("強效洗衣精", 2, 5);
    item("衣架", 0, 1);
    item("標籤紙", 4, 4);
    item("夠用", 6, 5);
    // A names the item with a price, B has blanks around the name and no price, and C holds plain
    // text instead of JSON. The cell "A $120 +1" counts one supplier besides A. That is B, matched
    // after trimming: plain-text suppliers are not counted, as the supplier 舊 in the workbook test
    // also shows.
    exec("INSERT INTO suppliers (name, items_desc) VALUES ('A', ?), ('B', ?), ('C', '強效洗衣精')",
         {std::string(R"([{"name": "強效洗衣精", "price": "120"}])"),
          std::string(R"([{"name": " 強效洗衣精 ", "price": ""}])")});
    tab->findChild<QPushButton*>(q("btn_reorder"))->click();
    // The popup is looked up again on each try, since the closed first one may still be found for
    // a moment. Three rows mark the new one.
    ASSERT_TRUE(eventually([&] {
        pop = open_popup<ui::ReorderPopup>("ReorderPopup");
        return pop && pop->model->rowCount() == 3;
    }));
    EXPECT_EQ(pop->count_line->text(), q("以下 3 項庫存已達或低於安全水位,建議補貨:"));
    EXPECT_EQ(column(pop->model, 0), (QStringList{q("強效洗衣精"), q("衣架"), q("標籤紙")}));
    // The shortfall is safe level minus stock: 5 - 2 = 3, 1 - 0 = 1 and 4 - 4 = 0.
    EXPECT_EQ(column(pop->model, 4), (QStringList{q("3"), q("1"), q("0")}));
    EXPECT_EQ(column(pop->model, 6), (QStringList{q("A $120 +1"), q("-"), q("-")}));
    EXPECT_TRUE(pop->all_fine->isHidden());
    ASSERT_TRUE(eventually([&] { return pop->isVisible() && pop->body_frame()->isVisible(); }));
    save_artefact(pop, QStringLiteral("reorder_list"));
}

TEST_F(StockPopupsTest, MovementLogFiltersAndCaps) {
    const int64_t id = item("洗劑", 1, 1);
    const int64_t other = item("衣架", 1, 1);
    // Integer division spreads the 600 movements over ten days: i = 0 gives 2026-03-01 00:00 and i
    // = 599 gives 2026-03-10 23:59. They all lie before the other item's movement on the 15th, and
    // there are more of them than the log shows.
    for (int i = 0; i < 600; ++i)
        exec(
            "INSERT INTO inventory_logs (item_id, date, action_type, qty_change, note, staff) "
            "VALUES (?, printf('2026-03-%02d %02d:%02d:00', 1 + ? / 60, ? % 24, ? % 60), 'in', 2, '', '')",
            {id, int64_t{i}, int64_t{i}, int64_t{i}});
    exec(
        "INSERT INTO inventory_logs (item_id, date, action_type, qty_change, note, staff) "
        "VALUES (?, '2026-03-15 09:00:00', 'count_loss', -1, '盤點', '阿美')",
        {other});
    // The items were inserted behind the page's back, so the grid is filled again before a row can
    // be selected.
    tab->load_inventory();
    tab->grid->selectRow(1);  // 衣架
    tab->findChild<QPushButton*>(q("btn_movement_log"))->click();
    auto* pop = open_popup<ui::MovementLogPopup>("MovementLogPopup");
    ASSERT_NE(pop, nullptr);
    // The popup starts on the item selected in the grid and on the three months up to the test's
    // today. The end day counts in full, as the movement at 09:00 on that day is listed.
    EXPECT_EQ(pop->item->currentText(), q("衣架"));
    EXPECT_EQ(pop->from->text(), q("2025-12-15"));
    EXPECT_EQ(pop->to->text(), q("2026-03-15"));
    ASSERT_EQ(pop->model->rowCount(), 1);
    EXPECT_EQ(cell(pop->model, 0, 3), q("-1"));
    EXPECT_EQ(cell(pop->model, 0, 5), q("阿美"));

    pop->item->setCurrentIndex(0);  // 全部品項: queried at once
    // 601 movements match, but the log stops at 500. The count line gives the rows shown, not the
    // matches, and the newest movement is still on top.
    EXPECT_EQ(pop->model->rowCount(), 500);
    EXPECT_EQ(pop->count_line->text(), q("共 500 筆異動 (最新在上):"));
    EXPECT_EQ(cell(pop->model, 0, 0), q("2026-03-15 09:00:00"));
    EXPECT_EQ(cell(pop->model, 1, 3), q("+2"));
    ASSERT_TRUE(eventually([&] { return pop->isVisible() && pop->body_frame()->isVisible(); }));
    save_artefact(pop, QStringLiteral("movement_log"));

    pop->from->setText(q("2026-03-20"));
    QTest::keyClick(pop->from, Qt::Key_Return);
    // The range now starts after it ends, so nothing matches. The model still has one row, which
    // carries the message, so a row count of 1 does not by itself mean a movement.
    ASSERT_EQ(pop->model->rowCount(), 1);
    EXPECT_EQ(cell(pop->model, 0, 4), q("此區間查無異動紀錄"));
    EXPECT_EQ(pop->count_line->text(), q("共 0 筆異動 (最新在上):"));

    // Typed dates are read as dates; a non-date becomes today.
    pop->from->setText(q("2026/3/15"));
    pop->to->setText(q("昨天"));
    pop->query();
    // The unreadable end date is replaced in its box by today, while the readable 2026/3/15 stays
    // as it was typed.
    EXPECT_EQ(pop->to->text(), q("2026-03-15"));
    EXPECT_EQ(pop->from->text(), q("2026/3/15"));
    EXPECT_EQ(pop->model->rowCount(), 1);
}

// Exports the three tabs and the purchase list, converts all four files to CSV and compares
// titles, headings and chosen rows.
TEST_F(StockPopupsTest, FourWorkbooksReadBack) {
    item("衣架", 0, 3);
    item("洗劑", 9, 2);
    // One supplier has JSON items, with and without a price, and the other has the older plain
    // text, so both forms pass through the export.
    exec(
        "INSERT INTO suppliers (name, phone, items_desc, note) VALUES ('大同', '02-1', ?, '月結'), ('舊', "
        "'', ?, '')",
        {std::string(R"([{"name": "衣架", "price": "2"}, {"name": "洗劑", "price": ""}])"),
         std::string("衣架")});
    exec(
        "INSERT INTO expenses (date, category, amount, note, staff, timestamp) VALUES "
        "('2026-03-01', '雜支', 1500, '先記', 'x', ''), ('2026-03-02', '包材', -50, '後記', 'y', '')");

    const fs::path dir = root() / "out";
    fs::create_directories(dir);
    // The file name is queued before the click because the scripted dialog takes it from there.
    // The wait covers an export that goes on after the click. A failed ASSERT in here leaves only
    // the lambda, not the test.
    auto export_tab = [&](const char* tab_key, const char* name) {
        page->switch_tab(tab_key);
        DialogScript::push_file(to_q((dir / name).string()));
        page->btn_export->click();
        ASSERT_TRUE(eventually([&] { return page->btn_export->isEnabled() && fs::exists(dir / name); }));
    };
    export_tab("expense", "expense.xlsx");
    export_tab("suppliers", "suppliers.xlsx");
    export_tab("inventory", "inventory.xlsx");
    tab->show_reorder_list();
    auto* pop = open_popup<ui::ReorderPopup>("ReorderPopup");
    ASSERT_NE(pop, nullptr);
    // Given without a suffix, to show that the popup adds .xlsx itself.
    DialogScript::push_file(to_q((dir / "purchase").string()));
    pop->export_purchase_list();
    ASSERT_TRUE(fs::exists(dir / "purchase.xlsx"));
    const auto names = shown("file");
    // One file dialog for each workbook; a fifth would mean that something asked twice.
    ASSERT_EQ(names.size(), 4u);

    const fs::path lo = root() / "lo";
    ASSERT_TRUE(lo_convert(
        {dir / "expense.xlsx", dir / "suppliers.xlsx", dir / "inventory.xlsx", dir / "purchase.xlsx"},
        LO_CSV_QUOTED, lo, root() / "profile"));
    // Returns the fifth line first and the first line second, that is the headings and then the
    // title. The loop steps past four line ends. If one is missing, npos + 1 wraps to 0 and the
    // search goes back to the start of the text.
    auto line5 = [&](const char* name) {
        const std::string t = read_file(lo / name);
        size_t at = 0;
        for (int i = 0; i < 4; ++i) at = t.find('\n', at) + 1;
        return std::make_pair(t.substr(at, t.find('\n', at) - at), t.substr(0, t.find('\n')));
    };
    // Each part is searched from where the one before it was found, not from its end, so the same
    // part given twice would match a single place.
    auto in_order = [](const std::string& t, std::vector<std::string> parts) {
        size_t at = 0;
        for (const auto& p : parts) {
            at = t.find(p, at);
            if (at == std::string::npos) return false;
        }
        return true;
    };
    auto [eh, et] = line5("expense.csv");
    // The title fills one cell of a six-column sheet, hence five bare commas after it. The other
    // sheets follow the same rule, with seven commas for eight columns.
    EXPECT_EQ(et, "\"《 日常支出流水帳 》\",,,,,");
    EXPECT_EQ(eh, "\"編號\",\"日期時間\",\"類別\",\"支出金額\",\"備註說明\",\"經手人\"");
    const std::string expense = read_file(lo / "expense.csv");
    EXPECT_TRUE(in_order(expense, {"後記", "先記"})) << expense;  // newest recorded first

    auto [sh, st] = line5("suppliers.csv");
    EXPECT_EQ(st, "\"《 廠商名冊 》\",,,,,,,");
    EXPECT_EQ(sh,
              "\"編號\",\"廠商名稱\",\"聯絡電話\",\"LINE ID\",\"信箱 "
              "(Email)\",\"地址\",\"供應品項與價格\",\"備註\"");
    const std::string sup = read_file(lo / "suppliers.csv");
    // The later supplier comes first. JSON items become bullet lines within one cell, with the
    // price in brackets only where there is one, while plain text is written as it stands.
    EXPECT_TRUE(in_order(sup, {"\"舊\"", "\"衣架\"", "\"大同\"", "\"• 衣架 ($2)\n• 洗劑\"", "\"月結\""}))
        << sup;

    auto [ih, it] = line5("inventory.csv");
    EXPECT_EQ(it, "\"《 備品庫存總表 》\",,,,,,,");
    EXPECT_EQ(
        ih,
        "\"編號\",\"品項名稱\",\"類別\",\"目前庫存\",\"單位\",\"單價成本\",\"安全水位\",\"最後異動時間\"");
    EXPECT_TRUE(in_order(read_file(lo / "inventory.csv"), {"\"衣架\"", "\"洗劑\""}));

    auto [ph, pt] = line5("purchase.csv");
    EXPECT_EQ(pt, "\"需叫貨採購清單\",,,,,,");
    EXPECT_EQ(ph,
              "\"品項名稱\",\"類別\",\"現有庫存\",\"安全水位\",\"低於水位量\",\"單位\",\"建議廠商(參考價)\"");
    const std::string purchase = read_file(lo / "purchase.csv");
    // Stock 0 and safe level 3 give a shortfall of 3. Numbers come out unquoted, so they were
    // written as numbers and not as text.
    EXPECT_NE(purchase.find("\"衣架\",\"洗劑\",0,3,3,\"桶\",\"大同 $2\""), std::string::npos) << purchase;
    // Searched as name plus category, because 洗劑 alone is also the category in the row of 衣架. With
    // 9 in stock and a safe level of 2 the item must not be listed.
    EXPECT_EQ(purchase.find("\"洗劑\",\"洗劑\""), std::string::npos);
}

TEST_F(StockPopupsTest, MovementLogFitsItsColumnsOncePerFill) {
    const int64_t id = item("洗劑", 1, 1);
    // `n` more movements whose quantities and staff names grow wider.
    auto add_rows = [&](int64_t n) {
        // One statement makes all n rows. Quantities run from 1001 to n * 1001, and names have 1
        // to 9 characters: k = 8 gives nine, k = 9 gives one again. The parameters bind in text
        // order, the row limit before the item id.
        exec(
            "INSERT INTO inventory_logs (item_id, date, action_type, qty_change, note, staff) "
            "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
            "SELECT ?, '2026-03-10 09:00:00', 'in', k * 1001, '', substr('王大明林小美陳志豪', 1, 1 + k % 9) "
            "FROM n",
            {n, id});
    };
    add_rows(250);
    tab->load_inventory();
    tab->findChild<QPushButton*>(q("btn_movement_log"))->click();
    auto* pop = open_popup<ui::MovementLogPopup>("MovementLogPopup");
    ASSERT_NE(pop, nullptr);
    ASSERT_TRUE(eventually([&] { return pop->grid->isVisible(); }));
    // The grid is the parent and so deletes the delegate; setItemDelegate itself does not take
    // ownership.
    auto* counter = new CountingDelegate(pop->grid);
    pop->grid->setItemDelegate(counter);
    pop->query();
    // The cost of filling 250 rows, taken as the measure for the second round.
    const int half = counter->calls;
    ASSERT_EQ(pop->model->rowCount(), 250);

    add_rows(250);
    // Reset so that only the next fill is counted. The second batch brings the log to exactly 500
    // rows, so the cap hides none of them.
    counter->calls = 0;
    pop->query();
    ASSERT_EQ(pop->model->rowCount(), 500);
    // Twice the rows, at most about twice the measuring: never per cell.
    EXPECT_LE(counter->calls, 2 * half + 8);
    // Columns 0, 3 and 5 hold the date, the quantity and the staff name.
    for (int c : {0, 3, 5}) expect_cells_whole(pop->grid, c);
}

}  // namespace
}  // namespace tw::test
