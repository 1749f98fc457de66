#pragma once
// What the shell's reminders and diagnostics ask of the network parts: the
// phone portal's state, the cloud-backup reminder rule, the shop's host name
// and the trusted certificate's status. Each part registers its answer at
// start; until then the getter gives none, which means "not set up".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/portal_state.h"

namespace tw {
class DatabaseManager;
}

namespace tw::net::neighbours {

class Portal {
public:
    virtual ~Portal() = default;
    virtual bool running() = 0;
    virtual int actual_port() = 0;
    virtual std::string scheme() = 0;
    // "trusted" or "self_signed".
    virtual std::string cert_kind() = 0;
    // Every upload event at once, the list left empty (under the state's mutex).
    virtual std::vector<MobileUploadEvent> take_upload_events() = 0;
    // Does nothing while the portal runs.
    virtual void start(DatabaseManager* db) = 0;
};

class CloudBackupRule {
public:
    virtual ~CloudBackupRule() = default;
    // `days_in_use` from the first order's date; none when unknown.
    virtual bool should_remind_backup(std::optional<int64_t> days_in_use, bool has_orders,
                                      const std::string& today) = 0;
    virtual void mark_reminded(const std::string& today) = 0;
};

class HostName {
public:
    virtual ~HostName() = default;
    // Empty when the shop has none.
    virtual std::string hostname() = 0;
};

struct CertStatus {
    bool has_cert = false;
    std::string last_error;
};
class CertKeeper {
public:
    virtual ~CertKeeper() = default;
    virtual CertStatus status() = 0;
};

void set_portal(std::shared_ptr<Portal> p);
std::shared_ptr<Portal> portal();
void set_cloud_backup_rule(std::shared_ptr<CloudBackupRule> r);
std::shared_ptr<CloudBackupRule> cloud_backup_rule();
void set_host_name(std::shared_ptr<HostName> h);
std::shared_ptr<HostName> host_name();
void set_cert_keeper(std::shared_ptr<CertKeeper> c);
std::shared_ptr<CertKeeper> cert_keeper();

// The real phone portal (EnterpriseMobilePortal and MobilePortalState).
std::shared_ptr<Portal> enterprise_portal();
// The rule and record of net/cloud_backup over its settings block.
std::shared_ptr<CloudBackupRule> cloud_backup_settings_rule();

}  // namespace tw::net::neighbours
