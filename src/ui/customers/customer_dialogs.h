#pragma once
// The add and edit window of one customer.
#include <QPointer>
#include <optional>
#include <string>

#include "shell/popup.h"
#include "shell/thread_group.h"
#include "store/customer_ops.h"

class QLineEdit;
class QPushButton;

namespace tw::ui {

class CustomerPage;

class CustomerEditDialog : public shell::BasePopup {
    Q_OBJECT
public:
    // `data` none: the add window with the next free code prefilled.
    CustomerEditDialog(CustomerPage* page, DatabaseManager& db,
                       const std::optional<customer_ops::CustomerRecord>& data);

    bool adding() const { return adding_; }
    // Writes on a worker: a database held by another program keeps the
    // window answering until the store gives up.
    void save();
    bool saving() const { return saving_; }

    QLineEdit* code = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* phone = nullptr;
    QLineEdit* line_uid = nullptr;
    QLineEdit* birthday = nullptr;
    QLineEdit* address = nullptr;
    QLineEdit* note = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    customer_ops::CustomerForm read_form() const;
    void start_add(const customer_ops::CustomerForm& form, bool allow_duplicate);
    void on_added(const Result<customer_ops::AddOutcome>& added, const customer_ops::CustomerForm& form);
    void on_updated(const Outcome& done, const customer_ops::CustomerForm& form);
    void set_saving(bool saving);

    QPointer<CustomerPage> page_;
    DatabaseManager& db_;
    bool adding_ = true;
    bool saving_ = false;
    QPushButton* save_button_ = nullptr;
    // Last: joined first, while the window still exists.
    shell::ThreadGroup workers_;
};

}  // namespace tw::ui
