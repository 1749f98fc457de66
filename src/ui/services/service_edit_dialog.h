/*
 * Declares the item edit window, which keeps the item as it was when opened beside the input
 * fields, so that save() can compare the two and pass both on.
 */
#pragma once
// The item edit window of the service page: name, one ticked price per
// processing method plus "無", and the category.
#include <QString>
#include <QStringList>
#include <vector>

#include "shell/popup.h"
#include "ui/services/service_page.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace tw::ui {

class ServiceEditDialog : public shell::BasePopup {
    Q_OBJECT
public:
    ServiceEditDialog(ServicePage& page, const CatalogueRow& old_row, const std::string& item_id);

    // Runs from the button and the Return key; a refused entry shows a toast and leaves the window
    // open.
    void save();

    QLineEdit* name_entry() const { return name_; }
    QComboBox* category_box() const { return category_; }
    int target_count() const { return static_cast<int>(targets_.size()); }
    // Valid from 0 to target_count() - 1; the index is not checked.
    QCheckBox* tick(int i) const { return ticks_[static_cast<size_t>(i)]; }
    QLineEdit* amount(int i) const { return amounts_[static_cast<size_t>(i)]; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void set_ticked(int i, bool on);

    ServicePage& page_;
    CatalogueRow old_;
    std::vector<std::string> targets_;
    // Same length and order as targets_, ticks_ and amounts_.
    std::vector<int64_t> old_prices_;
    QLineEdit* name_ = nullptr;
    QComboBox* category_ = nullptr;
    std::vector<QCheckBox*> ticks_;
    std::vector<QLineEdit*> amounts_;
};

}  // namespace tw::ui
