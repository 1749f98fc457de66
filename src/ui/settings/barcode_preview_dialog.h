#pragma once
// The service barcode sheet's page geometry (one pure function, millimetres),
// the drawing of one page shared by the preview and the PDF, and the
// whole-page preview popup.
#include <QImage>
#include <QPageSize>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/popup.h"

class QPainter;
class QLabel;

namespace tw::ui {

struct BarcodeLayout {
    QString paper;  // "A4", "A3", "B4", "B5"
    QPageSize::PageSizeId page_size = QPageSize::A4;
    double page_w = 0;  // mm, portrait
    double page_h = 0;
    int cols = 0;
    int rows = 0;
    double margin_x = 5;
    double margin_y = 8;
    double cell_w = 0;
    double cell_h = 0;
    static constexpr double MM = 72.0 / 25.4;  // PDF points per millimetre
    int per_page() const { return cols * rows; }
};

// Paper from its choice text (A4, A3, B4, anything else B5); grid from the
// grid text ("3 x 8" in it, else "4 x 10", else 5 x 12).
BarcodeLayout compute_barcode_layout(const QString& paper, const QString& grid);

// Text sizes and line heights of a cell, by its height.
struct CellText {
    int name_pt;
    int code_pt;
    double name_line;  // mm
    double code_line;  // mm
};
CellText cell_text(double cell_h);
// The bar height of a cell in mm: cell height − 6 − name line (when shown) − code line.
double barcode_height(const BarcodeLayout& layout, bool show_name);

enum class HeightVerdict { none, too_low, good };
// Above 0 and under 6.0 mm too low; 6.0 or more good; none otherwise.
HeightVerdict height_verdict(double bar_height_mm);

// What one cell prints.
struct BarcodeCell {
    std::string code;
    std::string name;
    int64_t price = 0;  // shown when above 0 and prices are asked for
};

struct SheetOptions {
    bool show_name = true;
    bool show_price = false;
    // The preview outlines every cell and marks a bar area too low to draw.
    bool preview = false;
};

// Draws the cells of one page on a painter whose unit is `px_per_mm` device
// pixels a millimetre (origin at the page's top left).
void draw_barcode_page(QPainter& p, double px_per_mm, const BarcodeLayout& layout,
                       const std::vector<BarcodeCell>& cells, const SheetOptions& options);

// The code line's text: the code, and with prices "  $" and the price.
QString code_line_text(const BarcodeCell& cell, bool show_price);

// The first page at 4 px a millimetre, with its grey border.
QImage render_full_page_preview(const BarcodeLayout& layout, const std::vector<BarcodeCell>& cells,
                                const SheetOptions& options);

class BarcodePreviewDialog : public shell::BasePopup {
    Q_OBJECT
public:
    BarcodePreviewDialog(QWidget* parent, const BarcodeLayout& layout, const SheetOptions& options,
                         std::vector<BarcodeCell> cells, std::function<void()> on_confirm);
    void confirm();
    QLabel* verdict_label() const { return verdict_; }
    QLabel* page_label() const { return page_; }

private:
    std::function<void()> on_confirm_;
    QLabel* verdict_ = nullptr;
    QLabel* page_ = nullptr;
};

}  // namespace tw::ui
