/*
 * Works out where the program keeps its files and turns stored settings into theme colours, hotkey
 * texts and pricing rules. Records live under a data folder that follows TIDEWICK_HOME, while
 * bundled assets stay beside the executable. Hotkey texts pass through one bracketed form, on
 * which both the conflict test and the toolkit's key text build. The theme is read once per
 * process, whereas pricing is cached and read again when the settings file changes. The folder
 * state and the pricing cache each have a mutex of their own.
 */
#include "store/config.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "store/custom_logo.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"

namespace fs = std::filesystem;

namespace tw::config {

// ---- paths ----

bool IS_FROZEN() {
#ifdef TW_PACKAGED
    return true;
#else
    return false;
#endif
}

namespace {

// The data folder follows TIDEWICK_HOME as it is when asked: the program sets
// it once before start, but a test process runs many tests, each with a folder
// of its own.
struct DataDirs {
    std::mutex mu;
    bool known = false;
    // The TIDEWICK_HOME value that base was worked out from; a different value makes the next call
    // work it out again.
    std::string home_env;
    fs::path base;
    bool photos_made = false;
};

DataDirs& data_dirs() {
    static DataDirs d;
    return d;
}

// Under data_dirs().mu.
void refresh_data_dirs(DataDirs& d) {
    const char* env = std::getenv("TIDEWICK_HOME");
    const std::string home = env ? env : "";
    // The known flag matters on the first call: an unset variable reads as "", which equals the
    // initial home_env, and without the flag base would stay empty.
    if (d.known && home == d.home_env) return;
    d.known = true;
    d.home_env = home;
    // A new base has a photo folder of its own, still to be made.
    d.photos_made = false;
    if (!home.empty()) {
        std::error_code ec;
        // The shop's records: only its own user may look inside.
        platform::create_private_dirs(home);
        // Made absolute so that a later change of working directory does not move the data; if
        // that fails, the path is used as given.
        d.base = fs::absolute(fs::path(home), ec);
        if (ec) d.base = fs::path(home);
    } else {
        d.base = platform::executable_dir();
    }
}

}  // namespace

// Returns a copy, since another thread's call may replace base once the lock is released.
fs::path BASE_DIR() {
    auto& d = data_dirs();
    std::lock_guard lk(d.mu);
    refresh_data_dirs(d);
    return d.base;
}

// Unlike BASE_DIR() this is fixed at the first call, because the executable's folder does not
// depend on TIDEWICK_HOME.
const fs::path& ASSETS_DIR() {
    static const fs::path dir = platform::executable_dir() / "assets";
    return dir;
}

fs::path LOGO_FILE() {
    return ASSETS_DIR() / "logo.png";
}
// Answers the path to use for the logo, bringing over a file from the old place on the way. The
// old file is copied and stays where it is.
fs::path adopt_legacy_logo(const fs::path& legacy, const fs::path& target) {
    std::error_code ec;
    // The folder exists once a logo was uploaded, moved in or removed here:
    // the old place is read at most once.
    if (legacy == target || fs::exists(target.parent_path(), ec)) return target;
    // Nothing to bring over: the target is still the answer, though no file may be there, and its
    // folder is not created.
    if (!fs::is_regular_file(legacy, ec)) return target;
    fs::create_directories(target.parent_path(), ec);
    // skip_existing keeps a logo that turned up at the target in the meantime, and does not count
    // as an error.
    if (!ec) fs::copy_file(legacy, target, fs::copy_options::skip_existing, ec);
    if (ec) {
        spdlog::warn("舊位置的 Logo 無法搬進資料夾(先沿用舊檔): {}", ec.message());
        return legacy;
    }
    return target;
}

fs::path CUSTOM_LOGO_FILE() {
    return adopt_legacy_logo(ASSETS_DIR() / "custom_logo.png", BASE_DIR() / "assets" / "custom_logo.png");
}
fs::path ICON_FILE() {
    return ASSETS_DIR() / "icon.ico";
}
fs::path DB_FILE() {
    return BASE_DIR() / "laundry.db";
}
fs::path BACKUP_DIR() {
    return BASE_DIR() / "Backups";
}
fs::path UI_CONFIG_FILE() {
    return BASE_DIR() / "ui_settings.json";
}
fs::path BACKUP_CONFIG_FILE() {
    return BASE_DIR() / "backup_settings.json";
}

fs::path PHOTO_DIR() {
    // Takes the lock and reads base itself instead of calling BASE_DIR(), which would lock the
    // same non-recursive mutex again.
    auto& d = data_dirs();
    std::lock_guard lk(d.mu);
    refresh_data_dirs(d);
    fs::path p = d.base / "photos";
    // The folder is made once for each base, so later calls cost no file access.
    if (!d.photos_made) {
        platform::create_private_dirs(p);
        d.photos_made = true;
    }
    return p;
}

// ---- theme ----

const std::vector<std::pair<std::string, ThemeColors>>& THEME_PALETTES() {
    // Order matters: the first entry is the default that theme_for() and theme() fall back on.
    static const std::vector<std::pair<std::string, ThemeColors>> p = {
        {"經典海洋藍 (預設)", {"#3B8ED0", "#1F6AA5", "#E04F5F", "#A32A36", "#2CC985", "#1E8E5C", "#1F2937"}},
        {"溫柔櫻花粉", {"#EC407A", "#C2185B", "#FF7043", "#D84315", "#9CCC65", "#689F38", "#1F2937"}},
        {"清新草木綠", {"#66BB6A", "#43A047", "#E57373", "#D32F2F", "#81C784", "#388E3C", "#1F2937"}},
        {"活力甜橙橘", {"#FFA726", "#FB8C00", "#FF7043", "#D84315", "#AED581", "#689F38", "#1F2937"}},
        {"明亮薰衣草", {"#AB47BC", "#8E24AA", "#F06292", "#C2185B", "#4DB6AC", "#00796B", "#1F2937"}},
        {"莫蘭迪霧藍", {"#607D8B", "#455A64", "#A1887F", "#5D4037", "#81C784", "#388E3C", "#1F2937"}},
        {"復古琥珀金", {"#D4AF37", "#B8860B", "#8D6E63", "#5D4037", "#558B2F", "#33691E", "#1F2937"}},
        {"溫暖奶茶棕", {"#A1887F", "#8D6E63", "#E57373", "#D32F2F", "#81C784", "#388E3C", "#1F2937"}},
        {"靜謐燕麥灰", {"#9E9E9E", "#757575", "#FFB74D", "#F57C00", "#AED581", "#7CB342", "#1F2937"}},
    };
    return p;
}

// Scales each channel and cuts off the fraction: "#3B8ED0" with factor 0.5 has channels 59, 142
// and 208, which become 29, 71 and 104, giving "#1D4768". The leading # is optional on input and
// present in a converted result. Text that is too short or not hexadecimal comes back unchanged.
std::string darken(std::string_view hex_color, double factor) {
    std::string_view h = hex_color;
    if (!h.empty() && h.front() == '#') h.remove_prefix(1);
    if (h.size() < 6) return std::string(hex_color);
    int ch[3];
    for (int i = 0; i < 3; ++i) {
        std::string part(h.substr(static_cast<size_t>(i) * 2, 2));
        char* end = nullptr;
        long v = std::strtol(part.c_str(), &end, 16);
        // strtol stops at the first character that is no hex digit, so "1G" would read as 1; both
        // characters must have been used.
        if (end != part.c_str() + 2) return std::string(hex_color);
        ch[i] = static_cast<int>(v * factor);
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", ch[0] & 0xFF, ch[1] & 0xFF, ch[2] & 0xFF);
    return buf;
}

// A palette name wins over the custom colour. The custom choice replaces only the main colour and
// its border, the border being a darkened main colour, and keeps the rest of the first palette. An
// unknown name or a blank custom colour gives the first palette unchanged.
ThemeColors theme_for(std::string_view theme_name, std::string_view custom_color) {
    const auto& palettes = THEME_PALETTES();
    ThemeColors colors = palettes.front().second;
    for (const auto& [name, pal] : palettes)
        if (name == theme_name) return pal;
    if (theme_name == CUSTOM_PALETTE) {
        std::string c = text::trim(custom_color);
        if (!c.empty()) {
            colors.THEME_COLOR = c;
            colors.THEME_BORDER = darken(c);
        }
    }
    return colors;
}

const ThemeColors& theme() {
    // The initialiser runs once, so a theme saved later shows up only after a restart. A failed
    // read is kept for the whole run as well, as the default palette.
    static const ThemeColors colors = [] {
        try {
            SettingsRead r = read_ui_settings_checked();
            if (r.status != SettingsReadStatus::ok) return THEME_PALETTES().front().second;
            const Json& j = r.data;
            return theme_for(settings::get(j, settings::THEME),
                             settings::get(j, settings::CUSTOM_THEME_COLOR));
        } catch (const std::exception& e) {
            spdlog::warn("主題設定無法讀取,使用預設配色: {}", e.what());
            return THEME_PALETTES().front().second;
        }
    }();
    return colors;
}

// ---- hotkeys ----

const std::vector<HotkeyEntry>& HOTKEY_CATALOG() {
    static const std::vector<HotkeyEntry> c = {
        {"切換至首頁", "導覽", "nav", "Dashboard", "F1"},
        {"切換至訂單頁", "導覽", "nav", "OrderPage", "F2"},
        {"切換至查詢頁", "導覽", "nav", "SearchOrderPage", "F3"},
        {"切換至已取件", "導覽", "nav", "PickedUpPage", "F4"},
        {"切換至顧客管理", "導覽", "nav", "CustomerPage", "F5"},
        {"切換至員工管理", "導覽", "nav", "StaffPage", "F6"},
        {"切換至服務管理", "導覽", "nav", "ServicePage", "F7"},
        {"切換至報表", "導覽", "nav", "ReportsPage", "F8"},
        {"切換至進銷存", "導覽", "nav", "AccountingPage", "F10"},
        {"切換至設定", "導覽", "nav", "SettingsPage", "F9"},
        {"快速開單", "常用操作", "op", "quick_order", "<Control-n>"},
        {"聚焦搜尋/掃碼", "常用操作", "op", "focus_search", "<Control-f>"},
        {"結帳/儲存訂單", "常用操作", "op", "save", "<Control-s>"},
        {"開錢箱", "常用操作", "op", "drawer", "<Control-o>"},
        {"新增顧客", "常用操作", "op", "add_customer", "<Control-m>"},
        {"列印(明細/標籤)", "列印", "op", "print", "<Control-p>"},
        {"快捷鍵速查表", "系統", "op", "cheatsheet", "F12"},
    };
    return c;
}

// Derived from the catalogue, in its order, so a key is changed in one place; an action with an
// empty default key gets no entry.
const std::vector<std::pair<std::string, std::string>>& DEFAULT_HOTKEYS() {
    static const std::vector<std::pair<std::string, std::string>> d = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : HOTKEY_CATALOG())
            if (!e.default_key.empty()) out.emplace_back(e.action, e.default_key);
        return out;
    }();
    return d;
}

