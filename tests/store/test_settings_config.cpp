/*
 * Runs the store's settings code against real files in a temporary home. The fixture tests put a
 * file, or something that is not one, at the path config names, then read it through the plain or
 * the checked reader and try a change through update_ui_settings. The file on disk is the state
 * they share: the pricing rules, the parsed copy and DatabaseManager's backup schedule are checked
 * against what it holds at that moment. The plain tests at the end pass text straight to the
 * theme, hotkey and colour tag functions and compare what comes back.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "store/color_tags.h"
#include "store/config.h"
#include "store/custom_logo.h"
#include "store/database.h"
#include "store/settings_file.h"
#include "store/settings_read.h"
#include "support/temp_home.h"

namespace tw {
namespace {

using SettingsTest = test::TempHomeTest;

TEST_F(SettingsTest, WritersRacingKeepEachOthersKeys) {
    // Every thread writes keys of its own, such as w3_7, so 8 times 25 gives 200 different keys.
    // If two updates read the same old file and both wrote it back, the later write would drop the
    // other's key and the count would fall short.
    constexpr int kThreads = 8, kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // A failed ASSERT returns only from this lambda, so that thread stops writing while
            // the others go on.
            for (int k = 0; k < kKeys; ++k)
                ASSERT_TRUE(update_ui_settings(
                    [&](Json& j) { j["w" + std::to_string(t) + "_" + std::to_string(k)] = k; }));
        });
    // The file is read only after every thread has ended, since a count taken earlier could miss
    // writes still under way.
    for (auto& th : threads) th.join();
    Json j = read_ui_settings();
    EXPECT_EQ(j.size(), static_cast<size_t>(kThreads * kKeys));
}

TEST_F(SettingsTest, DamagedFileIsNeverOverwritten) {
    // The text breaks off after a key with no value, as a write cut short would leave it, so it
    // cannot be parsed.
    const std::string half = "{\n    \"shop_name\": \"澈羽\",\n    \"theme\": ";
    write_file(config::UI_CONFIG_FILE(), half);
    EXPECT_TRUE(read_ui_settings().empty());
    EXPECT_EQ(read_ui_settings_checked().status, SettingsReadStatus::unreadable);
    // The plain reader gives an empty object here, so an update built on it would replace the
    // shop's keys with x alone. That is why the update has to look at the status and refuse.
    EXPECT_FALSE(update_ui_settings([](Json& j) { j["x"] = 1; }));
    EXPECT_EQ(read_file(config::UI_CONFIG_FILE()), half);
}

TEST_F(SettingsTest, FirstWriteCreatesFileWithCharactersAndOrder) {
    // A missing file is told apart from an unreadable one, because a missing file may be created
    // by the next write while an unreadable one blocks it.
    EXPECT_EQ(read_ui_settings_checked().status, SettingsReadStatus::missing);
    ASSERT_TRUE(update_ui_settings([](Json& j) {
        j["shop_name"] = "澈羽洗衣";
        j["a_key"] = 1;
    }));
    // The exact bytes are compared: four spaces of indent, characters not escaped, no newline at
    // the end, and shop_name before a_key because keys stay in the order they were added, not
    // sorted.
    EXPECT_EQ(read_file(config::UI_CONFIG_FILE()),
              "{\n    \"shop_name\": \"澈羽洗衣\",\n    \"a_key\": 1\n}");
    EXPECT_EQ(read_ui_settings()["shop_name"], "澈羽洗衣");
}

TEST_F(SettingsTest, PricingRulesFollowEveryWrite) {
    // With no file yet, the loaded rules equal a default-constructed PricingCfg.
    EXPECT_EQ(config::load_pricing_cfg(), config::PricingCfg{});
    ASSERT_TRUE(update_ui_settings([](Json& j) {
        // Values out of range are pulled back in: a rounding unit of 0 becomes 1, a minimum of -5
        // becomes 0, and a rush amount of 12.7 loses its fraction and becomes 12.
        j["cash_round_unit"] = 0;
        j["min_charge_amount"] = -5;
        j["min_charge_enabled"] = true;
        j["rush_amount"] = 12.7;
    }));
    auto a = config::load_pricing_cfg();
    EXPECT_EQ(a.round_unit, 1);
    EXPECT_EQ(a.min_amt, 0);
    EXPECT_TRUE(a.min_enabled);
    EXPECT_EQ(a.rush_amount, 12);
    // Two quick writes in a row (same size, maybe same mtime) are both seen.
    ASSERT_TRUE(update_ui_settings([](Json& j) { j["cash_round_unit"] = 5; }));
    // Going from 5 to 9 below changes one digit for another, so the file keeps its length. A
    // cached copy checked by size and time alone could still answer 5.
    EXPECT_EQ(config::load_pricing_cfg().round_unit, 5);
    ASSERT_TRUE(update_ui_settings([](Json& j) { j["cash_round_unit"] = 9; }));
    EXPECT_EQ(config::load_pricing_cfg().round_unit, 9);
    // Text that is not a whole number stops the reading; what came before stays.
    ASSERT_TRUE(update_ui_settings([](Json& j) { j["min_charge_amount"] = "abc"; }));
    // The file still holds a rounding unit of 9, yet 1 comes back: the switch is read before the
    // amount and is kept, while the unit is read after it and stays at its default.
    auto c = config::load_pricing_cfg();
    EXPECT_TRUE(c.min_enabled);
    EXPECT_EQ(c.min_amt, 0);
    EXPECT_EQ(c.round_unit, 1);
}

// The shop's logo lives in the data folder; one left beside the executable by
// an older version is moved in once, and a logo removed later stays removed.
TEST_F(SettingsTest, ShopLogoLivesInTheDataFolderAndTheOldPlaceIsReadOnce) {
    EXPECT_EQ(config::CUSTOM_LOGO_FILE(), config::BASE_DIR() / "assets" / "custom_logo.png");
    const auto legacy = root() / "install" / "assets" / "custom_logo.png";
    const auto target = home() / "assets" / "custom_logo.png";
    // With no old logo the answer is still the new path, and nothing is created there, so callers
    // must be ready for a path with no file.
    EXPECT_EQ(config::adopt_legacy_logo(legacy, target), target);  // nothing to move
    EXPECT_FALSE(std::filesystem::exists(target));

    write_file(legacy, "old logo");
    EXPECT_EQ(config::adopt_legacy_logo(legacy, target), target);
    EXPECT_EQ(read_file(target), "old logo");
    // The old logo has already been taken in once, so the next call must return the new path
    // without filling it again.
    std::filesystem::remove(target);  // staff removed it
    EXPECT_EQ(config::adopt_legacy_logo(legacy, target), target);
    EXPECT_FALSE(std::filesystem::exists(target));

    // A data folder that cannot take it keeps showing the old file.
    const auto blocked = root() / "blocked";
    // A plain file stands where a folder is needed, so creating blocked/assets fails whatever
    // rights the user running the test has.
    write_file(blocked, "a file where the folder would go");
    EXPECT_EQ(config::adopt_legacy_logo(legacy, blocked / "assets" / "custom_logo.png"), legacy);
}

// `levels` nested objects around one value: {"k":{"k":...1...}}.
std::string nested(size_t levels) {
    // For example, nested(2) gives {"k":{"k":1}}. Every level costs five characters to open and
    // one to close, so the space reserved is enough and the string does not grow while it is
    // built.
    std::string out;
    out.reserve(levels * 7 + 1);
    for (size_t i = 0; i < levels; ++i) out += "{\"k\":";
    out += "1";
    out.append(levels, '}');
    return out;
}

// Builds one flat object with its keys in number order: wide(3) gives {"k0":0,"k1":1,"k2":2}, and
// wide(0) gives {}.
std::string wide(size_t keys) {
    std::string out = "{";
    for (size_t i = 0; i < keys; ++i)
        out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return out + "}";
}

// Files of shapes the program cannot hold are read as unreadable ones:
// readers get defaults, writes are refused and the file stays as it was, the
// backup schedule keeps its defaults. Shapes just inside the bounds read.
TEST_F(SettingsTest, FilesBeyondTheBoundsAreLeftAsTheyAreAndDefaultsApply) {
    const std::string long_text(SETTINGS_MAX_BYTES, 'x');
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // The text around the long value, {"k":" before and "} after, takes 8 bytes. A value of
    // SETTINGS_MAX_BYTES - 8 therefore fills the limit exactly, and one of SETTINGS_MAX_BYTES - 7
    // goes one byte over it. The depth cases likewise sit on both sides of SETTINGS_MAX_DEPTH.
    const std::vector<Case> cases = {
        {"nested 100,000 levels", nested(100'000), false},
        {"nested one level too deep", nested(SETTINGS_MAX_DEPTH + 1), false},
        {"nested as deep as allowed", nested(SETTINGS_MAX_DEPTH), true},
        {"one byte over the size", "{\"k\":\"" + long_text.substr(0, SETTINGS_MAX_BYTES - 7) + "\"}", false},
        {"exactly the size", "{\"k\":\"" + long_text.substr(0, SETTINGS_MAX_BYTES - 8) + "\"}", true},
        {"600,000 keys", wide(600'000), false},
        {"an array", "[1,2,3]", false},
    };
    const auto ui = config::UI_CONFIG_FILE();
    const auto backup = config::BACKUP_CONFIG_FILE();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The readable shapes hold no backup time, so the backup file gets a small valid text
        // instead. Its 08:30 differs from the default 21:00, which shows that the file was really
        // read.
        const std::string bak = c.readable ? "{\"time\":\"08:30\"}" : c.text;
        write_file(ui, c.text);
        write_file(backup, bak);
        const SettingsRead r = read_ui_settings_checked();
        EXPECT_EQ(r.status, c.readable ? SettingsReadStatus::ok : SettingsReadStatus::unreadable);
        if (!c.readable) {
            EXPECT_TRUE(read_ui_settings().empty());
            EXPECT_FALSE(update_ui_settings([](Json& j) { j["theme"] = "x"; }));
            EXPECT_EQ(read_file(ui), c.text) << "not one byte changed";
        }
        // The object is made after the files are in place because the backup settings are loaded
        // as it is constructed.
        DatabaseManager db(config::DB_FILE(), false);
        EXPECT_EQ(db.backup_time, c.readable ? "08:30" : "21:00");
        if (!c.readable) {
            // The whole list is compared, so the user gets this one notice and no other. It says
            // that the backup settings file cannot be read, that defaults apply for now and that
            // the file is unchanged.
            EXPECT_EQ(db.take_startup_notices(),
                      std::vector<std::string>{"備份設定檔無法讀取，暫用預設值(原檔未變更)"});
            // The object now holds defaults, and saving them would wipe out whatever the damaged
            // file still contains.
            EXPECT_FALSE(db.save_backup_settings());
            EXPECT_EQ(read_file(backup), bak);
        }
    }
}

TEST_F(SettingsTest, WideFileKeepsItsOrderAndRepeatedKeysTakeTheLastValue) {
    write_file(config::UI_CONFIG_FILE(), wide(10'000));
    // The key already exists, so its value is replaced where it stands and the count stays at
    // 10,000. Had it been removed and added again, k5 would be the last key instead of k9999.
    ASSERT_TRUE(update_ui_settings([](Json& j) { j["k5"] = "five"; }));
    const Json j = read_ui_settings();
    ASSERT_EQ(j.size(), 10'000u);
    EXPECT_EQ(j.begin().key(), "k0");
    EXPECT_EQ((--j.end()).key(), "k9999");
    EXPECT_EQ(j["k5"], "five");

    write_file(config::UI_CONFIG_FILE(), R"({"a":1,"b":2,"a":3})");
    // The repeated key keeps the place of its first appearance and takes the value of its last, so
    // a comes before b and holds 3.
    EXPECT_EQ(read_ui_settings().dump(), R"({"a":3,"b":2})");
}

// Nothing the program writes is refused when read again: a change that
// would go beyond the bounds is not written.
TEST_F(SettingsTest, ChangesBeyondTheBoundsAreNotWritten) {
    ASSERT_TRUE(update_ui_settings([](Json& j) { j["shop_name"] = "澈羽"; }));
    const std::string before = read_file(config::UI_CONFIG_FILE());
    EXPECT_FALSE(update_ui_settings([](Json& j) {
        // The pointer steps into each new empty object, so the loop builds a chain 100,000 levels
        // deep without recursion.
        Json* at = &j;
        for (int i = 0; i < 100'000; ++i) at = &((*at)["k"] = Json::object());
    }));
    // The value alone is as long as the whole file may be, so its quotes and the keys around it
    // push the text over the limit.
    EXPECT_FALSE(update_ui_settings([](Json& j) { j["big"] = std::string(SETTINGS_MAX_BYTES, 'x'); }));
    EXPECT_EQ(read_file(config::UI_CONFIG_FILE()), before);
    EXPECT_EQ(read_ui_settings_checked().status, SettingsReadStatus::ok);
}

// The parsed copy is dropped on any change of the file, also one made in
// place by another program within the same clock tick.
TEST_F(SettingsTest, ReadersSeeEveryChangeOfTheFile) {
    const auto ui = config::UI_CONFIG_FILE();
    write_file(ui, R"({"theme":"aaaa"})");
    // This first read leaves a parsed copy behind, which the changes below must make stale.
    EXPECT_EQ(read_ui_settings()["theme"], "aaaa");
    write_file(ui, R"({"theme":"bbbb"})");  // same size, same inode
    EXPECT_EQ(read_ui_settings()["theme"], "bbbb");
    // The second file is made in the same folder because a rename works only within one
    // filesystem. It swaps in a different inode, unlike the write in place above.
    const auto tmp = ui.parent_path() / "other.json";
    write_file(tmp, R"({"theme":"cc"})");
    std::filesystem::rename(tmp, ui);
    EXPECT_EQ(read_ui_settings()["theme"], "cc");
    std::filesystem::remove(ui);
    // A removed file must not be answered from the parsed copy.
    EXPECT_EQ(read_ui_settings_checked().status, SettingsReadStatus::missing);
}

// Something other than a file in either settings file's place (a FIFO that
// no one writes, a socket, a device, a folder) reads at once as unreadable,
// with the bounds' handling: defaults, writes refused, the thing left alone.
TEST_F(SettingsTest, ANonFileInPlaceOfASettingsFileReadsAsUnreadableAtOnce) {
    namespace fs = std::filesystem;
    const auto ui = config::UI_CONFIG_FILE();
    const auto backup = config::BACKUP_CONFIG_FILE();
    struct Case {
        const char* name;
        // Puts the thing at the given path. The type beside it is what the path must still report
        // once the reads and refused writes are done.
        std::function<void(const fs::path&)> make;
        fs::file_type type;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a socket",
         [](const fs::path& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             // Zeroing the whole address also fills sun_path with zero bytes.
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             // sun_path is a short fixed array, so a long temporary path would run past its end in
             // the copy below. The strict comparison leaves room for the closing zero byte.
             ASSERT_LT(p.string().size(), sizeof addr.sun_path);
             std::strcpy(addr.sun_path, p.c_str());
             // Binding creates the socket's entry in the folder. Closing the descriptor does not
             // remove it, so the path stays a socket that nobody serves.
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
         },
         fs::file_type::socket},
        {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::character},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& p : {ui, backup}) {
            // Clears what the case before left, whatever its kind. For the device only the symlink
            // goes, not /dev/zero itself.
            fs::remove_all(p);
            c.make(p);
        }
        // Opening a FIFO in the usual way waits for a writer, and /dev/zero has no end, so a
        // reader that did not look at the kind first could hang here instead of failing.
        EXPECT_EQ(read_ui_settings_checked().status, SettingsReadStatus::unreadable);
        EXPECT_TRUE(read_ui_settings().empty());
        EXPECT_EQ(read_settings_file(backup).status, SettingsReadStatus::unreadable);
        EXPECT_FALSE(update_ui_settings([](Json& j) { j["theme"] = "x"; }));
        {
            // The inner block destroys the database object before the types are checked, so
            // anything done on its way out is covered too.
            DatabaseManager db(config::DB_FILE(), false);
            EXPECT_EQ(db.backup_time, "21:00");
            EXPECT_EQ(db.take_startup_notices(),
                      std::vector<std::string>{"備份設定檔無法讀取，暫用預設值(原檔未變更)"});
            EXPECT_FALSE(db.save_backup_settings());
        }
        // status follows symlinks, so the device case reports a character device. A write that had
        // put a new file in place would show up as a regular file.
        for (const auto& p : {ui, backup}) EXPECT_EQ(fs::status(p).type(), c.type) << p;
    }
}

TEST(ConfigTheme, PalettesAndCustomColour) {
    EXPECT_EQ(config::THEME_PALETTES().size(), 9u);
    // The name 自訂 selects the colour passed in, with the spaces around it dropped. Each border
    // channel is about 78 percent of the colour's, rounded down: 59, 142 and 208 become 46, 110
    // and 162, which is #2E6EA2.
    auto custom = config::theme_for("自訂", " #3B8ED0 ");
    EXPECT_EQ(custom.THEME_COLOR, "#3B8ED0");
    EXPECT_EQ(custom.THEME_BORDER, "#2E6EA2");
    // A custom theme without a colour falls back to the first palette.
    EXPECT_EQ(config::theme_for("自訂", ""), config::THEME_PALETTES()[0].second);
    EXPECT_EQ(config::theme_for("清新草木綠", "").THEME_COLOR, "#66BB6A");
    // Text that is not a colour comes back unchanged.
    EXPECT_EQ(config::darken("zz"), "zz");
}

TEST(ConfigHotkeys, BindingsDisplayAndConflicts) {
    struct Case {
        const char* key;
        // nullopt means that the text gives no binding at all, as blank text does.
        std::optional<std::string> bind;
        const char* shown;
    };
    const Case cases[] = {
        {"F1", "<F1>", "F1"},
        {"Control-s", "<Control-s>", "Ctrl+S"},
        {"<Control-s>", "<Control-s>", "Ctrl+S"},
        {"Control-Enter", "<Control-Return>", "Ctrl+Enter"},
        {"Esc", "<Escape>", "Esc"},
        {"  ", std::nullopt, "(未設定)"},
        {"", std::nullopt, "(未設定)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::hotkey_to_bindseq(c.key), c.bind) << c.key;
        EXPECT_EQ(config::hotkey_display(c.key), c.shown) << c.key;
    }
    config::HotkeyMap current(config::DEFAULT_HOTKEYS().begin(), config::DEFAULT_HOTKEYS().end());
    // The answer names the action that already holds the key, or is nullopt when the action in the
    // second argument may take it. Clearing a key with empty text cannot clash with anything.
    EXPECT_EQ(config::hotkey_conflict("Enter", "切換至首頁", current), "🔒搜尋/確認");
    EXPECT_EQ(config::hotkey_conflict("F2", "切換至首頁", current), "切換至訂單頁");
    EXPECT_EQ(config::hotkey_conflict("F1", "切換至首頁", current), std::nullopt);
    EXPECT_EQ(config::hotkey_conflict("", "切換至首頁", current), std::nullopt);
    EXPECT_EQ(config::DEFAULT_HOTKEYS().size(), 17u);
    EXPECT_EQ(config::HOTKEY_KIND("開錢箱")->second, "drawer");
}

TEST(ConfigHotkeys, StoredTextToKeySequence) {
    // Angle brackets are optional and older names are translated: Control to Ctrl, Mod1 to Alt,
    // Prior to PgUp. An unknown modifier, an unknown key name or a modifier with no key gives
    // nullopt for the whole text, not a sequence with the bad part left out.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"F9", "F9"},
        {"<Control-n>", "Ctrl+N"},
        {"<Control-Shift-s>", "Ctrl+Shift+S"},
        {"<Control-S>", "Ctrl+Shift+S"},  // a capital is the letter with Shift
        {"Control-Enter", "Ctrl+Return"},
        {"<Alt-F4>", "Alt+F4"},
        {"<Mod1-x>", "Alt+X"},
        {"q", "Q"},
        {"Prior", "PgUp"},
        {"", std::nullopt},
        {"<Control->", std::nullopt},
        {"<Hyper-x>", std::nullopt},
        {"<Control-semicolonx>", std::nullopt},
        {"F99", std::nullopt},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(config::hotkey_to_key_sequence(key), want) << key;
}

TEST(ColorTags, EncodeAndParse) {
    // The last argument decides whether the second colour is written, so with false a colour
    // passed in is dropped. An empty first colour is stored as the word NONE.
    EXPECT_EQ(encode_color_tag("白色", "深藍", true), "白色,深藍");
    EXPECT_EQ(encode_color_tag("白色", "深藍", false), "白色");
    EXPECT_EQ(encode_color_tag("", "", false), "NONE");
    using P = std::pair<std::string, std::optional<std::string>>;
    // Only the spelling None after the comma means no second colour. NONE stays as text, and
    // nothing after the comma gives an empty string, which is not the same as nullopt.
    EXPECT_EQ(parse_color_tag("白色,None"), (P{"白色", std::nullopt}));
    EXPECT_EQ(parse_color_tag("白色,NONE"), (P{"白色", "NONE"}));
    EXPECT_EQ(parse_color_tag("白色,"), (P{"白色", ""}));
    EXPECT_EQ(parse_color_tag(""), (P{"NONE", std::nullopt}));
    EXPECT_EQ(parse_color_tag(",深藍"), (P{"NONE", "深藍"}));
}

}  // namespace
}  // namespace tw
