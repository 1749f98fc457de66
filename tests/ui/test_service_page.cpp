// The service catalogue page on a real store: grid columns per method, the
// category dialogs, the item editor and the batch add (all or nothing).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <memory>

#include "app/app_setup.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/catalogue.h"
#include "support/qt/artefact.h"
#include "support/qt/dialog_waits.h"
#include "support/temp_home.h"
#include "ui/services/service_batch_add.h"
#include "ui/services/service_edit_dialog.h"
#include "ui/services/service_grid.h"
#include "ui/services/service_matrix.h"
#include "ui/services/service_page.h"

using namespace tw;
using namespace tw::ui;
using namespace std::chrono_literals;
using tw::shell::seam::DialogScript;
using tw::test::eventually;
using tw::test::windows_settled;

namespace {

// Runs the page in a real app on a temporary database. Helpers that open dialogs queue the answer
// first, and helpers that read results go to the store, the grid or the recorded messages, so a
// test can tell what was saved from what was displayed.
class ServicePageTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        DialogScript::clear();
        shell::LaundryApp::Options opts{
            false, [this] { return std::make_unique<DatabaseManager>(home() / "laundry.db", false); }};
        app_ = std::make_unique<shell::LaundryApp>(make_shell_setup(), opts);
        ASSERT_TRUE(app_->started());
        // Only the services are removed. The categories a new database starts with, such as 衣服類
        // and 床寢類, stay, and the tests below rely on them.
        db().execute_sql("DELETE FROM services");
    }
    void TearDown() override {
        // The app is destroyed before the base class clears up, because its database lies in the
        // home that the base class provides.
        app_.reset();
        DialogScript::clear();
        TempHomeTest::TearDown();
    }
    DatabaseManager& db() { return *app_->db; }
    ServicePage& page() { return *dynamic_cast<ServicePage*>(app_->pages.at("ServicePage")); }
    // The confirmation dialog hands its callback on through a 50 ms Qt timer
    // of the popup kit; waits until it has run and shown its outcome.
    void confirm_then(const std::function<void()>& open) {
        DialogScript::push_button(QMessageBox::Ok);
        // Two more records are expected: the confirmation itself and the message with the outcome.
        // Waiting for just one would return before the callback had run.
        const auto before = DialogScript::shown().size();
        open();
        ASSERT_TRUE(eventually([&] { return DialogScript::shown().size() >= before + 2; }));
    }
    // Closed windows gone, then the page's own timers run.
    void settle() {
        ASSERT_TRUE(windows_settled());
        app_->timers().advance(200ms);
        ASSERT_TRUE(windows_settled());
    }
    // The two amounts are the prices for 水洗 and 無, the first and the last price column of the
    // grid. An amount of 0 means no price and is shown as a dash.
    void add_service(const std::string& name, const std::string& cat, const std::string& code, int64_t rank,
                     int64_t wash = 0, int64_t none = 0) {
        ASSERT_TRUE(
            db().execute_sql("INSERT INTO services (name, item_id, category, rank, price_wash, price_none) "
                             "VALUES (?,?,?,?,?,?)",
                             {name, code, cat, rank, wash, none}));
    }
    // A missing row gives a marker instead of an empty string, so a failed comparison shows
    // whether the row or its value was wrong. Numbers are read as text too, which is why ranks are
    // compared with strings.
    std::string text_of(const std::string& sql, const Params& p = {}) {
        auto r = db().fetch_or_empty(sql, p);
        return r.empty() ? "<none>" : r[0][0].as_text();
    }
    // Has no such fallback: the query must return at least one row.
    int64_t count(const std::string& sql, const Params& p = {}) {
        return db().fetch_or_empty(sql, p)[0][0].as_int();
    }
    QStringList texts_of(const char* kind_text) {
        const QString kind = to_q(kind_text);
        QStringList out;
        for (const auto& s : DialogScript::shown())
            if (s.kind == kind) out << s.text;
        return out;
    }
    QStringList grid_names() {
        QStringList out;
        for (int i = 0; i < page().grid()->shown_count(); ++i) out << page().grid()->shown_key(i);
        return out;
    }
    // Gives null when the page refuses to open the window, for example without a category.
    ServiceBatchAddDialog* open_batch() {
        page().add_batch_dialog();
        return dynamic_cast<ServiceBatchAddDialog*>(page().batch_add_window());
    }

    std::unique_ptr<shell::LaundryApp> app_;
};

// ---- rules without widgets ----

