// The brand and interface tabs and the display save they share with the
// security tab.
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <filesystem>
#include <fstream>

#include "shell/live_scale.h"
#include "shell/startup.h"
#include "store/security.h"
#include "store/settings_file.h"
#include "support/qt/dialog_waits.h"
#include "ui/settings/display_tabs.h"
#include "ui/settings/security_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using shell::seam::DialogScript;

// Drives the display tabs through their widgets and checks the dialogs, the settings file and the
// window. The restart is replaced by a flag, so a confirmed one can be observed without leaving
// the test process.
class DisplayTabsTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        // The uploaded logo lives in the data folder.
        logo = home() / "assets" / "custom_logo.png";
    }
    void start_with_restart_seam() {
        start();
        // Set after start(), as they are members of the app it creates. The first records the
        // request and reports success; the second does nothing, so the process that runs the tests
        // lives on.
        app->start_new_copy = [this] {
            restarted = true;
            return true;
        };
        app->exit_process = [](int) {};
    }
    // Looked up on each call rather than kept, because app.reset() destroys the page and the tests
    // go on with a new one.
    ui::DisplayTabs* d() { return page()->display(); }
    void save() { click(find<QPushButton>(QStringLiteral("display_save"))); }

    fs::path logo;
    bool restarted = false;
};

