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

void stop_clock_pump() {
    pump_slot().reset();
}

namespace {
void follow_probe();
}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    pump();
    const auto end = SteadyClock::now() + timeout;
    while (!done()) {
        if (SteadyClock::now() >= end) return false;
        follow_probe();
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

bool shown_at(const QWidget* b, QPoint local) {
    QWidget* at = QApplication::widgetAt(b->mapToGlobal(local));
    return at && (at == b || b->isAncestorOf(at));
}

// A background pixel inside a hover-styled button, left of its icon and text.
QPoint inside(const QWidget* b) {
    return {10, b->height() / 2};
}

// Two spots the probe moves between, each a point of a live control: two
// hover-styled buttons, or (`one`) a plain spot beside one control (`a`,
// `la`) and that control's own pixel (`b`, `lb`).
struct Aim {
    QPointer<QWidget> a, b;
    QPoint la, lb;
    bool one = false;
    std::optional<std::pair<xinput::Point, xinput::Point>> points() const {
        if (!a || !b) return std::nullopt;
        return std::pair{screen_point(a, la), screen_point(b, lb)};
    }
};

// The probe's targets while a case runs, kept on the window's thread: the
// top bar's controls it started on, or while a modal window blocks the bar,
// hover-styled buttons of that window.
struct ProbeTargets {
    bool on = false;
    Aim home;
    QPointer<QWidget> modal;
    // A modal window stood at the last look; one came up or went since the
    // probe was last aimed (a move in flight then tells nothing).
    bool had_modal = false;
    bool modal_changed = false;
    std::optional<Aim> modal_aim;
    SteadyClock::time_point modal_looked{};
    std::optional<std::pair<xinput::Point, xinput::Point>> sent;
    bool blocked = false;
};
ProbeTargets& targets() {
    static ProbeTargets t;
    return t;
}

bool hover_styled(const QPushButton* b) {
    return b->isVisible() && b->isEnabled() && b->styleSheet().contains(QStringLiteral(":hover")) &&
           shown_at(b, inside(b));
}

// Two hover-styled buttons of a modal window on screen, or its one such
// button and a plain spot of the window beside it; none while the window
// is not yet drawn or has no such button.
std::optional<Aim> modal_aim(QWidget* modal) {
    const QWindow* win = modal->windowHandle();
    if (!win || !win->isExposed()) return std::nullopt;
    std::vector<QPushButton*> found;
    for (QPushButton* b : modal->findChildren<QPushButton*>())
        if (found.size() < 2 && hover_styled(b)) found.push_back(b);
    if (found.size() == 2) return Aim{found[0], found[1], inside(found[0]), inside(found[1]), false};
    if (found.empty()) return std::nullopt;
    QPushButton* b = found[0];
    for (const QPoint beside : {QPoint(-20, b->height() / 2), QPoint(b->width() + 20, b->height() / 2)}) {
        QWidget* plain = QApplication::widgetAt(b->mapToGlobal(beside));
        if (plain && plain->window() == modal && !qobject_cast<QAbstractButton*>(plain))
            return Aim{b, b, beside, inside(b), true};
    }
    return std::nullopt;
}

// Keeps the probe on controls the window answers a hover on: a modal window
// come up (the picker, a question) takes the probe to its own buttons, and
// controls that moved (a change of scale) are followed. Called on the
// window's thread at every turn of wait_until while a case runs.
void follow_probe() {
    ProbeTargets& t = targets();
    if (!t.on) return;
    QWidget* modal = QApplication::activeModalWidget();
    // A modal freed (its guard cleared) counts as gone, even if the next
    // one is made at its address.
    if (modal != t.modal.data() || t.had_modal != (modal != nullptr)) t.modal_changed = true;
    t.had_modal = modal != nullptr;
    if (modal != t.modal.data() || !modal) {
        t.modal = modal;
        t.modal_aim.reset();
        t.modal_looked = {};
    }
    const Aim* use = &t.home;
    if (modal) {
        // Looked for until it is drawn, now and then: a window with no such
        // button is not walked at every turn.
        const auto now = SteadyClock::now();
        if (!t.modal_aim && now - t.modal_looked >= std::chrono::milliseconds(20)) {
            t.modal_looked = now;
            t.modal_aim = modal_aim(modal);
        }
        use = t.modal_aim ? &*t.modal_aim : nullptr;
    }
    const auto points = use ? use->points() : std::nullopt;
    if (!points) {
        if (!t.blocked) probe().set_blocked(true);
        t.blocked = true;
        return;
    }
    if (t.blocked || !t.sent || t.sent->first.x != points->first.x || t.sent->first.y != points->first.y ||
        t.sent->second.x != points->second.x || t.sent->second.y != points->second.y) {
        probe().aim(points->first, points->second, use->one, t.modal_changed);
        t.modal_changed = false;
        t.sent = points;
    }
    if (t.blocked) probe().set_blocked(false);
    t.blocked = false;
}

// Starts the probe on two hover-styled buttons of the top bar of a program
// window on screen (every window stands maximised at the same place), or on
// the bar's status button and a plain spot of the bar beside it; on a modal
// window's buttons instead while one blocks the bar.
bool start_probe(UiWatchdog& dog, ProbeMode mode, ProbeAt where) {
    if (!on_display()) return false;
    // The program window on top where the probe points: a case that starts
    // a window of its own has it over the one the other cases share.
    std::optional<Aim> home;
    for (QWidget* t : QApplication::topLevelWidgets()) {
        auto* app = dynamic_cast<shell::LaundryApp*>(t);
        if (!app || !app->isVisible()) continue;
        if (where == ProbeAt::status_button) {
            QPushButton* s = app->nav().status_button();
            if (!s || !s->isVisible()) continue;
            // Its text starts at its left edge: the pixel watched is above it.
            const QPoint watched(s->width() / 2, 2);
            if (!shown_at(s, watched)) continue;
            const QPoint beside(-40, s->height() / 2);
            QWidget* plain = QApplication::widgetAt(s->mapToGlobal(beside));
            if (!plain || qobject_cast<QAbstractButton*>(plain)) continue;
            home = Aim{s, s, beside, watched, true};
            continue;
        }
        std::vector<QPushButton*> mine;
        for (const auto& [name, btn] : app->nav_btns()) {
            if (!btn->isVisible() || !btn->isEnabled() || mine.size() == 2) continue;
            if (shown_at(btn, inside(btn))) mine.push_back(btn);
        }
        if (mine.size() == 2) home = Aim{mine[0], mine[1], inside(mine[0]), inside(mine[1]), false};
    }
    if (!home) return false;
    ProbeTargets& t = targets();
    t = ProbeTargets{};
    t.home = *home;
    const auto first = home->points();
    if (!first) return false;
    const bool started =
        mode == ProbeMode::when_busy
            ? probe().start(
                  first->first, first->second, 3, [&dog] { return dog.waiting_longer_than(2.0); }, home->one)
            : probe().start(first->first, first->second, 0, {}, home->one);
    if (!started) return false;
    t.on = true;
    t.sent = first;
    follow_probe();
    return true;
}

double stop_probe() {
    targets() = ProbeTargets{};
    probe().set_blocked(false);
    return probe().stop();
}

}  // namespace

