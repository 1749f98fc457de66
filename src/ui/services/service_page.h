#pragma once
// The service catalogue page: categories on the left, the price grid of the
// chosen category (or of a search over all of them) on the right, one price
// column per processing method plus "無".
#include <QDialog>
#include <QPointer>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/page.h"
#include "shell/thread_group.h"
#include "store/catalogue.h"
#include "store/database.h"
class QLabel;
class QLineEdit;

namespace tw::shell {
class ClockTimers;
}

namespace tw::ui {

class ServiceGrid;
class ServiceCategoryPanel;
class ServiceDrag;
using CatalogueRow = catalogue::ServicePrices;

class ServicePage : public shell::Page {
    Q_OBJECT
public:
    ServicePage(QWidget* area, shell::LaundryApp& controller);
    DatabaseManager* controller_db() const;

    void on_show() override;
    // Grid columns for a method list (the store's when none is given).
    void rebuild_service_columns(std::optional<std::vector<std::string>> methods = std::nullopt);
    void load_categories();
    void load_services();

    // Selection as a press on a row does it.
    void select_category(const QString& key);
    void select_service(const QString& key);

    // ---- dialogs (the toolbars' buttons) ----
    void add_cat_dialog();
    void rename_cat_dialog();
    void del_cat_dialog();
    void edit_dialog();
    void add_batch_dialog();
    void batch_price_dialog();
    void delete_item();
    void show_price_history();
    void export_price_list();
    // Reads the file on the page's worker, then opens the mapping wizard.
    void import_price_list();
    void show_help_dialog();

    // Read or set from outside: the service picker sets current_category
    // before it opens the batch add; the settings page clears
    // last_methods_sig after a method was added or deleted.
    std::optional<QString> current_category;
    std::optional<QString> current_service;
    std::optional<std::string> last_methods_sig;
    std::map<QString, CatalogueRow> svc_data_map;

    // The open dialogs (null when closed).
    QDialog* add_cat_window() const { return add_cat_win_; }
    QDialog* rename_cat_window() const { return ren_cat_win_; }
    QDialog* edit_window() const { return edit_svc_win_; }
    QDialog* batch_add_window() const { return batch_add_win_; }
    QDialog* help_window() const { return help_win_; }
    QDialog* batch_price_window() const { return batch_price_win_; }
    QDialog* history_window() const { return history_win_; }
    QDialog* import_window() const { return import_win_; }

    QLineEdit* search_entry() const { return search_entry_; }
    QString title_text() const { return title_text_; }
    ServiceGrid* grid() const { return grid_; }
    ServiceCategoryPanel* category_panel() const { return cat_panel_; }
    ServiceDrag* drag() const { return drag_; }
    shell::ClockTimers& timers() const;

    // After a write: set the category, then reload 200 ms later.
    void reload_after_write(std::optional<QString> category);
    // Renumbers the ranks; a refusal only adds a warning toast.
    void renumber_ranks(QWidget* toast_parent);

private:
    void build_layout();
    void set_title(const QString& text);

    QLineEdit* search_entry_ = nullptr;
    QLabel* title_ = nullptr;
    QString title_text_;
    ServiceGrid* grid_ = nullptr;
    ServiceCategoryPanel* cat_panel_ = nullptr;
    ServiceDrag* drag_ = nullptr;
    QPointer<QDialog> add_cat_win_;
    QPointer<QDialog> ren_cat_win_;
    QPointer<QDialog> edit_svc_win_;
    QPointer<QDialog> batch_add_win_;
    QPointer<QDialog> help_win_;
    QPointer<QDialog> batch_price_win_;
    QPointer<QDialog> history_win_;
    QPointer<QDialog> import_win_;
    // Last, so it joins its workers before anything they read goes.
    shell::ThreadGroup import_workers_;
};

// Opens the batch add of the service page for a category (the order desk's
// service picker uses it to create an item in the middle of an order). The
// page is built when it was never shown. Answers the open window, or null
// when it could not open; the caller waits for the window's `finished`.
QDialog* open_service_batch_add(shell::LaundryApp& controller, const QString& category);

}  // namespace tw::ui
