// A start on a data folder another program holds: it says at once that it
// waits, waits while the holder keeps its closing mark fresh (a closing
// backup) and then runs, and refuses a holder that is not closing after the
// usual wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/core/data_folder_lock.h"
#include "shell/dialogs.h"
#include "shell/startup.h"
#include "shell/ui_emoji.h"
#include "store/database.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another process holding the folder's lock, as another copy does.
class OtherHolder {
public:
    explicit OtherHolder(const fs::path& folder) : file_(folder / platform::DATA_FOLDER_LOCK_FILE) {
        // One process holds it, so killing that process frees the folder.
        p_.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 9>>\"$0\" && flock -x 9 && exec sleep 120"),
                  QString::fromStdString(file_.string())});
    }
    ~OtherHolder() { end(); }
    bool holds() const {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }
    void end() {
        if (p_.state() == QProcess::NotRunning) return;
        p_.kill();
        p_.waitForFinished(10000);
    }

private:
    fs::path file_;
    QProcess p_;
};

// The notice window, when one is on screen, and its words.
std::optional<QString> notice_text() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != QLatin1String(shell::DATA_FOLDER_NOTICE_NAME) || !w->isVisible()) continue;
        auto* label = w->findChild<QLabel*>(QStringLiteral("data_folder_wait_text"));
        if (!label || shell::ui_emoji::label_image(label).isNull()) return QString();
        return label->text();
    }
    return std::nullopt;
}

void touch_mark(const fs::path& folder, std::chrono::seconds ago = 0s) {
    const fs::path mark = folder / platform::DATA_FOLDER_CLOSING_FILE;
    if (!fs::exists(mark)) std::ofstream(mark).put('\n');
    fs::last_write_time(mark, fs::file_time_type::clock::now() - ago);
}

class DataFolderWaitTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        shell::seam::DialogScript::clear();
    }
    size_t refusal_boxes() const {
        const QString text = QStringLiteral("資料庫初始化失敗: ") +
                             QString::fromStdString(DatabaseManager::in_use_message(home() / "laundry.db"));
        size_t n = 0;
        for (const auto& s : shell::seam::DialogScript::shown()) n += s.kind == u"error" && s.text == text;
        return n;
    }
};

TEST_F(DataFolderWaitTest, WaitsForAHolderThatIsClosingAndRefusesOneThatIsNot) {
    struct Case {
        const char* name;
        enum { none, stale, fresh } mark;
        std::chrono::milliseconds holder_ends;  // 0: holds to the end
        shell::DataFolderWait limits;
        bool runs;
    };
    const Case cases[] = {
        // The closing backup outlasts the plain wait; the start then runs.
        {"closing, then ends", Case::fresh, 2500ms, {500ms, 30s}, true},
        {"in use, no mark", Case::none, 0ms, {500ms, 30s}, false},
        {"a mark left by a copy that ended long ago", Case::stale, 0ms, {500ms, 30s}, false},
        // A mark kept fresh for ever is waited for only as long as the bound.
        {"closing past the bound", Case::fresh, 0ms, {300ms, 1500ms}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::seam::DialogScript::clear();
        std::error_code ec;
        fs::remove(home() / platform::DATA_FOLDER_CLOSING_FILE, ec);
        if (c.mark == Case::stale) touch_mark(home(), 60s);
        OtherHolder holder(home());
        ASSERT_TRUE(wait_until([&] { return holder.holds(); }));

        // What the test does while the start waits: keeps the mark fresh as
        // the closing copy does, notes the notice, lets the holder end.
        QElapsedTimer clock;
        clock.start();
        std::optional<QString> seen;
        qint64 seen_at = -1;
        QTimer during;
        QObject::connect(&during, &QTimer::timeout, [&] {
            if (c.mark == Case::fresh) touch_mark(home());
            if (!seen && (seen = notice_text())) seen_at = clock.elapsed();
            if (c.holder_ends.count() > 0 && clock.elapsed() >= c.holder_ends.count()) holder.end();
        });
        if (c.mark == Case::fresh) touch_mark(home());
        during.start(50);

        const auto lock = shell::claim_data_folder(c.limits);
        const qint64 took = clock.elapsed();
        during.stop();

        EXPECT_EQ(lock.has_value(), c.runs);
        if (lock) {
            EXPECT_EQ(lock->status(), platform::DataFolderLock::Status::held);
        }
        EXPECT_EQ(refusal_boxes(), c.runs ? 0u : 1u);
        ASSERT_TRUE(seen.has_value()) << "no notice while the start waited";
        // The hourglass is drawn as an image beside the words.
        EXPECT_EQ(seen->trimmed(), QStringLiteral("資料夾使用中，等待另一個程式結束…"));
        EXPECT_LT(seen_at, c.limits.plain.count()) << "the notice came late";
        EXPECT_FALSE(notice_text().has_value()) << "the notice stays after the wait";
        if (c.runs) {
            EXPECT_GE(took, c.holder_ends.count()) << "ran before the holder ended";
        } else if (c.mark == Case::fresh) {
            EXPECT_GE(took, c.limits.closing.count()) << "gave up on a closing holder early";
        } else {
            EXPECT_GE(took, c.limits.plain.count()) << "refused before the usual wait";
        }
    }
}

// A close signal while the start waits ends the wait at once, without the box.
TEST_F(DataFolderWaitTest, ACloseSignalEndsTheWaitWithoutTheRefusalBox) {
    OtherHolder holder(home());
    ASSERT_TRUE(wait_until([&] { return holder.holds(); }));
    touch_mark(home());
    bool asked = false;
    QTimer::singleShot(300, [&] { asked = true; });
    const auto lock = shell::claim_data_folder({500ms, 30s}, [&] { return asked; });
    EXPECT_FALSE(lock.has_value());
    EXPECT_EQ(refusal_boxes(), 0u);
    EXPECT_FALSE(notice_text().has_value());
}

// The closing copy's mark: fresh while it lives, gone when it goes.
TEST_F(DataFolderWaitTest, TheClosingMarkIsFreshWhileItsOwnerLives) {
    EXPECT_FALSE(platform::closing_mark_fresh(home()));
    {
        platform::ClosingMark mark(home());
        EXPECT_TRUE(platform::closing_mark_fresh(home()));
        // Touched again on its own while the window's thread is busy.
        const auto first = fs::last_write_time(home() / platform::DATA_FOLDER_CLOSING_FILE);
        EXPECT_TRUE(wait_until(
            [&] { return fs::last_write_time(home() / platform::DATA_FOLDER_CLOSING_FILE) != first; }, 10s));
    }
    EXPECT_FALSE(fs::exists(home() / platform::DATA_FOLDER_CLOSING_FILE));
    touch_mark(home(), 60s);
    EXPECT_FALSE(platform::closing_mark_fresh(home())) << "an old mark is stale";
}

}  // namespace
}  // namespace tw::test
