#pragma once
// Widget tests over a real store in the test's own data folder, with a
// stand-in for the shell's controller fields.
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "shell/dialogs.h"
#include "store/settings_file.h"
#include "store/store_fixture.h"

namespace tw::test {

// The shell fields the gate, the top-up dialog and the drawer use.
struct FakeShell {
    DatabaseManager* db = nullptr;
    std::string last_auth_user;
    Json print_settings = Json::object();
};

class ShellStoreTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        shell.db = db.get();
        tw::shell::seam::DialogScript::clear();
        parent = new QWidget();
        parent->resize(800, 600);
        parent->show();
    }
    void TearDown() override {
        // Popups are children of `parent`: deleting it may take them along.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows.push_back(w);
        for (auto& w : windows) delete w.data();
        StoreTest::TearDown();
    }
    static void set_settings(const Json& j) {
        ASSERT_TRUE(update_ui_settings([&](Json& s) {
            for (auto it = j.begin(); it != j.end(); ++it) s[it.key()] = it.value();
        }));
    }
    // Toast texts shown so far (colour emoji stripped), oldest first.
    static std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (const auto& s : tw::shell::seam::DialogScript::shown())
            if (s.kind == QStringLiteral("toast")) out.push_back(s.text.toStdString());
        return out;
    }
    static bool toast_contains(const std::string& part) {
        for (const auto& t : toasts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    template <class T>
    static T* open_popup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<T*>(w); p && p->isVisible()) return p;
        return nullptr;
    }

    FakeShell shell;
    QWidget* parent = nullptr;
};

}  // namespace tw::test
