// The window's longer actions, each driven through its own buttons and
// ended on what staff see: the manual and the closing backup, the home
// page's refresh and schedule pages, the report centre's year views, the
// first opening of pages and the idle pre-building after start. None has a
// plain-SQLite twin; what counts beside the time is the longest stretch the
// window did not answer.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <filesystem>

#include "bench_screen.h"
#include "bench_support.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/nav_bar.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/home_queries.h"
#include "store/settings_blocks.h"
#include "store/settings_file.h"
#include "ui/backoffice/date_range_bar.h"
#include "ui/home/dashboard.h"
#include "ui/reports/reports_page.h"

namespace tw::bench {
namespace {

using benchmark::State;
using namespace std::chrono_literals;

// Backups the cases made, so the disk does not fill over the runs.
void clear_backups() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(config::BACKUP_DIR(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

// The widgets named `name` under `root` and among the top-level windows.
std::vector<QWidget*> named(QWidget* root, const QString& name) {
    std::vector<QWidget*> out;
    for (QWidget* w : root->findChildren<QWidget*>(name)) out.push_back(w);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    return out;
}

// The settings page raised, its own load on raising past (20 ms after: it
// opens the first group of the sidebar on its first tab, which would move
// what a press was aimed at), then the sidebar's `group` opened and its
// `tab` pressed, as staff do. The tab's frame, or none (the case failed).
QWidget* settings_tab(State& state, const char* group, const char* tab) {
    shell::LaundryApp& w = window();
    w.switch_to_page("SettingsPage");
    shell::Page* page = w.pages.built("SettingsPage");
    if (!page || !wait_until([&] { return page->isVisible() && page->is_built(); })) {
        state.SkipWithError("settings page not shown");
        return nullptr;
    }
    run_for(300ms);
    auto* button = page->findChild<QAbstractButton*>(QStringLiteral("nav_") + QLatin1String(tab));
    auto* header = page->findChild<QAbstractButton*>(QStringLiteral("group_") + QLatin1String(group));
    QWidget* frame = page->findChild<QWidget*>(QStringLiteral("tab_") + QLatin1String(tab));
    if (!button || !header || !frame) {
        state.SkipWithError("no such settings tab");
        return nullptr;
    }
    // The tab stands in its group of the sidebar, folded until opened.
    for (int tries = 0; tries < 3 && !frame->isVisible(); ++tries) {
        if (!button->isVisible()) click(header);
        if (wait_until([button] { return button->isVisible(); }, 10s)) click(button);
        wait_until([frame] { return frame->isVisible(); }, 10s);
    }
    if (!frame->isVisible()) {
        state.SkipWithError("settings tab not opened");
        return nullptr;
    }
    return frame;
}

// ---- Settings -> 資料與備份 -> 立即執行手動備份 ----

void manual_backup_store(State& state, std::vector<double>& out) {
    shell::LaundryApp& w = window();
    QWidget* frame = settings_tab(state, "backup", "backup_db");
    if (!frame) return;
    QAbstractButton* now = nullptr;
    if (!wait_until(
            [&] { return (now = find_button(frame, QStringLiteral("立即執行手動備份"))) != nullptr; }))
        return state.SkipWithError("no manual backup button");
    for (auto _ : state) {
        clear_backups();
        // The question first (not timed): the backup starts on its 確認.
        std::vector<QPointer<QWidget>> before;
        for (QWidget* d : named(&w, QStringLiteral("unified_dialog"))) before.emplace_back(d);
        click(now);
        QAbstractButton* confirm = nullptr;
        if (!wait_until([&] {
                for (QWidget* d : named(&w, QStringLiteral("unified_dialog")))
                    if (std::find(before.begin(), before.end(), d) == before.end() && d->isVisible() &&
                        (confirm = find_button(d, QStringLiteral("確認"))))
                        return true;
                return false;
            }))
            return state.SkipWithError("no backup question");
        // Held by guarded pointers: a toast of the last run closes and is
        // freed meanwhile, and the new one may be made at its address.
        std::vector<QPointer<QWidget>> toasts;
        for (QWidget* t : named(&w, QStringLiteral("tw_toast"))) toasts.emplace_back(t);
        QString said;
        const bool seen = screen_step(
            state, out, [&] { click(confirm); },
            [&] {
                // The button first: the toast comes with it, and looking for
                // a toast walks every widget, which on the window's thread
                // at every turn would be the stall measured.
                if (!now->isEnabled()) return false;
                for (QWidget* t : named(&w, QStringLiteral("tw_toast"))) {
                    if (std::find(toasts.begin(), toasts.end(), t) != toasts.end()) continue;
                    if (auto* l = t->findChild<QLabel*>(QStringLiteral("toast_text"))) said = l->text();
                }
                return said.contains(QStringLiteral("備份成功")) || said.contains(QStringLiteral("備份失敗"));
            },
            "the backup's toast");
        if (!seen) return;
        if (said.contains(QStringLiteral("備份失敗"))) return state.SkipWithError("the backup failed");
    }
    clear_backups();
}

// ---- the closing backup: the close box with 關閉時自動備份 on ----

void closing_backup_store(State& state, std::vector<double>& out) {
    for (auto _ : state) {
        clear_backups();
        auto app = start_window();
        bool ended = false;
        // The process stays: the case only sees that closing reached its end.
        app->exit_process = [&ended](int) { ended = true; };
        app->hard_exit = [&ended](int) { ended = true; };
        app->db->backup_on_exit = true;
        app->db->backup_include_photos = false;
        run_for(200ms);  // the first page's own load, not the closing's
        shell::LaundryApp* a = app.get();
        const bool seen = screen_step(
            state, out, [a] { a->close(); }, [&ended] { return ended; }, "the end of closing");
        std::error_code ec;
        const bool made = !std::filesystem::is_empty(config::BACKUP_DIR(), ec) && !ec;
        app.reset();
        if (!seen) return;
        if (!made) return state.SkipWithError("closing left no backup");
    }
    clear_backups();
}

// ---- the home page: 重新整理 and the schedule's pages ----

// The numbers of one page of the schedule's "scheduled" view, as listed.
std::vector<std::string> schedule_oids(int page) {
    std::vector<std::string> oids;
    sqlite3_stmt* s = twin().stmt(
        "SELECT o.oid FROM orders o WHERE o.status = ? AND o.expected_date > '' ORDER BY o.expected_date, "
        "o.oid LIMIT ? OFFSET ?");
    sqlite3_bind_text(s, 1, PENDING.c_str(), static_cast<int>(PENDING.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, home::SCHEDULE_PAGE_SIZE);
    sqlite3_bind_int64(s, 3, static_cast<int64_t>(page - 1) * home::SCHEDULE_PAGE_SIZE);
    while (sqlite3_step(s) == SQLITE_ROW)
        oids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return oids;
}

ui::Dashboard* home_page(State& state) {
    shell::LaundryApp& w = window();
    w.show_frame("Dashboard");
    auto* d = dynamic_cast<ui::Dashboard*>(w.pages.get("Dashboard"));
    if (!d) {
        state.SkipWithError("no home page");
        return nullptr;
    }
    if (d->view_mode() != home::ScheduleView::scheduled) click(d->view_tabs[1]);
    const auto first = schedule_oids(1);
    if (!wait_until([&] { return d->isVisible() && d->shown_oids() == first; })) {
        state.SkipWithError("home page rows not shown");
        return nullptr;
    }
    run_for(300ms);
    return d;
}

void home_refresh_screen(State& state, std::vector<double>& out) {
    ui::Dashboard* d = home_page(state);
    if (!d) return;
    const auto first = schedule_oids(1);
    for (auto _ : state) {
        // A second on, so the refresh is not the one dropped as a repeat and
        // its time line changes.
        Clock::advance(1s);
        const QString before = d->update_label->text();
        if (!screen_step(
                state, out, [&] { click(d->btn_refresh); },
                [&] { return d->update_label->text() != before && d->shown_oids() == first; },
                "the refreshed home"))
            return;
    }
}

void schedule_flip_screen(State& state, std::vector<double>& out) {
    ui::Dashboard* d = home_page(state);
    if (!d) return;
    const auto first = schedule_oids(1);
    const auto second = schedule_oids(2);
    if (second.empty()) return state.SkipWithError("the schedule has one page only");
    bool forward = true;
    for (auto _ : state) {
        const auto& want = forward ? second : first;
        if (!screen_step(
                state, out, [&] { click(forward ? d->btn_sch_next : d->btn_sch_prev); },
                [&] { return d->shown_oids() == want; }, "the schedule page"))
            return;
        forward = !forward;
    }
}

// ---- the report centre's year views ----

void year_view(State& state, std::vector<double>& out, const std::string& key) {
    shell::LaundryApp& w = window();
    w.switch_to_page("ReportsPage");
    auto* page = dynamic_cast<ui::ReportsPage*>(w.pages.built("ReportsPage"));
    // The centre builds a part per turn after it is shown; the views are
    // timed once it stands whole.
    if (!page || !wait_until([&] { return page->isVisible() && page->is_built(); }))
        return state.SkipWithError("no report centre");
    click(page->nav_btns.at(key));
    // Staff's drawing done: the range in the view's heading, no cover left.
    const auto drawn = [page, key](const std::string& s, const std::string& e) {
        const QString range = QString::fromStdString(" (" + s + " ~ " + e + ")");
        if (key == "dashboard")
            return page->dashboard_range && page->dashboard_range->text() == range && !page->loading_overlay;
        return page->header_range && page->header_range->isVisible() && page->header_range->text() == range;
    };
    // Two whole years taken in turn, so each query draws anew.
    const std::pair<std::string, std::string> years[] = {{"2025-01-01", "2025-12-31"},
                                                         {"2024-01-01", "2024-12-31"}};
    size_t i = 0;
    for (auto _ : state) {
        const std::string s = years[i % 2].first, e = years[i % 2].second;
        ++i;
        page->date_bar->start_entry->setText(QString::fromStdString(s));
        page->date_bar->end_entry->setText(QString::fromStdString(e));
        if (!screen_step(
                state, out, [&] { click(page->date_bar->query_btn); }, [&] { return drawn(s, e); },
                "the year drawn"))
            return;
    }
}
void year_overview(State& state, std::vector<double>& out) {
    year_view(state, out, "dashboard");
}
void year_income(State& state, std::vector<double>& out) {
    year_view(state, out, "income");
}
void year_items(State& state, std::vector<double>& out) {
    year_view(state, out, "items");
}

// ---- first opening of a page, from its button in the top bar ----

void first_open(State& state, std::vector<double>& out, const std::string& name) {
    for (auto _ : state) {
        auto app = start_window();
        run_for(300ms);  // the home page's own first load
        shell::LaundryApp* a = app.get();
        // A page of the other group stands in the lower row, opened by the
        // bar's toggle first, as staff do (not timed).
        bool lower = false;
        QPushButton* button = bar_button(*a, name, &lower);
        if (!button) return state.SkipWithError("no button of the page in the top bar");
        const bool seen = screen_step(
            state, out, [&] { click(button); },
            [&] {
                shell::Page* p = a->pages.built(name);
                return p && p->isVisible() && a->current_page_name == name;
            },
            // A lower-row page swaps the bar's rows: every page button is
            // restyled over the swap, so the probe watches the status button.
            "the page", 500ms, ProbeMode::steady, lower ? ProbeAt::status_button : ProbeAt::page_buttons);
        app.reset();
        if (!seen) return;
    }
}
void open_orders(State& state, std::vector<double>& out) {
    first_open(state, out, "OrderPage");
}
void open_picked_up(State& state, std::vector<double>& out) {
    first_open(state, out, "PickedUpPage");
}
void open_customers(State& state, std::vector<double>& out) {
    first_open(state, out, "CustomerPage");
}
void open_services(State& state, std::vector<double>& out) {
    first_open(state, out, "ServicePage");
}
void open_reports(State& state, std::vector<double>& out) {
    first_open(state, out, "ReportsPage");
}
void open_settings(State& state, std::vector<double>& out) {
    first_open(state, out, "SettingsPage");
}

// ---- idle pre-building after start ----

// The start's once-a-day reminder boxes (orders left too long, the
// stock-count day, the cloud backup) recorded as shown on the case's date, so
// none comes up over the window left alone. The memory pass records them
// under the real date, which is not the case's.
bool no_reminders_today() {
    const std::string today = today_text();
    return update_ui_settings([&](Json& s) {
        settings::set(s, settings::LAST_STALE_REMINDER_DATE, today);
        settings::set(s, settings::LAST_INV_REMINDER_DATE, today);
        settings::set(settings::block(s, settings::CLOUD_BACKUP), settings::cloud::LAST_BACKUP_REMINDER,
                      today);
    });
}

// From just before the pre-building starts (9 s after the window is up)
// until every page is built, the window left alone meanwhile. A box that
// still comes up (a refund to check) is what the probe hovers while it stands.
void prebuild_screen(State& state, std::vector<double>& out) {
    for (auto _ : state) {
        if (!no_reminders_today()) return state.SkipWithError("the reminders' days not recorded");
        // The window comes up and fills its home page first, as it does
        // long before the pre-building at a shop. The clock runs on
        // meanwhile: only what is left of the 8.5 s is skipped, so the first
        // page's build is measured too.
        const auto before = Clock::now();
        auto app = start_window(true);
        shell::LaundryApp* a = app.get();
        run_for(2s);
        const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
        a->timers().advance(std::max(0ms, 8500ms - passed));
        const bool seen = screen_step(
            state, out, [] {},
            [a] {
                shell::Page* s = a->pages.built("SettingsPage");
                return a->pages.pending_names().empty() && s && s->is_built();
            },
            "every page built", 300ms, ProbeMode::when_busy);
        app.reset();
        if (!seen) return;
    }
}

// ---- 設定 → 介面與外觀 → 介面縮放 100 % to 120 % and back, 儲存 ----

// What the scale case waits on: the settings page's own look has changed (its
// save button's height) and the change has reached every widget.
bool scale_settled(const QWidget* save, int height_before, std::chrono::steady_clock::time_point& ended) {
    if (save->height() == height_before || !shell::live_scale_settled()) return false;
    ended = std::chrono::steady_clock::now();
    return true;
}

// The settings page on its 介面與外觀 tab: the scale's choice and the save.
struct DisplayTab {
    QComboBox* choice = nullptr;
    QAbstractButton* save = nullptr;
};
std::optional<DisplayTab> display_tab(State& state) {
    // Its own save button: the brand and security tabs have one each too.
    QWidget* frame = settings_tab(state, "display", "display_ui");
    if (!frame) return std::nullopt;
    DisplayTab d;
    if (!wait_until([&] {
            d.choice = frame->findChild<QComboBox*>(QStringLiteral("scale_choice"));
            d.save = frame->findChild<QAbstractButton*>(QStringLiteral("display_save"));
            return d.choice && d.save && d.choice->isVisible() && d.save->isVisible();
        })) {
        state.SkipWithError("no 介面縮放 or save button");
        return std::nullopt;
    }
    return d;
}

// Chooses `text` in the scale's list and presses 儲存, as staff do; the
// notice the save answers with is closed by its 確定. With `timed`, the
// press and its spread over the window are one run of the case.
bool save_scale(State& state, std::vector<double>& out, const DisplayTab& d, const QString& text,
                bool timed) {
    const int index = d.choice->findText(text);
    if (index < 0) {
        state.SkipWithError("no such scale in the list");
        return false;
    }
    d.choice->setCurrentIndex(index);
    shell::LaundryApp& w = window();
    std::vector<QPointer<QWidget>> before;
    for (QWidget* n : named(&w, QStringLiteral("unified_dialog"))) before.emplace_back(n);
    if (timed) {
        const int height = d.save->height();
        std::chrono::steady_clock::time_point ended;
        if (!screen_step(
                state, out, [&] { click(d.save); }, [&] { return scale_settled(d.save, height, ended); },
                "the new scale on every widget", 150ms, ProbeMode::steady, ProbeAt::page_buttons, &ended))
            return false;
    } else {
        click(d.save);
    }
    QAbstractButton* ok = nullptr;
    if (!wait_until(
            [&] {
                for (QWidget* n : named(&w, QStringLiteral("unified_dialog")))
                    if (std::find(before.begin(), before.end(), n) == before.end() && n->isVisible() &&
                        (ok = find_button(n, QStringLiteral("確定"))))
                        return true;
                return false;
            },
            10s)) {
        state.SkipWithError("no notice after the save");
        return false;
    }
    QPointer<QWidget> notice = ok->window();
    click(ok);
    wait_until([&] { return !notice || !notice->isVisible(); }, 10s);
    return true;
}

// The pages a shop has opened by the time it changes the scale: 首頁, 查詢
// (its lists hold many rows at the larger scale) and 設定 itself.
bool open_scale_pages(State& state) {
    shell::LaundryApp& w = window();
    for (const char* name : {"Dashboard", "SearchOrderPage"}) {
        w.switch_to_page(name);
        shell::Page* p = nullptr;
        if (!wait_until([&] { return (p = w.pages.built(name)) && p->isVisible(); })) {
            state.SkipWithError("a page to open before the scale change was not shown");
            return false;
        }
        run_for(500ms);  // its own load on raising
    }
    return true;
}

// `full`: the window mode's choice set to 全螢幕 (1600 x 1000 on the
// benchmark's display) rather than 視窗模式 (1280 x 800).
void scale_change(State& state, std::vector<double>& out, bool full) {
    if (!open_scale_pages(state)) return;
    const auto d = display_tab(state);
    if (!d) return;
    auto* mode = d->choice->parentWidget()->findChild<QComboBox*>(QStringLiteral("window_mode"));
    if (!mode) return state.SkipWithError("no 視窗模式 choice");
    mode->setCurrentText(full ? QStringLiteral("全螢幕") : QStringLiteral("視窗模式"));
    const QString up = QStringLiteral("120%"),
                  back =
                      d->choice->itemText(d->choice->findText(QStringLiteral("100%"), Qt::MatchStartsWith));
    // One save at 100 % first (not timed): the window takes the window mode
    // chosen, as at the shop's first save, so every run is the scale alone.
    if (!save_scale(state, out, *d, back, false)) return;
    shell::LaundryApp& w = window();
    const QSize want = full && w.screen() ? w.screen()->size() : QSize(1280, 800);
    if (!wait_until([&] { return w.size() == want; }, 10s))
        return state.SkipWithError("the window did not take the window mode chosen");
    run_for(300ms);
    bool to_up = true;
    for (auto _ : state) {
        if (!save_scale(state, out, *d, to_up ? up : back, true)) break;
        to_up = !to_up;
    }
    // 100 % again, windowed, and the window maximised, as the other cases have it.
    if (shell::live_scale_factor() != 1.0) (void)save_scale(state, out, *d, back, false);
    mode->setCurrentText(QStringLiteral("視窗模式"));
    (void)save_scale(state, out, *d, back, false);
    if (QScreen* s = w.screen()) w.setGeometry(s->availableGeometry());
    w.showMaximized();
    const QSize max = w.screen() ? w.screen()->availableGeometry().size() : w.size();
    wait_until([&] { return w.size() == max; }, 10s);
    run_for(300ms);
}
void scale_change_windowed(State& state, std::vector<double>& out) {
    scale_change(state, out, false);
}
void scale_change_full(State& state, std::vector<double>& out) {
    scale_change(state, out, true);
}

}  // namespace

void register_screen_cases() {
    const int runs = screen_runs();
    add_case("Manual backup (設定 → 資料與備份 → 立即執行手動備份)", "manual_backup", manual_backup_store,
             nullptr, std::nullopt, runs);
    add_case("Closing backup (close box, 關閉時自動備份)", "closing_backup", closing_backup_store, nullptr,
             std::nullopt, runs);
    const int quick = 4 * runs;
    add_case("Home page 重新整理 (on screen)", "home_screen", home_refresh_screen, nullptr, std::nullopt,
             quick);
    add_case("Home schedule page flip (on screen)", "schedule_flip", schedule_flip_screen, nullptr,
             std::nullopt, quick);
    add_case("Report year view 營運儀表板 (on screen)", "year_overview", year_overview, nullptr, std::nullopt,
             quick);
    add_case("Report year view 業績報表 (on screen)", "year_income", year_income, nullptr, std::nullopt,
             quick);
    add_case("Report year view 品項分析 (on screen)", "year_items", year_items, nullptr, std::nullopt, quick);
    add_case("First open: 訂單", "open_orders", open_orders, nullptr, std::nullopt, runs);
    add_case("First open: 已取件", "open_picked_up", open_picked_up, nullptr, std::nullopt, runs);
    add_case("First open: 顧客", "open_customers", open_customers, nullptr, std::nullopt, runs);
    add_case("First open: 服務", "open_services", open_services, nullptr, std::nullopt, runs);
    add_case("First open: 報表", "open_reports", open_reports, nullptr, std::nullopt, runs);
    add_case("First open: 設定", "open_settings", open_settings, nullptr, std::nullopt, runs);
    add_case("Idle pre-building of pages (from 8.5 s after start)", "prebuild", prebuild_screen, nullptr,
             std::nullopt, runs);
    // An even count: every run up to 120 % is followed by one back to 100 %.
    add_case("Scale change 100 % ⇄ 120 %, windowed 1280 x 800 (設定 → 介面與外觀 → 儲存)", "scale_change",
             scale_change_windowed, nullptr, std::nullopt, 2 * runs);
    add_case("Scale change 100 % ⇄ 120 %, full screen 1600 x 1000 (設定 → 介面與外觀 → 儲存)",
             "scale_change_full", scale_change_full, nullptr, std::nullopt, 2 * runs);
}

}  // namespace tw::bench
