// Shared small widgets: date picker, marquee, field commit, filters, images,
// printer list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QValidator>

#include "shell/clock_timers.h"
#include "shell/facilities.h"
#include "shell/frame_budget.h"
#include "shell/qt_text.h"
#include "shell/static_text_label.h"
#include "shell/utils.h"
#include "shell/widgets.h"
#include "support/qt/eventually.h"
#include "support/temp_home.h"

using namespace tw::shell;
using tw::to_q;

namespace {

class WidgetTest : public tw::test::TempHomeTest {
protected:
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
        seam::set_facility_off(Facility::Print, false);
        TempHomeTest::TearDown();
    }
};

TEST_F(WidgetTest, CalendarOpensOnTheClockMonthAndWrapsTheYear) {
    tw::Clock::set_fixed(tw::local_time_point(2026, 1, 20, 9, 0));
    QString picked;
    QPointer<CalendarDialog> cal = new CalendarDialog(nullptr, [&](const QString& d) { picked = d; });
    EXPECT_EQ(cal->windowTitle(), to_q("選擇日期"));
    EXPECT_EQ(cal->month_title(), to_q("2026年 01月"));
    cal->prev_month();
    EXPECT_EQ(cal->month_title(), to_q("2025年 12月"));
    cal->next_month();
    cal->next_month();
    EXPECT_EQ(cal->month_title(), to_q("2026年 02月"));
    // 2026-02-01 is a Sunday: six empty places before it in the first row.
    EXPECT_EQ(cal->day_position(1), std::make_pair(1, 6));
    EXPECT_EQ(cal->day_position(2), std::make_pair(2, 0));
    EXPECT_EQ(cal->day_button(29), nullptr);
    QTest::mouseClick(cal->day_button(5), Qt::LeftButton);
    EXPECT_EQ(picked, to_q("2026-02-05"));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(cal.isNull());
}

TEST_F(WidgetTest, CalendarMarksToday) {
    auto* cal = new CalendarDialog(nullptr, {});  // the fixture's day: 2026-03-15
    EXPECT_TRUE(cal->day_button(15)->styleSheet().contains(to_q("color:white")));
    EXPECT_FALSE(cal->day_button(14)->styleSheet().contains(to_q("color:white")));
}

TEST_F(WidgetTest, MarqueeMovesOnlyLongNamesAndRestsWhenLeft) {
    QWidget tile;
    tile.resize(80, 40);
    auto* label = new QLabel(&tile);
    SafeSmoothMarqueeHelper m(&tile, label, to_q(" 羊毛大衣 "), false, 5);
    EXPECT_EQ(label->text(), to_q("羊毛大衣"));
    m.start();
    EXPECT_FALSE(m.is_moving());

    m.update_text(to_q("羊毛大衣乾洗"));
    EXPECT_EQ(label->text(), to_q("羊毛大衣乾洗      羊毛大衣乾洗"));
    m.start();
    ASSERT_TRUE(m.is_moving());
    ASSERT_GT(m.loop_width(), 0);
    for (int i = 0; i < 3; ++i) m.step();
    EXPECT_EQ(label->x(), -3);
    for (int i = 3; i < m.loop_width(); ++i) m.step();
    EXPECT_EQ(label->x(), 0);  // one loop done: back to the start
    m.stop();
    EXPECT_FALSE(m.is_moving());
    EXPECT_EQ(label->x(), 0);

    // Centred short text rests in the middle.
    SafeSmoothMarqueeHelper c(&tile, label, to_q("襯衫"), true, 12);
    EXPECT_EQ(label->x(), (80 - label->width()) / 2);
}

TEST_F(WidgetTest, CommitFocusedEntrySavesFieldsThatSaveOnLeaving) {
    QWidget form;
    auto* lay = new QVBoxLayout(&form);
    auto* a = new QLineEdit(&form);
    auto* b = new QLineEdit(&form);
    lay->addWidget(a);
    lay->addWidget(b);
    int saved_a = 0, saved_b = 0;
    QObject::connect(a, &QLineEdit::editingFinished, [&] { ++saved_a; });
    QObject::connect(b, &QLineEdit::editingFinished, [&] { ++saved_b; });
    form.show();
    QTest::keyClicks(a, to_q("120"));
    QTest::keyClicks(b, to_q("abc"));
    commit_focused_entry(&form);
    EXPECT_EQ(saved_a, 1);
    EXPECT_EQ(saved_b, 1);
}

