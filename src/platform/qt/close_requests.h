#pragma once
// The window manager's requests to close the main window. The toolkit drops
// such a request whenever it counts the window as blocked by a modal window,
// also when that count is stale (a box just dismissed): no close event ever
// comes of it, and the close box seems to do nothing. So on X11 the watch
// takes every request itself: it hands it to its owner at once when no modal
// window stands, else once the last one is gone, and logs each one that has
// to wait.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace tw::platform {

class CloseRequestWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // `close` runs on a later turn of the event loop for each request, when
    // no modal window stands over `window`.
    CloseRequestWatch(QWidget* window, std::function<void()> close);
    ~CloseRequestWatch() override;

    // A close event came, or a question of the close stood for a request
    // that came meanwhile: nothing is handed over for it.
    void answered();
    bool pending() const { return pending_; }
    // A request waits for a modal window to go.
    bool waiting() const { return recheck_.isActive(); }
    // A request of the window manager has arrived. On X11 the watch hears
    // WM_DELETE_WINDOW itself; elsewhere nothing calls this but tests.
    void note_request();

    // The visible modal window that stands over `window`, or null.
    static QWidget* standing_modal(const QWidget* window);

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hand_over();
    // Hands the request over on the next turn of the event loop.
    void queue_hand_over();

    QPointer<QWidget> window_;
    std::function<void()> close_;
    bool pending_ = false;
    bool queued_ = false;
    bool filtering_ = false;
    // While a request waits: looks again now and then, so a modal state
    // whose end sends no event cannot keep it waiting.
    QTimer recheck_;
    uint32_t protocols_atom_ = 0;
    uint32_t delete_atom_ = 0;
};

}  // namespace tw::platform
