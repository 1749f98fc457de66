#pragma once
// The system's own message boxes (the ones that must work before or after the
// popup kit: start-up failure, closing questions). Tests script the answers.
#include <QString>
#include <functional>

class QWidget;

namespace tw::shell {

enum class NativeBoxKind { error, ok_cancel, yes_no };

struct NativeBoxCall {
    NativeBoxKind kind;
    QString title;
    QString text;
};

// Error: always true. ok_cancel: true for OK. yes_no: true for Yes. Escape
// or the close box answers false.
bool native_box(QWidget* parent, NativeBoxKind kind, const QString& title, const QString& text);

// Test seam: while set, boxes are not shown; the hook answers instead.
void set_native_box_hook(std::function<bool(const NativeBoxCall&)> hook);

}  // namespace tw::shell
