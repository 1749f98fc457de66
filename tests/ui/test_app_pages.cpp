// The program's own pages in its window: the raised page covers the others.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/app_setup.h"
#include "shell/laundry_app.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"

namespace tw::test {
namespace {

class AppPagesTest : public TempHomeTest {};

TEST_F(AppPagesTest, EachRaisedPageCoversThePagesBeneath) {
    auto app = start_test_app(ui::make_shell_setup());
    ASSERT_TRUE(app->started());
    app->resize(1200, 800);
    app->show();
    const std::vector<std::string> names = {"OrderPage", "SearchOrderPage", "PickedUpPage", "CustomerPage",
                                            "ServicePage"};
    for (const auto& n : names) {
        app->show_frame(n);
        app->timers().advance(std::chrono::seconds(2));
    }
    // A red control on every page; only the raised page's may show.
    std::map<std::string, QLabel*> markers;
    for (const auto& n : names) {
        auto* m = new QLabel(app->pages.built(n));
        m->setStyleSheet(QStringLiteral("background:#FF0000;"));
        m->setGeometry(0, 0, 1200, 800);
        m->show();
        m->lower();  // beneath the page's own controls, over its background
        markers[n] = m;
    }
    const auto red_shows = [&] {
        const QImage img = app->container->grab().toImage();
        for (int y = 0; y < img.height(); y += 8)
            for (int x = 0; x < img.width(); x += 8)
                if (img.pixelColor(x, y) == QColor(255, 0, 0)) return true;
        return false;
    };
    for (const auto& n : names) {
        app->show_frame(n);
        app->timers().advance(std::chrono::seconds(2));
        ASSERT_EQ(app->current_page_name.value_or(""), n);
        EXPECT_TRUE(app->pages.built(n)->isVisible()) << n;
        markers[n]->hide();
        EXPECT_FALSE(red_shows()) << n << " lets a page beneath show through";
        markers[n]->show();
    }
}

}  // namespace
}  // namespace tw::test
