/*
 * Builds the settings card that turns daily cloud backup on and off, uploads on demand, shows or
 * saves the rescue code and opens the restore wizard. The stored settings are the source of truth:
 * a click writes to them, and the refresh then sets the switches and status line from what was
 * read back, which also undoes a click whose save failed. Registration and uploads run on worker
 * threads, and an upload's result is queued back to the card before it touches a widget. Showing
 * the code passes the admin password step first, restoring passes the sensitive-action gate, and
 * the destructor joins the workers.
 */
#include "ui/settings/settings_cloud_card.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "net/cloud_backup.h"
#include "net/relay_client.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/widgets.h"
#include "store/admin_password.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "ui/settings/cloud_restore_wizard.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace cb = net::cloud_backup;
namespace fs = std::filesystem;

namespace {

const char* const SAME_FOLDER_QUESTION =
    "救援碼不要和備份放在同一個資料夾(尤其是雲端同步資料夾),確定要存在這裡?";

// Whether `file` lies inside `dir` (both made absolute and normal).
bool inside(const fs::path& file, const std::string& dir) {
    // An empty folder setting, or a path that cannot be resolved, counts as not inside, so the
    // caller then saves without asking.
    if (dir.empty()) return false;
    std::error_code ec;
    // The weak form is needed because the rescue file usually does not exist yet; the plain
    // canonical call fails on a missing path.
    const fs::path d = fs::weakly_canonical(fs::path(dir), ec);
    if (ec) return false;
    const fs::path f = fs::weakly_canonical(file, ec);
    if (ec) return false;
    auto [de, fe] = std::mismatch(d.begin(), d.end(), f.begin(), f.end());
    return de == d.end();
}

}  // namespace

