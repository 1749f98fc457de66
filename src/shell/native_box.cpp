#include "shell/native_box.h"

#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

namespace tw::shell {
namespace {

std::function<bool(const NativeBoxCall&)>& hook() {
    static std::function<bool(const NativeBoxCall&)> h;
    return h;
}

}  // namespace

void set_native_box_hook(std::function<bool(const NativeBoxCall&)> h) {
    hook() = std::move(h);
}

bool native_box(QWidget* parent, NativeBoxKind kind, const QString& title, const QString& text) {
    if (hook()) return hook()({kind, title, text});
    // Process-level tests of the program answer every box this way: "yes" or
    // "no"; the box's text goes to standard error for the test to read.
    if (const char* answer = std::getenv("TIDEWICK_TEST_BOX_ANSWER"); answer && *answer) {
        std::fprintf(stderr, "[box] %s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
        return kind == NativeBoxKind::error || QString::fromUtf8(answer) == QStringLiteral("yes");
    }
    switch (kind) {
        case NativeBoxKind::error:
            QMessageBox::critical(parent, title, text);
            return true;
        case NativeBoxKind::ok_cancel:
            return QMessageBox::warning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                        QMessageBox::Cancel) == QMessageBox::Ok;
        case NativeBoxKind::yes_no:
            return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                         QMessageBox::Yes) == QMessageBox::Yes;
    }
    return false;
}

}  // namespace tw::shell
