#pragma once
// The supplier tab of the back office: cards 10 to a page with search and
// pinning, the editor with up to 15 item rows, the delete and the rows of
// the directory's export.
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "shell/popup.h"
#include "store/suppliers.h"
#include "ui/backoffice/export_job.h"

class QFrame;
class QLineEdit;
class QVBoxLayout;

namespace tw {
class DatabaseManager;
}

namespace tw::ui {

class ListPager;

class SupplierTab : public QWidget {
    Q_OBJECT
public:
    SupplierTab(QWidget* parent, DatabaseManager& db, ListPager* pager);

    void search();
    void load_suppliers();
    void toggle_supplier_pin(int64_t id, int64_t current_flag);
    void manage_supplier_dialog(const std::optional<suppliers::Supplier>& row);
    void delete_supplier(const suppliers::Supplier& row);
    ExportJob export_job();

    std::string sup_search;
    QLineEdit* search_entry = nullptr;
    // The cards shown, in order.
    std::vector<QFrame*> cards;

private:
    QFrame* build_card(const suppliers::Supplier& s);

    DatabaseManager& db_;
    ListPager* pager_;
    QWidget* list_host_ = nullptr;
    QVBoxLayout* list_lay_ = nullptr;
};

class SupplierEditor : public shell::BasePopup {
    Q_OBJECT
public:
    SupplierEditor(SupplierTab* tab, DatabaseManager& db, const std::optional<suppliers::Supplier>& row);
    // False (with the toast) when 15 rows exist already.
    bool add_item_row(const suppliers::Item& item = {});
    void save();

    struct ItemRow {
        QWidget* row;
        QLineEdit* name;
        QLineEdit* price;
    };
    std::vector<ItemRow> item_rows;
    QLineEdit* name = nullptr;
    QLineEdit* phone = nullptr;
    QLineEdit* line_id = nullptr;
    QLineEdit* email = nullptr;
    QLineEdit* address = nullptr;
    QLineEdit* note = nullptr;

private:
    void remove_row(QWidget* row);

    QPointer<SupplierTab> tab_;
    DatabaseManager& db_;
    std::optional<int64_t> id_;
    // Items of an older, longer list past the rows shown; saved after them.
    std::vector<suppliers::Item> kept_;
    QVBoxLayout* rows_lay_ = nullptr;
};

}  // namespace tw::ui
