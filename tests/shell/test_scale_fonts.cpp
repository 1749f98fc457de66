// A widget's own font size against the one it takes from its parent or the
// application: the scale a start applies before the widgets are made gives
// each the size a change of scale while they are on screen gives, whatever
// sizes stand around it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/dialogs.h"
#include "shell/live_scale.h"
#include "shell/table_style.h"
#include "shell/widgets.h"
#include "support/qt/eventually.h"

namespace tw::shell {
namespace {

// How the child's font came to be.
enum class Child {
    own,          // a font of its own size (`size`)
    parent_copy,  // its parent's font, made bold
    app_copy,     // the application's font, made bold
    no_size,      // a font that gives only a weight
    derived,      // its parent's font, `child_pt` points larger
};

struct Case {
    const char* name;
    double scale;
    int parent_pt;  // 0: no font of its own (the application's)
    Child child;
    int child_pt;    // for `own`
    double base_pt;  // the child's size at 100%
};

struct Tree {
    std::unique_ptr<QWidget> top;
    QLabel* parent = nullptr;
    QLabel* child = nullptr;
};

// The parent is made and given its font first; the child after, as a page
// makes its widgets; `late` adds the child once the parent is on screen.
Tree make(const Case& c, bool late) {
    Tree t;
    t.top = std::make_unique<QWidget>();
    auto* lay = new QVBoxLayout(t.top.get());
    t.parent = new QLabel(QStringLiteral("上層"), t.top.get());
    if (c.parent_pt > 0) t.parent->setFont(shop_font(c.parent_pt, false));
    new QVBoxLayout(t.parent);
    lay->addWidget(t.parent);
    const auto add_child = [&] {
        t.child = new QLabel(QStringLiteral("訂單資訊"), t.parent);
        QFont f;
        switch (c.child) {
            case Child::own:
                f = shop_font(c.child_pt, true);
                break;
            case Child::parent_copy:
                f = t.parent->font();
                f.setBold(true);
                break;
            case Child::app_copy:
                f = QApplication::font();
                f.setBold(true);
                break;
            case Child::no_size:
                f.setBold(true);
                break;
            case Child::derived:
                f = t.parent->font();
                f.setPointSizeF(code_font_size(f) + c.child_pt);
                break;
        }
        t.child->setFont(f);
        t.parent->layout()->addWidget(t.child);
    };
    if (!late) add_child();
    t.top->show();
    if (late) {
        add_child();
        t.child->show();
    }
    t.child->ensurePolished();
    return t;
}

double pt_of(const QWidget* w) {
    return w->font().pointSizeF();
}

TEST(ScaleFontsTest, AWidgetMadeAtAScaleHasTheFontSizeAChangeToItGives) {
    // As in the program: its sheet for every widget changes how fonts pass down.
    apply_table_styles();
    const double app_pt = QApplication::font().pointSizeF();
    const Case cases[] = {
        {"own 18 under the application's 9 at 2.0", 2.0, 0, Child::own, 18, 18},
        {"own 18 under own 12 at 1.5", 1.5, 12, Child::own, 18, 18},
        {"own 12 under own 10 at 1.2", 1.2, 10, Child::own, 12, 12},
        {"own 10 under own 12 at 0.8", 0.8, 12, Child::own, 10, 10},
        {"own 9 under own 18 at 2.0", 2.0, 18, Child::own, 9, 9},
        {"the parent's copy made bold at 1.5", 1.5, 12, Child::parent_copy, 0, 12},
        {"the parent's copy made bold at 2.0", 2.0, 18, Child::parent_copy, 0, 18},
        {"the application's copy made bold at 2.0", 2.0, 0, Child::app_copy, 0, app_pt},
        {"the application's copy made bold under own 12 at 1.2", 1.2, 12, Child::app_copy, 0, app_pt},
        // The program's sheet for every widget gives a font without a size
        // the application's, not the parent's.
        {"a weight only under own 12 at 1.5", 1.5, 12, Child::no_size, 0, app_pt},
        {"a weight only under the application's at 1.2", 1.2, 0, Child::no_size, 0, app_pt},
        // A size reckoned from a copied one takes the scale once.
        {"three points over the parent's copy at 2.0", 2.0, 12, Child::derived, 3, 15},
        {"three points over the parent's copy at 1.2", 1.2, 12, Child::derived, 3, 15},
        {"three points over the application's copy at 0.8", 0.8, 0, Child::derived, 3, app_pt + 3},
        {"three points over the application's copy at 2.0", 2.0, 0, Child::derived, 3, app_pt + 3},
    };
    for (const Case& c : cases) {
        for (const bool late : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (late ? ", added once the parent shows" : ""));
            // Changed while on screen.
            reset_live_scale();
            Tree live = make(c, late);
            EXPECT_NEAR(pt_of(live.child), c.base_pt, 1e-3);
            apply_live_scale(c.scale);
            ASSERT_TRUE(test::eventually([] { return live_scale_settled(); }));
            EXPECT_NEAR(pt_of(live.child), c.base_pt * c.scale, 1e-3);
            // Made at the scale, as after a start at it or a change to it.
            Tree made = make(c, late);
            EXPECT_NEAR(pt_of(made.child), pt_of(live.child), 1e-3);
            EXPECT_NEAR(pt_of(made.parent), pt_of(live.parent), 1e-3);
            // And back: each is its 100% size again.
            reset_live_scale();
            ASSERT_TRUE(test::eventually([] { return live_scale_settled(); }));
            EXPECT_DOUBLE_EQ(pt_of(made.child), c.base_pt);
            EXPECT_DOUBLE_EQ(pt_of(live.child), c.base_pt);
        }
    }
}

}  // namespace
}  // namespace tw::shell

