#pragma once
// Screenshots kept beside the build for a reviewer to look at.
#include <QDir>
#include <QString>
#include <QWidget>

namespace tw::test {

// Renders `w` (offscreen) into <build>/artefacts/<name>.png; answers the path.
inline QString save_artefact(QWidget* w, const QString& name) {
#ifdef TW_ARTEFACT_DIR
    const QString dir = QStringLiteral(TW_ARTEFACT_DIR);
#else
    const QString dir = QDir::current().filePath(QStringLiteral("artefacts"));
#endif
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    w->grab().save(path);
    return path;
}

}  // namespace tw::test
