#pragma once
// A customer's wallet journal with reversal and manual correction behind the
// `balance_adjust` gate, and the customer's order history. The two money
// writes run on the journal window's worker; their answers come back queued
// to that window.
#include <QPointer>
#include <string>

#include "shell/popup.h"
#include "shell/thread_group.h"
#include "store/result.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class CustomerPage;
class CorrectionDialog;

class BalanceHistoryDialog : public shell::BasePopup {
    Q_OBJECT
public:
    BalanceHistoryDialog(CustomerPage* page, shell::LaundryApp& controller, std::string cid,
                         const std::string& name);
    ~BalanceHistoryDialog() override;

    // The gated button: reverses the selected row, or opens the correction
    // window when none is selected.
    void reverse_or_correct();
    void refill();
    QTreeWidget* table() const { return table_; }
    CorrectionDialog* correction() const { return correction_; }
    bool busy() const { return busy_; }

    // Runs one correction for the correction window (its answer goes back to it).
    void submit_correction(CorrectionDialog* from, const std::string& amount, const std::string& note,
                           const std::string& staff);

private:
    void reverse(int64_t trans_id, const std::string& staff);
    void changed();

    QPointer<CustomerPage> page_;
    shell::LaundryApp& controller_;
    std::string cid_;
    QTreeWidget* table_ = nullptr;
    QPointer<CorrectionDialog> correction_;
    bool busy_ = false;
    shell::ThreadGroup workers_;  // joined first, while the window still exists
};

class CorrectionDialog : public shell::BasePopup {
    Q_OBJECT
public:
    CorrectionDialog(BalanceHistoryDialog* history, std::string staff);
    void confirm();
    void answered(const Result<int64_t>& done);

    QLineEdit* amount_entry() const { return amount_; }
    QLineEdit* note_entry() const { return note_; }
    QPushButton* confirm_button() const { return confirm_; }

private:
    QPointer<BalanceHistoryDialog> history_;
    std::string staff_;
    QLineEdit* amount_ = nullptr;
    QLineEdit* note_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

class OrderHistoryDialog : public shell::BasePopup {
    Q_OBJECT
public:
    OrderHistoryDialog(CustomerPage* page, shell::LaundryApp& controller, const std::string& cid,
                       const std::string& name);
    QTreeWidget* table() const { return table_; }
    void open_selected();

private:
    shell::LaundryApp& controller_;
    QTreeWidget* table_ = nullptr;
};

}  // namespace tw::ui
