// The order view popup.
#include "ui/orders/view_order_popup.h"

#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/table_style.h"
#include "shell/widgets.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/money.h"
#include "store/order_pieces.h"
#include "store/orders.h"
#include "store/photos.h"
#include "store/stored_words.h"
#include "ui/orders/photo_thumb.h"

namespace tw::ui {
namespace {

// Weights the channels by 299, 587 and 114, which add up to 1000, so the result stays within 0 to
// 255. For "#1565C0" (21, 101, 192) the sum is 87454, giving 87. Text that is no valid colour
// counts as 255, fully light, so swatch() puts black letters on it.
int brightness(const QString& hex) {
    const QColor c(hex);
    if (!c.isValid()) return 255;
    return (299 * c.red() + 587 * c.green() + 114 * c.blue()) / 1000;
}

// A fixed-size label with the colour's name on the colour itself. An empty hex leaves the
// background transparent with black text. With pair set the text is the same dark grey on both
// halves; otherwise a brightness below 150 turns it white, so "#1565C0" at 87 gets white letters.
QLabel* swatch(QWidget* parent, const QString& name, const QString& hex, int w, int h, bool pair) {
    auto* l = new QLabel(name, parent);
    l->setFixedSize(w, h);
    l->setAlignment(Qt::AlignCenter);
    const QString bg = hex.isEmpty() ? QStringLiteral("transparent") : hex;
    QString fg;
    if (pair)
        fg = QStringLiteral("#1F2937");
    else
        fg = !hex.isEmpty() && brightness(hex) < 150 ? QStringLiteral("white") : QStringLiteral("black");
    l->setStyleSheet(QStringLiteral("background:%1;color:%2;border:1px solid #999;").arg(bg, fg));
    return l;
}

// Hands the wheel over a row's swatches and buttons to the list, so the
// whole list scrolls wherever the pointer is.
class WheelToList : public QObject {
public:
    WheelToList(QObject* parent, QAbstractScrollArea* area) : QObject(parent), area_(area) {}

protected:
    // Passes the wheel event to the vertical scroll bar and returns true, so the widget under the
    // pointer does not handle it as well. Other events, and wheel events once the area is gone,
    // take the normal path.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::Wheel || !area_) return QObject::eventFilter(watched, e);
        QCoreApplication::sendEvent(area_->verticalScrollBar(), e);
        return true;
    }

private:
    QPointer<QAbstractScrollArea> area_;
};

}  // namespace

