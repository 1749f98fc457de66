#include "platform/qt/fonts.h"

#include <QFont>
#include <QStringList>

#include "platform/qt/emoji_render.h"

namespace tw::platform {

void register_fonts() {
    const QString ui = QStringLiteral("Microsoft JhengHei UI");
    const QString cjk = QStringLiteral("Noto Sans CJK TC");
    // Emoji fall back to the colour font rather than a monochrome outline.
    QFont::insertSubstitutions(ui, QStringList{cjk, EMOJI_FONT_FAMILY});
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), cjk);
    QFont::insertSubstitution(QStringLiteral("Segoe UI Emoji"), EMOJI_FONT_FAMILY);
}

}  // namespace tw::platform