// Looks for an exact match of the action text, which serves as the key of an entry; an unknown
// action gives none.
std::optional<std::pair<std::string, std::string>> HOTKEY_KIND(std::string_view action) {
    for (const auto& e : HOTKEY_CATALOG())
        if (e.action == action) return std::make_pair(std::string(e.kind), std::string(e.target));
    return std::nullopt;
}

std::optional<std::string> HOTKEY_CATEGORY(std::string_view action) {
    for (const auto& e : HOTKEY_CATALOG())
        if (e.action == action) return std::string(e.category);
    return std::nullopt;
}

const HotkeyMap& LOCKED_HOTKEYS() {
    static const HotkeyMap m = {{"搜尋/確認", "Return"}, {"關閉視窗", "Escape"}};
    return m;
}

namespace {
// Maps everyday key names to the stored spelling, so that "Enter" and "Return" compare as equal.
std::string key_synonym(const std::string& last) {
    if (last == "Enter") return "Return";
    if (last == "Esc") return "Escape";
    return last;
}
}  // namespace

// The bracketed form that comparisons use: "Control-Enter" becomes "<Control-Return>". Only the
// last part is mapped, so modifiers keep their spelling. Blank text gives none, meaning no hotkey.
std::optional<std::string> hotkey_to_bindseq(std::string_view key) {
    std::string k = text::trim(key);
    if (k.empty()) return std::nullopt;
    // Text already in brackets is taken as finished, without the synonym step.
    if (k.front() == '<' && k.back() == '>') return k;
    auto parts = text::split(k, '-');
    parts.back() = key_synonym(parts.back());
    return "<" + text::join(parts, "-") + ">";
}

