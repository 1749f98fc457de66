// The main window under the offscreen platform: construction order, the page
// registry, page switches, the splash, boot timers, idle pre-building,
// closing and restart. Time runs on the fixed clock.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>

#include "platform/qt/close_requests.h"
#include "platform/qt/quit_signals.h"
#include "platform/qt/single_instance.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/nav_bar.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "shell/splash.h"
#include "shell/table_style.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "support/db_damage.h"
#include "support/qt/artefact.h"
#include "support/qt/budget_clock.h"
#include "support/qt/dialog_waits.h"
#include "support/qt/eventually.h"
#include "support/temp_home.h"
#include "support/wait.h"

using namespace tw::shell;
using tw::to_q;
using namespace std::chrono_literals;

namespace {

// What the fake pages saw, shared by one test.
struct Journal {
    std::vector<std::string> built;  // "Name" or "Name(staged)"
    std::map<std::string, int> shown;
    int order_clears = 0;
    std::vector<std::pair<int, int>> prewarm_calls;  // (chunk, step_ok at call)
};
// Points at the running test's journal_, since the page factories are plain lambdas with no
// fixture at hand. It is null between tests, and the fake pages use it unchecked, so they may only
// be built and shown while a LaundryAppTest is set up.
Journal* journal = nullptr;
// The frame budget's clock, moved by the fake work alone.
tw::test::BudgetClock* budget_clock = nullptr;

class FakePage : public Page {
public:
    FakePage(QWidget* area, LaundryApp& c, std::string name) : Page(area, c), name_(std::move(name)) {}
    void on_show() override { ++journal->shown[name_]; }

protected:
    std::string name_;
};

class FakeListPage : public FakePage {
public:
    using FakePage::FakePage;
    bool supports_prewarm_rows() const override { return true; }
    // Notes whether the shell still allowed a step at the moment of the call, then reports done at
    // once, so the shell's warming moves on without any rows being made.
    void prewarm_rows(int chunk, std::function<bool()> step_ok, std::function<void()> on_done) override {
        journal->prewarm_calls.emplace_back(chunk, step_ok() ? 1 : 0);
        on_done();
    }
};

// Stands for a page made in parts. Built staged it has 3 parts left, and is_built() is false until
// build_step() has used them up; built in one go it has none left and is ready at once.
class FakeStagedPage : public FakePage {
public:
    FakeStagedPage(QWidget* area, LaundryApp& c, bool staged) : FakePage(area, c, "SettingsPage") {
        left_ = staged ? 3 : 0;
    }
    bool is_built() const override { return left_ == 0; }
    bool build_step() override {
        // A part takes two thirds of a turn's budget: one part a turn.
        if (budget_clock) budget_clock->advance(4ms);
        if (left_ > 0) --left_;
        // True asks for another step. From 3 parts the calls give true, true, false, and a further
        // call stays at 0 and gives false.
        return left_ > 0;
    }
    int left() const { return left_; }

private:
    int left_;
};

// The window asks has_unsaved() before leaving or closing and calls clear() when it leaves; those
// two are live here and the rest do nothing. Tests set unsaved directly to play a half-written
// order.
class FakeOrderPage : public OrderPageContract {
public:
    FakeOrderPage(QWidget* area, LaundryApp& c) : OrderPageContract(area, c) {}
    bool has_unsaved() const override { return unsaved; }
    void clear() override {
        unsaved = false;
        ++journal->order_clears;
    }
    void submit() override {}
    std::optional<std::string> current_loaded_oid() const override { return std::nullopt; }
    void load_order(const std::string&) override {}
    void on_barcode_scanned(const std::string&) override {}
    bool unsaved = false;
};

// Each name from the two page lists first gets a plain or list page; OrderPage and SettingsPage
// are then overwritten with fakes of their own. Nothing is built here: the factories run, and
// write to the journal, when the window asks for a page.
PageCatalog fake_catalog() {
    PageCatalog c;
    for (const auto& list : {LaundryApp::STARTUP_PAGES(), LaundryApp::DEFERRED_PAGES()}) {
        for (const auto& n : list) {
            // The name is captured by value because the factory runs long after this loop and its
            // lists are gone.
            c[n] = PageEntry{[n](QWidget* area, LaundryApp& app, bool staged) -> Page* {
                                 journal->built.push_back(staged ? n + "(staged)" : n);
                                 if (n == "SearchOrderPage" || n == "PickedUpPage")
                                     return new FakeListPage(area, app, n);
                                 return new FakePage(area, app, n);
                             },
                             false};
        }
    }
    c["OrderPage"] = PageEntry{[](QWidget* area, LaundryApp& app, bool) -> Page* {
                                   journal->built.push_back("OrderPage");
                                   return new FakeOrderPage(area, app);
                               },
                               false};
    // The only entry with true as its second member; this is the page the tests see built staged,
    // both on first opening and when built ahead in idle time.
    c["SettingsPage"] =
        PageEntry{[](QWidget* area, LaundryApp& app, bool staged) -> Page* {
                      journal->built.push_back(staged ? "SettingsPage(staged)" : "SettingsPage");
                      return new FakeStagedPage(area, app, staged);
                  },
                  true};
    return c;
}

// Holds one window at a time and records what it would do to the outside: exits and backups land
// in vectors instead of happening. The dialog script is shared by the whole program, so it is
// emptied before each test.
class LaundryAppTest : public tw::test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        journal = &journal_;
        budget_clock = &budget_clock_;
        seam::DialogScript::clear();
    }
    // The window goes first, while the journal and budget clock its pages use are still set; then
    // whatever top-level widgets it left behind, so that no popup reaches the next test.
    void TearDown() override {
        app_.reset();
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
        journal = nullptr;
        budget_clock = nullptr;
        TempHomeTest::TearDown();
    }

    // The new window is constructed before the assignment drops an old one, so a test that calls
    // make() repeatedly resets app_ itself in between. The seams are put in after construction and
    // therefore do not cover what the constructor does.
    LaundryApp& make(ShellHooks hooks = {}, bool splash = false) {
        ShellSetup setup{fake_catalog(), std::move(hooks)};
        LaundryApp::Options opts;
        opts.splash = splash;
        app_ = std::make_unique<LaundryApp>(std::move(setup), opts);
        app_->exit_process = [this](int code) { exit_codes_.push_back(code); };
        app_->hard_exit = [this](int code) { hard_exits_.push_back(code); };
        // backup_ok_ is read when the backup runs, not here, so a test may change it after make().
        app_->run_backup = [this](const std::string& mode, bool) {
            backups_.push_back(mode);
            return BackupOutcome{backup_ok_, backup_ok_ ? "" : "磁碟已滿"};
        };
        return *app_;
    }
    // Runs the event loop and the window's due jobs until `done` holds.
    template <class F>
    bool settles(F done) {
        // run_due() is called on each poll because results from workers and dialogs arrive in real
        // time while the fixed clock stands still. Use timers().advance() where a delay has to
        // pass.
        return tw::test::eventually([&] {
            app_->timers().run_due();
            return done();
        });
    }
    // Returns what was shown since the script was last cleared, in order, across several windows
    // if a test made several. Kinds with "dialog:" in front are the shell's own dialogs; "error",
    // "question" and "toast" are kinds apart from those.
    std::vector<seam::Shown> shown_of(const QString& kind) {
        std::vector<seam::Shown> out;
        for (const auto& s : seam::DialogScript::shown())
            if (s.kind == kind) out.push_back(s);
        return out;
    }

    Journal journal_;
    tw::test::BudgetClock budget_clock_;
    std::unique_ptr<LaundryApp> app_;
    // Codes of ordinary exits; hard_exits_ holds those that end the process without destructors,
    // so a test can tell which way the window went.
    std::vector<int> exit_codes_;
    std::vector<int> hard_exits_;
    std::vector<std::string> backups_;
    bool backup_ok_ = true;
};

