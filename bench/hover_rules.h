#pragma once
// Which of the hover probe's moves tell how long the screen took to answer:
// only a move that can change the pixel it watches. Apart from X, so the
// rules can be checked without a display.
#include <optional>

namespace tw::bench::xinput {

// Whether a move can change the pixel it watches.
enum class Can {
    yes,      // onto a control seen hovered before and not showing it now, or off one that shows it
    no,       // onto a control that already shows its hover, or off one that does not
    unknown,  // the control's hover was not seen since the probe was aimed at it
};

// `onto`: the pointer goes onto the watched control (else off it, the one
// control's pixel being watched). `hover_known`: its hovered colour was seen
// since the probe was aimed there; `shows_hover`: the pixel is that colour now.
inline Can can_change(bool onto, bool hover_known, bool shows_hover) {
    if (!hover_known) return Can::unknown;
    return onto != shows_hover ? Can::yes : Can::no;
}

// How a move's wait for its pixel ended.
enum class MoveEnd {
    changed,  // the pixel changed
    capped,   // nothing changed within the probe's cap
    moved,    // the controls moved and were followed meanwhile
    modal,    // a modal window came up or went meanwhile: its window, not the hover, owns the pixel
    stopped,  // the case ended or a press took the pointer
};

// The wait (ms) a move counts, or none when it tells nothing of the window:
// a move that cannot change its pixel, one whose control's hover is not yet
// known and that saw no change, one cut by a modal window or the case's end.
// A change shows the pixel could change; a wait cut by controls moving
// counts up to then (the window drew nothing of it until then).
inline std::optional<double> counted_wait(Can can, MoveEnd end, double waited_ms) {
    if (can == Can::no) return std::nullopt;
    switch (end) {
        case MoveEnd::changed:
            return waited_ms;
        case MoveEnd::capped:
        case MoveEnd::moved:
            if (can == Can::yes) return waited_ms;
            return std::nullopt;
        case MoveEnd::modal:
        case MoveEnd::stopped:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tw::bench::xinput
