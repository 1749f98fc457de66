// The scale the toolkit starts with: the saved one, unless the user's own
// environment names another; one this program set in a copy it restarted
// from gives way to the scale saved since.
#include <gtest/gtest.h>

#include <QByteArray>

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
        shell::set_start_scale(1.0);  // the live scale of later tests starts from 100%
        TempHomeTest::TearDown();
    }
};

TEST_F(StartupScaleTest, TheSavedScaleWinsOverOneInheritedFromTheCopyBefore) {
    struct Case {
        const char* name;
        const char* saved;     // the settings file's "scale"
        const char* env;       // QT_SCALE_FACTOR at start
        bool ours;             // set by the copy that restarted this one
        const char* expected;  // QT_SCALE_FACTOR after
    };
    const Case cases[] = {
        {"fresh start at 120%", "120", nullptr, false, "1.2"},
        {"fresh start at 100%", "100", nullptr, false, nullptr},
        {"restart after 120% went back to 100%", "100", "1.2", true, nullptr},
        {"restart after 110% went to 120%", "120", "1.1", true, "1.2"},
        {"the user's own environment", "100", "1.5", false, "1.5"},
        {"the user's own over a saved 120%", "120", "1.5", false, "1.5"},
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
    }
}

}  // namespace
}  // namespace tw::test
