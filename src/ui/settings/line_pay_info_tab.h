#pragma once
// The LINE Pay information tab: which payment methods are bound to a
// scan-to-pay platform, in which environment, and where each function is.
#include <QObject>
#include <QPointer>
#include <QString>
#include <string>

class QLabel;
class QWidget;

namespace tw::ui {

class SettingsPage;

// "Sandbox 測試環境" when `is_sandbox` is true or missing, "正式環境" when it
// is false or the text is no JSON object.
std::string gateway_environment(const std::string& api_config);

class LinePayInfoTab : public QObject {
    Q_OBJECT
public:
    explicit LinePayInfoTab(SettingsPage& page);

    void setup_line_pay_info(QWidget* frame);
    void refresh_lp_status();

    QPointer<QLabel> status;

private:
    SettingsPage& page_;
};

}  // namespace tw::ui
