// The supplies tab: figures and grid, the item editor, the movement popups,
// the count's result popup and the phone count through the real portal.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest/QtTest>
#include <functional>

#include "net/https_client.h"
#include "net/mobile_portal.h"
#include "net/portal_cert.h"
#include "net/portal_state.h"
#include "net/web_auth.h"
#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/security.h"
#include "store/settings_file.h"
#include "support/qt/dialog_waits.h"
#include "support/qt/eventually.h"
#include "support/qt/read_codes.h"
#include "support/qt/test_app.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "ui/backoffice/accounting_page.h"
#include "ui/backoffice/inventory_tab.h"
#include "ui/backoffice/list_pager.h"
#include "ui/backoffice/movement_popup.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Finds the visible top-level windows of class W with the given object name. The name is needed
// because different popups are looked up as plain BasePopup, and the visibility check leaves out
// those already closed.
template <class W>
std::vector<W*> open_windows(const char* name) {
    std::vector<W*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<W*>(w); t && t->isVisible() && t->objectName() == to_q(name))
            out.push_back(t);
    return out;
}

// Fixture for the supplies tab in a real app with scripted dialogs. The portal's callbacks, its
// store pointer and the list of played sounds are shared by the whole process, so they are reset
// around each test.
class InventoryTabTest : public TempHomeTest {
protected:
    // The record of dialogs and sounds and the portal callbacks are cleared before the app starts,
    // so nothing from an earlier test can satisfy an expectation here.
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        DialogScript::clear();
        DialogScript::set_scripted(true);
        shell::seam::played_sounds().clear();
        net::MobilePortalState::set_inventory_callbacks({}, {});
        app = start_test_app(one_page_setup<ui::AccountingPage>("AccountingPage"));
        ASSERT_TRUE(app->started());
        page = dynamic_cast<ui::AccountingPage*>(app->pages.built("AccountingPage"));
        ASSERT_NE(page, nullptr);
        db = app->db.get();
        // Removes the seeded supplies so that totals and row numbers come from the test's own
        // items alone.
        ASSERT_TRUE(db->execute_sql("DELETE FROM inventory_items"));
        page->switch_tab("inventory");
        tab = page->inventory_tab;
    }
    // The portal is stopped first, because its callbacks and store lead into the page and the
    // database. Only when both are detached and the popups closed may the app, which owns the
    // database, be destroyed.
    void TearDown() override {
        net::EnterpriseMobilePortal::stop();
        net::MobilePortalState::set_inventory_callbacks({}, {});
        net::MobilePortalState::set_store(nullptr);
        close_dialogs();
        // topLevelWidgets() returns a list of its own, so closing windows inside the loop does not
        // disturb the iteration.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<shell::BasePopup*>(w)) w->close();
        // Lets the closed windows finish before the app they belong to goes away.
        windows_settled();
        app.reset();
        DialogScript::clear();
        DialogScript::set_scripted(false);
        TempHomeTest::TearDown();
    }
    // Inserts an item straight into the table and returns its id. The id is looked up by name, so
    // names have to be distinct within a test. It checks with EXPECT because ASSERT cannot be used
    // in a function that returns a value. The grid needs load_inventory() afterwards.
    int64_t add(const std::string& name, int64_t stock, int64_t cost, int64_t safe = 1) {
        EXPECT_TRUE(
            db->execute_sql("INSERT INTO inventory_items (name, category, unit, stock_qty, safe_stock, "
                            "unit_cost, last_updated) "
                            "VALUES (?, '洗劑', '桶', ?, ?, ?, '')",
                            {name, stock, safe, cost}));
        return db->fetch_or_empty("SELECT id FROM inventory_items WHERE name = ?", {name})[0][0].as_int();
    }
    // Reads the first cell of the first row as an integer. The query has to return at least one
    // row, which a COUNT does even on an empty table.
    int64_t scalar(const std::string& sql, const Params& p = {}) {
        return db->fetch_or_empty(sql, p)[0][0].as_int();
    }
    QString cell(int row, int col) { return tab->model->item(row, col)->text(); }
    // Selects a grid row and checks that the tab took note of it. Each reload drops the selection,
    // so this is called again before every action on an item.
    void select(int row) {
        tab->grid->selectRow(row);
        ASSERT_TRUE(tab->inv_selected_data);
    }
    std::vector<shell::seam::Shown> shown(const char* kind) {
        std::vector<shell::seam::Shown> out;
        for (const auto& s : DialogScript::shown())
            if (s.kind == to_q(kind)) out.push_back(s);
        return out;
    }
    QString last_toast() {
        auto t = shown("toast");
        return t.empty() ? QString() : t.back().text;
    }
    // Looks up the open movement popup afresh, or gives null. The tests call it each time instead
    // of keeping the pointer, as a confirmed popup closes.
    ui::MovementPopup* movement() {
        auto w = open_windows<ui::MovementPopup>("MovementPopup");
        return w.empty() ? nullptr : w.back();
    }
    // Joins each result line with its style sheet by "@", so one comparison covers both the
    // wording and the colour. Lines of all open result popups are collected.
    QStringList summary_details() {
        QStringList out;
        for (auto* pop : open_windows<shell::BasePopup>("StockCountSummary"))
            for (auto* l : pop->findChildren<QLabel*>(to_q("summary_detail")))
                out << l->text() + to_q("@") + l->styleSheet();
        return out;
    }

    // Owns the page, the tab and the database that the three pointers below refer to.
    std::unique_ptr<shell::LaundryApp> app;
    ui::AccountingPage* page = nullptr;
    ui::InventoryTab* tab = nullptr;
    DatabaseManager* db = nullptr;
};

