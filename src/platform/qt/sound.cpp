#include "platform/qt/sound.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace tw::platform {

namespace {

// The first desktop player found; looked up once. Each takes the file as its
// only argument, so no shell is involved.
const QString& wave_player() {
    static const QString player = [] {
        for (const char* name : {"pw-play", "paplay", "aplay"}) {
            const QString p = QStandardPaths::findExecutable(QString::fromLatin1(name));
            if (!p.isEmpty()) return p;
        }
        return QString();
    }();
    return player;
}

}  // namespace

void play_wave_async(const QString& wav_file, Beep fallback) {
    (void)fallback;  // the desktop bell has one sound for every kind
    const QFileInfo fi(wav_file);
    if (fi.isFile() && !wave_player().isEmpty()) {
        QStringList args;
        if (wave_player().endsWith(QStringLiteral("aplay"))) args << QStringLiteral("-q");
        args << fi.absoluteFilePath();
        // Detached: the player ends by itself, and no audio device only
        // makes it exit with an error nobody waits for.
        if (QProcess::startDetached(wave_player(), args)) return;
    }
    QApplication::beep();
}

}  // namespace tw::platform
