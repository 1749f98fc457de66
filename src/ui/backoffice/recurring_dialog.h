/*
 * Declares a popup whose grid mirrors the store's rules: load_rules() fills it, and the two
 * editing methods call that again after a successful write.
 */
#pragma once
// "固定支出設定 (每月自動)": the live monthly rules, adding one and stopping one.
#include <QPointer>
#include <vector>

#include "shell/popup.h"
#include "store/recurring_expenses.h"

class QComboBox;
class QLineEdit;
class QStandardItemModel;
class QTableView;

namespace tw {
class DatabaseManager;
}

namespace tw::ui {

class RecurringExpenseDialog : public shell::BasePopup {
    Q_OBJECT
public:
    RecurringExpenseDialog(QWidget* parent, DatabaseManager& db);
    void load_rules();
    void add_rule();
    void delete_selected();

    QTableView* grid = nullptr;
    QStandardItemModel* model = nullptr;
    QComboBox* category = nullptr;
    QLineEdit* amount = nullptr;
    QLineEdit* day = nullptr;
    QLineEdit* note = nullptr;

private:
    // Held by reference, so the database manager must outlive the popup.
    DatabaseManager& db_;
    std::vector<recurring::Rule> rules_;
};

}  // namespace tw::ui
