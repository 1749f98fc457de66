// The intake page's customer chips, help window and scanned order numbers.
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/help_sheet.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/money.h"
#include "ui/orders/order_page.h"

namespace tw::ui {
namespace {

using shell::plain_label;

}  // namespace

// Rebuilds the customer's chips from scratch on each call. The old ones go first, so an empty id
// or a customer without data leaves a hidden, empty bar and not the previous customer's figures.
void OrderPage::update_cust_info_bar(const std::string& cust_id) {
    auto* lay = static_cast<QHBoxLayout*>(f_cust_info->layout());
    // takeAt() gives up ownership of the layout item, and deleting the item does not delete its
    // widget, so both are deleted here.
    while (auto* item = lay->takeAt(0)) {
        delete item->widget();  // chips hold no live signal senders
        delete item;
    }
    if (cust_id.empty()) {
        f_cust_info->hide();
        return;
    }
    const std::string today = today_text();
    const auto info = intake::customer_chips(*controller().db, cust_id, today);
    if (!info) {
        f_cust_info->hide();
        return;
    }
    const int64_t balance = info->balance;
    const QString note = to_q(info->note).trimmed();
    const std::string& birthday = info->birthday;
    const int64_t pending = info->pending;
    const int64_t overdue = info->overdue;
    const int64_t visits = info->visits;
    // Appends one chip to the bar, so the order of the calls below is the order on screen. The
    // background is bound to the object name to keep it from spreading to the labels inside.
    auto chip = [&](const char* emoji, const QString& text, const char* fg, const char* bg) {
        auto* c = new QFrame(f_cust_info);
        c->setObjectName(QStringLiteral("cust_chip"));
        c->setStyleSheet(QStringLiteral("#cust_chip{background:%1;border-radius:6px;}").arg(to_q(bg)));
        auto* h = new QHBoxLayout(c);
        h->setContentsMargins(6, 2, 6, 2);
        h->setSpacing(4);
        auto* img = new QLabel(c);
        img->setPixmap(shell::get_local_emoji(to_q(emoji), 16));
        h->addWidget(img);
        auto* t = plain_label(text, c);
        t->setObjectName(QStringLiteral("chip_text"));
        t->setFont(shell::shop_font(13, true));
        t->setStyleSheet(QStringLiteral("color:%1;").arg(to_q(fg)));
        h->addWidget(t);
        lay->addWidget(c);
    };
    chip("💰", to_q("餘額 $" + format_thousands(balance)), "#7B1FA2", "#F3E5F5");
    // Overdue pieces are mentioned only alongside pending ones: 5 pending with 2 overdue gives the
    // red chip, 5 with 0 the blue one, and 0 pending gives none.
    if (pending > 0 && overdue > 0)
        chip("👔", to_q("待取 " + std::to_string(pending) + " 件 (" + std::to_string(overdue) + " 件已逾期!)"),
             "#C62828", "#FFEBEE");
    else if (pending > 0)
        chip("👔", to_q("待取 " + std::to_string(pending) + " 件，可提醒順道取件"), "#1565C0", "#E3F2FD");
    chip("📊", to_q("來店 " + std::to_string(visits) + " 次"), "#00695C", "#E0F2F1");
    // Compares characters 5 and 6 of both texts, the month in a YYYY-MM-DD form. The length check
    // skips an empty or shortened birthday, on which substr() could throw.
    if (birthday.size() >= 7 && birthday.substr(5, 2) == today.substr(5, 2))
        chip("🎂", to_q("本月壽星"), "#E65100", "#FFF3E0");
    // Keeps the bar narrow: a note of 20 characters shows its first 14 and an ellipsis, one of
    // exactly 14 is shown whole.
    if (!note.isEmpty())
        chip("📝", to_q("備註: ") + (note.size() > 14 ? note.left(14) + to_q("…") : note), "#4B5563",
             "#F3F4F6");
    f_cust_info->show();
}

void OrderPage::show_help_dialog() {
    // Only one help window at a time: while one is open, a further call brings it to the front.
    if (help_popup_) {
        help_popup_->raise();
        help_popup_->activateWindow();
        return;
    }
    static const shell::HelpCard CARDS[] = {
        {"📝", "快速建單",
         "選擇顧客與打單人員後，可透過掃碼或點擊快捷選單快速加入洗滌項目。系統會自動計算會員折扣。"},
        {"🎨", "特徵與拼色", "支援詳細記錄顏色、拼色、花色及客製化備註。自訂顏色僅供當次單據使用。"},
        {"📸", "拍照存證",
         "在明細列展開後，每件衣物各有一顆相機鈕，拍的照片會自動綁定到該件（可個別對照）。"},
        {"💰", "多元結帳", "支援現金、儲值金扣款，以及第三方支付 API 掃碼付款。"},
    };
    shell::HelpSheet sheet(to_q("收銀與打單操作說明"), to_q(" 收銀檯與打單"), to_q("💡"));
    sheet.height = 550;
    help_popup_ = shell::show_help_sheet(this, sheet, CARDS);
}

// Returns at once, before the scan is handled. The code is captured by value because the caller's
// string may be gone by then, and with the page as context object a queued call is dropped if the
// page is destroyed first.
void OrderPage::on_barcode_scanned(const std::string& code) {
    // Reader thread: only hand the code to the UI thread.
    QMetaObject::invokeMethod(
        this, [this, code] { handle_scanned_data(code); }, Qt::QueuedConnection);
}

// Both checks come before anything on screen changes. Unsaved work is tested first, so a scan
// cannot replace it, and an unknown number leaves the current frame and order as they were.
void OrderPage::handle_scanned_data(const std::string& oid) {
    if (has_unsaved()) {
        shell::show_toast(this, to_q("收到單號 " + oid + "，但目前有未儲存變更，請先儲存或清空版面！"));
        return;
    }
    if (!intake::order_exists(*controller().db, oid)) {
        shell::play_system_sound(QStringLiteral("scan_fail"));
        shell::show_toast(this, to_q("❌ 查無單號 " + oid + "，請確認條碼"));
        return;
    }
    controller().show_frame("OrderPage");
    load_order(oid);
    shell::play_system_sound(QStringLiteral("scan"));
    shell::show_toast(this, to_q("已載入掃描單號：" + oid));
}

}  // namespace tw::ui
