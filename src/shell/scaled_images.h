#pragma once
// What the live scale and the emoji handling share: the emoji images the
// handling draws on labels and buttons are drawn again by it at a new scale,
// at the size a start at that scale shows.
#include <QSize>

class QWidget;

namespace tw::shell {

// The live factor `w` was last given (1.0 before a change reached it).
double widget_scale(const QWidget* w);
// The live factor `w`'s font carries: its own font's, or the one it inherits.
double font_scale(const QWidget* w);
// Gives button `b` an icon size of `base` at 100%: at the factor it carries
// now and after every change.
void set_scaled_icon_size(QWidget* b, QSize base);

namespace ui_emoji {

// True while the widget shows an emoji image this handling drew: its icon
// from the text, or one given with set_text_with_image.
bool has_own_image(const QWidget* w);
// Draws that image again at `factor` times its size at 100% (a button's
// icon size is left to the live scale); false when the widget shows none.
bool scale_image(QWidget* w, double factor);

}  // namespace ui_emoji
}  // namespace tw::shell
