#pragma once
// The back office ("進銷存"): expenses, supplies and suppliers in three tabs
// around one sidebar, with the date-range bar, the pagers of the three lists
// and the styled spreadsheet export they share.
#include <QPointer>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sheet/styled_export.h"
#include "shell/page.h"
#include "shell/thread_group.h"
#include "ui/backoffice/export_job.h"

class QFrame;
class QLabel;
class QPushButton;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class DateRangeBar;
class ExpenseTab;
class InventoryTab;
class ListPager;
class SupplierTab;

class AccountingPage : public shell::Page {
    Q_OBJECT
public:
    static constexpr const char* TABS[][3] = {
        {"expense", "💸", "日常支出流水帳"},
        {"inventory", "📦", "備品庫存管理"},
        {"suppliers", "📞", "廠商名冊"},
    };

    AccountingPage(QWidget* area, shell::LaundryApp& controller);

    void on_show() override;
    void switch_tab(const std::string& key);
    std::pair<std::string, std::string> get_date_range();
    void change_page(const std::string& module, int delta);
    void export_current_view();
    void show_help_dialog();

    // The lists of the three tabs; empty until their tabs are built.
    void load_inventory();
    void load_expenses();
    void load_suppliers();

    using ExportJob = ui::ExportJob;
    void export_expenses();
    void export_suppliers();
    void export_inventory();
    // The background export: the empty-list toast, the save dialog, the busy
    // button, then the writer on the page's worker.
    void start_background_export(ExportJob job);
    // Writes the sheet and posts the outcome and the button's restore to the
    // UI thread. Touches no widget: runs on a worker too.
    void process_excel_export(const std::string& file_path, const ExportJob& job);
    static std::string get_tinted_hex(std::string_view colour, double factor) {
        return sheet::get_tinted_hex(colour, factor);
    }

    std::string current_view = "expense";
    DateRangeBar* date_bar = nullptr;
    QPushButton* btn_export = nullptr;
    QLabel* header_title = nullptr;
    InventoryTab* inventory_tab = nullptr;
    ExpenseTab* expense_tab = nullptr;
    SupplierTab* supplier_tab = nullptr;
    std::map<std::string, QPushButton*> tab_buttons;
    std::map<std::string, QFrame*> tab_frames;
    std::map<std::string, ListPager*> pagers;
    QWidget* help_window() const { return help_; }

private:
    QFrame* build_sidebar();
    QFrame* build_header();
    QFrame* build_tab_frame(const std::string& key, int page_size);
    // Puts a tab's widget in place of its frame's stretch, above its pager.
    void place_tab(const std::string& key, QWidget* tab);
    void date_changed();
    void report_export(const sheet::WriteOutcome& out, const std::string& file_name);
    void restore_export_button();

    std::string theme_;
    QPointer<QWidget> help_;
    // Last: joined first when the page goes, while the rest still stands.
    shell::ThreadGroup export_workers_;
};

}  // namespace tw::ui
