#pragma once
// Columns sized to their contents, measured once per fill. A header column in
// ResizeToContents measures every row again each time a cell goes in, so a
// table filled row by row while shown costs the square of its rows; these
// columns are held at their width while the rows go in and fitted after.
#include <QList>
#include <QTableWidget>

class QTableView;

namespace tw::shell {

class ColumnFit {
public:
    // Before the rows go in: the view's ResizeToContents columns (and those
    // held by an earlier fill) keep their width while it fills.
    void hold(QTableView* view);
    // Rows [from, to) are in: their cells measured as the view sizes them,
    // down to the header's precision from the top. May be called in slices.
    void measure(QTableView* view, int from, int to);
    // The width ResizeToContents gives: the cells' or the heading's,
    // whichever is wider, within the header's bounds; fixed, as such a
    // column is.
    void fix(QTableView* view);
    // After a fill done in one go (held before it): measure every row, fix.
    void fit_all(QTableView* view);

    const QList<int>& columns() const { return fit_; }

    // The columns last fixed on `view` fitted again to every row, at the
    // view's fonts now: after a change of the interface scale.
    static void refit(QTableView* view);

private:
    QList<int> fit_;
    QList<int> widths_;
    QList<int> widest_text_;
};

// A table whose ResizeToContents columns are fitted once per fill.
class FittingTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

    void hold_fitted_columns() { fit_.hold(this); }
    void measure_rows(int from, int to) { fit_.measure(this, from, to); }
    void fix_fitted_columns() { fit_.fix(this); }
    // After a fill done in one go.
    void fit_filled_columns() { fit_.fit_all(this); }

private:
    ColumnFit fit_;
};

}  // namespace tw::shell
