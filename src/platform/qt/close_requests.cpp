#include "platform/qt/close_requests.h"

#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>

namespace tw::platform {
namespace {

// How often a waiting request looks whether its popup is gone.
constexpr int RECHECK_MS = 250;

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

CloseRequestWatch::CloseRequestWatch(QWidget* window, std::function<void()> close)
    : QObject(window), window_(window), close_(std::move(close)) {
    setObjectName(QStringLiteral("close_requests"));
    recheck_.setInterval(RECHECK_MS);
    connect(&recheck_, &QTimer::timeout, this, &CloseRequestWatch::hand_over);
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

QWidget* CloseRequestWatch::standing_modal(const QWidget* window) {
    // What is on screen now, not the toolkit's count of blocked windows,
    // which a box dismissed a moment ago may leave behind.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && w->isModal()) return w;
    return nullptr;
}

void CloseRequestWatch::note_request() {
    pending_ = true;
    // Not from inside the filter or the event that brought it: the owner
    // may ask a question in a loop of its own.
    if (!queued_) queue_hand_over();
}

void CloseRequestWatch::queue_hand_over() {
    queued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            queued_ = false;
            hand_over();
        },
        Qt::QueuedConnection);
}

void CloseRequestWatch::answered() {
    pending_ = false;
    recheck_.stop();
}

void CloseRequestWatch::hand_over() {
    if (!pending_ || !window_) {
        recheck_.stop();
        return;
    }
    if (QWidget* modal = standing_modal(window_)) {
        if (!recheck_.isActive()) {
            spdlog::warn("關閉要求:等候「{}」視窗關閉後再關閉", modal->windowTitle().toStdString());
            recheck_.start();
        }
        return;
    }
    recheck_.stop();
    pending_ = false;
    if (close_) close_();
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
    // Taken here: the toolkit would drop it while it counts the window as blocked.
    return true;
}

bool CloseRequestWatch::eventFilter(QObject* watched, QEvent* event) {
    // The last popup gone: a waiting request goes on at once.
    if (watched == window_ && event->type() == QEvent::WindowUnblocked && pending_ && !queued_)
        queue_hand_over();
    return QObject::eventFilter(watched, event);
}

}  // namespace tw::platform
