// Scan-to-pay of the checkout counter: the hidden entry a keyboard scanner
// types into, the borrowed serial scanner, the platform call and the record
// of every answer.
#include <spdlog/spdlog.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "net/payment_gateway.h"
#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/payment_dialog.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/stored_words.h"

namespace tw::shell {

// Builds on panel_widget_ as clear_panel() leaves it, so that call comes first. From here a code
// takes one of two ways in, the hidden entry or the serial scanner; both end in start_payment(),
// and its answer goes through handle_result(). The labels and the console must exist before
// set_status() and log() are called, as both return silently on a null pointer.
void PaymentDialog::show_scan_panel(const Method& m) {
    clear_panel();
    panel_ = Panel::Scan;
    const QString name = to_q(m.name);
    auto* v = new QVBoxLayout(panel_widget_);
    auto* title = new QHBoxLayout();
    auto* icon = new QLabel(panel_widget_);
    icon->setPixmap(get_local_emoji(method_emoji(name), 28));
    title->addWidget(icon);
    title->addWidget(new QLabel(QStringLiteral("  掃碼收銀:") + name, panel_widget_), 1);
    v->addLayout(title);
    auto* amt = new QLabel(QStringLiteral("應收金額 $") + thousands_q(current_total_), panel_widget_);
    amt->setStyleSheet(QStringLiteral("font-size:30pt;font-weight:bold;color:#D32F2F;"));
    v->addWidget(amt);
    const QString warn = api_env_warning(m.api_config);
    if (!warn.isEmpty()) {
        auto* w = new QLabel(warn, panel_widget_);
        wrap_text(w);
        w->setStyleSheet(
            QStringLiteral("background:#FFF8E1;border:1px solid #FFB300;color:#8D6E00;padding:6px;"));
        v->addWidget(w);
    }
    status_label_ = new QLabel(panel_widget_);
    // A long network message wraps instead of widening the checkout.
    wrap_text(status_label_);
    v->addWidget(status_label_);
    set_status(QStringLiteral("● 連線就緒,等待掃描…"), QStringLiteral("#2E7D32"));
    console_ = new QPlainTextEdit(panel_widget_);
    console_->setReadOnly(true);
    console_->setFixedHeight(210);
    console_->setStyleSheet(
        QStringLiteral("QPlainTextEdit{background:#111827;color:#22C55E;font-family:monospace;}"));
    v->addWidget(console_);
    recheck_button_ =
        make_button(panel_widget_, QStringLiteral("重新查詢對帳狀態"), QStringLiteral("primary"),
                    QStringLiteral("md"), QString(), [this] { recheck(); });
    // Stays hidden until an answer leaves the payment open, or until the end of this method finds
    // awaiting_check_ still set.
    recheck_button_->hide();
    v->addWidget(recheck_button_);
    v->addStretch();

    // Outside the panel, out of sight, yet able to take the focus.
    scan_entry_ = new QLineEdit(this);
    scan_entry_->setGeometry(-200, -200, 1, 1);
    // A child added to a window already on screen stays hidden until it is shown, and a hidden
    // widget cannot take the focus that setFocus() asks for below.
    scan_entry_->show();
    connect(scan_entry_, &QLineEdit::returnPressed, this, [this] { start_payment(); });
    scan_entry_->setFocus();

    // The earlier handler is saved once only. When the panel is built a second time the engine
    // already holds this dialog's own callback, and saving that would lose the handler to give
    // back.
    if (!scanner_borrowed_) {
        previous_scanner_ = global_scanner_engine().callback();
        scanner_borrowed_ = true;
    }
    QPointer<PaymentDialog> self(this);
    global_scanner_engine().set_callback([self](const std::string& code) {
        // Reader thread: only hand the code over to the UI thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, code] {
                // The dialog can be gone by the time the queued call runs; the QPointer is then
                // null and the code is dropped. The test belongs here, on the UI thread, where
                // widgets are destroyed. The code is captured by value because the reader's
                // reference need not live that long.
                if (self) self->on_serial_code(code);
            },
            Qt::QueuedConnection);
    });

    log(QStringLiteral("»"), QStringLiteral("初始化 ") + name + QStringLiteral(" 收銀連線…"));
    log(QStringLiteral("·"), QStringLiteral("通道:") +
                                 (m.api_type.empty() ? QStringLiteral("offline") : to_q(m.api_type)) +
                                 IDEO_SPACE + QStringLiteral("應收 $") + thousands_q(current_total_) +
                                 IDEO_SPACE + QStringLiteral("訂單 ") + to_q(text::join(oids_, ",")));
    log(QStringLiteral("›"), QStringLiteral("就緒,等待掃描客人付款條碼…"));
    // The lock lives in the dialog, not in the widgets, so a rebuilt panel must apply it again:
    // the new entry starts enabled and would otherwise accept a second charge while the first is
    // still open.
    if (awaiting_check_) {
        scan_entry_->setEnabled(false);
        recheck_button_->show();
        set_status(QStringLiteral("⚠️ 上一筆付款尚未確認,請先重新查詢對帳"),
                   QStringLiteral("#E65100"));
    }
}

