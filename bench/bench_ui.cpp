// The actions staff wait on at the screen: start-up to the usable window, the
// customer picker's opening and keystrokes, the pending list on screen. Where
// a plain read does the same work it runs beside as the twin.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <set>

#include "bench_screen.h"
#include "bench_support.h"
#include "shell/laundry_app.h"
#include "store/database.h"
#include "store/stored_words.h"
#include "ui/order_lists/search_order_page.h"
#include "ui/orders/sel_cust_popup.h"

namespace tw::bench {
namespace {

using benchmark::State;

// From nothing to the window on screen; the program's file is opened
// anew each time. No plain-SQLite twin does this work.
void startup_store(State& state, std::vector<double>& out) {
    for (auto _ : state) {
        std::unique_ptr<shell::LaundryApp> app;
        timed(state, out, [&] { app = start_window(); });
        if (!app->started()) return state.SkipWithError("start-up failed");
    }
}

// As the order page's 選取顧客 opens it: the picker closed before comes back.
ui::SelCustPopup* open_picker() {
    return ui::SelCustPopup::open(window().pages.get("OrderPage"), {}, window());
}
// Closed as staff close it, and gone from the screen.
void close_picker(QPointer<ui::SelCustPopup>& p) {
    if (!p) return;
    p->close();
    wait_until([&] { return !p || !p->isVisible(); });
}

// The window up, its home page's first load done and the order page the
// picker opens over built, so none of it lands in the first opening's time.
void picker_window_ready() {
    window().pages.get("OrderPage");
    run_for(std::chrono::milliseconds(300));
}

// Opening: until the window is up (its rows follow from a worker; staff
// can type meanwhile). There is no plain read behind it to compare with.
void picker_open_store(State& state, std::vector<double>& out) {
    picker_window_ready();
    for (auto _ : state) {
        QPointer<ui::SelCustPopup> p;
        if (!screen_step(
                state, out, [&] { p = open_picker(); }, [&] { return p && p->isVisible(); }, "the picker"))
            return;
        wait_until([&] { return !p || !p->loading(); });
        close_picker(p);
    }
}
// From opening until the rows are listed: the two plain reads of its twin
// plus building its model.
void picker_rows_shown_store(State& state, std::vector<double>& out) {
    picker_window_ready();
    for (auto _ : state) {
        QPointer<ui::SelCustPopup> p;
        if (!screen_step(
                state, out, [&] { p = open_picker(); }, [&] { return p && !p->loading(); },
                "the picker's rows"))
            return;
        close_picker(p);
    }
}
void picker_rows_twin(State& state, std::vector<double>& out) {
    for (auto _ : state) timed(state, out, [&] { benchmark::DoNotOptimize(twin_picker_rows(twin())); });
}

// Typing a phone number and taking it back again. The picker filters the
// rows it holds; no plain read does that work.
const char* const KEYS[] = {"0", "09", "091", "0912", "091", "09", "0", ""};

void picker_key_store(State& state, std::vector<double>& out) {
    QPointer<ui::SelCustPopup> p = open_picker();
    if (!wait_until([&] { return p && !p->loading(); })) return state.SkipWithError("picker rows not listed");
    size_t i = 0;
    for (auto _ : state) {
        const QString key = QString::fromUtf8(KEYS[i++ % std::size(KEYS)]);
        if (!screen_step(
                state, out,
                [&] {
                    // What an edit of the field does (setText alone is not an edit).
                    p->entry()->setText(key);
                    p->filter();
                },
                [] { return true; }, "the filter", std::chrono::milliseconds(20)))
            break;
    }
    close_picker(p);
}

// The pending list raised, and its own load on raising (20 ms after) done,
// so that load cannot land on top of a page the case has flipped to.
ui::SearchOrderPage* pending_page() {
    window().show_frame("SearchOrderPage");
    auto* page = dynamic_cast<ui::SearchOrderPage*>(window().pages.get("SearchOrderPage"));
    wait_until([page] { return page && page->isVisible(); });
    run_for(std::chrono::milliseconds(150));
    return page;
}

// The list shows `want` (order numbers) once its rows hold them, their looks
// are in and the two ends read as such on screen. Read from the list's own
// rows: walking every label of the list at each turn would be work of the
// benchmark's own on the window's thread, measured as the window's.
bool list_shows(const ui::SearchOrderPage* page, const std::vector<std::string>& want) {
    if (page->styling() || want.empty()) return false;
    std::set<std::string> held;
    for (const auto& r : page->current_row_widgets) held.insert(r.oid);
    for (const auto& w : want)
        if (!held.count(w)) return false;
    for (const std::string& end : {want.front(), want.back()})
        for (const auto& r : page->current_row_widgets)
            if (r.oid == end && !shows_all(r.row_f, {end})) return false;
    return true;
}

// A new search lands on the last page: the count and that page's rows.
void list_screen_store(State& state, std::vector<double>& out) {
    open_up_to(state.range(0));
    auto* page = pending_page();
    if (!page) return state.SkipWithError("no pending list page");
    const auto last = twin_pending_page(twin());
    for (auto _ : state)
        if (!screen_step(
                state, out, [&] { page->do_search(); },
                [&] {
                    return list_shows(page, {last.front(), last.back()});
                },
                "the last page"))
            break;
    close_extra();
}
void list_screen_twin(State& state, std::vector<double>& out) {
    open_up_to(state.range(0));
    for (auto _ : state) timed(state, out, [&] { benchmark::DoNotOptimize(twin_pending_page(twin())); });
    close_extra();
}

// The page buttons, back and forth between the last page and the one
// before it; each flip ends when that page's rows are all on screen.
void list_flip_store(State& state, std::vector<double>& out) {
    open_up_to(state.range(0));
    auto* page = pending_page();
    if (!page) return state.SkipWithError("no pending list page");
    const auto last = twin_pending_page(twin());
    const auto before = twin_pending_page(twin(), last.front());
    page->do_search();
    if (!wait_until([&] { return shows_all(page->f_list, last); }))
        return state.SkipWithError("no last page");
    bool back = true;
    for (auto _ : state) {
        const auto& want = back ? before : last;
        QAbstractButton* b = back ? page->btn_prev : page->btn_next;
        if (!screen_step(
                state, out, [&] { click(b); }, [&] { return list_shows(page, want); }, "the flipped page"))
            break;
        back = !back;
    }
    close_extra();
}
void list_flip_twin(State& state, std::vector<double>& out) {
    open_up_to(state.range(0));
    const auto last = twin_pending_page(twin());
    bool back = true;
    for (auto _ : state) {
        timed(state, out, [&] {
            benchmark::DoNotOptimize(back ? twin_pending_page(twin(), last.front())
                                          : twin_pending_page(twin()));
        });
        back = !back;
    }
    close_extra();
}

}  // namespace

void register_ui_cases() {
    const int runs = screen_runs(), quick = 4 * runs;
    add_case("Start-up to the usable window", "startup", startup_store, nullptr, std::nullopt, runs);
    add_case("Customer picker open (on screen)", "picker_open", picker_open_store, nullptr, std::nullopt,
             quick);
    add_case("Customer picker rows listed (worker)", "picker_listed", picker_rows_shown_store,
             picker_rows_twin, std::nullopt, quick);
    add_case("Customer picker keystroke (on screen)", "picker_key", picker_key_store, nullptr, std::nullopt,
             quick);
    add_case("Pending list, 2,000 open (on screen)", "list_screen", list_screen_store, list_screen_twin, 2000,
             quick);
    add_case("Pending list, 20,000 open (on screen)", "list_screen", list_screen_store, list_screen_twin,
             20000, quick);
    add_case("Pending list page flip, 2,000 open", "list_flip", list_flip_store, list_flip_twin, 2000, quick);
}

}  // namespace tw::bench
