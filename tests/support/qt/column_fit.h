#pragma once
// Checks on tables that fit columns to their contents: every cell shows
// whole, and a delegate that counts how often the view measures a cell.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <string>

namespace tw::test {

// A cell measured: what a column fitted to its contents costs.
class CountingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++calls;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    mutable int calls = 0;
};

// Every cell of column `col` is wide enough for its text and the view's text
// margins: nothing elided.
inline void expect_cells_whole(QTableView* view, int col, const std::string& where = {}) {
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const QAbstractItemModel* m = view->model();
    const QFontMetrics fm = view->fontMetrics();
    for (int r = 0; r < m->rowCount(); ++r) {
        const QString t = m->index(r, col).data().toString();
        ASSERT_LE(fm.horizontalAdvance(t) + margins, view->horizontalHeader()->sectionSize(col))
            << where << " row " << r << " column " << col << ": " << t.toStdString();
    }
}

}  // namespace tw::test
