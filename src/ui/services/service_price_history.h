#pragma once
// The price-change history window of the service page: the newest rows,
// a search on the item name and the delete of selected rows.
#include <cstdint>
#include <vector>

#include "shell/fitting_table.h"
#include "shell/popup.h"
#include "ui/services/service_page.h"

class QLabel;
class QLineEdit;

namespace tw::ui {

class ServicePriceHistoryDialog : public shell::BasePopup {
    Q_OBJECT
public:
    explicit ServicePriceHistoryDialog(ServicePage& page);

    void reload();
    // "刪除選取".
    void delete_selected();

    QLineEdit* search_entry() const { return search_; }
    QTableWidget* table() const { return table_; }
    QLabel* count_label() const { return count_; }

private:
    ServicePage& page_;
    QLineEdit* search_ = nullptr;
    QLabel* count_ = nullptr;
    shell::FittingTable* table_ = nullptr;
    std::vector<int64_t> ids_;  // per table row
};

}  // namespace tw::ui
