#pragma once
// Building blocks of the piece list's rows.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <functional>

namespace tw::ui {

inline QLabel* cell_label(const QString& text, QWidget* parent, const QString& style = {}) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}

// A cell of a row: a plain frame that reports clicks.
class Cell : public QFrame {
public:
    explicit Cell(QWidget* parent) : QFrame(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(2, 0, 2, 0);
        h->setSpacing(2);
    }
    std::function<void()> on_click;
    QHBoxLayout* lay() { return static_cast<QHBoxLayout*>(layout()); }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && on_click) on_click();
        QFrame::mouseReleaseEvent(e);
    }
};

}  // namespace tw::ui
