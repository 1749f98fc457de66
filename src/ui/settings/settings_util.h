#pragma once
// Small pieces the settings tabs share: the switch, the read-only drop-down
// that may show a stored value outside its choices, and the failure toast.
#include <QString>
#include <QStringList>
#include <functional>

class QCheckBox;
class QComboBox;
class QObject;
class QWidget;

namespace tw::ui {

// The frame's toast when a save wrote nothing.
inline constexpr const char* SAVE_FAILED_TOAST = "❌ 設定存檔失敗(設定沒有被儲存)";
inline constexpr const char* PENDING_FEATURE_TOAST = "此功能尚未開放,敬請期待";

// An on/off switch: its change action is connected to `clicked`, so values
// put in by code never run it.
QCheckBox* make_switch(QWidget* parent, const QString& text, const QString& color, const QString& name);
QComboBox* make_choice(QWidget* parent, const QStringList& items, int width, const QString& name);
// Selects `text`; a value that is none of the choices is shown as an extra
// entry (the one extra of an earlier call goes first), so a save keeps it.
void show_choice(QComboBox* box, const QString& text);

// A drop-down whose pick saves at once: `save` answers whether the file took
// it. A refused pick puts the box back on what it showed before; the save
// does not run again (`activated` follows staff's picks only).
void save_on_pick(QComboBox* box, QObject* context, std::function<bool()> save);
// A switch whose click saves at once; a refused click puts it back.
void save_on_click(QCheckBox* sw, QObject* context, std::function<bool()> save);
// What the box showed before the changes of this turn of the event loop
// (its text now when none was made).
QString shown_before(QComboBox* box);
// Shows `text` again (an extra entry when it is none of the choices), with
// the box's signals held.
void put_back(QComboBox* box, const QString& text);

}  // namespace tw::ui
