#include "shell/frame_budget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace tw::shell {

namespace {

// The window's drawing is asked for at low priority, behind every ordinary
// posted event; a job's next slice is posted at the same priority, so it
// queues behind a drawing already asked for.
class LaterEvent : public QEvent {
public:
    static Type kind() {
        static const Type t = static_cast<Type>(QEvent::registerEventType());
        return t;
    }
    LaterEvent(QObject* context, std::function<void()> fn)
        : QEvent(kind()), context_(context), fn_(std::move(fn)) {}
    void run() {
        if (!context_) return;
        // A drawing asked for after this slice was queued (a hover, the echo
        // of a keystroke read meanwhile) is still behind it: it goes first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        if (context_) fn_();
    }

private:
    QPointer<QObject> context_;
    std::function<void()> fn_;
};

class LaterRunner : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent* e) override {
        if (e->type() != LaterEvent::kind()) return QObject::event(e);
        static_cast<LaterEvent*>(e)->run();
        return true;
    }
};

}  // namespace

void after_drawing(QObject* context, std::function<void()> fn) {
    static QPointer<LaterRunner> runner;
    if (!runner) runner = new LaterRunner(QCoreApplication::instance());
    QCoreApplication::postEvent(runner, new LaterEvent(context, std::move(fn)), Qt::LowEventPriority);
}

void enable_updates_quietly(QWidget* widget) {
    if (!widget) return;
    widget->setAttribute(Qt::WA_ForceUpdatesDisabled, false);
    // Children turned off with it follow; one turned off on its own stays so.
    const auto follow = [](const auto& self, QWidget* w) -> void {
        w->setAttribute(Qt::WA_UpdatesDisabled, false);
        for (QObject* o : w->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            if (c && !c->isWindow() && !c->testAttribute(Qt::WA_ForceUpdatesDisabled)) self(self, c);
        }
    };
    follow(follow, widget);
}

}  // namespace tw::shell
