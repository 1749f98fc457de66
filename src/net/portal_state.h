#pragma once
// What the phone portal shares with the desktop: the store, the photo
// workspace open on the desk, the phone upload events the shell collects and
// the back office's stock-count callbacks. One mutex guards every field;
// callers copy what they need and call callbacks after it is released.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::net {

struct MobileUploadEvent {
    std::string oid;
    int count = 0;
    double ts = 0;  // epoch seconds
};

struct StockCountChange {
    std::string name, unit;
    int64_t old = 0, new_qty = 0, diff = 0, fin = 0;
};

struct PhotoWorkspace {
    std::string oid;
    std::string bind_label;
    std::vector<std::string> items_list;
};

using PhotoCallback = std::function<void(const std::string& temp_path, const std::string& suffix)>;
using InventoryCallback = std::function<void()>;
using InventorySummaryCallback = std::function<void(const std::vector<StockCountChange>&)>;

class MobilePortalState {
public:
    // The store the portal's routes are handed (none while it has none).
    static void set_store(DatabaseManager* db);
    static DatabaseManager* db();

    // The photo workspace registers its four fields together ...
    // `owner` tells two workspaces apart (the same order may be open twice).
    static void register_workspace(const std::string& oid, const std::string& dir, PhotoCallback cb,
                                   PhotoWorkspace ws, const void* owner = nullptr);
    // ... and clears them only when it is the one registered.
    static void clear_workspace(const std::string& oid);
    static void clear_workspace_of(const void* owner);
    // A save gave the open workspace's order a new number: its number,
    // folder and workspace name the new one (the photos moved in this step).
    static void renumber_workspace(const std::string& from, const std::string& to, const std::string& dir);
    static std::optional<std::string> current_oid();
    static std::string current_workspace_dir();
    static PhotoCallback photo_callback();
    static std::optional<PhotoWorkspace> photo_workspace();

    static void append_upload_event(MobileUploadEvent ev);
    // The whole list at once, leaving it empty.
    static std::vector<MobileUploadEvent> take_upload_events();

    static void set_inventory_callbacks(InventoryCallback done, InventorySummaryCallback summary);
    static InventoryCallback inventory_callback();
    static InventorySummaryCallback inventory_summary_callback();

private:
    static std::mutex& mu();
};

}  // namespace tw::net
