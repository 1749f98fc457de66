#pragma once
// Opening a file or folder with the desktop's default application (the
// file manager for a folder, the PDF viewer for a sheet). UI thread only.
#include <QString>
#include <QStringList>

namespace tw::platform {

// False when the path does not exist or no application could be started.
bool open_with_default_app(const QString& path);

namespace seam {
// Tests: while recording, paths are noted here instead of opened.
void record_opens(bool on);
QStringList& opened_paths();
}  // namespace seam

}  // namespace tw::platform
