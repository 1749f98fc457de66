/*
 * Builds the settings card for the daily cloud upload and carries out what its switches and
 * buttons ask for. The switches write single fields through cloud_backup, and
 * refresh_cloud_status() draws the card from the stored settings after building, after the daily
 * switch is saved and after an upload on request. Network work goes to the page's workers; an
 * upload hands its result back to the GUI thread through a queued call. The rescue code is shown
 * from here and can be saved as a text sheet. build() has to come first, since the handlers use
 * the widgets it makes.
 */
#include "ui/settings/cloud_card.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <tuple>

#include "net/cloud_backup.h"
#include "net/relay_client.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/widgets.h"
#include "store/admin_password.h"
#include "store/config.h"
#include "store/settings_blocks.h"
#include "store/settings_file.h"
#include "ui/settings/cloud_restore_wizard.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace cb = net::cloud_backup;

namespace {

constexpr const char* SHEET_NAME = "雲端備份救援碼(請列印收好).txt";
constexpr const char* SAME_FOLDER_QUESTION =
    "救援碼不要和備份放在同一個資料夾(尤其是雲端同步資料夾),確定要存在這裡?";

// A stored key of any other length counts as no key: the daily switch then goes through the admin
// check, and the rescue code button shows a toast.
std::optional<std::string> usable_key() {
    auto key = cb::get_key();
    if (!key || key->size() != cb::KEY_LEN) return std::nullopt;
    return key;
}

QString warn_style() {
    const auto& t = config::theme();
    return QStringLiteral("QPushButton{background:%1;color:#FFFFFF;border:1px solid %2;border-radius:6px;}")
        .arg(to_q(t.WARN_COLOR), to_q(t.WARN_BORDER));
}

// True when `file` lies in `folder` (both as the file system resolves them).
bool inside(const QString& file, const QString& folder) {
    // An unset folder or one that does not exist matches nothing, so save_rescue_sheet() can pass
    // the external backup path as it is stored.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
    // The file itself may not exist yet and canonicalFilePath() is empty for a missing path, so
    // its directory is resolved instead. Symbolic links are followed on both sides, which lets a
    // linked path to the backup folder match too.
    const QString dir = QFileInfo(QFileInfo(file).absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    // The added slash keeps siblings apart: with root /data/backup, /data/backup/old matches and
    // /data/backup2 does not. An unresolved directory gives an empty string and counts as outside.
    return !dir.isEmpty() && (dir == root || dir.startsWith(root + QLatin1Char('/')));
}

}  // namespace

QString rescue_code_lines(const std::string& code) {
    const QStringList groups = to_q(code).split(QLatin1Char('-'));
    // mid(7) takes everything from the eighth group on, so 14 groups split into 7 and 7. With
    // seven groups or fewer the line break stays and the second line is empty.
    return groups.mid(0, 7).join(QLatin1Char('-')) + QLatin1Char('\n') + groups.mid(7).join(QLatin1Char('-'));
}

std::string rescue_sheet_text(const std::string& code, const std::string& relay_url,
                              const std::string& shop_id) {
    const std::string lines = from_q(rescue_code_lines(code));
    std::string t =
        "澈羽 Tidewick — 雲端備份救援碼\n" + std::string(34, '=') + "\n\n【救援碼】\n" + lines + "\n";
    // The shop id alone decides on this section. save_rescue_sheet() makes use of that by clearing
    // the id when the connection could not be read, and the sheet then leaves the section out.
    if (!shop_id.empty())
        t += "\n【還原連線資訊】(在還原精靈的「連線資訊」欄位輸入)\n中繼站網址:" + relay_url +
             "\n店家代碼:" + shop_id + "\n";
    t += "\n用途:電腦故障或換新電腦時,在「設定→資料與備份→從雲端還原」\n"
         "輸入上面的資訊,即可取回整家店的資料。\n\n"
         "⚠️ 這張紙=打開您店內備份的完整鑰匙,請列印後收進保險箱,切勿外流。\n"
         "救援碼遺失且電腦損壞時,備份將永遠無法打開。\n";
    return t;
}

CloudCard::CloudCard(SettingsPage& page) : QObject(&page), page_(page) {}

void CloudCard::build(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("雲端備份(廠商保管箱)"));
    // The cast is unchecked: create_card() has to give the content a QVBoxLayout.
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    lay->setSpacing(10);
    auto* note = shell::plain_label(
        to_q("每天備份時段自動把「加密後」的資料庫上傳到廠商雲端保管箱(不含照片),保留最近 30 天。\n"
             "鑰匙只在本店電腦與您的救援碼紙條上——雲端和廠商都打不開,個資不會外洩。\n"
             "電腦故障或換新電腦時,輸入救援碼即可取回整家店的資料。"),
        content, QStringLiteral("color:#6B7280;"));
    note->setFont(shell::shop_font(12, false));
    shell::wrap_text(note);
    note->setMaximumWidth(580);
    // Its height at the capped width: the layout would ask at the card's.
    shell::fit_wrapped_height(note, 580);
    lay->addWidget(note);

