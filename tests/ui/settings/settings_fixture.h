#pragma once
// The settings page inside a real main window over the test's own data
// folder: a given ui_settings.json (none, or broken) written before start,
// scripted dialogs, the fixed clock, PDF printing, and the serial ports and
// cameras the test names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/app_setup.h"
#include "platform/core/error_log.h"
#include "platform/qt/print_backend.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/startup.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/settings/settings_page.h"

namespace tw::test {

// The real page; records what it built and can be told to fail one builder.
class TestSettingsPage : public ui::SettingsPage {
public:
    using SettingsPage::SettingsPage;
    std::vector<std::string> built_keys;
    std::string fail_key;

protected:
    void run_builder(const std::string& key, const Builder& builder, QWidget* frame) override {
        built_keys.push_back(key);
        if (key == fail_key) {
            builder(frame);  // half-built, then the failure
            throw std::runtime_error("boom");
        }
        SettingsPage::run_builder(key, builder, frame);
    }
};

class SettingsPageTest : public TempHomeTest {
protected:
    // Before start(): the settings file as the test wants it.
    std::optional<std::string> settings_text;
    bool staged = false;
    std::string fail_key;
    QList<platform::SerialPortEntry> serial_ports{{QStringLiteral("ttyUSB0"), QStringLiteral("USB Serial")}};
    // Runs at each listing of the serial ports, on the thread that lists.
    std::function<void()> on_port_listing;
    std::vector<int> cameras{0};
    bool camera_probe_fails = false;
    // Last changes to the program's set-up (hooks) before start.
    std::function<void(shell::ShellSetup&)> adjust_setup;

    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        shell::seam::DialogScript::clear();
        platform::set_print_backend(std::make_unique<platform::PdfPrintBackend>(
            platform::PdfBackendOptions{(root() / "pdf").string()}));
    }
    void TearDown() override {
        app.reset();
        shell::seam::DialogScript::clear();
        TempHomeTest::TearDown();
    }

    void start() {
        if (settings_text) write_file(config::UI_CONFIG_FILE(), *settings_text);
        shell::ShellSetup setup = ui::make_shell_setup();
        setup.pages["SettingsPage"] =
            shell::PageEntry{[this](QWidget* area, shell::LaundryApp& a, bool st) -> shell::Page* {
                                 ui::SettingsPage::Options o;
                                 o.list_serial_ports = [this] {
                                     if (on_port_listing) on_port_listing();
                                     return serial_ports;
                                 };
                                 o.probe_cameras = [this] {
                                     if (camera_probe_fails) throw std::runtime_error("相機模組無法使用");
                                     return cameras;
                                 };
                                 // Built unstaged, unless the test drives the staged build.
                                 auto* p = new TestSettingsPage(area, a, true, std::move(o));
                                 p->fail_key = fail_key;
                                 if (!(st && staged)) p->ensure_built();
                                 return p;
                             },
                             true};
        if (adjust_setup) adjust_setup(setup);
        app = start_test_app(std::move(setup));
        ASSERT_TRUE(app->started());
    }

    // Starts as the program does with `percent` ("120") saved as its scale:
    // the scale reaches the widgets before the first is made.
    void start_at_scale(const char* percent) {
        settings_text = std::string(R"({"scale": ")") + percent + "\"}";
        write_file(config::UI_CONFIG_FILE(), *settings_text);
        shell::apply_start_scale();
        start();
    }

    // The page from the registry (constructed on first access).
    TestSettingsPage* page() { return dynamic_cast<TestSettingsPage*>(app->pages.at("SettingsPage")); }

    // Opens the page as the navigation does, and lets its on_show run.
    TestSettingsPage* open_page() {
        app->show_frame("SettingsPage");
        advance(100);
        return page();
    }
    // Opens the page on the tab `key`.
    TestSettingsPage* open_tab(const std::string& key) {
        auto* p = open_page();
        p->switch_tab(key);
        return p;
    }
    template <class W = QWidget>
    W* find(const QString& object_name) {
        return page()->findChild<W*>(object_name);
    }
    void click(QPushButton* b) {
        ASSERT_NE(b, nullptr);
        b->click();
    }
    void advance(int ms) { app->timers().advance(std::chrono::milliseconds(ms)); }
    // Types as staff would, then lets a tab's 300 ms redraw run. Chinese text
    // cannot be typed key by key here: the edit as staff make it.
    void type_into(QLineEdit* e, const char* text) {
        e->setText(QString::fromUtf8(text));
        emit e->textEdited(e->text());
        advance(350);
    }
    // Staff leaving a field.
    static void leave(QLineEdit* e) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(e, &out);
    }
    // The PDF print backend the fixture installs.
    platform::PdfPrintBackend& pdf() {
        return dynamic_cast<platform::PdfPrintBackend&>(platform::print_backend());
    }

    std::string settings_file() const { return read_file(config::UI_CONFIG_FILE()); }
    Json settings_json() const { return Json::parse(settings_file()); }

    static std::vector<QString> toasts() {
        std::vector<QString> out;
        for (const auto& s : shell::seam::DialogScript::shown())
            if (s.kind == QStringLiteral("toast")) out.push_back(s.text);
        return out;
    }
    static std::string error_log() {
        platform::flush_error_log();
        return read_file(config::BASE_DIR() / "app_error.log");
    }
    static QString q(const char* s) { return QString::fromUtf8(s); }

    // A window open now with this object name (popups are top-level).
    template <class W = QWidget>
    static W* window_named(const QString& name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible())
                if (auto* t = qobject_cast<W*>(w)) return t;
        return nullptr;
    }
    template <class W = QWidget>
    static W* child_of(QWidget* parent, const QString& name) {
        return parent ? parent->findChild<W*>(name) : nullptr;
    }
    template <class W = QWidget>
    static W* window_named(const char* name) {
        return window_named<W>(QString::fromLatin1(name));
    }
    template <class W = QWidget>
    static W* child_of(QWidget* parent, const char* name) {
        return child_of<W>(parent, QString::fromLatin1(name));
    }
    // The last message dialog shown, as the dialog seam recorded it.
    static std::optional<shell::seam::Shown> last_dialog() {
        const auto& all = shell::seam::DialogScript::shown();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->kind.startsWith(QStringLiteral("dialog:"))) return *it;
        return std::nullopt;
    }
    static bool toast_shown(const char* text) {
        for (const auto& t : toasts())
            if (t.contains(QString::fromUtf8(text))) return true;
        return false;
    }

    std::unique_ptr<shell::LaundryApp> app;
};

}  // namespace tw::test
