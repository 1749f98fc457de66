// Which texts carry colour emoji and how they are cleaned.
#include <gtest/gtest.h>

#include <QString>

#include "shell/emoji_text.h"

using namespace tw::shell;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

TEST(ColorEmoji, SplitFindsTheFirstColourEmojiAndCleansTheText) {
    struct Case {
        const char* name;
        const char* in;
        const char* emoji;  // "" = none
        const char* text;
    };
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
        const EmojiSplit s = split_color_emoji(u(c.in));
        EXPECT_EQ(s.emoji, u(c.emoji)) << c.name;
        EXPECT_EQ(s.text, u(c.text)) << c.name;
        EXPECT_EQ(strip_color_emoji(u(c.in)), u(c.text)) << c.name;
    }
}

TEST(ColorEmoji, TableCellKeepsAnEmojiThatIsAllItHolds) {
    EXPECT_EQ(emoji_cell_text(u("🚨")), u("🚨"));
    EXPECT_EQ(emoji_cell_text(u(" 🚨  ")), u(" 🚨  "));
    EXPECT_EQ(emoji_cell_text(u("🚨 逾期")), u("逾期"));
    EXPECT_EQ(emoji_cell_text(u("王小明")), u("王小明"));
}

TEST(ColorEmoji, StripEmojiRemovesEmojiAndCollapsesOnlyRunsOfBlanks) {
    EXPECT_EQ(strip_emoji(u("第一行\n\n第二行")), u("第一行 第二行"));
    EXPECT_EQ(strip_emoji(u("新訂單已建立！\n抽屜未開啟")), u("新訂單已建立！\n抽屜未開啟"));
    EXPECT_EQ(strip_emoji(u("  ✅ 甲 \n 乙\t丙  ")), u("甲 乙\t丙"));
    EXPECT_EQ(strip_emoji(u("❌\n第二行")), u("第二行"));
    EXPECT_EQ(strip_emoji(u("✅ 儲值成功！")), u("儲值成功！"));
    EXPECT_EQ(strip_emoji(u("⚠️ 警告 ℹ️ ⭐x")), u("警告 x"));
    EXPECT_EQ(strip_emoji(u("金額 ● $100 → 找零")), u("金額 ● $100 → 找零"));
}

TEST(ColorEmoji, IconSizeFollowsTheFont) {
    const std::pair<double, int> cases[] = {{20, 26},  {60, 64}, {0, 18},  {10, 14},
                                            {-20, 26}, {15, 20}, {25, 32}, {12.5, 16}};
    for (auto [pt, px] : cases) EXPECT_EQ(emoji_icon_size(pt), px) << pt;
}

TEST(ColorEmoji, ImageFileNames) {
    EXPECT_EQ(emoji_file_name(u("✅")), u("emoji_u2705.png"));
    EXPECT_EQ(emoji_file_name(u("⚠️")), u("emoji_u26a0.png"));
    EXPECT_EQ(emoji_file_name(u("🇹🇼")), u("emoji_u1f1f9-1f1fc.png"));
    EXPECT_EQ(emoji_file_name(u("1️⃣")), u("emoji_u31-20e3.png"));
}

TEST(ColorEmoji, DisplayLengthCountsWideCharactersTwice) {
    EXPECT_EQ(display_length(u("abc")), 3);
    EXPECT_EQ(display_length(u("儲值a")), 5);
    EXPECT_EQ(display_length(u("🚨")), 2);
}

}  // namespace
