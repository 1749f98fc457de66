#pragma once
// The receipt layout tab: printer, paper presets, sizes, switches, store
// lines and footer, a live preview that autosaves, and the test print. It
// also owns the page header's saved notice, which the other print tabs flash.
#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "shell/clock_timers.h"
#include "shell/receipt.h"
#include "shell/thread_group.h"
#include "store/settings_file.h"
#include "ui/settings/print_tab_util.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tw {
class DatabaseManager;
}

namespace tw::shell {
class SideWrapLayout;
}

namespace tw::ui {

class SettingsPage;

class ReceiptTab : public QObject {
    Q_OBJECT
public:
    explicit ReceiptTab(SettingsPage& page);

    void setup_print_receipt_settings(QWidget* frame);
    // At every showing: the store switch, the store fields and the shop name.
    void load(const Json& s);

    // Redraws and saves; false when the save was refused.
    bool update_preview();
    void debounce_preview();
    // False when the file was not written: the choices are back on what it
    // holds, typed text stays, and the failure is shown (once a run).
    bool save_print_settings();
    void apply_store_info_to(Json& dct) const;
    static shell::ReceiptData get_demo_data(DatabaseManager& db);
    void test_print();
    void flash_saved();
    void apply_preset(bool roll, const QString& width);
    void update_readout();

    // What the controls show, every key of the tab (the preview's view).
    Json gather() const;

    QPointer<QComboBox> printer;
    QPointer<QComboBox> code_type;
    QPointer<QComboBox> paper_mode;
    QPointer<QLabel> readout;
    QPointer<QLabel> canvas;
    QPointer<QLineEdit> shop_name;
    QPointer<QCheckBox> store_switch;
    QPointer<QLineEdit> store_phone, store_address, store_hours;
    QPointer<QPlainTextEdit> store_policy, footer;
    QPointer<QPushButton> advanced_toggle, test_button;
    QPointer<QFrame> advanced;
    std::vector<std::pair<QString, QPointer<QPushButton>>> presets;  // width, button (roll paper)
    std::map<std::string, QPointer<QLineEdit>> entries;              // advanced entries by key
    std::map<std::string, QPointer<QComboBox>> sizes;                // size lists by key
    std::map<std::string, QPointer<QCheckBox>> switches;             // content switches by key
    bool autosave_armed = false;

private:
    // The later parts of the build, in this order: the size panel, the
    // content switches, the store panel, the footer with the advanced panel
    // and the test print, and last the preview with the stored values put in.
    void build_printer(QWidget* content, QVBoxLayout* left);
    void build_presets_and_code(QWidget* content, QVBoxLayout* left, const Json& ps);
    void build_sizes(QWidget* content, QVBoxLayout* left, const Json& ps);
    void add_size_choices(QWidget* panel, QGridLayout* grid, int from, const Json& ps);
    void build_switches(QWidget* content, QVBoxLayout* left, const Json& ps);
    void build_store(QWidget* content, QVBoxLayout* left);
    void build_footer_and_advanced(QWidget* content, QVBoxLayout* left, const Json& ps);
    void build_preview(QWidget* content, shell::SideWrapLayout* split);

    // Draws the preview of what the controls show on a worker (a receipt
    // drawn and scaled takes longer than a frame) and puts it on the canvas;
    // of several drawings under way, the last asked for is shown.
    void draw_preview();

    // The numeric keys that read as whole numbers now; the others are marked.
    std::vector<std::string> readable_numbers();

    SettingsPage& page_;
    AutosaveChoices choices_;
    bool shop_edited_ = false;
    shell::ClockTimers::Id redraw_ = 0;
    shell::ClockTimers::Id flash_ = 0;
    int preview_gen_ = 0;
    // Last: joined before the rest of the tab goes.
    shell::ThreadGroup preview_workers_;
};

}  // namespace tw::ui
