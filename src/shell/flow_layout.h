#pragma once
// A row of controls that goes on to another line when the width runs out,
// so a bar of buttons never makes its page wider than the window. Items
// that grow sideways share what is left of their line; on a line where
// none grows, an item aligned right (setAlignment) stands at its right end
// with the items after it.
#include <QHBoxLayout>
#include <QLayout>
#include <QList>

class QWidgetItem;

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

// A main part and a side part of a fixed width (a preview, a panel of
// options) at its right while the width holds both; narrower, the side part
// goes below the main part, so neither is cut and the page never has to be
// scrolled sideways for it.
class SideWrapLayout : public QLayout {
public:
    explicit SideWrapLayout(int spacing = 10);
    ~SideWrapLayout() override;

    // The main part takes the width the side part leaves.
    void set_main(QLayout* main);
    // Side by side the side part is placed in its row by `align`; below the
    // main part it stands at the left.
    void set_side(QWidget* side, Qt::Alignment align = {});
    // True while the side part stands beside the main part.
    bool side_by_side() const { return beside_; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    bool fits_beside(int width) const;
    int main_height(int width) const;
    int side_width() const;
    int side_height() const;

    QLayoutItem* main_ = nullptr;
    QWidgetItem* side_ = nullptr;
    Qt::Alignment side_align_;
    bool beside_ = true;
};

}  // namespace tw::shell