// Puts the code into the same entry the keyboard scanner fills, so both share one path and one
// lock. setText() does not emit returnPressed, hence the direct call to start_payment(). A code
// that arrives while the entry is disabled is dropped, not kept for later.
void PaymentDialog::on_serial_code(const std::string& code) {
    if (panel_ != Panel::Scan || !scan_entry_ || !scan_entry_->isEnabled()) return;
    scan_entry_->setText(to_q(code));
    start_payment();
}

void PaymentDialog::log(const QString& symbol, const QString& text) {
    if (!console_) return;
    const std::string now = now_text();  // "YYYY-MM-DD HH:MM:SS"
    // "2025-01-31 14:05:09" has 19 characters; eight from position 11 give "14:05:09". A shorter
    // text is shown whole, since substr() throws when its start lies past the end.
    const QString hms = now.size() >= 19 ? to_q(now.substr(11, 8)) : to_q(now);
    console_->appendPlainText(QStringLiteral("[") + hms + QStringLiteral("] ") + symbol +
                              QStringLiteral(" ") + text);
    console_->verticalScrollBar()->setValue(console_->verticalScrollBar()->maximum());
}

void PaymentDialog::set_status(const QString& text, const QString& color) {
    if (!status_label_) return;
    status_label_->setText(text);
    status_label_->setStyleSheet(QStringLiteral("font-size:14pt;font-weight:bold;color:%1;").arg(color));
}

// Charges the current total for the code in the entry. The checks up to the range test leave the
// entry enabled; past them it is locked, and only a failed answer in handle_result() opens it
// again.
void PaymentDialog::start_payment() {
    const Method* m = selected_method();
    if (!m || !m->is_api || !scan_entry_ || !scan_entry_->isEnabled()) return;
    const std::string code = from_q(scan_entry_->text().trimmed());
    if (code.empty()) return;
    if (!money_in_range(current_total_)) {
        set_status(to_q(MONEY_OUT_OF_RANGE_MSG), QStringLiteral("#D32F2F"));
        return;
    }
    // Must come before the first processEvents(). That call holds back keys and mouse but still
    // runs queued calls, so a second serial scan can reach on_serial_code() in the middle of this
    // method; the disabled entry turns it away.
    scan_entry_->setEnabled(false);
    // The console never shows the whole payment code.
    const std::string tail = code.size() >= 4 ? code.substr(code.size() - 4) : std::string();
    log(QStringLiteral("›"), QStringLiteral("偵測到付款條碼 ****") + to_q(tail));
    set_status(QStringLiteral("⟳ 交易處理中,請勿關閉視窗…"), QStringLiteral("#1565C0"));
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const std::string trade = new_payment_order_id(oids_.empty() ? std::string() : oids_.front());
    // Kept before the request goes out, so recheck() can ask about this trade even when pay()
    // throws.
    last_trade_no_ = trade;
    log(QStringLiteral("»"), QStringLiteral("建立交易 ") + to_q(trade));
    log(QStringLiteral("»"), QStringLiteral("送出扣款請求") + IDEO_SPACE + QStringLiteral("金額 $") +
                                 thousands_q(current_total_) + QStringLiteral(" …"));
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const Method method = *m;
    net::PayResult r;
    try {
        r = net::PaymentGateway::pay(method.api_type, method.api_config, trade, current_total_, code);
    } catch (const std::exception& e) {
        spdlog::error("掃碼收款出錯: {}", e.what());
        // An exception does not prove that no money moved, as the request may already have reached
        // the platform. Reporting it as uncertain keeps the entry locked and offers the check; a
        // failure would open it for another charge.
        r = {std::string(words::SCAN_UNCERTAIN), std::string("付款過程出錯,結果未知: ") + e.what()};
    }
    handle_result(r.status, r.message, trade);
}

