// The wash-label template editor: templates as chips and back, removal, and
// dragging chips into another order with the mouse.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "shell/clock_timers.h"
#include "shell/qt_text.h"
#include "store/clock.h"
#include "ui/settings/tag_flow_editor.h"

namespace tw::test {
namespace {

using ui::TagFlowEditor;

// Drives a shown 400 pixel wide editor with synthetic mouse events and reads the outcome back
// three ways: the written template, the laid-out chips and the count of change calls. The clock is
// fixed before the editor is built and goes back to real time only after it is destroyed. Moves
// are sent to the editor itself even when the press was on a chip.
class TagFlowEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::set_fixed(local_time_point(2026, 10, 25, 10));
        editor = std::make_unique<TagFlowEditor>(nullptr, timers, [this] { ++changes; });
        editor->setFixedWidth(400);
        editor->show();
    }
    void TearDown() override {
        editor.reset();
        Clock::use_real();
    }

    // The text a chip shows, in order, as opposed to keys(), which gives the raw tags such as
    // "{oid}" or a line break.
    std::vector<QString> labels() const {
        std::vector<QString> out;
        for (const auto& r : editor->widgets()) out.push_back(TagFlowEditor::chip_label(r->key));
        return out;
    }
    std::vector<QString> keys() const { return editor->tags(); }
    QFrame* chip(size_t i) const { return editor->widgets().at(i)->frame; }
    // Works from the slot the layout gave the chip, not from its frame, so it also holds for a
    // chip that is hidden while it is held.
    QPoint centre_of(size_t i) const {
        const auto& r = editor->widgets().at(i);
        return QPoint(r->slot.x() + r->width / 2, r->slot.y() + 16);
    }
    // Moves with the button still held, to a point of the editor.
    void move_to(QPoint p) { QTest::mouseMove(editor.get(), p); }

    // Declared before the editor that is built with it, so it is destroyed after it.
    shell::ClockTimers timers;
    std::unique_ptr<TagFlowEditor> editor;
    int changes = 0;
};

