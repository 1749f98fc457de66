// The group row of the piece list: a run of like pieces drawn as one row.
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <climits>

#include "shell/popup.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/money.h"
#include "ui/orders/order_cells.h"
#include "ui/orders/order_page.h"

namespace tw::ui {

// Expects a group with at least one piece and indices valid for the current list, since neither is
// checked here. The button, field and menu handlers run long after this call, so they capture the
// group, its id or an index by value. Those indices describe the list as it was drawn: after
// pieces are added, removed or moved, the rows must be drawn again.
void OrderPage::render_group_header(const PieceGroup& g, const std::map<std::string, int>& photos, bool ed) {
    auto* row = new_row_frame(QStringLiteral("#DBEAFE"), QStringLiteral("#93C5FD"), 45);
    row->setProperty("group_row", true);
    // The cast is unchecked: each index used below must be a Cell placed in the row's layout by
    // new_row_frame().
    auto cell = [row](int i) { return static_cast<Cell*>(row->layout()->itemAt(i)->widget()); };
    const auto& items = session_.pieces().items;
    const OrderPiece& first = items[g.indices.front()];
    const int n = static_cast<int>(g.indices.size());
    // Compares each piece with the first one, which is enough to prove them all equal. A group of
    // one piece always counts as the same.
    auto all_same = [&](auto get) {
        return std::all_of(g.indices.begin(), g.indices.end(),
                           [&](size_t i) { return get(items[i]) == get(first); });
    };
    // An empty tag and the text "NONE" count as the same colour, so a group holding both still
    // shows one badge instead of the mixed label.
    auto tag_of = [](const OrderPiece& p) { return p.tag.empty() ? std::string("NONE") : p.tag; };
    if (all_same(tag_of))
        cell(0)->lay()->addWidget(badge_for_tag(tag_of(first), cell(0)));
    else
        cell(0)->lay()->addWidget(cell_label(to_q("混色"), cell(0), QStringLiteral("color:#7C3AED;")));
    if (ed) cell(0)->on_click = [this, g] { edit_group_color(g); };

    auto* toggle = new QPushButton(expanded_groups_.count(g.gid()) ? to_q("▼") : to_q("▸"), cell(1));
    toggle->setObjectName(QStringLiteral("group_toggle"));
    toggle->setFixedSize(30, 30);
    toggle->setFont(QFont(QStringLiteral("Arial"), 15, QFont::Bold));
    toggle->setStyleSheet(
        QStringLiteral("QPushButton{background:white;color:#1D4ED8;border:1px solid #93C5FD;}"));
    const GroupId gid = g.gid();
    connect(toggle, &QPushButton::clicked, this, [this, gid] { toggle_group(gid); });
    cell(1)->lay()->addWidget(toggle);
    cell(1)->lay()->addWidget(
        cell_label(to_q(first.item), cell(1), QStringLiteral("color:#1E3A8A;font-weight:bold;")), 1);
    auto* pill =
        cell_label(to_q("×" + std::to_string(n)), cell(1),
                   QStringLiteral("color:white;background:#2563EB;border-radius:10px;font-weight:bold;"));
    pill->setObjectName(QStringLiteral("group_pill"));
    pill->setFixedSize(40, 22);
    cell(1)->lay()->addWidget(pill);
    cell(2)->lay()->addWidget(cell_label(to_q(first.method), cell(2)));
    cell(3)->lay()->addWidget(cell_label(
        all_same([](const OrderPiece& p) { return p.pattern; }) ? to_q(first.pattern) : to_q("(多種)"),
        cell(3)));
    // Price and subtotal start empty. refresh_group_header() writes their text, both here and when
    // it is called later for a changed piece, so the formatting lives in one place.
    auto* price = cell_label(QString(), cell(4));
    price->setObjectName(QStringLiteral("group_price"));
    cell(4)->lay()->addWidget(price);
    auto* sub = cell_label(QString(), cell(6), QStringLiteral("font-weight:bold;"));
    sub->setObjectName(QStringLiteral("group_subtotal"));
    cell(6)->lay()->addWidget(sub);
    // Must come before the refresh below, which finds the two labels through this map and returns
    // without writing if the group has no entry.
    group_labels_[gid] = {price, sub};
    refresh_group_header(g.indices.front());

    if (ed) {
        auto* minus = new QPushButton(to_q("－"), cell(5));
        minus->setObjectName(QStringLiteral("group_minus"));
        minus->setFixedSize(26, 26);
        minus->setStyleSheet(
            QStringLiteral("QPushButton{background:transparent;color:#C62828;border:none;}"));
        connect(minus, &QPushButton::clicked, this, [this, g] { remove_group_piece(g); });
        auto* plus = new QPushButton(to_q("＋"), cell(5));
        plus->setObjectName(QStringLiteral("group_plus"));
        plus->setFixedSize(26, 26);
        plus->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:#1565C0;border:none;}"));
        // The plus button models the new piece on the last one of the group, while minus hands
        // over the whole group and leaves the choice of piece to remove_group_piece().
        const size_t last = g.indices.back();
        connect(plus, &QPushButton::clicked, this, [this, last] { add_piece_like(last); });
        cell(5)->lay()->addWidget(minus);
        cell(5)->lay()->addWidget(
            cell_label(QString::number(n), cell(5), QStringLiteral("color:#1E40AF;font-weight:bold;")));
        cell(5)->lay()->addWidget(plus);
    } else {
        cell(5)->lay()->addWidget(cell_label(to_q("×" + std::to_string(n)), cell(5),
                                             QStringLiteral("color:#1E40AF;font-weight:bold;")));
    }

    // An expanded group gets a hint instead of the shared summary field, because its pieces are
    // then edited one by one in their own rows.
    if (expanded_groups_.count(gid)) {
        cell(7)->lay()->addWidget(cell_label(to_q("展開中:下方每件可個別編輯"), cell(7),
                                             QStringLiteral("color:#6B7280;font-size:11pt;")));
    } else {
        auto* e = new QLineEdit(cell(7));
        e->setObjectName(QStringLiteral("group_summary"));
        e->setStyleSheet(QStringLiteral("QLineEdit{background:white;border:1px solid #B0BEC5;}"));
        // The shared text is filled in only when all pieces agree. With differing summaries the
        // field stays empty and the placeholder says so, rather than showing the first piece's
        // text as if it held for all.
        const bool same = all_same([](const OrderPiece& p) { return p.summary; });
        if (same) {
            e->setText(to_q(first.summary));
            e->setPlaceholderText(to_q("整組共用摘要…"));
        } else {
            e->setPlaceholderText(to_q("各件不同,可展開改"));
        }
        // Remembers the text as drawn. editingFinished also fires when the field merely loses
        // focus, and without this comparison a pass through the empty field of a mixed group would
        // overwrite each piece's own summary with nothing.
        const QString filled = e->text();
        connect(e, &QLineEdit::editingFinished, this, [this, e, g, filled] {
            if (e->text() == filled) return;
            save_group_summary(g, from_q(e->text()));
            render_items();
        });
        e->setContextMenuPolicy(Qt::CustomContextMenu);
        // A condition picked from the menu goes straight to the whole group through the callback,
        // without passing through the field's editingFinished handler.
        connect(e, &QLineEdit::customContextMenuRequested, this, [this, e, g] {
            show_condition_menu(e, [this, g](const std::string& t) {
                save_group_summary(g, t);
                render_items();
            });
        });
        cell(7)->lay()->addWidget(e);
    }
    // Counts pieces that have at least one photo, not the photos themselves: three pieces with 2,
    // 0 and 1 photos give 2/3. A piece without an id is never counted, since photos are looked up
    // by that id.
    int shot = 0;
    for (size_t i : g.indices)
        if (auto it = photos.find(items[i].piece_uid);
            !items[i].piece_uid.empty() && it != photos.end() && it->second > 0)
            ++shot;
    cell(8)->lay()->addWidget(
        cell_label(to_q("已拍 " + std::to_string(shot) + "/" + std::to_string(n)), cell(8),
                   shot > 0 ? QStringLiteral("color:#0288D1;") : QStringLiteral("color:#9CA3AF;")));
    if (ed) {
        auto* del = shell::make_button(
            cell(9), to_q("刪整組"), QStringLiteral("delete"), QStringLiteral("sm"), {},
            [this, g] { del_group(g); }, 56,
            shell::ButtonOptions{to_q(config::theme().WARN_COLOR), QStringLiteral("white"),
                                 QStringLiteral("#B71C1C"), 32, 11, 4});
        del->setObjectName(QStringLiteral("group_delete"));
        cell(9)->lay()->addWidget(del);
    }
    row_frames.push_back(row);
}

// Takes the index of any piece in the group and updates only the two labels, without redrawing the
// row. The groups are worked out afresh from the current pieces, so prices and membership are up
// to date. Nothing happens when no group contains the index or when the group has no labels
// registered.
void OrderPage::refresh_group_header(size_t idx) {
    for (const auto& g : group_items(session_.pieces().items)) {
        if (std::find(g.indices.begin(), g.indices.end(), idx) == g.indices.end()) continue;
        auto it = group_labels_.find(g.gid());
        if (it == group_labels_.end()) return;
        // The limits start at the opposite extremes so that the first piece replaces both. Prices
        // 80 and 120 with subtotals 80 and 240 end as "$80~$120" and "$320".
        int64_t lo = INT64_MAX, hi = INT64_MIN, sum = 0;
        for (size_t i : g.indices) {
            lo = std::min(lo, session_.pieces().items[i].price);
            hi = std::max(hi, session_.pieces().items[i].price);
            sum = money_add(sum, session_.pieces().items[i].subtotal);
        }
        auto [price, sub] = it->second;
        if (lo == hi) {
            price->setText(to_q("$" + std::to_string(lo)));
            // Clears the grey that an earlier price range may have left on the label.
            price->setStyleSheet(QString());
        } else {
            price->setText(to_q("$" + std::to_string(lo) + "~$" + std::to_string(hi)));
            price->setStyleSheet(QStringLiteral("color:#6B7280;"));
        }
        sub->setText(to_q("$" + std::to_string(sum)));
        return;
    }
}

}  // namespace tw::ui