TEST_F(DisplayTabsTest, SaveAsksForARestartOnlyForBrandOrThemeChanges) {
    struct Case {
        const char* name;
        std::string stored;
        std::function<void(ui::DisplayTabs*)> edit;
        const char* question;  // null: the scale notice
        Json expect;
    };
    // The stored text is what the file holds before the start, and expect lists only the keys to
    // compare. In the first case "120%" is saved as "120", without the percent sign, and the
    // default theme is written although the file had none.
    const Case cases[] = {
        {"scale only", R"({"scale": "100"})",
         [](ui::DisplayTabs* t) { t->scale->setCurrentText(QStringLiteral("120%")); }, nullptr,
         Json{{"scale", "120"}, {"theme", "經典海洋藍 (預設)"}}},
        {"theme and name", "{}",
         [](ui::DisplayTabs* t) {
             t->theme->setCurrentText(QString::fromUtf8("溫柔櫻花粉"));
             // The blanks around the name are dropped on saving: the expected value is the bare
             // "小白洗衣".
             t->shop_name->setText(QString::fromUtf8("  小白洗衣  "));
         },
         "Logo／店名與佈景主題", Json{{"theme", "溫柔櫻花粉"}, {"shop_name", "小白洗衣"}}},
        {"new colour under custom", R"({"theme": "自訂", "custom_theme_color": "#112233"})",
         [](ui::DisplayTabs* t) {
             // The colour is queued before the picker opens. It goes in as #a1b2c3 and is expected
             // in capitals, #A1B2C3. A new colour under the custom theme gets the plain notice,
             // not the restart question.
             DialogScript::push_color(QColor(QStringLiteral("#a1b2c3")));
             t->pick_custom_theme_color();
         },
         nullptr, Json{{"theme", "自訂"}, {"custom_theme_color", "#A1B2C3"}}},
        {"unknown theme kept", R"({"theme": "深海藍", "scale": "90", "camera_device_id": 2})",
         [](ui::DisplayTabs* t) { EXPECT_EQ(t->scale->currentText(), QStringLiteral("90%")); }, nullptr,
         Json{{"theme", "深海藍"}, {"scale", "90"}, {"camera_device_id", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before the start, which is when the app gets its settings file.
        settings_text = c.stored;
        start_with_restart_seam();
        open_tab("display_ui");
        c.edit(d());
        if (c.question) DialogScript::push_button(QMessageBox::Ok);
        save();
        ASSERT_TRUE(last_dialog());
        if (c.question) {
            EXPECT_EQ(last_dialog()->title, q("需重新啟動套用"));
            EXPECT_TRUE(last_dialog()->text.contains(q("設定已儲存。") + q(c.question) +
                                                     q("需重新啟動程式才會套用。")));
            EXPECT_TRUE(eventually([&] { return restarted; }));
        } else {
            EXPECT_EQ(last_dialog()->title, q("設定已儲存"));
            EXPECT_EQ(last_dialog()->text, q("縮放已即時套用。"));
            EXPECT_FALSE(restarted);
        }
        // Reads the file back and compares key by key, so other keys written by the same save
        // don't disturb the case.
        const Json s = settings_json();
        for (auto it = c.expect.begin(); it != c.expect.end(); ++it)
            EXPECT_EQ(s[it.key()], it.value()) << it.key();
        // The security tab's fields are written too, though no case touches them. The defaults
        // given to value() differ from the expected values, so a key left out of the file fails
        // here.
        EXPECT_EQ(s.value("operation_mode", ""), "自由模式");
        EXPECT_EQ(s.value("master_key", "x"), "");
        close_dialogs();
        // Each case needs a fresh app, an empty dialog script and a lowered flag. The flag belongs
        // to the fixture, so a restart in one case would otherwise still show in the next.
        app.reset();
        DialogScript::clear();
        restarted = false;
    }
}

TEST_F(DisplayTabsTest, SaveWritesTheDisplayAndSecurityFieldsAndAppliesTheWindowMode) {
    // "other" is a key the page doesn't know; it must come through the save unchanged.
    settings_text = Json{{"master_key", *encrypt_secret("2468")}, {"other", 1}}.dump();
    start_with_restart_seam();
    app->show();
    open_tab("display_security");
    ui::SecurityTab* sec = page()->security();
    // click() emits clicked() as a user's press does, while setChecked() emits only toggled().
    sec->strict_switch->click();
    // Sets each box one way or the other, so the expected list doesn't depend on what was ticked
    // before.
    for (auto& [key, box] : sec->page_boxes) box->setChecked(key == "StaffPage" || key == "ReportsPage");
    sec->idle_switch->setChecked(true);
    sec->idle_minutes->setCurrentText(QStringLiteral("15"));
    d()->window_mode->setCurrentText(q("全螢幕"));
    save();
    // windowState() is a combination of flags, so the full-screen bit is tested by itself instead
    // of comparing the whole value.
    EXPECT_TRUE(app->window()->windowState() & Qt::WindowFullScreen);
    const Json s = settings_json();
    EXPECT_EQ(s.value("operation_mode", ""), "嚴格模式");
    // Compared after decryption, so the check doesn't depend on the encrypted text staying the
    // same.
    EXPECT_EQ(decrypt_secret(s.value("master_key", "")), "2468");
    EXPECT_EQ(s["locked_pages"], Json::array({"StaffPage", "ReportsPage"}));
    EXPECT_EQ(s["idle_lock_enabled"], true);
    EXPECT_EQ(s["idle_lock_minutes"], 15);
    EXPECT_EQ(s["fullscreen"], true);
    EXPECT_EQ(s["other"], 1);
    EXPECT_EQ(s["camera_device_id"], 0);  // the camera choice shows 裝置 0
    close_dialogs();

    // The way back: leaving full screen must give the window its 1280 x 800 size again as well as
    // clear the flag.
    d()->window_mode->setCurrentText(q("視窗模式"));
    save();
    EXPECT_FALSE(app->window()->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(app->window()->size(), QSize(1280, 800));
    EXPECT_EQ(settings_json()["fullscreen"], false);
}

// Marks the child process. Without it the child would take the parent's branch and start children
// of its own without end.
constexpr const char* OWN_SCREEN = "TW_OWN_SCREEN";

// Runs the test running now again in a process of its own on an offscreen
// screen of `screen` (its set-up written to `config`); that run must pass.
void run_on_screen(const QSize& screen, const fs::path& config) {
    // The stream is a temporary, so the file is closed at the end of this statement and complete
    // before the child reads it. The first arg() fills %1 with the width, the second %2 with the
    // height.
    std::ofstream(config) << QStringLiteral(
                                 R"({"screens":[{"name":"shop","x":0,"y":0,"width":%1,"height":%2,)"
                                 R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                                 .arg(screen.width())
                                 .arg(screen.height())
                                 .toStdString();
    // Suite and test name form the filter, here
    // DisplayTabsTest.AScreensScalesStayOnOfferWhateverWasSavedSince, so the child runs that one
    // test and nothing else.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(OWN_SCREEN), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=") + QString::fromStdString(config.string()));
    run.setProcessEnvironment(env);
    // Sends the child's output to the parent's own, where the failed checks can be read; the exit
    // code alone tells only that something failed.
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=") + QString::fromLatin1(info->test_suite_name()) + u'.' +
               QString::fromLatin1(info->name())});
    // Ten minutes, in place of the 30 seconds waitForFinished() allows by default. A failure
    // returns from this helper only; the caller still goes on to the next screen.
    ASSERT_TRUE(run.waitForFinished(600000));
    // The exit code means something only after a normal exit, so a crash is checked for first.
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << "the run on a " << screen.width() << " px wide screen failed (above)";
}

// A first start on a 3840-wide screen takes 2.0 and writes a file without a
// scale: the tab shows the 200% in use, a save of another field keeps it (no
// scale written, so the next start takes the screen's again), 100% chosen
// and saved holds from then on, and the screen's 150% and 200% stay on offer,
// so the shop can go back: 200% saved is the next start's. On a 2560-wide
// screen the same with 150%; 200% is not offered there.
TEST_F(DisplayTabsTest, AScreensScalesStayOnOfferWhateverWasSavedSince) {
    // The platform plugin and its screens are fixed when the application object is made, so
    // another screen size needs another process. The parent only starts the two runs and returns;
    // the checks below run in the children.
    if (!qEnvironmentVariableIsSet(OWN_SCREEN)) {
        for (const QSize screen : {QSize(3840, 2160), QSize(2560, 1440)}) {
            SCOPED_TRACE(screen.width());
            run_on_screen(screen, root() / "screen.json");
        }
        return;
    }
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    ASSERT_EQ(shell::primary_screen_width(), screen.width());
    // The 3840-wide screen expects "200%" and a factor of 2.0, the 2560-wide one "150%" and 1.5.
    const bool big = screen.width() >= 3840;
    const QString given = big ? QStringLiteral("200%") : QStringLiteral("150%");
    const double given_scale = big ? 2.0 : 1.5;
    const auto offers = [&] {
        // findText() gives -1 for a missing entry. 150% must be there on both screens, 200%
        // exactly when the screen is the big one.
        EXPECT_GE(d()->scale->findText(QStringLiteral("150%")), 0);
        EXPECT_EQ(d()->scale->findText(QStringLiteral("200%")) >= 0, big);
    };
    const auto restart = [&] {
        // The old app goes first, then the start scale is worked out from the settings file and
        // the screen, and only then is the new app made.
        app.reset();
        shell::apply_start_scale();
        start_with_restart_seam();
        app->resize(1280, 800);
        app->show();
    };
    // The first start, as the program makes it: no settings file yet.
    ASSERT_FALSE(fs::exists(config::UI_CONFIG_FILE()));
    restart();
    EXPECT_DOUBLE_EQ(shell::live_scale_factor(), given_scale);
    open_tab("display_ui");
    EXPECT_EQ(d()->scale->currentText(), given);
    offers();

    d()->window_mode->setCurrentText(q("全螢幕"));
    save();
    EXPECT_EQ(last_dialog()->text, q("縮放已即時套用。"));
    close_dialogs();
    Json s = settings_json();
    EXPECT_FALSE(s.contains("scale")) << s.dump();
    EXPECT_EQ(s["fullscreen"], true);
    EXPECT_DOUBLE_EQ(shell::live_scale_factor(), given_scale);
    // Works out what the next start would take from the file just saved, without making that
    // start.
    EXPECT_DOUBLE_EQ(shell::start_scale(read_ui_settings_checked(), screen.width()), given_scale);
    open_tab("display_ui");
    EXPECT_EQ(d()->scale->currentText(), given);

    d()->scale->setCurrentText(q("100%(預設)"));
    save();
    close_dialogs();
    // The entry reads "100%(預設)" but only the number is stored. The live factor follows at once,
    // with no restart in between.
    EXPECT_EQ(settings_json()["scale"], "100");
    EXPECT_DOUBLE_EQ(shell::live_scale_factor(), 1.0);
    open_tab("display_ui");
    EXPECT_EQ(d()->scale->currentText(), q("100%(預設)"));
    offers();

    // The next start holds the 100% saved, and still offers the screen's.
    restart();
    EXPECT_DOUBLE_EQ(shell::live_scale_factor(), 1.0);
    open_tab("display_ui");
    EXPECT_EQ(d()->scale->currentText(), q("100%(預設)"));
    offers();
    d()->scale->setCurrentText(given);
    save();
    close_dialogs();
    // chopped(1) takes off the percent sign: "200%" is stored as "200", "150%" as "150".
    EXPECT_EQ(settings_json()["scale"], given.chopped(1).toStdString());
    EXPECT_DOUBLE_EQ(shell::live_scale_factor(), given_scale);
    restart();
    EXPECT_DOUBLE_EQ(shell::live_scale_factor(), given_scale);
    open_tab("display_ui");
    EXPECT_EQ(d()->scale->currentText(), given);
    offers();
}

// On a screen that gives no scale of its own the list is the five.
TEST_F(DisplayTabsTest, AScreenUnder2560OffersTheFiveScales) {
    // A precondition on the screen the tests run on: from 2560 up the list would hold more
    // entries.
    ASSERT_LT(shell::primary_screen_width(), 2560);
    start();
    open_tab("display_ui");
    QStringList items;
    for (int i = 0; i < d()->scale->count(); ++i) items << d()->scale->itemText(i);
    EXPECT_EQ(items, (QStringList{QStringLiteral("80%"), QStringLiteral("90%"), q("100%(預設)"),
                                  QStringLiteral("110%"), QStringLiteral("120%")}));
}

QByteArray jpeg_bytes() {
    // Twice as wide as high on purpose: scaled to fit, it would be 60 x 30, so the 60 x 60 preview
    // expected below can't come from plain scaling.
    QImage img(120, 60, QImage::Format_RGB32);
    img.fill(QColor(QStringLiteral("#336699")));
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG");
    return b;
}

TEST_F(DisplayTabsTest, LogoUploadKeepsTheOldFileOnABadImageAndCopiesAGoodOneExactly) {
    start_with_restart_seam();
    open_tab("display_brand");
    EXPECT_EQ(d()->logo_hint->text(), q("尚未上傳 Logo,導覽列只會顯示店名"));

    fs::create_directories(logo.parent_path());
    // Put there directly, not through the tab, so the refused upload has an existing file that it
    // could damage.
    write_file(logo, "old logo bytes");
    // The name says PNG but the content is text, so the refusal has to come from reading the file,
    // not from its extension.
    const fs::path fake = root() / "fake.png";
    write_file(fake, "this is text, not a picture");
    DialogScript::push_file(to_q(fake.string()));
    click(find<QPushButton>(QStringLiteral("logo_upload")));
    EXPECT_EQ(toasts().back(), q("無效的圖片檔案"));
    EXPECT_EQ(read_file(logo), "old logo bytes");
    EXPECT_FALSE(d()->logo_changed);

    const fs::path jpg = root() / "shop.jpg";
    const QByteArray bytes = jpeg_bytes();
    // The same bytes must arrive in custom_logo.png: the file is copied as it is, not converted to
    // match its new extension.
    write_file(jpg, bytes.toStdString());
    // Two days back, so the times can be equal only if the copy takes over the source's; a file
    // simply written now would differ.
    fs::last_write_time(jpg, fs::last_write_time(jpg) - std::chrono::hours(48));
    DialogScript::push_file(to_q(jpg.string()));
    click(find<QPushButton>(QStringLiteral("logo_upload")));
    EXPECT_EQ(read_file(logo), bytes.toStdString());
    EXPECT_EQ(fs::last_write_time(logo), fs::last_write_time(jpg));
    EXPECT_FALSE(d()->logo_cell->pixmap().isNull());
    EXPECT_EQ(d()->logo_cell->pixmap().size(), QSize(60, 60));
    EXPECT_EQ(d()->logo_hint->text(), q("這就是導覽列會顯示的 Logo(存檔後生效)"));

    // Removing deletes the file at once, before any save; the save that follows brings the restart
    // question.
    click(find<QPushButton>(QStringLiteral("logo_remove")));
    EXPECT_FALSE(fs::exists(logo));
    EXPECT_EQ(toasts().back(), q("Logo 已移除"));
    EXPECT_EQ(d()->logo_cell->text(), q("—"));

    save();
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->title, q("需重新啟動套用"));
    // Only the logo changed, so the text names "Logo／店名" without the theme, unlike the case above
    // that changed both.
    EXPECT_TRUE(last_dialog()->text.contains(q("設定已儲存。Logo／店名需重新啟動程式才會套用。")));
}

}  // namespace
}  // namespace tw::test
