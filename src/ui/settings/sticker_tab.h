#pragma once
// The item-sticker tab: printer, size, spacing, orientation, bold, QR place
// and the seven content rows with a size each; a live preview that
// autosaves, the width probe with its clamp, and the test print.
#include <QObject>
#include <QPointer>
#include <map>
#include <optional>
#include <string>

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

class StickerTab : public QObject {
    Q_OBJECT
public:
    // The seven content rows: (label, base name of show_ / fs_).
    struct ContentRow {
        const char* label;
        const char* base;
    };
    static const ContentRow ITEM_CONTENT[7];
    static const char* const ITEM_FS_CHOICES[10];
    // The block's defaults, in their order.
    static const Json& ITEM_STICKER_DEFAULTS();

    explicit StickerTab(SettingsPage& page);

    void setup_item_sticker_settings(QWidget* frame);
    void load_item_sticker_config();
    void on_item_printer_change();
    void on_item_orient_change();
    void sync_item_qr_options();
    void refresh_item_wmax();
    void debounce_item_preview();
    // The block from the controls; none while an entry is not a number.
    std::optional<Json> item_cfg_from_ui() const;
    // What the drawing gets: the shop name and the block as the label's.
    std::optional<Json> item_preview_settings() const;
    void update_item_preview();
    // The preview of what the controls show; false (nothing drawn) while an
    // entry is not a number.
    bool draw_item_preview();
    // False when the file was not written: the choices are back on what it
    // holds, typed text stays, and the failure is shown (once a run).
    bool save_item_sticker_settings(bool clamp);
    void test_print_item_sticker();

    QPointer<QComboBox> printer;
    QPointer<QLineEdit> width, height, spacing;
    QPointer<QLabel> hint;
    QPointer<SegmentedChoice> orientation, qr;
    QPointer<QCheckBox> bold;
    std::map<std::string, QPointer<QCheckBox>> switches;  // by base name
    std::map<std::string, QPointer<QComboBox>> sizes;     // by base name
    QPointer<QPushButton> test_button;
    QPointer<QLabel> canvas, warning;
    WidthProbe* probe = nullptr;
    bool autosave_armed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The later parts of the build: the content rows, then the test print
    // and the preview.
    void build_item_size(QWidget* content, QVBoxLayout* left);
    void build_item_options(QWidget* content, QVBoxLayout* left);
    void build_item_content(QWidget* content, QVBoxLayout* left);
    void add_item_content_rows(QWidget* panel, QGridLayout* grid, int from);
    void build_item_preview(QWidget* content, QVBoxLayout* left, shell::SideWrapLayout* split);
    SettingsPage& page_;
    AutosaveChoices choices_;
    print_tab::Debounce preview_;
    bool loaded_ = false;
    // The width entry as the filter sees it (also while it is being destroyed).
    const QObject* width_object_ = nullptr;
};

}  // namespace tw::ui
