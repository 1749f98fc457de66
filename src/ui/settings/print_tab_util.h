#pragma once
// Pieces the label and sticker tabs share: the segmented choice, number
// entries read as the drawing reads them, the preview panel, the delayed
// redraw, the saved notice, and the printable-width probe of a printer.
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/clock_timers.h"
#include "store/settings_file.h"
#include "store/settings_table.h"

class QCheckBox;
class QComboBox;
class QImage;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tw::ui {

class SettingsPage;

// A row of buttons of which exactly one is chosen. `changed` follows a
// click only; values put in by code never send it.
class SegmentedChoice : public QFrame {
    Q_OBJECT
public:
    SegmentedChoice(QWidget* parent, const QStringList& values, const QString& name);
    QString value() const { return value_; }
    // The value shown before staff's latest click.
    QString previous() const { return previous_; }
    QStringList values() const { return values_; }
    // Replaces the choices; `current` is chosen (the first when it is none of them).
    void set_values(const QStringList& values, const QString& current);
    void set_value(const QString& value);
    QPushButton* button(const QString& value) const;

signals:
    void changed(const QString& value);

private:
    void restyle();
    QStringList values_;
    QString value_;
    QString previous_;
    std::vector<QPointer<QPushButton>> buttons_;
};

// The choices of a tab that saves as staff type (drop-downs, switches,
// segmented rows) as the file last took them, and the run of refused saves.
// A refused save puts the choices back and keeps typed text; the failure
// shows once for each run of refused saves, and again whenever a choice went
// back. A save that goes through ends the run.
class AutosaveChoices {
public:
    void track(QComboBox* box);
    void track(QCheckBox* sw);
    void track(SegmentedChoice* row);
    // What the controls show now is what the file holds.
    void settle();
    // The next save comes from a choice the tab puts back itself: a refusal
    // shows even within a run.
    void choice_made() { choice_made_ = true; }
    // After a write: written settles; refused puts the choices that changed
    // back (their signals held) and shows the failure as above. True when a
    // choice went back.
    bool answer(bool saved, QWidget* page);

private:
    struct Box {
        QPointer<QComboBox> box;
        QString text;
    };
    struct Switch {
        QPointer<QCheckBox> sw;
        bool on = false;
    };
    struct Row {
        QPointer<SegmentedChoice> row;
        QStringList values;
        QString value;
    };
    std::vector<Box> boxes_;
    std::vector<Switch> switches_;
    std::vector<Row> rows_;
    bool refused_run_ = false;
    bool choice_made_ = false;
};

namespace print_tab {

// A decimal number as typed (blanks around allowed); none when it is not one.
std::optional<double> read_decimal(const QString& text);
// A whole number as typed (sign and blanks allowed, no decimal point).
std::optional<long long> read_whole(const QString& text);
// The entry as a number, `def` when it is empty or cannot be read; the
// whole-number form drops a decimal's fraction.
double sfloat(const QString& text, double def);
long long sint(const QString& text, long long def);
// A stored value as an entry shows it: text as it is, a whole number
// without and a decimal with its decimals ("100.0"); `def` otherwise.
QString stored_text(const Json& block, const char* key, const QString& def);

// The grey preview panel: a title, a white canvas of 400 × 250 and a red
// warning line under it.
struct PreviewPanel {
    QFrame* frame = nullptr;
    QLabel* canvas = nullptr;
    QLabel* warning = nullptr;
};
PreviewPanel make_preview_panel(QWidget* parent, const QString& title, const QString& name);
// The image fitted into the canvas with one factor, centred on the panel grey;
// fitted again whenever the canvas takes another size.
void show_fitted(QLabel* canvas, const QImage& image);
// Calls `draw` when `canvas` takes a size other than the picture it shows:
// the interface scale sizes it on its first showing and at every change.
void redraw_on_resize(QLabel* canvas, std::function<void()> draw);

// A light panel with a bold title; its layout in `inner`.
QFrame* light_panel(QWidget* parent, const QString& title, QVBoxLayout** inner);
// A grey row label.
QLabel* field_label(const QString& text, QWidget* parent);

// One pending call at a time on the shell's timers.
class Debounce {
public:
    void schedule(shell::ClockTimers& timers, int ms, std::function<void()> fn, QObject* context);
    bool pending(shell::ClockTimers& timers) const { return id_ && timers.pending(id_); }

private:
    shell::ClockTimers::Id id_ = 0;
};

// A print tab's write of its keys: the one change through the page's
// settings access; when written, the shell's print_settings becomes the
// object written and the page flashes "✓ 已自動儲存"; when not, nothing
// changes and the caller shows the failure.
bool save_print_block(SettingsPage& page, const std::function<void(Json&)>& change);

// The block under `key` to change: a copy of the stored one, a new one when
// it is absent or not an object.
Json block_to_change(const Json& settings, const settings::JsonKey& key);
// Sets the printer `key` of hardware_settings, making the block when absent or
// not an object.
void set_hardware_printer(Json& settings, const settings::TextKey& key, const std::string& printer);

}  // namespace print_tab

// The printable width of the chosen printer, measured on a worker of the
// page. Each answer carries the printer it was asked for; one for a printer
// no longer chosen is dropped, so a late answer never sets another
// printer's limit.
class WidthProbe : public QObject {
    Q_OBJECT
public:
    // `hint_text` holds "{mx}" where the limit goes; `chosen` names the
    // printer chosen now.
    WidthProbe(SettingsPage& page, QLabel* hint, QString hint_text, std::function<QString()> chosen);
    void start();
    std::optional<int> limit() const { return limit_; }
    // The width clamped to the limit; none when it is within it or no limit is known.
    std::optional<double> clamp(double width) const;

signals:
    void answered();

private:
    void answer(const std::string& printer, std::optional<int> mm);
    SettingsPage& page_;
    QPointer<QLabel> hint_;
    QString hint_text_;
    std::function<QString()> chosen_;
    std::optional<int> limit_;
};

// "寬度已自動調整為本機可印上限 {limit}mm"
QString clamp_toast(int limit);

}  // namespace tw::ui
