// Colour emoji on widgets once the handling is installed (the test main
// installs it, as the program's entry does).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "platform/qt/emoji_render.h"
#include "shell/emoji_images.h"
#include "shell/emoji_text.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "support/temp_home.h"

using namespace tw::shell;
using tw::to_q;

namespace {

// Share of clearly green pixels: the shipped check mark is green.
double green_share(const QImage& img) {
    int green = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // A pixel counts when it is more than half opaque and its green leads both red and
            // blue by more than 40. White, grey and faint edges stay out: (200, 230, 200) leads by
            // only 30.
            if (c.alpha() > 128 && c.green() > c.red() + 40 && c.green() > c.blue() + 40) ++green;
        }
    // Transparent pixels count in the total, so a wide empty margin lowers the share. An empty
    // image gives 0/0, a NaN, which fails any greater-than check.
    return static_cast<double>(green) / (img.width() * img.height());
}

// The emoji moves from the text to the icon, and the space after it stays in the text.
TEST(UiEmoji, ButtonShowsItsEmojiAsAGreenImage) {
    // Made through the kit and made directly: the same rule.
    std::unique_ptr<QPushButton> kit(make_button(nullptr, to_q("✅ 儲存")));
    auto direct = std::make_unique<QPushButton>(to_q("✅ 儲存"));
    // Qt polishes a widget before its first show. Asking for it here applies the emoji handling
    // without putting the button on screen.
    direct->ensurePolished();
    for (QPushButton* b : {kit.get(), direct.get()}) {
        EXPECT_EQ(b->text(), to_q(" 儲存"));
        ASSERT_FALSE(b->icon().isNull());
        EXPECT_TRUE(ui_emoji::has_auto_icon(b));
        const QImage img = b->icon().pixmap(b->iconSize()).toImage();
        EXPECT_GT(green_share(img), 0.3);
    }
}

TEST(UiEmoji, LabelLosesItsAutomaticIconWhenTheEmojiGoes) {
    QLabel label(to_q("🟢 運行中"));
    label.ensurePolished();
    EXPECT_EQ(label.text(), to_q(" 運行中"));
    EXPECT_FALSE(ui_emoji::label_image(&label).isNull());
    // The new text starts with a plain symbol, not a colour emoji, so it stays in the text and the
    // old image has to go.
    label.setText(to_q("● PWA 異常"));
    (void)label.grab();  // painting applies the rule to a changed text
    EXPECT_EQ(label.text(), to_q("● PWA 異常"));
    EXPECT_TRUE(ui_emoji::label_image(&label).isNull());
    EXPECT_FALSE(ui_emoji::has_auto_icon(&label));
}

// A label has room for one image. When the program has set it, an emoji in a later text is dropped
// along with its space, and has_auto_icon() stays false, which keeps the image from being treated
// as an automatic one.
TEST(UiEmoji, ProgramGivenImageStaysWhenTheTextChanges) {
    QPixmap mine(20, 20);
    mine.fill(Qt::magenta);
    QLabel label;
    ui_emoji::set_text_with_image(&label, to_q("相片"), mine);
    label.setText(to_q("📸 拍照"));
    (void)label.grab();
    EXPECT_EQ(label.text(), to_q("拍照"));
    EXPECT_EQ(ui_emoji::label_image(&label).toImage().pixelColor(5, 5), QColor(Qt::magenta));
    EXPECT_FALSE(ui_emoji::has_auto_icon(&label));
}

TEST(UiEmoji, IconSizeFollowsTheWidgetFont) {
    QPushButton b;
    QFont f = b.font();
    f.setPointSize(20);
    ui_emoji::set_text(&b, to_q("🔔 通知"), &f);
    EXPECT_EQ(b.iconSize(), QSize(26, 26));
    // The font is three times as large, but the icon does not grow in step: 3 x 26 would be 78,
    // and 64 is expected.
    f.setPointSize(60);
    ui_emoji::set_text(&b, to_q("🔔 通知"), &f);
    EXPECT_EQ(b.iconSize(), QSize(64, 64));
}

TEST(UiEmoji, TextOnlyWidgetsTitlesAndBoxesLoseColourEmoji) {
    QCheckBox box(to_q("✅ 同意"));
    box.ensurePolished();
    // Here the space goes with the emoji, and no icon takes its place.
    EXPECT_EQ(box.text(), to_q("同意"));
    EXPECT_TRUE(box.icon().isNull());

    QWidget w;
    w.setWindowTitle(to_q("📅 盤點日提醒"));
    EXPECT_EQ(w.windowTitle(), to_q("盤點日提醒"));

    QMessageBox mb(QMessageBox::Warning, to_q("⚠️ 備份"),
                   to_q("⚠️ 今日尚未執行自動備份！"), QMessageBox::Ok);
    // The box is shown first because its texts, given in the constructor, are checked as they
    // stand once it is on screen.
    mb.show();
    EXPECT_EQ(mb.text(), to_q("今日尚未執行自動備份！"));
    EXPECT_EQ(mb.windowTitle(), to_q("備份"));
    mb.hide();
}