bool screen_step(benchmark::State& state, std::vector<double>& out, const std::function<void()>& act,
                 const std::function<bool()>& done, const char* what, std::chrono::milliseconds settle,
                 ProbeMode mode, ProbeAt where, SteadyClock::time_point* ended) {
    UiWatchdog dog;
    dog.start();
    const bool probing = start_probe(dog, mode, where);
    if (ended) *ended = SteadyClock::time_point{};
    const auto t0 = SteadyClock::now();
    act();
    const bool ok = wait_until(done);
    const auto t1 = ended && *ended != SteadyClock::time_point{} ? *ended : SteadyClock::now();
    const std::chrono::duration<double> d = t1 - t0;
    if (ok) run_for(settle);
    // The watchdog first: ending the probe's thread is the benchmark's own
    // wait, not the window's.
    const double longest = dog.stop();
    const double to_screen = probing ? stop_probe() : -1;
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

namespace {

// Sees whether the pointer's release reached any widget of the program
// while a press of the benchmark is out.
class ReleaseWatch : public QObject {
public:
    bool seen = false;
    // The innermost widget it was given to.
    QString took;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonRelease || !e->spontaneous()) return false;
        seen = true;
        if (auto* w = qobject_cast<QWidget*>(o)) {
            const auto* b = qobject_cast<QAbstractButton*>(w);
            took = QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" ") +
                   (b ? QStringLiteral("\"") + b->text() + QStringLiteral("\"") : w->objectName());
        }
        return false;
    }
};

