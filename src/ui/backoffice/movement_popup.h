#pragma once
// The three movement popups of the supplies tab: stock-in, consumption and
// the single-item count. Each gathers its fields and calls its store write.
#include <QPointer>
#include <functional>

#include "shell/popup.h"
#include "store/inventory.h"

class QComboBox;
class QLineEdit;

namespace tw {
class DatabaseManager;
}

namespace tw::ui {

class InventoryTab;

class MovementPopup : public shell::BasePopup {
    Q_OBJECT
public:
    enum class Kind { in, out, count };
    MovementPopup(InventoryTab* tab, DatabaseManager& db, Kind kind, inventory::Item item);
    void confirm();

    QLineEdit* qty = nullptr;
    QComboBox* supplier = nullptr;  // stock-in only
    QLineEdit* price = nullptr;     // stock-in only
    QLineEdit* note = nullptr;

private:
    QPointer<InventoryTab> tab_;
    DatabaseManager& db_;
    Kind kind_;
    inventory::Item item_;
};

}  // namespace tw::ui
