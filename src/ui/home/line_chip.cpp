// The home page's LINE chip: the channel's link, the share of customers bound
// to LINE, the month's message quota (cached 300 s, read on a worker) and
// the alerts the automatic notice run leaves on the store.
#include <spdlog/spdlog.h>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "net/line_messaging.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/home_desk.h"
#include "store/money.h"
#include "ui/home/dashboard.h"
#include "ui/home/home_widgets.h"

namespace tw::ui {
namespace {

using namespace std::chrono_literals;

// The linked colours serve the waiting, unlimited and sufficient states alike; the low pair marks
// a quota that is running out.
const QString LINKED_TEXT = QStringLiteral("#166534");
const QString LINKED_BG = QStringLiteral("#F0FDF4");
const QString LINKED_BORDER = QStringLiteral("#BBF7D0");
const QString LOW_BG = QStringLiteral("#FEF2F2");
const QString LOW_BORDER = QStringLiteral("#FECACA");

QString thousands(int64_t n) {
    return to_q(format_thousands(n));
}

}  // namespace

namespace home_ui {

QString bound_share_text(int64_t bound, int64_t total) {
    if (total <= 0) return {};
    // Nearest whole percent, a half going to the even neighbour.
    const int64_t num = bound * 100;
    int64_t q = num / total;
    // Doubling the remainder compares it with one half without fractions. For 1 of 8 the quotient
    // is 12 and the doubled remainder 8 equals the total: a tie, and 12 is even, so it stays 12%.
    // For 3 of 8 the tie falls on 37, which is odd and becomes 38%.
    const int64_t r2 = 2 * (num % total);
    if (r2 > total || (r2 == total && q % 2 == 1)) ++q;
    return QStringLiteral(" (%1%)").arg(q);
}

bool quota_is_low(const LineQuota& q) {
    // An unlimited plan, a limit of zero or less and an unknown remainder all count as not low.
    if (!q.limited || q.limit <= 0 || !q.remaining) return false;
    // The floor of 10 matters for small plans: a limit of 200 warns from 20 left, a limit of 50
    // from 10 instead of 5.
    return *q.remaining <= std::max<int64_t>(10, q.limit / 10);
}

std::pair<QString, QString> line_alert_text(const LineQuotaAlert& a) {
    // Every kind other than "exhausted" gets the running-low text below.
    if (a.kind == "exhausted") {
        QStringList names;
        // The list stops at 30 names to keep the popup readable, while the sentence gives the full
        // count: 45 missed customers show as 45, with 30 names and an ellipsis.
        for (size_t i = 0; i < a.missed.size() && i < 30; ++i) names << to_q(a.missed[i]);
        QString list = names.join(QStringLiteral("、"));
        if (a.missed.size() > 30) list += QStringLiteral("…");
        return {QStringLiteral("LINE 本月訊息額度已用完"),
                QStringLiteral("本月 LINE 訊息額度已用完,今天有 %1 位顧客沒有收到自動通知。\n"
                               "額度會在下個月 1 號重置;若要現在就通知,請改用電話或其他方式。\n\n"
                               "沒收到通知的顧客:\n")
                        .arg(a.missed.size()) +
                    list};
    }
    return {QStringLiteral("LINE 訊息額度快用完"),
            QStringLiteral("本月 LINE 訊息剩下 %1 / %2 則,快用完了。\n"
                           "可考慮升級 LINE 方案,或本月先暫緩非必要的通知(如生日祝福)。")
                .arg(thousands(a.remaining.value_or(0)), thousands(a.limit.value_or(0)))};
}

}  // namespace home_ui

namespace seam {
// Returns a reference to one shared function, empty at first. Assigning to it replaces the
// desktop's URL handler in open_line_oa.
std::function<bool(const QUrl&)>& open_url() {
    static std::function<bool(const QUrl&)> fn;
    return fn;
}
}  // namespace seam

void Dashboard::set_chip(const QString& text, const QString& color, const QString& bg,
                         const QString& border) {
    line_chip->setText(text);
    line_chip->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    // The selector takes effect only on a frame whose object name is line_chip.
    chip_frame_->setStyleSheet(
        QStringLiteral("QFrame#line_chip { background: %1; border: 1px solid %2; border-radius: 14px; }")
            .arg(bg, border));
}

void Dashboard::update_line_status() {
    std::string token;
    try {
        // A failed read leaves the token empty, so the chip shows the channel as not linked and no
        // quota is asked for.
        token = net::get_push_token();
    } catch (const std::exception& e) {
        spdlog::warn("LINE token read failed: {}", e.what());
    }
    if (token.empty()) {
        set_chip(QStringLiteral(" LINE 未串接"), QStringLiteral("#9CA3AF"), QStringLiteral("#F3F4F6"),
                 QStringLiteral("#E5E7EB"));
        return;
    }
    const home::LineShare share = home::line_bound_counts(*controller().db);
    const QString base = QStringLiteral(" LINE 已串接　｜　已綁定顧客 %1 位").arg(share.bound) +
                         home_ui::bound_share_text(share.bound, share.total);
    // The waiting text goes up before the fetch, because a worker's answer comes later. A fresh
    // cached quota replaces it within the same call.
    set_chip(base + QStringLiteral("　｜　本月訊息額度查詢中…"), LINKED_TEXT, LINKED_BG, LINKED_BORDER);
    fetch_line_quota_async(base);
}

void Dashboard::fetch_line_quota_async(const QString& base) {
    // Both the figures and their time must be present. check_line_alert clears only the time,
    // which forces a new read and keeps the figures to fall back on.
    if (quota_cache_ && quota_at_ && Clock::steady_now() - *quota_at_ < 300s) {
        render_line_quota(base, quota_cache_);
        return;
    }
    // Copied here, on the page's own thread, so the worker never reads the cache members while the
    // page may be changing them.
    const std::optional<LineQuota> held = quota_cache_;
    workers_.start([this, base, held] {
        std::optional<LineQuota> q;
        // The exception must be caught inside the worker; here it turns into an empty result that
        // travels back like any other.
        try {
            q = net::get_message_quota();
        } catch (const std::exception& e) {
            spdlog::warn("LINE quota read failed: {}", e.what());
        }
        // The page joins its workers before it goes, so it is there to post to.
        QMetaObject::invokeMethod(
            this,
            [this, base, held, q] {
                // The cache is written back on the page's thread. After a failed read the old time
                // is kept, so the next call past the 300 s tries again, and the chip falls back to
                // the held figures if there are any.
                if (q) {
                    quota_cache_ = q;
                    quota_at_ = Clock::steady_now();
                    render_line_quota(base, q);
                } else {
                    render_line_quota(base, held);
                }
            },
            Qt::QueuedConnection);
    });
}

void Dashboard::render_line_quota(const QString& base, const std::optional<LineQuota>& quota) {
    if (!quota) {
        // Sets the text alone; the colours stay as update_line_status left them.
        line_chip->setText(base + QStringLiteral("　｜　本月訊息額度:暫時無法取得(稍後自動重試)"));
        return;
    }
    if (!quota->limited) {
        set_chip(base + QStringLiteral("　｜　本月已發 %1 則 (方案無上限)").arg(thousands(quota->used)),
                 LINKED_TEXT, LINKED_BG, LINKED_BORDER);
        return;
    }
    const bool low = home_ui::quota_is_low(*quota);
    const QString text = base +
                         QStringLiteral("　｜　本月剩餘訊息 %1 / %2 則")
                             .arg(thousands(quota->remaining.value_or(0)), thousands(quota->limit)) +
                         (low ? QStringLiteral(" ⚠ 額度吃緊") : QString());
    if (low)
        set_chip(text, QStringLiteral("#C62828"), LOW_BG, LOW_BORDER);
    else
        set_chip(text, LINKED_TEXT, LINKED_BG, LINKED_BORDER);
}

void Dashboard::check_line_alert() {
    DatabaseManager& db = *controller().db;
    if (db.take_line_quota_dirty()) {
        // Stale now; the figures stay for a read that fails.
        quota_at_.reset();
        try {
            update_line_status();
        } catch (const std::exception& e) {
            spdlog::warn("LINE chip refresh failed: {}", e.what());
        }
    }
    // Handled apart from the refresh above, each with its own catch, so a chip that fails to
    // update does not hold back the alert.
    if (auto alert = db.take_pending_line_alert()) {
        try {
            show_line_alert_popup(*alert);
        } catch (const std::exception& e) {
            spdlog::error("show line alert failed: {}", e.what());
        }
    }
}

void Dashboard::show_line_alert_popup(const LineQuotaAlert& alert) {
    const auto [title, text] = home_ui::line_alert_text(alert);
    auto* pop = new shell::BasePopup(this, title, 460, 300);
    pop->setObjectName(QStringLiteral("line_alert"));
    auto* lay = new QVBoxLayout(pop->body_frame());
    lay->setContentsMargins(24, 16, 24, 8);
    auto* body = shell::plain_label(text, pop->body_frame(), QStringLiteral("color: #374151;"));
    body->setObjectName(QStringLiteral("line_alert_text"));
    shell::wrap_text(body);
    // The fixed width gives the wrapped text a known line length, from which its height follows.
    body->setFixedWidth(410);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lay->addWidget(body);
    lay->addStretch(1);
    // The button's callback belongs to the popup it closes, so it holds a guarded pointer and not
    // a plain one.
    QPointer<shell::BasePopup> guard(pop);
    pop->add_button_bar({shell::ButtonDef(
                            QStringLiteral("知道了"),
                            [guard] {
                                if (guard) guard->close();
                            },
                            QStringLiteral("primary"), QStringLiteral("✅"), 140)},
                        QStringLiteral("center"));
    pop->show();
}

void Dashboard::open_line_oa() {
    const QUrl console(QStringLiteral("https://chat.line.biz/"));
    // An assigned function takes the place of the browser; the address is the same either way.
    if (const auto& fn = seam::open_url())
        fn(console);
    else
        QDesktopServices::openUrl(console);
}

}  // namespace tw::ui
