#include "platform/qt/emoji_render.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

namespace tw::platform {

namespace {

QFont pick_font(int height, double fill) {
    const QStringList families = QFontDatabase::families();
    QFont f;
    if (families.contains(EMOJI_FONT_FAMILY)) {
        f = QFont(EMOJI_FONT_FAMILY);
        f.setPixelSize(std::max(1, static_cast<int>(height * fill)));
    } else if (families.contains(QStringLiteral("Noto Sans CJK TC"))) {
        f = QFont(QStringLiteral("Noto Sans CJK TC"));
        f.setPixelSize(std::max(1, static_cast<int>(height * 0.6)));
    } else {
        f.setPixelSize(std::max(1, static_cast<int>(height * 0.6)));
    }
    return f;
}

}  // namespace

QImage render_emoji(const QString& emoji, QSize size, double fill) {
    if (size.width() <= 0 || size.height() <= 0) return {};
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const QFont font = pick_font(size.height(), fill);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setFont(font);
    p.setPen(Qt::black);  // only used where the font has no colour glyphs
    const QFontMetricsF fm(font);
    const QRectF box = fm.boundingRect(emoji);
    const qreal x = (size.width() - box.width()) / 2.0 - box.left();
    const qreal y = (size.height() - box.height()) / 2.0 - box.top();
    p.drawText(QPointF(x, y), emoji);
    p.end();
    return img;
}

QString emoji_image_name(const QString& emoji) {
    QStringList parts;
    for (const char32_t cp : emoji.toUcs4())
        if (cp != 0xFE0F) parts << QString::number(static_cast<uint>(cp), 16);
    return QStringLiteral("emoji_u") + parts.join(u'-') + QStringLiteral(".png");
}

}  // namespace tw::platform
