// The scale at start: the saved one reaches the widgets, not the toolkit,
// whose own scale is the display's; one an earlier build set for the copy it
// restarted into is dropped, and the user's own environment stays.
#include <gtest/gtest.h>

#include <QByteArray>
#include <utility>

#include "shell/live_scale.h"
#include "shell/startup.h"
#include "store/config.h"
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

}  // namespace
}  // namespace tw::test
