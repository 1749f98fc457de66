// Typed reads of settings values: wrong types give the key's default with one
// warning, never an exception.
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "support/temp_home.h"

namespace tw {
namespace {

// Gives each test a log in its temporary home and a way to count only what that test logged. The
// base SetUp has to run first, since the log is opened in the folder config names.
class SettingsValuesTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        // Pending lines are written out before the size is taken, so text from opening the log is
        // not counted as the test's own.
        platform::flush_error_log();
        log_start_ = read_file(log_file()).size();
    }
    static std::filesystem::path log_file() { return config::BASE_DIR() / "app_error.log"; }
    // The settings object as the program reads it from `file`.
    Json from_file(const std::string& file) {
        // Goes through the real reader rather than parsing the text here, so the getters see the
        // same Json types as the program does. A wrong status is reported but does not stop the
        // test.
        write_file(config::UI_CONFIG_FILE(), file);
        const SettingsRead r = read_ui_settings_checked();
        EXPECT_EQ(r.status, SettingsReadStatus::ok) << file;
        return r.data;
    }
    // Counts how often the text occurs after log_start_, not how many lines hold it, so a line
    // that has it twice counts as two.
    size_t log_count(const std::string& needle) {
        platform::flush_error_log();
        const std::string all = read_file(log_file());
        // substr throws when the start lies past the end, so the start is held to the file's size
        // in case the log is shorter than it was in SetUp.
        const std::string log = all.substr(std::min(log_start_, all.size()));
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    }
    // Size of the log in bytes at the end of SetUp; anything before it belongs to the setup.
    size_t log_start_ = 0;
};

// One row: the file's text, the getter to call on it and the value wanted. Results are wrapped in
// Json so that booleans, text, numbers and blocks fit in one table.
struct GetterCase {
    const char* file;
    std::function<Json(const Json&)> read;
    Json expected;
};

