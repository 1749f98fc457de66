#pragma once
// What the on-screen cases share: the program's window on the display, the
// program clock kept running with real time, a watchdog that measures how
// long the window's thread stops answering, and waits on what staff would
// see (rows shown, a button enabled again) rather than on the call returning,
// so a case measures the same whether an action runs on the window's thread
// or on a worker.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bench_support.h"

class QAbstractButton;
class QPushButton;
class QWidget;

namespace tw::shell {
class LaundryApp;
}

namespace tw::bench {

// Pings the window's thread from a thread of its own: a posted event every
// millisecond or so, and the longest time one waited to be handled. A ping
// still waiting when the watch stops counts up to that moment.
class UiWatchdog {
public:
    UiWatchdog();
    ~UiWatchdog();
    UiWatchdog(const UiWatchdog&) = delete;
    UiWatchdog& operator=(const UiWatchdog&) = delete;

    void start();
    // Stops the pings; answers the longest wait in milliseconds.
    double stop();

    // Called on the window's thread when a ping arrives.
    void answered(uint64_t seq);
    // True while a ping has waited longer than `ms` (any thread).
    bool waiting_longer_than(double ms);

private:
    void run();

    class Receiver;
    std::unique_ptr<Receiver> receiver_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool running_ = false;
    uint64_t answered_seq_ = 0;
    double longest_ms_ = 0;
    // The ping waiting now, if any: when it was sent.
    std::optional<std::chrono::steady_clock::time_point> waiting_since_;
};

// Moves the fixed program clock on with real time while the on-screen cases
// run, so the window's own timers (a page's first load 20 ms after it is
// raised, animations, idle pre-building) fire as they do in the shop.
class ClockPump : public QObject {
public:
    ClockPump();

private:
    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
};

// The shared window of the on-screen cases: made on first use, maximised on
// the display as the program shows it after its splash.
shell::LaundryApp& window();
// A window of its own (for first opens, the closing backup, idle
// pre-building). `ready`: the program's hand-over from the splash runs too
// (maximised, boot timers started); else it is only shown maximised.
std::unique_ptr<shell::LaundryApp> start_window(bool ready = false);

// Runs the event loop until `done` holds or `timeout` passes; answers
// whether it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(120));
// Runs the event loop for `d` of real time.
void run_for(std::chrono::milliseconds d);
// Stops moving the program clock (a timer of a millisecond on the window's
// thread), for a stretch whose wake-ups of the window's thread are counted;
// the next wait starts it again.
void stop_clock_pump();

// One iteration of an on-screen case: `act` (a click), then the event loop
// until `done` holds. Its time is the iteration's; the watchdog runs from
// before `act` until `settle` after `done`, so work the action left queued
// (slices, a page's first load) counts too. False (and the case marked
// failed with `what`) when `done` never held.
//
// Beside the watchdog, on a display, a hover probe (bench_xinput.h) moves
// the pointer between two controls of the window's top bar over the same
// span and gives the longest time the screen took to show a hover. How it
// probes: `ProbeMode::steady` every few milliseconds; `ProbeMode::when_busy`
// a few moves in all, each while the window's thread is at work (for work
// that waits for the pointer to be left alone, such as idle pre-building).
// Where: `ProbeAt::page_buttons` two page buttons of the bar;
// `ProbeAt::status_button` on and off the bar's status button, for an action
// that restyles every page button itself (the bar's group swap). While a
// modal window blocks the bar (the customer picker, a question) the probe
// hovers two hover-styled buttons of that window instead (its one button and
// a plain spot beside it, when it has one only); a modal with none leaves
// its moves untimed. Controls that move (a change of scale) are followed.
// Only a move that can change the pixel it watches counts, and none cut by
// a modal window coming up or going.
// `ended`: when `done` sets it, the case's time ends there rather than when
// `done` held (a case that knows its end only after a quiet stretch).
enum class ProbeMode { steady, when_busy };
enum class ProbeAt { page_buttons, status_button };
bool screen_step(benchmark::State& state, std::vector<double>& out, const std::function<void()>& act,
                 const std::function<bool()>& done, const char* what,
                 std::chrono::milliseconds settle = std::chrono::milliseconds(150),
                 ProbeMode probe = ProbeMode::steady, ProbeAt where = ProbeAt::page_buttons,
                 std::chrono::steady_clock::time_point* ended = nullptr);

// The texts staff can see under `root`: visible labels and buttons, and
// the cells of visible item views.
QStringList visible_texts(const QWidget* root);
// True when every one of `want` is among the visible texts under `root`.
bool shows_all(const QWidget* root, const std::vector<std::string>& want);
// The visible button under `root` whose text holds `text`, if any.
QAbstractButton* find_button(const QWidget* root, const QString& text);
// Clicks a button as a user does: a mouse press and release on its middle,
// sent through the window system (XTest) on a display once the button
// stands still and uncovered, then the event loop until the button took the
// click; a press that landed beside it or was not taken is made again (three
// in all). Offscreen (no window system), or when all three missed, the
// press and release are mouse events sent to the button in process.
void click(QAbstractButton* b);
// The top bar's button of page `name`, ready for a press as staff reach it:
// a page of the other group stands in the bar's lower row, opened by the
// bar's toggle first (`lower` says so). None when the bar has no button for
// the page or its row did not open.
QPushButton* bar_button(shell::LaundryApp& app, const std::string& name, bool* lower = nullptr);
// True when input goes through an X display (the probe and XTest presses).
bool on_display();

}  // namespace tw::bench
