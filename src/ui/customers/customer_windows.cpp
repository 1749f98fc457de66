// The customer page's openers of its tag and wallet windows, and the two tag
// operations of the detail panel.
#include <QTreeWidget>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/customer_tags.h"
#include "ui/customers/customer_page.h"
#include "ui/customers/tag_manager.h"
#include "ui/customers/wallet_history.h"

namespace tw::ui {
namespace {

// A page's dialog is single: an open one is brought forward instead.
bool raise_open(QWidget* w) {
    // A window closed a moment ago is still there until its deletion runs.
    if (!w || !w->isVisible()) return false;
    w->raise();
    w->activateWindow();
    return true;
}

}  // namespace

DatabaseManager* CustomerPage::controller_db() const {
    return controller().db.get();
}

void CustomerPage::open_global_tag_manager() {
    if (raise_open(tag_manager_)) return;
    TagManagerDialog::Selected start;
    for (auto* item : list->selectedItems()) start.emplace_back(from_q(item->text(0)), from_q(item->text(1)));
    tag_manager_ = new TagManagerDialog(this, *controller().db, std::move(start));
}

void CustomerPage::open_select_tag_dialog(const std::string& cid,
                                          const std::vector<std::string>& current_tags) {
    if (raise_open(select_tag_)) return;
    select_tag_ = new SelectTagDialog(this, *controller().db, cid, current_tags);
}

void CustomerPage::remove_tag_single(const std::string& cid, const std::vector<std::string>&,
                                     const std::string& tag) {
    // Written from the stored tags, not the list the detail drew.
    const auto done = customer_tags::change_tag(*controller().db, {cid}, tag, customer_tags::Change::take);
    if (!done) shell::show_toast(this, to_q("❌ " + done.message));
    load_customer_details(cid);
    load_list();
}

void CustomerPage::manage_balance_history(const std::string& cid, const std::string& name) {
    if (raise_open(balance_history_)) return;
    balance_history_ = new BalanceHistoryDialog(this, controller(), cid, name);
}

void CustomerPage::view_history(const std::string& cid, const std::string& name) {
    if (raise_open(order_history_)) return;
    order_history_ = new OrderHistoryDialog(this, controller(), cid, name);
}

}  // namespace tw::ui
