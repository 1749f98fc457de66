/*
 * Lets a phone send photos to an order by showing the upload link as a QR code and counting what
 * arrives. The workspace picks the link, from the photo channel first and the mobile portal
 * second, and opens the window with it. The window lays out its texts, gives the QR code the
 * height that is left, and notes how many photos the order already has. A one-second timer then
 * reads the order's photos again and updates the count and the thumbnail until the window is
 * destroyed.
 */
#include "ui/orders/phone_upload_window.h"

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <filesystem>

#include "net/mobile_portal.h"
#include "net/photo_channel.h"
#include "net/portal_cert.h"
#include "shell/barcodes.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/photos.h"
#include "ui/orders/photo_files.h"
#include "ui/orders/photo_workspace.h"

namespace fs = std::filesystem;

namespace tw::ui {
namespace {

// Plain text format keeps Qt from reading a piece label or other text as markup.
QLabel* text_label(QWidget* parent, const QString& text, const QString& style) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    shell::wrap_text(l);
    l->setStyleSheet(style);
    return l;
}

}  // namespace

// A 768-pixel screen gives 768 - 160 = 608 for both kinds of link, and a 600-pixel one gives the
// floor of 460 rather than 440. An unknown height, passed as 0, counts as 1080.
int qr_window_height(bool warn_free, int screen_height) {
    if (screen_height <= 0) screen_height = 1080;
    return std::min(warn_free ? 640 : 680, std::max(460, screen_height - 160));
}