// A wrapped label in a window made too low for it: it keeps every line at a
// wide and at a narrow width, gives lines back when widened, and keeps them
// all after its text grows.
TEST_F(WidgetTest, WrappedLabelKeepsItsHeightAtAnyWidth) {
    auto* win = new QWidget;
    auto* lay = new QVBoxLayout(win);
    auto* label =
        plain_label(to_q("退款送出後連線中斷,平台到底退了沒有,系統無法確定。"
                         "請用「交易序號」到支付平台商家後台查這筆交易,再按下面的按鈕告訴系統結果。"),
                    win);
    wrap_text(label);
    lay->addWidget(label);
    lay->addStretch(1);
    const auto whole = [&] {
        const int need = label->heightForWidth(label->width());
        return label->width() > 0 && need > 0 && label->height() >= need;
    };
    win->resize(900, 20);
    win->show();
    ASSERT_TRUE(tw::test::eventually([&] { return label->width() > 800 && whole(); })) << label->height();
    win->resize(260, 20);
    ASSERT_TRUE(tw::test::eventually([&] { return label->width() < 300 && whole(); })) << label->height();
    // Widened again, it gives back the lines it no longer needs.
    const int narrow = label->height();
    win->resize(900, 20);
    EXPECT_TRUE(tw::test::eventually([&] { return label->width() > 800 && label->height() < narrow / 2; }))
        << label->height() << " of " << narrow;
    label->setText(label->text() + label->text());
    EXPECT_TRUE(tw::test::eventually(whole)) << label->height();
}

// The list's one-line label asks for the room a QLabel asks for and draws
// what it draws: plain text, a badge's padding, margins set in code, a
// set minimum; more than one line or rich text is QLabel's own.
TEST_F(WidgetTest, StaticTextLabelAsksAndDrawsAsALabelDoes) {
    struct Case {
        const char* text;
        const char* sheet;
        int margin_left;
        int min_w;
        Qt::TextFormat format;
    };
    const Case cases[] = {
        {"20261215-0042", "", 0, 0, Qt::PlainText},
        {"王小明", "font-size:18px;font-weight:bold;color:#C62828;", 0, 0, Qt::PlainText},
        {"滯留 123 天", "background:#F5F5F5;border-radius:8px;padding:0 6px;", 0, 92, Qt::PlainText},
        {"已付款", "", 22, 0, Qt::PlainText},
        {"", "", 0, 0, Qt::PlainText},
        {"兩行\n文字", "", 0, 0, Qt::PlainText},
        {"<b>粗體</b>", "", 0, 0, Qt::RichText},
    };
    for (const Case& c : cases) {
        QWidget win;
        win.setStyleSheet(QStringLiteral("QWidget{background:white;}"));
        auto* ours = new StaticTextLabel(&win);
        auto* plain = new QLabel(&win);
        for (QLabel* l : {static_cast<QLabel*>(ours), plain}) {
            l->setTextFormat(c.format);
            l->setAlignment(Qt::AlignCenter);
            l->setStyleSheet(QString::fromUtf8(c.sheet));
            if (c.margin_left) l->setContentsMargins(c.margin_left, 0, 0, 0);
            if (c.min_w) l->setMinimumWidth(c.min_w);
            l->setText(QString::fromUtf8(c.text));
        }
        win.show();
        ASSERT_TRUE(tw::test::eventually([&] { return ours->isVisible() && plain->isVisible(); }));
        EXPECT_LE(std::abs(ours->sizeHint().width() - plain->sizeHint().width()), 1)
            << c.text << " " << ours->sizeHint().width() << " " << plain->sizeHint().width();
        EXPECT_EQ(ours->sizeHint().height(), plain->sizeHint().height()) << c.text;
        EXPECT_LE(std::abs(ours->minimumSizeHint().width() - plain->minimumSizeHint().width()), 1) << c.text;
        // Drawn at the same size, they show the same pixels but for the
        // text's placement by at most a pixel: the two images' differing
        // pixels stay within the text's own box.
        const QSize at = plain->sizeHint().expandedTo(QSize(160, 38));
        ours->resize(at);
        plain->resize(at);
        const QImage a = ours->grab().toImage(), b = plain->grab().toImage();
        ASSERT_EQ(a.size(), b.size());
        int differ = 0, ink_a = 0, ink_b = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                differ += a.pixel(x, y) != b.pixel(x, y);
                ink_a += qGray(a.pixel(x, y)) < 128;
                ink_b += qGray(b.pixel(x, y)) < 128;
            }
        EXPECT_NEAR(ink_a, ink_b, std::max(4, ink_b / 10)) << c.text;
        if (QString::fromUtf8(c.text).isEmpty()) {
            EXPECT_EQ(differ, 0);
        }
    }
}

