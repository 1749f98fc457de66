#pragma once
// The batch price window of the service page: one processing method's price
// for every item of one category, saved together or not at all.
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "shell/popup.h"
#include "ui/services/service_page.h"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace tw::ui {

class ServiceBatchPriceDialog : public shell::BasePopup {
    Q_OBJECT
public:
    ServiceBatchPriceDialog(ServicePage& page, const std::vector<std::string>& methods,
                            const std::vector<std::string>& categories);

    // Empties the list and fills it for the chosen method and category;
    // what was typed is dropped.
    void rebuild_list();
    // "儲存此頁價格".
    void save();

    QComboBox* method_box() const { return method_; }
    QComboBox* category_box() const { return category_; }
    // The entry of an item on screen, null when not listed.
    QLineEdit* entry(const QString& name) const;
    int row_count() const { return static_cast<int>(order_.size()); }

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    ServicePage& page_;
    QComboBox* method_ = nullptr;
    QComboBox* category_ = nullptr;
    QWidget* list_host_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    std::vector<QString> order_;
    std::map<QString, QLineEdit*> entries_;
};

}  // namespace tw::ui