// Its window mapped and drawn and nothing over its middle (a page's loading
// cover takes presses meant for what is beneath). Layouts asked for are
// run first: a group of a sidebar just opened above the button moves it
// only when its layout runs, after a look at where it stood.
bool wait_pressable(const QPointer<QAbstractButton>& button) {
    return wait_until(
        [&] {
            if (!button) return true;
            const QWindow* win = button->window()->windowHandle();
            if (!win || !win->isExposed()) return false;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return button && shown_at(button, button->rect().center());
        },
        std::chrono::seconds(10));
}

}  // namespace

QPushButton* bar_button(shell::LaundryApp& app, const std::string& name, bool* lower) {
    const auto find = [&app, &name]() -> QPushButton* {
        const auto it = app.nav_btns().find(name);
        return it == app.nav_btns().end() ? nullptr : it->second;
    };
    QPushButton* b = find();
    if (!b) return nullptr;
    const bool in_lower = !b->isVisible();
    if (lower) *lower = in_lower;
    if (!in_lower) return b;
    click(app.nav().toggle_button());
    const bool open = wait_until([&] {
        b = find();
        return b && b->isVisible() && shown_at(b, b->rect().center()) && !app.nav().swap_running();
    });
    if (!open) return nullptr;
    run_for(std::chrono::milliseconds(300));  // its slide drawn and settled
    return find();
}

void click(QAbstractButton* b) {
    if (!b) return;
    QPointer<QAbstractButton> button(b);
    const std::string text = b->text().toStdString();
    if (on_display()) {
        // A press that landed beside the button (it moved meanwhile) or was
        // never taken (a window blocked) is pressed again once it can be.
        constexpr int PRESSES = 3;
        for (int n = 1; n <= PRESSES; ++n) {
            if (!wait_pressable(button)) {
                // A press there would land on whatever hides it.
                std::cerr << "\"" << text << "\" was hidden or covered on screen\n";
                break;
            }
            if (!button) return;
            bool taken = false;
            const auto c = QObject::connect(b, &QAbstractButton::clicked, [&taken] { taken = true; });
            ReleaseWatch watch;
            QCoreApplication::instance()->installEventFilter(&watch);
            // The pointer is the press's only while it is made: the probe
            // goes on at once, so work the press does on the window's
            // thread is timed by the probe too.
            probe().pause();
            xinput::press_release(screen_point(b, b->rect().center()));
            probe().resume();
            const bool answered =
                wait_until([&] { return taken || !button || watch.seen; }, std::chrono::seconds(10));
            QCoreApplication::instance()->removeEventFilter(&watch);
            if (button) QObject::disconnect(c);
            if (taken || !button) return;
            std::string why = "was not taken";
            if (answered)
                why = "landed on " + watch.took.toStdString() + " instead";
            else if (const QWidget* m = QApplication::activeModalWidget())
                why += " (blocked by " + std::string(m->metaObject()->className()) + " \"" +
                       m->windowTitle().toStdString() + "\")";
            std::cerr << "press " << n << " on \"" << text << "\" " << why << " on screen\n";
        }
        if (!button) return;
        std::cerr << "\"" << text << "\" pressed in process instead\n";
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
