#pragma once
// A way for worker and server threads to post work to a window that may
// close at any time: the window cuts the link before it goes, and a post
// after that is dropped (the caller is told, to clean up what it holds).
#include <QMetaObject>
#include <QPointer>
#include <memory>
#include <mutex>
#include <utility>

namespace tw::ui {

class WindowLink {
public:
    explicit WindowLink(QObject* target) : target_(target) {}

    // Queues `fn` on the window's thread; false when the window is gone.
    template <class F>
    bool post(F&& fn) {
        std::lock_guard lk(mu_);
        if (!alive_ || !target_) return false;
        return QMetaObject::invokeMethod(target_.data(), std::forward<F>(fn), Qt::QueuedConnection);
    }
    bool alive() {
        std::lock_guard lk(mu_);
        return alive_;
    }
    // UI thread, before the window goes.
    void cut() {
        std::lock_guard lk(mu_);
        alive_ = false;
    }

private:
    std::mutex mu_;
    QPointer<QObject> target_;
    bool alive_ = true;
};

using WindowLinkPtr = std::shared_ptr<WindowLink>;

}  // namespace tw::ui
