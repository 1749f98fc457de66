#include "ui/customers/customer_dialogs.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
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

std::string field(const QLineEdit* e) {
    return text::trim(from_q(e->text()));
}

}  // namespace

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
    if (data) code->setEnabled(false);
    name = entry("姓名 *", "name", data ? data->name : "");
    phone = entry("電話 *", "phone", data ? data->phone : "");
    line_uid = entry("LINE UID", "line_uid", data ? data->line_uid : "");
    birthday = entry("生日 (YYYY-MM-DD)", "birthday", data ? data->birthday : "");
    address = entry("地址", "address", data ? data->address : "");
    note = entry("備註", "note", data ? data->note : "");
    lay->addStretch(1);
    add_button_bar(
        {{QStringLiteral("儲存"), [this] { save(); }, QStringLiteral("add"), QStringLiteral("💾"), 140}},
        QStringLiteral("center"));
    name->setFocus();
}

void CustomerEditDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        save();
        return;
    }
    BasePopup::keyPressEvent(e);
}

customer_ops::CustomerForm CustomerEditDialog::read_form() const {
    return {field(code),     field(name),    field(phone), field(line_uid),
            field(birthday), field(address), field(note)};
}

void CustomerEditDialog::save() {
    setFocus();  // the entries give up the focus before their text is read
    const customer_ops::CustomerForm form = read_form();
    QPointer<CustomerPage> page = page_;
    if (!adding_) {
        const Outcome done = customer_ops::update_customer(db_, form);
        if (!done) {
            shell::show_toast(this, to_q(done.message));
            return;
        }
        close();
        if (page) {
            shell::show_toast(page, to_q(done.message));
            page->load_list();
            page->load_customer_details(form.id);
        }
        return;
    }
    auto added = customer_ops::add_customer(db_, form);
    if (!added && added.value == customer_ops::AddOutcome::duplicate) {
        if (!shell::ask_yes_no(this, QStringLiteral("重複警告"), to_q(added.message))) return;
        added = customer_ops::add_customer(db_, form, true);
    }
    if (!added) {
        shell::show_toast(this, to_q(added.message));
        return;
    }
    close();
    if (page) {
        shell::show_toast(page, to_q(added.message));
        page->load_list();
    }
}

// ---- the page's add, edit, delete and top-up ----

void CustomerPage::add_dialog() {
    edit_dialog(std::nullopt);
}

void CustomerPage::edit_dialog(const std::optional<customer_ops::CustomerRecord>& data) {
    if (edit_dialog_) {  // one window at a time: bring the open one forward
        edit_dialog_->raise();
        edit_dialog_->activateWindow();
        return;
    }
    edit_dialog_ = new CustomerEditDialog(this, *controller().db, data);
}

void CustomerPage::top_up_dialog(const std::string& cid, const std::string& name) {
    new shell::TopUpDialog(this, shell::ControllerRef(controller()), cid, name, [this, cid] {
        load_list();
        load_customer_details(cid);
    });
}

void CustomerPage::delete_item() {
    const auto selected = list->selectedItems();
    if (selected.isEmpty()) return;
    std::vector<std::string> ids;
    for (auto* item : selected) ids.push_back(from_q(item->text(0)));
    const std::string n = std::to_string(ids.size());
    QPointer<CustomerPage> self = this;
    new shell::UnifiedDialog(this, QStringLiteral("刪除"),
                             to_q("確定刪除選取的 " + n + " 位顧客?\n(系統將自動檢查餘額與未結訂單)"),
                             QStringLiteral("confirm"), [self, ids, n] {
                                 if (!self) return;
                                 bool skipped = false;
                                 for (const auto& id : ids) {
                                     const auto r = customer_ops::delete_customer(*self->controller().db, id);
                                     switch (r.value.outcome) {
                                         case customer_ops::DeleteOutcome::balance_not_zero:
                                         case customer_ops::DeleteOutcome::open_orders:
                                             skipped = true;
                                             new shell::UnifiedDialog(self, QStringLiteral("拒絕刪除"),
                                                                      to_q(r.message),
                                                                      QStringLiteral("warning"));
                                             break;
                                         case customer_ops::DeleteOutcome::failed:
                                             skipped = true;
                                             shell::show_toast(self, to_q(r.message));
                                             break;
                                         case customer_ops::DeleteOutcome::deleted:
                                             if (self->current_cid == id) {
                                                 self->current_cid.clear();
                                                 self->render_empty_right_panel();
                                             }
                                             break;
                                     }
                                 }
                                 self->load_list();
                                 if (!skipped) shell::show_toast(self, to_q("已安全刪除 " + n + " 位顧客"));
                             });
}

}  // namespace tw::ui
