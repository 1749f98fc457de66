#pragma once
// The processing-methods tab: the method list, its add popup and the delete
// with its usage question.
#include <QObject>
#include <QPointer>
#include <string>

class QTableWidget;
class QWidget;

namespace tw::ui {

class SettingsPage;

class MethodsTab : public QObject {
    Q_OBJECT
public:
    explicit MethodsTab(SettingsPage& page);

    void setup_service_method(QWidget* frame);
    void build_methods_card(QWidget* frame);
    void refresh_methods();
    void add_method();
    void del_method();
    void perform_del_method(const std::string& name);

    QPointer<QTableWidget> table;

private:
    // The service page rebuilds its price columns at its next showing.
    void tell_service_page();

    SettingsPage& page_;
};

}  // namespace tw::ui
