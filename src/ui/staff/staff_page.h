#pragma once
// The staff register: list and search, the detail with figures over the
// orders each staff member signed, the status and booking-notice switches,
// and the add, edit and delete windows. Writes go through store/staff_ops;
// the booking-notice list goes to the relay through the shell's one lane.
#include <QPointer>
#include <optional>
#include <string>

#include "shell/dashboard_contract.h"
#include "shell/page.h"
#include "shell/popup.h"
#include "store/staff_ops.h"
#include "ui/common/search_bar.h"

class QCheckBox;
class QLineEdit;
class QScrollArea;
class QTreeWidget;
class QVBoxLayout;

namespace tw::ui {

class StaffEditPopup;

class StaffPage : public shell::StaffPageContract {
    Q_OBJECT
public:
    StaffPage(QWidget* area, shell::LaundryApp& controller);

    void on_show() override;
    void load_data();
    void load_staff_details(const std::string& sid);
    void refresh_current_detail() override;
    void add_dialog();
    void edit_popup(const std::string& title, const std::optional<staff_ops::StaffRecord>& data);
    void delete_item();
    void show_help_dialog();

    void toggle_status(const std::string& staff_id);
    void toggle_staff_notify(const std::string& staff_id, bool on);
    void unbind_staff_line(const std::string& staff_id);
    void sync_booking_notify();
    // The intake page reloads its staff list at its next showing.
    void clear_staff_cache();

    std::string current_sid;
    SearchBar search;
    QTreeWidget* list = nullptr;
    QScrollArea* detail_area = nullptr;
    QWidget* detail = nullptr;
    QCheckBox* status_switch = nullptr;
    QCheckBox* notify_switch = nullptr;
    QTreeWidget* recent = nullptr;
    StaffEditPopup* open_edit_popup() const { return edit_; }

private:
    void on_select();
    void render_empty();
    QVBoxLayout* fresh_detail();
    void perform_delete(const std::string& sid, const std::string& name);

    QPointer<StaffEditPopup> edit_;
    QPointer<QWidget> help_;
};

class StaffEditPopup : public shell::BasePopup {
    Q_OBJECT
public:
    StaffEditPopup(StaffPage* page, shell::LaundryApp& controller, const std::string& title,
                   const std::optional<staff_ops::StaffRecord>& data);
    void save();

    QLineEdit* name = nullptr;
    QLineEdit* short_name = nullptr;
    QLineEdit* role = nullptr;
    QLineEdit* phone = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void store(const staff_ops::StaffForm& form);

    QPointer<StaffPage> page_;
    shell::LaundryApp& controller_;
    std::optional<staff_ops::StaffRecord> data_;
};

}  // namespace tw::ui