CloudBackupCard::CloudBackupCard(QWidget* parent, SettingsPage& page) : QFrame(parent), page_(page) {
    setObjectName(QStringLiteral("cloud_backup_card"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    auto [card, content] = page_._create_card(this, to_q("雲端備份(廠商保管箱)"));
    (void)card;
    auto* cl = content->layout();

    auto* intro = shell::plain_label(
        to_q("每天備份時段自動把「加密後」的資料庫上傳到廠商雲端保管箱(不含照片),保留最近 30 天。\n"
             "鑰匙只在本店電腦與您的救援碼紙條上——雲端和廠商都打不開,個資不會外洩。\n"
             "電腦故障或換新電腦時,輸入救援碼即可取回整家店的資料。"),
        content, QStringLiteral("color:#6B7280;"));
    intro->setFont(shell::shop_font(12, false));
    intro->setWordWrap(true);
    intro->setMaximumWidth(580);
    cl->addWidget(intro);

    enable_switch = make_switch(content, to_q("啟用每日雲端備份"), QStringLiteral("#333"),
                                QStringLiteral("cloud_enable_switch"));
    // clicked fires for the user's clicks but not for setChecked, so the refresh and the code that
    // reverts a switch can set it without running the toggle again.
    connect(enable_switch, &QCheckBox::clicked, this, [this] { toggle_cloud_backup(); });
    cl->addWidget(enable_switch);
    exit_switch = make_switch(content, to_q("關閉程式時,當天沒上傳就自動補傳(建議開;關閉時會多等幾秒)"),
                              QStringLiteral("#333"), QStringLiteral("cloud_exit_switch"));
    exit_switch->setFont(shell::shop_font(13, false));
    connect(exit_switch, &QCheckBox::clicked, this, [this] { toggle_cloud_exit_upload(); });
    cl->addWidget(exit_switch);

    status = shell::plain_label(to_q("狀態:讀取中..."), content, QStringLiteral("color:#6B7280;"));
    status->setObjectName(QStringLiteral("cloud_status"));
    status->setFont(shell::shop_font(12, false));
    status->setWordWrap(true);
    status->setMaximumWidth(580);
    cl->addWidget(status);

    auto* row = new QHBoxLayout();
    upload_button = shell::make_button(
        content, to_q("立即備份上雲"), QStringLiteral("success"), QStringLiteral("sm"),
        QStringLiteral("☁️"), [this] { cloud_backup_now(); }, 150);
    upload_button->setObjectName(QStringLiteral("cloud_upload_now"));
    rescue_button = shell::make_button(
        content, to_q("查看救援碼"), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("💾"),
        [this] { show_rescue_code_flow(); }, 140);
    rescue_button->setObjectName(QStringLiteral("cloud_show_rescue"));
    shell::ButtonOptions warn;
    warn.bg = to_q(config::theme().WARN_COLOR);
    warn.fg = QStringLiteral("#FFFFFF");
    restore_button = shell::make_button(
        content, to_q("從雲端還原"), QStringLiteral("warning"), QStringLiteral("sm"), QStringLiteral("↩"),
        [this] { cloud_restore_wizard(); }, 140, warn);
    restore_button->setObjectName(QStringLiteral("cloud_restore"));
    // Appended to the button's own style sheet so that the colours from warn stay and just the
    // border is added.
    restore_button->setStyleSheet(
        restore_button->styleSheet() +
        QStringLiteral("QPushButton{border:1px solid %1;}").arg(to_q(config::theme().WARN_BORDER)));
    row->addWidget(upload_button);
    row->addWidget(rescue_button);
    row->addStretch(1);
    row->addWidget(restore_button);
    if (auto* box = qobject_cast<QVBoxLayout*>(cl)) box->addLayout(row);

    // The card adds itself to the parent's layout, so whoever creates it must not add it a second
    // time.
    if (auto* pl = parent ? parent->layout() : nullptr) pl->addWidget(this);
    _refresh_cloud_status();
}

// The join blocks until a running upload or registration has returned. It stands in the destructor
// body because the members are still alive there.
CloudBackupCard::~CloudBackupCard() {
    // Workers post back here and into the wizard: they end first.
    workers_.join_all();
}

// Sets both switches and the status line from the stored settings. A failed read is logged and not
// passed on, so callers can use this as the last step of their own error handling.
void CloudBackupCard::_refresh_cloud_status() {
    try {
        const cb::Settings s = cb::get_settings();
        if (enable_switch) enable_switch->setChecked(s.enabled);
        if (exit_switch) exit_switch->setChecked(s.exit_upload);
        if (!status) return;
        if (!s.last_result.empty()) {
            // A result stored without a date shows a dash in the date's place.
            status->setText(to_q("最近一次:" + s.last_result + "(日期:" +
                                 (s.last_upload_date.empty() ? std::string("—") : s.last_upload_date) + ")"));
            // The colour hangs on the stored text itself: a result that begins with 成功 is green,
            // any other is red. A change to that wording must be matched here.
            status->setStyleSheet(s.last_result.starts_with("成功") ? QStringLiteral("color:#2E7D32;")
                                                                    : QStringLiteral("color:#D32F2F;"));
        } else {
            status->setText(to_q("狀態:尚未執行過雲端備份"));
            status->setStyleSheet(QStringLiteral("color:#6B7280;"));
        }
    } catch (const std::exception& e) {
        spdlog::error("cloud backup status read failed: {}", e.what());
    }
}

// Runs then at once when no admin password is stored, otherwise from the popup's callback, which
// may come after this method has returned. Without a name from the popup, then is not called at
// all. The self check covers callers too: their lambdas capture a bare this.
void CloudBackupCard::with_admin_password(std::function<void()> then) {
    if (stored_admin_password().empty()) {
        then();
        return;
    }
    QPointer<CloudBackupCard> self(this);
    new shell::StaffAuthPopup(this, page_.controller(),
                              [self, then = std::move(then)](const std::optional<std::string>& name) {
                                  if (!self || !name) return;
                                  then();
                              });
}

void CloudBackupCard::toggle_cloud_backup() {
    if (!enable_switch) return;
    // The box has already flipped when clicked arrives, so unchecked here means the user has just
    // switched the backup off. That direction asks for no password.
    if (!enable_switch->isChecked()) {
        try {
            cb::save_settings(Json{{"enabled", false}});
            shell::show_toast(&page_, to_q("已停用雲端備份"), 1000);
        } catch (const std::exception& e) {
            spdlog::error("cloud backup switch-off failed: {}", e.what());
            shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST));
        }
        _refresh_cloud_status();
        return;
    }
    if (!net::is_configured()) {
        enable_switch->setChecked(false);
        shell::show_warning(this, to_q("尚未連線"),
                            to_q("雲端備份需要先完成中繼站連線設定。\n請先到「LINE 連線」設定頁完成連線。"));
        return;
    }
    // Shared by both ways of switching on: directly when a usable key exists, or after the
    // password step.
    auto switch_on = [this] {
        std::pair<std::string, bool> key;
        try {
            // The key comes before the enabled flag: if making it throws, the flag is not saved
            // and the refresh puts the switch back.
            key = cb::ensure_key();
            cb::save_settings(Json{{"enabled", true}});
        } catch (const std::exception& e) {
            spdlog::error("cloud backup switch-on failed: {}", e.what());
            shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST));
            _refresh_cloud_status();
            return;
        }
        // Registration runs on a worker so the window does not wait for it. A failure is just
        // logged; the backup stays enabled.
        workers_.start([] {
            try {
                net::push_registration();
            } catch (const std::exception& e) {
                spdlog::error("cloud backup registration failed: {}", e.what());
            }
        });
        // The second value of the pair decides whether the code is shown, so enabling again with
        // an existing key opens no rescue window.
        if (key.second) _show_rescue_code(cb::key_to_rescue_code(key.first), true);
        shell::show_toast(&page_, to_q("✅ 已啟用每日雲端備份"), 1000);
        _refresh_cloud_status();
    };
    // With a stored key of the full length no code will be displayed, so the password step can be
    // skipped. A missing key or one of another length takes the longer way below.
    const auto stored = cb::get_key();
    if (stored && stored->size() == cb::KEY_LEN) {
        switch_on();
        return;
    }
    // A new key is shown as the rescue code at once: the admin password first.
    enable_switch->setChecked(false);
    // The box stays unticked while the password is pending, so a refused or closed popup leaves it
    // off with nothing to undo. It is ticked again just before the switch-on runs.
    with_admin_password([this, switch_on] {
        if (enable_switch) enable_switch->setChecked(true);
        switch_on();
    });
}

