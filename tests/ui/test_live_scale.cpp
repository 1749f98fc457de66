// The live interface scale: it reaches column widths, row heights, icon sizes
// and fitted columns, the window keeps answering while it goes, and going
// back to 100% gives every widget the geometry and font it had.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "app/app_setup.h"
#include "platform/core/error_log.h"
#include "shell/emoji_images.h"
#include "shell/emoji_source.h"
#include "shell/fitting_table.h"
#include "shell/frame_budget.h"
#include "shell/label_review.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/startup.h"
#include "shell/ui_emoji.h"
#include "store/config.h"
#include "store/database.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/customers/customer_page.h"
#include "ui/customers/wallet_history.h"
#include "ui/home/dashboard.h"
#include "ui/orders/order_page.h"
#include "ui/orders/sel_cust_popup.h"
#include "ui/reports/reports_page.h"
#include "ui/reports/trend_chart.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/tag_flow_editor.h"
#include "ui/settings_tab_keys.h"

namespace tw::test {
namespace {

bool settled() {
    return eventually([] { return shell::live_scale_settled(); });
}

// A budget clock that moves a millisecond each time it is read, so a slice
// holds a handful of widgets on any machine.
class SteppingClock {
public:
    SteppingClock() {
        shell::set_budget_clock([this] { return now_ += std::chrono::milliseconds(1); });
    }
    ~SteppingClock() { shell::set_budget_clock({}); }

private:
    std::chrono::steady_clock::time_point now_{};
};

// Customers with the longest codes, tags and notes the picker shows.
void add_picker_customers(DatabaseManager& db) {
    ASSERT_TRUE(
        db.execute_sql("INSERT INTO customers (id, name, phone, balance, tags, note, created_at) VALUES "
                       "('000000000000123', '歐陽大明', '0912345678', 123456, 'VIP,住附近,常客,月結,不上漿', "
                       "'每週三送洗,襯衫不上漿,外套一律套防塵袋,取件前先電話通知', '2026-03-01 09:00:00'), "
                       "('00002', '王小美', '0223456789', 0, 'VIP', '', '2026-03-02 09:00:00')"));
}

// An order fourteen days in the shop: the home page's 🚨.
void add_stay_order(DatabaseManager& db) {
    ASSERT_TRUE(db.execute_sql(
        "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, expected_date) VALUES "
        "('202603010001', '2026-03-01 09:00:00', '00002', '王小美', '0223456789', 300, '待出', "
        "'2026-03-15')"));
}

// The picker over 訂單, opened as staff open it, once its rows are in.
ui::SelCustPopup* open_picker(shell::LaundryApp& app) {
    auto* order = app.pages.built("OrderPage");
    EXPECT_NE(order, nullptr);
    if (!order) return nullptr;
    auto* picker = ui::SelCustPopup::open(order, {}, app);
    EXPECT_TRUE(eventually([&] { return picker->isVisible() && !picker->loading(); }));
    return picker;
}

class LiveScaleTest : public TempHomeTest {
protected:
    // The program as `main` wires it, shown at 1280 x 800.
    std::unique_ptr<shell::LaundryApp> start_shown_app() {
        platform::open_error_log(config::BASE_DIR());
        auto app = start_test_app(ui::make_shell_setup());
        EXPECT_TRUE(app->started());
        app->resize(1280, 800);
        app->show();
        return app;
    }
};

TEST_F(LiveScaleTest, ColumnsRowsIconsAndFittedColumnsFollowTheScaleAndComeBackExactly) {
    QWidget window;
    auto* lay = new QVBoxLayout(&window);
    auto* table = new QTableWidget(3, 3, &window);
    table->setColumnWidth(0, 120);
    table->setColumnWidth(1, 75);
    table->verticalHeader()->setDefaultSectionSize(30);
    table->setIconSize(QSize(40, 20));
    table->setRowHeight(0, 45);
    lay->addWidget(table);
    auto* button = new QPushButton(QStringLiteral("列印"), &window);
    QPixmap pm(20, 20);
    pm.fill(Qt::red);
    button->setIcon(QIcon(pm));
    button->setIconSize(QSize(20, 20));
    lay->addWidget(button);
    // Emoji images drawn at a size: drawn again at the new size, not stretched.
    auto* image = new QLabel(&window);
    image->setPixmap(shell::get_local_emoji(QStringLiteral("📋"), 20));
    lay->addWidget(image);
    auto* emoji_button = new QPushButton(&window);
    emoji_button->setIcon(QIcon(shell::get_local_emoji(QStringLiteral("🔽"), 20)));
    emoji_button->setIconSize(QSize(20, 20));
    lay->addWidget(emoji_button);
    const auto drawn_at = [](const QPixmap& pm) {
        QString emoji;
        QSize size;
        return shell::emoji_source(pm, &emoji, &size) && pm.size() == size ? size.width() : -1;
    };
    const auto icon_drawn_at = [&](QAbstractButton* b) {
        const QList<QSize> sizes = b->icon().availableSizes();
        return sizes.size() == 1 ? drawn_at(b->icon().pixmap(sizes.first())) : -1;
    };
    auto* fitted = new shell::FittingTable(2, 2, &window);
    fitted->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    fitted->hold_fitted_columns();
    fitted->setItem(0, 0, new QTableWidgetItem(QStringLiteral("202611040001")));
    fitted->setItem(1, 0, new QTableWidgetItem(QStringLiteral("2026-11-04 12:30")));
    fitted->fit_filled_columns();
    lay->addWidget(fitted);
    window.resize(600, 600);
    window.show();
    ASSERT_TRUE(eventually([&] { return window.isVisible(); }));

    const int fitted_at_100 = fitted->columnWidth(0);
    const struct {
        const char* what;
        std::function<int()> read;
        int at_120;  // -1: wider than at 100%, as its cells measure
    } sizes[] = {
        {"named column", [&] { return table->columnWidth(0); }, 144},
        {"second column", [&] { return table->columnWidth(1); }, 90},
        {"row height", [&] { return table->rowHeight(2); }, 36},
        {"row the code sized", [&] { return table->rowHeight(0); }, 54},
        {"label emoji image", [&] { return drawn_at(image->pixmap()); }, 24},
        {"button emoji icon", [&] { return icon_drawn_at(emoji_button); }, 24},
        {"view icon", [&] { return table->iconSize().width(); }, 48},
        {"button icon", [&] { return button->iconSize().height(); }, 24},
        {"fitted column", [&] { return fitted->columnWidth(0); }, -1},
    };
    std::map<std::string, int> at_100;
    for (const auto& s : sizes) at_100[s.what] = s.read();
    ASSERT_EQ(at_100["named column"], 120);

    for (int round = 0; round < 2; ++round) {
        shell::apply_live_scale(1.2);
        ASSERT_TRUE(settled());
        for (const auto& s : sizes) {
            if (s.at_120 >= 0)
                EXPECT_EQ(s.read(), s.at_120) << s.what;
            else
                EXPECT_GT(s.read(), at_100[s.what]) << s.what;
        }
        shell::apply_live_scale(1.0);
        ASSERT_TRUE(settled());
        for (const auto& s : sizes) EXPECT_EQ(s.read(), at_100[s.what]) << "back at 100%: " << s.what;
    }
    EXPECT_EQ(fitted->columnWidth(0), fitted_at_100);
}

// Records what the hidden widgets were when the one on screen grew.
class GrowthWatch : public QObject {
public:
    GrowthWatch(QWidget* watched, std::function<void()> on_grow)
        : watched_(watched), on_grow_(std::move(on_grow)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == watched_ && e->type() == QEvent::Resize) on_grow_();
        return false;
    }

private:
    QWidget* watched_;
    std::function<void()> on_grow_;
};

TEST_F(LiveScaleTest, TheWidgetsOnScreenGoFirstAndTheRestFollowInSlices) {
    QWidget shown;
    auto* near = new QPushButton(QStringLiteral("儲存"), &shown);
    near->setMinimumWidth(100);
    near->resize(100, 30);
    shown.show();
    QWidget hidden;
    auto* hl = new QVBoxLayout(&hidden);
    std::vector<QWidget*> far;
    for (int i = 0; i < 300; ++i) {
        auto* w = new QWidget(&hidden);
        w->setMinimumWidth(50);
        hl->addWidget(w);
        far.push_back(w);
    }
    hidden.ensurePolished();
    for (QWidget* w : far) w->ensurePolished();
    ASSERT_TRUE(eventually([&] { return shown.isVisible(); }));

    int far_done_when_near_grew = -1;
    GrowthWatch watch(near, [&] {
        far_done_when_near_grew = 0;
        for (QWidget* w : far) far_done_when_near_grew += w->minimumWidth() == 60;
    });
    SteppingClock clock;
    shell::apply_live_scale(1.2);
    EXPECT_FALSE(shell::live_scale_settled());
    ASSERT_TRUE(settled());
    EXPECT_EQ(near->minimumWidth(), 120);
    // The button on screen grew in the first slice, before most of the rest.
    EXPECT_GE(far_done_when_near_grew, 0);
    EXPECT_LT(far_done_when_near_grew, 50);
    for (QWidget* w : far) EXPECT_EQ(w->minimumWidth(), 60);

    // A change back while one is under way ends at the sizes the code gave.
    shell::apply_live_scale(1.0);
    shell::apply_live_scale(1.2);
    shell::apply_live_scale(1.0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(near->minimumWidth(), 100);
    for (QWidget* w : far) EXPECT_EQ(w->minimumWidth(), 50);
}

// What a widget looks like, as far as its place and text go.
struct Look {
    QRect geometry;
    QString font;
    QString extra;  // icon size, header sections
    bool operator==(const Look&) const = default;
};

// The size of the emoji image or icon a label or button shows (empty when none).
QSize image_of(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->icon().isNull() ? QSize() : b->iconSize();
    if (auto* l = qobject_cast<QLabel*>(w)) {
        const QPixmap pm = l->pixmap().isNull() ? shell::ui_emoji::label_image(l) : l->pixmap();
        return pm.isNull() ? QSize() : pm.size();
    }
    return {};
}

QString extra_of(QWidget* w) {
    QString s;
    if (const QSize img = image_of(w); img.isValid())
        s += QStringLiteral("image %1x%2 ").arg(img.width()).arg(img.height());
    if (auto* h = qobject_cast<QHeaderView*>(w)) {
        s += QStringLiteral("sections");
        for (int c = 0; c < std::min(h->count(), 40); ++c) s += QStringLiteral(" %1").arg(h->sectionSize(c));
    }
    return s;
}

std::map<QWidget*, Look> looks_of(QWidget* root) {
    std::map<QWidget*, Look> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        out[w] = {w->geometry(), w->font().toString(), extra_of(w)};
    }
    return out;
}

// The widgets of `before` still there whose look is not what it was.
std::string differences(const std::map<QWidget*, Look>& before, const std::map<QWidget*, Look>& now) {
    std::string out;
    int n = 0;
    for (const auto& [w, look] : before) {
        auto it = now.find(w);
        if (it == now.end() || it->second == look) continue;
        if (++n > 8) continue;
        const auto rect = [](const QRect& r) {
            return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
                   "x" + std::to_string(r.height());
        };
        std::string where;
        for (QObject* p = w->parent(); p && where.size() < 120; p = p->parent())
            if (!p->objectName().isEmpty()) where += " in " + p->objectName().toStdString();
        out += std::string(w->metaObject()->className()) + " '" + w->objectName().toStdString() + "'" +
               where + ": " + rect(look.geometry) + " " + look.font.toStdString() + " " +
               look.extra.toStdString() + " -> " + rect(it->second.geometry) + " " +
               it->second.font.toStdString() + " " + it->second.extra.toStdString() + "\n";
    }
    if (n > 8) out += "... " + std::to_string(n) + " in all\n";
    return out;
}

// In the window mode's 1280 x 800 and full screen's 1600 x 1000, with
// orders in the lists.
TEST_F(LiveScaleTest, BackAt100PercentEveryWidgetOfTheOpenedPagesIsWhereItWas) {
    auto app = start_shown_app();
    ASSERT_TRUE(app->started());
    for (int i = 1; i <= 24; ++i) {
        const std::string oid = "20261217" + std::string(i < 10 ? "000" : "00") + std::to_string(i);
        const bool picked = i % 2 == 0;
        ASSERT_TRUE(app->db->execute_sql(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, payment_method, "
            "paid_at, pickup_time) VALUES (?, '2026-12-17 09:30', '', ?, '0912345678', ?, '', ?, ?, ?, ?)",
            {oid, "王小明" + std::to_string(i), int64_t{120} * i, picked ? "已取件" : "待出",
             picked ? "現金" : "", picked ? "2026-12-17 09:30" : "", picked ? "2026-12-17 15:00" : ""}));
    }
    const auto advance = [&](int ms) { app->timers().advance(std::chrono::milliseconds(ms)); };
    const std::string pages[] = {"OrderPage",   "SearchOrderPage", "PickedUpPage",
                                 "ServicePage", "AccountingPage",  "SettingsPage"};
    const auto open = [&](const std::string& n) {
        app->show_frame(n);
        advance(2000);
        EXPECT_TRUE(eventually([&] { return app->current_page_name.value_or("") == n; })) << n;
        if (n == "SettingsPage")
            if (auto* s = dynamic_cast<ui::SettingsPage*>(app->pages.built(n))) s->switch_tab("display_ui");
    };
    for (const QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        app->resize(size);
        // Each page opened once first: what it reads on opening is in place
        // when it is looked at.
        for (const auto& n : pages) open(n);
        std::map<std::string, std::map<QWidget*, Look>> before;
        for (const auto& n : pages) {
            open(n);
            std::map<QWidget*, Look> last;
            // Laid out once two readings agree.
            ASSERT_TRUE(eventually([&] {
                auto now = looks_of(app.get());
                const bool same = now == last;
                last = std::move(now);
                return same && !last.empty();
            })) << n;
            before[n] = last;
        }
        shell::apply_live_scale(1.2);
        ASSERT_TRUE(settled());
        for (const auto& n : pages) {
            open(n);
            save_artefact(
                app.get(),
                QStringLiteral("live_scale_%1_at_120_%2").arg(QString::fromStdString(n)).arg(size.width()));
        }
        // 查詢's date fields keep the room their hints need; the bar wraps
        // rather than making the page wider than the window.
        open("SearchOrderPage");
        QWidget* search = app->pages.built("SearchOrderPage");
        ASSERT_NE(search, nullptr);
        for (const char* name : {"e_date_start", "e_date_end"}) {
            auto* field = search->findChild<QLineEdit*>(QString::fromLatin1(name));
            ASSERT_NE(field, nullptr) << name;
            EXPECT_TRUE(eventually([&] { return field->width() >= field->sizeHint().width(); }))
                << name << " " << field->width() << " < " << field->sizeHint().width();
        }
        EXPECT_LE(search->width(), app->width());
        shell::apply_live_scale(1.0);
        ASSERT_TRUE(settled());
        for (const auto& n : pages) {
            open(n);
            std::string diff;
            EXPECT_TRUE(eventually([&] {
                diff = differences(before[n], looks_of(app.get()));
                return diff.empty();
            })) << n
                << ":\n"
                << diff;
        }
        save_artefact(app.get(), QStringLiteral("live_scale_back_at_100_%1").arg(size.width()));
    }
}

// Where a widget stands, the emoji image it shows and its font's size,
// keyed by the classes and names on the way down from the window and its
// place among like siblings, so the window of another process is matched
// widget by widget.
struct Placed {
    QRect geometry;
    QSize image;
    double font = 0;  // points
};
using Placements = std::map<QString, Placed>;

// Two readings of one look agree: the same widgets in the same places, sizes,
// images and fonts.
bool same_placements(const Placements& a, const Placements& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.first == y.first && x.second.geometry == y.second.geometry &&
                      x.second.image == y.second.image && x.second.font == y.second.font;
           });
}

