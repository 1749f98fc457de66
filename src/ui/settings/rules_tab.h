#pragma once
// The pricing and pickup rules tab of the settings page: turnaround days, the
// minimum charge, cash rounding, the rush fee and the storage fee, saved
// together.
#include <QObject>
#include <QPointer>

#include "store/settings_file.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace tw::ui {

class SettingsPage;

class RulesTab : public QObject {
    Q_OBJECT
public:
    explicit RulesTab(SettingsPage& page);

    void setup_order_rules(QWidget* frame);
    void load_order_rules();
    void save_order_rules();

    QPointer<QLineEdit> turnaround;
    QPointer<QCheckBox> auto_date;
    QPointer<QCheckBox> min_switch;
    QPointer<QLineEdit> min_amount;
    QPointer<QComboBox> round_unit;
    QPointer<QCheckBox> rush_switch;
    QPointer<QComboBox> rush_type;
    QPointer<QLineEdit> rush_amount;
    QPointer<QCheckBox> storage_switch;
    QPointer<QLineEdit> free_days;
    QPointer<QLineEdit> fee_per_day;

private:
    SettingsPage& page_;
};

}  // namespace tw::ui
