/*
 * Works out how service barcodes are laid out on a sheet, draws a page of them, and shows that
 * page for confirmation. compute_barcode_layout turns the paper and grid texts into millimetre
 * sizes, and the other functions work from that layout. draw_barcode_page multiplies millimetres
 * by the painter's scale, so the same code serves the preview image and a PDF. The dialog draws
 * the first page at construction, judges the bar height with barcode_height and height_verdict,
 * and runs the caller's callback when the user confirms. barcode_height and draw_barcode_page hold
 * the same spacing separately and must be changed together.
 */
#include "ui/settings/barcode_preview_dialog.h"

#include <spdlog/spdlog.h>

#include <QFont>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "shell/barcodes.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"

namespace tw::ui {
namespace {

// Makes an A4 page 840 x 1188 pixels in the preview.
constexpr double PREVIEW_PX_PER_MM = 4.0;
const QString CJK_FAMILY = QStringLiteral("Noto Sans CJK TC");
// The code in the family's monospaced cut: the proportional one's digits get
// no text in the PDF (a sheet whose codes cannot be searched or copied).
const QString CODE_FAMILY = QStringLiteral("Noto Sans Mono CJK TC");

// A paper choice: the name is compared with the choice text, and w and h are millimetres.
struct PaperDef {
    const char* name;
    QPageSize::PageSizeId id;
    double w;
    double h;
};
// ISO 216, portrait; B4 and B5 of the ISO B series.
constexpr PaperDef PAPERS[] = {
    {"A4", QPageSize::A4, 210, 297},
    {"A3", QPageSize::A3, 297, 420},
    {"B4", QPageSize::B4, 250, 353},
    {"B5", QPageSize::B5, 176, 250},
};

QFont sheet_font(const QString& family, int pt, bool bold) {
    QFont f(family);
    f.setPointSizeF(pt);
    f.setBold(bold);
    return f;
}

// The text centred on the box with its baseline at `baseline` (device pixels).
void draw_centred(QPainter& p, const QFont& font, const QString& text, double centre_x, double baseline) {
    p.setFont(font);
    // Measured for the painter's own device, because a point size becomes a different number of
    // pixels on each: 12 pt is 50 pixels at 300 dpi but about 17 on the preview image. Metrics of
    // the screen would put the text off centre.
    const QFontMetricsF fm(font, p.device());
    p.drawText(QPointF(centre_x - fm.horizontalAdvance(text) / 2.0, baseline), text);
}

}  // namespace

BarcodeLayout compute_barcode_layout(const QString& paper, const QString& grid) {
    BarcodeLayout l;
    // Index 3 is B5, the fallback for a name not in the table, so the order of PAPERS matters
    // here.
    const PaperDef* def = &PAPERS[3];
    for (const auto& p : PAPERS)
        if (paper == QLatin1String(p.name)) def = &p;
    l.paper = QLatin1String(def->name);
    l.page_size = def->id;
    l.page_w = def->w;
    l.page_h = def->h;
    if (grid.contains(QStringLiteral("3 x 8"))) {
        l.cols = 3;
        l.rows = 8;
    } else if (grid.contains(QStringLiteral("4 x 10"))) {
        l.cols = 4;
        l.rows = 10;
    } else {
        l.cols = 5;
        l.rows = 12;
    }
    // Margins come off both sides before dividing: A4 with 4 x 10 gives (210 - 10) / 4 = 50 mm by
    // (297 - 16) / 10 = 28.1 mm.
    l.cell_w = (l.page_w - 2 * l.margin_x) / l.cols;
    l.cell_h = (l.page_h - 2 * l.margin_y) / l.rows;
    return l;
}

CellText cell_text(double cell_h) {
    // On A4 the three grids fall into the three bands: 8 rows give about 35.1 mm, 10 rows 28.1 mm
    // and 12 rows 23.4 mm.
    if (cell_h >= 30) return {14, 12, 5.5, 4.5};
    if (cell_h >= 24) return {12, 10, 4.5, 4.0};
    return {10, 9, 4.0, 3.5};
}

double barcode_height(const BarcodeLayout& layout, bool show_name) {
    const CellText t = cell_text(layout.cell_h);
    // The 6 mm are the fixed gaps of draw_barcode_page: 1 mm inset and 1.5 mm padding at the top,
    // the same at the bottom, and 1 mm between code and bars. A4 with 4 x 10 and names leaves 28.1
    // - 6 - 4.5 - 4 = 13.6 mm.
    return layout.cell_h - 6.0 - (show_name ? t.name_line : 0.0) - t.code_line;
}

HeightVerdict height_verdict(double h) {
    if (h >= 6.0) return HeightVerdict::good;
    if (h > 0) return HeightVerdict::too_low;
    return HeightVerdict::none;
}

QString code_line_text(const BarcodeCell& cell, bool show_price) {
    QString s = to_q(cell.code);
    if (show_price && cell.price > 0) s += QStringLiteral("  $") + QString::number(cell.price);
    return s;
}

void draw_barcode_page(QPainter& p, double k, const BarcodeLayout& l, const std::vector<BarcodeCell>& cells,
                       const SheetOptions& o) {
    const CellText t = cell_text(l.cell_h);
    const QFont name_font = sheet_font(CJK_FAMILY, t.name_pt, false);
    const QFont code_font = sheet_font(CODE_FAMILY, t.code_pt, true);
    // The preview walks the whole grid so that unused cells are outlined too; the output stops at
    // the last given cell. Cells beyond one page are ignored, so the caller splits the list.
    const int count =
        o.preview ? l.per_page() : static_cast<int>(std::min<size_t>(cells.size(), l.per_page()));
    for (int i = 0; i < count; ++i) {
        // Cells fill row by row: with 4 columns, index 5 is row 1, column 1.
        const int row = i / l.cols;
        const int col = i % l.cols;
        const double x = l.margin_x + col * l.cell_w;
        const double y = l.margin_y + row * l.cell_h;
        // Inset by 1 mm on each side, which leaves 2 mm between neighbouring outlines.
        const QRectF box((x + 1) * k, (y + 1) * k, (l.cell_w - 2) * k, (l.cell_h - 2) * k);
        // The output's outline is 0.5 pt wide: 0.5 / 2.835 mm at 11.8 pixels a millimetre is about
        // 2 pixels at 300 dpi.
        if (o.preview)
            p.setPen(QPen(QColor(0xCC, 0xCC, 0xCC), 1));
        else
            p.setPen(QPen(QColor::fromRgbF(0.6, 0.6, 0.6), 0.5 / BarcodeLayout::MM * k));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box);
        if (i >= static_cast<int>(cells.size())) continue;
        const BarcodeCell& c = cells[static_cast<size_t>(i)];
        p.setPen(Qt::black);
        // The cursor runs down the cell in millimetres from the page top. Each text line adds its
        // height first, because draw_centred expects the baseline and not the top of the text.
        double cursor = y + 1 + 1.5;
        if (o.show_name) {
            cursor += t.name_line;
            draw_centred(p, name_font, to_q(c.name), box.center().x(), cursor * k);
        }
        cursor += t.code_line;
        draw_centred(p, code_font, code_line_text(c, o.show_price), box.center().x(), cursor * k);
        const double bar_top = cursor + 1;
        const double bar_h = (y + l.cell_h - 1 - 1.5) - bar_top;
        // Bars need more than 4 mm here, while height_verdict calls anything under 6 mm too low: a
        // height of 5 mm is still drawn, with a warning in the dialog.
        if (bar_h > 4) {
            // One pixel a module, stretched: the bars keep their proportions
            // at any size, and nothing is written to disk.
            const QImage bars = shell::make_code128_image(c.code, 1, 8);
            // A code that cannot be encoded costs only its bars: the outline and texts are already
            // drawn, and the loop goes on with the next cell.
            if (bars.isNull()) {
                spdlog::error("barcode gen failed ({}): not encodable", c.code);
                continue;
            }
            // The bars take 92% of the outline's width whatever the code's length, so a longer
            // code gets narrower modules. In a 50 mm cell that is 44.2 mm, with about 1.9 mm of
            // white on each side.
            const double bw = (l.cell_w - 2) * 0.92;
            const QRectF target(box.center().x() - bw * k / 2, bar_top * k, bw * k, bar_h * k);
            p.drawImage(target, bars.convertToFormat(QImage::Format_Grayscale8));
        } else if (bar_h > 0 && o.preview) {
            p.fillRect(QRectF(box.left(), bar_top * k, box.width(), bar_h * k), QColor(0xFF, 0xCC, 0xCC));
        }
    }
}