double points_of(const QFont& f) {
    return f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 72.0 / 96.0;
}

void place_all(QWidget* w, const QString& key, Placements& out) {
    std::map<QString, int> seen;
    for (QObject* o : w->children()) {
        if (!o->isWidgetType()) continue;
        auto* c = static_cast<QWidget*>(o);
        const QString kind = QString::fromLatin1(c->metaObject()->className()) + u'#' + c->objectName();
        const QString k = key + u'/' + kind + u'[' + QString::number(seen[kind]++) + u']';
        if (!c->isVisible()) continue;
        out[k] = {c->geometry(), image_of(c), points_of(c->font())};
        // A header's columns, each by its place and width. A stretched last
        // column is what the view leaves of its width, which the toolkit lays
        // out on a later turn: its place says the rest.
        if (auto* h = qobject_cast<QHeaderView*>(c))
            for (int s = 0; s < h->count(); ++s)
                if (!h->isSectionHidden(s)) {
                    const bool stretched = h->stretchLastSection() && h->visualIndex(s) == h->count() - 1;
                    out[k + QStringLiteral("/section[%1]").arg(s)] = {
                        QRect(h->sectionPosition(s), 0, stretched ? 0 : h->sectionSize(s), 0), {}, 0};
                }
        place_all(c, k, out);
    }
}

