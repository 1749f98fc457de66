#pragma once
// The interface scale: the widgets grow or shrink by it, the window does not.
// The scale saved in the settings is applied at start, before the first
// widget is made (startup.h); a change after that grows or shrinks the open
// windows in place. Either way it reaches the application font, the fonts,
// fixed sizes and layout spacing widgets were given, the pixel sizes in their
// style sheets, table columns and rows, icon sizes, emoji images, and the
// columns fitted to their cells; widgets shown later get it on their first
// showing, so a page looks the same whether the scale came before or after it.
//
// Each size is kept as the code gave it (its 100% value) the first time it is
// scaled, and every scale is computed from that, so going back is exact. The
// widgets on screen are scaled first and the rest follow in slices behind the
// window's drawing, so the window keeps answering.
#include <QList>
#include <QSize>
#include <functional>

class QAbstractButton;
class QFont;
class QHeaderView;
class QLabel;
class QObject;
class QPixmap;
class QString;
class QWidget;

namespace tw::shell {

// The scale the widgets carry over what the code gave them (1.0 = 100%).
double live_scale_factor();
// Applies `scale` (1.2 = 120%) to every open widget and every later one:
// the widgets on screen first, the rest in slices after.
void apply_live_scale(double scale);
// True once the last change has reached every widget.
bool live_scale_settled();
// Runs `fn` once the change under way has reached every widget (at once
// when none is), unless `context` is gone by then. For sizes measured from
// the fonts, which must be measured again in the new ones.
void after_live_scale(QObject* context, std::function<void()> fn);
// Back to 100%.
void reset_live_scale();
// A size in pixels as the code gives it, at the live factor.
int scaled_px(int px);
// Fixes `w`'s width at `px` as the code gives it at 100%: at the live scale
// now and after every change. For widths set again on widgets already shown.
void set_scaled_fixed_width(QWidget* w, int px);
// The same for both sides.
void set_scaled_fixed_size(QWidget* w, QSize px);
// The same for a minimum width alone.
void set_scaled_minimum_width(QWidget* w, int px);
// The same for a fixed height alone.
void set_scaled_fixed_height(QWidget* w, int px);
// Gives button `b` the emoji image `emoji` as its icon, `base` large at
// 100%: drawn at the scale `b` carries now, and again after every change.
void set_scaled_emoji_icon(QAbstractButton* b, const QString& emoji, QSize base);
// Gives label `l` the emoji image `emoji`, `base` large at 100%: drawn at the
// scale `l` carries now, and again after every change.
void set_scaled_emoji_pixmap(QLabel* l, const QString& emoji, QSize base);
// Gives label `l` the image `draw` makes at a scale (1.0 = its size at 100%):
// drawn at the scale `l` carries now, and again after every change, until
// the code gives the label another image.
void set_scaled_pixmap(QLabel* l, std::function<QPixmap(double scale)> draw);
// Columns `columns` of `h` are fitted to their cells by the code itself,
// measured in the fonts of the scale in use at every fill: a change leaves
// their widths to the code's next fill.
void set_fitted_columns(QHeaderView* h, const QList<int>& columns);
// Gives `w` a font of `pt` points as the code gives it at 100%: at the live
// scale now and after every change.
void set_scaled_point_size(QWidget* w, double pt);
// The size the code gave `font` at 100% (points; pixels for a font sized in
// pixels): its own, or the one the scaled font it was copied from was scaled
// from. A size derived from another font's is reckoned from this, so the
// scale reaches it once, as it reaches a size the code gives outright.
double code_font_size(const QFont& font);

}  // namespace tw::shell