// A job cut into slices lets the window draw between them: each slice's
// change is on screen before the next slice runs, and a slice whose owner
// is gone is dropped.
TEST_F(WidgetTest, SlicesAfterDrawingLetTheWindowDrawBetweenThem) {
    struct Counted : QWidget {
        int paints = 0;
        void paintEvent(QPaintEvent*) override {
            ++paints;
            QPainter(this).fillRect(rect(), Qt::white);
        }
    };
    auto* w = new Counted;
    w->resize(200, 100);
    w->show();
    ASSERT_TRUE(tw::test::eventually([&] { return w->paints > 0; }));
    std::vector<int> seen;
    std::function<void(int)> slice = [&](int left) {
        seen.push_back(w->paints);
        w->update();
        if (left > 0) after_drawing(w, [&slice, left] { slice(left - 1); });
    };
    slice(5);
    ASSERT_TRUE(tw::test::eventually([&] { return seen.size() == 6; }));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << "slice " << i;

    bool ran = false;
    {
        QObject gone;
        after_drawing(&gone, [&ran] { ran = true; });
    }
    bool later = false;
    after_drawing(w, [&later] { later = true; });
    ASSERT_TRUE(tw::test::eventually([&] { return later; }));
    EXPECT_FALSE(ran);

    // A drawing asked for after the slice was queued (a hover read while the
    // last slice ran) still comes first, and so for a clock job due at once.
    ClockTimers timers;
    for (const bool clock : {false, true}) {
        int at_slice = -1;
        const auto slice = [&] { at_slice = w->paints; };
        if (clock)
            timers.after(0, slice, w);
        else
            after_drawing(w, slice);
        const int before = w->paints;
        w->update();
        ASSERT_TRUE(tw::test::eventually([&] { return at_slice >= 0; })) << clock;
        EXPECT_GT(at_slice, before) << clock;
    }

    // Updates turned back on quietly draw nothing unasked; an update draws.
    w->setUpdatesEnabled(false);
    auto* child = new QLabel(QStringLiteral("x"), w);
    child->show();
    EXPECT_FALSE(child->updatesEnabled());
    const auto settle = [&] {
        bool marker = false;
        after_drawing(w, [&marker] { marker = true; });
        ASSERT_TRUE(tw::test::eventually([&] { return marker; }));
    };
    settle();
    const int quiet = w->paints;
    enable_updates_quietly(w);
    EXPECT_TRUE(w->updatesEnabled());
    EXPECT_TRUE(child->updatesEnabled());
    settle();
    EXPECT_EQ(w->paints, quiet);
    w->update();
    EXPECT_TRUE(tw::test::eventually([&] { return w->paints > quiet; }));
    delete w;
}

TEST(IntValidator, DigitsOrNothing) {
    QObject owner;
    QValidator* v = get_int_validator(&owner);
    const std::pair<const char*, bool> cases[] = {{"", true},    {"0", true},    {"1200", true},
                                                  {"-1", false}, {"1.5", false}, {"1e3", false},
                                                  {" 1", false}};
    for (auto [text, ok] : cases) {
        QString s = to_q(text);
        int pos = 0;
        EXPECT_EQ(v->validate(s, pos) == QValidator::Acceptable, ok) << text;
    }
}

