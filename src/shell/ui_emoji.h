#pragma once
// Colour emoji on widgets. The widget toolkit draws emoji with whatever font
// it finds, so once at start-up `install()` changes how widgets show them:
// labels and buttons show their text's first colour emoji as an image at the
// left (from the offline set); check boxes, radio buttons, window titles,
// native message boxes and table cells lose their colour emoji. Drop-down
// values are never touched, because the program compares them.
#include <QFont>
#include <QPixmap>
#include <QString>

class QWidget;
class QLabel;

namespace tw::shell::ui_emoji {

// Installs the handling on the application (fonts, event filter, table cell
// delegate); a second call does nothing. Needs the QApplication.
void install();
bool installed();

// Sets a label's or button's text by the rule at once (instead of waiting for
// the widget to be polished or painted). `font` sizes the automatic icon
// (the widget's own font when null).
void set_text(QWidget* w, const QString& text, const QFont* font = nullptr);
// Sets a label's or button's text with a program-given image: only the text
// is cleaned, the image stays.
void set_text_with_image(QWidget* w, const QString& text, const QPixmap& image);
// Applies the rule to whatever text the widget holds now.
void apply(QWidget* w);
// Leaves a widget's text as it is (a segmented choice whose text the program
// compares, for instance).
void keep_text(QWidget* w);
// True while the widget shows an icon made by this handling.
bool has_auto_icon(const QWidget* w);
// The image a label shows left of its text (null when none).
QPixmap label_image(const QLabel* label);

}  // namespace tw::shell::ui_emoji
