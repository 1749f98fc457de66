#include "shell/table_style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <utility>

#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "store/config.h"

namespace tw::shell {
namespace {

// Stripes by row position: Qt's views paint the alternate colour themselves.
class ZebraInstaller : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::Polish) {
            if (auto* view = qobject_cast<QAbstractItemView*>(obj);
                view && !view->property("tw_zebra").isValid()) {
                view->setProperty("tw_zebra", true);
                view->setAlternatingRowColors(true);
                QPalette pal = view->palette();
                pal.setColor(QPalette::Base, QColor(QString::fromLatin1(ZEBRA_ODD)));
                pal.setColor(QPalette::AlternateBase, QColor(QString::fromLatin1(ZEBRA_EVEN)));
                view->setPalette(pal);
                if (auto* table = qobject_cast<QTableView*>(view))
                    table->verticalHeader()->setDefaultSectionSize(40);
            }
        }
        return false;
    }
};

// The columns fitted to their text, on the header: the interface scale
// leaves them alone, and they are fitted again in the new fonts.
constexpr const char* P_TEXT_FITTED = "tw_text_fitted_columns";
constexpr const char* P_TEXT_FIT = "tw_text_fit";

// Fits a view's columns again once a change of the interface scale has
// reached every widget: measured in the new fonts, as a start at that scale
// measures them, rather than scaled from widths measured in the old ones.
class TextFit : public QObject {
public:
    TextFit(QAbstractItemView* view, std::function<void()> fit)
        : QObject(view), view_(view), fit_(std::move(fit)) {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == view_ && e->type() == QEvent::FontChange && !queued_) {
            queued_ = true;
            after_live_scale(this, [this] {
                queued_ = false;
                fit_();
            });
        }
        return false;
    }

private:
    QAbstractItemView* view_;
    std::function<void()> fit_;
    bool queued_ = false;
};

// Widest text of each column in `fit`; `cell(row, col, role)` answers a
// cell's text, or its own font (invalid when it has none); `rows()` the
// number of rows.
void fit_header_columns(QAbstractItemView* view, QHeaderView* header, const std::function<int()>& rows,
                        const QList<int>& fit, int stretch,
                        const std::function<QVariant(int, int, int)>& cell,
                        const std::function<void()>& fitted = {}) {
    view->ensurePolished();
    header->ensurePolished();
    const QFontMetrics base = view->fontMetrics();
    // The view's own text margins each side, and a little air.
    const int pad = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 16;
    header->setStretchLastSection(false);
    for (int col : fit) {
        int w = header->sectionSizeHint(col);
        for (int r = 0, n = rows(); r < n; ++r) {
            const QString t = cell(r, col, Qt::DisplayRole).toString();
            if (t.isEmpty()) continue;
            const QVariant f = cell(r, col, Qt::FontRole);
            const int adv =
                f.isValid() ? QFontMetrics(f.value<QFont>()).horizontalAdvance(t) : base.horizontalAdvance(t);
            w = std::max(w, adv + pad);
        }
        header->setSectionResizeMode(col, QHeaderView::Interactive);
        header->resizeSection(col, w);
    }
    header->setSectionResizeMode(stretch, QHeaderView::Stretch);
    header->setProperty(P_TEXT_FITTED, QVariant::fromValue(fit));
    if (fitted) fitted();
    if (view->property(P_TEXT_FIT).isValid()) return;
    view->setProperty(P_TEXT_FIT, true);
    new TextFit(view, [view, header, rows, fit, stretch, cell, fitted] {
        fit_header_columns(view, header, rows, fit, stretch, cell, fitted);
    });
}

// The point sizes of the table look: rows in 14 pt, headings in 13 pt, a
// drop-down's list in the shell's middle size. Given to each view once, when
// it is first polished; a size from a style sheet of its own still wins.
class TableFonts : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::Polish && obj->isWidgetType()) give_font(static_cast<QWidget*>(obj));
        return false;
    }
    static void give_font(QWidget* w) {
        auto* view = qobject_cast<QAbstractItemView*>(w);
        if (!view || view->property("tw_table_font").isValid()) return;
        view->setProperty("tw_table_font", true);
        if (qobject_cast<QHeaderView*>(view))
            set_scaled_point_size(view, 13);
        else if (in_drop_down(view))
            set_scaled_point_size(view, shell::FONT_M.size);
        else if (qobject_cast<QTableView*>(view) || qobject_cast<QTreeView*>(view))
            set_scaled_point_size(view, 14);
    }

private:
    static bool in_drop_down(const QWidget* w) {
        for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (qobject_cast<const QComboBox*>(p)) return true;
        return false;
    }
};

}  // namespace

void fit_columns(QTreeWidget* tree, std::initializer_list<int> fit, int stretch,
                 const std::function<void()>& fitted) {
    fit_header_columns(
        tree, tree->header(), [tree] { return tree->topLevelItemCount(); }, fit, stretch,
        [tree](int r, int c, int role) { return tree->topLevelItem(r)->data(c, role); }, fitted);
}

void fit_columns(QTableWidget* table, std::initializer_list<int> fit, int stretch) {
    fit_header_columns(
        table, table->horizontalHeader(), [table] { return table->rowCount(); }, fit, stretch,
        [table](int r, int c, int role) {
            const QTableWidgetItem* it = table->item(r, c);
            return it ? it->data(role) : QVariant();
        });
}

void install_zebra_rows(QApplication& app) {
    QPalette pal = app.palette();
    pal.setColor(QPalette::Base, QColor(QString::fromLatin1(ZEBRA_ODD)));
    pal.setColor(QPalette::AlternateBase, QColor(QString::fromLatin1(ZEBRA_EVEN)));
    app.setPalette(pal);
    app.installEventFilter(new ZebraInstaller(&app));
}

void apply_table_styles() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || app->property("tw_table_styles").isValid()) return;
    app->setProperty("tw_table_styles", true);
    const QString font = to_q(shell::FONT_FAMILY);
    const QString theme = to_q(config::theme().THEME_COLOR);
    // No sizes here: the sheet stays as it is when the scale changes (a new
    // program-wide sheet restyles every widget at once); the sizes are the
    // widgets' own fonts (TableFonts).
    const QString sheet =
        QStringLiteral(
            "QTableView, QTreeView { font-family:'%1'; background:#FFFFFF; border:none;"
            " alternate-background-color:%3; selection-background-color:%2; selection-color:#FFFFFF; }"
            "QHeaderView::section { font-family:'%1'; font-weight:bold; background:#B0BEC5;"
            " color:#1F2937; border:1px solid #90A4AE; }"
            "QHeaderView::section:hover { background:#9FB0BA; }"
            "QComboBox { background:#FFFFFF; color:#000000; selection-background-color:#FFFFFF;"
            " selection-color:#000000; }"
            "QComboBox:disabled { background:#E0E0E0; }"
            "QComboBox QAbstractItemView { font-family:'%1'; }")
            .arg(font, theme, QString::fromLatin1(ZEBRA_EVEN));
    auto* fonts = new TableFonts(app);
    app->installEventFilter(fonts);
    for (QWidget* w : QApplication::allWidgets())
        if (w->testAttribute(Qt::WA_WState_Polished)) fonts->give_font(w);
    app->setStyleSheet(app->styleSheet() + sheet);
}

}  // namespace tw::shell
