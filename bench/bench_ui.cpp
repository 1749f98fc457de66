// The actions staff wait on at the screen: start-up to the usable window, the
// customer picker's opening and keystrokes, the pending list on screen. Each
// is paired with the plain-SQLite read of the same rows.
#include <QApplication>
#include <QLineEdit>
#include <QTreeView>

#include "app/app_setup.h"
#include "bench_support.h"
#include "shell/laundry_app.h"
#include "store/database.h"
#include "store/stored_words.h"
#include "ui/order_lists/search_order_page.h"
#include "ui/orders/customer_picker.h"

namespace tw::bench {
namespace {

using benchmark::State;

std::unique_ptr<shell::LaundryApp> start_window() {
    shell::LaundryApp::Options opt;
    opt.splash = false;
    // No scheduler: its timed jobs (the automatic backup) would run inside
    // the timings.
    opt.open_store = [] { return std::make_unique<DatabaseManager>(shop().db_file, false); };
    auto app = std::make_unique<shell::LaundryApp>(ui::make_shell_setup(), std::move(opt));
    app->show();
    QCoreApplication::processEvents();
    return app;
}

std::unique_ptr<shell::LaundryApp>& window_slot() {
    static std::unique_ptr<shell::LaundryApp> app;
    return app;
}
shell::LaundryApp& window() {
    auto& app = window_slot();
    if (!app) app = start_window();
    return *app;
}

void startup_store(State& state, std::vector<double>& out) {
    for (auto _ : state) {
        std::unique_ptr<shell::LaundryApp> app;
        timed(state, out, [&] { app = start_window(); });
        if (!app->started()) return state.SkipWithError("start-up failed");
    }
}
void startup_twin(State& state, std::vector<double>& out) {
    for (auto _ : state)
        timed(state, out, [&] {
            Twin t(shop().db_file);
            benchmark::DoNotOptimize(t.run("SELECT name FROM sqlite_master"));
        });
}

ui::SelCustPopup* open_picker() {
    auto* p = new ui::SelCustPopup(window().pages.get("OrderPage"), {}, window());
    p->show();
    QCoreApplication::processEvents();
    return p;
}

// Until the worker's rows are on screen (the window is usable before).
void wait_loaded(ui::SelCustPopup* p) {
    while (p->loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The UI thread's share of opening: the window shows, the rows follow.
void picker_open_store(State& state, std::vector<double>& out) {
    for (auto _ : state) {
        ui::SelCustPopup* p = nullptr;
        timed(state, out, [&] { p = open_picker(); });
        wait_loaded(p);
        delete p;
    }
}
// From opening until the rows are listed.
void picker_rows_shown_store(State& state, std::vector<double>& out) {
    for (auto _ : state) {
        ui::SelCustPopup* p = nullptr;
        timed(state, out, [&] {
            p = open_picker();
            wait_loaded(p);
        });
        delete p;
    }
}
void picker_open_twin(State& state, std::vector<double>& out) {
    for (auto _ : state) timed(state, out, [&] { benchmark::DoNotOptimize(twin_picker_rows(twin())); });
}

// Typing a phone number and taking it back again.
const char* const KEYS[] = {"0", "09", "091", "0912", "091", "09", "0", ""};

void picker_key_store(State& state, std::vector<double>& out) {
    ui::SelCustPopup* p = open_picker();
    wait_loaded(p);
    size_t i = 0;
    for (auto _ : state) {
        const QString key = QString::fromUtf8(KEYS[i++ % std::size(KEYS)]);
        timed(state, out, [&] {
            p->entry()->setText(key);
            p->filter();
            QCoreApplication::processEvents();
        });
    }
    delete p;
}
void picker_key_twin(State& state, std::vector<double>& out) {
    size_t i = 0;
    for (auto _ : state) {
        const std::string like = std::string("%") + KEYS[i++ % std::size(KEYS)] + "%";
        timed(state, out, [&] {
            benchmark::DoNotOptimize(
                twin().run("SELECT id, name, phone, balance, tags, note FROM customers WHERE name LIKE ? OR "
                           "phone LIKE ? ORDER BY created_at DESC",
                           {like, like}));
        });
    }
}

ui::SearchOrderPage* pending_page() {
    window().show_frame("SearchOrderPage");
    QCoreApplication::processEvents();
    return dynamic_cast<ui::SearchOrderPage*>(window().pages.get("SearchOrderPage"));
}

void list_screen_store(State& state, std::vector<double>& out) {
    open_up_to(state.range(0));
    auto* page = pending_page();
    if (!page) return state.SkipWithError("no pending list page");
    for (auto _ : state)
        timed(state, out, [&] {
            page->do_search();
            QCoreApplication::processEvents();
        });
    close_extra();
}
void list_flip_store(State& state, std::vector<double>& out) {
    open_up_to(state.range(0));
    auto* page = pending_page();
    if (!page) return state.SkipWithError("no pending list page");
    page->do_search();
    bool back = true;
    for (auto _ : state) {
        timed(state, out, [&] {
            back ? page->prev_page() : page->next_page();
            QCoreApplication::processEvents();
        });
        back = !back;
    }
    close_extra();
}
void list_screen_twin(State& state, std::vector<double>& out) {
    open_up_to(state.range(0));
    const std::string sql =
        "SELECT oid, date, cust_id, cust_name, phone, total, staff, status, pickup_time, "
        "payment_method, discount, expected_date, paid_at, rush_fee, storage_fee, is_ready "
        "FROM orders WHERE status = ? ORDER BY oid ASC";
    for (auto _ : state) timed(state, out, [&] { benchmark::DoNotOptimize(twin().run(sql, {PENDING})); });
    close_extra();
}

}  // namespace

void release_ui() {
    window_slot().reset();
}

void register_ui_cases(void (*add)(const std::string&, const std::string&,
                                   void (*)(State&, std::vector<double>&),
                                   void (*)(State&, std::vector<double>&), std::optional<int64_t>)) {
    add("Start-up to the usable window", "startup", startup_store, startup_twin, std::nullopt);
    add("Customer picker open (on screen)", "picker_open", picker_open_store, picker_open_twin, std::nullopt);
    add("Customer picker rows listed (worker)", "picker_listed", picker_rows_shown_store, picker_open_twin,
        std::nullopt);
    add("Customer picker keystroke (on screen)", "picker_key", picker_key_store, picker_key_twin,
        std::nullopt);
    add("Pending list, 2,000 open (on screen)", "list_screen", list_screen_store, list_screen_twin, 2000);
    add("Pending list, 20,000 open (on screen)", "list_screen", list_screen_store, list_screen_twin, 20000);
    add("Pending list page flip, 2,000 open", "list_flip", list_flip_store, list_screen_twin, 2000);
}

}  // namespace tw::bench
