#pragma once
// The print-on-create tab: for the receipt, the item stickers and the wash
// labels, whether creating an order prints them. Each change is saved at once.
#include <QObject>
#include <QPointer>

#include "store/settings_file.h"
#include "store/settings_table.h"

class QWidget;

namespace tw::ui {

class SettingsPage;
class SegmentedChoice;

class OnCreateTab : public QObject {
    Q_OBJECT
public:
    explicit OnCreateTab(SettingsPage& page);

    void setup_print_oncreate(QWidget* frame);
    void build_oncreate_card(QWidget* frame);
    // Sets the three rows from the settings file; saves nothing.
    void load_oncreate_config();
    // Each false when the file was not written: the row is back on what it
    // showed and the failure shown.
    bool save_oncreate_receipt();
    bool save_oncreate_item();
    bool save_oncreate_label();

    // A block's mode as a segment: "關", "靜默直印" or "先跳檢視".
    static QString mode_segment(const Json& block);

    QPointer<SegmentedChoice> receipt, item, label;

private:
    bool save_block_mode(const settings::JsonKey& block_key, SegmentedChoice* row);
    bool answer(SegmentedChoice* row, bool saved);
    SettingsPage& page_;
};

}  // namespace tw::ui
