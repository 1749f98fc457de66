/*
 * Shows the running version and takes the user from a check to an update. A click disables the
 * button and runs the controller's check hook on the page's worker; the answer is queued back to
 * the window's thread, where render_update_result keeps the manifest in pending_ or clears it. The
 * download button is offered only for a manifest with a url, and start_update asks for
 * confirmation before it hands a copy to start_flow. setup_about has to run first, since the
 * labels and the check button are made there.
 */
#include "ui/settings/about_tab.h"

#include <spdlog/spdlog.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/update_progress.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {
namespace {

// A missing key or a null gives empty text. A value that is not a string gives its JSON form, so a
// version written as the number 2 reads as "2".
std::string text_field(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string version_of(const Json& manifest) {
    const std::string v = text::trim(text_field(manifest, "version"));
    return v.empty() ? "?" : v;
}

}  // namespace

AboutTab::AboutTab(SettingsPage& page) : QObject(&page), page_(page) {
    // The function can be called after the page is gone, so it holds a guarded pointer and not a
    // reference; it then returns false and leaves the error text alone.
    QPointer<SettingsPage> p(&page);
    start_flow = [p](const Json& manifest, std::string& error) {
        if (!p) return false;
        try {
            if (shell::start_update_flow(p->controller(), manifest)) return true;
            error = "無法開啟更新畫面";
        } catch (const std::exception& e) {
            // An exception becomes the error text, so the caller learns of a failure in one way
            // only.
            error = e.what();
        }
        return false;
    };
}

void AboutTab::setup_about(QWidget* frame) {
    page_.create_info_block(frame, to_q("關於與更新"),
                            to_q("有新版時,開機會自動跳出更新提示(免按檢查)。也可在此手動「檢查更新」。"
                                 "更新過程會自動下載、換版並重新開啟;你的資料與設定不會被更動。"));
    auto [card, content] = page_.create_card(frame, to_q("軟體版本"));
    card_content_ = content;
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    auto* row = new QHBoxLayout();
    auto* label = shell::plain_label(to_q("目前版本:"), content, QStringLiteral("color:#333;"));
    label->setFont(shell::shop_font(shell::FONT_M.size, true));
    row->addWidget(label);
    version_label = shell::plain_label(to_q("v") + to_q(std::string(config::APP_VERSION)), content,
                                       QStringLiteral("color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    version_label->setObjectName(QStringLiteral("about_version"));
    version_label->setFont(shell::shop_font(shell::FONT_L.size, shell::FONT_L.bold));
    row->addWidget(version_label);
    row->addStretch(1);
    lay->addLayout(row);
    status_label = shell::plain_label(QString(), content, QStringLiteral("color:#6B7280;"));
    status_label->setObjectName(QStringLiteral("about_status"));
    status_label->setFont(shell::shop_font(shell::FONT_M.size, shell::FONT_M.bold));
    shell::wrap_text(status_label);
    status_label->setMaximumWidth(560);
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lay->addWidget(status_label);
    check_button = shell::make_button(
        content, to_q("檢查更新"), QStringLiteral("primary"), QStringLiteral("sm"), QStringLiteral("🔄"),
        [this] { check_update_clicked(); }, 150);
    check_button->setObjectName(QStringLiteral("about_check"));
    lay->addWidget(check_button, 0, Qt::AlignLeft);
}

void AboutTab::set_status(const QString& text, const char* color) {
    if (!status_label) return;
    status_label->setText(text);
    status_label->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(color)));
}

void AboutTab::check_update_clicked() {
    if (!check_button) return;
    // A copy of the hook, taken on the window's thread; the job below carries its own copy along.
    const auto check = page_.controller().hooks().check_for_update;
    if (!check) {
        shell::show_toast(&page_, to_q(PENDING_FEATURE_TOAST));
        return;
    }
    check_button->setEnabled(false);
    set_status(to_q("檢查中…"), "#6B7280");
    // self is tested only inside the queued call, on the window's thread, where the tab cannot
    // vanish between the test and the use. The page is the context of that call, so Qt drops it if
    // the page is destroyed before it runs.
    QPointer<AboutTab> self(this);
    SettingsPage* page = &page_;
    page_.workers().start([self, page, check] {
        // An exception leaves this empty and the queued call is still made, so the check button is
        // enabled again.
        std::optional<Json> result;
        try {
            result = check();
        } catch (const std::exception& e) {
            // The check logs its own reasons; this is a last guard.
            spdlog::warn("update check failed: {}", e.what());
        }
        QMetaObject::invokeMethod(
            page,
            [self, result] {
                if (self) self->render_update_result(result);
            },
            Qt::QueuedConnection);
    });
}

void AboutTab::render_update_result(const std::optional<Json>& manifest) {
    if (!check_button) return;
    check_button->setEnabled(true);
    // Anything but a JSON object counts as no update. A null or an array therefore clears what an
    // earlier check left here.
    pending_ = manifest && manifest->is_object() ? manifest : std::nullopt;
    if (!pending_) {
        set_status(to_q("目前已是最新版本(或雲端尚未發佈新版)。"), "#166534");
        if (download_button) download_button->hide();
        return;
    }
    QString text = to_q("有新版 v" + version_of(*pending_) + " 可用。");
    const std::string notes = text::trim(text_field(*pending_, "notes"));
    if (!notes.empty()) text += to_q("\n更新說明:" + notes);
    set_status(text, "#C2410C");
    const bool has_url = !text::trim(text_field(*pending_, "url")).empty();
    if (!has_url) {
        if (download_button) download_button->hide();
        return;
    }
    // Made on the first find and reused afterwards. It goes right below the status label: with the
    // label at index 1 the button is put in at 2 and the check button moves to 3.
    if (!download_button) {
        download_button = shell::make_button(
            card_content_, to_q("下載並更新"), QStringLiteral("add"), QStringLiteral("sm"),
            QStringLiteral("⬇️"), [this] { start_update(); }, 180);
        download_button->setObjectName(QStringLiteral("about_download"));
        auto* lay = static_cast<QVBoxLayout*>(card_content_->layout());
        lay->insertWidget(lay->indexOf(status_label) + 1, download_button, 0, Qt::AlignLeft);
    }
    download_button->show();
}

void AboutTab::start_update() {
    if (!pending_) return;
    // A copy, so a later check that replaces pending_ cannot change the version the user is being
    // asked about.
    const Json manifest = *pending_;
    QPointer<AboutTab> self(this);
    new shell::UnifiedDialog(&page_, to_q("確認更新"),
                             to_q("將下載並安裝新版 v" + version_of(manifest) +
                                  "。\n更新過程會自動完成、完成後自動重啟,期間請勿關機。\n"
                                  "舊版會完整保留備份(可回滾),你的資料不會被更動。\n確定要現在更新嗎?"),
                             QStringLiteral("confirm"), [self, manifest] {
                                 if (!self || !self->start_flow) return;
                                 std::string error;
                                 if (!self->start_flow(manifest, error))
                                     self->set_status(to_q("更新啟動失敗:" + error), "#B91C1C");
                             });
}

}  // namespace tw::ui
