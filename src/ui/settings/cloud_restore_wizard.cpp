#include "ui/settings/cloud_restore_wizard.h"

#include <spdlog/spdlog.h>

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "net/cloud_backup.h"
#include "net/relay_client.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "ui/settings/settings_cloud_card.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace cb = net::cloud_backup;

QString cloud_backup_label(int64_t uploaded_ms, int64_t size) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(uploaded_ms).toLocalTime();
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral("(") +
           QString::number(static_cast<qint64>(std::llround(static_cast<double>(size) / 1024.0))) +
           QStringLiteral(" KB)");
}

namespace {

QLabel* step_title(QWidget* parent, const char* text) {
    auto* l = shell::plain_label(to_q(text), parent, QStringLiteral("color:#333;"));
    l->setFont(shell::shop_font(13, true));
    return l;
}

QLineEdit* entry_row(QWidget* parent, QVBoxLayout* v, const char* label, const QString& value,
                     const QString& name) {
    auto* row = new QHBoxLayout();
    auto* l = shell::plain_label(to_q(label), parent, QStringLiteral("color:#333;"));
    l->setFixedWidth(90);
    row->addWidget(l);
    auto* e = new QLineEdit(value, parent);
    e->setObjectName(name);
    row->addWidget(e, 1);
    v->addLayout(row);
    return e;
}

}  // namespace

CloudRestoreWizard::CloudRestoreWizard(QWidget* parent, CloudBackupCard& card)
    : BasePopup(parent, to_q("從雲端還原"), 640, net::is_configured() ? 480 : 620), card_(card) {
    setObjectName(QStringLiteral("cloud_restore_wizard"));
    const bool step0 = !net::is_configured();
    auto* body = body_frame();
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(20, 15, 20, 10);
    if (step0) {
        v->addWidget(step_title(body, "步驟 0:輸入連線資訊(救援碼紙條上的【還原連線資訊】)"));
        net::RelayJson cfg;
        try {
            cfg = net::get_config();
        } catch (const std::exception& e) {
            spdlog::warn("relay settings unreadable for the restore wizard: {}", e.what());
        }
        std::string url = cfg.is_object() ? cfg.value("relay_url", std::string()) : std::string();
        if (url.empty()) url = net::DEFAULT_RELAY_URL;
        url_entry = entry_row(body, v, "中繼站網址:", to_q(url), QStringLiteral("wizard_relay_url"));
        shop_entry = entry_row(
            body, v, "店家代碼:", to_q(cfg.is_object() ? cfg.value("shop_id", std::string()) : std::string()),
            QStringLiteral("wizard_shop_id"));
        key_entry = entry_row(body, v, "連線密鑰:", QString(), QStringLiteral("wizard_pull_key"));
        key_entry->setEchoMode(QLineEdit::Password);
    }
    v->addWidget(step_title(body, "步驟 1:輸入救援碼(紙條上那串,空白/大小寫不影響)"));
    code_box = new QPlainTextEdit(body);
    code_box->setObjectName(QStringLiteral("wizard_code"));
    code_box->setFixedHeight(64);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(14);
    code_box->setFont(mono);
    code_box->setWordWrapMode(QTextOption::WordWrap);
    v->addWidget(code_box);
    v->addWidget(step_title(body, "步驟 2:連線查詢雲端有哪些備份,選一份還原(通常選最新)"));
    backups = new QComboBox(body);
    backups->setObjectName(QStringLiteral("wizard_backups"));
    backups->addItem(to_q("(請先按「查詢雲端備份」)"));
    backups->setEnabled(false);
    v->addWidget(backups);
    status = shell::plain_label(QString(), body);
    status->setObjectName(QStringLiteral("wizard_status"));
    status->setFont(shell::shop_font(12, false));
    status->setWordWrap(true);
    status->setMaximumWidth(560);
    v->addWidget(status);
    v->addStretch(1);
    auto buttons = add_button_bar({shell::ButtonDef(
                                       to_q("查詢雲端備份"), [this] { query(); }, QStringLiteral("primary"),
                                       QStringLiteral("☁️"), 160),
                                   shell::ButtonDef(
                                       to_q("下載並還原"), [this] { restore(); }, QStringLiteral("warning"),
                                       QStringLiteral("↩"), 160)});
    query_button = buttons[0];
    restore_button = buttons[1];
    query_button->setObjectName(QStringLiteral("wizard_query"));
    restore_button->setObjectName(QStringLiteral("wizard_restore"));
}

void CloudRestoreWizard::set_status(const QString& text, const char* color) {
    if (!status) return;
    status->setText(text);
    status->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(color)));
}

