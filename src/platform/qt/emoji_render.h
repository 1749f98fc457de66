#pragma once
// Draws an emoji with the colour emoji font. Used both to make the shipped
// emoji image set at build time and as the fallback when an image is missing.
#include <QImage>
#include <QSize>
#include <QString>

namespace tw::platform {

inline const QString EMOJI_FONT_FAMILY = QStringLiteral("Noto Color Emoji");

// A transparent image of `size` with the emoji centred by what was drawn:
// the colour emoji font at `fill` (70 %) of the height, else the UI font at
// 60 %, else the default font. Never fails; an unknown glyph gives whatever
// the font draws.
QImage render_emoji(const QString& emoji, QSize size, double fill = 0.7);

// File name of an emoji's image: "emoji_u" + code points in lower-case hex
// joined by "-", U+FE0F left out, + ".png".
QString emoji_image_name(const QString& emoji);

}  // namespace tw::platform