QJsonObject to_json(const std::map<std::string, Placements>& pages) {
    QJsonObject all;
    for (const auto& [page, placed] : pages) {
        QJsonObject o;
        for (const auto& [k, p] : placed)
            o[k] = QJsonArray{
                p.geometry.x(),   p.geometry.y(), p.geometry.width(), p.geometry.height(), p.image.width(),
                p.image.height(), p.font};
        all[QString::fromStdString(page)] = o;
    }
    return all;
}

std::map<std::string, Placements> from_json(const QJsonObject& all) {
    std::map<std::string, Placements> pages;
    for (auto it = all.begin(); it != all.end(); ++it) {
        Placements& placed = pages[it.key().toStdString()];
        const QJsonObject o = it.value().toObject();
        for (auto w = o.begin(); w != o.end(); ++w) {
            const QJsonArray a = w.value().toArray();
            placed[w.key()] = {QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()),
                               QSize(a[4].toInt(), a[5].toInt()), a[6].toDouble()};
        }
    }
    return pages;
}

// The pages a live change is compared on, each opened and laid out; the
// settings page once per tab.
const std::string COMPARED_PAGES[] = {"Dashboard",    "OrderPage",   "SearchOrderPage", "PickedUpPage",
                                      "CustomerPage", "StaffPage",   "ServicePage",     "AccountingPage",
                                      "ReportsPage",  "SettingsPage"};

