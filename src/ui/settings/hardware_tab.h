#pragma once
// The hardware tab of the settings page: the scanner's serial port, the
// camera index for garment photos and the cash drawer with its test pulse.
// It also holds the group save of the order tabs.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "platform/qt/devices.h"
#include "store/settings_file.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QWidget;

namespace tw::ui {

class SettingsPage;

class HardwareTab : public QObject {
    Q_OBJECT
public:
    explicit HardwareTab(SettingsPage& page);

    // `ports`: the port choices, as port_choices gives them.
    void setup_order_hw(QWidget* frame, const QStringList& ports);
    void build_camera_row(QWidget* content, QGridLayout* grid);
    void build_drawer_rows(QWidget* content, QGridLayout* grid, const QStringList& ports);
    void build_drawer_note(QWidget* content);
    // Show the stored camera and scanner port.
    void load_camera(const Json& s);
    void load_scanner(const Json& s);

    // The group save of the order tabs (scanner, camera, bag wash, workflow).
    // False, with the failure toast, when the file was not written.
    bool save_order_tab_settings();
    bool save_cash_drawer_cfg();
    void test_cash_drawer();
    QStringList get_available_com_ports() const;
    // "name - description" per port, "無" when there is none or the listing
    // failed; safe on a worker when `list` is.
    static QStringList port_choices(const std::function<QList<platform::SerialPortEntry>()>& list);
    void refresh_com_ports();
    void detect_cameras();
    void update_cam_list(const std::vector<int>& cams);
    // The number after "裝置 " in the camera choice; none when it holds none.
    std::optional<int64_t> camera_number() const;

    QPointer<QComboBox> scanner_ports;
    QPointer<QComboBox> camera_list;
    QPointer<QCheckBox> drawer_switch;
    QPointer<QComboBox> drawer_mode;
    QPointer<QComboBox> drawer_port;

private:
    SettingsPage& page_;
};

}  // namespace tw::ui