TEST(ServiceMatrixRules, BatchValidationTable) {
    // Each case gives the typed rows with the records and the errors expected from them. Amounts
    // are matched to methods by position, so a record has as many amounts as its input row.
    struct Case {
        const char* what;
        std::vector<ServiceMatrixInput> rows;
        std::vector<ServiceMatrixRecord> records;
        std::vector<std::string> errors;
    };
    // Stands for the names already in the store, which a new row may not repeat.
    const std::vector<std::string> existing{"襯衫"};
    // Amounts are cut to whole numbers, so 12.7 gives 12. The sign is judged after that cut: -0.5
    // becomes 0 and passes, while -5 is refused. Blank and dash both mean 0, and 1e2 is read as
    // 100, but inf and 0x10 are not numbers. Rows are numbered from 1 in the messages. Names are
    // trimmed first, and 20 characters are allowed, so the one with 21 fails.
    const std::vector<Case> cases = {
        {"amount forms",
         {{"外套", {"$1,200", "12.7", "-", ""}}, {"背心", {"-0.5", "1e2", " 30 ", "0"}}},
         {{"外套", {1200, 12, 0, 0}}, {"背心", {0, 100, 30, 0}}},
         {}},
        {"empty names skipped whatever their amounts", {{std::nullopt, {"abc"}}, {"  ", {"-5"}}}, {}, {}},
        {"a name alone is a record of zeros", {{" 圍巾 ", {"", ""}}}, {{"圍巾", {0, 0}}}, {}},
        {"negative and non-numbers",
         {{"甲", {"-5"}}, {"乙", {"abc"}}, {"丙", {"inf"}}, {"丁", {"0x10"}}},
         {},
         {"第 1 列:價格不可為負數", "第 2 列:價格不是數字「abc」", "第 3 列:價格不是數字「inf」",
          "第 4 列:價格不是數字「0x10」"}},
        {"repeated in batch and existing",
         {{"褲子", {"1"}}, {"襯衫", {"1"}}, {"褲子", {"2"}}},
         {{"褲子", {1}}},
         {"第 2 列:已存在同名項目「襯衫」", "第 3 列:名稱在此批次重複「褲子」"}},
        {"a bad row does not claim its name",
         {{"帽子", {"-1"}}, {"帽子", {"5"}}},
         {{"帽子", {5}}},
         {"第 1 列:價格不可為負數"}},
        {"too long, cut to ten characters",
         {{"一二三四五六七八九十壹貳參肆伍陸柒捌玖拾零", {}},
          {"一二三四五六七八九十壹貳參肆伍陸柒捌玖拾", {}}},
         {{"一二三四五六七八九十壹貳參肆伍陸柒捌玖拾", {}}},
         {"第 1 列:名稱超過 20 字「一二三四五六七八九十…」"}},
    };
    for (const auto& c : cases) {
        // Records and errors can both be filled for one batch, as with 褲子 above. The function does
        // not itself drop the good rows when others fail; the dialog decides that.
        const auto r = validate_service_matrix_rows(c.rows, existing);
        EXPECT_EQ(r.records, c.records) << c.what;
        EXPECT_EQ(r.errors, c.errors) << c.what;
    }
}

TEST(ServiceMatrixRules, CellTextsAndTint) {
    // Zero becomes a dash and amounts get a sign and thousands separators. Negative numbers and
    // other text come back unchanged.
    const std::pair<const char*, const char*> cells[] = {
        {"0", "-"},    {"1200", "$1,200"}, {"1234567", "$1,234,567"},
        {"50", "$50"}, {"-5", "-5"},       {"abc", "abc"}};
    for (const auto& [in, out] : cells) EXPECT_EQ(price_cell_text(in), out) << in;
    // A positive factor moves each channel towards white: 0x3B is 59, and 59 + 196 * 0.85 = 225.6
    // is cut to 225, or 0xE1. A negative one moves towards black: 59 * 0.5 = 29.5 gives 29, or
    // 0x1D. A colour that cannot be read gives a fixed light blue.
    EXPECT_EQ(tinted_color("#3B8ED0", 0.85), "#E1EEF7");
    EXPECT_EQ(tinted_color("#3B8ED0", -0.5), "#1D4768");
    EXPECT_EQ(tinted_color("nope", 0.85), "#E3F2FD");
}

// ---- the page (toasts are recorded without their leading emoji) ----

