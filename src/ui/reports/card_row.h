#pragma once
// A row of figure cards that wraps: as many equal cards to a row as the width
// holds with every card at its minimum (a figure is never cut), the rows kept
// even, so five cards too wide for a windowed screen stand three and two.
#include <QLayout>
#include <QList>

namespace tw::ui::reports {

class CardRow : public QLayout {
public:
    explicit CardRow(int spacing);
    ~CardRow() override;

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int i) const override { return items_.value(i); }
    QLayoutItem* takeAt(int i) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // Cards to a row at `width` (the layout's own margins included).
    int columns_for(int width) const;

private:
    // Places the cards in `rect` when `apply`; answers the height they take.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
};

}  // namespace tw::ui::reports