TEST_F(SettingsValuesTest, WrongTypesReadAsTheKeysDefault) {
    // The upper end belongs to the range: 3650 is accepted below, while 4000 gives the default of
    // 90 and is not cut down to 3650.
    const SettingRange days{0, 3650};
    // The strict getters take only their own type, though 3.0 counts as the whole number 3. The
    // limits are those of a signed 64-bit number: 9.3e18 lies just above its maximum of about
    // 9.22e18 and gives the default, while its minimum is read as it is. The lenient getters also
    // take text: an empty switch means off, but an unknown word such as maybe gives the default.
    const std::vector<GetterCase> rows = {
        // strict booleans
        {R"({"fullscreen": "yes"})", [](const Json& j) { return Json(setting_bool(j, "fullscreen", false)); },
         false},
        {R"({"fullscreen": 1})", [](const Json& j) { return Json(setting_bool(j, "fullscreen", false)); },
         false},
        {R"({"fullscreen": true})", [](const Json& j) { return Json(setting_bool(j, "fullscreen", false)); },
         true},
        {R"({"fullscreen": null})", [](const Json& j) { return Json(setting_bool(j, "fullscreen", true)); },
         true},
        {R"({"mobile_access_enabled": "yes"})",
         [](const Json& j) { return Json(setting_bool(j, "mobile_access_enabled", false)); }, false},
        // text
        {R"({"operation_mode": 5})",
         [](const Json& j) { return Json(setting_string(j, "operation_mode", "自由模式")); }, "自由模式"},
        {R"({"theme": 3})",
         [](const Json& j) { return Json(setting_string(j, "theme", "經典海洋藍 (預設)")); },
         "經典海洋藍 (預設)"},
        {R"({"shop_name": []})", [](const Json& j) { return Json(setting_string(j, "shop_name", "")); }, ""},
        {R"({"payment_workflow": {}})",
         [](const Json& j) { return Json(setting_string(j, "payment_workflow", "ask")); }, "ask"},
        {R"({"payment_workflow": "pre"})",
         [](const Json& j) { return Json(setting_string(j, "payment_workflow", "ask")); }, "pre"},
        // strict whole numbers, range-checked before any conversion
        {R"({"stag_warn_days": 3.0})",
         [](const Json& j) { return Json(setting_int(j, "stag_warn_days", 7)); }, 3},
        {R"({"stag_warn_days": 3.5})",
         [](const Json& j) { return Json(setting_int(j, "stag_warn_days", 7)); }, 7},
        {R"({"stag_warn_days": "3"})",
         [](const Json& j) { return Json(setting_int(j, "stag_warn_days", 7)); }, 7},
        {R"({"stag_warn_days": 1e300})",
         [](const Json& j) { return Json(setting_int(j, "stag_warn_days", 7)); }, 7},
        {R"({"stag_warn_days": 9.3e18})",
         [](const Json& j) { return Json(setting_int(j, "stag_warn_days", 7)); }, 7},
        {R"({"stag_warn_days": 18446744073709551615})",
         [](const Json& j) { return Json(setting_int(j, "stag_warn_days", 7)); }, 7},
        {R"({"stag_warn_days": -9223372036854775808})",
         [](const Json& j) { return Json(setting_int(j, "stag_warn_days", 7)); }, INT64_MIN},
        {R"({"photo_retention": 4000})",
         [&](const Json& j) { return Json(setting_int(j, "photo_retention", 90, days)); }, 90},
        {R"({"photo_retention": 3650})",
         [&](const Json& j) { return Json(setting_int(j, "photo_retention", 90, days)); }, 3650},
        // numbers
        {R"({"print_offset_x": "1.5"})",
         [](const Json& j) { return Json(setting_double(j, "print_offset_x", 0.0)); }, 0.0},
        {R"({"print_offset_x": 2})",
         [](const Json& j) { return Json(setting_double(j, "print_offset_x", 0.0)); }, 2.0},
        // lenient switches: booleans, numbers and on/off words
        {R"({"rush_enabled": " TRUE "})",
         [](const Json& j) { return Json(setting_flag(j, "rush_enabled", false)); }, true},
        {R"({"rush_enabled": "yes"})",
         [](const Json& j) { return Json(setting_flag(j, "rush_enabled", false)); }, true},
        {R"({"rush_enabled": "off"})",
         [](const Json& j) { return Json(setting_flag(j, "rush_enabled", true)); }, false},
        {R"({"rush_enabled": ""})", [](const Json& j) { return Json(setting_flag(j, "rush_enabled", true)); },
         false},
        {R"({"rush_enabled": 0.5})",
         [](const Json& j) { return Json(setting_flag(j, "rush_enabled", false)); }, true},
        {R"({"rush_enabled": "maybe"})",
         [](const Json& j) { return Json(setting_flag(j, "rush_enabled", true)); }, true},
        {R"({"rush_enabled": []})",
         [](const Json& j) { return Json(setting_flag(j, "rush_enabled", false)); }, false},
        // lenient whole numbers: text of one, fractions dropped
        {R"({"min_charge_amount": " -12 "})",
         [](const Json& j) { return Json(setting_whole(j, "min_charge_amount", 0)); }, -12},
        {R"({"min_charge_amount": "+7"})",
         [](const Json& j) { return Json(setting_whole(j, "min_charge_amount", 0)); }, 7},
        {R"({"min_charge_amount": 12.9})",
         [](const Json& j) { return Json(setting_whole(j, "min_charge_amount", 0)); }, 12},
        {R"({"min_charge_amount": true})",
         [](const Json& j) { return Json(setting_whole(j, "min_charge_amount", 0)); }, 1},
        {R"({"min_charge_amount": "12.5"})",
         [](const Json& j) { return Json(setting_whole(j, "min_charge_amount", 5)); }, 5},
        {R"({"min_charge_amount": "99999999999999999999"})",
         [](const Json& j) { return Json(setting_whole(j, "min_charge_amount", 5)); }, 5},
        {R"({"min_charge_amount": "-"})",
         [](const Json& j) { return Json(setting_whole(j, "min_charge_amount", 5)); }, 5},
        {R"({"min_charge_amount": -1e300})",
         [](const Json& j) { return Json(setting_whole(j, "min_charge_amount", 5)); }, 5},
        {R"({"min_charge_amount": {}})",
         [](const Json& j) { return Json(setting_whole(j, "min_charge_amount", 5)); }, 5},
        // blocks and lists
        {R"({"hardware_settings": 5})", [](const Json& j) { return setting_object(j, "hardware_settings"); },
         Json::object()},
        {R"({"hardware_settings": {"receipt_printer": "P"}})",
         [](const Json& j) { return setting_object(j, "hardware_settings"); },
         Json{{"receipt_printer", "P"}}},
        {R"({"locked_pages": "CustomerPage"})",
         [](const Json& j) { return setting_array(j, "locked_pages"); }, Json::array()},
        {R"({"grading_system": []})",
         [](const Json& j) {
             // The block is an array, so setting_object gives an empty object and the inner read
             // finds no enabled key. Reads can be chained like this without checking the block
             // first.
             return Json(setting_bool(setting_object(j, "grading_system"), "enabled", false));
         },
         false},
    };
    for (const auto& row : rows) {
        const Json j = from_file(row.file);
        // Starts as null, so if a getter throws, the comparison below fails as well and names the
        // same row.
        Json got;
        EXPECT_NO_THROW(got = row.read(j)) << row.file;
        EXPECT_EQ(got, row.expected) << row.file;
    }
    // Not an object at all: every read gives its default.
    EXPECT_EQ(setting_string(Json::array(), "theme", "d"), "d");
    // Text in place of the object is handled like the array above, so callers need not check what
    // they pass.
    EXPECT_EQ(setting_int(Json("x"), "n", 4), 4);
}