TEST_F(LaundryAppTest, BuildsStartupPagesInOrderAndDefersTheRest) {
    auto& app = make();
    ASSERT_TRUE(app.started());
    EXPECT_EQ(journal_.built, (std::vector<std::string>{"Dashboard", "OrderPage", "SearchOrderPage",
                                                        "PickedUpPage", "CustomerPage", "AccountingPage"}));
    EXPECT_EQ(app.pages.pending_names(),
              (std::vector<std::string>{"StaffPage", "ServicePage", "ReportsPage", "SettingsPage"}));
    EXPECT_TRUE(app.pages.contains("SettingsPage"));
    EXPECT_EQ(journal_.built.size(), 6u) << "membership must not build";
    EXPECT_EQ(app.current_page_name, std::optional<std::string>("Dashboard"));
    EXPECT_EQ(app.windowTitle(), to_q("澈羽 Tidewick  v3.4.0"));
    EXPECT_FALSE(app.isVisible()) << "hidden until the splash hands over";
    EXPECT_TRUE(app.print_settings.is_object());

    // on_show() comes from a timer after the page is raised, so it is counted only once the clock
    // has moved.
    app.timers().advance(20ms);
    EXPECT_EQ(journal_.shown["Dashboard"], 1);
    // A second click on the page on screen shows it again.
    app.show_frame("Dashboard");
    app.timers().advance(20ms);
    EXPECT_EQ(journal_.shown["Dashboard"], 2);
}

TEST_F(LaundryAppTest, DeferredPageBuiltOnFirstShowBeneathThenRaised) {
    auto& app = make();
    app.show_frame("StaffPage");
    // Made beneath the page on screen, which stays up (busy) while the new
    // one is shown and built on the next turns; then raised.
    EXPECT_EQ(journal_.built.back(), "StaffPage");
    EXPECT_EQ(app.current_page_name, std::optional<std::string>("Dashboard"));
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    app.timers().advance(100ms);
    EXPECT_EQ(app.current_page_name, std::optional<std::string>("StaffPage"));
    EXPECT_EQ(app.pages.pending_names(),
              (std::vector<std::string>{"ServicePage", "ReportsPage", "SettingsPage"}));
    app.show_frame("Dashboard");
    app.show_frame("StaffPage");
    // Both switches above find their page already built, so neither makes a page again; only the
    // first visit did.
    EXPECT_EQ(std::count(journal_.built.begin(), journal_.built.end(), "StaffPage"), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "busy cursor restored";

    // The staged page is built a part per turn when opened, then shown.
    app.show_frame("SettingsPage");
    app.timers().advance(2s);  // the group swap runs
    EXPECT_EQ(journal_.built.back(), "SettingsPage(staged)");
    auto* settings = dynamic_cast<FakeStagedPage*>(app.pages.built("SettingsPage"));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->is_built());
    EXPECT_EQ(app.current_page_name, std::optional<std::string>("SettingsPage"));
}

TEST_F(LaundryAppTest, RaisedPageHidesThePagesBeneathIt) {
    auto& app = make();
    app.resize(1000, 700);
    app.show();
    // A red control on the order page, which then lies beneath the search page.
    auto* marker = new QLabel(app.pages.built("OrderPage"));
    marker->setStyleSheet(QStringLiteral("background:#FF0000;"));
    marker->setGeometry(0, 0, 400, 300);
    marker->show();
    // Looks at every fourth pixel in each direction, which is plenty for a marker of 400 by 300
    // (about 7500 samples) and keeps each poll short.
    const auto red_pixels = [&] {
        const QImage img = app.container->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); y += 4)
            for (int x = 0; x < img.width(); x += 4)
                if (img.pixelColor(x, y) == QColor(255, 0, 0)) ++n;
        return n;
    };
    app.show_frame("OrderPage");
    // Red must be seen first; without that, finding none afterwards would prove nothing about the
    // page beneath.
    EXPECT_TRUE(settles([&] { return red_pixels() > 0; })) << "the marker shows on its own page";
    app.show_frame("SearchOrderPage");
    EXPECT_TRUE(settles([&] { return red_pixels() == 0; })) << "nothing of the order page shows through";
}

