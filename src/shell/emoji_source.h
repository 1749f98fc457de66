#pragma once
// What an emoji image handed out by get_local_emoji was drawn from, so a
// scale change can draw it again at another size rather than stretch it.
#include <QPixmap>
#include <QSize>
#include <QString>

namespace tw::shell {

// The emoji and size `pm` (or a copy of it) was drawn from; false for any
// other image.
bool emoji_source(const QPixmap& pm, QString* emoji, QSize* size);

}  // namespace tw::shell