// The print previews shown are drawn at their canvas's size: one drawn
// again after a change comes from a worker, a while after the layout.
bool previews_drawn(QWidget* top) {
    for (auto* canvas : top->findChildren<QLabel*>(QRegularExpression(QStringLiteral("_canvas$"))))
        if (canvas->isVisible() && !canvas->pixmap().isNull() && canvas->pixmap().size() != canvas->size())
            return false;
    return true;
}

// Looked at beside the pages: 訂單 with a piece under the customer picker,
// and the trend chart's texts, which are drawn by no widget of their own.
const std::string OWN_LOOKS[] = {"OrderPage:picker", "ReportsPage:chart"};

// The chart's title, legend and axis labels: their fonts, the legend's box
// and the plot they leave.
Placements chart_texts(const ui::reports::TrendChart& chart) {
    QChart* c = chart.chart();
    Placements out;
    out[QStringLiteral("chart title")] = {{}, {}, points_of(c->titleFont())};
    out[QStringLiteral("chart plot")] = {c->plotArea().toRect(), {}, 0};
    out[QStringLiteral("chart legend")] = {
        c->legend()->geometry().toRect(), {}, points_of(c->legend()->font())};
    for (QAbstractAxis* a : c->axes())
        out[QStringLiteral("chart axis %1").arg(int(a->alignment()))] = {{}, {}, points_of(a->labelsFont())};
    return out;
}

