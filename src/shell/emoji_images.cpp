/*
 * Turns an emoji into a pixmap of a requested size by reading its image file from the emoji folder
 * and scaling it. When no file can be read, get_local_emoji draws the emoji instead, while
 * get_emoji_photo gives a null pixmap. The two keep separate caches, both keyed by emoji and size.
 * Only get_local_emoji records its pixmaps in sources(), the table that emoji_source searches.
 */
#include "shell/emoji_images.h"

#include <QHash>
#include <QImage>
#include <QImageReader>
#include <optional>

#include "platform/qt/emoji_render.h"
#include "shell/emoji_source.h"
#include "shell/emoji_text.h"
#include "store/config.h"

namespace tw::shell {

namespace {

std::optional<std::filesystem::path>& dir_override() {
    static std::optional<std::filesystem::path> d;
    return d;
}

QImage read_scaled(const QString& emoji, QSize size) {
    const std::filesystem::path file = emoji_dir() / emoji_file_name(emoji).toStdString();
    QImageReader reader(QString::fromStdString(file.string()));
    QImage img = reader.read();
    if (img.isNull()) return {};
    return img.convertToFormat(QImage::Format_ARGB32)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// What each image handed out was drawn from, by its cache key, so a scale
// change can draw it again at another size rather than stretch it.
struct Source {
    QString emoji;
    QSize size;
};
QHash<qint64, Source>& sources() {
    static QHash<qint64, Source> s;
    return s;
}

QString cache_key(const QString& emoji, QSize size) {
    return emoji + u'|' + QString::number(size.width()) + u'x' + QString::number(size.height());
}

}  // namespace

std::filesystem::path emoji_dir() {
    if (dir_override()) return *dir_override();
    return config::ASSETS_DIR() / "emojis";
}

void seam::set_emoji_dir(const std::filesystem::path& dir) {
    if (dir.empty())
        dir_override().reset();
    else
        dir_override() = dir;
}

QPixmap get_local_emoji(const QString& emoji, QSize size) {
    static QHash<QString, QPixmap> cache;
    // Raised before the key is built, so 0x24 and 1x24 share one cache entry and nothing is scaled
    // to an empty size.
    size = size.expandedTo(QSize(1, 1));
    const QString key = cache_key(emoji, size);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QImage img = read_scaled(emoji, size);
    if (img.isNull()) img = platform::render_emoji(emoji, size);
    QPixmap pm = QPixmap::fromImage(img);
    cache.insert(key, pm);
    // Copies of a pixmap share its cache key, so emoji_source recognises a copy too; one that has
    // been painted on since has a new key and is no longer found.
    sources().insert(pm.cacheKey(), {emoji, size});
    return pm;
}

bool emoji_source(const QPixmap& pm, QString* emoji, QSize* size) {
    if (pm.isNull()) return false;
    const auto it = sources().constFind(pm.cacheKey());
    if (it == sources().constEnd()) return false;
    *emoji = it->emoji;
    *size = it->size;
    return true;
}

QPixmap get_emoji_photo(const QString& emoji, QSize size) {
    static QHash<QString, QPixmap> cache;
    const QString key = cache_key(emoji, size);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    const QImage img = size.isEmpty() ? QImage() : read_scaled(emoji, size);
    QPixmap pm = img.isNull() ? QPixmap() : QPixmap::fromImage(img);
    // A null result is stored as well, so a missing file is not looked for again on the next call.
    cache.insert(key, pm);
    return pm;
}

}  // namespace tw::shell
