#include "ui/settings/wheel_guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

namespace tw::ui {
namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* obj, QEvent* event) override {
        if (event->type() != QEvent::Wheel || !obj->isWidgetType()) return false;
        // The table's viewport and header handle the wheel first; what they
        // leave climbs to the table itself, and stops there.
        if (qobject_cast<QTableView*>(obj) || qobject_cast<QTreeView*>(obj)) {
            event->accept();
            return true;
        }
        return false;
    }
};

}  // namespace

void install_wheel_guard(QCoreApplication* app) {
    if (!app || app->property("tw_wheel_guard").toBool()) return;
    app->installEventFilter(new WheelGuard(app));
    app->setProperty("tw_wheel_guard", true);
}

}  // namespace tw::ui