// Text for the user, not for storing: "<Control-n>" loses its brackets, the single letter is
// raised and the parts are joined with plus signs, giving "Ctrl+N".
std::string hotkey_display(std::string_view key) {
    std::string k = text::trim(key);
    if (k.empty()) return "(未設定)";
    if (k.size() >= 2 && k.front() == '<' && k.back() == '>') k = k.substr(1, k.size() - 2);
    auto parts = text::split(k, '-');
    std::string& last = parts.back();
    if (last.size() == 1 && std::isalpha(static_cast<unsigned char>(last[0])))
        last[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(last[0])));
    std::string out = text::join(parts, "-");
    for (size_t pos = 0; (pos = out.find("Control", pos)) != std::string::npos;) {
        out.replace(pos, 7, "Ctrl");
        // Steps over the four letters just written, so the search goes on behind them.
        pos += 4;
    }
    for (char& c : out)
        if (c == '-') c = '+';
    return out;
}

namespace {
// Key names of the stored texts that the toolkit spells otherwise.
std::optional<std::string> key_name_for_sequence(const std::string& k) {
    static const std::vector<std::pair<std::string_view, std::string_view>> names = {
        {"Return", "Return"}, {"Escape", "Esc"},  {"Tab", "Tab"},     {"BackSpace", "Backspace"},
        {"Delete", "Del"},    {"Insert", "Ins"},  {"Home", "Home"},   {"End", "End"},
        {"Prior", "PgUp"},    {"Next", "PgDown"}, {"Up", "Up"},       {"Down", "Down"},
        {"Left", "Left"},     {"Right", "Right"}, {"space", "Space"}, {"minus", "-"},
        {"equal", "="},       {"comma", ","},     {"period", "."},    {"slash", "/"},
    };
    for (const auto& [stored, shown] : names)
        if (k == stored) return std::string(shown);
    // At most two digits follow the F, so stoi cannot overflow. "F05" gives "F5", "F0" gives none,
    // and a lone "F" goes on to the letter case below.
    if (k.size() >= 2 && k.size() <= 3 && k[0] == 'F') {
        const std::string digits = k.substr(1);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const int n = std::stoi(digits);
            if (n >= 1 && n <= 35) return "F" + std::to_string(n);
        }
    }
    if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))));
    return std::nullopt;
}
}  // namespace

