// The add and edit window of the staff page, with the rename question.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "ui/common/detail_panel.h"
#include "ui/staff/staff_page.h"

namespace tw::ui {

// Without data the window adds an employee and the fields start empty. With data it edits: the
// fields are filled from the record, and the copy in data_ later supplies the id and the old names
// that save() compares with.
StaffEditPopup::StaffEditPopup(StaffPage* page, shell::LaundryApp& controller, const std::string& title,
                               const std::optional<staff_ops::StaffRecord>& data)
    : BasePopup(page, to_q(title), 400, 380), page_(page), controller_(controller), data_(data) {
    setObjectName(QStringLiteral("staff_edit_popup"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setSpacing(4);
    auto entry = [&](const char* label, const char* obj, const std::string& value) {
        return labelled_entry(lay, body_frame(), label, obj, value);
    };
    name = entry("姓名", "name", data ? data->name : "");
    short_name = entry("簡稱", "short_name", data ? data->short_name : "");
    role = entry("職稱", "role", data ? data->role : "");
    phone = entry("電話", "phone", data ? data->phone : "");
    lay->addStretch(1);
    add_button_bar(
        {{QStringLiteral("儲存"), [this] { save(); }, QStringLiteral("add"), QStringLiteral("💾"), 140}},
        QStringLiteral("center"));
    name->setFocus();
}

// Enter on either key block saves and goes no further; all other keys keep the base popup's
// handling.
void StaffEditPopup::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        save();
        return;
    }
    BasePopup::keyPressEvent(e);
}

void StaffEditPopup::save() {
    // An empty id marks a new employee. Trimming comes before the check below, so a name made only
    // of blanks counts as missing.
    staff_ops::StaffForm form{data_ ? data_->id : "", text::trim(from_q(name->text())),
                              text::trim(from_q(short_name->text())), text::trim(from_q(role->text())),
                              text::trim(from_q(phone->text()))};
    if (form.name.empty() || form.short_name.empty()) {
        shell::show_toast(this, to_q(staff_ops::NAMES_REQUIRED_MSG));
        return;
    }
    // Only a changed name or short name can raise the question; a new role or phone is stored at
    // once. The count uses the old names, because past records are signed with those.
    if (data_ && (form.name != data_->name || form.short_name != data_->short_name)) {
        const int64_t n = staff_ops::count_signed(*controller_.db, data_->name, data_->short_name);
        if (n > 0) {
            // The answer comes after this method has returned. The guarded pointer covers a popup
            // destroyed by then, and the form is captured by value, so what gets stored is what
            // was entered when the question was raised.
            QPointer<StaffEditPopup> self(this);
            new shell::UnifiedDialog(
                this, QStringLiteral("改名提醒"),
                to_q("此員工有 " + std::to_string(n) +
                     " 筆歷史經手紀錄。\n改名後,舊紀錄仍掛在原名下,「累計經手」等統計將重新起算。"
                     "\n\n確定要變更姓名/簡稱嗎?"),
                QStringLiteral("confirm"), [self, form] {
                    if (self) self->store(form);
                });
            // Nothing is written yet; store() runs from the dialog's callback.
            return;
        }
    }
    store(form);
}

// Chooses update or insert by whether data_ is set. On failure the popup stays open with the
// entries intact and shows the message itself; on success it closes, so the page shows the message
// instead.
void StaffEditPopup::store(const staff_ops::StaffForm& form) {
    DatabaseManager& db = *controller_.db;
    if (data_) {
        const Outcome done = staff_ops::update_staff(db, form);
        if (!done) {
            shell::show_toast(this, to_q(done.message));
            return;
        }
        if (page_) {
            page_->load_staff_details(form.id);
            // The cached staff must be dropped before load_data() below, so that the list is not
            // filled from old entries.
            page_->clear_staff_cache();
        }
        close();
        // Tested again, as close() has run since the last check.
        if (page_) {
            shell::show_toast(page_, QStringLiteral("儲存成功"));
            page_->load_data();
        }
        return;
    }
    const auto added = staff_ops::add_staff(db, form);
    if (!added) {
        shell::show_toast(this, to_q(added.message));
        return;
    }
    if (page_) page_->clear_staff_cache();
    close();
    if (page_) {
        page_->load_data();
        shell::show_toast(page_, to_q("✅ 員工「" + form.name + "」已建立"));
    }
}

}  // namespace tw::ui
