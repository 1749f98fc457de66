#pragma once
// The wash-label tab: printer, size, font, alignment, QR place and the
// label's template in the chip editor; a live preview that autosaves, the
// printable-width probe that clamps the width when the field is left, and
// the test print of a sample label.
#include <QObject>
#include <QPointer>
#include <optional>
#include <vector>

#include "store/settings_file.h"
#include "ui/settings/print_tab_util.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tw::shell {
class SideWrapLayout;
}

namespace tw::ui {

class SettingsPage;
class TagFlowEditor;

class LabelTab : public QObject {
    Q_OBJECT
public:
    explicit LabelTab(SettingsPage& page);

    void setup_print_label_settings(QWidget* frame);
    void build_label_size(QWidget* content, QVBoxLayout* left);
    void build_label_options(QWidget* content, QVBoxLayout* left);
    void build_label_editor(QWidget* content, QVBoxLayout* left);
    void add_var_buttons(QWidget* content, QGridLayout* grid, int from);
    void add_text_buttons(QWidget* content, QGridLayout* grid);
    void build_label_preview(QWidget* content, QVBoxLayout* left, shell::SideWrapLayout* split);
    void load_label_print_config();
    void on_label_printer_change();
    void refresh_label_wmax();
    void debounce_label_preview();
    void update_label_preview();
    // The preview of what the controls show; false (nothing drawn) while an
    // entry is not a number.
    bool draw_label_preview();
    // False when the file was not written: the choices are back on what it
    // holds, typed text stays, and the failure is shown (once a run).
    bool save_label_print_settings(bool clamp);
    void test_print_label();
    void add_custom_text();
    // The block the drawing takes from the controls; none while an entry
    // holds text that is not such a number.
    std::optional<Json> label_cfg_from_ui() const;

    QPointer<QComboBox> printer;
    QPointer<QLineEdit> width, height, font_size;
    QPointer<QLabel> hint;
    QPointer<SegmentedChoice> align, qr_position;
    QPointer<QCheckBox> bold;
    QPointer<TagFlowEditor> editor;
    std::vector<QPointer<QPushButton>> var_buttons;
    QPointer<QPushButton> line_break_button, custom_text_button, test_button;
    QPointer<QLabel> canvas, warning;
    WidthProbe* probe = nullptr;
    bool autosave_armed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsPage& page_;
    AutosaveChoices choices_;
    // The template the file holds, as last loaded or written.
    QString saved_template_;
    print_tab::Debounce preview_;
    bool loaded_ = false;
    // The width entry as the filter sees it (also while it is being destroyed).
    const QObject* width_object_ = nullptr;
};

}  // namespace tw::ui
