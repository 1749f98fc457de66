#pragma once
// The transfer wizard: staff confirm which column of an outside customer
// list feeds which customer field, with a live preview, then start the import.
#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sheet/import_mapping.h"
#include "shell/fitting_table.h"
#include "shell/popup.h"

class QComboBox;
class QLabel;

namespace tw::ui {

class CustomerImportWizard : public shell::BasePopup {
    Q_OBJECT
public:
    using Records = std::vector<sheet::import_mapping::MappedRecord>;
    CustomerImportWizard(QWidget* parent, std::vector<std::string> columns, sheet::Table data,
                         std::function<void(Records)> on_start);

    // The drop-down of a field ("name", "phone" ...).
    QComboBox* choice_box(const std::string& key) const;
    QTableWidget* preview() const { return preview_; }
    QLabel* count_label() const { return count_; }
    void start_import();

private:
    sheet::import_mapping::ColumnChoice current_choice() const;
    void refresh_preview();

    std::vector<std::string> columns_;
    sheet::Table data_;
    std::function<void(Records)> on_start_;
    std::map<std::string, QComboBox*> boxes_;
    shell::FittingTable* preview_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace tw::ui
