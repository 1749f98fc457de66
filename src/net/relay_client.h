#pragma once
// Client of the vendor's relay service. Plain functions without state: every
// call reads the `line_relay` settings block afresh, so a change saved by the
// settings page applies to the next call. Every failure the shop should see is
// a RelayError whose message is a complete sentence for staff.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/test_overrides.h"
#include "store/arrivals.h"
#include "store/database.h"
#include "store/line_identity.h"

namespace tw::net {

using RelayJson = nlohmann::ordered_json;

class RelayError : public std::runtime_error {
public:
    explicit RelayError(const std::string& message) : std::runtime_error(message) {}
};

// Built-in relay addresses (the update check walks them). Tests replace them
// with TEST_RELAY_URLS_ENV: a comma-separated list, the first being the default.
inline constexpr const char* DEFAULT_RELAY_URL = "https://relay.tidewick.tw";
inline constexpr const char* FALLBACK_RELAY_URLS[] = {"https://line-relay.tidewick.tw"};
#ifdef TW_TEST_OVERRIDES
inline constexpr const char* TEST_RELAY_URLS_ENV =
    platform::test_override_name(platform::TestOverride::relay_urls);
#endif

inline constexpr std::chrono::seconds RELAY_TIMEOUT{15};
inline constexpr int PHOTO_MAX_EDGE = 1600;
inline constexpr int PHOTO_JPEG_Q = 80;
inline constexpr int PHOTO_MAX_COUNT = 30;
inline constexpr int TRACK_LINK_DAYS = 120;
inline constexpr const char* RELAY_USER_AGENT = "TidewickV2-LineRelay/1.0";

// ---- configuration ----
// The `line_relay` block with the four secrets unwrapped and defaults filled in.
RelayJson get_config();
// Merges plain keys into the block; secrets are wrapped. False (nothing
// written) when a secret cannot be wrapped or the file cannot be written.
bool save_config(const RelayJson& update);
// relay_url, shop_id and pull_key all present.
bool is_configured();
// The built-in bases in the order to try (not the shop's relay_url).
std::vector<std::string> relay_urls();

// This computer's device id for the LAN endpoints. The host-name reporter
// installs its own; until then the stored `device_id` is used.
void set_device_id_provider(std::function<std::string()> provider);

// Connection values that stand in for the stored ones for one call, so values
// typed by staff can be tried before they are stored.
struct RelayConnection {
    std::string relay_url, shop_id, pull_key;
};
inline constexpr const char* MSG_RELAY_URL_HTTPS = "中繼站網址必須是 https:// 開頭的完整網址";
// "https://" and a host: the only scheme our HTTPS client speaks.
bool is_https_relay_url(const std::string& url);

// ---- relay endpoints ----
struct StaffEntry {
    std::string uid, name;
};
bool push_registration(const std::optional<RelayConnection>& conn = std::nullopt);
bool push_setup(const std::string& channel_secret, const std::string& channel_token);
bool push_login_setup();
bool push_notify_staff(const std::vector<StaffEntry>& staff);
// The list as the store gives it (booking_notify_pairs).
bool push_notify_staff(const std::vector<line_identity::NotifyPair>& pairs);
RelayJson report_lan_ip(const std::string& ip);
RelayJson set_dns_challenge(const std::string& value);
bool clear_dns_challenge();  // never throws
RelayJson pull_pending();    // the `pending` list
bool ack(const std::vector<std::string>& uids);
// The customer's pending-pickup list and pickup history; both empty clears
// the customer at the relay. The call the order desk's list sync uses.
bool book_sync_orders(const std::string& uid, const std::vector<arrivals::PickupOrderSummary>& orders,
                      const std::vector<arrivals::PickupOrderSummary>& history = {});
RelayJson pickup_summary_json(const arrivals::PickupOrderSummary& s);
RelayJson book_pull();  // the `bookings` list
bool book_mark_handled(const std::string& bid, const std::string& status, const std::string& by = "櫃檯");
bool book_ack(const std::vector<std::string>& ids);

// ---- backup vault (raw bytes) ----
struct CloudBackupFile {
    std::string file;
    int64_t size = 0;
    int64_t uploaded = 0;  // milliseconds since the epoch
};
std::pair<std::string, int64_t> upload_backup(const std::filesystem::path& enc_path);
std::vector<CloudBackupFile> list_cloud_backups(const std::optional<RelayConnection>& conn = std::nullopt);
std::filesystem::path download_cloud_backup(const std::string& fname, const std::filesystem::path& dest_path,
                                            const std::optional<RelayConnection>& conn = std::nullopt);

// ---- photo albums ----
// JPEG bytes of one photo turned upright and shrunk to PHOTO_MAX_EDGE, or none.
std::optional<std::string> compress_image(const std::filesystem::path& path);
// (ok, message); never throws.
std::pair<bool, std::string> photo_put(const std::string& token, int idx, const std::string& body_bytes);
struct AlbumUpload {
    std::string url, token;
    int count = 0;
};
std::optional<AlbumUpload> upload_order_photos(const std::vector<std::filesystem::path>& photo_paths,
                                               const std::optional<std::string>& token = std::nullopt,
                                               const std::string& oid = "");
std::string album_url(const std::string& token, const std::string& oid = "");
// Uploads the order's current photos again under its shared album token.
bool resync_order_album(DatabaseManager& db, const std::string& oid);
// 16 random bytes as 32 lower-case hex digits.
std::string new_album_token();

// ---- addresses the relay serves ----
std::string webhook_url();
std::string registration_url();
std::string login_callback_url();
std::string booking_url();
std::string booking_callback_url();
std::string track_url();
std::string track_link_sig(const std::string& pull_key, const std::string& shop_id, const std::string& uid,
                           int64_t exp);
// Signed personal progress link, or empty (callers fall back to track_url).
std::string track_url_for(const std::string& uid, int days = TRACK_LINK_DAYS,
                          std::optional<int64_t> now_epoch_seconds = std::nullopt);

}  // namespace tw::net
