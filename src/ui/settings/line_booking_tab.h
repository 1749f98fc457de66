#pragma once
// The progress-page tab: the two addresses of the customers' progress page
// for the shop to paste into LINE, and a push of every pending-pickup list to
// the relay on demand. What it shows follows the relay settings each time
// the tab is shown.
#include <QObject>
#include <QPointer>

#include "ui/settings/line_uid_tab.h"

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tw::ui {

class SettingsPage;

class LineBookingTab : public QObject {
    Q_OBJECT
public:
    explicit LineBookingTab(SettingsPage& page);

    void setup_line_booking(QWidget* frame);
    void build_login_warning(QWidget* frame);
    void build_url_card(QWidget* frame);
    void build_sync_card(QWidget* frame);
    // Decides the boxes and addresses from the relay settings now.
    void refresh();
    void sync_booking_now();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsPage& page_;
    QPointer<QWidget> frame_;
    QPointer<QWidget> not_configured_, login_warning_, cards_;
    QPointer<QLabel> sync_status_;
    CopyRow track_row_, callback_row_;
};

}  // namespace tw::ui
