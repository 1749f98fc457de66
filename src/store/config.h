#pragma once
// Process-wide constants: install paths, version, theme colours (the phone
// pages use them too), the hotkey catalogue, the scan-to-pay platforms and the
// pricing rules read from the settings file. Fonts and popup spacing are the
// window's own: shell/screen_metrics.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::config {

// ---- paths ----
// The data folder: the executable's folder, unless TIDEWICK_HOME names another.
bool IS_FROZEN();
std::filesystem::path BASE_DIR();
// Shipped files stay beside the executable whatever TIDEWICK_HOME says.
const std::filesystem::path& ASSETS_DIR();
std::filesystem::path LOGO_FILE();
// The shop's uploaded logo, in the data folder's assets/ (written and read
// there); a logo an older version left beside the executable is moved in the
// first time it is asked for.
std::filesystem::path CUSTOM_LOGO_FILE();
std::filesystem::path ICON_FILE();
std::filesystem::path DB_FILE();
std::filesystem::path BACKUP_DIR();
// Created (with parents) the first time it is asked for in a data folder.
std::filesystem::path PHOTO_DIR();
std::filesystem::path UI_CONFIG_FILE();
std::filesystem::path BACKUP_CONFIG_FILE();

// ---- identity ----
inline constexpr std::string_view APP_VERSION = "3.4.0";
inline constexpr std::string_view DEFAULT_SHOP_NAME = "";
inline constexpr bool DEFAULT_SHOW_BRAND = false;
inline constexpr std::string_view LAN_DOMAIN = TW_LAN_DOMAIN;

// ---- neutral colours ----
inline constexpr std::string_view BTN_NORMAL = "#E0E0E0";
inline constexpr std::string_view BTN_BORDER = "#9E9E9E";
inline constexpr std::string_view BTN_HOVER = "#D0D0D0";
inline constexpr std::string_view BG_COLOR = "#F5F5F5";
inline constexpr std::string_view HEADER_BG = "#FFFFFF";
inline constexpr std::string_view TOOLBAR_BG = "#E0E0E0";

// ---- theme ----
struct ThemeColors {
    std::string THEME_COLOR;
    std::string THEME_BORDER;
    std::string WARN_COLOR;
    std::string WARN_BORDER;
    std::string SUCCESS_COLOR;
    std::string SUCCESS_BORDER;
    std::string TEXT_COLOR;
    bool operator==(const ThemeColors&) const = default;
};
inline constexpr std::string_view DEFAULT_PALETTE = "經典海洋藍 (預設)";
inline constexpr std::string_view CUSTOM_PALETTE = "自訂";
// The nine palettes, in the order the settings page offers them.
const std::vector<std::pair<std::string, ThemeColors>>& THEME_PALETTES();
// Colours chosen by the settings file's `theme` (and `custom_theme_color`).
// Read once; a theme chosen later takes effect after a restart.
const ThemeColors& theme();
// The same rule applied to given values (the start-up read uses it).
ThemeColors theme_for(std::string_view theme_name, std::string_view custom_color);
std::string darken(std::string_view hex_color, double factor = 0.78);

// ---- hotkeys ----
struct HotkeyEntry {
    std::string_view action;
    std::string_view category;
    std::string_view kind;    // "nav" or "op"
    std::string_view target;  // page name or operation
    std::string_view default_key;
};
const std::vector<HotkeyEntry>& HOTKEY_CATALOG();
// Action name to default key, catalogue order, non-empty keys only.
const std::vector<std::pair<std::string, std::string>>& DEFAULT_HOTKEYS();
// (kind, target) of an action; none for an unknown action.
std::optional<std::pair<std::string, std::string>> HOTKEY_KIND(std::string_view action);
std::optional<std::string> HOTKEY_CATEGORY(std::string_view action);
using HotkeyMap = std::vector<std::pair<std::string, std::string>>;
// Reserved keys no action may take: name to key.
const HotkeyMap& LOCKED_HOTKEYS();

std::optional<std::string> hotkey_to_bindseq(std::string_view key);
std::string hotkey_display(std::string_view key);
// The stored key text ("F9", "<Control-n>", "<Control-Shift-s>") as the
// widget toolkit's portable key-sequence text ("F9", "Ctrl+N",
// "Ctrl+Shift+S"); none when the hotkey is off or the text names a key or
// modifier we do not know.
std::optional<std::string> hotkey_to_key_sequence(std::string_view key);
std::optional<std::string> hotkey_conflict(std::string_view new_key, std::string_view action,
                                           const HotkeyMap& current_map);
std::optional<std::string> hotkey_conflict(std::string_view new_key, std::string_view action,
                                           const HotkeyMap& current_map, const HotkeyMap& locked);

// ---- scan-to-pay platforms ----
struct PaymentGateway {
    std::string_view id;
    std::string_view name;
    std::string_view color;
};
const std::vector<PaymentGateway>& PAYMENT_GATEWAYS();

// ---- pricing rules ----
struct PricingCfg {
    bool min_enabled = false;
    int64_t min_amt = 0;
    int64_t round_unit = 1;
    bool rush_enabled = false;
    std::string rush_type = "fixed";
    int64_t rush_amount = 0;
    bool operator==(const PricingCfg&) const = default;
};
// A fresh copy each call; cached until the settings file changes.
PricingCfg load_pricing_cfg();

}  // namespace tw::config
