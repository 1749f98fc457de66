#pragma once
// The checkout counter: payment methods, the stored-value wallet, the cash pad
// with change and drawer, the gated manual price change and scan-to-pay. It
// writes no order and no wallet row: it hands the caller one result and the
// caller books it. It writes only the scan-payment records (one per platform
// answer) and, through the drawer, the drawer's audit row. UI thread only.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/barcode_scanner.h"
#include "shell/controller_ref.h"
#include "shell/popup.h"
#include "store/wallet.h"

namespace tw::shell {

// The wallet part of a result: the caller passes it to the store's guarded
// deduction inside its own order transaction.
struct SvDeduction {
    std::string cust_id;
    int64_t amount = 0;
    int64_t new_bal = 0;  // for information only; the store works it out again
    std::string note;
    wallet::BalanceDeduction deduction() const { return {cust_id, amount, note}; }
};

using PaymentCallback =
    std::function<void(const QString& method, int64_t final_total, const QString& discount_note,
                       const std::optional<SvDeduction>& sv_deduction)>;

// The sandbox warning of a scan method's configuration; empty when it points
// at the live platform.
QString api_env_warning(const std::string& api_config);
// Each channel × 0.82, "#RRGGBB"; a colour that is not six hex digits stays.
QString darken_color(const QString& color);
// Emoji of a method by the words of its name.
QString method_emoji(const QString& name);
// "LINE Pay" -> "linepay": lower case, letters and digits only.
QString method_slug(const QString& name);

class PaymentDialog : public BasePopup {
    Q_OBJECT
public:
    enum class Panel { Empty, Confirm, Cash, Scan };

    PaymentDialog(QWidget* parent, ControllerRef controller, const QString& cust_name,
                  const QString& cust_phone, int64_t total, std::vector<std::string> oids,
                  PaymentCallback callback, std::optional<std::string> cust_id = std::nullopt);
    ~PaymentDialog() override;

    void select_method(int index);
    void select_wallet();
    void process_payment(const QString& method_text);
    // Behind the admin gate `manual_discount`.
    void open_manual_discount();
    void apply_manual_total(int64_t amount);
    void start_payment();
    void recheck();

    // For the tests and the callers' checks.
    Panel panel() const { return panel_; }
    int64_t current_total() const { return current_total_; }
    const QString& selected_pm() const { return selected_pm_; }
    const std::vector<QPushButton*>& method_cards() const { return cards_; }
    QPushButton* wallet_card() const { return wallet_card_; }
    QPushButton* discount_button() const { return discount_button_; }
    QLabel* amount_label() const { return amount_label_; }
    QLineEdit* cash_entry() const { return cash_entry_; }
    QLabel* change_label() const { return change_label_; }
    QLineEdit* scan_entry() const { return scan_entry_; }
    QLabel* status_label() const { return status_label_; }
    QPlainTextEdit* console() const { return console_; }
    QPushButton* recheck_button() const { return recheck_button_; }
    bool wallet_affordable() const;

signals:
    // The customer's balance as the checkout read it again before deducting.
    void balance_read(qint64 balance);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    struct Method {
        std::string name, color;
        bool is_cash = false, is_api = false;
        std::string api_type, api_config;
    };
    void build_layout(const QString& cust_name, const QString& cust_phone);
    void restyle_cards();
    void refresh_wallet_card();
    void clear_panel();
    void show_panel_for_selection();
    void show_empty_panel();
    void show_confirm_panel(const QString& method);
    void show_cash_panel(const QString& method);
    void show_scan_panel(const Method& m);
    void update_change();
    void update_header_amount();
    void log(const QString& symbol, const QString& text);
    void set_status(const QString& text, const QString& color);
    void handle_result(const std::string& status, const std::string& message, const std::string& trade_no);
    void on_serial_code(const std::string& code);
    void finish(const QString& method, const std::optional<SvDeduction>& sv);
    const Method* selected_method() const;

    QPointer<QWidget> parent_;
    ControllerRef controller_;
    std::vector<std::string> oids_;
    PaymentCallback callback_;
    int64_t original_total_ = 0;
    int64_t current_total_ = 0;
    QString discount_note_;
    QString selected_pm_;
    int selected_index_ = -1;
    bool wallet_selected_ = false;
    std::optional<std::string> cust_id_;
    int64_t cust_balance_ = 0;
    QPointer<QLabel> balance_value_;
    QString cust_name_, cust_phone_;
    std::vector<Method> methods_;
    std::string last_trade_no_;
    // An unsettled payment: no new scan until a check settles it, also after
    // the panel was built again.
    bool awaiting_check_ = false;
    bool done_ = false;

    bool scanner_borrowed_ = false;
    ScanHandler previous_scanner_;

    Panel panel_ = Panel::Empty;
    std::vector<QPushButton*> cards_;
    QPushButton* wallet_card_ = nullptr;
    QPushButton* discount_button_ = nullptr;
    QLabel* amount_label_ = nullptr;
    QVBoxLayout* panel_layout_ = nullptr;
    QPointer<QWidget> panel_widget_;
    QPointer<QLineEdit> cash_entry_;
    QPointer<QLabel> change_label_;
    QPointer<QLineEdit> scan_entry_;
    QPointer<QLabel> status_label_;
    QPointer<QPlainTextEdit> console_;
    QPointer<QPushButton> recheck_button_;
};

// The price change popup: quick amounts from the original total and a live
// explanation of the typed amount.
class ManualDiscountPopup : public BasePopup {
    Q_OBJECT
public:
    ManualDiscountPopup(QWidget* parent, int64_t original_total, int64_t current_total,
                        std::function<void(int64_t)> on_save);
    QLineEdit* entry() const { return entry_; }
    QLabel* hint_label() const { return hint_; }
    // The quick button of that text ("9折", "-$50", "去尾數", ...).
    QPushButton* quick_button(const QString& text) const;
    void confirm();
    // The explanation of a typed amount.
    static QString hint_for(const QString& text, int64_t original_total);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    int64_t original_;
    std::function<void(int64_t)> on_save_;
    QLineEdit* entry_ = nullptr;
    QLabel* hint_ = nullptr;
    std::vector<QPushButton*> quick_;
};

}  // namespace tw::shell