    enabled_switch = make_switch(content, to_q("啟用每日雲端備份"), QStringLiteral("#333"),
                                 QStringLiteral("cloud_enabled"));
    // clicked comes from the user's action and not from setChecked(), so refresh_cloud_status()
    // and the roll-backs can set the switches without starting these handlers again.
    connect(enabled_switch, &QCheckBox::clicked, this, [this] { toggle_cloud_backup(); });
    lay->addWidget(enabled_switch);
    exit_switch = make_switch(content, to_q("關閉程式時,當天沒上傳就自動補傳(建議開;關閉時會多等幾秒)"),
                              QStringLiteral("#333"), QStringLiteral("cloud_exit_upload"));
    exit_switch->setFont(shell::shop_font(13, false));
    connect(exit_switch, &QCheckBox::clicked, this, [this] { toggle_cloud_exit_upload(); });
    lay->addWidget(exit_switch);

    status_label = shell::plain_label(to_q("狀態:讀取中..."), content, QStringLiteral("color:#6B7280;"));
    status_label->setObjectName(QStringLiteral("cloud_status"));
    status_label->setFont(shell::shop_font(12, false));
    shell::wrap_text(status_label);
    status_label->setMaximumWidth(580);
    lay->addWidget(status_label);

    auto* row = new QHBoxLayout();
    auto* now = shell::make_button(
        content, to_q("立即備份上雲"), QStringLiteral("success"), QStringLiteral("sm"),
        QStringLiteral("☁️"), [this] { cloud_backup_now(); }, 150);
    now->setObjectName(QStringLiteral("cloud_now"));
    row->addWidget(now);
    auto* code = shell::make_button(
        content, to_q("查看救援碼"), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("💾"),
        [this] { show_rescue_code_flow(); }, 140);
    code->setObjectName(QStringLiteral("cloud_code"));
    row->addWidget(code);
    row->addStretch(1);
    auto* restore = shell::make_button(
        content, to_q("從雲端還原"), QStringLiteral("warning"), QStringLiteral("sm"), QStringLiteral("↩"),
        [this] { cloud_restore_wizard(); }, 140);
    restore->setObjectName(QStringLiteral("cloud_restore"));
    restore->setStyleSheet(warn_style());
    row->addWidget(restore);
    lay->addLayout(row);
    refresh_cloud_status();
}

void CloudCard::refresh_cloud_status() {
    if (!status_label) return;
    cb::Settings s;
    try {
        s = cb::get_settings();
    } catch (const std::exception& e) {
        spdlog::error("cloud backup status read failed: {}", e.what());
        return;
    }
    enabled_switch->setChecked(s.enabled);
    exit_switch->setChecked(s.exit_upload);
    if (!s.last_result.empty()) {
        const QString date = s.last_upload_date.empty() ? to_q("—") : to_q(s.last_upload_date);
        status_label->setText(to_q("最近一次:") + to_q(s.last_result) + to_q("(日期:") + date + to_q(")"));
        // The colour hangs on the stored text: a result beginning with 成功 is green, anything else
        // red. Whoever changes the wording of a successful result has to keep that beginning.
        status_label->setStyleSheet(s.last_result.starts_with("成功") ? QStringLiteral("color:#2E7D32;")
                                                                      : QStringLiteral("color:#D32F2F;"));
    } else {
        status_label->setText(to_q("狀態:尚未執行過雲端備份"));
        status_label->setStyleSheet(QStringLiteral("color:#6B7280;"));
    }
}

void CloudCard::with_admin(std::function<void()> then, std::function<void()> on_cancel) {
    if (stored_admin_password().empty()) {
        then();
        return;
    }
    // From here the work belongs to the popup's callback, so callers put everything that depends
    // on the password inside `then`. Without a name on_cancel runs; it is tested first because
    // calling an empty std::function throws.
    new shell::StaffAuthPopup(&page_, page_.controller(),
                              [then = std::move(then), on_cancel](const std::optional<std::string>& name) {
                                  if (name)
                                      then();
                                  else if (on_cancel)
                                      on_cancel();
                              });
}

