#pragma once
// The bag-wash tab of the settings page: the desk's bag-wash switch and the
// list of bag types with their prices.
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QCheckBox;
class QLineEdit;
class QTableWidget;
class QWidget;

namespace tw::ui {

class SettingsPage;

// A bag price as typed: decimal digits only (ASCII or full-width) forming a
// whole number that fits; none for anything else.
std::optional<int64_t> parse_bag_price(const QString& text);

class BagTab : public QObject {
    Q_OBJECT
public:
    explicit BagTab(SettingsPage& page);

    void setup_order_bag(QWidget* frame);
    void build_bag_card(QWidget* frame);
    // The switch from the page's bag-wash value, without saving.
    void load_switch();
    void refresh_bag_types();
    void add_bag_type();
    void del_bag_type();
    void perform_del_bag(const QString& name);

    QPointer<QCheckBox> bag_switch;
    QPointer<QTableWidget> table;
    QPointer<QLineEdit> name_entry;
    QPointer<QLineEdit> price_entry;

private:
    SettingsPage& page_;
};

}  // namespace tw::ui