void look_at_own(shell::LaundryApp& app, const std::function<void(const std::string&)>& look,
                 std::map<std::string, Placements>& pages) {
    const auto open = [&](const std::string& n) {
        app.show_frame(n);
        app.timers().advance(std::chrono::milliseconds(2000));
        EXPECT_TRUE(eventually([&] { return app.current_page_name.value_or("") == n; })) << n;
    };
    open("OrderPage");
    auto* order = dynamic_cast<ui::OrderPage*>(app.pages.built("OrderPage"));
    ASSERT_NE(order, nullptr);
    order->add_service_item("襯衫", "水洗", 100);
    // Customers for the picker alone, gone before the pages are looked at again.
    add_picker_customers(*app.db);
    ui::SelCustPopup* picker = open_picker(app);
    ASSERT_NE(picker, nullptr);
    look("OrderPage:picker");
    const QHeaderView* head = picker->tree()->header();
    for (int c = 0; c < head->count(); ++c)
        pages["OrderPage:picker"][QStringLiteral("picker column %1").arg(c)] = {
            QRect(head->sectionPosition(c), 0, head->sectionSize(c), head->height()),
            {},
            points_of(head->font())};
    picker->close();
    order->clear();
    ASSERT_TRUE(app.db->execute_sql("DELETE FROM customers WHERE id IN ('000000000000123', '00002')"));

    open("ReportsPage");
    auto* chart = app.findChild<ui::reports::TrendChart*>();
    ASSERT_NE(chart, nullptr);
    Placements last;
    EXPECT_TRUE(eventually([&] {
        if (!chart->isVisible() || !chart->x_axis()) return false;
        Placements now = chart_texts(*chart);
        const bool same = same_placements(now, last);
        last = std::move(now);
        return same;
    }));
    pages["ReportsPage:chart"] = std::move(last);
}

std::map<std::string, Placements> placements_of(shell::LaundryApp& app) {
    std::map<std::string, Placements> pages;
    const auto look = [&](const std::string& name) {
        Placements last;
        // Laid out once two readings agree.
        EXPECT_TRUE(eventually([&] {
            if (!previews_drawn(&app)) return false;
            Placements now;
            place_all(&app, QString(), now);
            const bool same = !now.empty() && same_placements(now, last);
            last = std::move(now);
            return same;
        })) << name;
        pages[name] = std::move(last);
    };
    for (const auto& n : COMPARED_PAGES) {
        app.show_frame(n);
        app.timers().advance(std::chrono::milliseconds(2000));
        EXPECT_TRUE(eventually([&] { return app.current_page_name.value_or("") == n; })) << n;
        auto* settings = n == "SettingsPage" ? dynamic_cast<ui::SettingsPage*>(app.pages.built(n)) : nullptr;
        if (!settings) {
            look(n);
            continue;
        }
        for (const char* key : SETTINGS_TAB_KEYS) {
            settings->switch_tab(key);
            app.timers().advance(std::chrono::milliseconds(500));
            look(n + ":" + key);
        }
    }
    look_at_own(app, look, pages);
    return pages;
}

// The windows opened over the pages, each with its largest real contents:
// the label review of an order of long names and notes, and a customer's
// stored-value history of every kind of entry.
const std::string COMPARED_WINDOWS[] = {"LabelPrintReviewPopup", "BalanceHistoryDialog"};

void fill_window_contents(shell::LaundryApp& app) {
    DatabaseManager& db = *app.db;
    const auto exec = [&](const std::string& sql, const Params& p = {}) {
        ASSERT_TRUE(db.execute_sql(sql, p)) << sql;
    };
    exec("INSERT INTO customers (id, name, phone, balance) VALUES ('00001', '王小明', '0912345678', 123456)");
    exec(
        "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status) "
        "VALUES ('202612180001', '2026-12-18 09:00:00', '00001', '王小明', '0912345678', 4800, '待出')");
    for (const char* item : {"羽絨外套(長版連帽)", "西裝外套", "襯衫", "真絲洋裝", "羊毛大衣"})
        exec(
            "INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal, summary) "
            "VALUES ('202612180001', ?, '乾洗', '深藍', '條紋', 960, 1, 960, '袖口污漬,領口脫線,請加強處理')",
            {std::string(item)});
    const char* kinds[][2] = {{"儲值", "100000"},    {"消費扣款", "-4800"}, {"沖銷-消費扣款", "4800"},
                              {"手動校正", "-1200"}, {"退款儲值", "3456"},  {"沖銷-儲值", "-100000"}};
    for (const auto& [kind, amount] : kinds)
        exec(
            "INSERT INTO transaction_logs (cust_id, trans_type, amount, balance_after, date, note, staff) "
            "VALUES ('00001', ?, ?, 123456, '2026-12-18 10:30:00', '訂單 202612180001 取件時扣款', '店長')",
            {std::string(kind), std::stoll(amount)});
}

// Opens each window over its page, looks at it and closes it.
void place_windows(shell::LaundryApp& app, std::map<std::string, Placements>& pages) {
    const auto look = [&](const std::string& name, QWidget* w) {
        ASSERT_NE(w, nullptr) << name;
        w->show();
        Placements last;
        EXPECT_TRUE(eventually([&] {
            Placements now;
            place_all(w, QString(), now);
            const bool same = !now.empty() && same_placements(now, last);
            last = std::move(now);
            return same && w->isVisible();
        })) << name;
        // The window's own size.
        last[QStringLiteral("window")] = {QRect(QPoint(), w->size()), {}, points_of(w->font())};
        pages[name] = std::move(last);
        w->close();
    };
    app.show_frame("OrderPage");
    app.timers().advance(std::chrono::milliseconds(2000));
    auto* orders = dynamic_cast<ui::OrderPage*>(app.pages.built("OrderPage"));
    ASSERT_NE(orders, nullptr);
    orders->load_order("202612180001");
    look(COMPARED_WINDOWS[0],
         new shell::LabelPrintReviewPopup(&app, orders->fields(),
                                          {shell::LabelProfile::item, shell::LabelProfile::wash}));
    app.show_frame("CustomerPage");
    app.timers().advance(std::chrono::milliseconds(2000));
    auto* customers = dynamic_cast<ui::CustomerPage*>(app.pages.built("CustomerPage"));
    ASSERT_NE(customers, nullptr);
    customers->manage_balance_history("00001", "王小明");
    look(COMPARED_WINDOWS[1], app.findChild<ui::BalanceHistoryDialog*>());
}

