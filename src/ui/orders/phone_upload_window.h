#pragma once
// The phone upload window of the photo workspace: a QR code of the upload
// link (the photo channel's, else the portal's photo page) and a watch of
// the photos that arrive.
#include <QImage>
#include <string>

#include "shell/clock_timers.h"
#include "shell/popup.h"

class QLabel;

namespace tw::ui {

class PhotoWorkspacePopup;

// Height of the window: channel links 640, portal links 680, never more
// than the screen less 160, never less than 460.
int qr_window_height(bool warn_free, int screen_height);
// The QR image of `url` for `available` pixels: modules 8/6/5 px, quiet
// zone of 2 modules, shrunk to available × available when wider. Null when
// the link cannot be encoded.
QImage qr_image_for(const std::string& url, int available);

class PhoneUploadWindow : public shell::BasePopup {
    Q_OBJECT
public:
    PhoneUploadWindow(PhotoWorkspacePopup* ws, const std::string& url, bool warn_free);
    ~PhoneUploadWindow() override;
    const std::string& url() const { return url_; }
    // The order was renumbered: the QR (or the typed address) shows `url`.
    void set_url(const std::string& url);

private:
    void watch_turn();
    void show_qr();

    PhotoWorkspacePopup* ws_;
    std::string url_;
    int base_ = 0;
    int qr_available_ = 0;
    QLabel* qr_ = nullptr;
    std::string shown_file_;
    QLabel* progress_ = nullptr;
    QLabel* thumb_ = nullptr;
    shell::ClockTimers* timers_ = nullptr;
    shell::ClockTimers::Id watch_ = 0;
};

}  // namespace tw::ui
