#pragma once
// The checkout tab of the settings page: the payment workflow of new orders,
// the shop's own payment methods, the scan-to-pay platforms' rows, the
// preselected method and the top-up bonus.
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <map>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace tw::ui {

class SettingsPage;

class CheckoutTab : public QObject {
    Q_OBJECT
public:
    explicit CheckoutTab(SettingsPage& page);

    void setup_order_pay(QWidget* frame);
    void build_methods_table(QWidget* content, QVBoxLayout* lay);
    void build_methods_rest(QWidget* content, QVBoxLayout* lay);
    void build_bonus_card(QWidget* frame);
    // Shows the stored checkout workflow ("pre", "post", anything else "ask").
    void load_workflow(const std::string& stored);
    // "pre", "post" or "ask" from the list; none before the tab is built.
    std::optional<std::string> workflow_choice() const;

    void refresh_payment_methods();
    void add_payment_method();
    void del_payment_method();
    void open_gateway_wizard(const std::string& gateway_id);
    void disconnect_gateway(const std::string& gateway_id);
    // False, with the failure toast, when the file was not written.
    bool save_default_pm();
    void save_topup_bonus();
    void load_topup_bonus();

    QPointer<QComboBox> workflow;
    QPointer<QTableWidget> methods;
    QPointer<QWidget> gateways;
    QPointer<QComboBox> default_pm;
    QPointer<QCheckBox> bonus_switch;
    QPointer<QLineEdit> bonus_threshold;
    QPointer<QLineEdit> bonus_amount;

private:
    void refresh_manual_pm();
    void refresh_gateways();
    void sync_default_pm_combo();
    QPixmap swatch(const QString& color);

    SettingsPage& page_;
    std::map<QString, QPixmap> swatches_;  // one per colour for the page's life
};

}  // namespace tw::ui