// A place or size a live change gives may stand off a start's by the
// rounding of the sizes it is made of (a card after three others, each
// rounded on its own).
constexpr int ROUNDING = 3;

class LiveAgainstStartTest : public LiveScaleTest {
protected:
    void SetUp() override {
        LiveScaleTest::SetUp();
        // A side's own process: it writes what it shows and stops there.
        const QString side = qEnvironmentVariable("TW_LOOKS_SIDE");
        if (side.isEmpty()) return;
        const QStringList window = qEnvironmentVariable("TW_LOOKS_WINDOW").split(u'x');
        write_looks(side, qEnvironmentVariable("TW_LOOKS_SCALE"),
                    QSize(window.value(0).toInt(), window.value(1).toInt()),
                    qEnvironmentVariable("TW_LOOKS_OUT"));
        GTEST_SKIP() << "one side written";
    }

    // One side of the comparison, run in a process of its own: the program as
    // it starts at `percent`, or started at 100% and changed to it live, in a
    // window of `window`; what it shows is written to `out`.
    void write_looks(const QString& side, const QString& percent, QSize window, const QString& out) {
        const bool at_start = side == u"start";
        if (at_start) {
            write_file(config::UI_CONFIG_FILE(), R"({"scale": ")" + percent.toStdString() + "\"}");
            shell::apply_start_scale();
            ASSERT_DOUBLE_EQ(shell::live_scale_factor(), percent.toDouble() / 100);
        }
        platform::open_error_log(config::BASE_DIR());
        auto app = start_test_app(ui::make_shell_setup());
        ASSERT_TRUE(app->started());
        app->resize(window);
        app->show();
        fill_window_contents(*app);
        // Each page opened once first: what it reads on opening is in place
        // when it is looked at.
        placements_of(*app);
        if (!at_start) {
            shell::apply_live_scale(percent.toDouble() / 100);
            ASSERT_TRUE(settled());
        }
        auto looks = placements_of(*app);
        place_windows(*app, looks);
        save_artefact(app.get(), QStringLiteral("scale_%1_%2_%3").arg(percent, side).arg(window.width()));
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(to_json(looks)).toJson(QJsonDocument::Compact));
    }

    // Every widget of every page and settings tab, started at `percent` and
    // changed to it live, in a window of `window` on a screen of `screen`
    // (the offscreen platform's own when empty): the same place, size,
    // emoji image and font size.
    // `placed_apart`: widgets (parts of their keys) whose place or image may
    // still differ at this scale; their fonts are compared all the same.
    void compare(const char* percent, QSize window, QSize screen = {},
                 std::initializer_list<const char*> placed_apart = {}) {
        QString platform = QStringLiteral("offscreen");
        if (screen.isValid()) {
            const QString config = QString::fromStdString((root() / "screen.json").string());
            write_file(config.toStdString(),
                       QStringLiteral(R"({"screens":[{"name":"shop","x":0,"y":0,"width":%1,"height":%2,)"
                                      R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                           .arg(screen.width())
                           .arg(screen.height())
                           .toStdString());
            platform += QStringLiteral(":configfile=") + config;
        }
        std::map<QString, std::unique_ptr<QProcess>> runs;
        for (const char* name : {"start", "live"}) {
            const QString side = QString::fromLatin1(name);
            auto& run = runs[side];
            run = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TW_LOOKS_SIDE"), side);
            env.insert(QStringLiteral("TW_LOOKS_SCALE"), QString::fromLatin1(percent));
            env.insert(QStringLiteral("TW_LOOKS_WINDOW"),
                       QStringLiteral("%1x%2").arg(window.width()).arg(window.height()));
            env.insert(QStringLiteral("TW_LOOKS_OUT"),
                       QString::fromStdString((root() / ("looks_" + side.toStdString() + ".json")).string()));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
            run->setProcessEnvironment(env);
            run->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            run->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=") + QString::fromLatin1(info->test_suite_name()) +
                        u'.' + QString::fromLatin1(info->name())});
        }
        std::map<QString, std::map<std::string, Placements>> looks;
        for (auto& [side, run] : runs) {
            ASSERT_TRUE(run->waitForFinished(600000)) << side.toStdString();
            ASSERT_EQ(run->exitCode(), 0)
                << side.toStdString() << " " << QString::fromUtf8(run->readAllStandardOutput()).toStdString();
            QFile f(QString::fromStdString((root() / ("looks_" + side.toStdString() + ".json")).string()));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << side.toStdString();
            looks[side] = from_json(QJsonDocument::fromJson(f.readAll()).object());
        }
        const auto& at_start = looks.at(QStringLiteral("start"));
        const auto& live = looks.at(QStringLiteral("live"));
        ASSERT_EQ(at_start.size(), std::size(COMPARED_PAGES) - 1 + std::size(SETTINGS_TAB_KEYS) +
                                       std::size(COMPARED_WINDOWS) + std::size(OWN_LOOKS));
        const auto rect = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        for (const auto& [page, placed] : at_start) {
            std::string diff;
            int n = 0;
            const auto& now = live.at(page);
            for (const auto& [key, want] : placed) {
                const auto it = now.find(key);
                const bool apart =
                    std::any_of(placed_apart.begin(), placed_apart.end(),
                                [&](const char* part) { return key.contains(QLatin1String(part)); });
                QString why;
                if (it == now.end()) {
                    if (!apart) why = QStringLiteral("not shown");
                } else {
                    const QRect got = it->second.geometry;
                    const QRect g = want.geometry;
                    if (!apart &&
                        (std::abs(got.x() - g.x()) > ROUNDING || std::abs(got.y() - g.y()) > ROUNDING ||
                         std::abs(got.width() - g.width()) > ROUNDING ||
                         std::abs(got.height() - g.height()) > ROUNDING))
                        why = QStringLiteral("at %1, a start gives %2").arg(rect(got), rect(g));
                    if (!apart && it->second.image != want.image)
                        why += QStringLiteral(" image %1x%2, a start gives %3x%4")
                                   .arg(it->second.image.width())
                                   .arg(it->second.image.height())
                                   .arg(want.image.width())
                                   .arg(want.image.height());
                    if (std::abs(it->second.font - want.font) > 0.05)
                        why += QStringLiteral(" font %1 pt, a start gives %2 pt")
                                   .arg(it->second.font)
                                   .arg(want.font);
                }
                if (why.isEmpty()) continue;
                if (++n <= 400) diff += key.toStdString() + ": " + why.toStdString() + "\n";
            }
            EXPECT_EQ(n, 0) << page << " at " << percent << "%:\n" << diff;
        }
        // The print previews fill their canvases at the scale in use.
        for (const auto& [side, pages] : looks)
            for (const auto& [page, placed] : pages)
                for (const auto& [key, p] : placed)
                    if (key.endsWith(QLatin1String("_canvas[0]"))) {
                        EXPECT_EQ(p.image, p.geometry.size())
                            << side.toStdString() << " " << page << " " << key.toStdString();
                    }
    }
};