void CloudCard::toggle_cloud_backup() {
    // The click has already flipped the switch, so isChecked() is the state the user wants.
    // Switching off asks for no password and does not touch the key.
    if (!enabled_switch->isChecked()) {
        try {
            cb::save_settings(settings::Fields().put(settings::cloud::ENABLED, false).json());
            shell::show_toast(&page_, to_q("已停用雲端備份"), 1000);
        } catch (const std::exception& e) {
            spdlog::error("cloud backup switch not saved: {}", e.what());
            // Still on: the switch shows it again.
            const QSignalBlocker hold(enabled_switch);
            enabled_switch->setChecked(true);
            shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
            return;
        }
        refresh_cloud_status();
        return;
    }
    // Off until every step below went through.
    enabled_switch->setChecked(false);
    if (!net::is_configured()) {
        new shell::UnifiedDialog(
            &page_, to_q("尚未連線"),
            to_q("雲端備份需要先完成中繼站連線設定。\n請先到「LINE 連線」設定頁完成連線。"),
            QStringLiteral("warning"));
        return;
    }
    // The first switching on shows the rescue code: the admin password first.
    if (usable_key()) {
        switch_on();
        return;
    }
    QPointer<CloudCard> self(this);
    // No cancel handler is needed: the switch is already shown as off, and refresh_cloud_status()
    // in switch_on() ticks it once the setting is stored.
    with_admin([self] {
        if (self) self->switch_on();
    });
}

