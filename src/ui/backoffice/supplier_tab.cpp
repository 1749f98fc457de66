/*
 * Shows suppliers as a paged, searchable column of cards and edits them in a popup, with
 * suppliers:: functions doing the reading and writing. Each list refresh goes through
 * load_suppliers(), which counts the matches for sup_search, lets the shared ListPager turn that
 * count into a window, and builds one card per supplier in it. Pinning, deleting and saving write
 * to the database first and then call load_suppliers(), so the cards are rebuilt from stored data
 * rather than patched. SupplierEditor works on its own widgets and reaches the tab again only
 * after a successful save. The export reads the directory separately from the list on screen.
 */
#include "ui/backoffice/supplier_tab.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/theme_color.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "ui/backoffice/list_pager.h"
#include "ui/common/detail_panel.h"

namespace tw::ui {
namespace {

// A plain-text label with an emoji image at its left.
QLabel* image_label(QWidget* parent, const char* emoji, const QString& text, const QString& style,
                    int px = 16) {
    // The label starts empty because set_text_with_image() supplies both the text and the picture.
    // Callers begin their text with a space, which keeps it apart from the image.
    auto* l = plain_label_q(parent, QString(), style);
    shell::ui_emoji::set_text_with_image(l, text,
                                         shell::get_local_emoji(QString::fromUtf8(emoji), QSize(px, px)));
    return l;
}

}  // namespace

// Builds the toolbar and an empty scrolling list. No supplier is read here, so load_suppliers()
// has to be called before cards appear. The pager is kept as a plain pointer and used without a
// null check, so it must be valid whenever the list loads.
SupplierTab::SupplierTab(QWidget* parent, DatabaseManager& db, ListPager* pager)
    : QWidget(parent), db_(db), pager_(pager) {
    setObjectName(QStringLiteral("supplier_tab"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(10);

    auto* bar = new QHBoxLayout();
    auto* add =
        shell::make_button(this, QStringLiteral("新增廠商"), QStringLiteral("add"), QStringLiteral("sm"),
                           QStringLiteral("➕"), [this] { manage_supplier_dialog(std::nullopt); });
    add->setObjectName(QStringLiteral("btn_add_supplier"));
    bar->addWidget(add);
    search_entry = new QLineEdit(this);
    search_entry->setObjectName(QStringLiteral("supplier_search"));
    search_entry->setFixedWidth(260);
    search_entry->setPlaceholderText(QStringLiteral("搜尋廠商名稱 / 電話 / 品項..."));
    connect(search_entry, &QLineEdit::returnPressed, this, [this] { search(); });
    bar->addWidget(search_entry);
    auto* go = shell::make_button(
        this, QStringLiteral("搜尋"), QStringLiteral("info"), QStringLiteral("sm"), QString(),
        [this] { search(); }, 70);
    go->setObjectName(QStringLiteral("btn_supplier_search"));
    bar->addWidget(go);
    bar->addStretch(1);
    lay->addLayout(bar);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("supplier_frame"));
    frame->setStyleSheet(QStringLiteral(
        "QFrame#supplier_frame{background:white;border:1px solid #B0BEC5;border-radius:8px;}"));
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(1, 1, 1, 1);
    auto* scroll = new QScrollArea(frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_host_ = new QWidget(scroll);
    list_host_->setObjectName(QStringLiteral("supplier_list"));
    list_host_->setStyleSheet(QStringLiteral("QWidget#supplier_list{background:white;}"));
    list_lay_ = new QVBoxLayout(list_host_);
    list_lay_->setContentsMargins(10, 8, 10, 8);
    list_lay_->setSpacing(16);
    // This stretch stays the last entry of the layout for the life of the tab. It pushes the cards
    // to the top when they don't fill the area, and load_suppliers() relies on it when working out
    // where to insert.
    list_lay_->addStretch(1);
    scroll->setWidget(list_host_);
    fl->addWidget(scroll);
    lay->addWidget(frame, 1);
}

void SupplierTab::search() {
    // The submitted text is stored apart from the entry, so reloads after a pin, delete or save
    // keep the last submitted filter, even if the user has since typed something else without
    // searching.
    sup_search = from_q(search_entry->text().trimmed());
    // A new filter may match fewer suppliers than the old one, so a page number from the previous
    // result could lie past the end. Going back to page 1 avoids that.
    pager_->page = 1;
    load_suppliers();
}

void SupplierTab::load_suppliers() {
    for (QFrame* c : cards) {
        list_lay_->removeWidget(c);
        // The reload can be running inside a click on one of these cards: the pin button calls
        // toggle_supplier_pin(), which reloads at once. Deleting the card directly would destroy
        // the button while its handler is still on the stack, so deletion waits for the event
        // loop.
        c->deleteLater();
    }
    cards.clear();
    // The count must use the same search text as the list call below, otherwise the limit and
    // offset would be worked out for a different result set.
    const auto win = pager_->apply(suppliers::count(db_, sup_search));
    for (const auto& s : suppliers::list(db_, sup_search, win.limit, win.offset)) {
        QFrame* card = build_card(s);
        // Inserting at count() - 1 puts the card just before the trailing stretch. With two cards
        // present the layout holds three entries, so the third card goes in at index 2 and the
        // order of the query is kept.
        list_lay_->insertWidget(list_lay_->count() - 1, card);
        cards.push_back(card);
    }
}

// Builds one card from top to bottom: heading with buttons, contact line, item grid, note. Parts
// without data are left out. The card is parented to list_host_, but the caller has to place it in
// the layout and record it in cards.
QFrame* SupplierTab::build_card(const suppliers::Supplier& s) {
    const bool pinned = s.is_pinned != 0;
    const QString border = pinned ? shell::theme_color() : QStringLiteral("#E0E0E0");
    auto* card = new QFrame(list_host_);
    card->setObjectName(QStringLiteral("supplier_card"));
    // The rule names the object because QLabel derives from QFrame; a bare QFrame selector would
    // draw the border around each label in the card too. A pinned card gets a 2px border in the
    // theme colour, others 1px grey.
    card->setStyleSheet(QStringLiteral("QFrame#supplier_card{background:#F9FAFB;border:%1px solid %2;"
                                       "border-radius:10px;}")
                            .arg(pinned ? 2 : 1)
                            .arg(border));
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(14, 10, 14, 10);
    lay->setSpacing(6);

    auto* head = new QHBoxLayout();
    auto* name = image_label(
        card, "🏢", QStringLiteral(" ") + to_q(s.name),
        QStringLiteral("font-size:18pt;font-weight:bold;color:%1;").arg(shell::theme_color()), 22);
    name->setObjectName(QStringLiteral("supplier_name"));
    head->addWidget(name);
    if (!s.phone.empty())
        head->addWidget(
            image_label(card, "📞", QStringLiteral(" ") + to_q(s.phone), QStringLiteral("color:#4B5563;")));
    head->addStretch(1);
    // The button handlers capture the supplier by value. The reference s belongs to the loop in
    // load_suppliers() and is gone by the time somebody clicks.
    auto* edit = shell::make_button(
        card, QStringLiteral("編輯"), QStringLiteral("edit"), QStringLiteral("sm"), QString(),
        [this, s] { manage_supplier_dialog(s); }, 60);
    edit->setObjectName(QStringLiteral("btn_edit_supplier"));
    head->addWidget(edit);
    auto* del = shell::make_button(
        card, QStringLiteral("刪除"), QStringLiteral("danger"), QStringLiteral("sm"), QString(),
        [this, s] { delete_supplier(s); }, 60);
    del->setObjectName(QStringLiteral("btn_delete_supplier"));
    head->addWidget(del);
    shell::ButtonOptions pin_look;
    pin_look.bg = pinned ? QStringLiteral("#E3F2FD") : QStringLiteral("transparent");
    pin_look.fg = border;
    pin_look.hover = QStringLiteral("#E3F2FD");
    // The handler passes the flag as it was when the card was drawn, and toggle_pin() receives it
    // as the current state. The reload after the toggle gives the new button the fresh value.
    auto* pin = shell::make_button(
        card, QString(), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("📌"),
        [this, id = s.id, flag = s.is_pinned] { toggle_supplier_pin(id, flag); }, 32, pin_look);
    pin->setObjectName(QStringLiteral("btn_pin_supplier"));
    pin->setFixedSize(32, 32);
    head->addWidget(pin);
    lay->addLayout(head);

    auto* contact = new QHBoxLayout();
    const QString grey = QStringLiteral("color:#4B5563;");
    if (!s.line_id.empty())
        contact->addWidget(image_label(card, "💬", QStringLiteral(" LINE: ") + to_q(s.line_id), grey));
    if (!s.email.empty())
        contact->addWidget(image_label(card, "✉️", QStringLiteral(" Email: ") + to_q(s.email), grey));
    if (!s.address.empty())
        contact->addWidget(image_label(card, "📍", QStringLiteral(" 地址: ") + to_q(s.address), grey));
    contact->addStretch(1);
    // The stretch alone makes the count 1, so only a larger count means that at least one contact
    // field was added; LINE plus address, for example, gives 3. An unused layout has no parent yet
    // and must be deleted by hand, while addLayout() hands a used one over to the card.
    if (contact->count() > 1)
        lay->addLayout(contact);
    else
        delete contact;

    const auto items = suppliers::read_items(s.items_desc);
    if (!items.empty()) {
        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(12);
        for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
        // Items past MAX_ITEMS are not drawn on the card, though they remain in the stored text.
        // Cells fill row by row in three columns: item index 7 lands in row 7 / 3 = 2, column 7 %
        // 3 = 1.
        for (size_t i = 0; i < items.size() && i < suppliers::MAX_ITEMS; ++i) {
            auto* cell = new QHBoxLayout();
            auto* n =
                plain_label_q(card, QStringLiteral("• ") + to_q(suppliers::card_item_name(items[i].name)),
                              QStringLiteral("color:#1F2937;"));
            n->setObjectName(QStringLiteral("supplier_item"));
            n->setFixedWidth(180);
            cell->addWidget(n);
            // An item without a price gets no price label, so no lone dollar sign appears. The
            // fixed widths of name and price keep the prices lined up down a column.
            if (!items[i].price.empty()) {
                auto* p = plain_label_q(card, QStringLiteral("$") + to_q(items[i].price),
                                        QStringLiteral("color:#D32F2F;font-weight:bold;"));
                p->setObjectName(QStringLiteral("supplier_price"));
                p->setFixedWidth(70);
                p->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                cell->addWidget(p);
            }
            cell->addStretch(1);
            grid->addLayout(cell, static_cast<int>(i / 3), static_cast<int>(i % 3));
        }
        lay->addLayout(grid);
    }
    if (!s.note.empty()) {
        auto* n = plain_label_q(card, QStringLiteral("備註: ") + to_q(s.note),
                                QStringLiteral("font-size:13pt;color:#6B7280;"));
        shell::wrap_text(n);
        lay->addWidget(n);
    }
    return card;
}

// The list is reloaded on failure as well, which brings the cards back in line with what the
// database holds.
void SupplierTab::toggle_supplier_pin(int64_t id, int64_t current_flag) {
    const Outcome r = suppliers::toggle_pin(db_, id, current_flag);
    if (!r.ok) shell::show_toast(this, to_q(r.message));
    load_suppliers();
}

void SupplierTab::manage_supplier_dialog(const std::optional<suppliers::Supplier>& row) {
    new SupplierEditor(this, db_, row);
}

// Asks for confirmation, then deletes from a timer 50 ms after the dialog's callback instead of
// inside it. Id and name are copied because row may belong to a card that a reload has removed by
// then. The tab itself is held through a QPointer and checked again when the timer fires, since it
// may be destroyed in between.
void SupplierTab::delete_supplier(const suppliers::Supplier& row) {
    QPointer<SupplierTab> self(this);
    new shell::UnifiedDialog(
        this, QStringLiteral("刪除確認"),
        QStringLiteral("確定要刪除廠商「%1」嗎？\n此操作無法復原。").arg(to_q(row.name)),
        QStringLiteral("confirm"), [self, id = row.id, name = row.name] {
            QTimer::singleShot(50, self, [self, id, name] {
                if (!self) return;
                const Outcome r = suppliers::delete_supplier(self->db_, id);
                self->load_suppliers();
                shell::show_toast(
                    self, r.ok ? QStringLiteral("已刪除廠商「%1」").arg(to_q(name)) : to_q(r.message));
            });
        });
}

// Fills the export description with the whole directory: neither sup_search nor the pager's window
// is applied. Headings, widths, styles and the cells of each row are matched by position, eight of
// each, so a new column has to be added at the same place in all four.
ExportJob SupplierTab::export_job() {
    ExportJob job;
    job.title = "《 廠商名冊 》";
    job.sheet_name = "廠商名冊";
    job.file_prefix = "廠商名冊";
    job.empty_toast = "目前尚無任何廠商資料可供匯出";
    job.headings = {"編號",         "廠商名稱", "聯絡電話",       "LINE ID",
                    "信箱 (Email)", "地址",     "供應品項與價格", "備註"};
    job.widths = {10, 20, 18, 18, 25, 35, 45, 30};
    using S = sheet::ColumnStyle;
    job.styles = {S::centred, S::left, S::centred,      S::centred,
                  S::left,    S::left, S::left_wrapped, S::left_wrapped};
    for (const auto& s : suppliers::list(db_, ""))
        job.rows.push_back({s.id, s.name, s.phone, s.line_id, s.email, s.address,
                            suppliers::export_items_text(s.items_desc), s.note});
    return job;
}

// ------------------------------------------------------------------ editor

SupplierEditor::SupplierEditor(SupplierTab* tab, DatabaseManager& db,
                               const std::optional<suppliers::Supplier>& row)
    : BasePopup(tab, row ? QStringLiteral("編輯廠商") : QStringLiteral("新增廠商"), 720, 680),
      tab_(tab),
      db_(db) {
    setObjectName(QStringLiteral("SupplierEditor"));
    // id_ stays empty for a new supplier, and save() passes it on as is. It is the only thing that
    // ties the popup to an existing record.
    if (row) id_ = row->id;
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(20, 12, 20, 12);
    lay->setSpacing(8);
    lay->addWidget(image_label(
        this, "🏢", QStringLiteral(" ") + windowTitle(),
        QStringLiteral("font-size:18pt;font-weight:bold;color:%1;").arg(shell::theme_color()), 22));

    auto* form = new QGridLayout();
    auto entry = [&](const char* obj, int width) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromUtf8(obj));
        e->setFixedWidth(width);
        return e;
    };
    name = entry("sup_name", 200);
    phone = entry("sup_phone", 200);
    line_id = entry("sup_line_id", 200);
    email = entry("sup_email", 200);
    address = entry("sup_address", 500);
    note = entry("sup_note", 500);
    form->addWidget(plain_label_q(this, QStringLiteral("廠商名稱*:")), 0, 0);
    form->addWidget(name, 0, 1);
    form->addWidget(plain_label_q(this, QStringLiteral("聯絡電話:")), 0, 2);
    form->addWidget(phone, 0, 3);
    form->addWidget(plain_label_q(this, QStringLiteral("LINE ID:")), 1, 0);
    form->addWidget(line_id, 1, 1);
    form->addWidget(plain_label_q(this, QStringLiteral("信箱 (Email):")), 1, 2);
    form->addWidget(email, 1, 3);
    form->addWidget(plain_label_q(this, QStringLiteral("地址:")), 2, 0);
    form->addWidget(address, 2, 1, 1, 3);
    form->addWidget(plain_label_q(this, QStringLiteral("備註:")), 3, 0);
    form->addWidget(note, 3, 1, 1, 3);
    lay->addLayout(form);

    lay->addWidget(plain_label_q(this, QStringLiteral("供應品項與價格清單 (最多 15 項):"),
                                 QStringLiteral("font-weight:bold;")));
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("items_panel"));
    panel->setStyleSheet(QStringLiteral("QFrame#items_panel{background:#F9FAFB;border-radius:8px;}"));
    auto* pl = new QVBoxLayout(panel);
    auto* scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(scroll);
    rows_lay_ = new QVBoxLayout(host);
    rows_lay_->setContentsMargins(4, 4, 4, 4);
    // As in the supplier list, the trailing stretch must exist before the first add_item_row()
    // call, which inserts at count() - 1.
    rows_lay_->addStretch(1);
    scroll->setWidget(host);
    pl->addWidget(scroll, 1);
    auto* add = shell::make_button(panel, QStringLiteral("新增一行品項"), QStringLiteral("add"),
                                   QStringLiteral("sm"), QStringLiteral("➕"), [this] { add_item_row(); });
    add->setObjectName(QStringLiteral("btn_add_item_row"));
    pl->addWidget(add, 0, Qt::AlignLeft);
    lay->addWidget(panel, 1);

