// Every page and settings tab of the program at the two screen sizes a shop
// may have: no label is squeezed below the lines it needs, no single-line
// text runs past its label, and no button is narrower than its own text.
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <functional>
#include <utility>

#include "settings/settings_fixture.h"
#include "shell/live_scale.h"
#include "support/qt/artefact.h"
#include "ui/backoffice/accounting_page.h"
#include "ui/reports/reports_page.h"
#include "ui/settings_tab_keys.h"

namespace tw::test {
namespace {

// The texts cut on `root` as it stands, one line each.
std::vector<std::string> cut_texts(QWidget* root) {
    std::vector<std::string> cut;
    for (auto* l : root->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty() || l->width() <= 0) continue;
        if (l->textFormat() == Qt::RichText || Qt::mightBeRichText(l->text())) continue;
        const QFontMetrics fm(l->font());
        if (l->wordWrap()) {
            const int need = l->heightForWidth(l->width());
            if (l->height() + 1 < need)
                cut.push_back("wrapped label '" + l->text().left(30).toStdString() + "' is " +
                              std::to_string(l->height()) + " px high of " + std::to_string(need));
            continue;
        }
        int widest = 0;
        for (const auto& line : l->text().split(u'\n')) widest = std::max(widest, fm.horizontalAdvance(line));
        const int room = l->contentsRect().width() - 2 * l->margin() - std::max(0, l->indent());
        // A few pixels of slack: a glyph's advance is wider than its ink.
        if (widest > room + 4)
            cut.push_back("label '" + l->text().left(30).toStdString() + "' needs " + std::to_string(widest) +
                          " px of " + std::to_string(room));
    }
    for (auto* b : root->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || b->text().isEmpty()) continue;
        const int need = QFontMetrics(b->font()).horizontalAdvance(b->text());
        if (need > b->width())
            cut.push_back("button '" + b->text().toStdString() + "' needs " + std::to_string(need) +
                          " px of " + std::to_string(b->width()));
    }
    return cut;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

using TextFitsTest = SettingsPageTest;

void expect_fits(QWidget* root, const std::string& where) {
    std::vector<std::string> cut;
    // Views fill in on their workers and lay out over a few turns.
    EXPECT_TRUE(eventually([&] { return (cut = cut_texts(root)).empty(); })) << where << joined(cut);
}

TEST_F(TextFitsTest, EveryPageAndSettingsTabAt1280By800And1600By1000) {
    start();
    for (const QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
        app->resize(size);
        app->show();
        const std::string at = "@" + std::to_string(size.width());
        for (const char* n : {"Dashboard", "OrderPage", "SearchOrderPage", "PickedUpPage", "CustomerPage",
                              "StaffPage", "ServicePage", "AccountingPage", "ReportsPage"}) {
            app->show_frame(n);
            advance(2000);
            QWidget* p = app->pages.built(n);
            ASSERT_NE(p, nullptr) << n;
            if (auto* rp = dynamic_cast<ui::ReportsPage*>(p)) {
                for (const auto& [key, frame] : rp->frames) {
                    rp->switch_tab(key);
                    advance(2000);
                    expect_fits(p, n + (":" + key) + at);
                }
            } else if (auto* ap = dynamic_cast<ui::AccountingPage*>(p)) {
                for (const auto& [key, frame] : ap->tab_frames) {
                    ap->switch_tab(key);
                    advance(2000);
                    expect_fits(p, n + (":" + key) + at);
                }
            } else {
                expect_fits(p, n + at);
            }
        }
        for (const char* key : SETTINGS_TAB_KEYS) {
            open_tab(key);
            advance(500);
            QWidget* f = page()->tab_frame(key);
            ASSERT_NE(f, nullptr) << key;
            expect_fits(f, key + at);
        }
    }
}

// A push button's icon and text against its width: a style sheet's button
// draws them from its left padding on, and cuts them at its right border.
std::vector<std::string> cut_buttons(QWidget* root) {
    static const QRegularExpression left_pad(QStringLiteral("padding-left:(\\d+)px"));
    static const QRegularExpression pad(QStringLiteral("padding:(\\d+)(?:px)?(?: (\\d+)px)?"));
    std::vector<std::string> cut;
    for (auto* b : root->findChildren<QPushButton*>()) {
        if (!b->isVisible() || b->text().isEmpty()) continue;
        const QString sheet = b->styleSheet();
        int need = QFontMetrics(b->font()).horizontalAdvance(b->text());
        if (!sheet.contains(QStringLiteral("border:none"))) need += 2;
        if (!b->icon().isNull()) need += b->iconSize().width() + 4;
        if (const auto m = left_pad.match(sheet); m.hasMatch())
            need += m.captured(1).toInt();
        else if (const auto p = pad.match(sheet); p.hasMatch())
            need += (p.captured(2).isEmpty() ? p.captured(1) : p.captured(2)).toInt();
        if (need > b->width())
            cut.push_back("button '" + b->text().toStdString() + "' needs " + std::to_string(need) +
                          " px of " + std::to_string(b->width()));
    }
    return cut;
}

// At the largest scale the settings offer, in the window mode's 1280 x 800,
// started at that scale or changed to it while the program runs: no tab
// scrolls sideways as a whole, no text is cut, no button is narrower than
// what it shows, and the sidebar's entries show whole.
class TextFitsAt120Test : public TextFitsTest {
protected:
    void expect_every_tab_fits(const std::string& how) {
        // Looked at once the layout has settled: the same findings twice,
        // with the event loop run between.
        const auto settled_on = [](const std::function<std::string()>& look, const std::string& where) {
            std::string seen;
            std::string last = "(not looked at yet)";
            EXPECT_TRUE(eventually([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                seen = look();
                return seen == std::exchange(last, seen) && seen.empty();
            })) << where
                << ":" << seen;
        };
        ASSERT_TRUE(eventually([] { return shell::live_scale_settled(); }));
        open_page();
        QScrollArea* scroll = page()->scroll_area();
        for (const char* key : SETTINGS_TAB_KEYS) {
            page()->switch_tab(key);
            advance(500);
            QWidget* f = page()->tab_frame(key);
            settled_on(
                [&] {
                    std::vector<std::string> cut = cut_texts(f);
                    for (auto& c : cut_buttons(f)) cut.push_back(c);
                    if (const int sideways = scroll->horizontalScrollBar()->maximum(); sideways > 0)
                        cut.push_back("the tab scrolls " + std::to_string(sideways) + " px sideways");
                    return joined(cut);
                },
                key + how);
            EXPECT_EQ(app->size(), QSize(1280, 800)) << key << how;
            save_artefact(app.get(), QString::fromStdString("settings_120_" + std::string(key) + how));
        }
        // Each group open in turn: every entry of the sidebar whole.
        QWidget* side = page()->findChild<QWidget*>(QStringLiteral("settings_sidebar"));
        for (const char* group : {"display", "service", "order", "crm", "line", "backup", "print"}) {
            if (!page()->menu_expanded(group)) page()->toggle_menu(group);
            advance(100);
            settled_on([&] { return joined(cut_buttons(side)); }, group + how);
        }
    }
};

TEST_F(TextFitsAt120Test, EverySettingsTabStartedAt120PercentInAWindowed1280By800Window) {
    start_at_scale("120");
    app->resize(1280, 800);
    app->show();
    expect_every_tab_fits("_started");
}

TEST_F(TextFitsAt120Test, EverySettingsTabChangedTo120PercentInAWindowed1280By800Window) {
    start();
    app->resize(1280, 800);
    app->show();
    shell::apply_live_scale(1.2);
    expect_every_tab_fits("_live");
}

}  // namespace
}  // namespace tw::test