TEST_F(ServicePageTest, GridShowsCategoryRowsInRankOrderWithCellTexts) {
    // Inserted against their rank order, so that a grid that merely kept the insertion order would
    // fail.
    add_service("床單", "床寢類", "S0002", 5, 0, 80);
    add_service("外套", "衣服類", "", 3, 1200, 0);
    add_service("襯衫", "衣服類", "S0001", 1, 50, 0);
    page().on_show();
    EXPECT_EQ(page().current_category, to_q("衣服類"));
    EXPECT_EQ(page().title_text(), to_q(" 服務項目 - 衣服類"));
    EXPECT_EQ(page().grid()->col_headers(), (QStringList{to_q("代碼"), to_q("服務項目名稱"), to_q("水洗"),
                                                         to_q("乾洗"), to_q("熨燙"), to_q("無")}));
    // 床單 belongs to another category and stays out, although its rank is higher than both.
    EXPECT_EQ(grid_names(), (QStringList{to_q("襯衫"), to_q("外套")}));
    EXPECT_EQ(page().grid()->shown_texts(1),
              (QStringList{to_q("----"), to_q("外套"), to_q("$1,200"), to_q("-"), to_q("-"), to_q("-")}));

    // A double-click on any part of a row selects it and opens the editor.
    auto* label = page().grid()->shown_frame(1)->findChildren<QLabel*>().value(2);
    ASSERT_NE(label, nullptr);
    const QPointF at(2, 2);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, label->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    // The event goes to a label inside the row and is handled before sendEvent returns, so the
    // selection and the editor can be checked at once.
    QApplication::sendEvent(label, &dbl);
    EXPECT_EQ(page().current_service, to_q("外套"));
    ASSERT_NE(page().edit_window(), nullptr);
    page().edit_window()->close();

    // A search runs over every category, by name or code, in any case.
    page().search_entry()->setText(to_q(" s00 "));
    page().load_services();
    EXPECT_EQ(page().title_text(), to_q(" 搜尋結果 -「s00」(全部分類)"));
    // The text is trimmed and matches S0001 and S0002 whatever the case. 外套 has no code and drops
    // out, and the result runs by rank across categories: 1, then 5.
    EXPECT_EQ(grid_names(), (QStringList{to_q("襯衫"), to_q("床單")}));
    // Pressing a category clears the search.
    page().select_category(to_q("床寢類"));
    EXPECT_TRUE(page().search_entry()->text().isEmpty());
    EXPECT_EQ(grid_names(), (QStringList{to_q("床單")}));
}

TEST_F(ServicePageTest, MethodAddedLaterAppearsAsColumnAndWidthsReset) {
    page().on_show();
    page().grid()->resize_column(2, 10);
    // Ten pixels is below the smallest width, so the column stops at that limit.
    EXPECT_EQ(page().grid()->col_widths()[2], MIN_COL_W);
    // Leaves one column at a width of its own, to show that the reset further down really happens.
    page().grid()->resize_column(3, 150);
    // A new method brings a new price column in the services table, named after it. The name is
    // not plain ASCII, so it is quoted in the SQL below.
    ASSERT_TRUE(catalogue::add_method(db(), "手洗"));
    add_service("毛衣", "衣服類", "S0001", 0);
    ASSERT_TRUE(db().execute_sql("UPDATE services SET \"price_手洗\" = 300 WHERE name = '毛衣'"));
    // Showing the page again reads the methods anew. The new column stands before 無, which stays
    // last, and the changed set of columns puts the widths back to their defaults.
    page().on_show();
    EXPECT_EQ(page().grid()->col_headers(),
              (QStringList{to_q("代碼"), to_q("服務項目名稱"), to_q("水洗"), to_q("乾洗"), to_q("熨燙"),
                           to_q("手洗"), to_q("無")}));
    EXPECT_EQ(page().grid()->col_widths(),
              (std::vector<int>{CODE_COL_W, NAME_COL_W, METHOD_COL_W, METHOD_COL_W, METHOD_COL_W,
                                METHOD_COL_W, METHOD_COL_W}));
    // Index 5 follows code, name and the three methods that were there before.
    EXPECT_EQ(page().grid()->shown_texts(0).value(5), to_q("$300"));
}

TEST_F(ServicePageTest, NoCategoryAtAll) {
    ASSERT_TRUE(db().execute_sql("DELETE FROM categories"));
    page().on_show();
    EXPECT_FALSE(page().current_category.has_value());
    EXPECT_EQ(page().title_text(), to_q(" 請先新增分類"));
    EXPECT_EQ(page().grid()->shown_count(), 0);
    page().add_batch_dialog();
    page().edit_dialog();
    page().del_cat_dialog();
    // Compares the whole list, so it also proves that showing the page without categories gives no
    // message by itself.
    EXPECT_EQ(texts_of("toast"), (QStringList{to_q("請先從左側選擇分類"), to_q("請先從左側選擇分類"),
                                              to_q("請先從左側選擇要刪除的分類")}));
    EXPECT_EQ(page().batch_add_window(), nullptr);
}

