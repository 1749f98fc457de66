#pragma once
// The supplies tab of the back office: action bar, figures, the paged grid
// and the item editor. The four movements live in movement_popup.*, the phone
// count's link window and result popup in mobile_sync.*.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "shell/popup.h"
#include "store/inventory.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace tw {
class DatabaseManager;
}

namespace tw::ui {

class ListPager;

class InventoryTab : public QWidget {
    Q_OBJECT
public:
    InventoryTab(QWidget* parent, DatabaseManager& db, ListPager* pager);

    void load_inventory();
    void on_inv_select();
    void manage_item_dialog();
    void stock_in_dialog();
    void stock_out_dialog();
    void stock_count_dialog();
    void delete_inventory_item();
    void open_mobile_sync();
    void reminder_settings_dialog();
    void show_reorder_list();
    void show_item_logs();

    // The shell's stock-count reminder check, run after the cycle is saved.
    std::function<void()> check_reminders;

    std::optional<inventory::Item> inv_selected_data;
    QLabel* value_label = nullptr;
    QLabel* count_label = nullptr;
    QLabel* low_label = nullptr;
    QTableView* grid = nullptr;
    QStandardItemModel* model = nullptr;
    QWidget* action_bar = nullptr;

private:
    // True with a selection; else the "提示" dialog with `message`.
    bool need_selection(const char* message);
    void delete_now(inventory::Item item);

    DatabaseManager& db_;
    ListPager* pager_;
    std::vector<inventory::Item> rows_;
};

class ItemEditorPopup : public shell::BasePopup {
    Q_OBJECT
public:
    ItemEditorPopup(InventoryTab* tab, DatabaseManager& db, const std::optional<inventory::Item>& item);
    void refresh_categories();
    void save();

    QLineEdit* name = nullptr;
    QComboBox* category = nullptr;
    QLineEdit* unit = nullptr;
    QLineEdit* cost = nullptr;
    QLineEdit* safe = nullptr;

private:
    QPointer<InventoryTab> tab_;
    DatabaseManager& db_;
};

}  // namespace tw::ui