TEST_F(SettingsValuesTest, EachWrongValueIsLoggedOnceWithKeyAndTypeButNotTheValue) {
    // Keys of this test only: what was logged is remembered for the whole run.
    const Json bad = from_file(R"({"probe_once_flag": "sí", "probe_once_secret": 98765432})");
    // The same two wrong values are read three times, as pages asking again would do, yet each may
    // add only one line to the log.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(setting_bool(bad, "probe_once_flag", true));
        EXPECT_EQ(setting_string(bad, "probe_once_secret", ""), "");
    }
    EXPECT_EQ(log_count("probe_once_flag"), 1u);
    EXPECT_EQ(log_count("probe_once_secret"), 1u);
    // Counting the level mark as well shows that no further warning came from these reads under
    // some other wording.
    EXPECT_EQ(log_count("[WARNING]"), 2u);
    // The flag holds text where a boolean is wanted, and the secret holds a number where text is
    // wanted, so each of the two lines has the word once.
    EXPECT_EQ(log_count("string"), 2u) << "the type found and the type wanted";
    EXPECT_EQ(log_count("98765432"), 0u) << "values may be secrets";
    // Another wrong value of the same key is worth a line of its own.
    const Json other = from_file(R"({"probe_once_flag": 2})");
    // The flag was text before and is a number now. A memory kept by key alone would swallow this
    // second warning, and the count would stay at 1.
    EXPECT_FALSE(setting_bool(other, "probe_once_flag", false));
    EXPECT_EQ(log_count("probe_once_flag"), 2u);
    // Missing and null are quiet.
    const Json quiet = from_file(R"({"probe_once_null": null})");
    // Null is treated like a key that is absent: the default comes back, and the log gets no line
    // for either.
    EXPECT_EQ(setting_int(quiet, "probe_once_null", 1), 1);
    EXPECT_EQ(setting_int(quiet, "probe_once_missing", 2), 2);
    EXPECT_EQ(log_count("probe_once_null") + log_count("probe_once_missing"), 0u);
}

TEST_F(SettingsValuesTest, PricingTakesLenientValuesAndStopsAtAnUnreadableAmount) {
    // Each field has a different odd form: a word for a switch, text for an amount, a blank unit,
    // a number for a switch and for a type, and an amount too large to convert.
    write_file(config::UI_CONFIG_FILE(),
               R"({"min_charge_enabled": "yes", "min_charge_amount": "150", "cash_round_unit": " ",)"
               R"( "rush_enabled": 1, "rush_type": 7, "rush_amount": 1e300})");
    const config::PricingCfg cfg = config::load_pricing_cfg();
    EXPECT_TRUE(cfg.min_enabled);
    EXPECT_EQ(cfg.min_amt, 150);
    // A blank unit ends up as 1, as a unit of 0 would, so rounding has a usable unit.
    EXPECT_EQ(cfg.round_unit, 1);
    EXPECT_TRUE(cfg.rush_enabled);
    // A number is not a valid type name, so the default type is used.
    EXPECT_EQ(cfg.rush_type, "fixed");
    EXPECT_EQ(cfg.rush_amount, 0) << "an amount beyond any whole number is unreadable";
}

// The pages' writers keep the file as it always was: the same JSON types, a
// key already there keeps its place, and a block that is not an object is
// made one before a field goes in.
TEST_F(SettingsValuesTest, WritersKeepTheFilesTypesAndOrder) {
    // The starting file has one key to replace, one block of the wrong type and one number, in an
    // order that the final text must keep.
    Json s = from_file(R"({"theme": "old", "hardware_settings": "broken", "print_w": 58})");
    settings::set(s, settings::FULLSCREEN, true);
    settings::set(s, settings::IDLE_LOCK_MINUTES, 15);
    // print_w held the number 58 and now holds the text "80": the value is stored as the text it
    // was given, not turned into a number to match the old one.
    settings::set_typed(s, settings::PRINT_W, "80");
    settings::set(s, settings::THEME, settings::MODE_FREE);
    // block turns the broken text into an empty object at the same place and gives access to it
    // inside s, so the printer's name lands in s itself and not in a copy.
    settings::set(settings::block(s, settings::HARDWARE_SETTINGS), settings::RECEIPT_PRINTER, "POS-80");
    settings::set(s, settings::LOCKED_PAGES, std::vector<std::string>{"報表"});
    // theme, hardware_settings and print_w stay where they were, and the three new keys follow in
    // the order in which they were set.
    EXPECT_EQ(s.dump(),
              R"({"theme":"自由模式","hardware_settings":{"receipt_printer":"POS-80"},"print_w":"80",)"
              R"("fullscreen":true,"idle_lock_minutes":15,"locked_pages":["報表"]})");
    EXPECT_TRUE(settings::has(s, settings::FULLSCREEN.name));
    // Asking an array for a key answers false and does not throw.
    EXPECT_FALSE(settings::has(Json::array(), settings::FULLSCREEN.name));
}

}  // namespace
}  // namespace tw
