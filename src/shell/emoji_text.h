#pragma once
// Pure text rules for emoji: which sequences are colour emoji, and how they are
// taken out of a text.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace tw::shell {

// One colour emoji sequence (flags, keycaps, pictographs with joined parts,
// the default-coloured symbols, and the text symbols followed by U+FE0F).
const QRegularExpression& COLOR_EMOJI_RE();

struct EmojiSplit {
    QString emoji;  // the first colour emoji, empty when there is none
    QString text;   // the text without colour emoji
};
// The first colour emoji and the text cleaned of every colour emoji; a text
// without any comes back unchanged.
EmojiSplit split_color_emoji(const QString& text);
QString strip_color_emoji(const QString& text);
// Table cells: the text without colour emoji, unless nothing but blanks would
// remain; then the cell keeps its emoji.
QString emoji_cell_text(const QString& text);

// Broad removal for toasts: every emoji-like character, then white space runs
// (line breaks too) collapsed to one blank, ends trimmed.
QString strip_emoji(const QString& text);

// Length of a text where every character above U+007F counts 2.
int display_length(const QString& text);

// Icon size in pixels for a font of `point_size` (14 when unknown, i.e. 0):
// x1.3, halves to even, clamped to 14..64.
int emoji_icon_size(double point_size);

// Image file name of an emoji: "emoji_u" + code points in lower-case hex
// joined by "-", U+FE0F left out, + ".png".
QString emoji_file_name(const QString& emoji);

}  // namespace tw::shell
