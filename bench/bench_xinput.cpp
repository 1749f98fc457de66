// Kept out of the unity build: X's headers define names (None, Bool, Status)
// that Qt's headers use.
#include "bench_xinput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "hover_rules.h"

namespace tw::bench::xinput {
namespace {

using SteadyClock = std::chrono::steady_clock;

Display* open_display() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    return XOpenDisplay(nullptr);
}

// The connection presses go through, opened on first use; used only from
// the window's thread.
Display* press_display() {
    static Display* d = [] {
        Display* dpy = open_display();
        int ev = 0, err = 0, major = 0, minor = 0;
        if (dpy && !XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
            XCloseDisplay(dpy);
            dpy = nullptr;
        }
        return dpy;
    }();
    return d;
}

unsigned long pixel_at(Display* d, Window root, Point p) {
    XImage* im = XGetImage(d, root, p.x, p.y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long v = im ? XGetPixel(im, 0, 0) : 0;
    if (im) XDestroyImage(im);
    return v;
}

double ms_since(SteadyClock::time_point t0) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

}  // namespace

bool available() {
    return press_display() != nullptr;
}

bool press_release(Point at) {
    Display* d = press_display();
    if (!d) return false;
    XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    // Made by the server before answering: the probe may move the pointer again.
    XSync(d, False);
    return true;
}

struct HoverProbe::Conn {
    Display* d = nullptr;
    ~Conn() {
        if (d) XCloseDisplay(d);
    }
};

HoverProbe::HoverProbe() : conn_(std::make_unique<Conn>()) {}

HoverProbe::~HoverProbe() {
    stop();
}

bool HoverProbe::start(Point a, Point b, int moves, std::function<bool()> ready, bool one_control) {
    stop();
    if (!conn_->d) conn_->d = open_display();
    if (!conn_->d) return false;
    {
        std::lock_guard lk(mu_);
        running_ = true;
        paused_ = false;
        in_flight_ = false;
        longest_ms_ = -1;
        a_ = a;
        b_ = b;
        one_control_ = one_control;
        moves_left_ = moves > 0 ? moves : -1;
        ready_ = std::move(ready);
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

double HoverProbe::stop() {
    {
        std::lock_guard lk(mu_);
        running_ = false;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lk(mu_);
    return longest_ms_;
}

void HoverProbe::pause() {
    std::unique_lock lk(mu_);
    paused_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return !in_flight_; });
}

void HoverProbe::resume() {
    {
        std::lock_guard lk(mu_);
        paused_ = false;
    }
    cv_.notify_all();
}

void HoverProbe::set_blocked(bool blocked) {
    blocked_ = blocked;
    ++blocked_epoch_;
}

void HoverProbe::aim(Point a, Point b, bool one_control, bool modal) {
    {
        std::lock_guard lk(mu_);
        a_ = a;
        b_ = b;
        one_control_ = one_control;
        ++aim_epoch_;
        if (modal) ++modal_epoch_;
    }
    cv_.notify_all();
}

void HoverProbe::run() {
    Display* d = conn_->d;
    const Window root = DefaultRootWindow(d);
    // The colour each control showed under the pointer, once seen since the
    // probe was aimed there: only then is a move known to change the pixel
    // it watches (with one control, its slot 1).
    unsigned long hovered[2] = {0, 0};
    bool seen_hover[2] = {false, false};
    // The first move goes where the pointer is not: a move onto the spot it
    // already holds (where the last case's probe left it) draws nothing.
    int target = 1;
    {
        Window root_back = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (XQueryPointer(d, root, &root_back, &child, &x, &y, &wx, &wy, &mask) &&
            std::abs(x - (b_.x + 6)) <= 2 && std::abs(y - (b_.y + 6)) <= 2)
            target = 0;
    }
    std::unique_lock lk(mu_);
    uint64_t aimed = aim_epoch_;
    while (running_) {
        if (aimed != aim_epoch_) {
            // Other controls: their colours are not yet known. With one
            // control the pointer goes onto it first: off a control it never
            // hovered, its pixel cannot change.
            aimed = aim_epoch_;
            seen_hover[0] = seen_hover[1] = false;
            if (one_control_) target = 1;
        }
        if (paused_ || moves_left_ == 0) {
            cv_.wait(lk, [this] { return (!paused_ && moves_left_ != 0) || !running_; });
            continue;
        }
        if (ready_ && !ready_()) {
            cv_.wait_for(lk, std::chrono::microseconds(500), [this] { return !running_; });
            continue;
        }
        const Point a = a_, b = b_;
        const bool one = one_control_;
        const uint64_t aim_now = aim_epoch_;
        lk.unlock();
        // With one control the pointer goes on and off it; its pixel tells both.
        const int control = one ? 1 : target;
        const Point seen = one ? b : (target ? b : a);
        unsigned long before = pixel_at(d, root, seen);
        if (one) {
            // Its hover known: off it while it shows the hover, else onto it.
            if (seen_hover[1]) target = before == hovered[1] ? 0 : 1;
        } else if (seen_hover[target] && before == hovered[target]) {
            // The control may still show its hover from the last move to it
            // (the window has not drawn the leave yet): that wait is not timed.
            const auto give_up = SteadyClock::now() + std::chrono::milliseconds(500);
            while (before == hovered[target] && SteadyClock::now() < give_up) {
                {
                    // A stop must not wait out this wait: the case is over.
                    std::lock_guard g(mu_);
                    if (!running_ || paused_ || aim_now != aim_epoch_) break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                before = pixel_at(d, root, seen);
            }
        }
        const Point p = target ? b : a;
        const bool onto = !one || target == 1;
        const Can can = can_change(onto, seen_hover[control], before == hovered[control]);
        lk.lock();
        if (!running_ || paused_ || aim_now != aim_epoch_) continue;
        in_flight_ = true;
        if (moves_left_ > 0) --moves_left_;
        const uint64_t epoch = blocked_epoch_;
        const uint64_t modal_now = modal_epoch_;
        const bool blocked_before = blocked_;
        lk.unlock();

        const auto t0 = SteadyClock::now();
        // Beside the sampled pixel, so the pointer is never drawn over it.
        XWarpPointer(d, 0, root, 0, 0, 0, 0, p.x + 6, p.y + 6);
        XFlush(d);
        MoveEnd end = MoveEnd::capped;
        unsigned long after = before;
        for (;;) {
            after = pixel_at(d, root, seen);
            if (after != before) {
                end = MoveEnd::changed;
                break;
            }
            if (ms_since(t0) > 2000) break;
            {
                std::lock_guard g(mu_);
                if (!running_ || paused_) {
                    end = MoveEnd::stopped;
                    break;
                }
                if (epoch != blocked_epoch_ || modal_now != modal_epoch_) {
                    end = MoveEnd::modal;
                    break;
                }
                if (aim_now != aim_epoch_) {
                    end = MoveEnd::moved;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        const double waited = ms_since(t0);

        lk.lock();
        in_flight_ = false;
        if (const auto counted = counted_wait(can, end, waited); counted && !blocked_before)
            longest_ms_ = std::max(longest_ms_, *counted);
        if (end == MoveEnd::changed && onto && can != Can::no) {
            hovered[control] = after;
            seen_hover[control] = true;
        }
        cv_.notify_all();
        target = 1 - target;
        // A few moves in all are spread over the case, not spent on one stretch.
        const auto gap = moves_left_ >= 0 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(3);
        cv_.wait_for(lk, gap, [this] { return !running_; });
    }
}

}  // namespace tw::bench::xinput