void CloudBackupCard::toggle_cloud_exit_upload() {
    if (!exit_switch) return;
    const bool on = exit_switch->isChecked();
    try {
        cb::save_settings(Json{{"exit_upload", on}});
        shell::show_toast(
            &page_, on ? to_q("✅ 關閉程式時會自動補傳") : to_q("已關閉「關閉時補傳」(仍有排程與開機補做)"),
            1000);
    } catch (const std::exception& e) {
        spdlog::error("cloud exit upload switch failed: {}", e.what());
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST));
        // Puts the box back to the stored value, since the click had already changed it.
        _refresh_cloud_status();
    }
}

void CloudBackupCard::cloud_backup_now() {
    // Asks the stored setting rather than the checkbox, which may be unticked or ticked ahead of
    // the save.
    if (!cb::get_settings().enabled) {
        shell::show_toast(&page_, to_q("請先啟用雲端備份"));
        return;
    }
    if (status) {
        status->setText(to_q("狀態:備份上傳中,請稍候..."));
        status->setStyleSheet(QStringLiteral("color:#1D4ED8;"));
    }
    // Fetched here on the window's thread; the worker gets just the pointer, so the database
    // object must outlive the upload.
    DatabaseManager* db = page_.controller().db.get();
    QPointer<CloudBackupCard> self(this);
    workers_.start([self, db] {
        const auto [ok, msg] = cb::perform_cloud_backup(*db);
        // The card joins its workers before it goes.
        QMetaObject::invokeMethod(
            self.data(),
            [self, ok, msg] {
                if (!self) return;
                // Replaces the interim uploading text whether the upload succeeded or failed,
                // before the message box opens.
                self->_refresh_cloud_status();
                if (ok)
                    shell::show_info(self, to_q("雲端備份完成"),
                                     to_q("✅ " + msg + "\n\n(內容已加密,雲端無法讀取)"));
                else
                    shell::show_error(self, to_q("雲端備份失敗"), to_q("❌ " + msg));
            },
            Qt::QueuedConnection);
    });
}

void CloudBackupCard::show_rescue_code_flow() {
    const auto key = cb::get_key();
    // Checked before the password step, so nobody types a password just to learn that there is no
    // key.
    if (!key || key->size() != cb::KEY_LEN) {
        shell::show_toast(&page_, to_q("尚未產生金鑰,請先啟用雲端備份"));
        return;
    }
    with_admin_password([this] {
        // Read again because the key may have changed while the popup was open; the code shown
        // then belongs to the current key.
        const auto k = cb::get_key();
        if (k && k->size() == cb::KEY_LEN) _show_rescue_code(cb::key_to_rescue_code(*k), false);
    });
}

