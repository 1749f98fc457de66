#pragma once
// The expense tab of the back office: the range's ledger 50 to a page, the
// add dialog, the delete and the rows of its export. Monthly rules are
// booked at every load (recurring_dialog.* edits them).
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/popup.h"
#include "store/expenses.h"
#include "ui/backoffice/export_job.h"

class QComboBox;
class QLineEdit;
class QStandardItemModel;
class QTableView;

namespace tw {
class DatabaseManager;
}

namespace tw::ui {

class ListPager;

class ExpenseTab : public QWidget {
    Q_OBJECT
public:
    using RangeFn = std::function<std::pair<std::string, std::string>()>;
    ExpenseTab(QWidget* parent, DatabaseManager& db, ListPager* pager, RangeFn range);

    void load_expenses();
    void add_expense_dialog();
    void delete_expense();
    void recurring_expense_dialog();
    ExportJob export_job(const std::string& start, const std::string& end);

    QTableView* grid = nullptr;
    QStandardItemModel* model = nullptr;

private:
    void delete_now(int64_t id);

    DatabaseManager& db_;
    ListPager* pager_;
    RangeFn range_;
    std::vector<expenses::Expense> rows_;
};

class ExpenseDialog : public shell::BasePopup {
    Q_OBJECT
public:
    ExpenseDialog(ExpenseTab* tab, DatabaseManager& db);
    void refresh_categories();
    void save();

    QLineEdit* date = nullptr;
    QComboBox* category = nullptr;
    QLineEdit* amount = nullptr;
    QComboBox* staff = nullptr;
    QLineEdit* note = nullptr;

private:
    QPointer<ExpenseTab> tab_;
    DatabaseManager& db_;
};

}  // namespace tw::ui
