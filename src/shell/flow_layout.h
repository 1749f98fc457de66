#pragma once
// A row of controls that goes on to another line when the width runs out,
// so a bar of buttons never makes its page wider than the window. Items
// that grow sideways share what is left of their line.
#include <QHBoxLayout>
#include <QLayout>
#include <QList>

namespace tw::shell {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // A group of controls kept on one line: a row of its own, added as the
    // next item, with `spacing` between its controls (the style's when -1).
    QHBoxLayout* add_group(int spacing = -1);

private:
    // Lays the items out in `rect` (only measures when `place` is false);
    // answers the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
};

}  // namespace tw::shell