// Checks the totals and the low-stock marks on four items chosen around the limit, then the paging
// with 31 items.
TEST_F(InventoryTabTest, FiguresGridAndPages) {
    add("A", 5, 120, 1);
    add("B", 3, 0, 3);
    add("C", 0, 0, 0);
    add("D", 4, 9, 3);
    tab->load_inventory();
    // 5 * 120 + 3 * 0 + 0 * 0 + 4 * 9 = 636.
    EXPECT_TRUE(tab->value_label->text().contains(to_q("庫存總值 $636"))) << from_q(tab->value_label->text());
    EXPECT_EQ(tab->count_label->text(), to_q("品項 4 項"));
    // Stock equal to the safety level already counts as low: B with 3 of 3 and C with 0 of 0 do, D
    // with 4 against 3 does not.
    EXPECT_EQ(tab->low_label->text(), to_q("🔴 需叫貨 2 項"));
    const QString statuses[] = {to_q("充足"), to_q("● 需叫貨"), to_q("● 需叫貨"), to_q("充足")};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(cell(r, 7), statuses[r]) << r;
        // Compares two truth values, so it also fails if a well-stocked item is shown in red.
        EXPECT_EQ(tab->model->item(r, 1)->foreground().color() == QColor(to_q("#D32F2F")), r == 1 || r == 2)
            << r;
    }
    EXPECT_EQ(cell(0, 5), to_q("$120"));

    select(1);
    EXPECT_EQ(tab->inv_selected_data->name, "B");
    tab->load_inventory();
    EXPECT_FALSE(tab->inv_selected_data);  // every reload clears it

    ASSERT_TRUE(db->execute_sql("DELETE FROM inventory_items"));
    for (int i = 0; i < 31; ++i) add("item" + std::to_string(i), 5, 1000);
    tab->load_inventory();
    // 31 * 5 * 1000 = 155,000: the value covers the whole stock and not just the 30 items on the
    // page.
    EXPECT_TRUE(tab->value_label->text().contains(to_q("$155,000")));
    EXPECT_EQ(page->pagers["inventory"]->label->text(), to_q("第 1 / 2 頁  (每頁 30 筆 / 共 31 筆)"));
    EXPECT_EQ(tab->model->rowCount(), 30);
    page->change_page("inventory", 1);
    EXPECT_EQ(tab->model->rowCount(), 1);
    // The last item added ends up last. Sorted as text, "item9" would stand there.
    EXPECT_EQ(cell(0, 1), to_q("item30"));
}