// Turns a stored key into the toolkit's text: "<Control-s>" gives "Ctrl+S" and "<Control-S>" gives
// "Ctrl+Shift+S". None means there is no usable key: blank text, an unknown modifier or a key name
// outside the table.
std::optional<std::string> hotkey_to_key_sequence(std::string_view key) {
    auto seq = hotkey_to_bindseq(key);
    if (!seq) return std::nullopt;
    const std::string inner = seq->substr(1, seq->size() - 2);
    auto parts = text::split(inner, '-');
    // Text ending in a dash, such as "Control-", has modifiers but no key.
    if (parts.empty() || parts.back().empty()) return std::nullopt;
    bool ctrl = false, shift = false, alt = false, meta = false;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& m = parts[i];
        if (m == "Control" || m == "Ctrl")
            ctrl = true;
        else if (m == "Shift")
            shift = true;
        else if (m == "Alt" || m == "Mod1" || m == "Option")
            alt = true;
        else if (m == "Meta" || m == "Command" || m == "Win")
            meta = true;
        else
            return std::nullopt;
    }
    const std::string& last = parts.back();
    auto name = key_name_for_sequence(last);
    if (!name) return std::nullopt;
    // A capital letter in a stored text means the letter typed with Shift.
    if (last.size() == 1 && std::isupper(static_cast<unsigned char>(last[0]))) shift = true;
    std::string out;
    // Modifiers are written in a fixed order, so "Shift-Control-a" and "Control-Shift-a" give the
    // same text.
    if (ctrl) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    if (meta) out += "Meta+";
    return out + *name;
}

std::optional<std::string> hotkey_conflict(std::string_view new_key, std::string_view action,
                                           const HotkeyMap& current_map) {
    return hotkey_conflict(new_key, action, current_map, LOCKED_HOTKEYS());
}

