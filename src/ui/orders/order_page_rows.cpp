// The intake page's piece list: piece rows, badges and the condition menu.
#include <spdlog/spdlog.h>

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/live_scale.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/widgets.h"
#include "store/color_tags.h"
#include "store/config.h"
#include "store/money.h"
#include "store/settings_file.h"
#include "store/settings_values.h"
#include "ui/orders/column_header.h"
#include "ui/orders/order_cells.h"
#include "ui/orders/order_page.h"

namespace tw::ui {
namespace {

std::vector<std::string> condition_tags() {
    std::vector<std::string> out;
    const SettingsRead s = read_ui_settings_checked();
    if (s.status != SettingsReadStatus::ok) return out;
    for (const auto& t : setting_array(s.data, "condition_tags")) {
        std::string v = t.is_string() ? t.get<std::string>() : t.dump();
        QString q = to_q(v).trimmed();
        if (!q.isEmpty()) out.push_back(from_q(q));
    }
    return out;
}

}  // namespace

// ---- the list ----

QFrame* OrderPage::new_row_frame(const QString& bg, const QString& border, int height) {
    auto* row = new QFrame(list_body_);
    row->setObjectName(QStringLiteral("piece_row"));
    row->setFixedHeight(height);
    row->setStyleSheet(QStringLiteral("#piece_row{background:%1;border:1px solid %2;}").arg(bg, border));
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    for (int i = 0; i < COLUMNS; ++i) lay->addWidget(new Cell(row));
    apply_row_weights(row, current_weights_);
    list_layout_->insertWidget(list_layout_->count() - 1, row);
    return row;
}

void OrderPage::render_items() {
    // Rows go after the current event: a row's own entry may be the caller.
    while (list_layout_->count() > 1) {
        QLayoutItem* it = list_layout_->takeAt(0);
        if (QWidget* w = it->widget()) {
            for (auto* e : w->findChildren<QLineEdit*>()) e->blockSignals(true);
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    row_frames.clear();
    group_labels_.clear();
    const auto photos = get_photo_counts_by_item();
    const bool ed = editable();
    int running = 0;
    for (const auto& g : group_items(session_.pieces().items)) {
        if (g.indices.size() >= 2) {
            render_group_header(g, photos, ed);
            ++running;
            if (expanded_groups_.count(g.gid())) {
                int no = 1;
                for (size_t idx : g.indices) render_piece_row(idx, no++, running++, photos, ed);
                auto* sep = new QFrame(list_body_);
                sep->setObjectName(QStringLiteral("group_separator"));
                sep->setFixedHeight(3);
                sep->setStyleSheet(QStringLiteral("background:#94A3B8;"));
                auto* holder = new QWidget(list_body_);
                auto* hv = new QVBoxLayout(holder);
                hv->setContentsMargins(0, 4, 0, 7);
                hv->addWidget(sep);
                list_layout_->insertWidget(list_layout_->count() - 1, holder);
            }
        } else {
            render_piece_row(g.indices.front(), 0, running++, photos, ed);
        }
    }
}

QWidget* OrderPage::badge_for_tag(const std::string& tag, QWidget* parent) {
    auto [c1, c2] = parse_color_tag(tag);
    auto code = [this](const std::string& name) -> QString {
        if (name == "NONE") return QStringLiteral("NONE");
        auto it = colors_map_.find(name);
        return to_q(it == colors_map_.end() ? "#FFFFFF" : it->second);
    };
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("color_badge"));
    l->setToolTip(to_q(tag));
    QString c2_hex, c2_name;
    if (c2 && !c2->empty()) {
        c2_hex = code(*c2);
        c2_name = to_q(*c2);
    }
    // Drawn again at each change of the interface scale.
    shell::set_scaled_pixmap(l, [this, c1_hex = code(c1), c1_name = to_q(c1), c2_hex, c2_name](double scale) {
        return get_color_badge(c1_hex, c1_name, c2_hex, c2_name, scale);
    });
    l->setScaledContents(false);
    return l;
}

QPixmap OrderPage::get_color_badge(const QString& c1_hex, const QString& c1_name, const QString& c2_hex,
                                   const QString& c2_name, double scale) {
    const QString key =
        c1_hex + u'_' + c1_name + u'|' + c2_hex + u'_' + c2_name + u'@' + QString::number(scale);
    if (auto it = color_icons_.find(key); it != color_icons_.end()) return it->second;
    const int w = static_cast<int>(std::lround(130 * scale));
    const int h = static_cast<int>(std::lround(36 * scale));
    QPixmap pm(w, h);
    pm.fill(Qt::white);
    QPainter p(&pm);
    QFont f(to_q(shell::FONT_FAMILY));
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(15 * scale))));
    f.setBold(true);
    p.setFont(f);
    auto fill_of = [](const QString& hex) {
        return hex == QStringLiteral("NONE") ? QColor(Qt::white) : QColor(hex);
    };
    auto pen_of = [](const QString& hex) {
        if (hex == QStringLiteral("NONE")) return QColor(Qt::black);
        return QColor(to_q(text_color_for_bg(from_q(hex))));
    };
    auto name_of = [](const QString& n) { return n == QStringLiteral("NONE") ? to_q("無選取") : n; };
    if (!c2_hex.isEmpty()) {
        const int half = w / 2;
        const QRect left(0, 0, half, h);
        const QRect right(half, 0, w - half, h);
        p.fillRect(left, fill_of(c1_hex));
        p.fillRect(right, fill_of(c2_hex));
        p.setPen(pen_of(c1_hex));
        p.drawText(left, Qt::AlignCenter, name_of(c1_name).left(3));
        p.setPen(pen_of(c2_hex));
        p.drawText(right, Qt::AlignCenter, name_of(c2_name).left(3));
        p.setPen(QColor(QStringLiteral("#999")));
        p.drawLine(half, 0, half, h - 1);
    } else {
        p.fillRect(pm.rect(), fill_of(c1_hex));
        p.setPen(pen_of(c1_hex));
        p.drawText(pm.rect(), Qt::AlignCenter, name_of(c1_name));
    }
    p.setPen(QColor(QStringLiteral("#AAA")));
    p.drawRect(0, 0, w - 1, h - 1);
    p.end();
    color_icons_[key] = pm;
    return pm;
}

