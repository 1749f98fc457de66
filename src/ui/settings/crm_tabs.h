#pragma once
// The member-grading and auto-tag tabs: two switches and two tables over the
// `grading_system` and `auto_tagging` blocks of the settings file.
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "store/settings_file.h"

class QCheckBox;
class QTableWidget;
class QWidget;

namespace tw::ui {

class SettingsPage;

class CrmTabs : public QObject {
    Q_OBJECT
public:
    explicit CrmTabs(SettingsPage& page);

    void setup_crm_grade(QWidget* frame);
    void build_grade_card(QWidget* frame);
    void setup_crm_tag(QWidget* frame);
    void build_tag_card(QWidget* frame);
    void load_crm_config();
    void save_crm_config();
    void add_level_dialog();
    void edit_level_dialog();
    // `index`: the edited level's position in `levels`; none when adding.
    void level_popup(const QString& title, const Json& level, std::optional<size_t> index);
    void del_level_item();
    void add_rule_dialog();
    void del_rule_item();

    QPointer<QCheckBox> grade_switch;
    QPointer<QCheckBox> tag_switch;
    QPointer<QTableWidget> level_table;
    QPointer<QTableWidget> rule_table;

private:
    // The selected level row and its name; none without a selection.
    std::optional<std::pair<size_t, std::string>> selected_level() const;

    SettingsPage& page_;
};

}  // namespace tw::ui
