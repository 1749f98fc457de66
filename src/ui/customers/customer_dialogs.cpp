/*
 * Holds the window that adds or edits one customer, and the page's own actions for adding,
 * editing, topping up and deleting. Adds, updates and deletes run on worker threads, and their
 * answers are posted back with queued calls, so the widgets are touched on their own thread. A
 * busy flag is set before the worker starts and cleared when the answer arrives, which keeps the
 * same window or page from starting another write meanwhile. The list is then loaded again, and
 * after an edit the detail panel too.
 */
#include "ui/customers/customer_dialogs.h"

#include <spdlog/spdlog.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/topup_dialog.h"
#include "store/customers.h"
#include "ui/common/detail_panel.h"
#include "ui/customers/customer_page.h"

namespace tw::ui {
namespace {

// The form is read through here, so a field holding nothing but blanks counts as empty.
std::string field(const QLineEdit* e) {
    return text::trim(from_q(e->text()));
}

}  // namespace

// Whether `data` is given fixes the mode for the life of the window: save() goes by `adding_` to
// choose between an insert and an update. `db` is kept as a reference and must outlive the window.
CustomerEditDialog::CustomerEditDialog(CustomerPage* page, DatabaseManager& db,
                                       const std::optional<customer_ops::CustomerRecord>& data)
    : BasePopup(page, data ? QStringLiteral("編輯顧客詳細資料") : QStringLiteral("新增顧客"), 500, 620),
      page_(page),
      db_(db),
      adding_(!data) {
    setObjectName(QStringLiteral("customer_edit_dialog"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setSpacing(4);
    auto entry = [&](const char* label, const char* obj, const std::string& value) {
        return labelled_entry(lay, body_frame(), label, obj, value);
    };
    code = entry("顧客代碼 *", "code", data ? data->id : customers::next_customer_code(db));
    auto* hint = new QLabel(
        to_q(data ? "(代碼為訂單關聯依據,不可修改)" : "(系統已帶入下一組編號,可自行改成好記的代碼)"),
        body_frame());
    hint->setTextFormat(Qt::PlainText);
    hint->setStyleSheet(QStringLiteral("color:#9CA3AF;font-size:10pt;"));
    lay->addWidget(hint);
    // The form names the customer to update by this code alone, so an edit must not change it. A
    // disabled entry still gives its text to read_form().
    if (data) code->setEnabled(false);
    name = entry("姓名 *", "name", data ? data->name : "");
    phone = entry("電話 *", "phone", data ? data->phone : "");
    line_uid = entry("LINE UID", "line_uid", data ? data->line_uid : "");
    birthday = entry("生日 (YYYY-MM-DD)", "birthday", data ? data->birthday : "");
    address = entry("地址", "address", data ? data->address : "");
    note = entry("備註", "note", data ? data->note : "");
    lay->addStretch(1);
    const auto buttons = add_button_bar(
        {{QStringLiteral("儲存"), [this] { save(); }, QStringLiteral("add"), QStringLiteral("💾"), 140}},
        QStringLiteral("center"));
    // With no button returned the pointer stays null, which set_saving() allows for.
    if (!buttons.empty()) save_button_ = buttons.front();
    name->setFocus();
}

// Enter saves from the keyboard without going through the button, so disabling the button does not
// stop it; the test of `saving_` in save() does, also when a held key repeats.
void CustomerEditDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        save();
        return;
    }
    BasePopup::keyPressEvent(e);
}

// Filled by position, so the order must stay that of CustomerForm's members.
customer_ops::CustomerForm CustomerEditDialog::read_form() const {
    return {field(code),     field(name),    field(phone), field(line_uid),
            field(birthday), field(address), field(note)};
}

// Starts the write and returns at once; the result comes later to on_updated() or on_added(). A
// call while a write is under way does nothing.
void CustomerEditDialog::save() {
    if (saving_) return;
    setFocus();  // the entries give up the focus before their text is read
    const customer_ops::CustomerForm form = read_form();
    if (adding_) {
        start_add(form, false);
        return;
    }
    set_saving(true);
    QPointer<CustomerEditDialog> self(this);
    DatabaseManager* db = &db_;
    workers_.start([this, self, db, form] {
        Outcome done;
        // An exception becomes a failed Outcome, so that it goes back the same way as any other
        // answer and on_updated() can end the saving state.
        try {
            done = customer_ops::update_customer(*db, form);
        } catch (const std::exception& e) {
            spdlog::error("update customer failed: {}", e.what());
            done = Outcome::failure("❌ 更新失敗，資料未變動");
        }
        // The worker may use `this` as the target because `workers_` is joined while the window
        // still exists. The queued call then runs on the window's thread, where `self` is tested
        // before use.
        QMetaObject::invokeMethod(
            this,
            [self, done, form] {
                if (self) self->on_updated(done, form);
            },
            Qt::QueuedConnection);
    });
}

// Runs first with `allow_duplicate` false. If the answer is a duplicate and the user agrees,
// on_added() calls it again with the same form and true.
void CustomerEditDialog::start_add(const customer_ops::CustomerForm& form, bool allow_duplicate) {
    set_saving(true);
    QPointer<CustomerEditDialog> self(this);
    DatabaseManager* db = &db_;
    workers_.start([this, self, db, form, allow_duplicate] {
        Result<customer_ops::AddOutcome> added;
        try {
            added = customer_ops::add_customer(*db, form, allow_duplicate);
        } catch (const std::exception& e) {
            spdlog::error("add customer failed: {}", e.what());
            // Marked `refused` and not `duplicate`, so that on_added() shows the message and does
            // not ask whether to add anyway.
            added = Result<customer_ops::AddOutcome>::failure("❌ 新增失敗，請重試",
                                                              customer_ops::AddOutcome::refused);
        }
        QMetaObject::invokeMethod(
            this,
            [self, added, form] {
                if (self) self->on_added(added, form);
            },
            Qt::QueuedConnection);
    });
}

// The saving state ends before the outcome is looked at, so after a failure the window stays open
// with its text and can save again.
void CustomerEditDialog::on_updated(const Outcome& done, const customer_ops::CustomerForm& form) {
    set_saving(false);
    if (!done) {
        shell::show_toast(this, to_q(done.message));
        return;
    }
    // Copied to a local because the window may be gone after close(), and its member `page_` with
    // it.
    QPointer<CustomerPage> page = page_;
    close();
    if (page) {
        shell::show_toast(page, to_q(done.message));
        page->load_list();
        // load_list() puts the selection back with signals blocked, which does not redraw the
        // panel, so the new values need this call.
        page->load_customer_details(form.id);
    }
}

void CustomerEditDialog::on_added(const Result<customer_ops::AddOutcome>& added,
                                  const customer_ops::CustomerForm& form) {
    set_saving(false);
    // A duplicate is a failure too, so it has to be tested before the general case below.
    if (!added && added.value == customer_ops::AddOutcome::duplicate) {
        if (shell::ask_yes_no(this, QStringLiteral("重複警告"), to_q(added.message))) start_add(form, true);
        return;
    }
    if (!added) {
        shell::show_toast(this, to_q(added.message));
        return;
    }
    QPointer<CustomerPage> page = page_;
    close();
    if (page) {
        shell::show_toast(page, to_q(added.message));
        page->load_list();
    }
}

// The flag is what turns further saves away; the button and the cursor show the state to the user.
void CustomerEditDialog::set_saving(bool saving) {
    saving_ = saving;
    if (save_button_) save_button_->setEnabled(!saving);
    if (saving)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// ---- the page's add, edit, delete and top-up ----

void CustomerPage::add_dialog() {
    edit_dialog(std::nullopt);
}

// Adding comes here too, with no record, so both share one window: asking to add while an edit is
// open raises the edit.
void CustomerPage::edit_dialog(const std::optional<customer_ops::CustomerRecord>& data) {
    if (edit_dialog_) {  // one window at a time: bring the open one forward
        edit_dialog_->raise();
        edit_dialog_->activateWindow();
        return;
    }
    edit_dialog_ = new CustomerEditDialog(this, *controller().db, data);
}

// The balance stands both in the list and in the first figure tile, so the callback loads both
// again.
void CustomerPage::top_up_dialog(const std::string& cid, const std::string& name) {
    new shell::TopUpDialog(this, shell::ControllerRef(controller()), cid, name, [this, cid] {
        load_list();
        load_customer_details(cid);
    });
}

// Deletes nothing yet: it notes the selected codes from column 0 and asks. run_delete() follows if
// the user confirms, working on the codes noted here even if the selection has changed since.
void CustomerPage::delete_item() {
    const auto selected = list->selectedItems();
    if (selected.isEmpty() || delete_busy_) return;
    std::vector<std::string> ids;
    for (auto* item : selected) ids.push_back(from_q(item->text(0)));
    const std::string n = std::to_string(ids.size());
    QPointer<CustomerPage> self = this;
    new shell::UnifiedDialog(this, QStringLiteral("刪除"),
                             to_q("確定刪除選取的 " + n + " 位顧客?\n(系統將自動檢查餘額與未結訂單)"),
                             QStringLiteral("confirm"), [self, ids] {
                                 if (self) self->run_delete(ids);
                             });
}

void CustomerPage::run_delete(const std::vector<std::string>& ids) {
    // Tested again because another delete may have started while the question stood open.
    if (delete_busy_) return;
    // The deletes wait on the database on a worker; the answers are shown in
    // the order the customers were selected.
    delete_busy_ = true;
    setCursor(Qt::BusyCursor);
    DatabaseManager* db = controller().db.get();
    QPointer<CustomerPage> self = this;
    write_workers_.start([this, self, db, ids] {
        std::vector<Result<customer_ops::DeleteInfo>> answers;
        // Each code adds exactly one answer, an exception included, so answers[i] belongs to
        // ids[i]. A failure does not stop the codes after it.
        for (const auto& id : ids) {
            try {
                answers.push_back(customer_ops::delete_customer(*db, id));
            } catch (const std::exception& e) {
                spdlog::error("delete customer failed: {}", e.what());
                answers.push_back(Result<customer_ops::DeleteInfo>::failure("❌ 刪除失敗", {}));
            }
        }
        QMetaObject::invokeMethod(
            this,
            [self, ids, answers] {
                if (self) self->show_delete_answers(ids, answers);
            },
            Qt::QueuedConnection);
    });
}

void CustomerPage::show_delete_answers(const std::vector<std::string>& ids,
                                       const std::vector<Result<customer_ops::DeleteInfo>>& answers) {
    delete_busy_ = false;
    unsetCursor();
    // The closing toast counts all of `ids`, so it is held back as soon as one was refused or
    // failed.
    bool skipped = false;
    for (size_t i = 0; i < ids.size() && i < answers.size(); ++i) {
        const auto& r = answers[i];
        switch (r.value.outcome) {
            case customer_ops::DeleteOutcome::balance_not_zero:
            case customer_ops::DeleteOutcome::open_orders:
                skipped = true;
                new shell::UnifiedDialog(this, QStringLiteral("拒絕刪除"), to_q(r.message),
                                         QStringLiteral("warning"));
                break;
            case customer_ops::DeleteOutcome::failed:
                skipped = true;
                shell::show_toast(this, to_q(r.message));
                break;
            case customer_ops::DeleteOutcome::deleted:
                // The user may have picked another customer while the worker ran; the panel is
                // emptied only if it belongs to the one deleted.
                if (current_cid == ids[i]) {
                    current_cid.clear();
                    render_empty_right_panel();
                }
                break;
        }
    }
    load_list();
    if (!skipped) shell::show_toast(this, to_q("已安全刪除 " + std::to_string(ids.size()) + " 位顧客"));
}

}  // namespace tw::ui
