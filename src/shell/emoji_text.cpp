/*
 * Finds colour emoji in text and takes them out, in two ways. split_color_emoji matches whole
 * sequences with one regular expression and then tidies each line; strip_color_emoji and
 * emoji_cell_text build on it. strip_emoji instead drops single code points by range, which also
 * takes symbols that the expression leaves as text. The remaining functions measure text, size
 * icons and name image files.
 */
#include "shell/emoji_text.h"

#include <algorithm>
#include <cmath>

#include "platform/qt/emoji_render.h"

namespace tw::shell {

namespace {

// Characters coloured by default, optionally followed by U+FE0F.
constexpr const char* DEFAULT_COLOURED =
    "\\x{231A}\\x{231B}\\x{23E9}-\\x{23EC}\\x{23F0}\\x{23F3}\\x{25FD}\\x{25FE}\\x{2614}\\x{2615}"
    "\\x{2648}-\\x{2653}\\x{267F}\\x{2693}\\x{26A1}\\x{26AA}\\x{26AB}\\x{26BD}\\x{26BE}\\x{26C4}"
    "\\x{26C5}\\x{26CE}\\x{26D4}\\x{26EA}\\x{26F2}\\x{26F3}\\x{26F5}\\x{26FA}\\x{26FD}\\x{2705}"
    "\\x{270A}\\x{270B}\\x{2728}\\x{274C}\\x{274E}\\x{2753}-\\x{2755}\\x{2757}\\x{2795}-\\x{2797}"
    "\\x{27B0}\\x{27BF}\\x{2B1B}\\x{2B1C}\\x{2B50}\\x{2B55}";
// Text symbols that are colour emoji only with U+FE0F.
constexpr const char* WITH_SELECTOR =
    "\\x{00A9}\\x{00AE}\\x{203C}\\x{2049}\\x{2122}\\x{2139}\\x{2194}-\\x{21AA}\\x{2300}-\\x{23FF}"
    "\\x{24C2}\\x{25AA}-\\x{25FE}\\x{2600}-\\x{27BF}\\x{2934}\\x{2935}\\x{2B05}-\\x{2B55}\\x{3030}"
    "\\x{303D}\\x{3297}\\x{3299}";

// A text symbol needs U+FE0F to match: U+26A0 alone stays, U+26A0 U+FE0F is taken. Likewise a
// digit matches only with U+20E3 behind it, so plain numbers survive. A pictograph and its joined
// parts go in one match, together with the U+200D between them.
QRegularExpression build_color_re() {
    const QString p =
        QStringLiteral("(?:[\\x{1F1E6}-\\x{1F1FF}]{2}") + QStringLiteral("|[0-9#*]\\x{FE0F}?\\x{20E3}") +
        QStringLiteral(
            "|[\\x{1F300}-\\x{1FAFF}]\\x{FE0F}?(?:\\x{200D}[\\x{1F300}-\\x{1FAFF}\\x{2600}-"
            "\\x{27BF}]\\x{FE0F}?)*") +
        QStringLiteral("|[") + QString::fromLatin1(DEFAULT_COLOURED) + QStringLiteral("]\\x{FE0F}?") +
        QStringLiteral("|[") + QString::fromLatin1(WITH_SELECTOR) + QStringLiteral("]\\x{FE0F}") +
        QStringLiteral(")\\x{20E3}?");
    QRegularExpression re(p, QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}

bool is_blank(QChar c) {
    return c == u' ' || c == u'\t';
}

// One line of a cleaned text: blank lines empty, inner runs of blanks after a
// non-blank character shortened to one, ends trimmed.
QString tidy_line(const QString& line) {
    bool only_blanks = std::all_of(line.begin(), line.end(), [](QChar c) { return c.isSpace(); });
    if (only_blanks) return {};
    QString out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size();) {
        // Taking the emoji out of "a 🎉 b" leaves two blanks, which shrink to one here. Leading
        // blanks are copied as they are and go with the final trim.
        if (is_blank(line[i]) && i > 0 && !line[i - 1].isSpace()) {
            qsizetype j = i;
            while (j < line.size() && is_blank(line[j])) ++j;
            if (j - i >= 2) {
                out += u' ';
                i = j;
                continue;
            }
        }
        out += line[i];
        ++i;
    }
    return out.trimmed();
}

}  // namespace

const QRegularExpression& COLOR_EMOJI_RE() {
    static const QRegularExpression re = build_color_re();
    return re;
}

EmojiSplit split_color_emoji(const QString& text) {
    const QRegularExpressionMatch first = COLOR_EMOJI_RE().match(text);
    // Returning early keeps the spacing of a text without emoji; only a text that lost something
    // is tidied.
    if (!first.hasMatch()) return {QString(), text};
    QString removed = text;
    removed.remove(COLOR_EMOJI_RE());
    // Tidied line by line, because trimming and shortening the whole text at once would not clean
    // the ends of inner lines.
    QStringList lines = removed.split(u'\n');
    for (QString& line : lines) line = tidy_line(line);
    return {first.captured(0), lines.join(u'\n')};
}

QString strip_color_emoji(const QString& text) {
    return split_color_emoji(text).text;
}

QString emoji_cell_text(const QString& text) {
    const EmojiSplit s = split_color_emoji(text);
    if (s.emoji.isEmpty()) return text;
    return s.text.trimmed().isEmpty() ? text : s.text;
}

QString strip_emoji(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Walks code points, as a pictograph above U+FFFF takes two QChars. A keycap such as 1️⃣
    // leaves its digit here, while split_color_emoji removes it whole.
    for (const char32_t cp : text.toUcs4()) {
        const bool drop = (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) ||
                          (cp >= 0x231A && cp <= 0x23FA) || cp == 0x2139 || cp == 0x24C2 || cp == 0x2B50 ||
                          cp == 0x2B55 || cp == 0x2934 || cp == 0x2935 || cp == 0xFE0F || cp == 0x200D ||
                          cp == 0x20E3;
        if (!drop) out += QString::fromUcs4(&cp, 1);
    }
    // Only runs of two or more blanks become one: a single line break keeps
    // a toast's second line.
    QString collapsed;
    collapsed.reserve(out.size());
    for (qsizetype i = 0; i < out.size();) {
        if (!out[i].isSpace()) {
            collapsed += out[i++];
            continue;
        }
        qsizetype end = i;
        while (end < out.size() && out[end].isSpace()) ++end;
        // Two line breaks in a row count as such a run and become one blank.
        collapsed += end - i >= 2 ? QChar(u' ') : out[i];
        i = end;
    }
    return collapsed.trimmed();
}

int display_length(const QString& text) {
    int n = 0;
    // Counts code points, not visible characters: "A中" gives 3, and a symbol followed by U+FE0F
    // gives 4.
    for (const char32_t cp : text.toUcs4()) n += cp > 0x7F ? 2 : 1;
    return n;
}

int emoji_icon_size(double point_size) {
    double pt = std::fabs(point_size);
    if (pt == 0) pt = 14;
    // 25 gives 32.5 and so 32, 15 gives 19.5 and so 20; 10 gives 13, which the clamp lifts to 14.
    const double v = std::nearbyint(pt * 1.3);  // default rounding mode: halves to even
    return std::clamp(static_cast<int>(v), 14, 64);
}

QString emoji_file_name(const QString& emoji) {
    return platform::emoji_image_name(emoji);
}

}  // namespace tw::shell