// Runs the four actions that need an item without one selected. Each has to show its own hint and
// open no movement popup.
TEST_F(InventoryTabTest, ActionsWithoutSelectionAskForOne) {
    // A lambda cannot capture a member by name, so the pointer is first copied to a local.
    ui::InventoryTab* t = tab;
    const std::vector<std::pair<std::function<void()>, const char*>> cases = {
        {[t] { t->stock_in_dialog(); }, "請先從列表中選擇要進貨的品項"},
        {[t] { t->stock_out_dialog(); }, "請先從列表中選擇要出庫的品項"},
        {[t] { t->stock_count_dialog(); }, "請先從列表中選擇要盤點的品項"},
        {[t] { t->delete_inventory_item(); }, "請先從列表中選擇要刪除的品項"},
    };
    for (const auto& [fn, msg] : cases) {
        // Cleared for each case, so that a hint from the one before cannot count.
        DialogScript::shown().clear();
        fn();
        // The hint may have been answered already or still be open; either way none is left for
        // the next case.
        ASSERT_TRUE(dialogs_answered() || close_dialogs());
        bool found = false;
        for (const auto& s : DialogScript::shown()) found |= s.title == to_q("提示") && s.text == to_q(msg);
        EXPECT_TRUE(found) << msg;
        EXPECT_EQ(movement(), nullptr);
    }
}

// Opens the editor on an existing item, tries a price that is not a whole number, then saves under
// another name.
TEST_F(InventoryTabTest, EditorRefusesBadNumbersAndRenamingAddsAnItem) {
    add("標籤紙", 7, 3);
    tab->load_inventory();
    select(0);
    tab->manage_item_dialog();
    auto eds = open_windows<ui::ItemEditorPopup>("ItemEditorPopup");
    ASSERT_EQ(eds.size(), 1u);
    auto* ed = eds[0];
    EXPECT_EQ(ed->name->text(), to_q("標籤紙"));
    EXPECT_EQ(ed->category->currentText(), to_q("洗劑"));
    // Prices are whole numbers, so a fraction is refused and the editor stays open.
    ed->cost->setText(to_q("12.5"));
    ed->save();
    EXPECT_EQ(last_toast(), to_q("請填寫完整，且單價與水位必須為數字"));
    EXPECT_TRUE(ed->isVisible());
    ed->name->setText(to_q("標籤紙(大)"));
    // A full-width zero is read as a number, and a price of zero is allowed.
    ed->cost->setText(to_q("０"));
    ed->save();
    EXPECT_EQ(last_toast(), to_q("品項儲存成功"));
    EXPECT_TRUE(eventually([&] { return open_windows<ui::ItemEditorPopup>("ItemEditorPopup").empty(); }));
    // Saving goes by the name: the new one becomes a second item with stock 0, while the old one
    // keeps its 7.
    EXPECT_EQ(tab->model->rowCount(), 2);
    EXPECT_EQ(cell(0, 3), to_q("7"));
    EXPECT_EQ(cell(1, 1), to_q("標籤紙(大)"));
    EXPECT_EQ(cell(1, 3), to_q("0"));
}