// What a live change still gives otherwise than a start, their fonts the
// same: the order list's rows at 2.0, by up to 6 px; and at 2.0 the columns of
// a table whose first column the code makes narrower than its heading's
// least width at that scale (60 and 50 px at 100%).
constexpr const char* ORDER_LIST_ROWS = "SearchOrderPage[0]/QScrollArea#f_list";
constexpr const char* EXPENSE_COLUMNS = "expense_grid[0]/QHeaderView#[1]/section";
constexpr const char* COLOR_COLUMNS = "color_table[0]/QHeaderView#[1]/section";

// The window mode's 1280 x 800.
TEST_F(LiveAgainstStartTest, EveryWidgetAt120PercentIsWhereAStartAtItPutsIt) {
    compare("120", QSize(1280, 800));
}

// A first start on a 3840 x 2160 screen takes 2.0.
TEST_F(LiveAgainstStartTest, EveryWidgetAt200PercentOnA3840By2160ScreenIsWhereAStartAtItPutsIt) {
    compare(
        "200", QSize(3840, 2160), QSize(3840, 2160),
        {ORDER_LIST_ROWS, EXPENSE_COLUMNS, COLOR_COLUMNS, "kpi_card", "svcCatRow", "scale_choice",
         "window_mode", "tab_line_notify", "tab_print_label", "bag_table", "tab_order_bag", "tab_order_pay"});
}

TEST_F(LiveAgainstStartTest, EveryWidgetAt80PercentIsWhereAStartAtItPutsIt) {
    compare("80", QSize(1280, 800));
}