// Asks about the last trade number and never creates a new one, so it can be repeated without
// charging again. The answer takes the same path as a payment: it is recorded, then it settles the
// lock or leaves it in place.
void PaymentDialog::recheck() {
    const Method* m = selected_method();
    if (!m || !m->is_api || last_trade_no_.empty()) return;
    if (recheck_button_) recheck_button_->hide();
    log(QStringLiteral("»"), QStringLiteral("重新查詢對帳狀態…"));
    set_status(QStringLiteral("對帳查詢中，請稍候..."), QStringLiteral("#1565C0"));
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const Method method = *m;
    const std::string trade = last_trade_no_;
    net::PayResult r;
    try {
        r = net::PaymentGateway::check(method.api_type, method.api_config, trade);
    } catch (const std::exception& e) {
        spdlog::error("掃碼對帳查詢出錯: {}", e.what());
        r = {std::string(words::SCAN_UNCERTAIN), std::string("查詢過程出錯,結果未知: ") + e.what()};
    }
    handle_result(r.status, r.message, trade);
}

// Success finishes the checkout, pending and uncertain keep the entry locked, and every other
// status counts as a failure that allows a new scan. A new status word for an open payment must
// therefore join both tests below.
void PaymentDialog::handle_result(const std::string& status, const std::string& message,
                                  const std::string& trade_no) {
    const Method* m = selected_method();
    const std::string name = m ? m->name : from_q(selected_pm_);
    // Every platform answer is on record before anything is shown or decided.
    const bool recorded = controller_.db && record_payment_result(controller_.db, oids_, trade_no, name,
                                                                  current_total_, status, message);
    // A missing database also lands here, because the && stops before the write. The warning does
    // not end the method: the platform's answer stands whether or not it was recorded, so it is
    // still acted on below.
    if (!recorded) {
        log(QStringLiteral("⚠"), QStringLiteral("⚠ 對帳紀錄寫入失敗!請手抄交易序號 ") + to_q(trade_no));
        QWidget* over = parent_ ? parent_.data() : static_cast<QWidget*>(this);
        show_warning(over, QStringLiteral("付款紀錄寫入失敗"),
                     QStringLiteral("款項狀態為「") + to_q(status) +
                         QStringLiteral("」,但本機對帳紀錄寫入失敗。\n\n") +
                         QStringLiteral("請立刻手抄以下資料,事後人工補登:\n訂單:") +
                         to_q(text::join(oids_, ",")) + QStringLiteral("\n交易序號:") + to_q(trade_no) +
                         QStringLiteral("\n方式:") + to_q(name) + IDEO_SPACE + QStringLiteral("金額:$") +
                         thousands_q(current_total_));
    }
    // Set anew by each answer, so a later success or failure from recheck() releases the lock.
    awaiting_check_ = status == words::SCAN_PENDING || status == words::SCAN_UNCERTAIN;
    if (status == words::SCAN_SUCCESS) {
        log(QStringLiteral("✓"), QStringLiteral("收到授權回應:成功 ✓") + IDEO_SPACE +
                                     QStringLiteral("交易序號 ") + to_q(trade_no));
        log(QStringLiteral("»"), QStringLiteral("自動入帳中…(不需手動點擊)"));
        set_status(QStringLiteral("✓ 付款成功"), QStringLiteral("#2E7D32"));
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // Copied to a local because finish() may end the dialog; after it no member is read. The
        // message is still valid then, as it belongs to the caller's result.
        QPointer<QWidget> parent = parent_;
        finish(to_q(name), std::nullopt);
        if (parent) show_info(parent, QStringLiteral("LINE Pay 付款成功"), to_q(message));
        return;
    }
    if (status == words::SCAN_PENDING || status == words::SCAN_UNCERTAIN) {
        log(QStringLiteral("⚠"), QStringLiteral("回應:狀態未定 ⚠") + IDEO_SPACE + to_q(message));
        log(QStringLiteral("·"), QStringLiteral("尚未確認是否扣款 → 請按下方『重新查詢對帳』"));
        set_status(QStringLiteral("⚠️ ") + to_q(message), QStringLiteral("#E65100"));
        if (recheck_button_) recheck_button_->show();
        return;  // the entry stays disabled: no second charge until a check settles it
    }
    log(QStringLiteral("✗"), QStringLiteral("回應:失敗 ✗") + IDEO_SPACE + to_q(message));
    log(QStringLiteral("·"), QStringLiteral("未扣款,可重新掃描"));
    set_status(QStringLiteral("❌ ") + to_q(message), QStringLiteral("#D32F2F"));
    // The entry is enabled before it is given the focus, which a disabled widget cannot take.
    // Clearing it keeps the next scan from being added to the old code. That scan gets a trade
    // number of its own in start_payment().
    if (scan_entry_) {
        scan_entry_->setEnabled(true);
        scan_entry_->clear();
        scan_entry_->setFocus();
    }
}

}  // namespace tw::shell