// first_time changes just the heading. The window shows the code split over two lines, while
// saving passes on the unsplit code.
void CloudBackupCard::_show_rescue_code(const std::string& code, bool first_time) {
    auto* popup = new shell::BasePopup(this, to_q("雲端備份救援碼"), 620, 420);
    popup->setObjectName(QStringLiteral("rescue_code_window"));
    auto* body = popup->body_frame();
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(20, 15, 20, 10);
    auto* head =
        shell::plain_label(first_time ? to_q("🎉 雲端備份已啟用!下面是您的救援碼") : to_q("您的救援碼"), body,
                           QStringLiteral("color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    head->setObjectName(QStringLiteral("rescue_heading"));
    head->setFont(shell::shop_font(16, true));
    v->addWidget(head);
    auto* note =
        shell::plain_label(to_q("這是打開雲端備份的「唯一」鑰匙。請按「存成檔案」印出來,或抄在紙上,\n"
                                "收進保險箱/釘在櫃檯內側。若紙條遺失、電腦又剛好損壞,任何人都無法救回備份。"),
                           body, QStringLiteral("color:#D32F2F;"));
    note->setFont(shell::shop_font(12, false));
    note->setWordWrap(true);
    v->addWidget(note);
    auto* box = new QPlainTextEdit(body);
    box->setObjectName(QStringLiteral("rescue_code_text"));
    box->setReadOnly(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("monospace"));
    // The hint makes Qt pick another fixed-width font where no family of that name is installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(18);
    box->setFont(mono);
    box->setFixedHeight(84);
    // Line one takes indexes 0 to 33 and line two starts at 35, so the character at index 34 is
    // dropped at the break: a 69-character code gives two lines of 34. With 35 characters or fewer
    // the second line is empty.
    const std::string line1 = code.substr(0, std::min<std::size_t>(code.size(), 34));
    const std::string line2 = code.size() > 35 ? code.substr(35) : std::string();
    box->setPlainText(to_q(line1 + "\n" + line2));
    v->addWidget(box);
    v->addStretch(1);
    // The button callbacks hold this guarded pointer, which turns null once the popup is deleted.
    QPointer<shell::BasePopup> guard(popup);
    auto buttons = popup->add_button_bar({shell::ButtonDef(
                                              to_q("存成檔案(建議列印)"),
                                              [this, guard, code] {
                                                  if (guard) save_rescue_sheet(guard, code);
                                              },
                                              QStringLiteral("primary"), QStringLiteral("💾"), 200),
                                          shell::ButtonDef(
                                              to_q("我已妥善保存"),
                                              [guard] {
                                                  if (guard) guard->close();
                                              },
                                              QStringLiteral("default"), QStringLiteral("✔️"), 160)});
    // The bar returns the buttons in the order of the definitions above; reordering those would
    // swap these names.
    buttons[0]->setObjectName(QStringLiteral("rescue_save"));
    buttons[1]->setObjectName(QStringLiteral("rescue_done"));
}

void CloudBackupCard::save_rescue_sheet(QWidget* window, const std::string& code) {
    const QString chosen = shell::get_save_file_name(
        window, to_q("儲存救援碼"), to_q("雲端備份救援碼(請列印收好).txt"), to_q("文字檔 (*.txt)"));
    // An empty name means the file dialog was cancelled.
    if (chosen.isEmpty()) return;
    QString path = chosen;
    // Adds .txt just when the name has no suffix: code becomes code.txt, while code.md stays as
    // typed.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
    const fs::path file(path.toStdString());
    // A code kept beside the backups gives away both at once.
    std::string external;
    if (auto* db = page_.controller().db.get()) external = db->custom_backup_path;
    // Both the program's backup folder and the custom one are tested. An unset custom path is
    // empty and never matches. Answering no ends the save with nothing written.
    if ((inside(file, config::BACKUP_DIR().string()) || inside(file, external)) &&
        !shell::ask_yes_no(window, to_q("提醒"), to_q(SAME_FOLDER_QUESTION)))
        return;
    std::string relay_url, shop_id;
    try {
        // The connection details are an extra on the sheet: if they cannot be read, the code is
        // still saved without them.
        const net::RelayJson cfg = net::get_config();
        shop_id = cfg.value("shop_id", std::string());
        relay_url = cfg.value("relay_url", std::string());
        // Order of choice for the address: the stored one, then the first of the relay list, then
        // the built-in default.
        if (relay_url.empty())
            relay_url = net::relay_urls().empty() ? net::DEFAULT_RELAY_URL : net::relay_urls()[0];
    } catch (const std::exception& e) {
        spdlog::warn("rescue sheet without connection section: {}", e.what());
        // The shop id may have been read before the throw, while the address is still empty;
        // clearing the id keeps half a connection section off the sheet.
        shop_id.clear();
    }
    if (write_file_atomic(file.string(), cb::rescue_sheet_text(code, relay_url, shop_id))) {
        shell::show_toast(window, to_q("✅ 已存檔,請列印後妥善收藏"));
    } else {
        spdlog::error("rescue sheet could not be written: {}", file.string());
        shell::show_toast(window, to_q("❌ 存檔失敗"));
    }
}

void CloudBackupCard::cloud_restore_wizard() {
    QPointer<CloudBackupCard> self(this);
    shell::sensitive_gate(page_.controller(), &page_, "db_restore", [self] {
        if (!self) return;
        // An open wizard is brought to the front instead of starting a second restore beside it.
        // The gate has to be passed for this as well.
        if (self->wizard) {
            self->wizard->raise();
            return;
        }
        self->wizard = new CloudRestoreWizard(self, *self);
    });
}

}  // namespace tw::ui
