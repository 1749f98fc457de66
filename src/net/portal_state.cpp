/*
 * Holds one process-wide set of portal fields in a function-local static and touches it only with
 * the mutex held. Getters return copies, so no reference to a field leaves the lock, and a copied
 * callback can call back into MobilePortalState without blocking on the non-recursive mutex. Such
 * a copy stays callable after its workspace is cleared, so its target must allow for a late call.
 */
#include "net/portal_state.h"

namespace tw::net {
namespace {

struct Fields {
    DatabaseManager* db = nullptr;
    std::optional<std::string> current_oid;
    std::string current_workspace_dir;
    PhotoCallback photo_callback;
    std::optional<PhotoWorkspace> photo_workspace;
    // Compared as an address only and never dereferenced.
    const void* workspace_owner = nullptr;
    std::vector<MobileUploadEvent> mobile_upload_events;
    InventoryCallback inventory_callback;
    InventorySummaryCallback inventory_summary_callback;
};

// The caller must hold mu() for as long as it uses the reference.
Fields& fields() {
    static Fields f;
    return f;
}

}  // namespace

std::mutex& MobilePortalState::mu() {
    static std::mutex m;
    return m;
}

void MobilePortalState::set_store(DatabaseManager* db) {
    std::lock_guard lk(mu());
    fields().db = db;
}

DatabaseManager* MobilePortalState::db() {
    std::lock_guard lk(mu());
    return fields().db;
}

// Replaces whatever was registered before, so the last workspace wins.
void MobilePortalState::register_workspace(const std::string& oid, const std::string& dir, PhotoCallback cb,
                                           PhotoWorkspace ws, const void* owner) {
    std::lock_guard lk(mu());
    auto& f = fields();
    f.workspace_owner = owner;
    f.current_oid = oid;
    f.current_workspace_dir = dir;
    f.photo_callback = std::move(cb);
    f.photo_workspace = std::move(ws);
}

void MobilePortalState::clear_workspace(const std::string& oid) {
    std::lock_guard lk(mu());
    auto& f = fields();
    // An empty optional equals no string, so this also returns when nothing is registered.
    if (f.current_oid != oid) return;
    f.current_oid.reset();
    f.current_workspace_dir.clear();
    f.photo_callback = nullptr;
    f.photo_workspace.reset();
    f.workspace_owner = nullptr;
}

void MobilePortalState::clear_workspace_of(const void* owner) {
    std::lock_guard lk(mu());
    auto& f = fields();
    // A workspace registered without an owner holds null, so a null argument must not be allowed
    // to match it.
    if (!owner || f.workspace_owner != owner) return;
    f.current_oid.reset();
    f.current_workspace_dir.clear();
    f.photo_callback = nullptr;
    f.photo_workspace.reset();
    f.workspace_owner = nullptr;
}

void MobilePortalState::renumber_workspace(const std::string& from, const std::string& to,
                                           const std::string& dir) {
    std::lock_guard lk(mu());
    auto& f = fields();
    if (f.current_oid != from) return;
    f.current_oid = to;
    f.current_workspace_dir = dir;
    // photo_page compares this second copy of the number with its address, so both have to change
    // together. The callback and the owner stay as they are.
    if (f.photo_workspace) f.photo_workspace->oid = to;
}

std::optional<std::string> MobilePortalState::current_oid() {
    std::lock_guard lk(mu());
    return fields().current_oid;
}

std::string MobilePortalState::current_workspace_dir() {
    std::lock_guard lk(mu());
    return fields().current_workspace_dir;
}

PhotoCallback MobilePortalState::photo_callback() {
    std::lock_guard lk(mu());
    return fields().photo_callback;
}

std::optional<PhotoWorkspace> MobilePortalState::photo_workspace() {
    std::lock_guard lk(mu());
    return fields().photo_workspace;
}

void MobilePortalState::append_upload_event(MobileUploadEvent ev) {
    std::lock_guard lk(mu());
    fields().mobile_upload_events.push_back(std::move(ev));
}

std::vector<MobileUploadEvent> MobilePortalState::take_upload_events() {
    std::vector<MobileUploadEvent> out;
    std::lock_guard lk(mu());
    // Swapping empties the list under the same lock, so an event is handed out once and none added
    // meanwhile is lost.
    out.swap(fields().mobile_upload_events);
    return out;
}

void MobilePortalState::set_inventory_callbacks(InventoryCallback done, InventorySummaryCallback summary) {
    std::lock_guard lk(mu());
    fields().inventory_callback = std::move(done);
    fields().inventory_summary_callback = std::move(summary);
}

InventoryCallback MobilePortalState::inventory_callback() {
    std::lock_guard lk(mu());
    return fields().inventory_callback;
}

InventorySummaryCallback MobilePortalState::inventory_summary_callback() {
    std::lock_guard lk(mu());
    return fields().inventory_summary_callback;
}

}  // namespace tw::net
