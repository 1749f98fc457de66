// The serial scanner engine on a pseudo-terminal: framing, cleaning, the
// second of silence on the program clock, start and stop, unplugging, and the
// boot start.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "platform/core/error_log.h"
#include "pty_pair.h"
#include "shell/barcode_scanner.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "support/qt/eventually.h"
#include "support/temp_home.h"
#include "support/wait.h"

using namespace tw;
using namespace tw::shell;
using namespace std::chrono_literals;

namespace {

// Codes handed to the handler, from the reader thread.
class Collector {
public:
    ScanHandler handler() {
        return [this](const std::string& code) {
            std::lock_guard<std::mutex> lock(m_);
            codes_.push_back(code);
            cv_.notify_all();
        };
    }
    // Waits (bounded) until `n` codes are in; returns what came.
    std::vector<std::string> wait_for(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, timeout, [&] { return codes_.size() >= n; });
        return codes_;
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(m_);
        return codes_;
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_);
        auto out = codes_;
        codes_.clear();
        return out;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> codes_;
};

// Sentinel code written after a case: once it is in, everything before it has
// been framed, so "nothing more came" needs no waiting.
const std::string SENTINEL = "Z9";

class ScannerTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        ASSERT_TRUE(pty.ok());
        engine.set_callback(codes.handler());
    }
    // Writes `bytes` and the sentinel; the codes that came before the sentinel.
    std::vector<std::string> scan(const std::string& bytes) {
        EXPECT_TRUE(pty.write(bytes + SENTINEL + "\r"));
        auto got = codes.wait_for(1);
        for (int i = 0; i < 200 && (got.empty() || got.back() != SENTINEL); ++i)
            got = codes.wait_for(got.size() + 1);
        codes.take();
        EXPECT_FALSE(got.empty());
        if (!got.empty() && got.back() == SENTINEL) got.pop_back();
        return got;
    }
    test::PtyPair pty;
    Collector codes;
    BarcodeScannerEngine engine;
};

TEST_F(ScannerTest, FramesAndCleansCodes) {
    ASSERT_TRUE(engine.start(pty.path()));
    EXPECT_TRUE(engine.running());
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"CR ends", "123456789012\r", {"123456789012"}},
        {"LF ends", "123456789012\n", {"123456789012"}},
        {"CR LF delivers once", "123456789012\r\n", {"123456789012"}},
        {"two codes in one burst", "A1\rB2\n", {"A1", "B2"}},
        {"receipt address keeps what follows the last /o/",
         "https://shop.example/o/OLD/o/ 20260315-001 \r",
         {"20260315001"}},
        {"dashes and blanks removed", "  AB-12 34\t\r", {"AB1234"}},
        {"nothing left is not delivered", " -/- \r\r\n", {}},
        {"high byte dropped and ends the code", std::string("12\x80") + "34\r", {"12", "34"}},
        {"high byte alone delivers nothing", std::string("\xFF\xC3\r"), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan(c.bytes), c.want) << c.name;
}

TEST_F(ScannerTest, SecondOfSilenceEndsCodeOnProgramClock) {
    ASSERT_TRUE(engine.start(pty.path()));
    // One burst: once "A1" is delivered the reader holds the unended code too.
    ASSERT_TRUE(pty.write("A1\r123456789012"));
    ASSERT_EQ(codes.wait_for(1), std::vector<std::string>{"A1"});
    // The clock stands still, or moves less than a second: no code yet.
    EXPECT_EQ(codes.seen(), std::vector<std::string>{"A1"});
    Clock::advance(999ms);
    EXPECT_EQ(codes.seen(), std::vector<std::string>{"A1"});
    // The reader notes the burst's time when it has fed it all; from then on a
    // second of clock time is its silence.
    EXPECT_TRUE(test::wait_until([&] {
        Clock::advance(1000ms);
        return codes.seen().size() > 1;
    }));
    EXPECT_EQ(codes.take(), (std::vector<std::string>{"A1", "123456789012"}));
    EXPECT_EQ(scan(""), std::vector<std::string>{});  // delivered once only
}

TEST_F(ScannerTest, PortTextChoices) {
    for (const char* none : {"無", "", "   "}) {
        EXPECT_FALSE(engine.start(none)) << none;
        EXPECT_FALSE(engine.running());
    }
    // A name followed by a description opens the named port only.
    ASSERT_TRUE(engine.start(pty.path() + " USB Serial (掃碼槍)"));
    EXPECT_EQ(engine.port(), pty.path());
    EXPECT_EQ(scan("42\r"), std::vector<std::string>{"42"});
}

TEST_F(ScannerTest, PortThatCannotOpenLeavesEngineStoppedWithWarning) {
    platform::open_error_log(config::BASE_DIR());
    EXPECT_FALSE(engine.start("/dev/tw-no-such-port 描述"));
    EXPECT_FALSE(engine.running());
    platform::flush_error_log();
    const std::string log = read_file(config::BASE_DIR() / "app_error.log");
    EXPECT_NE(log.find("掃碼槍 /dev/tw-no-such-port 開啟失敗(沒接上、被其他程式占用或埠號變了?):"),
              std::string::npos)
        << log;
}