    if (row) {
        name->setText(to_q(row->name));
        phone->setText(to_q(row->phone));
        line_id->setText(to_q(row->line_id));
        email->setText(to_q(row->email));
        address->setText(to_q(row->address));
        note->setText(to_q(row->note));
        // editor_items() splits the stored list into rows for the editor and a remainder. The
        // remainder is moved to kept_, so saving an edit does not drop items that the user was
        // never shown.
        auto items = suppliers::editor_items(row->items_desc);
        for (const auto& it : items.rows) add_item_row(it);
        kept_ = std::move(items.kept);
    } else {
        add_item_row();
    }
    add_button_bar({shell::ButtonDef(
                       QStringLiteral("儲存資料"), [this] { save(); }, QStringLiteral("add"),
                       QStringLiteral("💾"), 150, 45)},
                   QStringLiteral("center"));
    shell::center_window(this, tab, 720, 680);
}

bool SupplierEditor::add_item_row(const suppliers::Item& item) {
    // Only visible rows count towards the limit; kept_ is not included. Removing a row therefore
    // makes room for another one, even when kept items exist.
    if (item_rows.size() >= suppliers::MAX_ITEMS) {
        shell::show_toast(this, QStringLiteral("品項已達 15 項上限，若有更多請另新增廠商圖卡"));
        return false;
    }
    auto* row = new QWidget(this);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* n = new QLineEdit(to_q(item.name), row);
    n->setFixedWidth(300);
    n->setPlaceholderText(QStringLiteral("品項名稱 (如: 洗劑一桶)"));
    auto* p = new QLineEdit(to_q(item.price), row);
    p->setFixedWidth(150);
    p->setPlaceholderText(QStringLiteral("價格"));
    shell::ButtonOptions red;
    red.bg = QStringLiteral("#FFEBEE");
    red.fg = QStringLiteral("#C62828");
    red.hover = QStringLiteral("#FFCDD2");
    auto* x = shell::make_button(
        row, QStringLiteral("✕"), QStringLiteral("default"), QStringLiteral("sm"), QString(),
        [this, row] { remove_row(row); }, 30, red);
    x->setObjectName(QStringLiteral("btn_remove_item_row"));
    x->setFixedSize(30, 32);
    rl->addWidget(n);
    rl->addWidget(p);
    rl->addWidget(x);
    rl->addStretch(1);
    // Inserting into the layout also reparents the row from the popup to the scroll area's host
    // widget, so it scrolls with the others.
    rows_lay_->insertWidget(rows_lay_->count() - 1, row);
    item_rows.push_back({row, n, p});
    return true;
}

