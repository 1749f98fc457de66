#pragma once
// The window manager's requests to close a window. The toolkit drops such a
// request while a modal window blocks the window: no close event ever comes
// of it, and the close box seems to do nothing. The watch notes each request
// as it arrives and hands one that no close event answered back to its
// owner once the window is free again.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace tw::platform {

class CloseRequestWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // `unanswered` runs on a later turn of the event loop, when no modal
    // window blocks `window` any more, for a request still unanswered.
    CloseRequestWatch(QWidget* window, std::function<void()> unanswered);
    ~CloseRequestWatch() override;

    // A close event came, or a question of the close stood for the request.
    void answered() { pending_ = false; }
    bool pending() const { return pending_; }
    // A request of the window manager has arrived. On X11 the watch hears
    // WM_DELETE_WINDOW itself; elsewhere nothing calls this but tests.
    void note_request();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hand_back();

    QPointer<QWidget> window_;
    std::function<void()> unanswered_;
    bool pending_ = false;
    bool blocked_ = false;
    bool filtering_ = false;
    uint32_t protocols_atom_ = 0;
    uint32_t delete_atom_ = 0;
};

}  // namespace tw::platform
