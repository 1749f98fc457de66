/*
 * Starts the application with the customer page as its one page, over a store in a temporary home,
 * and gives tests the means to fill that store and drive the page. The row helpers write straight
 * to the database, so the page shows new rows only once it reads its list again. That reading runs
 * on a worker, so helpers that look at the list wait for it first. Toasts and dialogs are read
 * back from DialogScript, which is shared state and is cleared both before the application starts
 * and after it has gone.
 */
#pragma once
// The customer page inside a real main window over the test's own store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <memory>

#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/settings_file.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/customers/customer_dialogs.h"
#include "ui/customers/customer_page.h"

namespace tw::test {

class CustomerPageTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // Comes after the base SetUp, so that the base directory is asked for only once the test's
        // home is in place.
        platform::open_error_log(config::BASE_DIR());
        shell::seam::DialogScript::clear();
        app = test::start_test_app(one_page_setup<ui::CustomerPage>("CustomerPage"));
        ASSERT_TRUE(app->started());
        // The cast gives null if the page was not built or is of another type, and the check below
        // then stops the test.
        page = dynamic_cast<ui::CustomerPage*>(app->pages.built("CustomerPage"));
        ASSERT_NE(page, nullptr);
        db = app->db.get();
        // Waits for the first reading of the list, so that no test starts with one still under
        // way.
        settle();
    }
    void TearDown() override {
        // The application goes first, while the home directory that holds its files still exists.
        app.reset();
        shell::seam::DialogScript::clear();
        TempHomeTest::TearDown();
    }
    // A failed ASSERT records the failure but leaves only this helper; the test itself goes on.
    void exec(const std::string& sql, const Params& p = {}) { ASSERT_TRUE(db->execute_sql(sql, p)) << sql; }
    // The values are bound in the order of the columns, which differs from the order of the
    // parameters. Address and updated_at are stored empty.
    void add_customer(const std::string& id, const std::string& name, const std::string& phone,
                      int64_t balance = 0, const std::string& tags = "",
                      const std::string& created = "2026-01-01", const std::string& birthday = "",
                      const std::string& line_uid = "", const std::string& note = "") {
        exec(
            "INSERT INTO customers (id, name, phone, note, created_at, balance, birthday, address, tags, "
            "updated_at, line_uid) VALUES (?, ?, ?, ?, ?, ?, ?, '', ?, '', ?)",
            {id, name, phone, note, created, balance, birthday, tags, line_uid});
    }
    // The customer's name is copied into the order and not looked up, so a test that compares
    // names must pass the right one. Date and phone are fixed.
    void add_order(const std::string& oid, const std::string& cust_id, int64_t total,
                   const std::string& status = "待出", const std::string& expected = "",
                   const std::string& name = "王小明") {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, expected_date) "
            "VALUES (?, '2026-03-10 09:00:00', ?, ?, '0912', ?, ?, ?)",
            {oid, cust_id, name, total, status, expected});
    }
    void settings(const std::function<void(Json&)>& change) { ASSERT_TRUE(update_ui_settings(change)); }
    // The texts of one kind, oldest first, since the script was last cleared.
    std::vector<QString> shown(const char* kind) {
        std::vector<QString> out;
        for (const auto& s : shell::seam::DialogScript::shown())
            if (s.kind == QString::fromUtf8(kind)) out.push_back(s.text);
        return out;
    }
    // Null if there was no toast. Earlier toasts stay in the record, so a message repeated word
    // for word cannot be told from its first showing.
    QString last_toast() {
        auto t = shown("toast");
        return t.empty() ? QString() : t.back();
    }
    // The list is read on the page's worker and listed over several turns.
    void settle() {
        ASSERT_TRUE(eventually([&] { return !page->list_reading(); })) << "the list never came";
    }
    void reload() {
        page->load_list();
        settle();
    }
    void sort_by(const std::string& col) {
        page->sort_by(col);
        settle();
    }
    // The customer id is in column 0, and the order is the one on screen.
    std::vector<std::string> listed_ids() {
        settle();
        std::vector<std::string> ids;
        for (int i = 0; i < page->list->topLevelItemCount(); ++i)
            ids.push_back(from_q(page->list->topLevelItem(i)->text(0)));
        return ids;
    }
    // Sets the text and the tag filter together, so leaving out the filter puts it back to 全部標籤.
    void search(const std::string& text, const std::string& filter = "全部標籤") {
        page->search.entry->setText(to_q(text));
        page->filter_box->setCurrentText(to_q(filter));
        reload();
    }
    // Makes the customer the current row, as a click would. Reaching the end of the loop means the
    // id is not listed.
    void select(const std::string& id) {
        settle();
        for (int i = 0; i < page->list->topLevelItemCount(); ++i)
            if (from_q(page->list->topLevelItem(i)->text(0)) == id) {
                page->list->setCurrentItem(page->list->topLevelItem(i));
                return;
            }
        FAIL() << "not listed: " << id;
    }
    std::string cell(const std::string& sql, const Params& p = {}) {
        auto rows = db->fetch_or_empty(sql, p);
        return rows.empty() ? std::string("<none>") : rows[0][0].as_text();
    }
    static QString q(const char* s) { return QString::fromUtf8(s); }

    std::unique_ptr<shell::LaundryApp> app;
    // Page and database belong to the application, so both pointers are dead once app is reset.
    ui::CustomerPage* page = nullptr;
    DatabaseManager* db = nullptr;
};

}  // namespace tw::test
