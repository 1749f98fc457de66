/*
 * Turns a key press into the text under which a hotkey is stored, such as "F5" or
 * "<Control-Alt-a>". The event overload of capture_key unpacks the press and passes it to the
 * other overload, which asks stored_key_name for the name first and then lets the kind of key and
 * the modifiers decide the result. No state is kept between presses.
 */
#include "shell/hotkey_capture.h"

#include <array>
#include <utility>

namespace tw::shell {
namespace {

// Named keys, spelt as the stored texts spell them (key-symbol names); the
// key-text converter knows each of these.
constexpr std::array<std::pair<int, const char*>, 21> NAMED_KEYS = {{
    {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Return"},        {Qt::Key_Escape, "Escape"},
    {Qt::Key_Tab, "Tab"},       {Qt::Key_Backspace, "BackSpace"}, {Qt::Key_Delete, "Delete"},
    {Qt::Key_Insert, "Insert"}, {Qt::Key_Home, "Home"},           {Qt::Key_End, "End"},
    {Qt::Key_PageUp, "Prior"},  {Qt::Key_PageDown, "Next"},       {Qt::Key_Up, "Up"},
    {Qt::Key_Down, "Down"},     {Qt::Key_Left, "Left"},           {Qt::Key_Right, "Right"},
    {Qt::Key_Space, "space"},   {Qt::Key_Minus, "minus"},         {Qt::Key_Equal, "equal"},
    {Qt::Key_Comma, "comma"},   {Qt::Key_Period, "period"},       {Qt::Key_Slash, "slash"},
}};

}  // namespace

std::optional<std::string> stored_key_name(int qt_key) {
    // Counts on Qt numbering letters, digits and F-keys in unbroken runs: Key_C lies two past
    // Key_A and gives "c". Case is not kept here, as Shift is written separately as a modifier.
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)
        return std::string(1, static_cast<char>('a' + qt_key - Qt::Key_A));
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)
        return std::string(1, static_cast<char>('0' + qt_key - Qt::Key_0));
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return "F" + std::to_string(qt_key - Qt::Key_F1 + 1);
    for (const auto& [key, name] : NAMED_KEYS)
        if (key == qt_key) return std::string(name);
    return std::nullopt;
}

CapturedKey capture_key(int qt_key, Qt::KeyboardModifiers modifiers) {
    const auto name = stored_key_name(qt_key);
    // Must come before the modifier test, or a lone Control press on the way to a combination
    // would count as a full press.
    if (!name) return {};
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return {CapturedKey::taken, *name};
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    if (!ctrl && !alt) return {CapturedKey::refused, {}};
    std::string text = "<";
    if (ctrl) text += "Control-";
    if (alt) text += "Alt-";
    if (modifiers & Qt::ShiftModifier) text += "Shift-";
    return {CapturedKey::taken, text + *name + ">"};
}

CapturedKey capture_key(const QKeyEvent& event) {
    return capture_key(event.key(), event.modifiers());
}

}  // namespace tw::shell
