#include "platform/qt/open_with.h"

#include <spdlog/spdlog.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tw::platform {
namespace {
bool recording = false;
}

bool open_with_default_app(const QString& path) {
    if (!QFileInfo::exists(path)) return false;
    if (recording) {
        seam::opened_paths().push_back(path);
        return true;
    }
    // xdg-open behind it; a local file URL, so nothing in the name is read as
    // an option or a scheme.
    const bool ok = QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    if (!ok) spdlog::warn("無法用預設程式開啟: {}", path.toStdString());
    return ok;
}

namespace seam {
void record_opens(bool on) {
    recording = on;
    if (!on) opened_paths().clear();
}
QStringList& opened_paths() {
    static QStringList paths;
    return paths;
}
}  // namespace seam

}  // namespace tw::platform