TEST_F(TagFlowEditorTest, TemplatesBecomeChipsAndAreWrittenBack) {
    // Writing back normalises blanks: neighbours on a row are joined by one space and a line break
    // takes none on either side. So "電話:{phone}" gives two chips and comes back as "電話: {phone}",
    // a run of spaces and tabs shrinks to one space, and "  \n  " is left with the break alone.
    const struct {
        const char* name;
        const char* tmpl;
        std::vector<const char*> chips;
        const char* written;
    } cases[] = {
        {"default",
         "{cust_name} {date} {qty_counter}\n{item_name} {color} {pattern}",
         {"顧客姓名", "送件日期", "總件數", "↵", "洗滌項目", "顏色", "花色"},
         "{cust_name} {date} {qty_counter}\n{item_name} {color} {pattern}"},
        {"text touching a placeholder", "電話:{phone}", {"電話:", "電話"}, "電話: {phone}"},
        {"two line breaks", "{oid}\n\n{date}", {"單號", "↵", "↵", "送件日期"}, "{oid}\n\n{date}"},
        {"leading break, blanks alone",
         "\n{cust_name}  \t {date} ",
         {"↵", "顧客姓名", "送件日期"},
         "\n{cust_name} {date}"},
        {"text with inner spaces",
         "{oid} 取件 請 {date}",
         {"單號", "取件 請", "送件日期"},
         "{oid} 取件 請 {date}"},
        {"stray braces stay text", "a {} b { c", {"a {} b { c"}, "a {} b { c"},
        {"unknown placeholder", "{method}{price}", {"{method}", "單價"}, "{method} {price}"},
        {"empty", "", {}, ""},
        {"blank lines only", "  \n  ", {"↵"}, "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One editor serves all the cases, so each load also has to drop the chips of the case
        // before it. The "empty" case would show any that stayed.
        editor->load_template(to_q(c.tmpl));
        std::vector<QString> want;
        for (const char* s : c.chips) want.push_back(to_q(s));
        EXPECT_EQ(labels(), want);
        EXPECT_EQ(editor->get_template(), to_q(c.written));
    }
    EXPECT_EQ(changes, 0);  // loading tells no one

    // Unknown placeholders look like text chips, known ones like variables.
    editor->load_template(to_q("{method} {oid} 備註"));
    EXPECT_TRUE(chip(0)->styleSheet().contains(QStringLiteral("#FFF3E0")));
    EXPECT_TRUE(chip(1)->styleSheet().contains(QStringLiteral("#E3F2FD")));
    EXPECT_TRUE(chip(2)->styleSheet().contains(QStringLiteral("#FFF3E0")));
}

TEST_F(TagFlowEditorTest, AddingAndRemovingTellTheOwnerOnce) {
    editor->load_template(to_q("{oid}"));
    // An empty tag is ignored: it adds no chip and makes no change call.
    editor->add_tag(QString());
    EXPECT_EQ(changes, 0);
    editor->add_tag(to_q("\n"));
    editor->add_tag(to_q("{phone}"));
    EXPECT_EQ(editor->get_template(), to_q("{oid}\n{phone}"));
    EXPECT_EQ(changes, 2);
    // Two rows would need 10 + 42 + 42 = 94, which is below the 100 the editor keeps as its least
    // height, so the height does not follow the rows yet.
    EXPECT_EQ(editor->height(), 100);
    editor->add_tag(to_q("\n"));
    editor->add_tag(to_q("\n"));
    EXPECT_EQ(editor->height(), 10 + 3 * 42 + 42);  // three breaks passed, then one row

    // Loading makes no change call and does not reset the count either, so the count is cleared by
    // hand before the removal is measured.
    editor->load_template(to_q("{oid}"));
    changes = 0;
    auto* close = chip(0)->findChild<QLabel*>(QStringLiteral("chip_close"));
    ASSERT_NE(close, nullptr);
    // The click goes to the "✕" label inside the chip. Removal takes the chip out of the editor,
    // so the label pointer is not used after this.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(editor->get_template(), QString());
    EXPECT_TRUE(editor->widgets().empty());
    EXPECT_EQ(editor->height(), 100);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(editor->dragging());  // the "✕" started no drag
}

TEST_F(TagFlowEditorTest, AlongARowAChipMovesOnlyPastTheNextCentre) {
    editor->load_template(to_q("{oid} {date} {phone}\n{price} {color}"));
    ASSERT_EQ(chip(0)->pos(), QPoint(10, 10));
    // The line break is a chip too and holds index 3, so index 4 is the first one on the second
    // row, one row step of 42 below the first.
    ASSERT_EQ(chip(4)->pos(), QPoint(10, 52));  // the second row
    // The press point is in the chip's own coordinates. The ghost's travel is measured from this
    // same point further down.
    QTest::mousePress(chip(0), Qt::LeftButton, {}, QPoint(20, 16));
    ASSERT_TRUE(editor->dragging());
    EXPECT_FALSE(chip(0)->isVisible());
    QWidget* ghost = editor->ghost();
    ASSERT_NE(ghost, nullptr);
    EXPECT_TRUE(ghost->isWindow());
    EXPECT_TRUE(ghost->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(ghost->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_NEAR(ghost->windowOpacity(), 0.9, 0.01);

    // Taken before the move, because once the chips swap, index 1 names the dragged chip and its
    // centre lies elsewhere.
    const QPoint next = centre_of(1);
    const QPoint ghost_at = ghost->pos();
    move_to(next - QPoint(3, 0));
    EXPECT_EQ(keys().front(), to_q("{oid}"));  // not yet past the centre
    // The ghost is a window of its own, so its position is in screen coordinates. It must have
    // moved exactly as far as the pointer has from the press point, and the hidden chip still
    // serves to map that point.
    EXPECT_EQ(ghost->pos() - ghost_at,
              editor->mapToGlobal(next - QPoint(3, 0)) - chip(0)->mapToGlobal(QPoint(20, 16)));
    move_to(next + QPoint(3, 0));
    EXPECT_EQ(editor->get_template(), to_q("{date} {oid} {phone}\n{price} {color}"));
    EXPECT_FALSE(editor->widgets()[1]->frame->isVisible());  // still held
    EXPECT_EQ(changes, 0);

    QTest::mouseRelease(editor.get(), Qt::LeftButton, {}, next + QPoint(3, 0));
    EXPECT_FALSE(editor->dragging());
    EXPECT_EQ(editor->ghost(), nullptr);
    EXPECT_TRUE(chip(1)->isVisible());
    // Left margin 10, then the 109 wide "送件日期" chip that now stands first, then a gap of 8.
    EXPECT_EQ(chip(1)->pos(), QPoint(10 + 109 + 8, 10));
    EXPECT_EQ(changes, 1);
}

TEST_F(TagFlowEditorTest, OntoAnotherRowAChipMovesAtOnce) {
    editor->load_template(to_q("{oid} {date} {phone}\n{price} {color}"));
    // Index 2 is "{phone}". Taking it out and putting it in at index 4, the place of the chip
    // under the pointer, leaves it behind "{price}", although the pointer is still left of that
    // chip's centre. Within one row the same position would not have moved it.
    QTest::mousePress(chip(2), Qt::LeftButton, {}, QPoint(10, 16));
    // Just short of the centre of "單價" on the row below.
    move_to(centre_of(4) - QPoint(5, 0));
    EXPECT_EQ(editor->get_template(), to_q("{oid} {date}\n{price} {phone} {color}"));
    // The centre is worked out anew here: index 4 is now the held chip itself, so the button is
    // let go over its own slot.
    QTest::mouseRelease(editor.get(), Qt::LeftButton, {}, centre_of(4));
    EXPECT_EQ(changes, 1);
}

TEST_F(TagFlowEditorTest, PressAndReleaseWithoutMovingTellsOnceAndKeepsTheOrder) {
    editor->load_template(to_q("{oid} {date}"));
    const QPoint was = chip(1)->pos();
    QTest::mousePress(chip(1), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(chip(1)->isVisible());
    // Here the release reaches the chip and not the editor, and it has to end the drag just the
    // same. The owner is told once although the order did not change.
    QTest::mouseRelease(chip(1), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(editor->get_template(), to_q("{oid} {date}"));
    EXPECT_TRUE(chip(1)->isVisible());
    EXPECT_EQ(chip(1)->pos(), was);
    EXPECT_EQ(changes, 1);
}

TEST_F(TagFlowEditorTest, LayoutWaitsForAWidth) {
    TagFlowEditor narrow(nullptr, timers, [] {});
    // The width has to be zero before the template is loaded, so that the load finds no room to
    // lay out the chips and leaves their slots at the default point.
    narrow.resize(0, 100);
    narrow.load_template(to_q("{oid} {date}"));
    EXPECT_EQ(narrow.widgets()[1]->slot, QPoint());
    narrow.setFixedWidth(300);  // hidden: no resize event
    // With no resize event to start it, the layout comes from a timer. Advancing the timers by 50
    // ms runs it without a real wait.
    timers.advance(std::chrono::milliseconds(50));
    // Margin 10, the 77 wide "單號" chip and a gap of 8 put the second chip at 95.
    EXPECT_EQ(narrow.widgets()[1]->slot, QPoint(10 + 77 + 8, 10));
}

}  // namespace
}  // namespace tw::test
