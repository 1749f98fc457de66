#pragma once
// The add and edit window of one customer.
#include <QPointer>
#include <optional>
#include <string>

#include "shell/popup.h"
#include "store/customer_ops.h"

class QLineEdit;

namespace tw::ui {

class CustomerPage;

class CustomerEditDialog : public shell::BasePopup {
    Q_OBJECT
public:
    // `data` none: the add window with the next free code prefilled.
    CustomerEditDialog(CustomerPage* page, DatabaseManager& db,
                       const std::optional<customer_ops::CustomerRecord>& data);

    bool adding() const { return adding_; }
    void save();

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

    QPointer<CustomerPage> page_;
    DatabaseManager& db_;
    bool adding_ = true;
};

}  // namespace tw::ui
