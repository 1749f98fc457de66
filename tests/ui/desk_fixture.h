/*
 * Runs the whole shell with its real set of pages in a temporary home, and gives tests short ways
 * to fill the store and to find what is on screen. A test calls start() first: the SQL helpers go
 * through the running app's database and have nothing to work on before that. Windows are looked
 * up among the application's top-level widgets, and toasts are read back from the dialog script.
 * That script is shared by the whole process, so it is cleared before and after each test.
 */
#pragma once
// The program's own window (real pages and hooks) over the test's store,
// for the quick-order dialog, the arrival desk and the relay intake.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include "app/app_setup.h"
#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"

namespace tw::test {

class DeskAppTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        shell::seam::DialogScript::clear();
    }
    void TearDown() override {
        app.reset();
        // Deleting one window can take others in the list with it. The QPointers of those turn
        // null, and deleting null does nothing, so no window is deleted twice.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows.push_back(w);
        for (auto& w : windows) delete w.data();
        shell::seam::DialogScript::clear();
        TempHomeTest::TearDown();
    }
    shell::LaundryApp& start() {
        app = start_test_app(ui::make_shell_setup());
        app->resize(1200, 800);
        app->show();
        return *app;
    }
    // A failed ASSERT leaves only this helper: the test is marked as failed but runs on.
    void exec(const std::string& sql, const Params& p = {}) {
        ASSERT_TRUE(app->db->execute_sql(sql, p)) << sql;
    }
    // Gives -1 when there is no row, so that a missing row differs from a stored 0.
    int64_t scalar(const std::string& sql, const Params& p = {}) {
        auto rows = app->db->fetch_or_empty(sql, p);
        return rows.empty() ? -1 : rows[0][0].as_int();
    }
    std::string text(const std::string& sql, const Params& p = {}) {
        auto rows = app->db->fetch_or_empty(sql, p);
        return rows.empty() ? "<none>" : rows[0][0].as_text();
    }
    void add_customer(const std::string& id, const std::string& name, const std::string& phone,
                      const std::string& uid = "", int64_t balance = 0) {
        exec("INSERT INTO customers (id, name, phone, line_uid, balance) VALUES (?, ?, ?, ?, ?)",
             {id, name, phone, uid, balance});
    }
    // Hidden windows are skipped, so nullptr can also mean that the window exists but is closed.
    // The object name is needed only where several windows share a class.
    template <class T>
    static T* open_window(const char* object_name = nullptr) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<T*>(w);
                p && p->isVisible() && (!object_name || w->objectName() == QLatin1String(object_name)))
                return p;
        return nullptr;
    }
    static std::vector<QString> toasts() {
        std::vector<QString> out;
        for (const auto& s : shell::seam::DialogScript::shown())
            if (s.kind == QStringLiteral("toast")) out.push_back(s.text);
        return out;
    }
    static bool toast_seen(const char* part) {
        for (const auto& t : toasts())
            if (t.contains(QString::fromUtf8(part))) return true;
        return false;
    }
    // Matches part of the text, so an icon in front of the words does no harm. With several
    // matches the first visible one is returned.
    static QPushButton* button(QWidget* w, const char* text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->isVisible() && b->text().contains(QString::fromUtf8(text))) return b;
        return nullptr;
    }

    std::unique_ptr<shell::LaundryApp> app;
};

}  // namespace tw::test