// What draws or places its contents itself takes the scale: the colour
// badge, the days badge's emoji, the picker's columns, the chart's texts and
// the template chips are twice their 100% size at 2.0 and 0.8 times it at
// 80%. (A start at a scale gives what a change to it gives:
// LiveAgainstStartTest.)
TEST_F(LiveScaleTest, WhatDrawsOrPlacesItselfTakesTheScale) {
    auto app = start_shown_app();
    ASSERT_TRUE(app->started());
    add_picker_customers(*app->db);
    add_stay_order(*app->db);
    const auto open = [&](const std::string& n) {
        app->show_frame(n);
        app->timers().advance(std::chrono::milliseconds(2000));
        return eventually([&] { return app->current_page_name.value_or("") == n; });
    };
    struct Sizes {
        QSize color_badge, days_emoji;
        int tags_column = 0;
        int columns = 0;  // the picker's fitted columns together
        double title = 0, legend = 0, axis = 0;
        int chip_height = 0;
    };
    const auto measure = [&] {
        Sizes s;
        EXPECT_TRUE(open("Dashboard"));
        if (auto* home = dynamic_cast<ui::Dashboard*>(app->pages.built("Dashboard"))) home->manual_refresh();
        // The 🚨 of the order fourteen days in the shop.
        EXPECT_TRUE(eventually([&] {
            app->timers().advance(std::chrono::milliseconds(600));
            for (auto* l : app->findChildren<QLabel*>(QStringLiteral("badge_emoji")))
                if (l->isVisible() && l->property("tw_badge_emoji").toString() == QStringLiteral("🚨"))
                    s.days_emoji = l->pixmap().size();
            return s.days_emoji.isValid();
        }));
        EXPECT_TRUE(open("OrderPage"));
        auto* order = dynamic_cast<ui::OrderPage*>(app->pages.built("OrderPage"));
        EXPECT_NE(order, nullptr);
        if (!order) return s;
        order->add_service_item("襯衫", "水洗", 100);
        EXPECT_TRUE(eventually([&] {
            for (auto* l : order->findChildren<QLabel*>(QStringLiteral("color_badge")))
                if (l->isVisible()) s.color_badge = l->pixmap().size();
            return s.color_badge.isValid();
        }));
        if (ui::SelCustPopup* picker = open_picker(*app)) {
            s.tags_column = picker->tree()->columnWidth(5);
            for (int c = 0; c < 6; ++c) s.columns += picker->tree()->columnWidth(c);
            picker->close();
        }
        order->clear();
        EXPECT_TRUE(open("ReportsPage"));
        auto* chart = app->findChild<ui::reports::TrendChart*>();
        EXPECT_NE(chart, nullptr);
        if (chart && eventually([&] { return chart->x_axis() != nullptr; })) {
            s.title = chart->chart()->titleFont().pointSizeF();
            s.legend = chart->chart()->legend()->font().pointSizeF();
            s.axis = chart->x_axis()->labelsFont().pointSizeF();
        }
        EXPECT_TRUE(open("SettingsPage"));
        auto* settings = dynamic_cast<ui::SettingsPage*>(app->pages.built("SettingsPage"));
        EXPECT_NE(settings, nullptr);
        if (!settings) return s;
        settings->switch_tab("print_label");
        ui::TagFlowEditor* editor = nullptr;
        EXPECT_TRUE(eventually([&] {
            app->timers().advance(std::chrono::milliseconds(500));
            editor = settings->findChild<ui::TagFlowEditor*>();
            return editor && !editor->widgets().empty() && editor->widgets().front()->frame->isVisible();
        }));
        if (editor) {
            const auto& chips = editor->widgets();
            s.chip_height = chips.front()->frame->height();
            // Side by side, none over its neighbour.
            for (size_t i = 1; i < chips.size(); ++i) {
                if (chips[i]->slot.y() == chips[i - 1]->slot.y()) {
                    EXPECT_GT(chips[i]->frame->x(), chips[i - 1]->frame->geometry().right()) << i;
                }
            }
        }
        return s;
    };
    const Sizes at_100 = measure();
    EXPECT_EQ(at_100.color_badge, QSize(130, 36));
    EXPECT_EQ(at_100.days_emoji, QSize(16, 16));
    EXPECT_EQ(at_100.tags_column, 160);
    EXPECT_EQ(at_100.chip_height, 32);

    shell::apply_live_scale(2.0);
    ASSERT_TRUE(settled());
    const Sizes at_200 = measure();
    EXPECT_EQ(at_200.color_badge, at_100.color_badge * 2);
    EXPECT_EQ(at_200.days_emoji, at_100.days_emoji * 2);
    EXPECT_EQ(at_200.tags_column, at_100.tags_column * 2);
    EXPECT_DOUBLE_EQ(at_200.title, at_100.title * 2);
    EXPECT_DOUBLE_EQ(at_200.legend, at_100.legend * 2);
    EXPECT_DOUBLE_EQ(at_200.axis, at_100.axis * 2);
    EXPECT_EQ(at_200.chip_height, at_100.chip_height * 2);
    save_artefact(app.get(), QStringLiteral("self_drawn_at_200"));

    shell::apply_live_scale(0.8);
    ASSERT_TRUE(settled());
    const Sizes at_80 = measure();
    // Texts measured in the new fonts: within a few pixels of the scale.
    EXPECT_NEAR(at_200.columns, at_100.columns * 2, at_100.columns * 2 * 0.02);
    EXPECT_NEAR(at_80.columns, at_100.columns * 0.8, at_100.columns * 0.8 * 0.02);
    EXPECT_EQ(at_80.tags_column, 128);
    EXPECT_EQ(at_80.chip_height, 26);
}

TEST_F(LiveScaleTest, TheReportSidebarsLabelsAreInTheSettingsSidebarsSize) {
    auto app = start_shown_app();
    ASSERT_TRUE(app->started());
    const auto open = [&](const std::string& n) {
        app->show_frame(n);
        app->timers().advance(std::chrono::milliseconds(2000));
        return eventually([&] { return app->current_page_name.value_or("") == n; });
    };
    ASSERT_TRUE(open("SettingsPage"));
    auto* settings = dynamic_cast<ui::SettingsPage*>(app->pages.built("SettingsPage"));
    ASSERT_NE(settings, nullptr);
    QWidget* settings_item = settings->nav_button("display_ui");
    ASSERT_NE(settings_item, nullptr);
    ASSERT_TRUE(open("ReportsPage"));
    auto* reports = dynamic_cast<ui::ReportsPage*>(app->pages.built("ReportsPage"));
    ASSERT_NE(reports, nullptr);
    for (const auto& v : ui::ReportsPage::VIEWS) {
        QWidget* b = reports->nav_btns.at(v[0]);
        b->ensurePolished();
        EXPECT_EQ(QFontInfo(b->font()).pixelSize(), QFontInfo(settings_item->font()).pixelSize()) << v[0];
    }
}

}  // namespace
}  // namespace tw::test
