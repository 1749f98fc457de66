// Draws every emoji of a list (one per line, UTF-8) into a folder as
// emoji_u<code points>.png, 72 x 72, from the colour emoji font.
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>

#include "platform/qt/emoji_render.h"

// Like the usual emoji image sets, the picture fills almost the whole square.
constexpr double FILL = 0.86;

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: tw_emoji_render LIST OUTDIR\n");
        return 2;
    }
    QFile list(args[1]);
    if (!list.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    if (!QFontDatabase::families().contains(tw::platform::EMOJI_FONT_FAMILY))
        std::fprintf(stderr,
                     "warning: the colour emoji font is not installed; drawing with the default font\n");
    QDir().mkpath(args[2]);
    QTextStream in(&list);
    in.setEncoding(QStringConverter::Utf8);
    int written = 0;
    while (!in.atEnd()) {
        const QString e = in.readLine().trimmed();
        if (e.isEmpty() || e.startsWith(u'#')) continue;
        const QImage img = tw::platform::render_emoji(e, QSize(72, 72), FILL);
        if (!img.save(QDir(args[2]).filePath(tw::platform::emoji_image_name(e)), "PNG")) {
            std::fprintf(stderr, "cannot write the image of %s\n", qPrintable(e));
            return 1;
        }
        ++written;
    }
    std::printf("%d emoji images\n", written);
    return 0;
}