void SupplierEditor::remove_row(QWidget* row) {
    // The entry leaves item_rows first, so save() can't read line edits that are about to be
    // destroyed. The widget is deleted later because the click being handled comes from the button
    // inside this very row.
    std::erase_if(item_rows, [row](const ItemRow& r) { return r.row == row; });
    row->deleteLater();
}

// Collects the fields as typed and leaves checking to save_supplier(). If that fails, its message
// is shown and the popup stays open with the input intact, so the user can correct it and try
// again.
void SupplierEditor::save() {
    suppliers::Input in{from_q(name->text()),
                        from_q(phone->text()),
                        from_q(line_id->text()),
                        from_q(email->text()),
                        from_q(address->text()),
                        from_q(note->text()),
                        {}};
    for (const auto& r : item_rows) in.items.push_back({from_q(r.name->text()), from_q(r.price->text())});
    // Kept items go after the visible rows, which preserves their place at the end of the list.
    in.items.insert(in.items.end(), kept_.begin(), kept_.end());
    const Outcome r = suppliers::save_supplier(db_, id_, in);
    if (!r.ok) {
        shell::show_toast(this, to_q(r.message));
        return;
    }
    // The pointer is copied to a local so that nothing after close() reads a member of this popup.
    // The tab may have been destroyed while the editor was open, hence the checks. The toast is
    // attached to the tab because the popup is closing.
    QPointer<SupplierTab> tab = tab_;
    if (tab) tab->load_suppliers();
    close();
    if (tab) shell::show_toast(tab, to_q(r.message));
}

}  // namespace tw::ui
