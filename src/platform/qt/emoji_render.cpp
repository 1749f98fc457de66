/*
 * Renders one emoji in two passes, first onto an oversized scratch canvas, then, cropped to its
 * visible pixels, into the middle of the result. The font is picked from the installed families on
 * each call, so a QGuiApplication must exist. The image name is computed apart from the drawing,
 * from the code points alone.
 */
#include "platform/qt/emoji_render.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <algorithm>

namespace tw::platform {

namespace {

QFont pick_font(int height, double fill) {
    const QStringList families = QFontDatabase::families();
    QFont f;
    if (families.contains(EMOJI_FONT_FAMILY)) {
        f = QFont(EMOJI_FONT_FAMILY);
        // setPixelSize needs a positive size, hence the floor of 1. The product is cut, not
        // rounded: height 64 at fill 0.7 is 44.8, so 44 pixels.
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
    // The font's measured box is not to be trusted for every glyph (symbols
    // whose default look is text come out shifted), so draw on a roomy
    // canvas, find what was drawn and centre that.
    QImage canvas(size * 3, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds arbitrary pixels; the scan below needs alpha 0 wherever nothing was
    // drawn.
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(Qt::black);  // only used where the font has no colour glyphs
        p.drawText(QRectF(QPointF(0, 0), QSizeF(canvas.size())), Qt::AlignCenter, emoji);
    }
    // Inverted start values, so the first visible pixel sets all four edges and right stays -1 on
    // a blank canvas.
    int left = canvas.width(), top = canvas.height(), right = -1, bottom = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return img;  // nothing drawn
    QImage drawn = canvas.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
    if (drawn.width() > size.width() || drawn.height() > size.height())
        drawn = drawn.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&img);
    // A 40 by 50 glyph in a 64 by 64 image lands at (12, 7).
    p.drawImage(QPoint((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2), drawn);
    p.end();
    return img;
}

QString emoji_image_name(const QString& emoji) {
    QStringList parts;
    // toUcs4 joins surrogate pairs, so U+1F44D U+1F3FD gives "emoji_u1f44d-1f3fd.png".
    for (const char32_t cp : emoji.toUcs4())
        if (cp != 0xFE0F) parts << QString::number(static_cast<uint>(cp), 16);
    return QStringLiteral("emoji_u") + parts.join(u'-') + QStringLiteral(".png");
}

}  // namespace tw::platform