TEST_F(ServicePageTest, AddCategoryLimitsAndRank) {
    // Starting from no category makes the first rank predictable: it is 1, not 0.
    ASSERT_TRUE(db().execute_sql("DELETE FROM categories"));
    page().on_show();
    page().add_cat_dialog();
    auto* win = page().add_cat_window();
    ASSERT_NE(win, nullptr);
    auto* entry = win->findChild<QLineEdit*>(QStringLiteral("name_entry"));
    entry->setText(to_q("一二三四五六七八九十壹貳參肆伍陸"));  // 16
    // Emits the signal of the Enter key directly, which works without the field having keyboard
    // focus.
    emit entry->returnPressed();
    EXPECT_EQ(texts_of("toast").value(0), to_q("分類名稱最多 15 字"));
    EXPECT_NE(page().add_cat_window(), nullptr);
    entry->setText(to_q(" 一二三四五六七八九十壹貳參肆伍 "));  // 15
    emit entry->returnPressed();
    settle();
    EXPECT_EQ(page().add_cat_window(), nullptr);
    // The spaces are removed before the length is checked: 17 typed characters leave 15, which is
    // just allowed. The stored name is the trimmed one.
    EXPECT_EQ(text_of("SELECT rank FROM categories WHERE name = '一二三四五六七八九十壹貳參肆伍'"), "1");
    EXPECT_EQ(page().current_category, to_q("一二三四五六七八九十壹貳參肆伍"));
    EXPECT_EQ(texts_of("toast").last(), to_q("已成功新增分類: 一二三四五六七八九十壹貳參肆伍"));

    // The next one goes after the highest rank; an existing name is refused on the window.
    ASSERT_TRUE(db().execute_sql("INSERT INTO categories (name, rank) VALUES ('乙', 7)"));
    page().add_cat_dialog();
    // The first window has closed, so the field must be taken from the new one. A refusal keeps
    // the window open, which lets the second name go into the same field.
    entry = page().add_cat_window()->findChild<QLineEdit*>(QStringLiteral("name_entry"));
    entry->setText(to_q("乙"));
    emit entry->returnPressed();
    EXPECT_EQ(texts_of("toast").last(), to_q("新增失敗，分類可能已存在"));
    entry->setText(to_q("丙"));
    emit entry->returnPressed();
    // One above the highest rank present, 7, although there are only two categories. Counting them
    // would give a rank that is too low.
    EXPECT_EQ(text_of("SELECT rank FROM categories WHERE name = '丙'"), "8");
}