// Takes one item through stock-in, a refused stock-out and two counts. The quantities build on
// each other: 10, then 12, then 7.
TEST_F(InventoryTabTest, MovementsThroughTheirPopups) {
    const int64_t id = add("強效洗衣精", 10, 30);
    ASSERT_TRUE(db->execute_sql("INSERT INTO suppliers (name) VALUES ('B'), ('A')"));
    tab->load_inventory();

    select(0);
    tab->stock_in_dialog();
    ASSERT_NE(movement(), nullptr);
    QStringList names;
    for (int i = 0; i < movement()->supplier->count(); ++i) names << movement()->supplier->itemText(i);
    // The suppliers were inserted as B, A; the box sorts them and puts the "none" entry first, so
    // index 1 below is A.
    EXPECT_EQ(names, (QStringList{to_q("(不指定)"), to_q("A"), to_q("B")}));
    movement()->qty->setText(to_q("0"));
    movement()->confirm();
    EXPECT_EQ(last_toast(), to_q("請輸入有效正整數"));
    movement()->qty->setText(to_q("2"));
    movement()->supplier->setCurrentIndex(1);
    movement()->confirm();
    EXPECT_EQ(last_toast(), to_q("進貨登錄成功"));
    EXPECT_EQ(cell(0, 3), to_q("12"));
    // Receiving 2 at a cost of 30 books an expense of 60.
    EXPECT_EQ(scalar("SELECT amount FROM expenses"), 60);

    // Consumption: more than shown is refused on the popup.
    select(0);
    tab->stock_out_dialog();
    ASSERT_TRUE(eventually([&] { return movement() != nullptr; }));
    // One more than the 12 in stock, the smallest quantity that has to be refused.
    movement()->qty->setText(to_q("13"));
    movement()->confirm();
    EXPECT_EQ(last_toast(), to_q("耗用數量不可超過現有庫存 (12)"));
    movement()->close();
    // The old popup has to be gone first; otherwise movement() could return it in place of the
    // next one.
    ASSERT_TRUE(eventually([&] { return movement() == nullptr; }));

    // Count 12 → 7 at cost 30: the result popup in red, with the sound.
    select(0);
    tab->stock_count_dialog();
    ASSERT_TRUE(eventually([&] { return movement() != nullptr; }));
    movement()->qty->setText(to_q("7"));
    movement()->confirm();
    // The difference is 7 - 12 = -5 and its value 5 * 30 = 150, shown without a sign; the loss
    // shows in the -5 and the red.
    EXPECT_EQ(summary_details(), QStringList{to_q("12 → 7 桶 (-5) | 價值 $150@color:#D32F2F;")});
    EXPECT_TRUE(shell::seam::played_sounds().contains(to_q("success")));
    EXPECT_EQ(cell(0, 3), to_q("7"));
    EXPECT_EQ(scalar("SELECT stock_qty FROM inventory_items WHERE id = ?", {id}), 7);

    // Same quantity: nothing written, the page says so.
    select(0);
    tab->stock_count_dialog();
    ASSERT_TRUE(eventually([&] { return movement() != nullptr; }));
    movement()->qty->setText(to_q("7"));
    movement()->confirm();
    EXPECT_EQ(last_toast(), to_q("數量無差異，盤點完成"));
    // One entry for the stock-in and one for the first count. The refused stock-out and the count
    // without a difference left none.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs WHERE item_id = ?", {id}), 2);
}

// Deleting an item also has to take its movement log, so a log row is added by hand first.
TEST_F(InventoryTabTest, DeleteAsksThenRemovesTheItemAndItsLogs) {
    const int64_t id = add("刪除品", 4, 10);
    ASSERT_TRUE(db->execute_sql("INSERT INTO inventory_logs (item_id, qty_change) VALUES (?, 4)", {id}));
    tab->load_inventory();
    select(0);
    // The answer is queued before the call because the confirmation reads it from the script.
    DialogScript::push_button(QMessageBox::Ok);
    tab->delete_inventory_item();
    ASSERT_TRUE(eventually([&] { return last_toast() == to_q("已徹底刪除品項「刪除品」"); }));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_items"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs"), 0);
    EXPECT_EQ(tab->model->rowCount(), 0);
}

// With the portal not running, the window must warn and leave both callbacks unset, so that no
// phone count is wired to this tab.
TEST_F(InventoryTabTest, LinkWindowWarnsWhileThePortalIsOff) {
    tab->open_mobile_sync();
    ASSERT_TRUE(dialogs_answered() || close_dialogs());
    bool warned = false;
    for (const auto& s : DialogScript::shown()) warned |= s.title == to_q("伺服器錯誤");
    EXPECT_TRUE(warned);
    EXPECT_FALSE(net::MobilePortalState::inventory_callback());
    EXPECT_FALSE(net::MobilePortalState::inventory_summary_callback());
}

