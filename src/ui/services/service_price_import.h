#pragma once
// The price list import: the file read on the page's worker, the column
// mapping wizard, then validation, one confirmation and one write.
#include <QString>
#include <string>
#include <vector>

#include "sheet/reader.h"
#include "shell/popup.h"
#include "store/price_list.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace tw::ui {

class ServicePage;

class ServicePriceImportWizard : public shell::BasePopup {
    Q_OBJECT
public:
    ServicePriceImportWizard(ServicePage& page, std::vector<std::string> cols, sheet::Table data);

    // What the controls say now.
    price_list::ImportMapping mapping() const;
    void refresh_preview();
    // "下一步:確認並匯入": checks the mapping, closes and runs the import.
    void next();

    std::vector<QComboBox*> field_boxes;  // name, code, category
    std::vector<std::pair<std::string, QComboBox*>> price_boxes;
    struct Leftover {
        size_t col;
        QCheckBox* tick;
        QLineEdit* name;
    };
    std::vector<Leftover> leftovers;
    QTableWidget* preview = nullptr;
    QLabel* row_count = nullptr;

private:
    std::optional<size_t> chosen(const QComboBox* box) const;
    ServicePage& page_;
    std::vector<std::string> cols_;
    sheet::Table data_;
    std::vector<std::string> methods_;
};

// Validates against the catalogue, asks once and writes.
void run_price_import(ServicePage& page, const price_list::ImportMapping& map, const sheet::Table& data);

}  // namespace tw::ui
