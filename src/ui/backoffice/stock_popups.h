#pragma once
// Popups of the supplies tab over its read-only views: the stock-count
// reminder cycle, the reorder list with its purchase-list export and the
// movement log.
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "shell/fitting_table.h"
#include "shell/popup.h"
#include "store/inventory.h"
#include "store/stock_views.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QStandardItemModel;
class QTableView;

namespace tw {
class DatabaseManager;
}

namespace tw::ui {

class ReminderDialog : public shell::BasePopup {
    Q_OBJECT
public:
    // `after_save` runs the shell's reminder check once the value is stored.
    ReminderDialog(QWidget* page, std::function<void()> after_save);
    void frequency_changed();
    void save();

    QComboBox* freq = nullptr;
    QComboBox* detail = nullptr;

private:
    QPointer<QWidget> page_;
    std::function<void()> after_save_;
};

class ReorderPopup : public shell::BasePopup {
    Q_OBJECT
public:
    ReorderPopup(QWidget* page, DatabaseManager& db);
    void export_purchase_list();

    QLabel* count_line = nullptr;
    QLabel* all_fine = nullptr;
    QTableView* grid = nullptr;
    QStandardItemModel* model = nullptr;

private:
    QPointer<QWidget> page_;
    std::vector<stock_views::ReorderRow> rows_;
};

class MovementLogPopup : public shell::BasePopup {
    Q_OBJECT
public:
    MovementLogPopup(QWidget* page, DatabaseManager& db, const std::optional<inventory::Item>& selected);
    void query();

    QComboBox* item = nullptr;
    QLineEdit* from = nullptr;
    QLineEdit* to = nullptr;
    QLabel* count_line = nullptr;
    QTableView* grid = nullptr;
    QStandardItemModel* model = nullptr;

private:
    DatabaseManager& db_;
    shell::ColumnFit fit_;
};

}  // namespace tw::ui