void CloudRestoreWizard::query() {
    std::optional<net::RelayConnection> conn;
    if (url_entry && shop_entry && key_entry) {
        net::RelayConnection c{url_entry->text().trimmed().toStdString(),
                               shop_entry->text().trimmed().toStdString(),
                               key_entry->text().trimmed().toStdString()};
        if (c.relay_url.empty() || c.shop_id.empty() || c.pull_key.empty()) {
            shell::show_toast(this, to_q("請先填齊連線資訊(紙條上有)"));
            return;
        }
        if (!net::is_https_relay_url(c.relay_url)) {
            set_status(to_q(std::string("查詢失敗:") + net::MSG_RELAY_URL_HTTPS), "#D32F2F");
            return;
        }
        conn = c;
    }
    std::string key;
    try {
        key = cb::rescue_code_to_key(code_box ? code_box->toPlainText().toStdString() : std::string());
    } catch (const std::exception& e) {
        shell::show_error(this, to_q("救援碼有誤"), to_q(e.what()));
        return;
    }
    key_ = key;
    set_status(to_q("連線查詢中..."), "#1D4ED8");
    if (query_button) query_button->setEnabled(false);
    QPointer<CloudRestoreWizard> self(this);
    CloudBackupCard* card = &card_;
    card_.workers().start([self, card, conn] {
        std::vector<net::CloudBackupFile> list;
        std::string error;
        try {
            list = net::list_cloud_backups(conn);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The card joins its workers before it goes; a closed wizard drops the answer.
        QMetaObject::invokeMethod(
            card,
            [self, conn, list, error] {
                if (!self) return;
                if (self->query_button) self->query_button->setEnabled(true);
                if (!error.empty()) {
                    self->set_status(to_q("查詢失敗:" + error), "#D32F2F");
                    return;
                }
                // The typed values are kept only once the relay took them.
                if (conn && !net::save_config(net::RelayJson{{"relay_url", conn->relay_url},
                                                             {"shop_id", conn->shop_id},
                                                             {"pull_key", conn->pull_key}}))
                    shell::show_toast(self, to_q(SAVE_FAILED_TOAST));
                if (list.empty()) {
                    self->set_status(to_q("雲端目前沒有任何備份(可能尚未執行過雲端備份)"), "#E65100");
                    return;
                }
                self->files_.clear();
                self->backups->clear();
                for (const auto& f : list) {
                    const QString label = cloud_backup_label(f.uploaded, f.size);
                    self->files_[label] = f.file;
                    self->backups->addItem(label);
                }
                self->backups->setEnabled(true);
                self->backups->setCurrentIndex(0);
                self->set_status(to_q("找到 ") + QString::number(list.size()) +
                                     to_q(" 份備份,已預選最新一份。確認後按「下載並還原」。"),
                                 "#2E7D32");
            },
            Qt::QueuedConnection);
    });
}

void CloudRestoreWizard::restore() {
    if (!key_ || files_.empty()) {
        shell::show_toast(this, to_q("請先輸入救援碼並查詢雲端備份"));
        return;
    }
    const QString label = backups ? backups->currentText() : QString();
    const auto it = files_.find(label);
    if (it == files_.end()) {
        shell::show_toast(this, to_q("請選擇要還原的備份"));
        return;
    }
    if (!shell::ask_yes_no(
            this, to_q("危險操作"),
            to_q("確定用雲端備份「") + label + to_q("」覆蓋現在的資料?\n(還原前會自動備份當前資料)")))
        return;
    set_status(to_q("下載並解密中,請勿關閉視窗..."), "#1D4ED8");
    if (query_button) query_button->setEnabled(false);
    if (restore_button) restore_button->setEnabled(false);
    std::optional<net::RelayConnection> conn;
    if (url_entry && shop_entry && key_entry)
        conn = net::RelayConnection{url_entry->text().trimmed().toStdString(),
                                    shop_entry->text().trimmed().toStdString(),
                                    key_entry->text().trimmed().toStdString()};
    QPointer<CloudRestoreWizard> self(this);
    CloudBackupCard* card = &card_;
    DatabaseManager* db = card_.page().controller().db.get();
    card_.workers().start([self, card, db, fname = it->second, key = *key_, conn] {
        const auto [ok, msg] = cb::restore_from_cloud(*db, fname, key, conn);
        QMetaObject::invokeMethod(
            card,
            [self, card, ok, msg] {
                if (!self) return;
                if (!ok) {
                    if (self->query_button) self->query_button->setEnabled(true);
                    if (self->restore_button) self->restore_button->setEnabled(true);
                    self->set_status(to_q("還原失敗:" + msg), "#D32F2F");
                    return;
                }
                self->close();
                shell::show_warning(card, to_q("還原完成"),
                                    to_q("✅ " + msg + "\n\n請重新啟動程式,確認資料完整。\n\n") +
                                        to_q(shell::RESTORE_RECONCILE_WARNING));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tw::ui
