#pragma once
// The batch add window of the service page: item cards with one amount per
// processing method plus "無", all for one category, written together or not
// at all. The order desk's service picker opens it too.
#include <QString>
#include <vector>

#include "shell/popup.h"
#include "ui/services/service_page.h"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace tw::ui {

class ServiceBatchAddDialog : public shell::BasePopup {
    Q_OBJECT
public:
    explicit ServiceBatchAddDialog(ServicePage& page);

    // "＋ 再加一個項目".
    void add_card();
    // "全部新增".
    void submit();

    QComboBox* category_box() const { return category_; }
    int card_count() const { return static_cast<int>(cards_.size()); }
    int target_count() const { return static_cast<int>(targets_.size()); }
    QLineEdit* name_entry(int card) const { return cards_[static_cast<size_t>(card)].name; }
    QLineEdit* price_entry(int card, int target) const {
        return cards_[static_cast<size_t>(card)].prices[static_cast<size_t>(target)];
    }

private:
    struct Card {
        QLineEdit* name = nullptr;
        std::vector<QLineEdit*> prices;
    };

    ServicePage& page_;
    std::vector<std::string> targets_;
    QComboBox* category_ = nullptr;
    QWidget* cards_host_ = nullptr;
    QVBoxLayout* cards_layout_ = nullptr;
    std::vector<Card> cards_;
};

}  // namespace tw::ui
