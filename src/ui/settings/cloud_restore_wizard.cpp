/*
 * Fetches an encrypted backup from the relay and replaces the shop's data with it, in two stages.
 * query() turns the typed rescue code into key_ and has a worker list the backups, and show_list()
 * fills the combo and files_, which maps each label to its file name. restore() needs both
 * results, asks for confirmation and hands over to start_restore(), whose worker downloads,
 * decrypts and restores. Workers touch no widgets: they queue their results on the page, and the
 * queued call does nothing when the wizard is gone.
 */
#include "ui/settings/cloud_restore_wizard.h"

#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <filesystem>

#include "net/cloud_backup.h"
#include "net/relay_client.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/settings_blocks.h"
#include "ui/settings/settings_page.h"

namespace tw::ui {

namespace cb = net::cloud_backup;
namespace fs = std::filesystem;

namespace {

const QString BLUE = QStringLiteral("#1D4ED8");
const QString RED = QStringLiteral("#D32F2F");

QLabel* bold_line(QWidget* parent, const QString& text) {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color:#333;"));
    l->setFont(shell::shop_font(13, true));
    shell::wrap_text(l);
    return l;
}

// An empty file "cloud_restore_XXXXXX.enc" in the backup folder: not named
// like an archive, so rotation and the restore list never take it.
fs::path make_temp_enc() {
    const fs::path dir = config::BACKUP_DIR();
    fs::create_directories(dir);
    std::string tmpl = (dir / "cloud_restore_XXXXXX.enc").string();
    // mkstemps() fills in the X's inside tmpl itself; 4 is the length of the .enc ending it has to
    // keep. It also creates the file, which reserves the name, so the descriptor can be closed at
    // once.
    const int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0) throw std::runtime_error("無法建立暫存檔");
    ::close(fd);
    return tmpl;
}

}  // namespace

CloudRestoreWizard::CloudRestoreWizard(SettingsPage& page)
    : BasePopup(&page, to_q("從雲端還原"), 640, net::is_configured() ? 480 : 620), page_(page) {
    setObjectName(QStringLiteral("cloud_restore_wizard"));
    auto* body = body_frame();
    auto* lay = new QVBoxLayout(body);
    lay->setSpacing(8);
    if (!net::is_configured()) {
        lay->addWidget(bold_line(body, to_q("步驟 0:輸入連線資訊(救援碼紙條上的【還原連線資訊】)")));
        std::string url, shop;
        try {
            const auto cfg = net::get_config();
            url = cfg.value("relay_url", std::string());
            shop = cfg.value("shop_id", std::string());
        } catch (const std::exception& e) {
            spdlog::warn("relay settings not read: {}", e.what());
        }
        if (url.empty()) url = net::relay_urls().front();
        auto* form = new QFormLayout();
        auto entry = [&](const char* label, const QString& text, const char* name) {
            auto* e = new QLineEdit(text, body);
            e->setObjectName(QString::fromLatin1(name));
            e->setFont(shell::shop_font(12, false));
            auto* l = shell::plain_label(to_q(label), body);
            l->setFixedWidth(90);
            form->addRow(l, e);
            return e;
        };
        url_entry = entry("中繼站網址:", to_q(url), "restore_relay_url");
        shop_entry = entry("店家代碼:", to_q(shop), "restore_shop_id");
        // Starts empty even when the address and shop id were prefilled: a stored key is not read
        // back into the window.
        key_entry = entry("連線密鑰:", QString(), "restore_pull_key");
        key_entry->setEchoMode(QLineEdit::Password);
        lay->addLayout(form);
    }
    lay->addWidget(bold_line(body, to_q("步驟 1:輸入救援碼(紙條上那串,空白/大小寫不影響)")));
    code_box = new QPlainTextEdit(body);
    code_box->setObjectName(QStringLiteral("restore_code"));
    code_box->setFixedHeight(64);
    code_box->setFont(shell::shop_font(14, false, QStringLiteral("monospace")));
    code_box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);  // a code has no blanks
    lay->addWidget(code_box);
    lay->addWidget(bold_line(body, to_q("步驟 2:連線查詢雲端有哪些備份,選一份還原(通常選最新)")));
    choice = new QComboBox(body);
    choice->setObjectName(QStringLiteral("restore_choice"));
    choice->addItem(to_q("(請先按「查詢雲端備份」)"));
    choice->setEnabled(false);
    choice->setFont(shell::shop_font(12, false));
    lay->addWidget(choice);
    status = shell::plain_label(QString(), body);
    status->setObjectName(QStringLiteral("restore_status"));
    status->setFont(shell::shop_font(12, false));
    shell::wrap_text(status);
    status->setMaximumWidth(560);
    lay->addWidget(status);
    lay->addStretch(1);
    QPointer<CloudRestoreWizard> self(this);
    auto buttons = add_button_bar({shell::ButtonDef(
                                       to_q("查詢雲端備份"),
                                       [self] {
                                           if (self) self->query();
                                       },
                                       QStringLiteral("primary"), QStringLiteral("☁️"), 160),
                                   shell::ButtonDef(
                                       to_q("下載並還原"),
                                       [self] {
                                           if (self) self->restore();
                                       },
                                       QStringLiteral("warning"), QStringLiteral("↩"), 160)});
    buttons[0]->setObjectName(QStringLiteral("restore_query"));
    buttons[1]->setObjectName(QStringLiteral("restore_go"));
}