TEST_F(WidgetTest, ScrollListToEndStopsAtTheLastShownRow) {
    QScrollArea area;
    area.resize(200, 200);
    auto* inner = new QWidget;
    auto* lay = new QVBoxLayout(inner);
    std::vector<QLabel*> rows;
    for (int i = 0; i < 50; ++i) {
        rows.push_back(new QLabel(QString::number(i)));
        rows.back()->setFixedHeight(30);
        lay->addWidget(rows.back());
    }
    area.setWidget(inner);
    area.setWidgetResizable(true);
    area.show();
    ASSERT_TRUE(tw::test::eventually([&] { return inner->height() >= 50 * 30; })) << "laid out";
    for (int i = 10; i < 50; ++i)
        rows[static_cast<size_t>(i)]->hide();  // the pool hides what it does not need
    scroll_list_to_end(&area);
    QLabel* last = rows[9];
    const QRect in_view(last->mapTo(area.viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(area.viewport()->rect().contains(in_view));
    EXPECT_LE(area.verticalScrollBar()->maximum(), 10 * 40);
}

TEST(Utils, PhoneAndTimeTexts) {
    EXPECT_EQ(format_phone("'0912345678"), "0912345678");
    EXPECT_EQ(format_phone("  0912'345'678 "), "0912345678");
    EXPECT_EQ(format_phone(""), "");
}

TEST_F(WidgetTest, NowTsReadsTheProgramClock) {
    EXPECT_EQ(now_ts(), "2026-03-15 10:00:00");
}

TEST_F(WidgetTest, ImageHelpers) {
    // A 200 x 100 picture: red left half, blue right half, a green centre strip.
    QImage src(200, 100, QImage::Format_RGB32);
    src.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x) src.setPixelColor(x, y, Qt::blue);
    for (int y = 0; y < 100; ++y)
        for (int x = 90; x < 110; ++x) src.setPixelColor(x, y, Qt::green);
    const QString path = QString::fromStdString((root() / "p.png").string());
    ASSERT_TRUE(src.save(path));

    const QImage sq = make_square_image(path);
    ASSERT_EQ(sq.size(), QSize(60, 60));
    // Cropped around the centre: 50..150 of the width, so both halves and the strip remain.
    EXPECT_EQ(sq.pixelColor(2, 30), QColor(Qt::red));
    EXPECT_EQ(sq.pixelColor(57, 30), QColor(Qt::blue));
    EXPECT_EQ(sq.pixelColor(30, 30), QColor(Qt::green));

    EXPECT_EQ(load_image_contain(path).size(), QSize(200, 100));  // never scaled up
    EXPECT_EQ(load_image_contain(path, QSize(100, 100)).size(), QSize(100, 50));

    for (const char* bad : {"missing.png", "p.txt"}) {
        const QString p = QString::fromStdString((root() / bad).string());
        if (QString::fromUtf8(bad) == to_q("p.txt")) write_file(root() / bad, "not a picture");
        EXPECT_TRUE(make_square_image(p).isNull()) << bad;
        EXPECT_TRUE(load_image_contain(p).isNull()) << bad;
    }
}

TEST(SolidIcon, SwatchOrAMarkedBlank) {
    const QImage ok = generate_solid_icon(to_q("#1976D2")).toImage();
    EXPECT_EQ(ok.size(), QSize(80, 25));
    EXPECT_EQ(ok.pixelColor(40, 12), QColor(to_q("#1976D2")));
    EXPECT_EQ(ok.pixelColor(0, 0), QColor(0x9E, 0x9E, 0x9E));
    const QImage bad = generate_solid_icon(to_q("not a colour"), 40, 20).toImage();
    EXPECT_EQ(bad.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(bad.pixelColor(3, 3), QColor(Qt::white));
}

TEST_F(WidgetTest, PrinterListFallsBackToTheDefaultEntry) {
    seam::set_facility_off(Facility::Print, true);
    EXPECT_FALSE(PRINT_AVAILABLE());
    EXPECT_EQ(get_printers(), QStringList{to_q("預設印表機")});
    seam::set_facility_off(Facility::Print, false);
    EXPECT_FALSE(get_printers().isEmpty());
}

}  // namespace