void CloudCard::switch_on() {
    bool created = false;
    std::string key;
    try {
        // The key comes before the setting: when ensure_key() throws, ENABLED is not written, so a
        // failure here does not leave the daily upload switched on without a key to encrypt with.
        std::tie(key, created) = cb::ensure_key();
        cb::save_settings(settings::Fields().put(settings::cloud::ENABLED, true).json());
    } catch (const std::exception& e) {
        // The switch stays off, as it was shown.
        spdlog::error("cloud backup switch not saved: {}", e.what());
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    // Registration talks to the relay, so it runs on a worker and the window stays responsive. Its
    // failure is logged and does not undo the switch; the catch also keeps the exception from
    // leaving the job.
    page_.workers().start([] {
        try {
            net::push_registration();
        } catch (const std::exception& e) {
            spdlog::error("cloud backup registration failed: {}", e.what());
        }
    });
    refresh_cloud_status();
    // Shown unasked just for a key made in this call. The code of an existing key is reached
    // through show_rescue_code_flow() and its password step.
    if (created) show_rescue_code(cb::key_to_rescue_code(key), true);
    shell::show_toast(&page_, to_q("✅ 已啟用每日雲端備份"), 1000);
}

void CloudCard::toggle_cloud_exit_upload() {
    // Already the new state after the click, so !on below is the old one to go back to when saving
    // fails.
    const bool on = exit_switch->isChecked();
    try {
        cb::save_settings(settings::Fields().put(settings::cloud::EXIT_UPLOAD, on).json());
    } catch (const std::exception& e) {
        spdlog::error("cloud exit upload switch not saved: {}", e.what());
        const QSignalBlocker hold(exit_switch);
        exit_switch->setChecked(!on);
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    shell::show_toast(
        &page_, on ? to_q("✅ 關閉程式時會自動補傳") : to_q("已關閉「關閉時補傳」(仍有排程與開機補做)"), 1000);
}

void CloudCard::cloud_backup_now() {
    if (!cb::get_settings().enabled) {
        shell::show_toast(&page_, to_q("請先啟用雲端備份"));
        return;
    }
    status_label->setText(to_q("狀態:備份上傳中,請稍候..."));
    status_label->setStyleSheet(QStringLiteral("color:#1D4ED8;"));
    DatabaseManager* db = page_.controller().db.get();
    page_.workers().start([this, db] {
        const auto [ok, message] = cb::perform_cloud_backup(*db);
        // The page joins its workers before this card goes.
        QMetaObject::invokeMethod(
            this,
            [this, ok, message] {
                // Back on the GUI thread, the one that may touch widgets. The refresh replaces the
                // blue in-progress line with the stored last result before the dialog reports this
                // run's own message.
                refresh_cloud_status();
                if (ok)
                    new shell::UnifiedDialog(
                        &page_, to_q("雲端備份完成"),
                        to_q("✅ ") + to_q(message) + to_q("\n\n(內容已加密,雲端無法讀取)"),
                        QStringLiteral("info"));
                else
                    new shell::UnifiedDialog(&page_, to_q("雲端備份失敗"), to_q("❌ ") + to_q(message),
                                             QStringLiteral("error"));
            },
            Qt::QueuedConnection);
    });
}

void CloudCard::show_rescue_code_flow() {
    if (!usable_key()) {
        shell::show_toast(&page_, to_q("尚未產生金鑰,請先啟用雲端備份"));
        return;
    }
    QPointer<CloudCard> self(this);
    with_admin([self] {
        if (!self) return;
        // Read again: the key may have changed while the prompt was up.
        if (auto key = usable_key()) self->show_rescue_code(cb::key_to_rescue_code(*key), false);
    });
}

void CloudCard::show_rescue_code(const std::string& code, bool first_time) {
    auto* popup = new shell::BasePopup(&page_, to_q("雲端備份救援碼"), 620, 420);
    popup->setObjectName(QStringLiteral("rescue_code_window"));
    auto* body = popup->body_frame();
    auto* lay = new QVBoxLayout(body);
    lay->setSpacing(10);
    auto* head =
        shell::plain_label(first_time ? to_q("🎉 雲端備份已啟用!下面是您的救援碼") : to_q("您的救援碼"), body,
                           QStringLiteral("color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    head->setObjectName(QStringLiteral("rescue_heading"));
    head->setFont(shell::shop_font(16, true));
    lay->addWidget(head);
    auto* warn =
        shell::plain_label(to_q("這是打開雲端備份的「唯一」鑰匙。請按「存成檔案」印出來,或抄在紙上,\n"
                                "收進保險箱/釘在櫃檯內側。若紙條遺失、電腦又剛好損壞,任何人都無法救回備份。"),
                           body, QStringLiteral("color:#D32F2F;"));
    warn->setFont(shell::shop_font(12, false));
    shell::wrap_text(warn);
    lay->addWidget(warn);
    auto* box = new QPlainTextEdit(rescue_code_lines(code), body);
    box->setObjectName(QStringLiteral("rescue_code"));
    box->setReadOnly(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setFont(shell::shop_font(18, false, QStringLiteral("monospace")));
    box->setFixedHeight(84);
    lay->addWidget(box);
    lay->addStretch(1);
    // The button handlers hold weak pointers because the window or the card may be gone when they
    // run.
    QPointer<shell::BasePopup> guard(popup);
    QPointer<CloudCard> self(this);
    auto buttons = popup->add_button_bar({shell::ButtonDef(
                                              to_q("存成檔案(建議列印)"),
                                              [self, guard, code] {
                                                  if (self && guard) self->save_rescue_sheet(guard, code);
                                              },
                                              QStringLiteral("primary"), QStringLiteral("💾"), 200),
                                          shell::ButtonDef(
                                              to_q("我已妥善保存"),
                                              [guard] {
                                                  if (guard) guard->close();
                                              },
                                              QStringLiteral("default"), QStringLiteral("✔️"), 160)});
    buttons[0]->setObjectName(QStringLiteral("rescue_save"));
    buttons[1]->setObjectName(QStringLiteral("rescue_done"));
    popup->show();
}

void CloudCard::save_rescue_sheet(QWidget* over, const std::string& code) {
    QString dest =
        shell::get_save_file_name(over, to_q("儲存救援碼"), to_q(SHEET_NAME), to_q("文字檔 (*.txt)"));
    if (dest.isEmpty()) return;
    // A bare name gets the extension: code becomes code.txt, while code.v2 already has a suffix
    // and stays as it is.
    if (QFileInfo(dest).suffix().isEmpty()) dest += QStringLiteral(".txt");
    const QString backups = QString::fromStdString(config::BACKUP_DIR().string());
    const QString external = to_q(page_.controller().db->backup_schedule().path);
    // Both the local backup folder and the scheduled external path are checked, since a copy of
    // the code beside the encrypted files would open them for whoever gets that folder. One
    // question covers both, and a no leaves without writing.
    if ((inside(dest, backups) || inside(dest, external)) &&
        !shell::ask_yes_no(over, to_q("救援碼存放位置"), to_q(SAME_FOLDER_QUESTION)))
        return;
    std::string relay_url, shop_id;
    try {
        const auto cfg = net::get_config();
        relay_url = cfg.value("relay_url", std::string());
        shop_id = cfg.value("shop_id", std::string());
        if (relay_url.empty()) relay_url = net::relay_urls().front();
    } catch (const std::exception& e) {
        // An exception may come after shop_id was read; clearing it drops the whole connection
        // section instead of printing it half filled. The code itself is still saved.
        shop_id.clear();
        spdlog::warn("rescue sheet without the connection section: {}", e.what());
    }
    if (!write_file_atomic(from_q(dest), rescue_sheet_text(code, relay_url, shop_id))) {
        spdlog::error("rescue sheet not written: {}", from_q(dest));
        shell::show_toast(over, to_q("❌ 存檔失敗"));
        return;
    }
    shell::show_toast(over, to_q("✅ 已存檔,請列印後妥善收藏"));
}

void CloudCard::cloud_restore_wizard() {
    QPointer<CloudCard> self(this);
    // The wizard is made inside the gate's callback, so it does not exist until the gate lets the
    // action through. The member is a weak pointer and owns nothing; each pass makes a new wizard.
    shell::sensitive_gate(page_.controller(), &page_, "db_restore", [self] {
        if (!self) return;
        self->wizard = new CloudRestoreWizard(self->page_);
        self->wizard->show();
    });
}

}  // namespace tw::ui
