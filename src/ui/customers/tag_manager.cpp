/*
 * Two tag popups for the customer page. The larger one edits the global tag library, collects
 * customers from a search and puts one chosen tag on them or takes it off; the smaller one adds a
 * single tag to one customer. Both write through customer_tags and read the library from
 * catalogue, then have the page reload what the change may have touched. In the larger popup the
 * radio buttons hold the chosen tag and selected_ holds the picked id and name pairs; a change to
 * the library or the selection is followed by a full redraw of its column.
 */
#include "ui/customers/tag_manager.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/table_style.h"
#include "store/catalogue.h"
#include "ui/common/detail_panel.h"
#include "ui/customers/customer_page.h"

namespace tw::ui {
namespace {

// A scrolling column whose content is a plain widget with a box layout.
QScrollArea* scroll_column(QWidget* parent, QWidget*& content, QVBoxLayout*& lay) {
    // Hands back the content widget and its layout through the reference parameters, so callers
    // can refill the column later. The closing stretch keeps rows at the top, and it is an
    // ordinary layout item that clear_column removes too.
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content = new QWidget();
    lay = new QVBoxLayout(content);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->setSpacing(4);
    lay->addStretch(1);
    // The area takes ownership of content here, which is why content was created without a parent.
    area->setWidget(content);
    return area;
}

// Empties the layout completely, stretch included, so callers add a new stretch after their rows.
// takeAt passes ownership of the item to this loop, and deleting the item does not delete its
// widget, so the two are disposed of separately.
void clear_column(QVBoxLayout* lay) {
    while (lay->count() > 0) {
        QLayoutItem* item = lay->takeAt(0);
        // Later: the pressed button may be one of them.
        if (QWidget* w = item->widget()) {
            // Deferred deletion waits for the event loop; without hiding, the old rows would stay
            // visible among the new ones until then.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

}  // namespace

// Builds the three columns between a top and a bottom band, and fills them only at the end,
// because the draw functions use the button group, the layouts, the search box and the title made
// along the way. A start selection passed in appears in the third column at once.
TagManagerDialog::TagManagerDialog(CustomerPage* page, DatabaseManager& db, Selected start)
    : BasePopup(page, QStringLiteral("全域標籤管理 & 批量操作"), 1100, 650),
      page_(page),
      db_(db),
      selected_(std::move(start)) {
    setObjectName(QStringLiteral("tag_manager"));
    auto* root = new QVBoxLayout(body_frame());
    root->setContentsMargins(0, 0, 0, 10);

    // Top band: defining a tag.
    auto* top = new QFrame(body_frame());
    top->setObjectName(QStringLiteral("tag_top"));
    top->setFixedHeight(60);
    // The selector names this one frame. A bare QFrame rule would also style the labels inside,
    // since QLabel derives from QFrame.
    top->setStyleSheet(QStringLiteral("QFrame#tag_top{background:#ECEFF1;border-radius:8px;}"));
    auto* tl = new QHBoxLayout(top);
    auto* gear = new QLabel(top);
    gear->setPixmap(shell::get_local_emoji(QStringLiteral("⚙️"), 18));
    tl->addWidget(gear);
    tl->addWidget(plain_label_q(top, QStringLiteral(" 定義全域標籤:"), QStringLiteral("font-weight:bold;")));
    tag_entry_ = new QLineEdit(top);
    tag_entry_->setObjectName(QStringLiteral("tag_entry"));
    tag_entry_->setPlaceholderText(QStringLiteral("輸入新標籤名稱..."));
    tag_entry_->setFixedWidth(200);
    connect(tag_entry_, &QLineEdit::returnPressed, this, [this] { define_tag(); });
    tl->addWidget(tag_entry_);
    auto* add = shell::make_button(
        top, QStringLiteral("新增至庫"), QStringLiteral("add"), QStringLiteral("sm"), QString(),
        [this] { define_tag(); }, 100);
    add->setObjectName(QStringLiteral("btn_define_tag"));
    tl->addWidget(add);
    tl->addStretch(1);
    root->addWidget(top);

    auto* cols = new QHBoxLayout();
    cols->setSpacing(10);
    root->addLayout(cols, 1);

    // Column 1: the library.
    auto* c1 = new QFrame(body_frame());
    c1->setFixedWidth(250);
    auto* l1 = new QVBoxLayout(c1);
    l1->addWidget(
        plain_label_q(c1, QStringLiteral("1. 選擇要操作的標籤"), QStringLiteral("font-weight:bold;")));
    l1->addWidget(scroll_column(c1, tag_list_, tag_lay_), 1);
    // Each radio button sits in its own row widget, and Qt's automatic exclusivity only covers
    // buttons with the same parent. The group makes the choice exclusive across rows.
    tag_group_ = new QButtonGroup(this);
    tag_group_->setExclusive(true);
    cols->addWidget(c1);

    // Column 2: finding customers.
    auto* c2 = new QFrame(body_frame());
    auto* l2 = new QVBoxLayout(c2);
    l2->addWidget(
        plain_label_q(c2, QStringLiteral("2. 搜尋顧客 (雙擊加入右側)"), QStringLiteral("font-weight:bold;")));
    search_ = new QLineEdit(c2);
    search_->setObjectName(QStringLiteral("tag_customer_search"));
    search_->setPlaceholderText(QStringLiteral("搜尋姓名或電話..."));
    // Every edit of the search text runs the query again and rebuilds the result list.
    connect(search_, &QLineEdit::textChanged, this, [this] { load_customers(); });
    l2->addWidget(search_);
    customers_ = new QTreeWidget(c2);
    customers_->setObjectName(QStringLiteral("tag_customers"));
    customers_->setRootIsDecorated(false);
    customers_->setHeaderLabels({QStringLiteral("代碼"), QStringLiteral("姓名"), QStringLiteral("電話")});
    customers_->setColumnWidth(0, 60);
    customers_->setColumnWidth(1, 80);
    customers_->setColumnWidth(2, 100);
    connect(customers_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        // Reads the id from column 0 and the name from column 1, so this must match the column
        // order load_customers fills in.
        if (item) add_to_selection(from_q(item->text(0)), from_q(item->text(1)));
    });
    l2->addWidget(customers_, 1);
    cols->addWidget(c2, 1);

    // Column 3: the selection.
    auto* c3 = new QFrame(body_frame());
    c3->setObjectName(QStringLiteral("tag_selection"));
    c3->setStyleSheet(QStringLiteral("QFrame#tag_selection{background:#F3E5F5;border-radius:8px;}"));
    auto* l3 = new QVBoxLayout(c3);
    sel_title_ = plain_label_q(c3, {}, QStringLiteral("font-weight:bold;"));
    sel_title_->setObjectName(QStringLiteral("selection_title"));
    l3->addWidget(sel_title_);
    l3->addWidget(scroll_column(c3, sel_list_, sel_lay_), 1);
    l3->addWidget(plain_label_q(c3, QStringLiteral("* 雙擊項目可移除"),
                                QStringLiteral("color:#9CA3AF;font-size:10pt;")));
    cols->addWidget(c3, 1);

    // Bottom band: the batch actions.
    auto* bottom = new QFrame(body_frame());
    bottom->setObjectName(QStringLiteral("tag_bottom"));
    bottom->setFixedHeight(70);
    bottom->setStyleSheet(QStringLiteral("QFrame#tag_bottom{background:#F3F4F6;border-radius:8px;}"));
    auto* bl = new QHBoxLayout(bottom);
    auto* put = shell::make_button(
        bottom, QStringLiteral("對已選顧客「貼上」標籤"), QStringLiteral("add"), QStringLiteral("md"),
        QStringLiteral("⬇️"), [this] { apply(customer_tags::Change::put); }, 220);
    put->setObjectName(QStringLiteral("btn_put_tag"));
    put->setFixedHeight(40);
    bl->addWidget(put);
    bl->addStretch(1);
    auto* take = shell::make_button(
        bottom, QStringLiteral("從已選顧客「撕除」標籤"), QStringLiteral("delete"), QStringLiteral("md"),
        QStringLiteral("🚫"), [this] { apply(customer_tags::Change::take); }, 220);
    take->setObjectName(QStringLiteral("btn_take_tag"));
    take->setFixedHeight(40);
    bl->addWidget(take);
    root->addWidget(bottom);

    draw_tags();
    load_customers();
    draw_selection();
}

// Reads the tags back from the radio buttons, not from the database, so the result is the library
// as draw_tags last drew it.
std::vector<std::string> TagManagerDialog::library_shown() const {
    std::vector<std::string> out;
    for (auto* b : tag_group_->buttons()) out.push_back(from_q(b->text()));
    return out;
}

// Rebuilds the library rows from the database. The checked tag is remembered by its text because
// its button is about to be replaced; if that tag is no longer in the library, no row ends up
// checked and apply asks for a choice.
void TagManagerDialog::draw_tags() {
    const QString chosen = tag_group_->checkedButton() ? tag_group_->checkedButton()->text() : QString();
    // The old buttons outlive this call because their deletion is deferred, so they must leave the
    // group now or library_shown and apply would still find them. buttons() returns a copy of the
    // list, so removing inside the loop does not upset the iteration.
    for (auto* b : tag_group_->buttons()) tag_group_->removeButton(b);
    clear_column(tag_lay_);
    for (const auto& tag : catalogue::get_global_tags(db_)) {
        auto* row = new QWidget(tag_list_);
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        auto* choice = new QRadioButton(to_q(tag), row);
        choice->setObjectName(QStringLiteral("tag_choice"));
        choice->setChecked(choice->text() == chosen);
        tag_group_->addButton(choice);
        rl->addWidget(choice, 1);
        auto* del = new QPushButton(row);
        del->setObjectName(QStringLiteral("tag_delete"));
        del->setIcon(QIcon(shell::get_local_emoji(QStringLiteral("🗑️"), 16)));
        del->setFixedSize(28, 28);
        del->setStyleSheet(
            QStringLiteral("QPushButton{border:none;background:transparent;}"
                           "QPushButton:hover{background:#FEE2E2;}"));
        connect(del, &QPushButton::clicked, this, [this, tag] { delete_tag(tag); });
        rl->addWidget(del);
        tag_lay_->addWidget(row);
    }
    tag_lay_->addStretch(1);
}

// Checking one button unchecks the previous one through the exclusive group. A tag that is not in
// the list leaves the current choice as it was.
void TagManagerDialog::choose_tag(const std::string& tag) {
    for (auto* b : tag_group_->buttons())
        if (from_q(b->text()) == tag) b->setChecked(true);
}

void TagManagerDialog::load_customers() {
    customers_->clear();
    for (const auto& c : customer_tags::search_customers(db_, from_q(search_->text())))
        new QTreeWidgetItem(customers_, {to_q(c.id), to_q(c.name), to_q(c.phone)});
    // Codes (up to 15 digits) and phones whole; the name takes the room left.
    shell::fit_columns(customers_, {0, 2}, 1);
    // Horizontal allowance for the name column: with a focus margin of 2 this gives 2 * (2 + 1) +
    // 16 = 22 pixels.
    const int pad =
        2 * (customers_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, customers_) + 1) + 16;
    // Keeps room for a four-character name beside the code and phone columns, counting the scroll
    // bar even when it is hidden. It must follow fit_columns, because it reads the section sizes
    // set there.
    customers_->setMinimumWidth(
        2 * customers_->frameWidth() + customers_->verticalScrollBar()->sizeHint().width() +
        customers_->fontMetrics().horizontalAdvance(QStringLiteral("歐陽娜娜")) + pad +
        customers_->header()->sectionSize(0) + customers_->header()->sectionSize(2));
}

// Redraws the title count and one button per selected customer from selected_, which stays the
// only record of the selection.
void TagManagerDialog::draw_selection() {
    sel_title_->setText(QStringLiteral("3. 已選顧客 (%1 人)").arg(selected_.size()));
    clear_column(sel_lay_);
    for (const auto& [id, name] : selected_) {
        auto* b = new QPushButton(to_q(name + " (" + id + ") ❌"), sel_list_);
        b->setObjectName(QStringLiteral("selected_customer"));
        b->setStyleSheet(
            QStringLiteral("QPushButton{background:white;border:1px solid #E1BEE7;border-radius:6px;"
                           "padding:4px;}QPushButton:hover{background:#FEE2E2;}"));
        // One press removes: the note's "double-click" reaches the same end.
        connect(b, &QPushButton::clicked, this, [this, id = id] { remove_from_selection(id); });
        sel_lay_->addWidget(b);
    }
    sel_lay_->addStretch(1);
}

// Customers are told apart by id alone: adding one twice changes nothing and keeps the first name,
// while two customers with the same name can both be selected.
void TagManagerDialog::add_to_selection(const std::string& id, const std::string& name) {
    if (std::any_of(selected_.begin(), selected_.end(), [&](const auto& s) { return s.first == id; })) return;
    selected_.emplace_back(id, name);
    draw_selection();
}

void TagManagerDialog::remove_from_selection(const std::string& id) {
    std::erase_if(selected_, [&](const auto& s) { return s.first == id; });
    draw_selection();
}

// Brings the page in line after a library change. The detail is reloaded only on request and only
// while a customer is open, that is, when current_cid is not empty.
void TagManagerDialog::page_changed(bool reload_detail) {
    if (!page_) return;
    page_->refresh_filter_options();
    page_->load_list();
    if (reload_detail && !page_->current_cid.empty()) page_->load_customer_details(page_->current_cid);
}

// Surrounding blanks are trimmed and a blank name is ignored without a message. On failure the
// typed text stays in the box for correction; it is cleared only once the tag is stored.
void TagManagerDialog::define_tag() {
    const std::string name = text::trim(from_q(tag_entry_->text()));
    if (name.empty()) return;
    const Outcome done = customer_tags::define_global_tag(db_, name);
    if (!done) {
        shell::show_toast(this, to_q(done.message));
        return;
    }
    tag_entry_->clear();
    draw_tags();
    if (page_) page_->refresh_filter_options();
    shell::show_toast(this, to_q(done.message));
}

void TagManagerDialog::delete_tag(const std::string& tag) {
    // The confirmation runs later, when this dialog may already be closed and destroyed, so the
    // handler holds a guarded pointer and its own copy of the tag.
    QPointer<TagManagerDialog> self(this);
    new shell::UnifiedDialog(
        this, QStringLiteral("刪除確認"),
        to_q("確定刪除全域標籤「" + tag + "」？\n(系統將自動清除所有顧客身上的此標籤)"),
        QStringLiteral("confirm"), [self, tag] {
            if (!self) return;
            const auto done = customer_tags::delete_global_tag(self->db_, tag);
            // Both redraws come before the result is checked, so the dialog and the page show what
            // the database holds after a failure as well.
            self->draw_tags();
            self->page_changed(true);
            if (!done) {
                shell::show_toast(self, to_q("❌ " + done.message));
                return;
            }
            shell::show_toast(
                self, to_q("已刪除標籤，並清理了 " + std::to_string(done.value) + " 位顧客的殘留紀錄"));
        });
}

// Puts the checked tag on every selected customer or takes it off, after making sure there is both
// a tag and a customer. The selection is left alone afterwards, so a second tag can be applied to
// the same people.
void TagManagerDialog::apply(customer_tags::Change change) {
    auto* chosen = tag_group_->checkedButton();
    if (!chosen) {
        shell::show_toast(this, QStringLiteral("❌ 請先在左側選擇一個標籤"));
        return;
    }
    if (selected_.empty()) {
        shell::show_toast(this, QStringLiteral("❌ 請在右側確認至少有一位已選顧客"));
        return;
    }
    std::vector<std::string> ids;
    for (const auto& s : selected_) ids.push_back(s.first);
    const auto done = customer_tags::change_tag(db_, ids, from_q(chosen->text()), change);
    QString msg = QStringLiteral("✅ 完成！已更新 %1 筆資料").arg(done.value);
    // The count is reported on failure too, as some customers may have been updated before the
    // error.
    if (!done) msg = to_q("❌ " + done.message + ",已更新 " + std::to_string(done.value) + " 筆資料");
    shell::show_toast(this, msg);
    if (!page_) return;
    page_->load_list();
    // The open detail is reloaded only if its customer was in the batch: with ids A1 and B2, an
    // open B2 is reloaded, while for an open C3 only the list is.
    if (std::find(ids.begin(), ids.end(), page_->current_cid) != ids.end())
        page_->load_customer_details(page_->current_cid);
}

// ---- one tag from the detail ----

SelectTagDialog::SelectTagDialog(CustomerPage* page, DatabaseManager& db, std::string cid,
                                 const std::vector<std::string>& current_tags)
    : BasePopup(page, QStringLiteral("選擇標籤加入"), 300, 400), page_(page), db_(db), cid_(std::move(cid)) {
    setObjectName(QStringLiteral("select_tag_dialog"));
    auto* lay = new QVBoxLayout(body_frame());
    const auto library = catalogue::get_global_tags(db);
    // With an empty library the popup shows just this hint, and no tag buttons are built.
    if (library.empty()) {
        auto* none = plain_label_q(body_frame(), QStringLiteral("暫無標籤選項\n請至上方「標籤管理」新增"),
                                   QStringLiteral("color:#9CA3AF;"));
        none->setAlignment(Qt::AlignCenter);
        lay->addWidget(none, 1);
        return;
    }
    QWidget* content = nullptr;
    QVBoxLayout* col = nullptr;
    lay->addWidget(scroll_column(body_frame(), content, col), 1);
    // Drops the stretch scroll_column added, so the buttons start at the top; the stretch goes
    // back in after the last one.
    clear_column(col);
    for (const auto& tag : library) {
        // Tags the customer already has stay listed but disabled, with a suffix on the label. The
        // handler passes the plain tag, so the suffix never reaches the database.
        const bool has = std::find(current_tags.begin(), current_tags.end(), tag) != current_tags.end();
        auto* b = new QPushButton(to_q(has ? tag + " (已加入)" : tag), content);
        b->setObjectName(QStringLiteral("tag_option"));
        b->setEnabled(!has);
        b->setFixedHeight(34);
        b->setStyleSheet(
            has ? QStringLiteral("QPushButton{background:#F3F4F6;color:#9CA3AF;border-radius:6px;}")
                : QStringLiteral("QPushButton{background:white;border:1px solid #E5E7EB;"
                                 "border-radius:6px;}QPushButton:hover{background:#E3F2FD;}"));
        connect(b, &QPushButton::clicked, this, [this, tag] { pick(tag); });
        col->addWidget(b);
    }
    col->addStretch(1);
}

// Stores the tag for this one customer, reloads the page whether or not that worked, and closes
// the popup in either case.
void SelectTagDialog::pick(const std::string& tag) {
    const auto done = customer_tags::change_tag(db_, {cid_}, tag, customer_tags::Change::put);
    if (page_) {
        // The message is shown on the page because this popup closes right after.
        if (!done) shell::show_toast(page_, to_q("❌ " + done.message));
        page_->load_customer_details(cid_);
        page_->load_list();
    }
    close();
}

}  // namespace tw::ui
