#pragma once
// "類別管理": the shared category list of expenses, recurring expenses and
// supplies, opened from a ⚙️ beside a category choice.
#include <functional>

#include "shell/popup.h"

class QLineEdit;
class QTableWidget;

namespace tw {
class DatabaseManager;
}

namespace tw::ui {

class CategoryManagerPopup : public shell::BasePopup {
    Q_OBJECT
public:
    CategoryManagerPopup(QWidget* parent, DatabaseManager& db, std::function<void()> callback);

    void add_category();
    void delete_selected();
    void reload();

    QLineEdit* entry = nullptr;
    QTableWidget* list = nullptr;

private:
    void delete_now(const QString& name);
    DatabaseManager& db_;
    std::function<void()> callback_;
};

// Opens the manager over `parent`; `callback` runs after every add and delete.
CategoryManagerPopup* manage_categories_dialog(QWidget* parent, DatabaseManager& db,
                                               std::function<void()> callback);

}  // namespace tw::ui
