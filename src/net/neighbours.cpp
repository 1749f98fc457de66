/*
 * Holds the portal, the backup rule, the host name and the certificate keeper in one process-wide
 * registry behind a single mutex. Setters replace a slot and getters copy its shared pointer, so
 * both can be called from different threads. The two factories at the end only build adapters; an
 * adapter is registered once it is passed to a setter.
 */
#include "net/neighbours.h"

#include <mutex>

#include "net/cloud_backup.h"
#include "net/mobile_portal.h"

namespace tw::net::neighbours {
namespace {

struct Registry {
    std::mutex mu;
    std::shared_ptr<Portal> portal;
    std::shared_ptr<CloudBackupRule> cloud;
    std::shared_ptr<HostName> host;
    std::shared_ptr<CertKeeper> cert;
};
// Built on first use, which C++ makes thread-safe, so registration needs no setup call before it.
Registry& reg() {
    static Registry r;
    return r;
}

// A replaced object may be destroyed while the mutex is held, so its destructor must not call back
// into this non-recursive lock. A null pointer clears the slot.
template <class T>
void put(std::shared_ptr<T>& slot, std::shared_ptr<T> v) {
    std::lock_guard lk(reg().mu);
    slot = std::move(v);
}
// The copy shares ownership, so the caller's object stays alive even if the slot is replaced
// meanwhile.
template <class T>
std::shared_ptr<T> take(const std::shared_ptr<T>& slot) {
    std::lock_guard lk(reg().mu);
    return slot;
}

class EnterprisePortal : public Portal {
public:
    bool running() override { return EnterpriseMobilePortal::running(); }
    int actual_port() override { return EnterpriseMobilePortal::actual_port(); }
    std::string scheme() override { return EnterpriseMobilePortal::scheme(); }
    std::string cert_kind() override { return EnterpriseMobilePortal::cert_kind(); }
    std::vector<MobileUploadEvent> take_upload_events() override {
        return MobilePortalState::take_upload_events();
    }
    void start(DatabaseManager* db) override { EnterpriseMobilePortal::start(db); }
};

class CloudSettingsRule : public CloudBackupRule {
public:
    bool should_remind_backup(std::optional<int64_t> days_in_use, bool has_orders,
                              const std::string& today) override {
        // One settings snapshot supplies both the rule's options and the last reminder date, so
        // the two agree.
        const auto s = cloud_backup::get_settings();
        return cloud_backup::should_remind_backup(days_in_use, has_orders, today, s, s.last_backup_reminder);
    }
    void mark_reminded(const std::string& today) override { cloud_backup::mark_reminded(today); }
};

}  // namespace

void set_portal(std::shared_ptr<Portal> p) {
    put(reg().portal, std::move(p));
}
std::shared_ptr<Portal> portal() {
    return take(reg().portal);
}
void set_cloud_backup_rule(std::shared_ptr<CloudBackupRule> r) {
    put(reg().cloud, std::move(r));
}
std::shared_ptr<CloudBackupRule> cloud_backup_rule() {
    return take(reg().cloud);
}
void set_host_name(std::shared_ptr<HostName> h) {
    put(reg().host, std::move(h));
}
std::shared_ptr<HostName> host_name() {
    return take(reg().host);
}
void set_cert_keeper(std::shared_ptr<CertKeeper> c) {
    put(reg().cert, std::move(c));
}
std::shared_ptr<CertKeeper> cert_keeper() {
    return take(reg().cert);
}

std::shared_ptr<Portal> enterprise_portal() {
    return std::make_shared<EnterprisePortal>();
}
std::shared_ptr<CloudBackupRule> cloud_backup_settings_rule() {
    return std::make_shared<CloudSettingsRule>();
}

}  // namespace tw::net::neighbours