QImage render_full_page_preview(const BarcodeLayout& l, const std::vector<BarcodeCell>& cells,
                                const SheetOptions& options) {
    const double k = PREVIEW_PX_PER_MM;
    QImage img(static_cast<int>(l.page_w * k), static_cast<int>(l.page_h * k), QImage::Format_RGB32);
    // Point sizes on the image follow its 4 px a millimetre, as on paper.
    img.setDotsPerMeterX(static_cast<int>(k * 1000));
    img.setDotsPerMeterY(static_cast<int>(k * 1000));
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QPen(QColor(0xAA, 0xAA, 0xAA), 2));
    p.drawRect(QRectF(1, 1, img.width() - 2, img.height() - 2));
    // Changed on a copy, so the caller's options keep their own preview flag.
    SheetOptions o = options;
    o.preview = true;
    draw_barcode_page(p, k, l, cells, o);
    // Painting must end before the image is handed out.
    p.end();
    return img;
}

// ---------------------------------------------------------------- dialog

BarcodePreviewDialog::BarcodePreviewDialog(QWidget* parent, const BarcodeLayout& layout,
                                           const SheetOptions& options, std::vector<BarcodeCell> cells,
                                           std::function<void()> on_confirm)
    : BasePopup(parent, to_q("條碼排版預覽與確認 (整頁)"), 550, 750), on_confirm_(std::move(on_confirm)) {
    setObjectName(QStringLiteral("barcode_preview"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setSpacing(8);

    auto* head_row = new QHBoxLayout();
    auto* eye = new QLabel(body_frame());
    eye->setPixmap(shell::get_local_emoji(QStringLiteral("👁️"), 18));
    head_row->addWidget(eye);
    auto* head = shell::plain_label(to_q(" 請確認以下的排版與條碼大小："), body_frame(),
                                    QStringLiteral("color:#1565C0;"));
    head->setFont(shell::shop_font(13, true));
    head_row->addWidget(head);
    head_row->addStretch(1);
    lay->addLayout(head_row);

    auto* info = new QFrame(body_frame());
    info->setObjectName(QStringLiteral("bc_info"));
    info->setStyleSheet(QStringLiteral("#bc_info{background:#F3F4F6;border-radius:6px;}"));
    auto* il = new QHBoxLayout(info);
    auto* i_icon = new QLabel(info);
    i_icon->setPixmap(shell::get_local_emoji(QStringLiteral("ℹ️"), 18));
    il->addWidget(i_icon, 0, Qt::AlignTop);
    auto* info_text =
        shell::plain_label(to_q("紙張: ") + layout.paper + to_q("  |  格式: ") +
                               QString::number(layout.cols) + to_q(" 欄 x ") + QString::number(layout.rows) +
                               to_q(" 列\n單格尺寸: 寬 ") + QString::number(layout.cell_w, 'f', 1) +
                               to_q(" mm x 高 ") + QString::number(layout.cell_h, 'f', 1) + to_q(" mm"),
                           info, QStringLiteral("color:#374151;"));
    info_text->setObjectName(QStringLiteral("bc_info_text"));
    il->addWidget(info_text, 1);
    lay->addWidget(info);

    auto* title = shell::plain_label(to_q("🖼️ [ 整頁排版預覽 - 僅顯示第一頁 ]"),
                                     body_frame(), QStringLiteral("color:#6B7280;"));
    title->setFont(shell::shop_font(11, true));
    title->setAlignment(Qt::AlignCenter);
    lay->addWidget(title);
    page_ = new QLabel(body_frame());
    page_->setObjectName(QStringLiteral("bc_page"));
    page_->setAlignment(Qt::AlignCenter);
    page_->setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    // Stays empty when the preview fails, which hides the verdict below: no height is judged
    // beside an error message.
    std::optional<double> h;
    try {
        const QImage img = render_full_page_preview(layout, cells, options);
        if (img.isNull()) throw std::runtime_error("image could not be made");
        // Fits the page into 420 x 500 without distortion; an A4 image of 840 x 1188 is limited by
        // its height and ends up about 353 x 500.
        page_->setPixmap(
            QPixmap::fromImage(img.scaled(420, 500, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        h = barcode_height(layout, options.show_name);
    } catch (const std::exception& e) {
        page_->setText(to_q("❌ 預覽生成失敗: ") + to_q(e.what()));
        page_->setStyleSheet(QStringLiteral("color:#B91C1C;font-weight:bold;"));
    }
    lay->addWidget(page_, 1);

    verdict_ = shell::plain_label(QString(), body_frame());
    verdict_->setObjectName(QStringLiteral("bc_verdict"));
    verdict_->setFont(shell::shop_font(12, true));
    shell::wrap_text(verdict_);
    const HeightVerdict v = h ? height_verdict(*h) : HeightVerdict::none;
    if (v == HeightVerdict::too_low) {
        verdict_->setText(to_q("⚠️ 警告：條碼高度僅約 ") + QString::number(*h, 'f', 1) +
                          to_q("mm，雷射槍極易掃描失敗！\n強烈建議改為寬鬆排版 (例如 4x10 或更少)。"));
        verdict_->setStyleSheet(QStringLiteral("color:#B91C1C;"));
    } else if (v == HeightVerdict::good) {
        verdict_->setText(to_q("✅ 條碼高度約 ") + QString::number(*h, 'f', 1) + to_q("mm，掃描辨識率佳。"));
        verdict_->setStyleSheet(QStringLiteral("color:#15803D;"));
    }
    verdict_->setVisible(v != HeightVerdict::none);
    lay->addWidget(verdict_);

    QPointer<BarcodePreviewDialog> self(this);
    auto bar = add_button_bar({shell::ButtonDef(
                                   to_q("確認並輸出 PDF"),
                                   [self] {
                                       if (self) self->confirm();
                                   },
                                   QStringLiteral("primary"), QStringLiteral("📄"), 200, 40),
                               shell::ButtonDef(
                                   to_q("返回修改"),
                                   [self] {
                                       if (self) self->reject();
                                   },
                                   QStringLiteral("default"), QStringLiteral("🔙"), 120, 40)},
                              QStringLiteral("center"));
    bar[0]->setObjectName(QStringLiteral("bc_confirm"));
    bar[1]->setObjectName(QStringLiteral("bc_back"));
    // The dialog shows itself, so creating it is all the caller has to do.
    show();
}

void BarcodePreviewDialog::confirm() {
    // The callback is moved into a local first, so that nothing after accept() reads a member of
    // the closed dialog.
    auto action = std::move(on_confirm_);
    accept();
    if (action) action();
}

}  // namespace tw::ui
