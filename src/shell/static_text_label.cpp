#include "shell/static_text_label.h"

#include <QPainter>
#include <QStyle>
#include <cmath>

namespace tw::shell {

bool StaticTextLabel::one_plain_line() const {
    if (wordWrap() || !pixmap().isNull() || !picture().isNull() || movie()) return false;
    if (textFormat() != Qt::PlainText && (textFormat() != Qt::AutoText || Qt::mightBeRichText(text())))
        return false;
    // An empty label is QLabel's too: it costs nothing to measure or draw.
    const QString& t = text();
    return !t.isEmpty() && !t.contains(u'\n') && !t.contains(QChar::LineSeparator);
}

const QStaticText& StaticTextLabel::prepared() const {
    const QFont f = font();
    if (!static_ok_ || static_for_ != text() || !(static_font_ == f)) {
        static_for_ = text();
        static_font_ = f;
        static_.setTextFormat(Qt::PlainText);
        static_.setText(static_for_);
        static_.prepare(QTransform(), f);
        static_ok_ = true;
    }
    return static_;
}

// What QLabel asks for one line of text: the text's own box, the margin on
// each side and whatever the frame, the style's padding and the contents
// margins take, never under the set minimum.
QSize StaticTextLabel::text_hint() const {
    const QSizeF t = prepared().size();
    const QSize text_size(static_cast<int>(std::ceil(t.width())), static_cast<int>(std::ceil(t.height())));
    const QSize around = size() - contentsRect().size() + QSize(2 * margin(), 2 * margin());
    return (text_size + around).expandedTo(minimumSize());
}

QSize StaticTextLabel::sizeHint() const {
    return one_plain_line() ? text_hint() : QLabel::sizeHint();
}

QSize StaticTextLabel::minimumSizeHint() const {
    return one_plain_line() ? text_hint() : QLabel::minimumSizeHint();
}

void StaticTextLabel::paintEvent(QPaintEvent* e) {
    if (!one_plain_line()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    drawFrame(&p);
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QStaticText& st = prepared();
    const Qt::Alignment al = QStyle::visualAlignment(layoutDirection(), alignment());
    const qreal w = st.size().width();
    const int h = static_cast<int>(std::ceil(st.size().height()));
    qreal x = r.left();
    if (al & Qt::AlignHCenter)
        x = r.left() + (r.width() - w) / 2;
    else if (al & Qt::AlignRight)
        x = r.left() + r.width() - w;
    int y = r.top();
    if (al & Qt::AlignVCenter)
        y = r.top() + (r.height() - h) / 2;
    else if (al & Qt::AlignBottom)
        y = r.top() + r.height() - h;
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    p.drawStaticText(QPointF(x, y), st);
}

}  // namespace tw::shell