QImage qr_image_for(const std::string& url, int available) {
    const int module = available >= 330 ? 8 : available >= 250 ? 6 : 5;
    const QImage full = shell::make_qr_image(url, module);
    if (full.isNull()) return {};
    // The shared maker leaves the standard four modules around; two do here.
    const int cut = 2 * module;
    // With 8-pixel modules 16 pixels come off each side: a 33-module code arrives 41 × 8 = 328
    // pixels wide and leaves with 296.
    QImage img = full.copy(cut, cut, full.width() - 2 * cut, full.height() - 2 * cut);
    // The image is only ever shrunk; a smaller one keeps its whole-pixel modules and so its sharp
    // edges.
    if (img.width() > available)
        img = img.scaled(available, available, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return img;
}

// Answers the link for this order, or an empty string when neither service can give one. `channel`
// is set to true only for a photo channel link, which decides the window's height and its hint.
std::string PhotoWorkspacePopup::phone_upload_url(bool& channel) const {
    const std::string ip = net::get_local_ip();
    std::string url;
    try {
        // An exception here is only logged and leaves url empty, so the portal below still gets
        // its turn.
        url = net::PhotoChannel::url_for(ip, oid_, default_bind_, order_in_progress_);
    } catch (const std::exception& e) {
        spdlog::warn("拍照專用通道不可用,改用行動助理: {}", e.what());
    }
    channel = !url.empty();
    if (channel || !net::EnterpriseMobilePortal::running()) return url;
    url = net::EnterpriseMobilePortal::scheme() + "://" + ip + ":" +
          std::to_string(net::EnterpriseMobilePortal::actual_port()) + "/photo/" + oid_;
    // The piece id is percent-encoded so that characters such as & or # in it cannot break the
    // query.
    if (!default_bind_.empty()) url += "?bind=" + httplib::detail::encode_query_param(default_bind_);
    return url;
}

void PhotoWorkspacePopup::upload_phone() {
    bool channel = false;
    const std::string url = phone_upload_url(channel);
    if (url.empty()) {
        shell::show_warning(this, to_q("無法產生上傳連結"),
                            to_q("拍照上傳通道啟動失敗,行動助理伺服器也沒有啟動。\n請關掉這個視窗重開一次;"
                                 "若還是不行,可改用「本地上傳」或電腦的網路攝影機。"));
        return;
    }
    (new PhoneUploadWindow(this, url, channel))->show();
}

PhoneUploadWindow::PhoneUploadWindow(PhotoWorkspacePopup* ws, const std::string& url, bool warn_free)
    : shell::BasePopup(ws, to_q("手機掃碼上傳照片"), 460,
                       qr_window_height(warn_free, ws->screen() ? ws->screen()->geometry().height() : 0)),
      ws_(ws),
      url_(url) {
    setObjectName(QStringLiteral("phone_upload"));
    // The same height the base class was given; it is needed again below to work out the room for
    // the QR code.
    const int height = qr_window_height(warn_free, ws->screen() ? ws->screen()->geometry().height() : 0);
    setFixedSize(460, height);
    auto* v = new QVBoxLayout(body_frame());
    v->addWidget(text_label(
        body_frame(), to_q("請用手機掃描下方 QR Code"),
        QStringLiteral("font-size:20px;font-weight:bold;color:%1;").arg(to_q(config::theme().THEME_COLOR))));
    if (!ws->bind_label().empty())
        v->addWidget(text_label(body_frame(), to_q("拍的是:" + ws->bind_label()),
                                QStringLiteral("font-weight:bold;color:#1E40AF;")));
    // The slot takes its place above the bottom group now but is filled last, once the height of
    // everything else is known.
    auto* qr_slot = new QVBoxLayout();
    v->addLayout(qr_slot, 1);

    // The bottom group, so it stays visible on any screen.
    std::vector<QWidget*> bottom;
    bottom.push_back(
        text_label(body_frame(), to_q("(手機要和這台電腦連同一個 Wi-Fi)"), QStringLiteral("color:grey;")));
    bottom.push_back(
        warn_free ? text_label(body_frame(), to_q("掃了直接開,不用輸密碼;這個連結幾小時後自動失效。"),
                               QStringLiteral("color:#15803D;"))
                  : text_label(body_frame(),
                               to_q("手機會先跳「連線不是私人連線」的警告,\n請按「進階 → 繼續前往」即可。"),
                               QStringLiteral("color:#B45309;")));
    auto* row = new QFrame(body_frame());
    row->setObjectName(QStringLiteral("progress_row"));
    row->setStyleSheet(QStringLiteral("#progress_row{background:#F8FAFC;border-radius:8px;}"));
    auto* rh = new QHBoxLayout(row);
    progress_ = new QLabel(to_q("等待手機上傳…"), row);
    progress_->setObjectName(QStringLiteral("qr_progress"));
    progress_->setStyleSheet(QStringLiteral("font-weight:bold;color:grey;"));
    thumb_ = new QLabel(row);
    thumb_->setObjectName(QStringLiteral("qr_thumb"));
    thumb_->setFixedSize(84, 84);
    rh->addWidget(progress_, 1);
    rh->addWidget(thumb_);
    bottom.push_back(row);
    bottom.push_back(text_label(body_frame(), to_q("傳完按「完成」關掉即可,照片就在後面的相簿裡。"),
                                QStringLiteral("color:#1565C0;")));
    for (QWidget* w : bottom) v->addWidget(w);
    auto* done = shell::make_button(
        body_frame(), to_q("完成"), QStringLiteral("primary"), QStringLiteral("md"), {}, [this] { close(); },
        140);
    v->addWidget(done, 0, Qt::AlignHCenter);

    // What the QR may take: the window less everything else in it.
    int used = 0;
    // The QR slot is a nested layout, so widget() is null for it and it does not count against
    // itself.
    for (int i = 0; i < v->count(); ++i)
        if (QWidget* w = v->itemAt(i)->widget()) used += w->sizeHint().height() + v->spacing();
    // The floor of 150 keeps the QR code from vanishing when tall texts use up a short window.
    qr_available_ = std::max(150, height - used - 24 - 2 * shell::POPUP_PAD_Y);
    qr_ = new QLabel(body_frame());
    qr_->setAlignment(Qt::AlignCenter);
    qr_slot->addWidget(qr_);
    show_qr();

    // Photos the order already has are the starting point, so only later ones count as received.
    // If they cannot be read, counting starts from 0.
    try {
        base_ = static_cast<int>(photos::get_order_photos(*ws_->controller().db, ws_->oid()).size());
    } catch (const std::exception& e) {
        spdlog::warn("讀取單號 {} 的照片失敗,從 0 張算起: {}", ws_->oid(), e.what());
        base_ = 0;
    }
    timers_ = &ws_->controller().timers();
    // The id is kept because the destructor needs it to cancel the timer.
    watch_ = timers_->every(
        1000, 1000, [this] { watch_turn(); }, this);
}

// Runs again whenever set_url changes the link, so each branch also clears what the other may have
// left in the label. A link that cannot be encoded is shown as selectable text to type in by hand.
void PhoneUploadWindow::show_qr() {
    const QImage qr = qr_image_for(url_, qr_available_);
    if (qr.isNull()) {
        spdlog::warn("產生 QR 圖失敗,改以文字顯示網址: {}", "無法編碼");
        qr_->setObjectName(QStringLiteral("qr_text"));
        qr_->setPixmap({});
        qr_->setTextFormat(Qt::PlainText);
        qr_->setText(to_q("請在手機瀏覽器輸入:\n" + url_));
        shell::wrap_text(qr_);
        qr_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        qr_->setMaximumWidth(400);
        qr_->setContentsMargins(0, 0, 0, 0);
        return;
    }
    qr_->setObjectName(QStringLiteral("qr_image"));
    qr_->setText({});
    qr_->setPixmap(QPixmap::fromImage(qr));
    qr_->setContentsMargins(0, 6, 0, 6);
}

void PhoneUploadWindow::set_url(const std::string& url) {
    // An unchanged link needs no new QR code.
    if (url == url_) return;
    url_ = url;
    show_qr();
}

PhoneUploadWindow::~PhoneUploadWindow() {
    // The main window's timers outlive the workspace this window may go with.
    timers_->cancel(watch_);
}

void PhoneUploadWindow::watch_turn() {
    try {
        const auto rows = photos::get_order_photos(*ws_->controller().db, ws_->oid());
        // With 3 photos at the start and 5 now, 2 were received. Deleting older photos can take
        // the difference below zero, which counts as none.
        const int received = std::max(0, static_cast<int>(rows.size()) - base_);
        if (received <= 0) return;
        progress_->setText(to_q("已收到 " + std::to_string(received) + " 張"));
        progress_->setStyleSheet(QStringLiteral("font-weight:bold;color:#15803D;"));
        const auto& last = rows.back();
        std::error_code ec;
        // The error_code overload keeps a failed file check from throwing. shown_file_ changes
        // only after the image has loaded, so a file that is missing or unreadable now is tried
        // again on the next turn, while one already shown is not decoded every second.
        if (last.file_name != shown_file_ && fs::exists(last.full_path, ec)) {
            const auto img = photo_files::load_image(to_q(last.full_path.string()));
            if (img) {
                thumb_->setPixmap(QPixmap::fromImage(
                    img.value.scaled(84, 84, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
                shown_file_ = last.file_name;
            }
        }
    } catch (const std::exception& e) {
        // A failed turn is only logged; the timer goes on and the next turn tries again.
        spdlog::warn("掃碼視窗更新收件進度失敗: {}", e.what());
    }
}

}  // namespace tw::ui
