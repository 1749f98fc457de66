#pragma once
// The main window with the reminders and diagnostics installed, over the
// test's own store, a fake phone portal and the fixed clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <mutex>

#include "net/local_ip.h"
#include "net/neighbours.h"
#include "shell/diagnostics.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "shell/reminders.h"
#include "store/settings_file.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"

namespace tw::test {

// The portal's side as the shell sees it; upload events go in as a request
// thread would put them.
class FakePortal : public net::neighbours::Portal {
public:
    bool running() override { return is_running; }
    int actual_port() override { return port; }
    std::string scheme() override { return scheme_; }
    std::string cert_kind() override { return kind; }
    std::vector<net::MobileUploadEvent> take_upload_events() override {
        // The lock covers only the event list, which upload() may fill from another thread.
        std::lock_guard lk(mu);
        // Swaps in an empty list, so an upload is handed out once: after two uploads the first
        // call returns both and the next returns none.
        return std::exchange(events, {});
    }
    // Counts the call without touching is_running; a test that wants the portal to come up sets
    // that itself.
    void start(DatabaseManager*) override { ++starts; }
    void upload(const std::string& oid, int count) {
        std::lock_guard lk(mu);
        events.push_back({oid, count, 0});
    }

    bool is_running = true;
    int port = 5050;
    std::string scheme_ = "https";
    std::string kind = "self_signed";
    int starts = 0;
    std::mutex mu;
    std::vector<net::MobileUploadEvent> events;
};

class ReminderAppTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        shell::seam::DialogScript::clear();
        portal = std::make_shared<FakePortal>();
        net::neighbours::set_portal(portal);
        net::seam::set_local_ip("192.168.50.7");
    }
    void TearDown() override {
        app.reset();
        // Deleting one window can destroy another in the list; its QPointer then turns null and
        // deleting it does nothing.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows.push_back(w);
        for (auto& w : windows) delete w.data();
        net::neighbours::set_portal(nullptr);
        net::neighbours::set_host_name(nullptr);
        net::neighbours::set_cert_keeper(nullptr);
        net::neighbours::set_cloud_backup_rule(nullptr);
        net::seam::set_local_ip(std::nullopt);
        TempHomeTest::TearDown();
    }
    shell::LaundryApp& start(shell::ReminderOps ops = {}) {
        shell::ShellSetup setup;
        setup.pages = shell::placeholder_catalog();
        shell::install_reminders(setup.hooks, std::move(ops));
        shell::install_diagnostics(setup.hooks);
        app = start_test_app(std::move(setup));
        app->resize(1000, 700);
        app->show();
        return *app;
    }
    static void set_settings(const Json& j) {
        ASSERT_TRUE(update_ui_settings([&](Json& s) {
            // Merges key by key, so settings not named in `j` keep their values.
            for (auto it = j.begin(); it != j.end(); ++it) s[it.key()] = it.value();
        }));
    }
    template <class T>
    static std::vector<T*> open_windows() {
        std::vector<T*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<T*>(w); p && p->isVisible()) out.push_back(p);
        return out;
    }
    template <class T>
    static T* named(const char* name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == QLatin1String(name)) return qobject_cast<T*>(w);
        return nullptr;
    }
    // Needs start() first, since the database belongs to the app.
    void exec(const std::string& sql, const Params& p = {}) {
        ASSERT_TRUE(app->db->execute_sql(sql, p)) << sql;
    }

    std::shared_ptr<FakePortal> portal;
    std::unique_ptr<shell::LaundryApp> app;
};

}  // namespace tw::test
