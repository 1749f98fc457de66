// The entry point as a process: the self-check report and exit codes, and a
// second start that raises the running copy.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/selfcheck.h"
#include "platform/qt/single_instance.h"
#include "support/qt/eventually.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;

namespace {

QString program() {
    // The test binary lives in <build>/tests, the program in <build>/src/app.
    if (const char* dir = std::getenv("TW_TEST_BINARY_DIR"); dir && *dir)
        return QString::fromUtf8(dir) + QStringLiteral("/src/app/tidewick");
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/tidewick");
}

nlohmann::ordered_json read_json(const std::filesystem::path& p) {
    std::ifstream in(p);
    return nlohmann::ordered_json::parse(in, nullptr, false);
}

class EntryTest : public tw::test::TempHomeTest {
protected:
    void TearDown() override {
        tw::platform::release_single_instance();
        TempHomeTest::TearDown();
    }
    // Runs the program with the test's folders; answers the exit code.
    int run(const QStringList& args, const QProcessEnvironment& extra = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& k : extra.keys()) env.insert(k, extra.value(k));
        p.setProcessEnvironment(env);
        p.start(program(), args);
        EXPECT_TRUE(p.waitForFinished(60000)) << "program did not end";
        stderr_ = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString stderr_;
};

TEST_F(EntryTest, SelfcheckReportAndExitCodes) {
    const auto out = root() / "report.json";
    // A third argument is ignored.
    EXPECT_EQ(
        run({QStringLiteral("--selfcheck"), QString::fromStdString(out.string()), QStringLiteral("extra")}),
        0)
        << stderr_.toStdString();
    const auto report = read_json(out);
    ASSERT_TRUE(report.is_object());
    std::vector<std::string> keys;
    for (const auto& [k, v] : report.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "frozen", "ok", "failed"}));
    EXPECT_EQ(report["version"], "3.4.0");
    EXPECT_TRUE(report["frozen"].is_boolean());
    EXPECT_EQ(report["ok"].size(), tw::ui::SELFCHECK_MODULES().size() + tw::ui::SELFCHECK_PROBES().size());
    EXPECT_EQ(report["ok"][0], tw::ui::SELFCHECK_MODULES()[0].name) << "in the order checked";
    EXPECT_TRUE(report["failed"].empty());
    EXPECT_FALSE(std::filesystem::exists(home() / "laundry.db")) << "the self-check opens no database";

    // A part that fails is listed with its reason and the answer is 1.
    QProcessEnvironment env;
    env.insert(QStringLiteral("TIDEWICK_SELFCHECK_FAIL"), QStringLiteral("opencv_videoio"));
    EXPECT_EQ(run({QStringLiteral("--selfcheck"), QString::fromStdString(out.string())}, env), 1);
    const auto failed = read_json(out);
    ASSERT_TRUE(failed["failed"].contains("opencv_videoio"));
    EXPECT_EQ(failed["failed"]["opencv_videoio"], "std::runtime_error: forced failure");
    EXPECT_EQ(failed["ok"].size(), report["ok"].size() - 1);
}

TEST_F(EntryTest, SelfcheckProbesWorkInProcess) {
    // Every part works on a correct install (the same list the program checks).
    for (const auto* list : {&tw::ui::SELFCHECK_MODULES(), &tw::ui::SELFCHECK_PROBES()})
        for (const auto& part : *list) EXPECT_NO_THROW(part.probe()) << part.name;
    EXPECT_EQ(tw::ui::SELFCHECK_MODULES().size(), 24u);
    EXPECT_EQ(tw::ui::SELFCHECK_PROBES().size(), 3u);
}

TEST_F(EntryTest, SecondStartRaisesTheRunningCopyAndExitsZero) {
    // This test process plays the running copy (same runtime folder).
    int raised = 0;
    ASSERT_TRUE(tw::platform::acquire_single_instance([&] { ++raised; }));
    QProcess second;
    second.start(program(), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    // The raise reaches this process through its event loop.
    ASSERT_TRUE(tw::test::eventually([&] { return second.state() == QProcess::NotRunning && raised > 0; },
                                     std::chrono::seconds(30)));
    ASSERT_EQ(second.state(), QProcess::NotRunning);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(raised, 1);
    EXPECT_FALSE(std::filesystem::exists(home() / "laundry.db")) << "no store before the guard";
    tw::platform::release_single_instance();
}

}  // namespace
