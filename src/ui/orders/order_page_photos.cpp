// Photos of one piece: taking them (the workspace) and viewing them.
#include <spdlog/spdlog.h>

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <filesystem>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/database.h"
#include "store/photos.h"
#include "ui/orders/order_page.h"
#include "ui/orders/photo_thumb.h"
#include "ui/orders/photo_workspace.h"

namespace tw::ui {

// Opens the photo workspace for one piece of an editable order. The photos belong to an order
// number and a piece id, so both must exist before the workspace opens; otherwise a toast tells
// staff what is missing.
void OrderPage::capture_piece_photo(size_t idx, int piece_no) {
    if (!editable() || idx >= session_.pieces().items.size()) return;
    const QString oid = lbl_oid->text();
    // An empty label and "---" both count as having no order number yet.
    if (oid.isEmpty() || oid == QStringLiteral("---")) {
        shell::show_toast(this, to_q("請等待系統生成單號"));
        return;
    }
    // view_item_photos() finds a piece's photos by this id, so a photo taken without one could not
    // be matched to its piece later.
    if (session_.pieces().items[idx].piece_uid.empty()) {
        shell::show_toast(this, to_q("此列尚無件號,請重新加入該件"));
        return;
    }
    (void)piece_no;
    const OrderPiece& p = session_.pieces().items[idx];
    const std::string label = piece_display(p);
    PhotoWorkspacePopup::UnsavedPieces unsaved;
    // Only a new order passes on its own piece ids; for a stored order the set stays empty.
    if (session_.is_new()) unsaved = session_.own_piece_ids();
    auto* ws = open_photo_workspace(this, controller(), from_q(oid), {"無指定項目", label}, p.piece_uid,
                                    label, std::move(unsaved));
    // The rows count photos by piece id: redraw them once the workspace is gone.
    if (ws) connect(ws, &QObject::destroyed, this, [this] { render_items(); });
}

// Shows the photos of one piece and works for read-only orders too. Two kinds of "nothing" are
// kept apart: no photo record at all gives a toast, while records whose files no longer exist
// still open the window, with a notice in place of pictures.
void OrderPage::view_item_photos(size_t idx) {
    if (idx >= session_.pieces().items.size()) return;
    const OrderPiece& p = session_.pieces().items[idx];
    const std::string oid = from_q(lbl_oid->text());
    std::vector<photos::PhotoRecord> mine;
    // Reads the whole order's photos and keeps those filed under this piece's id. The check for an
    // empty id stops a piece without one from collecting records whose item name is empty as well.
    if (!p.piece_uid.empty())
        for (auto& r : photos::get_order_photos(*controller().db, oid))
            if (r.item_name == p.piece_uid) mine.push_back(std::move(r));
    if (mine.empty()) {
        shell::show_toast(this, to_q("此項目目前無照片"));
        return;
    }
    auto* pop = new shell::BasePopup(this, to_q("相片檢閱 - " + piece_display(p)), 920, 650);
    pop->setObjectName(QStringLiteral("piece_photo_viewer"));
    auto* v = new QVBoxLayout(pop->body_frame());
    auto* scroll = new QScrollArea(pop);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    auto* grid = new QGridLayout(inner);
    int shown = 0;
    for (const auto& r : mine) {
        // With an error code, exists() returns false instead of throwing when the path cannot be
        // examined, so such a photo is skipped like a missing file.
        std::error_code ec;
        if (!std::filesystem::exists(r.full_path, ec)) continue;
        auto* card = new QFrame(inner);
        card->setObjectName(QStringLiteral("photo_card"));
        card->setStyleSheet(
            QStringLiteral("#photo_card{background:white;border:1px solid #E5E7EB;border-radius:8px;}"));
        auto* cv = new QVBoxLayout(card);
        const QString path = to_q(r.full_path.string());
        auto* pic = new PhotoThumb(card, path);
        pic->setFixedSize(240, 240);
        const QImage img = shell::make_square_image(path, QSize(240, 240));
        // A file that exists but cannot be read as an image still gets its card and time, just
        // without a picture, and counts as shown.
        if (!img.isNull()) pic->setPixmap(QPixmap::fromImage(img));
        cv->addWidget(pic);
        auto* ts = new QLabel(to_q(r.timestamp), card);
        ts->setTextFormat(Qt::PlainText);
        ts->setObjectName(QStringLiteral("photo_time"));
        ts->setStyleSheet(QStringLiteral("font-family:Arial;font-size:12pt;color:#6B7280;"));
        cv->addWidget(ts);
        // Fills rows of three from the left: the fifth card has shown = 4 and lands in row 1,
        // column 1. Because shown grows only for files that exist, missing ones leave no gaps in
        // the grid.
        grid->addWidget(card, shown / 3, shown % 3);
        ++shown;
    }
    if (shown == 0) {
        auto* gone =
            new QLabel(to_q("此項目的照片檔案已超過保留期限，\n已被系統自動清理（僅保留拍攝紀錄）。"), inner);
        gone->setTextFormat(Qt::PlainText);
        gone->setObjectName(QStringLiteral("photos_gone"));
        gone->setAlignment(Qt::AlignCenter);
        grid->addWidget(gone, 0, 0, 1, 3);
    }
    // The scroll area takes ownership of inner here, after the grid has been filled, so the cards
    // are freed together with the popup.
    scroll->setWidget(inner);
    v->addWidget(scroll, 1);
    pop->add_button_bar(
        {shell::ButtonDef(
            to_q("關閉"), [pop] { pop->close(); }, QStringLiteral("default"), to_q("❌"), 120, 40)},
        QStringLiteral("center"));
    pop->show();
}

}  // namespace tw::ui
