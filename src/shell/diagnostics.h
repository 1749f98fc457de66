#pragma once
// The portal light on the navigation bar, the database status the store
// reports, and the panel "系統診斷與連線指南" behind the light. UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <string>

#include "shell/shell_setup.h"

class QVBoxLayout;

namespace tw::shell {

class BasePopup;

// What the panel's portal box shows.
struct PortalAddress {
    std::string url;         // what phones open (and the QR holds)
    std::string backup_url;  // the LAN address when the host name is shown; else empty
    std::string note;        // certificate note; empty for none
    bool host_shown = false;
};
// Built from the portal's scheme and port, the LAN address, the host name and
// the certificate state (has one, last error); `cert_kind` is the portal's.
PortalAddress portal_address(const std::string& scheme, int port, const std::string& lan,
                             const std::string& host, const std::string& cert_kind, bool has_cert,
                             const std::string& last_error);

class Diagnostics : public QObject {
    Q_OBJECT
public:
    static Diagnostics& of(LaundryApp& app);

    // "online" / "syncing" from the store (already on the UI thread).
    void update_cloud_status(const std::string& status);
    const QString& db_status_text() const { return db_status_; }
    void monitor_pwa_server();
    void show_server_diagnostics();
    BasePopup* panel() const { return panel_; }

    static std::string get_local_ip();
    static bool mobile_access_enabled();

private:
    explicit Diagnostics(LaundryApp& app);
    void build_portal_card(QWidget* card, QVBoxLayout* lay);
    void try_restart();

    LaundryApp& app_;
    QString db_status_;
    QPointer<BasePopup> panel_;
};

// Fills the status callback, the light's poll and the status button.
void install_diagnostics(ShellHooks& hooks);

}  // namespace tw::shell
