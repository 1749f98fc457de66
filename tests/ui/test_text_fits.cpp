// Every page and settings tab of the program at the two screen sizes a shop
// may have: no label is squeezed below the lines it needs, no single-line
// text runs past its label, and no button is narrower than its own text.
#include <QAbstractButton>
#include <QLabel>

#include "settings/settings_fixture.h"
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

}  // namespace
}  // namespace tw::test
