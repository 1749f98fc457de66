#include "platform/qt/close_requests.h"

#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace tw::platform {
namespace {

uint32_t intern_atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return 0;
    const uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

CloseRequestWatch::CloseRequestWatch(QWidget* window, std::function<void()> unanswered)
    : QObject(window), window_(window), unanswered_(std::move(unanswered)) {
    setObjectName(QStringLiteral("close_requests"));
    QWidget* modal = QApplication::activeModalWidget();
    blocked_ = modal && modal != window;
    window->installEventFilter(this);
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    protocols_atom_ = intern_atom(x11->connection(), "WM_PROTOCOLS");
    delete_atom_ = intern_atom(x11->connection(), "WM_DELETE_WINDOW");
    if (!protocols_atom_ || !delete_atom_) {
        spdlog::warn("close requests: the window system's atoms could not be read");
        return;
    }
    qApp->installNativeEventFilter(this);
    filtering_ = true;
}

CloseRequestWatch::~CloseRequestWatch() {
    if (filtering_ && qApp) qApp->removeNativeEventFilter(this);
}

void CloseRequestWatch::note_request() {
    pending_ = true;
}

bool CloseRequestWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || !message || !window_) return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* cm = reinterpret_cast<const xcb_client_message_event_t*>(ev);
    const WId id = window_->internalWinId();
    if (id == 0 || cm->window != id || cm->format != 32 || cm->type != protocols_atom_ ||
        cm->data.data32[0] != delete_atom_)
        return false;
    note_request();
    // The toolkit goes on with it as before: a close event when nothing blocks.
    return false;
}

bool CloseRequestWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::WindowBlocked) {
            blocked_ = true;
        } else if (event->type() == QEvent::WindowUnblocked) {
            blocked_ = false;
            // Not from inside the modal window's own closing.
            if (pending_)
                QMetaObject::invokeMethod(this, &CloseRequestWatch::hand_back, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void CloseRequestWatch::hand_back() {
    if (!pending_ || blocked_) return;
    pending_ = false;
    if (unanswered_) unanswered_();
}

}  // namespace tw::platform
