// The customer picker.
#include "ui/orders/customer_picker.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/money.h"

namespace tw::ui {
namespace {

// Reads the literal as UTF-8, which the Chinese captions and emoji in this popup need.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

// Goes through QString so that lower-casing follows Unicode rather than single bytes; filter()
// applies it to the key and to the name alike.
std::string lower_text(const std::string& s) {
    return QString::fromStdString(s).toLower().toStdString();
}

}  // namespace

// Creates the search field and list first, because the refresh_data() call near the end runs
// filter(), which reads e_key_ and fills tree_. Enter, a double click and the confirm button take
// different routes to a row, but all of them end in choose().
SelCustPopup::SelCustPopup(QWidget* parent, std::function<void(const Row&)> callback,
                           shell::LaundryApp& controller)
    : BasePopup(parent, q("選取顧客"), 900, 700), callback_(std::move(callback)), controller_(controller) {
    auto* body = body_frame();
    auto* v = new QVBoxLayout(body);
    auto* card = new QFrame(body);
    card->setObjectName(QStringLiteral("cust_search_card"));
    card->setStyleSheet(
        QStringLiteral("#cust_search_card{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* top = new QHBoxLayout(card);
    top->addWidget(new QLabel(q("關鍵字:"), card));
    e_key_ = new QLineEdit(card);
    e_key_->setFixedWidth(300);
    e_key_->setPlaceholderText(q("輸入姓名或電話..."));
    top->addWidget(e_key_);
    top->addStretch(1);
    top->addWidget(shell::make_button(card, q("新增顧客"), QStringLiteral("add"), QStringLiteral("sm"),
                                      q("➕"), [this] { open_add_dialog(); }));
    v->addWidget(card);

    tree_ = new QTreeWidget(body);
    tree_->setRootIsDecorated(false);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setHeaderLabels({q("代碼"), q("姓名"), q("電話"), q("儲值餘額"), q("待取"), q("標籤"), q("備註")});
    const int widths[] = {75, 90, 110, 85, 60, 160, 160};
    for (int i = 0; i < 7; ++i) {
        tree_->setColumnWidth(i, widths[i]);
        tree_->headerItem()->setTextAlignment(i, Qt::AlignCenter);
    }
    tree_->setStyleSheet(QStringLiteral("QTreeWidget::item:selected{background:%1;color:black;}")
                             .arg(shell::get_light_selection_color()));
    v->addWidget(tree_, 1);

    auto* bottom = new QHBoxLayout();
    auto* hint = new QLabel(q("單擊選取後按右側按鈕,或直接雙擊帶入"), body);
    QFont f = hint->font();
    f.setPointSize(12);
    hint->setFont(f);
    hint->setStyleSheet(QStringLiteral("color:grey;"));
    bottom->addWidget(hint);
    bottom->addStretch(1);
    auto* ok = shell::make_button(
        body, q("帶入選取顧客"), QStringLiteral("primary"), QStringLiteral("sm"), q("✅"),
        [this] { confirm_selection(); }, 150, shell::ButtonOptions{{}, {}, {}, 36, {}, {}});
    bottom->addWidget(ok);
    v->addLayout(bottom);

    // textEdited fires for typing and not for setText(), so code that sets the field itself must
    // call filter() afterwards.
    connect(e_key_, &QLineEdit::textEdited, this, [this] { filter(); });
    connect(e_key_, &QLineEdit::returnPressed, this, [this] { select_first(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { sel(); });
    // Coming back from the new-customer dialog reads the list again.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Reloads only when focus enters from outside the popup. Moving between the search field
        // and the list must not count, since a reload clears the tree and with it the selection.
        if (now && isAncestorOf(now) && !(old && isAncestorOf(old))) refresh_data();
    });
    refresh_data();
    e_key_->setFocus();
}

// Caches the customers as display text in column order, so typing filters the cache without a new
// query. A pending count of 3 is stored as "3 件" and 0 as "-".
void SelCustPopup::refresh_data() {
    rows_.clear();
    for (const auto& c : intake::customer_pick_rows(*controller_.db))
        rows_.push_back({c.id, c.name, c.phone, "$" + format_thousands(c.balance),
                         c.pending > 0 ? std::to_string(c.pending) + " 件" : "-", c.tags, c.note});
    filter();
}

// An empty key keeps all rows; otherwise a row stays when the key occurs anywhere in its name,
// ignoring case, or in its phone. Key "0912" keeps phone "0912345678". The tree is rebuilt each
// time, so an earlier selection is lost.
void SelCustPopup::filter() {
    const std::string key = lower_text(from_q(e_key_->text()));
    tree_->clear();
    for (const auto& r : rows_) {
        if (!key.empty() && lower_text(r[1]).find(key) == std::string::npos &&
            r[2].find(key) == std::string::npos)
            continue;
        QStringList cols;
        for (const auto& c : r) cols << to_q(c);
        auto* it = new QTreeWidgetItem(cols);
        for (int i = 0; i < 7; ++i) it->setTextAlignment(i, Qt::AlignCenter);
        tree_->addTopLevelItem(it);
    }
    // A mobile number is what staff look for: never cut it short, whatever
    // the font on this machine.
    tree_->setColumnWidth(2, std::max(110, tree_->fontMetrics().horizontalAdvance(q("0912345678")) + 36));
}

// The flag is set before the callback runs, so a second trigger during or after it cannot deliver
// another customer. The callback finishes before the popup closes.
void SelCustPopup::choose(const Row& row) {
    if (chosen_) return;
    chosen_ = true;
    if (callback_) callback_(row);
    close();
}

// Reads the seven cells back in Row order, so the caller receives the formatted texts, such as the
// balance with its "$", and not numbers.
static SelCustPopup::Row row_of(QTreeWidgetItem* it) {
    SelCustPopup::Row r;
    for (int i = 0; i < 7; ++i) r.push_back(from_q(it->text(i)));
    return r;
}

// The list allows several selected rows, but just the first one reported is used.
void SelCustPopup::sel() {
    const auto s = tree_->selectedItems();
    if (!s.isEmpty()) choose(row_of(s.front()));
}

// Takes the top row of the filtered list whatever is selected, and does nothing when no row
// matches.
void SelCustPopup::select_first() {
    if (tree_->topLevelItemCount() > 0) choose(row_of(tree_->topLevelItem(0)));
}

// Without a selection, a list filtered down to one row is clear enough to take; with none or
// several, a toast asks for a click and the popup stays open.
void SelCustPopup::confirm_selection() {
    const auto s = tree_->selectedItems();
    if (!s.isEmpty()) {
        choose(row_of(s.front()));
    } else if (tree_->topLevelItemCount() == 1) {
        choose(row_of(tree_->topLevelItem(0)));
    } else {
        shell::show_toast(this, q("請先在清單點選一位顧客"));
    }
}

// A missing page, a placeholder page or a page without an invokable add_dialog ends in the toast,
// because invokeMethod returns false when it finds no such method. This popup stays open
// meanwhile, and focus coming back to it reloads the list.
void SelCustPopup::open_add_dialog() {
    shell::Page* page = nullptr;
    try {
        if (controller_.pages.contains("CustomerPage")) page = controller_.pages.at("CustomerPage");
    } catch (const std::exception&) {
        page = nullptr;
    }
    // The customer page offers its new-customer dialog as an invokable method.
    if (page && !dynamic_cast<shell::PlaceholderPage*>(page) &&
        QMetaObject::invokeMethod(page, "add_dialog", Qt::DirectConnection))
        return;
    shell::show_toast(this, q("此功能尚未開放,敬請期待"));
}

}  // namespace tw::ui
