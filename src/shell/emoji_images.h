#pragma once
// Colour emoji as images from the offline set in assets/emojis. Both caches
// live for the whole run. UI thread only.
#include <QPixmap>
#include <QSize>
#include <QString>
#include <filesystem>

namespace tw::shell {

// A widget image of exactly `size`; drawn with the emoji font when the file
// is missing or unreadable.
QPixmap get_local_emoji(const QString& emoji, QSize size = QSize(24, 24));
inline QPixmap get_local_emoji(const QString& emoji, int px) {
    return get_local_emoji(emoji, QSize(px, px));
}
// An image for the picture column of a table row; null when the file is
// missing or unreadable (no drawn fallback).
QPixmap get_emoji_photo(const QString& emoji, QSize size = QSize(22, 22));

// The folder of the offline set.
std::filesystem::path emoji_dir();

namespace seam {
// Points the offline set at another folder (empty: back to the shipped one).
void set_emoji_dir(const std::filesystem::path& dir);
}  // namespace seam

}  // namespace tw::shell
