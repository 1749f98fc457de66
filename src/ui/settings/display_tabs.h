#pragma once
// The brand and interface tabs of the settings page, and the one save the
// three display tabs share (brand, interface, security).
#include <QObject>
#include <QPointer>
#include <QString>

#include "store/settings_file.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tw::ui {

class SettingsPage;

class DisplayTabs : public QObject {
    Q_OBJECT
public:
    explicit DisplayTabs(SettingsPage& page);

    void setup_display_brand(QWidget* frame);
    void build_brand_card(QWidget* frame);
    void setup_display_ui(QWidget* frame);
    void build_scale_rows(QWidget* content);
    void build_logo_preview(QWidget* content, QVBoxLayout* lay);
    // The centred save button at the foot of each display tab.
    void add_display_save_btn(QWidget* frame);

    void refresh_logo_preview();
    void pick_logo();
    void reset_brand();
    void pick_custom_theme_color();

    // Steps of the settings load for these tabs (the brand fields, then the
    // interface fields).
    void load_brand(const Json& s);
    void load_interface(const Json& s);
    void apply_display_settings();
    // What the file holds for these fields, as last read or written; a read
    // of a damaged file leaves it.
    void remember_stored(const SettingsRead& read);
    // After a refused save: every field the save stores shows what the file
    // holds and the program uses.
    void put_back_stored();

    QPointer<QLineEdit> shop_name;
    QPointer<QCheckBox> show_brand_switch;
    QPointer<QLabel> logo_cell;
    QPointer<QLabel> logo_hint;
    QPointer<QComboBox> theme;
    QPointer<QPushButton> color_button;
    QPointer<QComboBox> scale;
    QPointer<QComboBox> window_mode;
    bool logo_changed = false;
    QString custom_color = QStringLiteral("#3B8ED0");

private:
    void paint_color_button();

    SettingsPage& page_;
    Json stored_ = Json::object();
    // The scaling choice shown for the scale in use when the file held none
    // at the last load; empty when it held one.
    QString unsaved_scale_shown_;
};

}  // namespace tw::ui