// Names the action that already holds the key, or none. Both sides are compared in bracketed form,
// so "Enter" clashes with a stored "<Return>". Locked keys are tested first and marked with a lock
// sign in the answer.
std::optional<std::string> hotkey_conflict(std::string_view new_key, std::string_view action,
                                           const HotkeyMap& current_map, const HotkeyMap& locked) {
    auto seq = hotkey_to_bindseq(new_key);
    // An empty key clashes with nothing, so several actions may go without a hotkey.
    if (!seq) return std::nullopt;
    for (const auto& [name, key] : locked)
        if (hotkey_to_bindseq(key) == seq) return "🔒" + name;
    for (const auto& [other, key] : current_map)
        if (other != action && hotkey_to_bindseq(key) == seq) return other;
    return std::nullopt;
}

// ---- scan-to-pay ----

const std::vector<PaymentGateway>& PAYMENT_GATEWAYS() {
    static const std::vector<PaymentGateway> g = {{"LINE Pay V4", "LINE Pay", "#06C755"}};
    return g;
}

// ---- pricing ----

namespace {

// The last pricing rules read in full, with the file size, change time and settings generation
// they belong to. All three must match for cfg to be reused.
struct PricingCache {
    std::mutex mu;
    bool valid = false;
    uintmax_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t generation = 0;
    PricingCfg cfg;
};

PricingCache& pricing_cache() {
    static PricingCache c;
    return c;
}

bool file_stamp(const fs::path& p, uintmax_t& size, int64_t& mtime_ns) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    size = static_cast<uintmax_t>(st.st_size);
    // Seconds and nanoseconds are joined into one number, so two writes within the same second can
    // still differ.
    mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

// Reads the pricing rules, from the cache when the file is unchanged. With no settings file, or
// one that fails to read, the answer is the defaults.
PricingCfg load_pricing_cfg() {
    PricingCfg cfg;
    auto& cache = pricing_cache();
    const fs::path p = UI_CONFIG_FILE();
    uintmax_t size = 0;
    int64_t mtime = 0;
    // Generation and stamp are taken before the file is read. A write that lands during the read
    // leaves the older stamp in the cache, so the next call sees a difference and reads again.
    const uint64_t gen = ui_settings_generation();
    if (!file_stamp(p, size, mtime)) {
        std::lock_guard lk(cache.mu);
        cache.valid = false;
        return cfg;
    }
    {
        // The lock covers only the comparison and the copy, not the file read below; two threads
        // may therefore both read the file.
        std::lock_guard lk(cache.mu);
        if (cache.valid && cache.size == size && cache.mtime_ns == mtime && cache.generation == gen)
            return cache.cfg;
    }
    SettingsRead r = read_ui_settings_checked();
    if (r.status != SettingsReadStatus::ok) return cfg;
    const Json& j = r.data;
    // A value that cannot be read ends the reading: the keys read so far keep
    // their values, the rest their defaults, and the cache stays as it was.
    bool stopped = false;
    // Reads one whole number into out. A missing key leaves the default, and a value below
    // at_least is raised to it: a stored amount of -50 becomes 0, a rounding unit of 0 becomes 1.
    const auto whole = [&](const settings::WholeKey& key, int64_t& out, int64_t at_least) {
        if (stopped || !has_setting(j, key.name)) return;
        if (auto v = find_setting_whole(j, key.name))
            out = std::max(at_least, *v);
        else
            stopped = true;
    };
    cfg.min_enabled = settings::get(j, settings::MIN_CHARGE_ENABLED);
    whole(settings::MIN_CHARGE_AMOUNT, cfg.min_amt, 0);
    // A blank unit is the settings page's empty field: one dollar.
    if (const auto it = j.find(settings::CASH_ROUND_UNIT.name);
        !(it != j.end() && it->is_string() && text::trim(it->get_ref<const std::string&>()).empty()))
        whole(settings::CASH_ROUND_UNIT, cfg.round_unit, 1);
    // These two keys are not read through whole(), so they need their own test to respect an
    // earlier stop.
    if (!stopped) {
        cfg.rush_enabled = settings::get(j, settings::RUSH_ENABLED);
        cfg.rush_type = settings::get(j, settings::RUSH_TYPE);
    }
    whole(settings::RUSH_AMOUNT, cfg.rush_amount, 0);
    if (stopped) return cfg;
    std::lock_guard lk(cache.mu);
    cache.valid = true;
    cache.size = size;
    cache.mtime_ns = mtime;
    cache.generation = gen;
    cache.cfg = cfg;
    return cfg;
}

}  // namespace tw::config
