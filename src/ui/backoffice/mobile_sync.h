#pragma once
// The phone stock count seen from the desk: the result popup of a count and
// the address image a phone scans to reach the portal.
#include <QImage>
#include <string>
#include <vector>

#include "net/portal_state.h"
#include "shell/popup.h"

namespace tw::ui {

// "盤點校正結果" over `parent`; also closes the desk's single-item count.
shell::BasePopup* show_mobile_sync_summary(QWidget* parent,
                                           const std::vector<net::StockCountChange>& changes);

// The portal's home address as the phone should open it.
std::string portal_address(const std::string& scheme, const std::string& lan_ip, int port);
// The QR code of `text` at 8 px a module with a two-module border; null when
// it cannot be made.
QImage portal_qr_image(const std::string& text);

}  // namespace tw::ui
