#include "shell/table_style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <functional>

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

// Widest text of each column in `fit`; `cell(row, col, role)` answers a
// cell's text, or its own font (invalid when it has none).
void fit_header_columns(QAbstractItemView* view, QHeaderView* header, int rows,
                        std::initializer_list<int> fit, int stretch,
                        const std::function<QVariant(int, int, int)>& cell) {
    view->ensurePolished();
    header->ensurePolished();
    const QFontMetrics base = view->fontMetrics();
    // The view's own text margins each side, and a little air.
    const int pad = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 16;
    header->setStretchLastSection(false);
    for (int col : fit) {
        int w = header->sectionSizeHint(col);
        for (int r = 0; r < rows; ++r) {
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
}

}  // namespace

void fit_columns(QTreeWidget* tree, std::initializer_list<int> fit, int stretch) {
    fit_header_columns(tree, tree->header(), tree->topLevelItemCount(), fit, stretch,
                       [tree](int r, int c, int role) { return tree->topLevelItem(r)->data(c, role); });
}

void fit_columns(QTableWidget* table, std::initializer_list<int> fit, int stretch) {
    fit_header_columns(table, table->horizontalHeader(), table->rowCount(), fit, stretch,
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
    const QString sheet =
        QStringLiteral(
            "QTableView, QTreeView { font-family:'%1'; font-size:14pt; background:#FFFFFF; border:none;"
            " alternate-background-color:%3; selection-background-color:%2; selection-color:#FFFFFF; }"
            "QHeaderView::section { font-family:'%1'; font-size:13pt; font-weight:bold; background:#B0BEC5;"
            " color:#1F2937; border:1px solid #90A4AE; }"
            "QHeaderView::section:hover { background:#9FB0BA; }"
            "QComboBox { background:#FFFFFF; color:#000000; selection-background-color:#FFFFFF;"
            " selection-color:#000000; }"
            "QComboBox:disabled { background:#E0E0E0; }"
            "QComboBox QAbstractItemView { font-family:'%1'; font-size:%4pt; }")
            .arg(font, theme, QString::fromLatin1(ZEBRA_EVEN), QString::number(shell::FONT_M.size));
    app->setStyleSheet(app->styleSheet() + sheet);
}

}  // namespace tw::shell
