#pragma once
// The customer register: a searchable, filterable list on the left and the
// selected customer's detail on the right, with the add, edit and delete
// windows. Reads the store through the controller; every write goes through
// store/customer_ops.
#include <QPointer>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sheet/import_mapping.h"
#include "shell/page.h"
#include "shell/thread_group.h"
#include "store/customer_ops.h"
#include "ui/common/search_bar.h"
#include "ui/customers/customer_dialogs.h"

class QComboBox;
class QLabel;
class QScrollArea;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class CustomerPage : public shell::Page {
    Q_OBJECT
public:
    static constexpr int LIST_LIMIT = customer_ops::LIST_LIMIT;
    static constexpr std::string_view BIRTHDAY_FILTER = customer_ops::BIRTHDAY_FILTER;

    CustomerPage(QWidget* area, shell::LaundryApp& controller);

    void on_show() override;
    void refresh_filter_options();
    void load_list();
    void on_select_customer();
    void render_empty_right_panel();
    void load_customer_details(const std::string& cid);
    static std::optional<std::pair<std::string, std::string>> compute_member_level(int64_t total_spent,
                                                                                   int64_t visit_count);
    void show_help_dialog();
    void sort_by(const std::string& col);

    // Add, edit and delete.
    // Also reached by name from the customer picker of the order page.
    Q_INVOKABLE void add_dialog();
    void edit_dialog(const std::optional<customer_ops::CustomerRecord>& data);
    void delete_item();
    void top_up_dialog(const std::string& cid, const std::string& name);

    // Tags.
    void open_global_tag_manager();
    void open_select_tag_dialog(const std::string& cid, const std::vector<std::string>& current_tags);
    void remove_tag_single(const std::string& cid, const std::vector<std::string>& current_tags,
                           const std::string& tag);
    // Wallet journal and order history.
    void manage_balance_history(const std::string& cid, const std::string& name);
    void view_history(const std::string& cid, const std::string& name);

    // LINE binding.
    void open_uid_bind_center();
    void open_line_pull_panel(QWidget* parent = nullptr);
    void bind_pending_uid(const std::string& uid, const std::string& name, QWidget* parent_win,
                          std::function<void()> reload_cb);
    void do_bind_uid(const std::string& uid, const std::string& name, const std::string& cid,
                     const std::string& cname, QWidget* parent_win, std::function<void()> reload_cb);
    // After a binding: clears a replaced id at the relay and redraws.
    void line_bound(const std::string& cid, const std::string& replaced_uid);
    // Relay calls of the page's windows; answers come back queued to the page.
    shell::ThreadGroup& relay_workers() { return relay_workers_; }
    DatabaseManager* controller_db() const;

    // Read by tests and by the other customer windows.
    std::string current_cid;
    std::string sort_col_;
    bool sort_reverse_ = false;
    SearchBar search;
    QComboBox* filter_box = nullptr;
    QTreeWidget* list = nullptr;
    QLabel* list_title = nullptr;
    QLabel* list_hint = nullptr;
    QScrollArea* detail_area = nullptr;
    QWidget* detail = nullptr;  // the panel's content, rebuilt for each customer
    CustomerEditDialog* open_edit_dialog() const { return edit_dialog_; }
    // True from a list read's start on the page's worker until its last row is listed.
    bool list_reading() const { return list_reading_; }

    // Spreadsheet export and import.
    void export_excel();
    void import_excel();
    void open_import_wizard(std::vector<std::string> cols, sheet::Table data);
    void run_customer_import(std::vector<sheet::import_mapping::MappedRecord> records);
    bool import_busy() const { return import_busy_; }

private:
    void build_toolbar();
    void update_list_hint(bool truncated);
    // Lists the read's answer a slice of rows per event-loop turn; the last
    // slice restores the selection and ends the reading.
    void fill_list(std::shared_ptr<const customer_ops::ListResult> result, std::string keep, std::size_t from,
                   int gen);
    void end_list_reading();
    QVBoxLayout* fresh_detail();
    void run_delete(const std::vector<std::string>& ids);
    void show_delete_answers(const std::vector<std::string>& ids,
                             const std::vector<Result<customer_ops::DeleteInfo>>& answers);
    void add_detail_sections(QVBoxLayout* lay, const customer_ops::CustomerRecord& c,
                             const customer_ops::DetailFigures& f, const std::vector<std::string>& tags);

    QPointer<CustomerEditDialog> edit_dialog_;
    QPointer<QWidget> tag_manager_;
    QPointer<QWidget> select_tag_;
    QPointer<QWidget> balance_history_;
    QPointer<QWidget> order_history_;
    QPointer<QWidget> bind_center_;
    QPointer<QWidget> pull_panel_;
    shell::ThreadGroup relay_workers_;  // last: joined while the page still exists
    QPointer<QWidget> help_;
    // From the file's reading to the import's answer; one import at a time.
    bool import_busy_ = false;
    bool import_started_ = false;
    // Context of the import wizard's hand-backs: it goes with the page's own
    // members, before the widget base deletes the wizard, so a wizard still
    // open when the page goes never calls back into a half-destroyed page.
    QObject import_context_;
    // From the delete's confirmation to its answers.
    bool delete_busy_ = false;
    // Every list read bumps the number; an answer or slice of an older one is dropped.
    int list_gen_ = 0;
    bool list_reading_ = false;
    // The list's reads: ten thousand customers take longer than a frame to sort.
    shell::ThreadGroup list_workers_;
    // Customer deletes, which may wait on a database held by another program.
    shell::ThreadGroup write_workers_;
    // Last: joined first when the page goes, while the rest still stands.
    shell::ThreadGroup transfer_workers_;
};

// Opens the add window of the customer page (the Ctrl+M hotkey and the
// customer picker's add button), whether or not the page is showing.
void open_add_customer_dialog(shell::LaundryApp& app);

}  // namespace tw::ui
