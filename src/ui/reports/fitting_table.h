#pragma once
// A report view's table that measures its columns a slice of rows at a time.
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <algorithm>

namespace tw::ui::reports {

// A view's table that measures its columns a slice of rows at a time: the
// widths the header's ResizeToContents would find in one pass over up to
// its precision's rows, which on a year's thousand rows takes longer than
// a frame.
class FittingTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

    // Before the rows go in: a column sized to its contents is measured over
    // every row each time a cell is put in, so such columns keep their width
    // while the table fills.
    void hold_fitted_columns() {
        QHeaderView* head = horizontalHeader();
        fit_.clear();
        for (int c = 0; c < head->count(); ++c)
            if (head->sectionResizeMode(c) == QHeaderView::ResizeToContents) {
                head->setSectionResizeMode(c, QHeaderView::Interactive);
                fit_.push_back(c);
            }
        widths_ = QList<int>(fit_.size(), 0);
    }
    // Rows [from, to) are in: their cells measured, as the view sizes them,
    // down to the header's precision from the top.
    void measure_rows(int from, int to) {
        const int precision = horizontalHeader()->resizeContentsPrecision();
        const int last = precision < 0 ? to : std::min(to, precision);
        if (from >= last || fit_.isEmpty()) return;
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        for (qsizetype k = 0; k < fit_.size(); ++k)
            for (int r = from; r < last; ++r) {
                if (isRowHidden(r)) continue;
                const QModelIndex i = model()->index(r, fit_[k]);
                widths_[k] = std::max(widths_[k], itemDelegateForIndex(i)->sizeHint(option, i).width());
            }
    }
    // The width ResizeToContents gives: the cells' or the heading's,
    // whichever is wider, within the header's bounds; fixed, as such a
    // column is.
    void fix_fitted_columns() {
        QHeaderView* head = horizontalHeader();
        for (qsizetype k = 0; k < fit_.size(); ++k) {
            const int c = fit_[k];
            const int cells = showGrid() ? widths_[k] + 1 : widths_[k];
            const int w = std::clamp(std::max(cells, head->sectionSizeHint(c)), head->minimumSectionSize(),
                                     head->maximumSectionSize());
            head->setSectionResizeMode(c, QHeaderView::Fixed);
            head->resizeSection(c, w);
        }
    }

private:
    QList<int> fit_;
    QList<int> widths_;
};

}  // namespace tw::ui::reports
