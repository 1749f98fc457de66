// Main of the widget test executables: one QApplication on the offscreen
// platform for the whole run, and dialogs answered by script so no test ever
// waits on a modal window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include "net/line_pay.h"
#include "platform/qt/print_backend.h"
#include "shell/barcode_scanner.h"
#include "shell/dialogs.h"
#include "shell/facilities.h"
#include "shell/labels.h"
#include "shell/live_scale.h"
#include "shell/popup.h"
#include "shell/refund_dialog.h"
#include "shell/ui_emoji.h"

namespace {

// The whole binary runs in one process: each test starts from the state a
// fresh process has, whatever the test before it left behind.
class FreshStateListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        // Windows a test left open (its fixture is gone by now) and deletions
        // it queued go before the next test starts.
        QList<QPointer<QWidget>> left;
        for (QWidget* w : QApplication::topLevelWidgets()) left.push_back(w);
        for (auto& w : left) delete w.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        reset();
    }
    static void reset() {
        namespace seam = tw::shell::seam;
        seam::DialogScript::clear();
        seam::DialogScript::set_scripted(true);
        seam::printed_labels().clear();
        seam::played_sounds().clear();
        seam::set_refund_state({});
        for (auto f : {tw::shell::Facility::Barcode, tw::shell::Facility::Print, tw::shell::Facility::Serial})
            seam::set_facility_off(f, false);
        // A backend printing into a removed test folder; the next use makes
        // the system one again.
        tw::platform::set_print_backend(nullptr);
        tw::net::set_line_pay_options({});
        // The program-wide scanner outlives the pages whose handler it holds.
        auto& scanner = tw::shell::global_scanner_engine();
        if (scanner.running()) scanner.stop();
        scanner.set_callback({});
        tw::shell::reset_live_scale();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    tw::shell::ui_emoji::install();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStateListener);
    return RUN_ALL_TESTS();
}
