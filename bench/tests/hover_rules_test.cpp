// The hover probe's rules for which moves count: the figure of a case must
// come from the window's answers, not from moves that could show nothing.
#include "hover_rules.h"

#include <gtest/gtest.h>

namespace tw::bench::xinput {
namespace {

TEST(HoverRules, AMoveCanChangeItsPixelOnlyOntoAnUnhoveredControlOrOffAHoveredOne) {
    struct Row {
        bool onto, known, showing;
        Can want;
    };
    const Row rows[] = {
        {true, true, false, Can::yes},
        {true, true, true, Can::no},  // it still shows the hover from the last move
        {false, true, true, Can::yes},
        {false, true, false, Can::no},  // off a control it never went onto: nothing to undraw
        {true, false, false, Can::unknown},
        {false, false, false, Can::unknown},
    };
    for (const Row& r : rows)
        EXPECT_EQ(can_change(r.onto, r.known, r.showing), r.want)
            << "onto " << r.onto << " known " << r.known << " showing " << r.showing;
}

TEST(HoverRules, OnlyAMoveThatCouldChangeItsPixelCountsItsWait) {
    struct Row {
        Can can;
        MoveEnd end;
        std::optional<double> want;
    };
    const Row rows[] = {
        {Can::yes, MoveEnd::changed, 7.5},
        {Can::yes, MoveEnd::capped, 2000.0},  // the window truly did not answer
        {Can::yes, MoveEnd::moved, 7.5},
        // A modal window came up over the control, or went: not a wait of the window.
        {Can::yes, MoveEnd::modal, std::nullopt},
        {Can::yes, MoveEnd::stopped, std::nullopt},
        // The move that read 2 s beside the reminder box's one button: its pixel could not change.
        {Can::unknown, MoveEnd::capped, std::nullopt},
        {Can::unknown, MoveEnd::changed, 7.5},  // the change shows it could
        {Can::unknown, MoveEnd::moved, std::nullopt},
        {Can::no, MoveEnd::capped, std::nullopt},
        {Can::no, MoveEnd::changed, std::nullopt},  // something else drew there
    };
    for (const Row& r : rows)
        EXPECT_EQ(counted_wait(r.can, r.end, r.end == MoveEnd::capped ? 2000.0 : 7.5), r.want)
            << "can " << static_cast<int>(r.can) << " end " << static_cast<int>(r.end);
}

}  // namespace
}  // namespace tw::bench::xinput
