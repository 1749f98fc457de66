/*
 * Starts the app for each test with one real page, accounting, on a store in the test's own
 * folder, and adds helpers for looking at dialogs, popups, tables and the database. SetUp prepares
 * the folder, then the scripted dialogs, then the app; TearDown closes the windows, destroys the
 * app and lets the base class remove the folder last. page and db are borrowed from app and end
 * with it.
 */
#pragma once
// The back-office page in a test app with scripted dialogs, and what its
// tabs' tests look for: toasts, open popups, the shell's reminder check.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardItemModel>

#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/backoffice.h"
#include "store/config.h"
#include "store/database.h"
#include "support/qt/dialog_waits.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/backoffice/accounting_page.h"

namespace tw::test {

inline QString q(const char* s) {
    return QString::fromUtf8(s);
}

class BackofficeTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        // The script is static and outlives a test, so it is emptied before use as well as in
        // TearDown.
        shell::seam::DialogScript::clear();
        shell::seam::DialogScript::set_scripted(true);
        auto setup = one_page_setup<ui::AccountingPage>("AccountingPage");
        // Counts the calls in place of a real check. The hook holds this fixture's address, so the
        // app must be gone before the fixture is.
        setup.hooks.check_global_reminders = [this](shell::LaundryApp&) { ++reminder_checks; };
        app = start_test_app(std::move(setup));
        ASSERT_TRUE(app->started());
        // Null when the page was not built or has another type; the assertion then ends SetUp
        // before db is set.
        page = dynamic_cast<ui::AccountingPage*>(app->pages.built("AccountingPage"));
        ASSERT_NE(page, nullptr);
        db = app->db.get();
    }
    void TearDown() override {
        close_dialogs();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<shell::BasePopup*>(w)) w->close();
        windows_settled();
        // The app goes before the base class deletes the folder that holds its store file.
        app.reset();
        shell::seam::DialogScript::clear();
        shell::seam::DialogScript::set_scripted(false);
        TempHomeTest::TearDown();
    }
    // A failing statement fails the test but returns from this helper alone; the lines after the
    // call still run.
    void exec(const std::string& sql, const Params& p = {}) { ASSERT_TRUE(db->execute_sql(sql, p)) << sql; }
    // For queries that yield a row, such as a COUNT; the first cell is taken without a check.
    int64_t scalar(const std::string& sql, const Params& p = {}) {
        return db->fetch_or_empty(sql, p)[0][0].as_int();
    }
    // Keeps the recorded order, which last_toast relies on when it takes the last entry.
    std::vector<shell::seam::Shown> shown(const char* kind) {
        std::vector<shell::seam::Shown> out;
        for (const auto& s : shell::seam::DialogScript::shown())
            if (s.kind == q(kind)) out.push_back(s);
        return out;
    }
    // Toasts are recorded without their leading icon.
    QString last_toast() {
        auto t = shown("toast");
        return t.empty() ? QString() : t.back().text;
    }
    template <class W>
    W* open_popup(const char* name) {
        // Hidden popups are passed over, since a closed one can remain as a widget. With several
        // matches the last listed wins; with none the result is null.
        W* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<W*>(w); t && t->isVisible() && t->objectName() == q(name)) found = t;
        return found;
    }
    // The cell must hold an item, because item() returns null for one that was not set; column()
    // needs the same of its whole column.
    static QString cell(QStandardItemModel* m, int row, int col) { return m->item(row, col)->text(); }
    static QStringList column(QStandardItemModel* m, int col) {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r) out << m->item(r, col)->text();
        return out;
    }

    std::unique_ptr<shell::LaundryApp> app;
    ui::AccountingPage* page = nullptr;
    DatabaseManager* db = nullptr;
    int reminder_checks = 0;
};

}  // namespace tw::test
