#pragma once
// The counter window of a customer's wallet: money received (with the
// shop's bonus rule), a bonus credit alone, or wallet money paid back in cash
// behind the admin gate. The change is the store's top-up, run on a worker
// of the dialog while its controls wait.
#include <cstdint>
#include <functional>
#include <string>

#include "shell/controller_ref.h"
#include "shell/popup.h"
#include "shell/thread_group.h"
#include "store/topup.h"

class QLabel;
class QLineEdit;

namespace tw::shell {

class TopUpDialog : public BasePopup {
    Q_OBJECT
public:
    TopUpDialog(QWidget* parent, ControllerRef controller, std::string cust_id, const std::string& cust_name,
                std::function<void()> on_success = {});
    ~TopUpDialog() override;

    QLineEdit* amount_entry() const { return amount_; }
    QLineEdit* bonus_entry() const { return bonus_; }
    QLabel* hint_label() const { return hint_; }
    QLabel* total_label() const { return total_; }
    QPushButton* confirm_button() const { return confirm_; }
    int64_t current_balance() const { return current_bal_; }
    void confirm();
    // A write is under way: the controls wait for its answer.
    bool busy() const { return busy_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void amount_changed();
    void bonus_changed();
    void update_total();
    topup::TopUpRequest request() const;
    void store();
    void set_busy(bool busy);
    void finish(const Result<topup::TopUpDone>& answer);

    ControllerRef controller_;
    std::string cust_id_;
    std::function<void()> on_success_;
    QPointer<QWidget> parent_;
    int64_t current_bal_ = 0;
    topup::TopUpBonusRule rule_;
    bool bonus_by_hand_ = false;
    bool done_ = false;
    bool busy_ = false;
    QLineEdit* amount_ = nullptr;
    QLineEdit* bonus_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* total_ = nullptr;
    QPushButton* confirm_ = nullptr;
    ThreadGroup workers_;  // joined by the destructor, while the widgets still exist
};

}  // namespace tw::shell
