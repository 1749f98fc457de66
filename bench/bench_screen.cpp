#include "bench_screen.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <iostream>

#include "app/app_setup.h"
#include "bench_xinput.h"
#include "shell/laundry_app.h"
#include "shell/nav_bar.h"
#include "store/clock.h"
#include "store/database.h"

namespace tw::bench {

namespace {

using SteadyClock = std::chrono::steady_clock;

const QEvent::Type PING = static_cast<QEvent::Type>(QEvent::registerEventType());

struct PingEvent : QEvent {
    explicit PingEvent(uint64_t s) : QEvent(PING), seq(s) {}
    uint64_t seq;
};

double ms_between(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

class UiWatchdog::Receiver : public QObject {
public:
    explicit Receiver(UiWatchdog& w) : w_(w) {}
    bool event(QEvent* e) override {
        if (e->type() != PING) return QObject::event(e);
        w_.answered(static_cast<PingEvent*>(e)->seq);
        return true;
    }

private:
    UiWatchdog& w_;
};

UiWatchdog::UiWatchdog() : receiver_(std::make_unique<Receiver>(*this)) {}

UiWatchdog::~UiWatchdog() {
    stop();
}

void UiWatchdog::start() {
    stop();
    {
        std::lock_guard lk(mu_);
        running_ = true;
        longest_ms_ = 0;
    }
    thread_ = std::thread([this] { run(); });
}

double UiWatchdog::stop() {
    {
        std::lock_guard lk(mu_);
        if (!running_ && !thread_.joinable()) return longest_ms_;
        running_ = false;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Pings posted but never handled die with their receiver's queue.
    QCoreApplication::removePostedEvents(receiver_.get(), PING);
    std::lock_guard lk(mu_);
    return longest_ms_;
}

bool UiWatchdog::waiting_longer_than(double ms) {
    std::lock_guard lk(mu_);
    return waiting_since_ && ms_between(*waiting_since_, SteadyClock::now()) > ms;
}

void UiWatchdog::answered(uint64_t seq) {
    {
        std::lock_guard lk(mu_);
        answered_seq_ = std::max(answered_seq_, seq);
    }
    cv_.notify_all();
}

void UiWatchdog::run() {
    uint64_t seq = 0;
    std::unique_lock lk(mu_);
    while (running_) {
        // One ping at a time: the window's thread answers it, then the next
        // follows a millisecond later.
        const uint64_t mine = ++seq;
        const auto sent = SteadyClock::now();
        waiting_since_ = sent;
        lk.unlock();
        QCoreApplication::postEvent(receiver_.get(), new PingEvent(mine));
        lk.lock();
        cv_.wait(lk, [&] { return answered_seq_ >= mine || !running_; });
        waiting_since_.reset();
        const auto got = SteadyClock::now();
        longest_ms_ = std::max(longest_ms_, ms_between(sent, got));
        if (!running_) break;
        cv_.wait_for(lk, std::chrono::milliseconds(1), [&] { return !running_; });
    }
}

ClockPump::ClockPump() : last_(SteadyClock::now()) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        const auto now = SteadyClock::now();
        const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
        if (d.count() <= 0) return;
        last_ += d;
        Clock::advance(d);
    });
    timer_.start();
}

namespace {

std::unique_ptr<ClockPump>& pump_slot() {
    static std::unique_ptr<ClockPump> p;
    return p;
}
void pump() {
    if (!pump_slot()) pump_slot() = std::make_unique<ClockPump>();
}

std::unique_ptr<shell::LaundryApp>& window_slot() {
    static std::unique_ptr<shell::LaundryApp> app;
    return app;
}

}  // namespace

std::unique_ptr<shell::LaundryApp> start_window(bool ready) {
    pump();
    shell::LaundryApp::Options opt;
    opt.splash = false;
    // No scheduler: its timed jobs (the automatic backup) would run inside
    // the timings.
    opt.open_store = [] { return std::make_unique<DatabaseManager>(shop().db_file, false); };
    auto app = std::make_unique<shell::LaundryApp>(ui::make_shell_setup(), std::move(opt));
    if (ready) {
        app->main_window_ready(std::nullopt);
    } else {
        // As the hand-over from the splash shows it, without the boot timers
        // (their reminders would land inside other cases).
        if (QScreen* s = app->screen()) app->setGeometry(s->availableGeometry());
        app->showMaximized();
    }
    // On a display: until the window is mapped and drawn.
    shell::LaundryApp* w = app.get();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        wait_until([w] { return w->windowHandle() && w->windowHandle()->isExposed(); },
                   std::chrono::seconds(30));
    return app;
}

shell::LaundryApp& window() {
    auto& app = window_slot();
    if (!app) app = start_window();
    return *app;
}

void release_ui() {
    window_slot().reset();
    pump_slot().reset();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    pump();
    const auto end = SteadyClock::now() + timeout;
    while (!done()) {
        if (SteadyClock::now() >= end) return false;
        // The pump's timer wakes the loop at least every millisecond.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void run_for(std::chrono::milliseconds d) {
    const auto end = SteadyClock::now() + d;
    wait_until([end] { return SteadyClock::now() >= end; }, d + std::chrono::seconds(1));
}

bool on_display() {
    static const bool on = QGuiApplication::platformName() == QLatin1String("xcb") && xinput::available();
    return on;
}

namespace {

xinput::HoverProbe& probe() {
    static xinput::HoverProbe p;
    return p;
}

// A point of a control on the screen, in the display's pixels.
xinput::Point screen_point(const QWidget* w, QPoint local) {
    const QPoint g = w->mapToGlobal(local);
    const qreal dpr = w->devicePixelRatioF();
    return {static_cast<int>(g.x() * dpr), static_cast<int>(g.y() * dpr)};
}

// Tells the probe when a modal window blocks the window it hovers over.
class BlockWatch : public QObject {
public:
    QPointer<QWidget> target;
    bool eventFilter(QObject* obj, QEvent* e) override {
        if ((e->type() == QEvent::WindowBlocked || e->type() == QEvent::WindowUnblocked) && target &&
            obj == target.data())
            probe().set_blocked(e->type() == QEvent::WindowBlocked);
        return false;
    }
};
BlockWatch& block_watch() {
    static BlockWatch* w = [] {
        auto* bw = new BlockWatch;
        bw->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(bw);
        return bw;
    }();
    return *w;
}

// Two hover-styled buttons of the top bar of a program window on screen
// (every window stands maximised at the same place): a background pixel
// inside each, left of its icon and text. Or the bar's status button and a
// plain spot of the bar beside it.
bool start_probe(UiWatchdog& dog, ProbeMode mode, ProbeAt where) {
    if (!on_display()) return false;
    const auto shown_at = [](QWidget* b, QPoint local) {
        QWidget* at = QApplication::widgetAt(b->mapToGlobal(local));
        return at && (at == b || b->isAncestorOf(at));
    };
    // The program window on top where the probe points: a case that starts
    // a window of its own has it over the one the other cases share.
    shell::LaundryApp* w = nullptr;
    xinput::Point a{}, b{};
    for (QWidget* t : QApplication::topLevelWidgets()) {
        auto* app = dynamic_cast<shell::LaundryApp*>(t);
        if (!app || !app->isVisible()) continue;
        if (where == ProbeAt::status_button) {
            QPushButton* s = app->nav().status_button();
            if (!s || !s->isVisible()) continue;
            // Its text starts at its left edge: the pixel watched is above it.
            const QPoint inside(s->width() / 2, 2);
            if (!shown_at(s, inside)) continue;
            const QPoint beside(-40, s->height() / 2);
            QWidget* plain = QApplication::widgetAt(s->mapToGlobal(beside));
            if (!plain || qobject_cast<QAbstractButton*>(plain)) continue;
            w = app;
            a = screen_point(s, beside);
            b = screen_point(s, inside);
            continue;
        }
        std::vector<QPushButton*> mine;
        for (const auto& [name, btn] : app->nav_btns()) {
            if (!btn->isVisible() || !btn->isEnabled() || mine.size() == 2) continue;
            if (shown_at(btn, QPoint(10, btn->height() / 2))) mine.push_back(btn);
        }
        if (mine.size() == 2) {
            w = app;
            a = screen_point(mine[0], QPoint(10, mine[0]->height() / 2));
            b = screen_point(mine[1], QPoint(10, mine[1]->height() / 2));
        }
    }
    if (!w) return false;
    const bool one = where == ProbeAt::status_button;
    block_watch().target = w;
    probe().set_blocked(QApplication::activeModalWidget() != nullptr);
    if (mode == ProbeMode::when_busy)
        return probe().start(
            a, b, 3, [&dog] { return dog.waiting_longer_than(2.0); }, one);
    return probe().start(a, b, 0, {}, one);
}

}  // namespace

bool screen_step(benchmark::State& state, std::vector<double>& out, const std::function<void()>& act,
                 const std::function<bool()>& done, const char* what, std::chrono::milliseconds settle,
                 ProbeMode mode, ProbeAt where) {
    UiWatchdog dog;
    dog.start();
    const bool probing = start_probe(dog, mode, where);
    const auto t0 = SteadyClock::now();
    act();
    const bool ok = wait_until(done);
    const std::chrono::duration<double> d = SteadyClock::now() - t0;
    if (ok) run_for(settle);
    // The watchdog first: ending the probe's thread is the benchmark's own
    // wait, not the window's.
    const double longest = dog.stop();
    const double to_screen = probing ? probe().stop() : -1;
    if (!ok) {
        state.SkipWithError((std::string("not seen on screen: ") + what).c_str());
        return false;
    }
    state.SetIterationTime(pacing() ? 0.0 : d.count());
    out.push_back(d.count());
    if (ui_sink()) ui_sink()->push_back(longest);
    if (hover_sink() && to_screen >= 0) hover_sink()->push_back(to_screen);
    return true;
}

QStringList visible_texts(const QWidget* root) {
    QStringList out;
    if (!root) return out;
    for (const QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisible()) out << l->text().trimmed();
    for (const QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->isVisible()) out << b->text().trimmed();
    for (const QAbstractItemView* v : root->findChildren<QAbstractItemView*>()) {
        if (!v->isVisible() || !v->model()) continue;
        const QAbstractItemModel* m = v->model();
        for (int r = 0, rows = m->rowCount(); r < rows; ++r)
            for (int c = 0, cols = m->columnCount(); c < cols; ++c)
                out << m->data(m->index(r, c)).toString().trimmed();
    }
    return out;
}

bool shows_all(const QWidget* root, const std::vector<std::string>& want) {
    const QStringList texts = visible_texts(root);
    for (const auto& w : want)
        if (!texts.contains(QString::fromStdString(w))) return false;
    return true;
}

QAbstractButton* find_button(const QWidget* root, const QString& text) {
    if (!root) return nullptr;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text().contains(text)) return b;
    return nullptr;
}

void click(QAbstractButton* b) {
    if (!b) return;
    QPointer<QAbstractButton> button(b);
    bool on_display_fallback = false;
    if (on_display()) {
        // Its window mapped and nothing over it (a page's loading cover takes
        // presses meant for what is beneath), as staff wait to see it first.
        const bool pressable = wait_until(
            [&] {
                if (!button) return true;
                const QWindow* win = button->window()->windowHandle();
                if (!win || !win->isExposed()) return false;
                QWidget* at = QApplication::widgetAt(button->mapToGlobal(button->rect().center()));
                return at && (at == button || button->isAncestorOf(at));
            },
            std::chrono::seconds(10));
        if (!button) return;
        if (!pressable) {
            // A press there would land on whatever hides it.
            std::cerr << "\"" << b->text().toStdString()
                      << "\" was hidden or covered on screen; pressed in process instead\n";
            on_display_fallback = true;
        }
    }
    if (on_display() && !on_display_fallback) {
        bool taken = false;
        const auto c = QObject::connect(b, &QAbstractButton::clicked, [&taken] { taken = true; });
        probe().pause();
        xinput::press_release(screen_point(b, b->rect().center()));
        const bool ok = wait_until([&] { return taken || !button; }, std::chrono::seconds(10));
        probe().resume();
        if (button) QObject::disconnect(c);
        if (ok) return;
        std::cerr << "a press on \"" << b->text().toStdString()
                  << "\" was not taken on screen; sent in process instead\n";
    }
    const QPointF local = QRectF(b->rect()).center();
    const QPointF global = b->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(b, &press);
    if (!button) return;
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(b, &release);
}

}  // namespace tw::bench