TEST_F(LaundryAppTest, FailingPageStaysPendingInPlaceAndCurrentPageStays) {
    auto catalog = fake_catalog();
    int attempts = 0;
    // Throws on the first call only, so the same entry serves for the failure and for the later
    // success.
    catalog["ServicePage"].make = [&attempts](QWidget* area, LaundryApp& app, bool) -> Page* {
        if (++attempts == 1) throw std::runtime_error("boom");
        return new FakePage(area, app, "ServicePage");
    };
    app_ = std::make_unique<LaundryApp>(ShellSetup{catalog, {}}, LaundryApp::Options{false, {}});
    auto& app = *app_;
    app.show_frame("ServicePage");
    app.timers().advance(2s);
    EXPECT_EQ(app.current_page_name, std::optional<std::string>("Dashboard"));
    // The failed page keeps its second place in the pending list, not moved to the end, and can be
    // asked for again.
    EXPECT_EQ(app.pages.pending_names(),
              (std::vector<std::string>{"StaffPage", "ServicePage", "ReportsPage", "SettingsPage"}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    app.show_frame("ServicePage");
    app.timers().advance(100ms);
    EXPECT_EQ(app.current_page_name, std::optional<std::string>("ServicePage"));
    EXPECT_EQ(attempts, 2);
}

TEST_F(LaundryAppTest, StoreThatCannotOpenEndsWithCodeOne) {
    // A folder where the database file should be cannot be opened as one.
    std::filesystem::create_directories(home() / "laundry.db");
    app_ = std::make_unique<LaundryApp>(ShellSetup{fake_catalog(), {}}, LaundryApp::Options{false, {}});
    EXPECT_FALSE(app_->started());
    EXPECT_EQ(app_->exit_code(), 1);
    EXPECT_TRUE(journal_.built.empty());
    const auto errors = shown_of(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, to_q("錯誤"));
    EXPECT_TRUE(errors[0].text.startsWith(to_q("資料庫初始化失敗: "))) << errors[0].text.toStdString();
}

TEST_F(LaundryAppTest, DamagedStoreIsReportedOnceTheWindowIsUpNamingTheBackups) {
    { tw::DatabaseManager made(tw::config::DB_FILE(), false); }
    // The store was created and closed in the block above, so the damage lies in a finished file
    // before the window opens it.
    tw::test::damage_table_page(tw::config::DB_FILE(), "orders");
    auto& app = make();
    ASSERT_TRUE(app.started()) << "reads go on";
    EXPECT_TRUE(app.db->in_maintenance());
    EXPECT_TRUE(shown_of(QStringLiteral("dialog:error")).empty()) << "not before the window is up";

    seam::DialogScript::push_button(QMessageBox::Ok);
    app.main_window_ready(std::nullopt);
    const auto errors = shown_of(QStringLiteral("dialog:error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, to_q("資料庫損壞"));
    EXPECT_TRUE(errors[0].text.startsWith(to_q("資料庫檔案檢查發現損壞，為保護資料已停止寫入。")));
    EXPECT_TRUE(errors[0].text.endsWith(tw::to_q(tw::config::BACKUP_DIR().string())))
        << errors[0].text.toStdString();
    // A guarded pointer, because the dialog may be deleted once answered; a null pointer counts as
    // gone below.
    QPointer<UnifiedDialog> dialog = app.findChild<UnifiedDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(tw::test::eventually([&] { return !dialog || !dialog->isVisible(); })) << "answered";
}

TEST_F(LaundryAppTest, LeavingUnsavedOrderAsksAndCancelKeepsIt) {
    auto& app = make();
    app.show_frame("OrderPage");
    auto* order = dynamic_cast<FakeOrderPage*>(app.order_page());
    ASSERT_NE(order, nullptr);

    // Without unsaved work the page is cleared and left.
    app.show_frame("CustomerPage");
    // The page is cleared on leaving even when nothing was unsaved, so the next visit starts with
    // an empty order.
    EXPECT_EQ(journal_.order_clears, 1);
    EXPECT_EQ(app.current_page_name, std::optional<std::string>("CustomerPage"));

    app.show_frame("OrderPage");
    order->unsaved = true;
    seam::DialogScript::push_button(QMessageBox::Cancel);
    app.show_frame("CustomerPage");
    ASSERT_TRUE(tw::test::dialogs_answered());
    // The answer is in by now; running the due jobs gives a wrong switch the chance to happen
    // before the page is checked.
    app.timers().run_due();
    EXPECT_EQ(app.current_page_name, std::optional<std::string>("OrderPage"));
    EXPECT_TRUE(order->unsaved);
    const auto asked = shown_of(QStringLiteral("dialog:confirm"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, to_q("警告"));
    EXPECT_EQ(asked[0].text, to_q("訂單未儲存，確定離開？"));

    seam::DialogScript::push_button(QMessageBox::Ok);
    app.show_frame("CustomerPage");
    // The dialog hands its answer to the window on a short real timer.
    EXPECT_TRUE(settles([&] { return app.current_page_name == std::optional<std::string>("CustomerPage"); }));
    EXPECT_FALSE(order->unsaved) << "the order page was cleared";
}

TEST_F(LaundryAppTest, ClosingWithUnsavedOrderAsksFirst) {
    auto& app = make();
    app.show_frame("OrderPage");
    dynamic_cast<FakeOrderPage*>(app.order_page())->unsaved = true;

    seam::DialogScript::push_button(QMessageBox::Cancel);
    app.on_closing();
    EXPECT_TRUE(exit_codes_.empty());
    EXPECT_TRUE(backups_.empty());
    const auto asked = shown_of(QStringLiteral("question"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, to_q("警告"));
    EXPECT_EQ(asked[0].text, to_q("訂單尚未儲存，確定要離開嗎？"));
    // The scheduler was not asked to stop: a second stop still succeeds at once.

    seam::DialogScript::push_button(QMessageBox::Ok);
    app.on_closing();
    ASSERT_TRUE(settles([&] { return !exit_codes_.empty(); }));
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
    EXPECT_TRUE(hard_exits_.empty());
    // backup_on_exit is left at the fresh store's default here, and that default makes the exit
    // backup.
    EXPECT_EQ(backups_, std::vector<std::string>{"關閉自動備份"});
}

TEST_F(LaundryAppTest, ExitBackupChoices) {
    struct Case {
        const char* name;
        bool on_exit;
        bool daily;
        bool ran_today;
        // No value means no button is queued; for the backup offer that counts the same as No.
        std::optional<QMessageBox::StandardButton> answer;
        std::vector<std::string> backups;
        bool asked;
    };
    const Case cases[] = {
        {"exit backup on", true, true, false, std::nullopt, {"關閉自動備份"}, false},
        {"offer taken", false, true, false, QMessageBox::Yes, {"手動(關閉提示)"}, true},
        {"offer declined", false, true, false, QMessageBox::No, {}, true},
        {"offer escaped", false, true, false, std::nullopt, {}, true},
        {"already backed up today", false, true, true, std::nullopt, {}, false},
        {"daily backups off", false, false, false, std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seam::DialogScript::clear();
        exit_codes_.clear();
        backups_.clear();
        auto& app = make();
        // These three settings decide the outcome. With backup_on_exit the backup runs unasked;
        // otherwise the offer comes only when daily backups are on and the last one was not today,
        // which is 2026-03-15 on the fixed clock. The first case has daily backups on too and
        // still asks nothing.
        app.db->backup_on_exit = c.on_exit;
        app.db->auto_backup_enabled = c.daily;
        app.db->last_backup_date = std::string(c.ran_today ? "2026-03-15" : "2026-03-14");
        if (c.answer) seam::DialogScript::push_button(*c.answer);
        app.on_closing();
        ASSERT_TRUE(settles([&] { return !exit_codes_.empty(); }));
        EXPECT_EQ(backups_, c.backups);
        EXPECT_EQ(exit_codes_, std::vector<int>{0});
        const auto asked = shown_of(QStringLiteral("question"));
        EXPECT_EQ(asked.size(), c.asked ? 1u : 0u);
        if (c.asked && !asked.empty()) {
            EXPECT_EQ(asked[0].title, to_q("備份提醒"));
            EXPECT_TRUE(asked[0].text.contains(to_q("是否立即備份？")));
        }
        app_.reset();
    }
}

// Closing always ends: a failed exit backup is logged, nobody has to answer a
// box, and staff are told at the next start (once).
TEST_F(LaundryAppTest, FailedExitBackupEndsWithoutABoxAndIsToldAtTheNextStart) {
    auto& app = make();
    backup_ok_ = false;
    app.on_closing();
    ASSERT_TRUE(settles([&] { return !exit_codes_.empty(); }));
    EXPECT_EQ(backups_, std::vector<std::string>{"關閉自動備份"});
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
    EXPECT_TRUE(shown_of(QStringLiteral("error")).empty());
    EXPECT_TRUE(seam::DialogScript::shown().empty());

    // Two starts on the same home: the first must tell staff, the second stay silent. The script
    // is not cleared between them, so a repeat would make two notices below. The failure has to
    // outlive the window that had it, so it cannot be kept in that window's memory.
    for (int start = 0; start < 2; ++start) {
        app_.reset();
        make().main_window_ready(std::nullopt);
    }
    const auto notices = shown_of(QStringLiteral("dialog:warning"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, to_q("上次關閉時的自動備份失敗,請到「設定 → 資料與備份」手動備份一次。"));
}

// SIGTERM and SIGHUP: nobody can answer, so the unsaved order is dropped, the
// backup offer counts as declined, and the program ends with code 0 even
// when the exit backup fails.
TEST_F(LaundryAppTest, CloseSignalAsksNothingAndEnds) {
    struct Case {
        const char* name;
        int signal;
        bool on_exit;
        std::vector<std::string> backups;
    };
    const Case cases[] = {
        {"SIGTERM, failing exit backup", SIGTERM, true, {"關閉自動備份"}},
        {"SIGHUP, backup offered", SIGHUP, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seam::DialogScript::clear();
        exit_codes_.clear();
        backups_.clear();
        backup_ok_ = false;
        auto& app = make();
        app.show_frame("OrderPage");
        dynamic_cast<FakeOrderPage*>(app.order_page())->unsaved = true;
        app.db->backup_on_exit = c.on_exit;
        app.db->auto_backup_enabled = true;
        // Yesterday's date with daily backups on is the state in which an ordinary closing would
        // offer a backup, so the second case shows the offer left out.
        app.db->last_backup_date = std::string("2026-03-14");
        {
            // Kept in an inner block so that the handler, which holds a reference to the window,
            // is gone before app_ is reset.
            tw::platform::QuitSignals quit([&app] { app.close_unattended(); });
            ASSERT_TRUE(quit.active());
            // The signal goes to the test process itself; with no handler in place it would end
            // the whole run, hence the check on active() before it.
            ASSERT_EQ(::raise(c.signal), 0);
            ASSERT_TRUE(settles([&] { return !exit_codes_.empty(); }));
        }
        EXPECT_EQ(exit_codes_, std::vector<int>{0});
        EXPECT_EQ(backups_, c.backups);
        EXPECT_TRUE(seam::DialogScript::shown().empty()) << "no question, no box";
        app_.reset();
    }
}

// The popup's words are on screen while the backup still runs, and a second
// close request meanwhile neither starts another backup nor ends early.
TEST_F(LaundryAppTest, ExitBackupPopupIsDrawnWhileTheBackupRuns) {
    struct Case {
        const char* name;
        bool on_exit;
        std::optional<QMessageBox::StandardButton> answer;
        const char* text;
        double scale = 1.0;  // the program's, from its start
    };
    const Case cases[] = {
        {"exit backup", true, std::nullopt, "正在執行關閉備份...\n請勿強制關閉電源"},
        {"offer taken", false, QMessageBox::Yes, "正在備份中..."},
        {"exit backup at 120%", true, std::nullopt, "正在執行關閉備份...\n請勿強制關閉電源", 1.2},
    };
    // Filled by the cases at 100% and used by the one at 120%, which therefore has to come after
    // them: 10 points there would have to be 12 here.
    double text_pt_at_100 = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::shell::apply_live_scale(c.scale);
        seam::DialogScript::clear();
        exit_codes_.clear();
        auto& app = make();
        app.db->backup_on_exit = c.on_exit;
        app.db->auto_backup_enabled = true;
        app.db->last_backup_date = std::string("2026-03-14");
        std::promise<void> release;
        auto released = release.get_future().share();
        bool release_sent = false;
        // A failed check must not leave the worker waiting forever.
        std::shared_ptr<void> unblock(nullptr, [&](void*) {
            // set_value() throws when called twice, so the flag tells whether the test has already
            // released the worker.
            if (!release_sent) release.set_value();
        });
        std::atomic<int> runs{0};
        app.run_backup = [&, released](const std::string&, bool) {
            ++runs;
            released.wait();
            return BackupOutcome{true, ""};
        };
        if (c.answer) seam::DialogScript::push_button(*c.answer);
        app.on_closing();
        // Painted: the label's pixels carry the theme colour of its text.
        const QColor theme(tw::to_q(tw::config::theme().THEME_COLOR));
        // An exact colour match finds the solid middle of a stroke, where smoothing at the edges
        // has not mixed in the background. One such pixel proves the text was painted, not merely
        // set.
        const auto inked = [&theme](QLabel* label) {
            const QImage shot = label->grab().toImage();
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if (shot.pixelColor(x, y) == theme) return true;
            return false;
        };
        QPointer<QWidget> popup;
        QLabel* label = nullptr;
        // The popup is looked up anew on each poll by its object name, and the label is only used
        // once it exists. Waiting for runs == 1 as well shows the text drawn while the worker is
        // held, since the backup cannot return before release.
        EXPECT_TRUE(settles([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QStringLiteral("backup_popup") && w->isVisible()) popup = w;
            label = popup ? popup->findChild<QLabel*>(QStringLiteral("backup_popup_text")) : nullptr;
            return label && label->isVisible() && runs == 1 && inked(label);
        }));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), to_q(c.text));
        // Drawn at its full size, which grows with the text.
        EXPECT_EQ(popup->size(), QSize(300, 150) * c.scale);
        const double text_pt = label->font().pointSizeF();
        if (c.scale == 1.0) text_pt_at_100 = text_pt;
        EXPECT_NEAR(text_pt, text_pt_at_100 * c.scale, 0.1);
        tw::test::save_artefact(popup,
                                QStringLiteral("exit_backup_popup_at_%1").arg(std::lround(c.scale * 100)));
        // Staff cannot close it while the backup runs.
        QTest::keyClick(popup, Qt::Key_Escape);
        popup->close();
        EXPECT_TRUE(popup && popup->isVisible());
        // The second request falls while the worker still waits. It must not exit now, and the run
        // count at the end must still be 1.
        app.on_closing();
        EXPECT_TRUE(exit_codes_.empty());
        release_sent = true;
        release.set_value();
        ASSERT_TRUE(settles([&] { return !exit_codes_.empty(); }));
        EXPECT_EQ(exit_codes_, std::vector<int>{0});
        EXPECT_EQ(runs, 1);
        app_.reset();
    }
}

// The close box pressed while a popup blocks the window: the toolkit drops
// that request (no close event comes of it), and the watch hands it back once
// the popup is gone, so the closing starts. A request the close event
// answered starts one closing only, also when the exit backup's own popup
// goes afterwards.
TEST_F(LaundryAppTest, CloseBoxPressedUnderAPopupClosesOnceThePopupGoes) {
    for (const bool under_popup : {true, false}) {
        SCOPED_TRACE(under_popup ? "under a popup" : "nothing in the way");
        exit_codes_.clear();
        backups_.clear();
        auto& app = make();
        app.db->backup_on_exit = true;
        app.main_window_ready(std::nullopt);
        auto* watch = app.findChild<tw::platform::CloseRequestWatch*>();
        ASSERT_NE(watch, nullptr);
        if (under_popup) {
            QPointer<UnifiedDialog> box = new UnifiedDialog(&app, to_q("手動備份"), to_q("確定執行？"),
                                                            QStringLiteral("confirm"), [] {});
            ASSERT_TRUE(settles([&] { return box->isVisible(); }));
            watch->note_request();  // heard on the X connection, dropped by the toolkit
            EXPECT_TRUE(backups_.empty());
            box->close();
        } else {
            watch->note_request();
            app.close();  // the close event the toolkit sends when nothing blocks
        }
        ASSERT_TRUE(settles([&] { return !exit_codes_.empty(); }));
        EXPECT_EQ(backups_, std::vector<std::string>{"關閉自動備份"});
        // Waits for the exit backup's own popup to go as well, because that is the moment a
        // leftover request would start a second closing; only then is a single exit code proof.
        EXPECT_TRUE(settles([&] { return QApplication::activeModalWidget() == nullptr; }));
        EXPECT_EQ(exit_codes_, std::vector<int>{0});
        EXPECT_FALSE(watch->pending());
        app_.reset();
    }
}

// The window mode chosen is the one the window starts in: full screen, else
// maximised. (The size it takes is tried under a window manager, tests/ui_wm.)
TEST_F(LaundryAppTest, StartsInTheChosenWindowMode) {
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full screen" : "windowed");
        // Written to the settings file before make(), since the window takes its mode from there
        // when it starts.
        ASSERT_TRUE(tw::update_ui_settings([&](tw::Json& s) { s["fullscreen"] = full; }));
        auto& app = make();
        app.main_window_ready(std::nullopt);
        ASSERT_TRUE(settles([&] { return app.isVisible(); }));
        EXPECT_EQ(bool(app.windowState() & Qt::WindowFullScreen), full);
        EXPECT_EQ(bool(app.windowState() & Qt::WindowMaximized), !full);
        app_.reset();
    }
}

// Once the exit backup runs, the boot timers bring up no reminder and idle
// pre-building builds nothing: the popup is all the window draws.
TEST_F(LaundryAppTest, NothingStartsWhileTheExitBackupRuns) {
    int reminders = 0;
    ShellHooks h;
    h.stale_order_reminder = [&reminders](LaundryApp&) { ++reminders; };
    h.cloud_backup_reminder = [&reminders](LaundryApp&) { ++reminders; };
    auto& app = make(std::move(h));
    app.db->backup_on_exit = true;
    std::promise<void> release;
    auto released = release.get_future().share();
    bool release_sent = false;
    // A failed check must not leave the worker waiting forever.
    std::shared_ptr<void> unblock(nullptr, [&](void*) {
        if (!release_sent) release.set_value();
    });
    app.run_backup = [released](const std::string&, bool) {
        released.wait();
        return BackupOutcome{true, ""};
    };
    app.main_window_ready(std::nullopt);
    app.on_closing();
    // 40 s is well past the delays at which these reminders would come (4.5 s and 9 s, see
    // BootTimersRunAtTheirDelays) and leaves idle time enough for pre-building, so zero is not
    // just a matter of being early.
    app.timers().advance(40s);
    EXPECT_EQ(reminders, 0);
    EXPECT_EQ(journal_.built.size(), 6u) << "no page pre-built";
    EXPECT_TRUE(exit_codes_.empty()) << "the program ends only after the backup";
    release_sent = true;
    release.set_value();
    ASSERT_TRUE(settles([&] { return !exit_codes_.empty(); }));
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
}

TEST_F(LaundryAppTest, RealExitBackupWritesAnArchive) {
    // The store's own backup, not the recording seam.
    app_ = std::make_unique<LaundryApp>(ShellSetup{fake_catalog(), {}}, LaundryApp::Options{false, {}});
    // The two exits are still recorded, or the closing would end the test process; run_backup is
    // left as the window set it.
    app_->exit_process = [this](int code) { exit_codes_.push_back(code); };
    app_->hard_exit = [this](int code) { hard_exits_.push_back(code); };
    app_->db->backup_on_exit = true;
    app_->on_closing();
    ASSERT_TRUE(settles([&] { return !exit_codes_.empty(); }));
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
    EXPECT_TRUE(hard_exits_.empty());
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(home() / "Backups"))
        found = found || e.path().filename().string().find("關閉自動備份") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(LaundryAppTest, SchedulerStillBusyEndsTheProcessWithoutDestructors) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    // A factory of its own opens the store, and the scheduler is started further down by hand,
    // once the hook and the backup time are in place.
    LaundryApp::Options opts{
        false, [] { return std::make_unique<tw::DatabaseManager>(tw::config::DB_FILE(), false); }};
    app_ = std::make_unique<LaundryApp>(ShellSetup{fake_catalog(), {}}, opts);
    auto& app = *app_;
    app.exit_process = [this](int code) { exit_codes_.push_back(code); };
    app.hard_exit = [this](int code) { hard_exits_.push_back(code); };
    // Runs inside the backup on the scheduler's thread: it first says that the backup has begun,
    // then holds it. The promise entered can be set only once, so the hook must run a single time.
    app.db->set_snapshot_hook([&, released] {
        entered.set_value();
        released.wait();
    });
    // The clock stands at 10:00: the daily backup is due in the first pass and holds.
    app.db->backup_time = "09:00";
    app.db->backup_on_exit = false;  // the backup question is answered No (no scripted answer)
    app.db->start_scheduler();
    // Closing before the scheduler is inside the backup would find it idle and end the ordinary
    // way, so the test waits for the signal first.
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
    app.on_closing();  // waits the 2 seconds
    // The scheduler did not stop in time, so the window must not be destroyed under a running
    // thread; the process ends by the hard exit and exit_process is not called.
    EXPECT_EQ(hard_exits_, std::vector<int>{0});
    EXPECT_TRUE(exit_codes_.empty());
    // Lets the thread finish and waits for it, since the fixture destroys the window and its store
    // afterwards.
    release.set_value();
    EXPECT_TRUE(app.db->stop_background_tasks(30));
}

TEST_F(LaundryAppTest, StoreNoticesAreShownOnceAndBackupFailureWaitsForQuiet) {
    write_file(home() / "backup_settings.json", "{broken");
    // With a plain file in the folder's place the automatic backup cannot write, which is how the
    // later pass is made to fail.
    write_file(home() / "Backups", "a file where the folder should be");
    LaundryApp::Options opts{
        false, [] { return std::make_unique<tw::DatabaseManager>(tw::config::DB_FILE(), false); }};
    app_ = std::make_unique<LaundryApp>(ShellSetup{fake_catalog(), {}}, opts);
    auto& app = *app_;
    app.main_window_ready(std::nullopt);
    const auto notices = shown_of(QStringLiteral("dialog:warning"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, to_q("備份設定檔無法讀取，暫用預設值(原檔未變更)"));

    app.db->backup_time = "09:00";
    app.db->run_scheduler_pass();  // the automatic backup fails
    // One input each second for 10 seconds keeps the window from becoming quiet, so the failure
    // stays untold although it has already happened.
    for (int i = 0; i < 10; ++i) {
        app.note_input();
        app.timers().advance(1000ms);
    }
    EXPECT_TRUE(shown_of(QStringLiteral("toast")).empty()) << "not while staff are typing";
    app.timers().advance(8000ms);
    auto toasts = shown_of(QStringLiteral("toast"));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(toasts[0].text.contains(to_q("自動備份失敗: "))) << toasts[0].text.toStdString();

    app.db->run_scheduler_pass();  // the retry fails the same day: no second toast
    app.timers().advance(20000ms);
    EXPECT_EQ(shown_of(QStringLiteral("toast")).size(), 1u);
    EXPECT_EQ(shown_of(QStringLiteral("dialog:warning")).size(), 1u);
}

TEST_F(LaundryAppTest, RestartFreesTheGuardBeforeStartingTheNewCopy) {
    ASSERT_TRUE(tw::platform::acquire_single_instance({}));
    auto& app = make();
    const QString lock =
        QString::fromStdString((root() / "xdg_runtime" / "Tidewick_SingleInstance_v3.lock").string());
    EXPECT_TRUE(QFile::exists(lock));
    bool lock_free_at_start = false;
    // The seam runs at the very moment the new copy would start, so it can see whether the guard's
    // lock file is already gone. A copy started any earlier would find the guard still held.
    app.start_new_copy = [&] {
        lock_free_at_start = !QFile::exists(lock);
        return true;
    };
    app.restart_for_settings();
    EXPECT_TRUE(lock_free_at_start);
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
    EXPECT_TRUE(backups_.empty());
    EXPECT_TRUE(seam::DialogScript::shown().empty());
}

// ---- splash and boot ----

TEST_F(LaundryAppTest, BootTimersRunAtTheirDelays) {
    std::vector<std::pair<std::string, int64_t>> calls;
    const auto t0 = tw::Clock::now();
    auto rec = [&](const char* name) {
        return [&calls, t0, name](LaundryApp&) {
            calls.emplace_back(
                name, std::chrono::duration_cast<std::chrono::milliseconds>(tw::Clock::now() - t0).count());
        };
    };
    ShellHooks h;
    h.stock_count_reminder = rec("stock");
    h.portal_status_light = rec("portal");
    h.phone_photo_poll = rec("photos");
    h.stale_order_reminder = rec("stale");
    h.sync_notify_staff = rec("notify_staff");
    h.start_reg_watcher = rec("watcher");
    h.boot_sync_bookings = rec("boot_sync");
    h.cloud_backup_reminder = rec("cloud");
    h.refund_job_reminder = rec("refunds");
    h.arm_idle_lock = rec("arm_idle");
    h.show_update_prompt = [&calls, t0](LaundryApp&, const tw::Json& m) {
        calls.emplace_back(
            "update:" + m["version"].get<std::string>(),
            std::chrono::duration_cast<std::chrono::milliseconds>(tw::Clock::now() - t0).count());
    };
    auto& app = make(std::move(h));
    app.main_window_ready(tw::Json{{"version", "3.5.0"}, {"url", "https://example.invalid/u.zip"}});
    EXPECT_TRUE(app.isVisible());
    app.timers().advance(11000ms);
    // Each entry is a hook and its time in milliseconds. The portal and photo hooks repeat every 3
    // s (3000, 6000, 9000 and 3500, 6500, 9500); the others come once.
    const std::vector<std::pair<std::string, int64_t>> want = {
        {"arm_idle", 0},        {"stock", 2000},   {"portal", 3000}, {"photos", 3500}, {"stale", 4500},
        {"notify_staff", 5000}, {"watcher", 5000}, {"portal", 6000}, {"photos", 6500}, {"update:3.5.0", 6500},
        {"boot_sync", 7500},    {"portal", 9000},  {"cloud", 9000},  {"photos", 9500}, {"refunds", 11000}};
    // Jobs due at the same moment run in the order they were armed; the
    // repeating polls were armed first.
    EXPECT_EQ(calls.size(), want.size());
    for (const auto& w : want)
        EXPECT_NE(std::find(calls.begin(), calls.end(), w), calls.end()) << w.first << " at " << w.second;
    // The size and the search above fix which calls came; this fixes that their times never run
    // backwards. Calls sharing a time, such as those at 5000, may come in either order.
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].second, calls[i].second);
}

TEST_F(LaundryAppTest, NoUpdatePromptWithoutAUrl) {
    int prompts = 0;
    ShellHooks h;
    h.show_update_prompt = [&](LaundryApp&, const tw::Json&) { ++prompts; };
    auto& app = make(std::move(h));
    app.main_window_ready(tw::Json{{"version", "3.5.0"}});
    // Goes past 6500 ms, the time at which the prompt comes when the update names a url.
    app.timers().advance(7000ms);
    EXPECT_EQ(prompts, 0);
}

struct SplashCase {
    const char* name;
    int mode;  // 0: no newer, 1: newer, 2: never answers
    // Clock time from the start until the splash shows its final status at full progress.
    int64_t ready_ms;
    const char* status;
    int64_t hold_ms;
};

// GoogleTest finds this by its name and argument type and uses it to print the parameter as its
// case name.
void PrintTo(const SplashCase& c, std::ostream* os) {
    *os << c.name;
}

class SplashTest : public LaundryAppTest, public ::testing::WithParamInterface<SplashCase> {};

TEST_P(SplashTest, HoldsAndHandsOver) {
    const auto& c = GetParam();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    ShellHooks h;
    int prompts = 0;
    // Runs on a worker thread, so it captures copies and shared handles rather than locals of the
    // test, which may be gone before the worker is.
    h.check_for_update = [mode = c.mode, released, answered]() -> UpdateInfo {
        if (mode == 2) released.wait();
        *answered = true;
        if (mode == 1) return tw::Json{{"version", "3.5.0"}, {"url", "https://example.invalid/u.zip"}};
        return std::nullopt;
    };
    h.show_update_prompt = [&](LaundryApp&, const tw::Json&) { ++prompts; };
    auto& app = make(std::move(h), true);
    ASSERT_NE(app.splash(), nullptr);
    // A check that never answers cannot be waited for; in that case the splash has to give up by
    // itself.
    if (c.mode != 2) {
        // The check runs on a worker; wait (bounded) until its answer is handed over.
        ASSERT_TRUE(tw::test::wait_until([&] { return app.splash()->update_answered(); }));
        ASSERT_TRUE(*answered);
    }
    SplashScreen* splash = app.splash();
    // The window is checked 40 ms short of the expected time and the status right at it: for 2800
    // that is 2760, then 2800.
    app.timers().advance(std::chrono::milliseconds(c.ready_ms - 40));
    EXPECT_FALSE(app.isVisible());
    app.timers().advance(40ms);
    EXPECT_EQ(splash->status_text(), to_q(c.status));
    EXPECT_DOUBLE_EQ(splash->progress(), 1.0);
    // The splash has stopped waiting; this only lets the worker return so it does not hang on.
    if (c.mode == 2) release.set_value();
    // Stops 20 ms before the hold ends, for example 430 of 450, where the window must still be
    // hidden. The 200 ms below cover the rest of the hold and the fade.
    app.timers().advance(std::chrono::milliseconds(c.hold_ms - 20));
    EXPECT_FALSE(app.isVisible());
    app.timers().advance(200ms);  // the fade-out
    EXPECT_TRUE(app.isVisible());
    EXPECT_EQ(app.splash(), nullptr);
    EXPECT_EQ(app.pending_update_info().has_value(), c.mode == 1);
    // The prompt's delay counts from the hand-over, not from the start of the program.
    app.timers().advance(6500ms);
    EXPECT_EQ(prompts, c.mode == 1 ? 1 : 0);
}

// An unanswered check holds the splash until 5000 ms instead of 2800, and news of an update stays
// up 1900 ms instead of 450. The case names become part of the test names and so may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SplashTest,
                         ::testing::Values(SplashCase{"no_newer", 0, 2800, "已是最新版本,準備就緒", 450},
                                           SplashCase{"newer", 1, 2800,
                                                      "發現新版 v3.5.0(可於『關於與更新』下載)", 1900},
                                           SplashCase{"no_answer", 2, 5000, "準備就緒…", 450}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaundryAppTest, IdlePrebuildingWaitsForQuietThenBuildsInStages) {
    auto& app = make();
    app.main_window_ready(std::nullopt);
    // Constant typing: nothing is pre-built.
    for (int i = 0; i < 30; ++i) {
        // Each input comes 500 ms after the last, over 15 s in all, so the window never sees the
        // quiet it waits for.
        app.note_input();
        app.timers().advance(500ms);
    }
    EXPECT_EQ(journal_.built.size(), 6u);
    // Quiet from now on: the retry 3 s after the last key builds one page.
    app.timers().advance(4500ms);
    ASSERT_EQ(journal_.built.size(), 7u);
    EXPECT_EQ(journal_.built.back(), "StaffPage");
    app.timers().advance(30s);
    EXPECT_EQ(std::vector<std::string>(journal_.built.begin() + 6, journal_.built.end()),
              (std::vector<std::string>{"StaffPage", "ServicePage", "ReportsPage", "SettingsPage(staged)"}));
    // One call for each of the two list pages, SearchOrderPage and PickedUpPage, in chunks of 4,
    // both made while the shell still allowed a step.
    EXPECT_EQ(journal_.prewarm_calls, (std::vector<std::pair<int, int>>{{4, 1}, {4, 1}}));
    auto* settings = dynamic_cast<FakeStagedPage*>(app.pages.built("SettingsPage"));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->is_built());
    EXPECT_EQ(app.current_page_name, std::optional<std::string>("Dashboard")) << "built beneath";
}

TEST_F(LaundryAppTest, SettingsTabsPrebuiltOneStepEvery400ms) {
    auto& app = make();
    // at() builds a pending page on the spot, which leaves only SettingsPage for the idle work and
    // brings its timing forward.
    for (const char* p : {"StaffPage", "ServicePage", "ReportsPage"}) app.pages.at(p);
    app.main_window_ready(std::nullopt);
    app.timers().advance(9000ms);  // stage 1 finds nothing; stage 2 runs; stage 3 after 1500 + 500s
    app.timers().advance(3000ms);
    auto* settings = dynamic_cast<FakeStagedPage*>(app.pages.built("SettingsPage"));
    ASSERT_NE(settings, nullptr);
    // A part takes most of a turn's budget (the fake's budget clock): one
    // part a slice, a slice every 400 ms.
    const int left = settings->left();
    // At least one part must be done and one left, or the loop below would have nothing to watch.
    ASSERT_GT(left, 0);
    EXPECT_LT(left, 3);
    // With 2 parts left this expects 1 after 400 ms and 0 after 800, so two parts in one slice
    // would fail as well as none.
    for (int want = left - 1; want >= 0; --want) {
        app.timers().advance(400ms);
        EXPECT_EQ(settings->left(), want);
    }
}

// ---- navigation ----

TEST_F(LaundryAppTest, OpeningAPageOfTheOtherGroupSwapsTheRows) {
    auto& app = make();
    // ReportsPage lies in the group not shown at the start, so opening it needs the swap and is
    // finished only when that is over.
    app.show_frame("ReportsPage");
    EXPECT_TRUE(app.nav().swap_running());
    // A request for the other group while the swap runs is ignored.
    app.show_frame("CustomerPage");
    app.timers().advance(1000ms);
    EXPECT_EQ(app.current_page_name, std::optional<std::string>("ReportsPage"));
    EXPECT_FALSE(app.nav().swap_running());
    EXPECT_EQ(app.nav().current_top_group(), 'B');
    EXPECT_FALSE(app.nav().sub_open());
    const auto theme = tw::to_q(tw::config::theme().THEME_COLOR);
    EXPECT_TRUE(
        app.nav_btns().at("ReportsPage")->styleSheet().contains(QStringLiteral("background:") + theme));
    EXPECT_FALSE(
        app.nav_btns().at("ServicePage")->styleSheet().contains(QStringLiteral("background:") + theme));
    int plus = 0;
    for (auto* b : app.nav().findChildren<QPushButton*>())
        if (b->text() == to_q("＋") && !b->isEnabled()) ++plus;
    EXPECT_EQ(plus, 2);
}

// The chosen page's button keeps its white text readable under the mouse.
TEST_F(LaundryAppTest, ChosenNavButtonUnderTheMouseStaysReadable) {
    auto& app = make();
    app.show_frame("CustomerPage");
    app.timers().advance(1000ms);
    QPushButton* b = app.nav_btns().at("CustomerPage");
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    QTest::mouseMove(b, QPoint(b->width() - 6, b->height() / 2));
    ASSERT_TRUE(tw::test::eventually([&] { return b->underMouse(); }));
    const QImage shot = b->grab().toImage();
    // Taken near the right edge at half height to get the background and not the white text.
    const QColor bg = shot.pixelColor(shot.width() - 12, shot.height() / 2);
    auto luminance = [](const QColor& c) {
        auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double contrast = 1.05 / (luminance(bg) + 0.05);  // white text on bg
    // A contrast of 3 against white means the background's luminance may be at most 0.30, since
    // 1.05 / 0.35 = 3.
    EXPECT_GE(contrast, 3.0) << bg.name().toStdString();
    tw::test::save_artefact(&app.nav(), QStringLiteral("nav_chosen_hover"));
}

TEST_F(LaundryAppTest, SwitchingWithTheLowerRowOpenClosesIt600msLater) {
    auto& app = make();
    app.nav().toggle_sub_nav();
    // Gives the opening animation time to finish; only then is the full height of 85 there to
    // check.
    app.timers().advance(400ms);
    ASSERT_TRUE(app.nav().sub_open());
    EXPECT_EQ(app.nav().lower_row()->height(), 85);
    app.show_frame("SearchOrderPage");
    // 500 ms after the switch is still inside the 600 ms wait; 150 ms more makes 650 and passes
    // it.
    app.timers().advance(500ms);
    EXPECT_TRUE(app.nav().sub_open());
    app.timers().advance(150ms);
    EXPECT_FALSE(app.nav().sub_open());
    // sub_open() is already false at this point; the row's own visibility is checked only after
    // the closing animation has had time to run.
    app.timers().advance(400ms);
    EXPECT_FALSE(app.nav().lower_row()->isVisible());
}

TEST_F(LaundryAppTest, StrictModeShowsLockedCurrentPageInRed) {
    // Written before make() so the window starts with it: strict mode, with ReportsPage as the one
    // locked page.
    write_file(home() / "ui_settings.json",
               R"({"operation_mode": "嚴格模式", "locked_pages": ["ReportsPage"]})");
    auto& app = make();
    app.show_frame("ReportsPage");
    app.timers().advance(1000ms);
    EXPECT_TRUE(
        app.nav_btns().at("ReportsPage")->styleSheet().contains(QStringLiteral("background:#C62828")));
    // SettingsPage is not in locked_pages, so in strict mode too its button does not turn red.
    // Both pages are in group B and no swap is needed, hence the short wait.
    app.show_frame("SettingsPage");
    app.timers().advance(100ms);
    EXPECT_FALSE(app.nav_btns().at("SettingsPage")->styleSheet().contains(QStringLiteral("#C62828")));
}

TEST(TableStyle, EveryTableStripesItsRows) {
    // Installed on the application before the table exists; the test sets no style on the table
    // itself, so the styling has to reach it through the application once it is shown.
    install_zebra_rows(*qApp);
    QTableWidget table(3, 1);
    table.show();
    EXPECT_TRUE(tw::test::eventually([&] { return table.alternatingRowColors(); }));
    EXPECT_EQ(table.palette().color(QPalette::Base), QColor(QStringLiteral("#FFFFFF")));
    EXPECT_EQ(table.palette().color(QPalette::AlternateBase), QColor(QStringLiteral("#F9FAFB")));
    EXPECT_EQ(table.verticalHeader()->defaultSectionSize(), 40);
}

TEST(NavHelpers, BlendAndBrandText) {
    // The result goes from the first colour to the second and is rounded down: half of 255 is
    // 127.5 and gives 7f, a quarter is 63.75 and gives 3f. An amount above 1 counts as 1. An
    // unreadable colour counts as white, and the leading # may be left out.
    const std::tuple<const char*, const char*, double, const char*> blends[] = {
        {"#000000", "#FFFFFF", 0.5, "#7f7f7f"}, {"#1F2937", "#FFFFFF", 0.0, "#1f2937"},
        {"#FFFFFF", "#1F2937", 1.0, "#1f2937"}, {"#FFFFFF", "#1F2937", 2.0, "#1f2937"},
        {"bogus", "#000000", 0.0, "#ffffff"},   {"000000", "#FFFFFF", 0.25, "#3f3f3f"},
    };
    for (const auto& [a, b, t, want] : blends)
        EXPECT_EQ(blend_color(QString::fromLatin1(a), QString::fromLatin1(b), t), QString::fromLatin1(want))
            << a << " " << b << " " << t;
    // The longer name keeps its first eight characters and gets two dots; a name of exactly eight
    // stays whole.
    EXPECT_EQ(brand_text(to_q("澈羽洗衣生活館中山店")), to_q("澈羽洗衣生活館中..")) << "ten characters";
    EXPECT_EQ(brand_text(to_q("澈羽洗衣生活館店")), to_q("澈羽洗衣生活館店")) << "eight characters";
    EXPECT_EQ(nav_group_of("SettingsPage"), 'B');
    EXPECT_EQ(nav_group_of("StaffPage"), 'A');
    // An unknown page gives 0, which is not a group letter.
    EXPECT_EQ(nav_group_of("Nowhere"), 0);
}

}  // namespace
