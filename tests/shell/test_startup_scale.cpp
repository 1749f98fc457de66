// The scale at start: the saved one reaches the widgets, not the toolkit,
// whose own scale is the display's; one an earlier build set for the copy it
// restarted into is dropped, and the user's own environment stays.
#include <gtest/gtest.h>

#include <QByteArray>
#include <utility>

#include "shell/live_scale.h"
#include "shell/startup.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "support/temp_home.h"

namespace tw::test {
namespace {

class StartupScaleTest : public TempHomeTest {
protected:
    void TearDown() override {
        qunsetenv("QT_SCALE_FACTOR");
        qunsetenv("TIDEWICK_OWN_SCALE_FACTOR");
        TempHomeTest::TearDown();
    }
};

TEST_F(StartupScaleTest, TheSavedScaleIsTheWidgetsAndTheToolkitKeepsTheDisplays) {
    struct Case {
        const char* name;
        const char* saved;     // the settings file's "scale"
        const char* env;       // QT_SCALE_FACTOR at start
        bool ours;             // set by the copy that restarted this one
        const char* expected;  // QT_SCALE_FACTOR after
    };
    const Case cases[] = {
        {"fresh start at 120%", "120", nullptr, false, nullptr},
        {"fresh start at 100%", "100", nullptr, false, nullptr},
        {"restarted by an earlier build at 120%", "120", "1.2", true, nullptr},
        {"restarted by an earlier build, 110% saved since", "110", "1.2", true, nullptr},
        {"the user's own environment", "100", "1.5", false, "1.5"},
        {"the user's own beside a saved 120%", "120", "1.5", false, "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(config::UI_CONFIG_FILE(), std::string(R"({"scale": ")") + c.saved + "\"}");
        qunsetenv("QT_SCALE_FACTOR");
        qunsetenv("TIDEWICK_OWN_SCALE_FACTOR");
        if (c.env) {
            qputenv("QT_SCALE_FACTOR", c.env);
            if (c.ours) qputenv("TIDEWICK_OWN_SCALE_FACTOR", c.env);
        }
        shell::apply_widget_scale_env();
        EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), QByteArray(c.expected ? c.expected : ""));
        EXPECT_TRUE(qgetenv("TIDEWICK_OWN_SCALE_FACTOR").isEmpty());
        EXPECT_DOUBLE_EQ(shell::configured_widget_scale(), std::stod(c.saved) / 100);
    }
}

TEST(FirstStartScaleTest, TheScreensWidthGivesTheScaleOfAFirstStart) {
    const std::pair<int, double> cases[] = {{1280, 1.0}, {1920, 1.0}, {2559, 1.0}, {2560, 1.5},
                                            {3839, 1.5}, {3840, 2.0}, {5120, 2.0}, {0, 1.0}};
    for (const auto& [width, scale] : cases)
        EXPECT_DOUBLE_EQ(shell::first_start_scale(width), scale) << width;
}

// A scale saved from the settings holds on any screen; with none saved, the
// screen's width gives it, whether the file is missing or holds only what a
// start wrote there.
TEST(StartScaleTest, TheSavedScaleHoldsAndWithoutOneTheScreensWidthGivesIt) {
    const auto ok = [](const char* text) { return SettingsRead{SettingsReadStatus::ok, Json::parse(text)}; };
    const SettingsRead missing{SettingsReadStatus::missing, Json::object()};
    const SettingsRead unreadable{SettingsReadStatus::unreadable, Json::object()};
    const SettingsRead reminders_only = ok(R"({"last_stale_reminder_date": "2026-03-20"})");
    const struct Case {
        const char* name;
        SettingsRead read;
        int width;
        double scale;
    } cases[] = {
        {"no file, 3840 wide", missing, 3840, 2.0},
        {"no file, 2560 wide", missing, 2560, 1.5},
        {"no file, 1920 wide", missing, 1920, 1.0},
        {"a file without scale, 3840 wide", reminders_only, 3840, 2.0},
        {"a file without scale, 2560 wide", reminders_only, 2560, 1.5},
        {"a file without scale, 1920 wide", reminders_only, 1920, 1.0},
        {"an empty object, 3840 wide", ok("{}"), 3840, 2.0},
        {"a null scale is none", ok(R"({"scale": null})"), 3840, 2.0},
        {"100 saved on a big screen", ok(R"({"scale": "100"})"), 3840, 1.0},
        {"120 saved on a big screen", ok(R"({"scale": "120"})"), 3840, 1.2},
        {"80 saved on a small screen", ok(R"({"scale": "80"})"), 1920, 0.8},
        {"120 saved as a number", ok(R"({"scale": 120})"), 1920, 1.2},
        {"a scale that is no number", ok(R"({"scale": "abc"})"), 3840, 1.0},
        {"an empty scale", ok(R"({"scale": ""})"), 3840, 1.0},
        {"a scale of another type", ok(R"({"scale": {}})"), 3840, 1.0},
        {"a scale out of range", ok(R"({"scale": "5000"})"), 3840, 1.0},
        {"an unreadable file", unreadable, 3840, 1.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(shell::start_scale(c.read, c.width), c.scale) << c.name;
}

}  // namespace
}  // namespace tw::test