bool CloudRestoreWizard::step0_shown() const {
    // Tells whether this window was built with step 0, not whether a connection exists now. After
    // a query has stored the typed connection, another query from the same window still reads the
    // fields.
    return !url_entry.isNull();
}

void CloudRestoreWizard::set_status(const QString& text, const QString& color) {
    if (!status) return;
    status->setText(text);
    status->setStyleSheet(QStringLiteral("color:%1;").arg(color));
}

void CloudRestoreWizard::query() {
    std::optional<net::RelayConnection> typed;
    if (step0_shown()) {
        const QString url = url_entry->text().trimmed();
        const QString shop = shop_entry->text().trimmed();
        const QString key = key_entry->text().trimmed();
        if (url.isEmpty() || shop.isEmpty() || key.isEmpty()) {
            shell::show_toast(this, to_q("請先填齊連線資訊(紙條上有)"));
            return;
        }
        // Refused here, before the connection key could be sent to an unencrypted address.
        if (!net::is_https_relay_url(from_q(url))) {
            shell::show_toast(this, to_q(net::MSG_RELAY_URL_HTTPS), 2500);
            return;
        }
        typed = net::RelayConnection{from_q(url), from_q(shop), from_q(key)};
    }
    // The code is checked before any request.
    try {
        key_ = cb::rescue_code_to_key(from_q(code_box->toPlainText()));
    } catch (const cb::RescueCodeError& e) {
        // restore() works from key_ and not from the box, so a code that fails to parse also drops
        // the key of an earlier query. An edited code counts after the next query.
        key_.reset();
        new shell::UnifiedDialog(this, to_q("救援碼有誤"), to_q(e.what()), QStringLiteral("error"));
        return;
    }
    set_status(to_q("連線查詢中..."), BLUE);
    QPointer<CloudRestoreWizard> self(this);
    SettingsPage* page = &page_;
    // The worker gets copies and just carries self along; the pointer is tested in the queued
    // call, on the GUI thread, where the wizard lives.
    page_.workers().start([self, page, typed] {
        std::vector<std::pair<QString, std::string>> rows;
        std::optional<std::string> error;
        try {
            const auto list = net::list_cloud_backups(typed);
            // The typed connection is kept only once the relay took it.
            if (typed && !net::save_config(settings::Fields()
                                               .put(settings::relay::RELAY_URL, typed->relay_url)
                                               .put(settings::relay::SHOP_ID, typed->shop_id)
                                               .put(settings::relay::PULL_KEY, typed->pull_key)
                                               .json()))
                spdlog::error("relay connection from the restore wizard not saved");
            for (const auto& f : list) {
                // uploaded counts milliseconds since the epoch and size counts bytes: 5242880 is
                // shown as 5120 KB.
                QString label =
                    to_q(format_local(TimePoint(std::chrono::milliseconds(f.uploaded)), "%Y-%m-%d %H:%M")) +
                    QStringLiteral("(") + QString::number(f.size / 1024) + to_q(" KB)");
                // files_ is keyed by the label, so two backups of the same minute and size would
                // hide one another. Repeats get a number: the second becomes base #2, and the
                // third finds both taken and becomes base #3.
                int n = 2;
                const QString base = label;
                auto taken = [&rows](const QString& l) {
                    for (const auto& r : rows)
                        if (r.first == l) return true;
                    return false;
                };
                while (taken(label)) label = base + QStringLiteral(" #") + QString::number(n++);
                rows.emplace_back(label, f.file);
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The page outlives its workers; a closed wizard gets nothing.
        QMetaObject::invokeMethod(
            page,
            [self, rows, error] {
                if (!self) return;
                if (error)
                    self->set_status(to_q("查詢失敗:") + to_q(*error), RED);
                else
                    self->show_list(rows);
            },
            Qt::QueuedConnection);
    });
}

void CloudRestoreWizard::show_list(const std::vector<std::pair<QString, std::string>>& rows) {
    // After a first query without results the combo keeps its disabled prompt and files_ stays
    // empty, so restore() still refuses.
    if (rows.empty()) {
        set_status(to_q("雲端目前沒有任何備份(可能尚未執行過雲端備份)"), QStringLiteral("#E65100"));
        return;
    }
    // Both are cleared together, since restore() looks up the combo's text in files_.
    files_.clear();
    choice->clear();
    for (const auto& [label, file] : rows) {
        choice->addItem(label);
        files_[label] = file;
    }
    choice->setEnabled(true);
    // The rows keep the order in which list_cloud_backups() gave them, with no sorting here. The
    // message calls the first one the newest, so that call has to deliver newest first.
    choice->setCurrentIndex(0);
    set_status(to_q("找到 ") + QString::number(rows.size()) +
                   to_q(" 份備份,已預選最新一份。確認後按「下載並還原」。"),
               QStringLiteral("#2E7D32"));
}

void CloudRestoreWizard::restore() {
    if (!key_ || files_.empty()) {
        shell::show_toast(this, to_q("請先輸入救援碼並查詢雲端備份"));
        return;
    }
    const QString label = choice->currentText();
    auto it = files_.find(label);
    if (it == files_.end()) {
        shell::show_toast(this, to_q("請選擇要還原的備份"));
        return;
    }
    QPointer<CloudRestoreWizard> self(this);
    // Copied now, because another query could rebuild files_ while the question is open; the
    // restore then still takes the file named in the question.
    const std::string file = it->second;
    new shell::UnifiedDialog(
        this, to_q("危險操作"),
        to_q("確定用雲端備份「") + label + to_q("」覆蓋現在的資料?\n(還原前會自動備份當前資料)"),
        QStringLiteral("confirm"), [self, label, file] {
            if (self) self->start_restore(label, file);
        });
}

void CloudRestoreWizard::start_restore(const QString&, const std::string& file) {
    set_status(to_q("下載並解密中,請勿關閉視窗..."), BLUE);
    QPointer<CloudRestoreWizard> self(this);
    SettingsPage* page = &page_;
    DatabaseManager* db = page_.controller().db.get();
    // restore() has checked that key_ is set. The worker gets its own copy because the wizard may
    // be closed and gone while the job runs.
    const std::string key = *key_;
    page_.workers().start([self, page, db, key, file] {
        bool ok = false;
        std::string message;
        fs::path enc, zip;
        try {
            enc = make_temp_enc();
            // The decrypted archive takes the reserved name plus .zip, such as
            // cloud_restore_Ab12Cd.enc.zip, so it is as unique as the first file.
            zip = fs::path(enc.string() + ".zip");
            net::download_cloud_backup(file, enc);
            cb::decrypt_file(enc, zip, key);
            std::tie(ok, message) = db->restore_from_file(zip);
            if (ok) {
                try {
                    // Kept after a successful restore, so a failed attempt leaves the present key
                    // alone. The inner try matters: the data is already replaced here, and the
                    // outer catch would report the whole restore as failed.
                    cb::store_key(key);
                } catch (const std::exception& e) {
                    spdlog::error("restored shop's backup key not kept: {}", e.what());
                }
            }
        } catch (const std::exception& e) {
            ok = false;
            message = e.what();
        }
        // Runs after success and failure alike, since the second file holds the shop's data
        // unencrypted. The error_code form of remove() does not throw, so a file that is already
        // missing cannot upset the result.
        std::error_code ec;
        if (!enc.empty()) fs::remove(enc, ec);
        if (!zip.empty()) fs::remove(zip, ec);
        QMetaObject::invokeMethod(
            page,
            [self, page, ok, message] {
                if (!self) return;
                if (!ok) {
                    // The store's own failures already say "還原失敗: ".
                    const QString why = to_q(message);
                    self->set_status(why.startsWith(to_q("還原失敗")) ? why : to_q("還原失敗:") + why, RED);
                    return;
                }
                self->close();
                // Parented to the page, because the wizard has just been closed; nothing after
                // close() uses self.
                new shell::UnifiedDialog(page, to_q("還原完成"),
                                         to_q("✅ ") + to_q(message) +
                                             to_q("\n\n請重新啟動程式,確認資料完整。\n\n") +
                                             to_q(shell::RESTORE_RECONCILE_WARNING),
                                         QStringLiteral("warning"));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tw::ui