namespace tw::shell {
namespace {

// The text sizes of the question or message box `ask` puts up (its text and
// its buttons), read while it stands, then answered with its escape button.
std::vector<double> box_text_sizes(const std::function<void()>& ask) {
    std::vector<double> sizes;
    const bool scripted = seam::DialogScript::scripted();
    seam::DialogScript::set_scripted(false);
    auto* watch = new QTimer(qApp);
    QObject::connect(watch, &QTimer::timeout, watch, [&sizes, watch] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        for (auto* l : box->findChildren<QLabel*>(QStringLiteral("qt_msgbox_label")))
            sizes.push_back(l->font().pointSizeF());
        for (auto* b : box->findChildren<QAbstractButton*>()) sizes.push_back(b->font().pointSizeF());
        box->reject();
        watch->deleteLater();
    });
    watch->start(20);
    ask();
    seam::DialogScript::set_scripted(scripted);
    return sizes;
}

// Made on demand after a start at 120%, a question box (是/否) and a message
// box (確定) show their texts a fifth larger than at 100%, as the pages do.
TEST(ScaleFontsTest, QuestionAndMessageBoxesAt120PercentHaveTextsAFifthLarger) {
    apply_table_styles();
    const std::pair<const char*, std::function<void()>> boxes[] = {
        {"question",
         [] { ask_yes_no(nullptr, QStringLiteral("退還儲值"), QStringLiteral("是否退還儲值金?")); }},
        {"message",
         [] { show_info(nullptr, QStringLiteral("付款成功"), QStringLiteral("LINE Pay 付款成功")); }},
    };
    for (const auto& [name, ask] : boxes) {
        SCOPED_TRACE(name);
        reset_live_scale();
        const auto at_100 = box_text_sizes(ask);
        ASSERT_GE(at_100.size(), 2u);
        apply_live_scale(1.2);
        const auto at_120 = box_text_sizes(ask);
        ASSERT_EQ(at_120.size(), at_100.size());
        for (size_t i = 0; i < at_100.size(); ++i) EXPECT_NEAR(at_120[i], at_100[i] * 1.2, 0.01) << i;
    }
}

}  // namespace
}  // namespace tw::shell
