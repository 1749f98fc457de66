/*
 * Runs the day's missing cloud backup before closing goes on, with `then` as the continuation.
 * When nothing is due, `then` runs at once inside the call; otherwise a popup shows, a worker does
 * the upload, and a queued call closes the popup and runs `then` on the main window's thread. A
 * failed upload is logged and doesn't stop the closing.
 */
#include "shell/closing_upload.h"

#include <spdlog/spdlog.h>

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "net/cloud_backup.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/thread_group.h"
#include "store/clock.h"
#include "store/config.h"

namespace tw::shell {
namespace {

// Owns the upload's worker; goes with the main window.
class ClosingUpload : public QObject {
public:
    using QObject::QObject;
    // Joined while this object still exists, as the worker posts its last step to it; Qt discards
    // that step if the object goes before it runs.
    ~ClosingUpload() override { workers.join_all(); }
    ThreadGroup workers;
};

bool upload_due() {
    const auto s = net::cloud_backup::get_settings();
    return s.exit_upload && s.enabled && s.last_upload_date != today_text();
}

}  // namespace

void closing_cloud_upload(LaundryApp& app, std::function<void()> then) {
    // Stays false when the settings can't be read, so closing goes on without an upload.
    bool due = false;
    try {
        due = upload_due();
    } catch (const std::exception& e) {
        spdlog::error("cloud upload at closing skipped: {}", e.what());
    }
    if (!due || !app.db) {
        then();
        return;
    }
    QPointer<BasePopup> popup = new BasePopup(&app, to_q("系統維護"), 300, 150);
    popup->setObjectName(QStringLiteral("closing_upload_popup"));
    auto* lay = new QVBoxLayout(popup->body_frame());
    auto* label = new QLabel(to_q("正在補傳雲端備份...\n請勿強制關閉電源"), popup->body_frame());
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-weight:bold;color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    lay->addWidget(label);
    popup->show();
    auto* owner = new ClosingUpload(&app);
    DatabaseManager* db = app.db.get();
    owner->workers.start([owner, db, popup, then = std::move(then)] {
        try {
            // A scheduled upload still running is waited for, not doubled.
            db->join_background_jobs();
            // Asked again because the job just waited for may have made today's upload.
            if (upload_due()) {
                const auto [ok, message] = net::cloud_backup::perform_cloud_backup(*db);
                if (!ok) spdlog::error("cloud upload at closing failed: {}", message);
            }
        } catch (const std::exception& e) {
            spdlog::error("cloud upload at closing failed: {}", e.what());
        }
        QMetaObject::invokeMethod(
            owner,
            [popup, then] {
                if (popup) popup->close();
                then();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tw::shell