TEST(UiEmoji, TableCellsFollowTheCellRuleAndDropDownsStayAsTheyAre) {
    QTableWidget table(2, 1);
    // A cell holding nothing but an emoji keeps it, since removing it would leave the cell blank.
    // With words beside it, the emoji is dropped.
    table.setItem(0, 0, new QTableWidgetItem(to_q("🚨")));
    table.setItem(1, 0, new QTableWidgetItem(to_q("🚨 逾期")));
    table.show();
    // The change is made in the delegate's displayText(), at display time, so the model's data
    // keeps the full text for code that reads it.
    auto* d = qobject_cast<QStyledItemDelegate*>(table.itemDelegate());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->displayText(table.item(0, 0)->data(Qt::DisplayRole), QLocale()), to_q("🚨"));
    EXPECT_EQ(d->displayText(table.item(1, 0)->data(Qt::DisplayRole), QLocale()), to_q("逾期"));
    // The stored value is untouched.
    EXPECT_EQ(table.item(1, 0)->text(), to_q("🚨 逾期"));

    QComboBox combo;
    // Items keep their emoji both as the current text and in the list, so code comparing item
    // texts finds what it added.
    combo.addItems({to_q("🟢 正常"), to_q("🔴 停用")});
    combo.show();
    EXPECT_EQ(combo.currentText(), to_q("🟢 正常"));
    EXPECT_EQ(combo.itemText(1), to_q("🔴 停用"));
}

class EmojiImages : public tw::test::TempHomeTest {
protected:
    void TearDown() override {
        // The directory override outlives a single test. It is cleared before the temporary home
        // is torn down, so later tests do not look for images in this one's folder.
        seam::set_emoji_dir({});
        TempHomeTest::TearDown();
    }
};

TEST_F(EmojiImages, ReadFromTheSetElseDrawnAndCached) {
    const auto dir = root() / "emojis";
    std::filesystem::create_directories(dir);
    QImage red(72, 72, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // The file is named after the code point in hex, U+26A0. The variation selector that follows
    // it in the emoji text is not part of the name.
    ASSERT_TRUE(red.save(QString::fromStdString((dir / "emoji_u26a0.png").string())));
    seam::set_emoji_dir(dir);

    // The stored picture is 72 x 72, yet the result has exactly the requested size, even one that
    // is not square.
    const QPixmap warn = get_local_emoji(to_q("⚠️"), QSize(30, 20));
    EXPECT_EQ(warn.size(), QSize(30, 20));
    EXPECT_EQ(warn.toImage().pixelColor(10, 10), QColor(Qt::red));

    // Missing file: drawn at the requested size, and the second call is the cached image.
    const QPixmap drawn = get_local_emoji(to_q("🧺"), QSize(40, 40));
    EXPECT_EQ(drawn.size(), QSize(40, 40));
    // Equal cache keys mean the same pixmap contents are shared. Drawing the emoji again would
    // give a new key.
    EXPECT_EQ(get_local_emoji(to_q("🧺"), QSize(40, 40)).cacheKey(), drawn.cacheKey());
    int opaque = 0;
    const QImage img = drawn.toImage();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) opaque += img.pixelColor(x, y).alpha() > 0;
    // Of 1600 pixels, over 100 must have some opacity, which tells a drawn emoji from a blank
    // pixmap of the right size.
    EXPECT_GT(opaque, 100);

    // Table rows have no drawn fallback.
    EXPECT_TRUE(get_emoji_photo(to_q("🧺")).isNull());
    EXPECT_EQ(get_emoji_photo(to_q("⚠️")).size(), QSize(22, 22));
}

TEST(EmojiDrawing, WholeAndCentred) {
    // Symbols whose default look is text came out shifted and cut before.
    for (const char* e : {"⏮️", "▶️", "ℹ️", "🖨️", "🧺", "✅"}) {
        const QImage img = tw::platform::render_emoji(to_q(e), QSize(72, 72), 0.86);
        // The bounds start inside out, so the first visible pixel sets all four. A blank image
        // leaves right at -1, which the assertion below catches before the other checks.
        int left = 72, right = -1, top = 72, bottom = -1;
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 72; ++x)
                if (img.pixelColor(x, y).alpha() > 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0) << e << " draws something";
        EXPECT_GT(left, 0) << e << " is not cut on the left";
        EXPECT_LT(right, 71) << e << " is not cut on the right";
        // Columns run from 0 to 71, so a centred drawing has left + right = 71, for example 6 and
        // 65. A difference of 2 lets the centre be off by one pixel.
        EXPECT_LE(std::abs(left + right - 71), 2) << e << " is centred across";
        EXPECT_LE(std::abs(top + bottom - 71), 2) << e << " is centred down";
    }
}

TEST(EmojiImageSet, ShippedBesideTheProgramForTheProgramsOwnTexts) {
    for (const char* e :
         {"✅", "⚠️", "❌", "ℹ️", "❓", "✔️", "✖️", "🚨", "📸", "🟢", "🔴", "🧺"}) {
        // Reads the directory in force without an override, so it relies on EmojiImages clearing
        // its own. The file name comes from the program's naming function, so a change of naming
        // shows up here too.
        const auto file = emoji_dir() / tw::shell::emoji_file_name(to_q(e)).toStdString();
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
}

}  // namespace

namespace {
TEST(UiEmoji, KeptTextIsLeftAlone) {
    QPushButton b(QString::fromUtf8("🟢 營業中"));
    // Marked before polishing, because polishing is the step that takes the emoji out of other
    // buttons.
    tw::shell::ui_emoji::keep_text(&b);
    b.ensurePolished();
    EXPECT_EQ(b.text(), QString::fromUtf8("🟢 營業中"));
    EXPECT_TRUE(b.icon().isNull());
}
}  // namespace
