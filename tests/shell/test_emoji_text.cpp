// Which texts carry colour emoji and how they are cleaned.
#include <gtest/gtest.h>

#include <QString>

#include "shell/emoji_text.h"
#include "shell/qt_text.h"

using namespace tw::shell;
using tw::to_q;

namespace {

// Pins down, with literal pairs of input and output, how colour emoji are told from plain symbols,
// removed from text, sized and matched to image files. split_color_emoji() gives the first emoji
// and the cleaned text, and strip_color_emoji() must agree with that text, so one table serves
// both. strip_emoji() treats blanks and line breaks by rules of its own.
TEST(ColorEmoji, SplitFindsTheFirstColourEmojiAndCleansTheText) {
    struct Case {
        const char* name;
        const char* in;
        const char* emoji;  // "" = none
        const char* text;
    };
    // For ⚠ and ⌨ the variation selector U+FE0F decides: with it they are removed as emoji,
    // without it they stay as text.
    const Case cases[] = {
        {"button text", "✅ 儲存", "✅", "儲存"},
        {"warning with selector", "⚠️ 注意", "⚠️", "注意"},
        {"bare warning sign is text", "⚠ 注意", "", "⚠ 注意"},
        {"dot and keyboard without selector", "● PWA ⌨", "", "● PWA ⌨"},
        {"keyboard with selector", "⌨️ 快捷鍵", "⌨️", "快捷鍵"},
        {"plain symbols stay", "★ ✓ ✕ → • ▶", "", "★ ✓ ✕ → • ▶"},
        {"flag", "🇹🇼 台灣", "🇹🇼", "台灣"},
        {"keycap", "1️⃣ 第一步", "1️⃣", "第一步"},
        {"joined sequence", "👨‍👩‍👧 家庭", "👨‍👩‍👧", "家庭"},
        {"second emoji also removed", "🟢 運行中 🔴", "🟢", "運行中"},
        {"lines kept, blank runs shortened", "📦  包裹   A\n   \n🔴 二", "📦", "包裹 A\n\n二"},
        {"no emoji: blanks untouched", "a   b ", "", "a   b "},
    };
    for (const Case& c : cases) {
        const EmojiSplit s = split_color_emoji(to_q(c.in));
        EXPECT_EQ(s.emoji, to_q(c.emoji)) << c.name;
        EXPECT_EQ(s.text, to_q(c.text)) << c.name;
        EXPECT_EQ(strip_color_emoji(to_q(c.in)), to_q(c.text)) << c.name;
    }
}

TEST(ColorEmoji, TableCellKeepsAnEmojiThatIsAllItHolds) {
    EXPECT_EQ(emoji_cell_text(to_q("🚨")), to_q("🚨"));
    EXPECT_EQ(emoji_cell_text(to_q(" 🚨  ")), to_q(" 🚨  "));
    EXPECT_EQ(emoji_cell_text(to_q("🚨 逾期")), to_q("逾期"));
    EXPECT_EQ(emoji_cell_text(to_q("王小明")), to_q("王小明"));
}

TEST(ColorEmoji, StripEmojiRemovesEmojiAndCollapsesOnlyRunsOfBlanks) {
    // A run of two or more blanks, line breaks included, becomes one space; a single break or tab
    // stays.
    EXPECT_EQ(strip_emoji(to_q("第一行\n\n第二行")), to_q("第一行 第二行"));
    EXPECT_EQ(strip_emoji(to_q("新訂單已建立！\n抽屜未開啟")), to_q("新訂單已建立！\n抽屜未開啟"));
    EXPECT_EQ(strip_emoji(to_q("  ✅ 甲 \n 乙\t丙  ")), to_q("甲 乙\t丙"));
    EXPECT_EQ(strip_emoji(to_q("❌\n第二行")), to_q("第二行"));
    EXPECT_EQ(strip_emoji(to_q("✅ 儲值成功！")), to_q("儲值成功！"));
    EXPECT_EQ(strip_emoji(to_q("⚠️ 警告 ℹ️ ⭐x")), to_q("警告 x"));
    EXPECT_EQ(strip_emoji(to_q("金額 ● $100 → 找零")), to_q("金額 ● $100 → 找零"));
}

TEST(ColorEmoji, IconSizeFollowsTheFont) {
    // The sign is ignored, so -20 gives 26 just as 20 does. Large sizes stop growing in
    // proportion: 60 gives 64, not 78.
    const std::pair<double, int> cases[] = {{20, 26},  {60, 64}, {0, 18},  {10, 14},
                                            {-20, 26}, {15, 20}, {25, 32}, {12.5, 16}};
    for (auto [pt, px] : cases) EXPECT_EQ(emoji_icon_size(pt), px) << pt;
}

TEST(ColorEmoji, ImageFileNames) {
    EXPECT_EQ(emoji_file_name(to_q("✅")), to_q("emoji_u2705.png"));
    // The selector is left out of the name, so U+26A0 U+FE0F gives only 26a0.
    EXPECT_EQ(emoji_file_name(to_q("⚠️")), to_q("emoji_u26a0.png"));
    EXPECT_EQ(emoji_file_name(to_q("🇹🇼")), to_q("emoji_u1f1f9-1f1fc.png"));
    EXPECT_EQ(emoji_file_name(to_q("1️⃣")), to_q("emoji_u31-20e3.png"));
}

TEST(ColorEmoji, DisplayLengthCountsWideCharactersTwice) {
    EXPECT_EQ(display_length(to_q("abc")), 3);
    EXPECT_EQ(display_length(to_q("儲值a")), 5);
    EXPECT_EQ(display_length(to_q("🚨")), 2);
}

}  // namespace