// Sends a count over HTTPS as a phone would and follows it to the popup and the grid. The portal
// must be running before the link window is opened, and that window must be open before the count
// is sent, since it installs the callback.
TEST_F(InventoryTabTest, PhoneCountThroughTheRealPortal) {
    const int64_t a = add("洗劑", 10, 30);
    const int64_t b = add("衣架", 0, 0);
    int base = 0;
    // The process id spreads the starting port so that tests running side by side seldom meet: id
    // 4321 gives 23000 + 321 * 10 = 26210. Steps of 10 go on until a port can be bound.
    for (int p = 23000 + (::getpid() % 2000) * 10; p < 60000 && !base; p += 10) {
        httplib::Server probe;
        if (probe.bind_to_port("0.0.0.0", p)) base = p;
    }
    ASSERT_GT(base, 0);
    // The portal signs phones in only once an admin password is set.
    ASSERT_TRUE(update_ui_settings([](Json& j) { j["master_key"] = *encrypt_secret("2468"); }));
    net::MobilePortalState::set_store(db);
    net::EnterpriseMobilePortal::start(db, base, base + 10);
    // Starting takes place in the background, hence the long limit; the port is read only once the
    // portal runs.
    ASSERT_TRUE(eventually([] { return net::EnterpriseMobilePortal::running(); }, std::chrono::seconds(60)));
    // The portal is given a range and may settle on another port than the first, so every address
    // below uses this one.
    const int port = net::EnterpriseMobilePortal::actual_port();

    tab->open_mobile_sync();
    auto pops = open_windows<shell::BasePopup>("MobileSyncPopup");
    ASSERT_EQ(pops.size(), 1u);
    auto* code = pops[0]->findChild<QLabel*>(to_q("mobile_sync_code"));
    ASSERT_NE(code, nullptr);
    ASSERT_FALSE(code->pixmap().isNull());
    // The picture is decoded again, which proves that the code can be read and leads to the
    // machine's network address and the actual port.
    EXPECT_EQ(decode_qr(code->pixmap().toImage()),
              "https://" + net::get_local_ip() + ":" + std::to_string(port) + "/");
    ASSERT_TRUE(net::MobilePortalState::inventory_callback());

    // Makes the test's HTTPS client accept the certificate the portal keeps in this temporary
    // home.
    ScopedEnv ca(net::TEST_CA_FILE_ENV, (config::BASE_DIR() / "web_cert.pem").string());
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    // Posts one quantity for each of the two items and returns the portal's answer. The request
    // carries a session cookie for the manager and an Origin equal to the address it is sent to.
    auto count = [&](int64_t qa, int64_t qb) {
        net::HttpsRequest r;
        r.method = "POST";
        r.url = origin + "/inventory";
        r.headers = {{"Cookie", "twk_session=" + net::web_auth::make_token("管理員")},
                     {"Origin", origin},
                     {"Content-Type", "application/json"}};
        r.body = "[{\"id\":" + std::to_string(a) + ",\"qty\":" + std::to_string(qa) +
                 "},{\"id\":" + std::to_string(b) + ",\"qty\":" + std::to_string(qb) + "}]";
        // The portal answers only after the callbacks ran; the UI thread
        // takes their posts once the answer is in.
        return https_request(r);
    };
    const auto res = count(7, 4);
    // Tells a failed connection apart from an answer with the wrong status, which the next line
    // checks.
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.status, 200) << res.body;
    // The answer arrives before the UI thread has handled the count, so the popup is waited for.
    ASSERT_TRUE(eventually([&] { return summary_details().size() == 2; }));
    // The washing agent lost 3 at 30 each, 90 in red. The hangers gained 4 but have a cost of 0,
    // so no value is given and the line is green.
    EXPECT_EQ(summary_details(), (QStringList{to_q("10 → 7 桶 (-3) | 價值 $90@color:#D32F2F;"),
                                              to_q("0 → 4 桶 (+4) | 無單價@color:#2E7D32;")}));
    ASSERT_TRUE(eventually([&] { return cell(0, 3) == to_q("7") && cell(1, 3) == to_q("4"); }));

    // Nothing differs: a reload, no second popup.
    ASSERT_TRUE(db->execute_sql("UPDATE inventory_items SET last_updated = 'x'"));
    // The same quantities as now in stock, so neither item differs.
    const auto same = count(7, 4);
    ASSERT_TRUE(same.ok) << same.error;
    // The "x" was written behind the grid's back, so it can show in column 8 only after a reload.
    ASSERT_TRUE(eventually([&] { return cell(0, 8) == to_q("x"); }));
    // The one popup is the first count's, which is still open.
    EXPECT_EQ(open_windows<shell::BasePopup>("StockCountSummary").size(), 1u);
}

}  // namespace
}  // namespace tw::test