TEST_F(ServicePageTest, DeleteCategoryMovesItemsToUncategorized) {
    add_service("襯衫", "衣服類", "S0001", 0);
    add_service("外套", "衣服類", "S0002", 1);
    page().on_show();
    ASSERT_EQ(page().current_category, to_q("衣服類"));
    // The deletion happens in the confirmation's callback, so the checks need this helper's wait
    // and then settle() for the page to reload.
    confirm_then([&] { page().del_cat_dialog(); });
    settle();
    const auto dialogs = texts_of("dialog:confirm");
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].contains(to_q("(原分類下的所有項目將自動移至「未分類」保護)")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM categories WHERE name = '衣服類'"), 0);
    // Both items survive the loss of their category. 未分類 is put at the end of the list, so it does
    // not become the category selected after the reload.
    EXPECT_EQ(count("SELECT COUNT(*) FROM services WHERE category = '未分類'"), 2);
    EXPECT_EQ(text_of("SELECT name FROM categories ORDER BY rank DESC LIMIT 1"), "未分類");
    EXPECT_EQ(texts_of("toast").last(), to_q("分類 [衣服類] 已刪除，項目已移至「未分類」保護"));
    // After the reload the first category is selected.
    EXPECT_EQ(page().current_category, to_q("床寢類"));

    // "未分類" holding items is refused.
    page().select_category(to_q("未分類"));
    // The confirmation still appears and is answered with OK; the refusal comes afterwards,
    // because 未分類 holds the two items moved before.
    confirm_then([&] { page().del_cat_dialog(); });
    settle();
    EXPECT_EQ(texts_of("toast").last(), to_q("刪除失敗 (「未分類」內尚有項目時不可刪除)"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM categories WHERE name = '未分類'"), 1);
}

TEST_F(ServicePageTest, RenameCategory) {
    add_service("襯衫", "衣服類", "S0001", 0);
    page().on_show();
    page().rename_cat_dialog();
    auto* entry = page().rename_cat_window()->findChild<QLineEdit*>(QStringLiteral("name_entry"));
    EXPECT_EQ(entry->text(), to_q("衣服類"));
    // The name of another category. The refused window stays open, and the next attempt uses the
    // same field.
    entry->setText(to_q("床寢類"));
    emit entry->returnPressed();
    EXPECT_EQ(texts_of("toast").last(), to_q("改名失敗，名稱可能已存在"));
    entry->setText(to_q("上衣"));
    emit entry->returnPressed();
    settle();
    // Services refer to their category by name, so a rename must carry the items along or they
    // would drop out of the grid.
    EXPECT_EQ(text_of("SELECT category FROM services WHERE name = '襯衫'"), "上衣");
    EXPECT_EQ(page().current_category, to_q("上衣"));
    EXPECT_EQ(grid_names(), (QStringList{to_q("襯衫")}));
    // Blank closes without a change.
    page().rename_cat_dialog();
    entry = page().rename_cat_window()->findChild<QLineEdit*>(QStringLiteral("name_entry"));
    entry->setText(to_q("  "));
    emit entry->returnPressed();
    ASSERT_TRUE(windows_settled());
    EXPECT_EQ(page().rename_cat_window(), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM categories WHERE name = '上衣'"), 1);
}

TEST_F(ServicePageTest, EditRefusesTickedAmountsNotAboveZero) {
    // Code, rank and the 50 for 水洗 are there to be kept: the later save changes the name and the 無
    // price only.
    add_service("襯衫", "衣服類", "S0007", 4, 50, 0);
    page().on_show();
    page().select_service(to_q("襯衫"));
    page().edit_dialog();
    auto* dlg = dynamic_cast<ServiceEditDialog*>(page().edit_window());
    ASSERT_NE(dlg, nullptr);
    // Targets: 水洗 乾洗 熨燙 無; only 水洗 starts ticked.
    ASSERT_EQ(dlg->target_count(), 4);
    // A target starts ticked when its stored price is above 0. The others start unticked with a
    // dash.
    EXPECT_TRUE(dlg->tick(0)->isChecked());
    EXPECT_EQ(dlg->amount(0)->text(), to_q("50"));
    EXPECT_FALSE(dlg->tick(1)->isChecked());
    EXPECT_EQ(dlg->amount(1)->text(), to_q("-"));
    // Ticking clears the dash, so the user has to type an amount before saving.
    dlg->tick(3)->setChecked(true);
    EXPECT_TRUE(dlg->amount(3)->text().isEmpty());
    // A tick promises a price, so blank, 0, text and negative amounts all get the same answer.
    // None of these saves may write anything, neither a price nor history, and the editor stays
    // open.
    for (const char* bad : {"", "0", "abc", "-3"}) {
        dlg->amount(3)->setText(to_q(bad));
        dlg->save();
        EXPECT_EQ(texts_of("toast").last(), to_q("「無」已勾選，請輸入大於 0 的金額，或取消勾選")) << bad;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM service_price_history"), 0);
    EXPECT_EQ(count("SELECT price_none FROM services WHERE name = '襯衫'"), 0);
    EXPECT_NE(page().edit_window(), nullptr);

    // 150.5 is stored as 151; the item keeps its code and rank; only changed amounts leave history.
    dlg->amount(3)->setText(to_q("150.5"));
    dlg->name_entry()->setText(to_q("長袖襯衫"));
    dlg->save();
    settle();
    EXPECT_EQ(page().edit_window(), nullptr);
    // The rename changes the existing item rather than adding a second one, so the old name is
    // gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM services WHERE name = '襯衫'"), 0);
    const auto row =
        db().fetch_or_empty("SELECT item_id, price_wash, price_none, category FROM services WHERE name = ?",
                            {std::string("長袖襯衫")});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0].as_text(), "S0007");
    EXPECT_EQ(row[0][1].as_int(), 50);
    // The editor rounds 150.5 up to 151, unlike the batch add, which cuts 12.7 down to 12. The two
    // inputs must not be assumed to share one rule.
    EXPECT_EQ(row[0][2].as_int(), 151);
    EXPECT_EQ(row[0][3].as_text(), "衣服類");
    const auto hist = db().fetch_or_empty(
        "SELECT item_id, item_name, method, old_price, new_price, source, changed_at FROM "
        "service_price_history");
    // 水洗 stays at 50 and leaves no entry; the single one is for 無, from 0 to 151. It carries the
    // new name, since both changes were saved together.
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(hist[0][0].as_text(), "S0007");
    EXPECT_EQ(hist[0][1].as_text(), "長袖襯衫");
    EXPECT_EQ(hist[0][2].as_text(), "無");
    EXPECT_EQ(hist[0][3].as_int(), 0);
    EXPECT_EQ(hist[0][4].as_int(), 151);
    EXPECT_EQ(hist[0][5].as_text(), "編輯");
    EXPECT_EQ(hist[0][6].as_text(), "2026-03-15 10:00:00");
    EXPECT_EQ(texts_of("toast").last(), to_q("儲存成功"));
    EXPECT_EQ(grid_names(), (QStringList{to_q("長袖襯衫")}));
}

TEST_F(ServicePageTest, EditNameChecksAndMissingCode) {
    // This item has no code, and the other one holds the highest, S0012. That pair decides the
    // code given on saving below.
    add_service("襯衫", "衣服類", "", 0, 50);
    add_service("外套", "衣服類", "S0012", 1, 90);
    page().on_show();
    page().edit_dialog();
    EXPECT_EQ(texts_of("toast").last(), to_q("請先從右側列表中點選要編輯的項目"));
    page().select_service(to_q("襯衫"));
    page().edit_dialog();
    auto* dlg = dynamic_cast<ServiceEditDialog*>(page().edit_window());
    ASSERT_NE(dlg, nullptr);
    // Blank, 21 characters where 20 are allowed, and the name of another item. The editor stays
    // open after each refusal, so the loop can go on with the same fields.
    for (const auto& [name, msg] : std::vector<std::pair<const char*, const char*>>{
             {"  ", "請輸入項目名稱！"},
             {"一二三四五六七八九十壹貳參肆伍陸柒捌玖拾零", "項目名稱最多 20 字"},
             {"外套", "已存在同名項目「外套」，請改用其他名稱"}}) {
        dlg->name_entry()->setText(to_q(name));
        dlg->save();
        EXPECT_EQ(texts_of("toast").last(), to_q(msg));
    }
    // Keeping the name is fine; moving category alone writes no history; a code is given.
    dlg->name_entry()->setText(to_q("襯衫"));
    dlg->category_box()->setCurrentText(to_q("其他類"));
    dlg->save();
    settle();
    // One above the highest code in use: S0012 leads to S0013. An item that already has a code
    // keeps it.
    EXPECT_EQ(text_of("SELECT item_id FROM services WHERE name = '襯衫'"), "S0013");
    EXPECT_EQ(text_of("SELECT category FROM services WHERE name = '襯衫'"), "其他類");
    EXPECT_EQ(count("SELECT COUNT(*) FROM service_price_history"), 0);
    // The page follows the item into its new category, so the user still sees what was just
    // edited.
    EXPECT_EQ(page().current_category, to_q("其他類"));
}

TEST_F(ServicePageTest, BatchAddIsAllOrNothing) {
    add_service("外套", "衣服類", "S0012", 0, 90);
    add_service("床單", "床寢類", "S0003", 1);
    page().on_show();
    auto* dlg = open_batch();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->card_count(), 3);
    // The targets are 水洗, 乾洗, 熨燙 and 無, so price index 1 below is 乾洗 and index 3 is 無.
    EXPECT_EQ(dlg->target_count(), 4);
    EXPECT_EQ(dlg->category_box()->currentText(), to_q("衣服類"));
    page().add_batch_dialog();  // a second request brings the same window forward
    EXPECT_EQ(page().batch_add_window(), dlg);

    dlg->name_entry(0)->setText(to_q("襯衫"));
    dlg->price_entry(0, 0)->setText(to_q("$1,200"));
    dlg->price_entry(0, 3)->setText(to_q("12.7"));
    dlg->name_entry(1)->setText(to_q("褲子"));
    // One bad amount on the second card. The first card is complete and valid, yet it must not be
    // stored either.
    dlg->price_entry(1, 1)->setText(to_q("-5"));
    dlg->submit();
    ASSERT_TRUE(eventually([] { return !DialogScript::shown().empty(); }));
    const auto warnings = DialogScript::shown();
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().kind, to_q("dialog:warning"));
    EXPECT_EQ(warnings.back().title, to_q("新增中止"));
    // Card index 1 is reported as row 2, because the message counts from 1 for the user.
    EXPECT_EQ(warnings.back().text, to_q("發現以下問題,未做任何變更:\n\n第 2 列:價格不可為負數"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM services"), 2);
    EXPECT_NE(page().batch_add_window(), nullptr);

    dlg->price_entry(1, 1)->setText(to_q("-"));
    // The new card has index 3. The one at index 2 stays blank and is skipped, so four cards give
    // 3 items.
    dlg->add_card();
    dlg->name_entry(3)->setText(to_q("領帶"));
    dlg->submit();
    settle();
    EXPECT_EQ(page().batch_add_window(), nullptr);
    EXPECT_EQ(texts_of("toast").last(), to_q("新增完成:3 筆"));
    // Codes are compared as text, which follows the number because they are padded with zeros to
    // the same length. The new ones continue from S0012, the highest in any category, in card
    // order.
    const auto rows = db().fetch_or_empty(
        "SELECT name, item_id, category, price_wash, price_dry, price_none FROM services WHERE item_id > "
        "'S0012' "
        "ORDER BY item_id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0].as_text(), "襯衫");
    EXPECT_EQ(rows[0][1].as_text(), "S0013");
    EXPECT_EQ(rows[0][2].as_text(), "衣服類");
    EXPECT_EQ(rows[0][3].as_int(), 1200);
    EXPECT_EQ(rows[0][5].as_int(), 12);
    EXPECT_EQ(rows[1][1].as_text(), "S0014");
    EXPECT_EQ(rows[2][0].as_text(), "領帶");
    EXPECT_EQ(rows[2][1].as_text(), "S0015");
    // History only for amounts above 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM service_price_history WHERE source = '新增'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM service_price_history WHERE item_name = '襯衫' AND method = '無' "
                    "AND old_price = 0 AND new_price = 12"),
              1);
    // The new items stand at the end of the category in card order, ranks renumbered by category.
    EXPECT_EQ(grid_names(), (QStringList{to_q("外套"), to_q("襯衫"), to_q("褲子"), to_q("領帶")}));
    // Renumbering gives 衣服類 the ranks 0 to 3 and pushes 床單, in the next category, from 1 to 4.
    EXPECT_EQ(text_of("SELECT rank FROM services WHERE name = '床單'"), "4");
}

TEST_F(ServicePageTest, BatchAddEmptyCardsAndManyErrors) {
    page().on_show();
    auto* dlg = open_batch();
    dlg->submit();
    EXPECT_EQ(texts_of("toast").last(), to_q("沒有可新增的資料(請至少填一列名稱)"));
    // Seven more cards on top of the three at the start give ten, each with a bad price.
    for (int k = 0; k < 7; ++k) dlg->add_card();
    for (int k = 0; k < 10; ++k) {
        dlg->name_entry(k)->setText(to_q("項%1").arg(k));
        dlg->price_entry(k, 0)->setText(to_q("x"));
    }
    dlg->submit();
    const QString text = DialogScript::shown().back().text;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The heading and a blank line take indexes 0 and 1, then come eight errors at 2 to 9 and an
    // ellipsis for the last two: 11 lines in all.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[9], to_q("第 8 列:價格不是數字「x」"));
    EXPECT_EQ(lines[10], to_q("…"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM services"), 0);
}

TEST_F(ServicePageTest, RenumberRefusedKeepsSuccessAndWarns) {
    add_service("外套", "衣服類", "S0001", 0, 90);
    // The store refuses every rank change.
    ASSERT_TRUE(
        db().execute_sql("CREATE TRIGGER no_rank BEFORE UPDATE OF rank ON services "
                         "BEGIN SELECT RAISE(ABORT, 'locked'); END"));
    // The trigger fires on updates that set the rank, not on inserts, so the new item is stored
    // and only the renumbering after it fails.
    page().on_show();
    auto* dlg = open_batch();
    dlg->name_entry(0)->setText(to_q("襯衫"));
    dlg->submit();
    settle();
    const auto toasts = texts_of("toast");
    // Must be fatal, because the next check reads the second to last message and would go out of
    // range with fewer than two.
    ASSERT_GE(toasts.size(), 2);
    // Success is reported first and the order problem after it. Saying that saving failed would
    // lead the user to enter the same items again, although they are in the store.
    EXPECT_EQ(toasts[toasts.size() - 2], to_q("新增完成:1 筆"));
    EXPECT_TRUE(toasts.last().contains(to_q("排序"))) << toasts.last().toStdString();
    EXPECT_FALSE(toasts.join(to_q("|")).contains(to_q("儲存失敗")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM services WHERE name = '襯衫'"), 1);
}

TEST_F(ServicePageTest, BatchAddFromOutsideBeforeThePageWasShown) {
    // The method is added before the page has ever been shown, so the dialog has to read the
    // current methods itself and cannot rely on the page having loaded them.
    ASSERT_TRUE(catalogue::add_method(db(), "手洗"));
    QDialog* win = open_service_batch_add(*app_, to_q("床寢類"));
    auto* dlg = dynamic_cast<ServiceBatchAddDialog*>(win);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->category_box()->currentText(), to_q("床寢類"));
    dlg->name_entry(0)->setText(to_q("被套"));
    // 手洗 stands fourth among the targets, after the three first methods and before 無, so its index
    // is 3.
    dlg->price_entry(0, 3)->setText(to_q("400"));
    dlg->submit();
    settle();
    EXPECT_EQ(count("SELECT \"price_手洗\" FROM services WHERE name = '被套'"), 400);
    // Code, name and five price columns. After the submit the page is loaded and shows 床寢類, the
    // category chosen from outside.
    EXPECT_EQ(page().grid()->col_headers().size(), 7);
    EXPECT_EQ(grid_names(), (QStringList{to_q("被套")}));
    EXPECT_EQ(page().grid()->shown_texts(0).value(5), to_q("$400"));
}

TEST_F(ServicePageTest, StripImportButtonAsksForThePriceListFile) {
    page().on_show();
    int pressed = 0;
    for (auto* b : page().findChildren<QPushButton*>()) {
        // Trimmed because the button text may carry spaces around the word. Counting the matches
        // makes sure there is exactly one such button.
        const QString t = b->text().trimmed();
        if (t == to_q("匯入")) {
            b->click();
            ++pressed;
        }
    }
    EXPECT_EQ(pressed, 1);
    // No file answer has been queued, so the request is recorded and ends as a cancel, which must
    // pass without any message.
    bool asked = false;
    for (const auto& s : DialogScript::shown())
        asked = asked || (s.kind == to_q("file") && s.title == to_q("選擇價目表檔案 (Excel / CSV)"));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(texts_of("toast").isEmpty());  // cancelled: nothing read
}

}  // namespace

namespace {

// In the window mode's 1280 px at 100%, with the title of a long category:
// each strip button shows its icon and text whole, inside the window.
TEST_F(ServicePageTest, StripButtonsShowWholeInA1280WideWindow) {
    // A long category name makes a long title, which competes with the buttons for the width of
    // the strip.
    ASSERT_TRUE(db().execute_sql("INSERT INTO categories (name, rank) VALUES (?, 1)",
                                 {std::string("高級禮服特殊材質")}));
    app_->resize(1280, 800);
    app_->show();
    app_->show_frame("ServicePage");
    QWidget* win = app_->window();
    for (const char* text : {"匯出", "匯入", "調價紀錄"}) {
        QPushButton* button = nullptr;
        for (auto* b : page().findChildren<QPushButton*>())
            if (b->text().trimmed() == to_q(text)) button = b;
        ASSERT_NE(button, nullptr) << text;
        // Icon and text are drawn from the left padding (10 px) on: they
        // must end inside the button's right border.
        const int need = 1 + 10 + button->iconSize().width() + 4 +
                         QFontMetrics(button->font()).horizontalAdvance(button->text()) + 1;
        // Looked at once the layout has settled: the same place twice, with
        // the event loop run between.
        std::string seen;
        // No position text can equal this, so the first look never passes and at least two looks
        // are needed.
        std::string last = "(not looked at yet)";
        EXPECT_TRUE(eventually([&] {
            // Carries out layout changes that are still waiting, so that the measures below are
            // not taken from a half-finished layout.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QRect in_win(button->mapTo(win, QPoint(0, 0)), button->size());
            // Not cut by the window, nor by any frame it stands in.
            bool whole = button->isVisible() && button->width() >= need;
            // Goes up from the button to the window and checks each widget against its parent,
            // because geometry() is given in the parent's coordinates. A frame in between can cut
            // the button even when it lies inside the window.
            for (QWidget* w = button; whole && w != win; w = w->parentWidget())
                whole = w->parentWidget()->rect().contains(w->geometry());
            seen = std::to_string(in_win.x()) + "+" + std::to_string(in_win.width()) + " of " +
                   std::to_string(win->width()) + ", needs " + std::to_string(need);
            // exchange() stores the present place and returns the one from the look before. It
            // stands left of the && so that it runs even when the button is cut, which keeps the
            // comparison up to date.
            return seen == std::exchange(last, seen) && whole;
        })) << text
            << " at " << seen;
    }
    // Reached even when a button was found cut, since that check is not fatal, so the picture is
    // there to show what went wrong.
    test::save_artefact(win, QStringLiteral("service_page_1280"));
}

}  // namespace