// Builds the whole popup from one read of the order: header, table of lines, then the buttons its
// status allows. Nothing here redraws it later, so mark_ready() closes the popup instead of
// updating it.
ViewOrderPopup::ViewOrderPopup(QWidget* parent, shell::LaundryApp& controller, const std::string& oid,
                               std::function<void()> on_change)
    : BasePopup(parent, to_q("訂單明細 - " + oid), 920, 650),
      controller_(controller),
      oid_(oid),
      on_change_(std::move(on_change)),
      opener_(parent) {
    QPointer<ViewOrderPopup> self = this;
    // Runs from the event loop after the constructor has returned. With this as the context object
    // the timer is dropped if the popup is destroyed within the 120 ms.
    QTimer::singleShot(120, this, [self] {
        if (self) self->activateWindow();
    });
    auto& db = *controller_.db;
    const auto stored = orders::read_order(db, oid);
    // A failed read and an order that does not exist end the same way: found_ is not set, and
    // neither the table nor the buttons are built.
    if (!stored || !stored.value) return;
    const orders::OrderRow& o = *stored.value;
    found_ = true;
    const std::string status = o.status;
    const bool ready = o.is_ready;
    auto* body = body_frame();
    auto* v = new QVBoxLayout(body);
    auto* head = new QFrame(body);
    head->setObjectName(QStringLiteral("view_head"));
    head->setStyleSheet(QStringLiteral("#view_head{background:#E3F2FD;}"));
    auto* hh = new QHBoxLayout(head);
    auto* who = new QLabel(to_q(" " + o.cust_name + " (" + o.phone + ")"), head);
    who->setStyleSheet(QStringLiteral("font-weight:bold;font-size:24pt;color:#1565C0;"));
    hh->addWidget(who);
    hh->addStretch(1);
    auto* tot = new QLabel(to_q("總金額: $" + std::to_string(o.total)), head);
    tot->setObjectName(QStringLiteral("view_total"));
    tot->setStyleSheet(QStringLiteral("font-weight:bold;font-size:16pt;color:#2E7D32;"));
    hh->addWidget(tot);
    auto* st = new QLabel(to_q("狀態: " + status), head);
    st->setObjectName(QStringLiteral("view_status"));
    st->setStyleSheet(QStringLiteral("font-weight:bold;font-size:16pt;color:#D32F2F;"));
    hh->addWidget(st);
    v->addWidget(head);

    const std::map<std::string, std::string> colors = intake::color_hex_map(db);
    std::map<std::string, int> photo_counts;
    // Counts photo records under their stored item text. The row loop looks them up with the text
    // from format_item_display, so the two must match exactly for a photo button to appear.
    for (const auto& p : photos::get_order_photos(db, oid)) ++photo_counts[p.item_name];
    const auto lines = photos::get_order_items_display(db, oid);

    table_ = new QTableWidget(static_cast<int>(lines.size()), 9, body);
    table_->setHorizontalHeaderLabels({to_q("顏色"), to_q("項目名稱"), to_q("處理"), to_q("花色"),
                                       to_q("單價"), to_q("數量"), to_q("小計"), to_q("摘要"), to_q("照片")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section{background:#F5F5F5;font-weight:bold;font-size:14px;}"));
    table_->horizontalHeader()->setFixedHeight(40);
    // Fixed: the colour swatches, the item name and the photo button; the rest
    // is sized to its content after the fill.
    table_->setColumnWidth(0, 108);
    table_->setColumnWidth(1, 173);
    table_->setColumnWidth(8, 76);
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const auto& l = lines[static_cast<size_t>(i)];
        table_->setRowHeight(i, 45);
        // Puts a centred item into the current row. The table owns it; the pointer is returned so
        // a caller can style it further, as the subtotal does.
        auto text = [&](int col, const std::string& t) {
            auto* it = new QTableWidgetItem(to_q(t));
            it->setTextAlignment(Qt::AlignCenter);
            table_->setItem(i, col, it);
            return it;
        };
        auto* cell = new QWidget(table_);
        auto* ch = new QHBoxLayout(cell);
        ch->setContentsMargins(2, 2, 2, 2);
        ch->setAlignment(Qt::AlignCenter);
        // A colour name missing from the map yields an empty string, which swatch() draws as a
        // transparent box that still carries the name.
        auto hex_of = [&](const std::string& n) {
            auto it = colors.find(n);
            return it == colors.end() ? QString() : to_q(it->second);
        };
        // Both an empty text and the word "NONE" mean that no colour was chosen.
        const bool has_c1 = !l.color.empty() && l.color != "NONE";
        const bool has_c2 = !l.color2.empty() && l.color2 != "NONE";
        // The first colour decides: without it the row reads as having none, even when a second
        // one is stored.
        if (!has_c1) {
            auto* none = new QLabel(to_q("無選取"), cell);
            none->setStyleSheet(QStringLiteral("color:grey;font-size:13px;"));
            ch->addWidget(none);
        } else if (has_c2) {
            // Two swatches of 44 and the 2 px margins on each side take 92 of the column's 108 px,
            // leaving 16 for the layout's spacing. Wider swatches need a wider column 0.
            ch->addWidget(swatch(cell, to_q(l.color), hex_of(l.color), 44, 30, true));
            ch->addWidget(swatch(cell, to_q(l.color2), hex_of(l.color2), 44, 30, true));
        } else {
            ch->addWidget(swatch(cell, to_q(l.color), hex_of(l.color), 70, 32, false));
        }
        table_->setCellWidget(i, 0, cell);
        text(1, l.item);
        text(2, l.method);
        text(3, l.pattern);
        text(4, "$" + std::to_string(l.price));
        text(5, std::to_string(l.qty));
        auto* sub = text(6, "$" + std::to_string(l.subtotal));
        QFont bf = sub->font();
        bf.setBold(true);
        sub->setFont(bf);
        text(7, l.summary);
        const std::string disp = format_item_display(l.item, l.method, l.color, l.color2);
        // The number on the button counts photo records, not files still on disk, so the viewer
        // may show fewer. Lines with the same display text share one count and open the same
        // photos.
        if (auto pc = photo_counts.find(disp); pc != photo_counts.end() && pc->second > 0) {
            auto* b = new QPushButton(to_q("照片 " + std::to_string(pc->second)), table_);
            b->setFixedSize(64, 32);
            b->setStyleSheet(
                QStringLiteral("QPushButton{background:#0288D1;color:white;font-weight:bold;}"
                               "QPushButton:hover{background:#01579B;}"));
            // disp is captured by value because it belongs to this pass of the loop, while the
            // click comes later.
            connect(b, &QPushButton::clicked, this, [this, disp] { view_item_photos(disp); });
            table_->setCellWidget(i, 8, b);
        }
        // Alternating rows, the first one grey.
        const QColor bg(i % 2 == 0 ? QStringLiteral("#F9FAFB") : QStringLiteral("#FFFFFF"));
        for (int c = 0; c < 9; ++c) {
            // Column 0 holds only a cell widget and column 8 a button or nothing, so neither has
            // an item yet. An empty one is made to carry the row's background.
            if (!table_->item(i, c)) table_->setItem(i, c, new QTableWidgetItem());
            table_->item(i, c)->setBackground(bg);
        }
    }
    // Every column inside the window: the summary takes what the others leave.
    shell::fit_columns(table_, {2, 3, 4, 5, 6}, 7);
    // Installed after the fill, because the loop below reaches only cell widgets that already
    // exist. A widget added to a row later needs the filter installed too.
    auto* wheel = new WheelToList(this, table_);
    for (int r = 0; r < table_->rowCount(); ++r)
        for (int c = 0; c < table_->columnCount(); ++c)
            if (QWidget* w = table_->cellWidget(r, c)) {
                w->installEventFilter(wheel);
                // The filter on the cell alone is not enough: the wheel event goes first to the
                // child under the pointer, such as a swatch label.
                for (QWidget* child : w->findChildren<QWidget*>()) child->installEventFilter(wheel);
            }
    v->addWidget(table_, 1);

    std::vector<shell::ButtonDef> button_defs;
    // Offered only for a pending order not yet marked ready. It must be added before the close
    // button, since btn_mark_ is taken from the front of the bar under this same condition.
    if (status == words::ORDER_PENDING && !ready)
        button_defs.emplace_back(
            to_q("標記整理完成"), [this] { mark_ready(); }, QStringLiteral("add"), to_q("✅"), 170, 40);
    button_defs.emplace_back(
        to_q("關閉"), [this] { close(); }, QStringLiteral("default"), to_q("❌"), 120, 40);
    if (status == words::ORDER_PENDING && ready) {
        auto* done = new QLabel(to_q("✅ 已整理完成 · 可取件"), body);
        done->setStyleSheet(QStringLiteral("color:#2E7D32;font-weight:bold;"));
        done->setAlignment(Qt::AlignCenter);
        v->addWidget(done);
    }
    auto buttons = add_button_bar(button_defs, QStringLiteral("center"));
    if (status == words::ORDER_PENDING && !ready) btn_mark_ = buttons.front();
}

// Stores the mark, then closes the popup and tells the opener. A refusal shows the message that
// came with it, an exception is logged and shows a general one; in both cases the popup stays open
// for another try.
void ViewOrderPopup::mark_ready() {
    try {
        if (const Outcome done = intake::mark_ready(*controller_.db, oid_); !done) {
            shell::show_toast(this, to_q(done.message));
            return;
        }
    } catch (const std::exception& e) {
        spdlog::error("mark ready failed oid={}: {}", oid_, e.what());
        shell::show_toast(this, to_q("❌ 標記失敗,請重試"));
        return;
    }
    // Shown over the opener, or the parent widget if there is none, because this popup closes
    // right after.
    shell::show_toast(opener_ ? opener_ : parentWidget(), to_q("✅ 已標記整理完成,可取件"));
    // Copied before close(), so that the call below works on a local and not on a member of a
    // closing popup.
    auto cb = on_change_;
    close();
    if (cb) {
        // Caught separately: the mark is already stored by now, so a failing callback is only
        // logged and not reported to the user as a failed mark.
        try {
            cb();
        } catch (const std::exception& e) {
            spdlog::error("標記完成後的更新失敗 oid={}: {}", oid_, e.what());
        }
    }
}

// Reads the order's photos anew and keeps those whose item text equals item_display, so the result
// can differ from the count drawn on the button.
void ViewOrderPopup::view_item_photos(const std::string& item_display) {
    std::vector<photos::PhotoRecord> mine;
    for (auto& p : photos::get_order_photos(*controller_.db, oid_))
        if (p.item_name == item_display) mine.push_back(p);
    if (mine.empty()) {
        shell::show_toast(this, to_q("此項目目前無照片"));
        return;
    }
    auto* win = new shell::BasePopup(this, to_q("相片檢閱 - " + item_display), 920, 650);
    auto* v = new QVBoxLayout(win->body_frame());
    auto* scroll = new QScrollArea(win->body_frame());
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    auto* grid = new QGridLayout(inner);
    // Counts the cards placed and also gives the next grid cell, three to a row: with shown at 4
    // the card goes to row 1, column 1. Skipped files do not advance it, so they leave no gaps.
    int shown = 0;
    for (const auto& p : mine) {
        // With an error code exists() returns false on a failed check instead of throwing, so an
        // unreachable file is skipped like a deleted one.
        std::error_code ec;
        if (!std::filesystem::exists(p.full_path, ec)) continue;
        auto* card = new QFrame(inner);
        card->setObjectName(QStringLiteral("photo_card"));
        card->setStyleSheet(QStringLiteral("#photo_card{background:white;}"));
        auto* cv = new QVBoxLayout(card);
        const QString path = to_q(p.full_path.string());
        const QImage img = shell::make_square_image(path, QSize(240, 240));
        if (!img.isNull()) {
            auto* pic = new PhotoThumb(card, path);
            pic->setFixedSize(240, 240);
            pic->setPixmap(QPixmap::fromImage(img));
            cv->addWidget(pic);
            auto* ts = new QLabel(to_q(p.timestamp), card);
            ts->setTextFormat(Qt::PlainText);
            ts->setStyleSheet(QStringLiteral("color:grey;font-family:Arial;font-size:12pt;"));
            cv->addWidget(ts);
        }
        grid->addWidget(card, shown / 3, shown % 3);
        ++shown;
    }
    // Records exist but none of their files were found, so a notice spans all three columns in
    // place of the cards.
    if (shown == 0) {
        auto* l =
            new QLabel(to_q("此項目的照片檔案已超過保留期限,已被系統自動清理(僅保留拍攝紀錄)。"), inner);
        l->setStyleSheet(QStringLiteral("color:grey;"));
        l->setAlignment(Qt::AlignCenter);
        grid->addWidget(l, 0, 0, 1, 3);
    }
    // Called once the inner widget has its layout and cards, as QScrollArea expects. The scroll
    // area then owns the widget.
    scroll->setWidget(inner);
    v->addWidget(scroll);
    // The button's handler holds a guarded pointer, which turns null if the window is destroyed
    // first.
    QPointer<shell::BasePopup> w = win;
    win->add_button_bar({shell::ButtonDef(
                            to_q("關閉"),
                            [w] {
                                if (w) w->close();
                            },
                            QStringLiteral("default"), to_q("❌"), 120, 40)},
                        QStringLiteral("center"));
    win->show();
}

}  // namespace tw::ui
