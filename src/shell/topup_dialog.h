#pragma once
// The counter window of a customer's wallet: money received (with the
// shop's bonus rule), a bonus credit alone, or wallet money paid back in cash
// behind the admin gate. Every change is one guarded store transaction.
#include <cstdint>
#include <functional>
#include <string>

#include "shell/controller_ref.h"
#include "shell/popup.h"

class QLabel;
class QLineEdit;

namespace tw::shell {

// "every full `threshold` dollars received give `bonus` dollars".
struct TopUpBonusRule {
    bool enabled = false;
    int64_t threshold = 1000;
    int64_t bonus = 0;
    // The suggested bonus for an amount received (0 when the rule is off).
    int64_t suggest(int64_t amount) const;
};
// The rule from the settings file; defaults (off) when the file is missing or
// unreadable or a value is not a number.
TopUpBonusRule read_topup_bonus_rule();

class TopUpDialog : public BasePopup {
    Q_OBJECT
public:
    TopUpDialog(QWidget* parent, ControllerRef controller, std::string cust_id, const std::string& cust_name,
                std::function<void()> on_success = {});

    QLineEdit* amount_entry() const { return amount_; }
    QLineEdit* bonus_entry() const { return bonus_; }
    QLabel* hint_label() const { return hint_; }
    QLabel* total_label() const { return total_; }
    QPushButton* confirm_button() const { return confirm_; }
    int64_t current_balance() const { return current_bal_; }
    void confirm();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void amount_changed();
    void bonus_changed();
    void update_total();
    void store(int64_t amount, int64_t bonus);

    ControllerRef controller_;
    std::string cust_id_;
    std::function<void()> on_success_;
    QPointer<QWidget> parent_;
    int64_t current_bal_ = 0;
    TopUpBonusRule rule_;
    bool bonus_by_hand_ = false;
    bool done_ = false;
    QLineEdit* amount_ = nullptr;
    QLineEdit* bonus_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* total_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

}  // namespace tw::shell
