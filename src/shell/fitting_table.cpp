/*
 * Sizes table columns to their contents once and then fixes them, in place of the header's own
 * continuous fitting. hold picks the columns and resets the measurements, measure widens them over
 * a range of rows, and fix applies the result, so they must run in that order. fix also leaves the
 * column list on the header, from which refit can repeat the work without the earlier object.
 */
#include "shell/fitting_table.h"

#include <QAbstractItemDelegate>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <algorithm>

namespace tw::shell {
namespace {

// The option the view itself hands its delegates (the view's font, its
// style sheet's padding); Qt keeps the call for subclasses.
struct OptionOf : QTableView {
    // The protected member has to be named through a subclass, but the pointer's type belongs to
    // the base class, so it can be called on a plain QTableView. No OptionOf is ever created.
    static void init(const QTableView* view, QStyleOptionViewItem* option) {
        (view->*(&OptionOf::initViewItemOption))(option);
    }
};

// The fitted columns, on the header, so a scale change can fit them again.
constexpr const char* P_FITTED = "tw_fitted_columns";

}  // namespace

void ColumnFit::hold(QTableView* view) {
    QHeaderView* head = view->horizontalHeader();
    for (int c = 0; c < head->count(); ++c)
        if (head->sectionResizeMode(c) == QHeaderView::ResizeToContents && !fit_.contains(c))
            fit_.push_back(c);
    // Stops the header from fitting these columns by itself. Their mode no longer marks them
    // afterwards, so fit_ is what remembers them on a second call.
    for (int c : fit_)
        if (c < head->count()) head->setSectionResizeMode(c, QHeaderView::Interactive);
    widths_ = QList<int>(fit_.size(), 0);
    // Starts at -1 so that even an empty text, with advance 0, gets its cell measured once.
    widest_text_ = QList<int>(fit_.size(), -1);
}

void ColumnFit::measure(QTableView* view, int from, int to) {
    const int precision = view->horizontalHeader()->resizeContentsPrecision();
    // The limit counts from row 0, not from `from`: with a precision of 1000, rows 900 to 1200 are
    // measured only up to 999.
    const int last = precision < 0 ? to : std::min(to, precision);
    if (from >= last || fit_.isEmpty()) return;
    view->ensurePolished();
    QStyleOptionViewItem option;
    OptionOf::init(view, &option);
    const QFontMetrics base = view->fontMetrics();
    const QAbstractItemModel* model = view->model();
    for (qsizetype k = 0; k < fit_.size(); ++k) {
        if (fit_[k] >= model->columnCount()) continue;
        for (int r = from; r < last; ++r) {
            if (view->isRowHidden(r)) continue;
            const QModelIndex i = model->index(r, fit_[k]);
            // Cells that look alike differ only by their text: one no wider
            // than a measured one cannot need more room.
            const QVariant font = i.data(Qt::FontRole);
            const bool plain = !i.data(Qt::DecorationRole).isValid();
            const QString text = i.data(Qt::DisplayRole).toString();
            const int adv = font.isValid() ? QFontMetrics(font.value<QFont>()).horizontalAdvance(text)
                                           : base.horizontalAdvance(text);
            // With plain texts 40, 30 and 55 wide, only the first and third reach the costlier
            // sizeHint. A cell with a decoration is measured every time and leaves the text mark
            // alone.
            if (plain && adv <= widest_text_[k]) continue;
            if (plain) widest_text_[k] = adv;
            widths_[k] = std::max(widths_[k], view->itemDelegateForIndex(i)->sizeHint(option, i).width());
        }
    }
}

void ColumnFit::fix(QTableView* view) {
    QHeaderView* head = view->horizontalHeader();
    for (qsizetype k = 0; k < fit_.size(); ++k) {
        const int c = fit_[k];
        if (c >= head->count()) continue;
        // The grid line takes one pixel of the section. The header's own hint counts as well:
        // cells of 80 under a header needing 95 give 95.
        const int cells = view->showGrid() ? widths_[k] + 1 : widths_[k];
        const int w = std::clamp(std::max(cells, head->sectionSizeHint(c)), head->minimumSectionSize(),
                                 head->maximumSectionSize());
        head->setSectionResizeMode(c, QHeaderView::Fixed);
        head->resizeSection(c, w);
    }
    head->setProperty(P_FITTED, QVariant::fromValue(fit_));
}

void ColumnFit::refit(QTableView* view) {
    const QVariant fitted = view->horizontalHeader()->property(P_FITTED);
    if (!fitted.isValid()) return;
    ColumnFit fit;
    // Filled in directly, as hold would not find columns that fix has already set to Fixed.
    fit.fit_ = fitted.value<QList<int>>();
    fit.widths_ = QList<int>(fit.fit_.size(), 0);
    fit.widest_text_ = QList<int>(fit.fit_.size(), -1);
    fit.fit_all(view);
}

void ColumnFit::fit_all(QTableView* view) {
    measure(view, 0, view->model()->rowCount());
    fix(view);
}

}  // namespace tw::shell