QString OrderPage::row_background(size_t idx, int running) const {
    if (selected_idx_ >= 0 && static_cast<size_t>(selected_idx_) == idx) return sel_bg_color_;
    return running % 2 == 0 ? QStringLiteral("#FFFFFF") : QStringLiteral("#F5F5F5");
}

void OrderPage::render_piece_row(size_t idx, int piece_no, int running,
                                 const std::map<std::string, int>& photos, bool ed) {
    const OrderPiece& p = session_.pieces().items[idx];
    auto* row = new_row_frame(row_background(idx, running), QStringLiteral("#E5E7EB"), 45);
    row->setProperty("piece_index", static_cast<int>(idx));
    row->setProperty("running", running);
    auto cell = [row](int i) { return static_cast<Cell*>(row->layout()->itemAt(i)->widget()); };
    auto select = [this, idx] { select_row(static_cast<int>(idx)); };
    for (int i = 0; i < COLUMNS; ++i) cell(i)->on_click = select;
    const bool master = p.is_bag_master();
    if (!master) {
        cell(0)->lay()->addWidget(badge_for_tag(p.tag.empty() ? "NONE" : p.tag, cell(0)));
        if (ed) cell(0)->on_click = [this, idx] { edit_item_color(idx); };
    }
    if (piece_no > 0)
        cell(1)->lay()->addWidget(cell_label(to_q("第" + std::to_string(piece_no) + "件"), cell(1),
                                             QStringLiteral("color:#1E40AF;")));
    else
        cell(1)->lay()->addWidget(cell_label(to_q(p.item), cell(1), QStringLiteral("color:#1F2937;")));
    cell(2)->lay()->addWidget(cell_label(to_q(p.method), cell(2)));
    cell(3)->lay()->addWidget(cell_label(to_q(p.pattern), cell(3)));
    if (ed && !master) cell(3)->on_click = [this, idx] { edit_item_color(idx); };

    auto* price = new QLineEdit(QString::number(p.price), cell(4));
    price->setObjectName(QStringLiteral("price_entry"));
    price->setValidator(shell::get_money_validator(price));
    price->setAlignment(Qt::AlignCenter);
    price->setEnabled(ed);
    price->setStyleSheet(
        ed ? QStringLiteral("QLineEdit{background:#FFFDE7;color:#1F2937;border:1px solid #FFCC80;}")
           : QStringLiteral("QLineEdit{background:#F5F5F5;color:#6B7280;border:1px solid #E5E7EB;}"));
    cell(4)->lay()->addWidget(price);
    auto* sub =
        cell_label(to_q("$" + std::to_string(p.subtotal)), cell(6), QStringLiteral("font-weight:bold;"));
    sub->setObjectName(QStringLiteral("subtotal"));
    connect(price, &QLineEdit::textEdited, this, [this, idx, sub](const QString& t) {
        set_piece_price(idx, t);
        if (idx < session_.pieces().items.size())
            sub->setText(to_q("$" + std::to_string(session_.pieces().items[idx].subtotal)));
    });
    connect(price, &QLineEdit::editingFinished, this, [this, idx, price, sub] {
        set_piece_price(idx, price->text());
        if (idx < session_.pieces().items.size())
            sub->setText(to_q("$" + std::to_string(session_.pieces().items[idx].subtotal)));
        refresh_group_header(idx);
    });

    if (piece_no > 0) {
        cell(5)->lay()->addWidget(cell_label(to_q("1 件"), cell(5), QStringLiteral("color:#6B7280;")));
    } else if (ed && !master) {
        cell(5)->lay()->addWidget(cell_label(QStringLiteral("1"), cell(5)));
        auto* plus = new QPushButton(to_q("＋"), cell(5));
        plus->setObjectName(QStringLiteral("piece_plus"));
        plus->setFixedSize(30, 28);
        plus->setStyleSheet(QStringLiteral(
            "QPushButton{background:#E3F2FD;color:#1565C0;border:1px solid #90CAF9;border-radius:6px;}"));
        connect(plus, &QPushButton::clicked, this, [this, idx] { add_piece_like(idx); });
        cell(5)->lay()->addWidget(plus);
    } else {
        cell(5)->lay()->addWidget(
            cell_label(QString::number(p.qty), cell(5), QStringLiteral("color:#6B7280;")));
    }
    cell(6)->lay()->addWidget(sub);

    auto* e = new QLineEdit(to_q(p.summary), cell(7));
    e->setObjectName(QStringLiteral("summary_entry"));
    e->setStyleSheet(QStringLiteral("QLineEdit{background:white;border:1px solid #B0BEC5;}"));
    connect(e, &QLineEdit::textEdited, this,
            [this, idx](const QString& t) { save_summary(idx, from_q(t), false); });
    connect(e, &QLineEdit::editingFinished, this, [this, idx, e] { save_summary(idx, from_q(e->text())); });
    e->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(e, &QLineEdit::customContextMenuRequested, this, [this, idx, e] {
        show_condition_menu(e, [this, idx](const std::string& t) { save_summary(idx, t); });
    });
    cell(7)->lay()->addWidget(e);

    const int n = p.piece_uid.empty() ? 0 : (photos.count(p.piece_uid) ? photos.at(p.piece_uid) : 0);
    if (!master) {
        if (ed) {
            auto* cam = shell::make_button(
                cell(8), n > 0 ? QStringLiteral(" %1").arg(n) : QString(), QStringLiteral("default"),
                QStringLiteral("sm"), {}, [this, idx, piece_no] { capture_piece_photo(idx, piece_no); },
                n > 0 ? 48 : 40,
                shell::ButtonOptions{n > 0 ? QStringLiteral("#E1F5FE") : QStringLiteral("transparent"),
                                     QStringLiteral("#0277BD"),
                                     QStringLiteral("#B3E5FC"),
                                     30,
                                     {},
                                     8});
            cam->setIcon(QIcon(shell::get_local_emoji(to_q("📸"), 16)));
            cam->setObjectName(QStringLiteral("photo_button"));
            cell(8)->lay()->addWidget(cam);
        } else if (n > 0) {
            auto* view = shell::make_button(
                cell(8), to_q("照片 " + std::to_string(n)), QStringLiteral("primary"), QStringLiteral("sm"),
                {}, [this, idx] { view_item_photos(idx); }, 62,
                shell::ButtonOptions{QStringLiteral("#0288D1"), QStringLiteral("white"),
                                     QStringLiteral("#01579B"), 30, 10, 6});
            view->setObjectName(QStringLiteral("photo_view_button"));
            cell(8)->lay()->addWidget(view);
        }
    }
    if (ed) {
        auto* del = shell::make_button(
            cell(9), to_q("刪除"), QStringLiteral("delete"), QStringLiteral("sm"), {},
            [this, idx] { on_click_del(idx); }, 56,
            shell::ButtonOptions{to_q(config::theme().WARN_COLOR), QStringLiteral("white"),
                                 QStringLiteral("#B71C1C"), 32, 11, 4});
        del->setObjectName(QStringLiteral("piece_delete"));
        cell(9)->lay()->addWidget(del);
    } else if (!master) {
        auto* prt = shell::make_button(
            cell(9), to_q("列印"), QStringLiteral("default"), QStringLiteral("sm"), to_q("🖨️"),
            [this, idx] { reprint_piece_menu(idx); }, 64, shell::ButtonOptions{{}, {}, {}, 30, 10, 6});
        prt->setObjectName(QStringLiteral("piece_print"));
        cell(9)->lay()->addWidget(prt);
    }
    row_frames.push_back(row);
}

void OrderPage::select_row(int idx) {
    selected_idx_ = idx;
    for (QFrame* row : row_frames) {
        const QVariant pi = row->property("piece_index");
        if (!pi.isValid()) continue;
        const QString bg = row_background(static_cast<size_t>(pi.toInt()), row->property("running").toInt());
        row->setStyleSheet(QStringLiteral("#piece_row{background:%1;border:1px solid #E5E7EB;}").arg(bg));
    }
}

void OrderPage::show_condition_menu(QLineEdit* entry, std::function<void(const std::string&)> commit) {
    const auto tags = condition_tags();
    if (tags.empty()) return;
    QMenu menu(this);
    QFont f(to_q(shell::FONT_FAMILY));
    f.setPointSize(11);
    menu.setFont(f);
    for (const auto& t : tags) {
        menu.addAction(to_q(t), [entry, t, commit] {
            const QString cur = entry->text().trimmed();
            const QString next = cur.isEmpty() ? to_q(t) : cur + QStringLiteral(" ") + to_q(t);
            entry->setText(next);
            commit(from_q(next));
        });
    }
    menu.exec(QCursor::pos());
}

}  // namespace tw::ui
