#pragma once
// Input sent through the window system, as staff's hand sends it: pointer
// moves and button presses made by XTest on an X connection of the
// benchmark's own, and a probe that times how long the screen takes to show
// a hover. Plain C++ on the outside: X's own headers stay in the .cpp (their
// macros clash with Qt's names). Without an X display (offscreen) nothing
// here is available and callers use their in-process path.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tw::bench::xinput {

struct Point {
    int x = 0, y = 0;
};

// True when DISPLAY names a display with the XTest extension.
bool available();

// Moves the pointer to `at` (screen pixels) and presses and releases the
// left button there; the server has made the press and release when it
// returns. False without a display.
bool press_release(Point at);

// Moves the pointer between two hover-styled controls every few
// milliseconds and times each move until the pixel at the control it went
// to changes on the screen (read back from the root window), that is until
// the window's thread took the move and its drawing reached the screen. It
// runs on a thread of its own with an X connection of its own. Only a move
// that can change the pixel it watches counts (hover_rules.h).
class HoverProbe {
public:
    HoverProbe();
    ~HoverProbe();
    HoverProbe(const HoverProbe&) = delete;
    HoverProbe& operator=(const HoverProbe&) = delete;

    // Starts probing between `a` and `b` (a background pixel inside each
    // control); false without a display. With `moves` above 0 the probe
    // moves at most that often, each time only once `ready` holds (asked
    // from the probe's thread): a case whose work waits for staff to leave
    // the pointer alone is touched only while it works.
    // With `one_control`, `a` is a plain spot beside the control at `b`: the
    // pointer goes on and off it and the control's own pixel is watched.
    bool start(Point a, Point b, int moves = 0, std::function<bool()> ready = {}, bool one_control = false);
    // Stops; answers the longest time (ms) a move waited for the screen. A
    // move still waiting is dropped: it saw no answer yet. Negative when no
    // move was timed.
    double stop();
    // Holds the probe (a press of the benchmark needs the pointer); a move
    // in flight is dropped. Returns once the pointer is free.
    void pause();
    void resume();
    // While raised (a modal window blocks the controls and has none of its
    // own to hover) moves are not timed: the window does not answer a hover
    // beneath a modal by design. A move in flight when the probe is raised
    // is dropped: the modal window, not the hover, owns its pixel.
    void set_blocked(bool blocked);
    // Moves on to other spots: the controls moved (`modal` false: a move in
    // flight counts up to now, the window had drawn nothing of it until
    // then), or a modal window came up or went (`modal`: a move in flight is
    // dropped).
    void aim(Point a, Point b, bool one_control, bool modal);

private:
    void run();

    struct Conn;
    std::unique_ptr<Conn> conn_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool running_ = false;
    bool paused_ = false;
    bool in_flight_ = false;
    Point a_, b_;
    bool one_control_ = false;
    int moves_left_ = 0;
    std::function<bool()> ready_;
    double longest_ms_ = -1;
    // Raised by aim(): the probe forgets the colours it saw under the pointer.
    uint64_t aim_epoch_ = 0;
    // Raised by an aim for a modal window come or gone.
    uint64_t modal_epoch_ = 0;
    std::atomic<uint64_t> blocked_epoch_{0};
    std::atomic<bool> blocked_{false};
};

}  // namespace tw::bench::xinput