TEST_F(ScannerTest, RestartOnSamePortLeavesOneReader) {
    ASSERT_TRUE(engine.start(pty.path()));
    ASSERT_TRUE(engine.start(pty.path()));  // the settings saved again
    ASSERT_TRUE(engine.start(pty.path()));
    EXPECT_TRUE(engine.running());
    // One reader: each code arrives once.
    EXPECT_EQ(scan("A1\rB2\r"), (std::vector<std::string>{"A1", "B2"}));
    engine.stop();
    EXPECT_FALSE(engine.running());
    // Stopped: the port is closed and codes go nowhere; the handler stays.
    EXPECT_TRUE(engine.has_callback());
    ASSERT_TRUE(engine.start(pty.path()));
    EXPECT_EQ(scan("C3\r"), std::vector<std::string>{"C3"});
}

TEST_F(ScannerTest, HandlerIsReplacedAndCanBeRemoved) {
    ASSERT_TRUE(engine.start(pty.path()));
    Collector checkout;
    engine.set_callback(checkout.handler());
    ASSERT_TRUE(pty.write("PAY1\r"));
    EXPECT_EQ(checkout.wait_for(1), std::vector<std::string>{"PAY1"});
    engine.set_callback(codes.handler());  // given back
    EXPECT_EQ(scan("ORD1\r"), std::vector<std::string>{"ORD1"});
    EXPECT_EQ(checkout.take(), std::vector<std::string>{"PAY1"});
}

TEST_F(ScannerTest, UnpluggingStopsEngineAndStartReopens) {
    ASSERT_TRUE(engine.start(pty.path()));
    EXPECT_EQ(scan("A1\r"), std::vector<std::string>{"A1"});
    pty.close_master();  // the cable is pulled
    EXPECT_TRUE(test::wait_until([&] { return !engine.running(); }));

    test::PtyPair again;  // plugged in again (a new device node)
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(engine.start(again.path()));
    ASSERT_TRUE(again.write("B2\r"));
    EXPECT_EQ(codes.wait_for(1), std::vector<std::string>{"B2"});
}

TEST_F(ScannerTest, BootStart) {
    BarcodeScannerEngine boot_engine;
    Collector order_page;
    // No port chosen: the order page's handler is still installed.
    ASSERT_TRUE(update_ui_settings([](Json& s) { s["scanner_com_port"] = "無"; }));
    EXPECT_FALSE(start_scanner_at_boot("", order_page.handler(), &boot_engine));
    EXPECT_TRUE(boot_engine.has_callback());
    EXPECT_FALSE(boot_engine.running());

    // A port chosen: receiving; a handler already there is kept.
    ASSERT_TRUE(update_ui_settings([&](Json& s) { s["scanner_com_port"] = pty.path() + " 描述"; }));
    Collector other;
    EXPECT_TRUE(start_scanner_at_boot(config::UI_CONFIG_FILE().string(), other.handler(), &boot_engine));
    EXPECT_TRUE(boot_engine.running());
    EXPECT_TRUE(start_scanner_at_boot("", other.handler(), &boot_engine));  // already running
    ASSERT_TRUE(pty.write("X7\r"));
    EXPECT_EQ(order_page.wait_for(1), std::vector<std::string>{"X7"});
    EXPECT_TRUE(other.take().empty());
}

}  // namespace

namespace {

TEST_F(ScannerTest, UiThreadHandlerRunsOnTheUiThread) {
    QThread* handler_thread = nullptr;
    std::vector<std::string> got;
    auto* context = new QObject();
    const ScanHandler to_ui = ui_thread_handler(context, [&](const std::string& code) {
        handler_thread = QThread::currentThread();
        got.push_back(code);
    });
    // Notes on the reader thread that a code has been handed over.
    Collector posted;
    const ScanHandler note = posted.handler();
    engine.set_callback([&](const std::string& code) {
        to_ui(code);
        note(code);
    });
    ASSERT_TRUE(engine.start(pty.path()));
    ASSERT_TRUE(pty.write("20260315001\r"));
    EXPECT_TRUE(test::eventually([&] { return !got.empty(); }));
    EXPECT_EQ(got, std::vector<std::string>{"20260315001"});
    EXPECT_EQ(handler_thread, QCoreApplication::instance()->thread());

    // A context gone before the posted code is run: nothing runs.
    ASSERT_TRUE(pty.write("X1\r"));
    EXPECT_EQ(posted.wait_for(2).size(), 2u);
    delete context;
    // Everything posted so far is delivered now.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(got, std::vector<std::string>{"20260315001"});
}

}  // namespace
