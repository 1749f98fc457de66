/*
 * Shows the outcome of a stock count and links the phone portal to the supplies tab.
 * open_mobile_sync() registers two callbacks with the portal, then opens a popup carrying the
 * portal's address as a QR code, or as text to type when no image can be made. Each callback hops
 * from the portal's thread to the UI thread, where one reloads the grid and the other opens the
 * result popup.
 */
#include "ui/backoffice/mobile_sync.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "net/mobile_portal.h"
#include "net/portal_cert.h"
#include "shell/barcodes.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/theme_color.h"
#include "shell/ui_emoji.h"
#include "store/config.h"
#include "ui/backoffice/inventory_tab.h"
#include "ui/common/detail_panel.h"

namespace tw::ui {
namespace {

constexpr int MODULE_PX = 8;
constexpr int BORDER_PX = 2 * MODULE_PX;

}  // namespace

std::string portal_address(const std::string& scheme, const std::string& lan_ip, int port) {
    return scheme + "://" + lan_ip + ":" + std::to_string(port) + "/";
}

// Draws the code with the encoder, finds the box around its dark pixels, and copies that box into
// a new white image with the narrower border. The result is null when the encoder gives nothing or
// draws nothing dark.
QImage portal_qr_image(const std::string& text) {
    const QImage full = shell::make_qr_image(text, MODULE_PX);
    if (full.isNull()) return {};
    // The encoder leaves the standard wide quiet zone; a phone reads a
    // narrower one fine and the window has little room.
    int left = full.width(), top = full.height(), right = -1, bottom = -1;
    // The bounds start inside out, so the first dark pixel sets all four of them and later ones
    // only widen the box.
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x)
            if (qGray(full.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // No dark pixel was found; going on would give the image a meaningless size.
    if (right < 0) return {};
    // A code of 25 modules is 25 * 8 = 200 px wide; with 16 px on both sides the image is 232 px.
    QImage out(right - left + 1 + 2 * BORDER_PX, bottom - top + 1 + 2 * BORDER_PX, QImage::Format_RGB32);
    out.fill(Qt::white);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            out.setPixel(x - left + BORDER_PX, y - top + BORDER_PX, full.pixel(x, y));
    return out;
}

// Builds one line per change, or a single sentence when the list is empty, and returns the popup
// without waiting for it to be closed. The changes are turned into label text here, so the
// caller's vector is not needed afterwards.
shell::BasePopup* show_mobile_sync_summary(QWidget* parent,
                                           const std::vector<net::StockCountChange>& changes) {
    auto* pop = new shell::BasePopup(parent, QStringLiteral("盤點校正結果"), 500, 450);
    pop->setObjectName(QStringLiteral("StockCountSummary"));
    auto* lay = new QVBoxLayout(pop->body_frame());
    lay->setContentsMargins(20, 14, 20, 10);
    auto* head = new QLabel(pop);
    head->setStyleSheet(
        QStringLiteral("color:%1;font-weight:bold;font-size:16pt;").arg(shell::theme_color()));
    shell::ui_emoji::set_text_with_image(head, QStringLiteral(" 盤點同步完成"),
                                         shell::get_local_emoji(QStringLiteral("📋"), QSize(22, 22)));
    lay->addWidget(head);
    if (changes.empty()) {
        lay->addWidget(plain_label_q(pop, QStringLiteral("無任何庫存變動，所有品項數量皆吻合。"),
                                     QStringLiteral("color:#757575;font-size:12pt;")));
    } else {
        lay->addWidget(plain_label_q(pop,
                                     QStringLiteral("共校正了 %1 個品項的庫存數量：").arg(changes.size()),
                                     QStringLiteral("font-size:12pt;")));
        // A long count scrolls inside the popup, so the heading and the button bar stay in view.
        auto* scroll = new QScrollArea(pop);
        scroll->setWidgetResizable(true);
        auto* host = new QWidget(scroll);
        auto* list = new QVBoxLayout(host);
        for (const auto& c : changes) {
            auto* row = new QHBoxLayout();
            auto* name = plain_label_q(host, QStringLiteral("• %1").arg(to_q(c.name)),
                                       QStringLiteral("font-weight:bold;"));
            name->setObjectName(QStringLiteral("summary_name"));
            row->addWidget(name);
            row->addStretch(1);
            // QString::number() writes the minus sign itself, but a gain needs its plus added: 3
            // becomes +3 and -3 stays as it is.
            const QString diff = c.diff > 0 ? QStringLiteral("+%1").arg(c.diff) : QString::number(c.diff);
            // A fin of zero or less is shown as having no unit price instead of as an amount.
            const QString value =
                c.fin > 0 ? QStringLiteral("價值 $%1").arg(c.fin) : QStringLiteral("無單價");
            // The three texts go in with one arg() call, so a percent sign followed by a digit in
            // a unit is not taken for a place marker. An item going from 10 to 7 reads as 10 → 7,
            // its unit, then (-3).
            auto* detail =
                plain_label_q(host,
                              QStringLiteral("%1 → %2 %3 (%4) | %5")
                                  .arg(c.old)
                                  .arg(c.new_qty)
                                  .arg(to_q(c.unit), diff, value),
                              QStringLiteral("color:%1;")
                                  .arg(c.diff > 0 ? QStringLiteral("#2E7D32") : QStringLiteral("#D32F2F")));
            detail->setObjectName(QStringLiteral("summary_detail"));
            row->addWidget(detail);
            list->addLayout(row);
        }
        // Keeps a short list at the top instead of spreading its rows over the whole height.
        list->addStretch(1);
        scroll->setWidget(host);
        lay->addWidget(scroll, 1);
    }
    // The button's handler holds a guarded pointer, so a click does nothing once the popup has
    // been destroyed.
    QPointer<shell::BasePopup> self(pop);
    pop->add_button_bar({shell::ButtonDef(
                            QStringLiteral("確定"),
                            [self] {
                                if (self) self->close();
                            },
                            QStringLiteral("primary"), QStringLiteral("✔️"))},
                        QStringLiteral("center"));
    shell::center_window(pop, parent, 500, 450);
    shell::play_system_sound(QStringLiteral("success"));
    return pop;
}

// Needs the portal to be running already; it does not start it. An exception thrown on the way is
// logged and shown as an error dialog, so it does not escape into the event loop.
void InventoryTab::open_mobile_sync() {
    try {
        if (!net::EnterpriseMobilePortal::running()) {
            shell::show_warning(this, QStringLiteral("伺服器錯誤"), QStringLiteral("行動助理伺服器未啟動。"));
            return;
        }
        // Called on the portal's request thread: only post to the UI thread.
        // qApp outlives the tab, so the post is safe even while it goes away.
        QPointer<InventoryTab> self(this);
        // The callbacks are tied to the tab and not to the popup opened below. Closing that popup
        // leaves them registered, so counts sent from a phone later still reach the grid.
        net::MobilePortalState::set_inventory_callbacks(
            [self] {
                QMetaObject::invokeMethod(
                    qApp,
                    [self] {
                        // Tested when the posted call runs, on the UI thread, because the tab can
                        // be destroyed between the post and this moment.
                        if (self) self->load_inventory();
                    },
                    Qt::QueuedConnection);
            },
            [self](const std::vector<net::StockCountChange>& changes) {
                // The changes are copied into the posted lambda: it runs after the callback has
                // returned, when the reference may no longer be valid.
                QMetaObject::invokeMethod(
                    qApp,
                    [self, changes] {
                        // Opened over the tab's window, so the result appears even when another
                        // page of that window is in front.
                        if (self) show_mobile_sync_summary(self->window(), changes);
                    },
                    Qt::QueuedConnection);
            });
        // Scheme and port are asked from the portal itself, so the code matches what it is really
        // serving.
        const std::string address = portal_address(net::EnterpriseMobilePortal::scheme(), net::get_local_ip(),
                                                   net::EnterpriseMobilePortal::actual_port());

        auto* pop = new shell::BasePopup(this, QStringLiteral("行動裝置對接"), 450, 480);
        pop->setObjectName(QStringLiteral("MobileSyncPopup"));
        auto* lay = new QVBoxLayout(pop->body_frame());
        lay->setContentsMargins(16, 14, 16, 14);
        lay->addWidget(
            plain_label_q(
                pop, QStringLiteral("掃描下方 QR Code 開啟「行動助理」"),
                QStringLiteral("color:%1;font-weight:bold;font-size:16pt;").arg(shell::theme_color())),
            0, Qt::AlignHCenter);
        lay->addWidget(plain_label_q(pop, QStringLiteral("(您可將網頁加入手機主畫面，未來免掃描直接開啟)"),
                                     QStringLiteral("color:#757575;")),
                       0, Qt::AlignHCenter);
        const QImage qr = portal_qr_image(address);
        QLabel* code = nullptr;
        // The same label slot carries either the image or the address, under one object name, so
        // the layout below does not depend on which was made.
        if (!qr.isNull()) {
            code = new QLabel(pop);
            code->setPixmap(QPixmap::fromImage(qr));
        } else {
            code = plain_label_q(pop, QStringLiteral("請在手機瀏覽器輸入：\n%1").arg(to_q(address)),
                                 QStringLiteral("font-size:16pt;font-weight:bold;"));
        }
        code->setObjectName(QStringLiteral("mobile_sync_code"));
        code->setAlignment(Qt::AlignCenter);
        lay->addWidget(code, 1);
        lay->addWidget(plain_label_q(pop, QStringLiteral("伺服器常駐運作中，關閉此視窗不影響手機操作"),
                                     QStringLiteral("color:#757575;")),
                       0, Qt::AlignHCenter);
        shell::center_window(pop, this, 450, 480);
    } catch (const std::exception& e) {
        spdlog::error("行動助理載入失敗: {}", e.what());
        shell::show_error(this, QStringLiteral("模組錯誤"),
                          QStringLiteral("行動助理載入失敗: %1").arg(to_q(e.what())));
    }
}

}  // namespace tw::ui
