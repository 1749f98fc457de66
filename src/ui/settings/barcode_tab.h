#pragma once
// The service barcode sheet tab: services to tick, paper and grid, the
// whole-page preview and the PDF written into Barcodes and opened.
#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/service_codes.h"
#include "ui/settings/barcode_preview_dialog.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tw::shell {
class SideWrapLayout;
}

namespace tw::ui {

class SettingsPage;

class BarcodeTab : public QObject {
    Q_OBJECT
public:
    explicit BarcodeTab(SettingsPage& page);

    void setup_service_barcode(QWidget* frame);
    void build_layout_card(QWidget* frame);
    void build_output_panel(QWidget* content, shell::SideWrapLayout* split);
    void init_barcode_tab();
    void load_barcode_services();
    void select_all_barcodes();
    void deselect_all_barcodes();
    BarcodeLayout chosen_layout() const;
    void preview_barcode_pdf();
    // Writes the sheet of the ticked services; the path written, none on failure.
    std::optional<std::filesystem::path> execute_generate_barcode_pdf();

    // The ticked services in list order.
    std::vector<BarcodeCell> ticked() const;

    QPointer<QComboBox> filter;
    QPointer<QComboBox> paper;
    QPointer<QComboBox> grid;
    QPointer<QCheckBox> show_name;
    QPointer<QCheckBox> show_price;
    // One box per listed service, in list order.
    std::vector<QPointer<QCheckBox>> boxes;

private:
    SettingsPage& page_;
    QWidget* list_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    std::vector<BarcodeCell> listed_;
};

// Writes the sheet as one PDF at `path` (whole or not at all); false on failure.
bool write_barcode_pdf(const std::filesystem::path& path, const BarcodeLayout& layout,
                       const std::vector<BarcodeCell>& cells, const SheetOptions& options);

}  // namespace tw::ui
