/*
 * Lays out the customer page, with the list on the left and one customer's details on the right,
 * and keeps the list loaded. Search text, tag filter and sort order go into one query that a
 * worker reads; the rows come back to the page's thread and are added in slices through queued
 * calls. Each load takes a new number from `list_gen_`, and an answer or slice with an older
 * number is dropped. Signals are blocked while rows are cleared and added, so a reload does not
 * disturb the detail panel.
 */
#include "ui/customers/customer_page.h"

#include <spdlog/spdlog.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/table_style.h"
#include "store/catalogue.h"
#include "store/clock.h"
#include "store/money.h"
#include "ui/common/detail_panel.h"

namespace tw::ui {
namespace {

// `key` is the name that sort_by() puts into the query; `width` is the column's starting width,
// before fit_columns runs.
struct CustomerColumn {
    const char* key;
    const char* heading;
    int width;
};
// The order matters. Column 0 must stay the code, which selecting, reloading and deleting read
// back with text(0), and fill_list() builds its rows in this same order. The loops over the
// columns count to four by hand.
constexpr CustomerColumn CUSTOMER_COLUMNS[] = {
    {"id", "代碼", 80}, {"name", "姓名", 90}, {"phone", "電話", 115}, {"bal", "儲值餘額", 85}};

}  // namespace

CustomerPage::CustomerPage(QWidget* area, shell::LaundryApp& controller) : Page(area, controller) {
    setObjectName(QStringLiteral("CustomerPage"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(10);

    // The bar adds itself to `root`, which is already the page's layout, and so lands above the
    // columns added below. It has to exist before build_toolbar(), which puts its controls into
    // the bar's row.
    search = create_search_bar(this, [this] { load_list(); });
    search.entry->setFixedWidth(190);
    build_toolbar();

    auto* columns = new QHBoxLayout();
    columns->setSpacing(10);
    root->addLayout(columns, 1);

    // Left: the list card.
    QFrame* left = white_card(this, QStringLiteral("card"));
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(10, 10, 10, 10);
    auto* title_row = new QHBoxLayout();
    auto* title_icon = new QLabel(left);
    title_icon->setPixmap(shell::get_local_emoji(QStringLiteral("📋"), 20));
    title_row->addWidget(title_icon);
    list_title = new QLabel(QStringLiteral(" 顧客名單"), left);
    list_title->setTextFormat(Qt::PlainText);
    list_title->setObjectName(QStringLiteral("list_title"));
    list_title->setStyleSheet(QStringLiteral("color:#6B7280;font-weight:bold;"));
    title_row->addWidget(list_title, 1);
    ll->addLayout(title_row);

    list = new QTreeWidget(left);
    list->setObjectName(QStringLiteral("customer_list"));
    list->setRootIsDecorated(false);
    // Every row is one line: the view takes the first row's height for all
    // rather than asking each row in view for its own on every drawing.
    list->setUniformRowHeights(true);
    // At most one row can be selected, so on_select_customer() may take the first selected item as
    // the only one.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setColumnCount(4);
    QStringList headings;
    for (const auto& c : CUSTOMER_COLUMNS) headings << to_q(c.heading);
    list->setHeaderLabels(headings);
    for (int i = 0; i < 4; ++i) {
        list->setColumnWidth(i, CUSTOMER_COLUMNS[i].width);
        list->headerItem()->setTextAlignment(i, Qt::AlignCenter);
    }
    list->header()->setSectionsClickable(true);
    list->header()->setSortIndicatorShown(false);
    // A click on a heading starts a new query instead of sorting the widget. The list may be cut
    // at LIST_LIMIT, and sorting the rows on view could not bring in those that were left out.
    connect(list->header(), &QHeaderView::sectionClicked, this,
            [this](int i) { sort_by(CUSTOMER_COLUMNS[i].key); });
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { on_select_customer(); });
    ll->addWidget(list, 1);

    list_hint = new QLabel(left);
    list_hint->setObjectName(QStringLiteral("list_hint"));
    list_hint->setTextFormat(Qt::PlainText);
    list_hint->setStyleSheet(QStringLiteral("color:#6B7280;font-size:11pt;"));
    list_hint->hide();
    ll->addWidget(list_hint);
    // The factors 4 here and 6 for the detail side share out the width, as far as the minimum
    // width that fill_list() sets on the list allows.
    columns->addWidget(left, 4);

    // Right: the detail card.
    detail_area = new QScrollArea(this);
    detail_area->setObjectName(QStringLiteral("detail_area"));
    detail_area->setWidgetResizable(true);
    detail_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detail_area->setStyleSheet(
        QStringLiteral("QScrollArea#detail_area{background:white;border-radius:12px;}"));
    columns->addWidget(detail_area, 6);

    render_empty_right_panel();
    // Must come last: it starts the first load, which uses the search entry, the filter box, the
    // list and the hint.
    on_show();
}

void CustomerPage::build_toolbar() {
    QHBoxLayout* row = search.row;
    auto* flabel = new QLabel(QStringLiteral("篩選:"), search.frame);
    row->addWidget(flabel);
    filter_box = new QComboBox(search.frame);
    filter_box->setObjectName(QStringLiteral("filter_box"));
    filter_box->setEditable(false);
    filter_box->setFixedWidth(140);
    // Put in at once so that the box has a valid choice even if refresh_filter_options() cannot
    // read the tags.
    filter_box->addItem(to_q(customer_ops::ALL_TAGS));
    // `activated` is sent when the user picks an entry, not when code changes the index, so
    // setting the box from code does not start a load.
    connect(filter_box, &QComboBox::activated, this, [this](int) { load_list(); });
    row->addWidget(filter_box);
    row->addStretch(1);
    // The tools keep to the right, on a line of their own when the window is narrow.
    QHBoxLayout* tools_row = search.add_group();
    tools_row->addStretch(1);

    struct Tool {
        const char* text;
        const char* emoji;
        int width;
        const char* kind;
        std::function<void()> action;
        const char* name;
    };
    const Tool tools[] = {
        {"標籤管理", "🏷️", 100, "default", [this] { open_global_tag_manager(); }, "btn_tag_manager"},
        {"UID 綁定", "⚡", 100, "default", [this] { open_uid_bind_center(); }, "btn_uid_bind"},
        {"新增顧客", "➕", 100, "add", [this] { add_dialog(); }, "btn_add"},
        {"刪除顧客", "❌", 100, "delete", [this] { delete_item(); }, "btn_delete"},
        {nullptr, nullptr, 0, nullptr, {}, nullptr},
        {"匯入", "📥", 80, "add", [this] { import_excel(); }, "btn_import"},
        {"匯出", "📤", 80, "default", [this] { export_excel(); }, "btn_export"},
    };
    for (const auto& t : tools) {
        // An entry without text is the divider. It has to be caught before the lines below, since
        // its other pointers are null as well.
        if (!t.text) {
            auto* sep = new QLabel(QStringLiteral("|"), search.frame);
            sep->setStyleSheet(QStringLiteral("color:#9CA3AF;"));
            tools_row->addWidget(sep);
            continue;
        }
        auto* b = shell::make_button(search.frame, to_q(t.text), to_q(t.kind), QStringLiteral("sm"),
                                     to_q(t.emoji), t.action, t.width);
        b->setObjectName(to_q(t.name));
        tools_row->addWidget(b);
    }
    auto* help = shell::make_button(
        search.frame, QString(), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("💡"),
        [this] { show_help_dialog(); }, 28);
    help->setObjectName(QStringLiteral("btn_help"));
    help->setFixedSize(28, 28);
    tools_row->addWidget(help);
}

// The tags come first because load_list() takes its filter from the box, and the refresh may have
// moved that back to all tags.
void CustomerPage::on_show() {
    refresh_filter_options();
    load_list();
}

void CustomerPage::refresh_filter_options() {
    std::vector<std::string> tags;
    try {
        tags = catalogue::get_global_tags(*controller().db);
    } catch (const std::exception& e) {
        spdlog::warn("讀取標籤失敗：{}", e.what());
        return;
    }
    // The choice is kept by its text, as its position shifts when tags come or go. If the chosen
    // tag no longer exists, indexOf gives -1 and the box falls back to entry 0, all tags.
    const QString current = filter_box->currentText();
    QStringList choices{to_q(customer_ops::ALL_TAGS), to_q(customer_ops::BIRTHDAY_FILTER)};
    for (const auto& t : tags) choices << to_q(t);
    // Keeps the passing states of the refill, first empty and then at its first entry, from
    // reaching anything connected to the box.
    filter_box->blockSignals(true);
    filter_box->clear();
    filter_box->addItems(choices);
    const int at = choices.indexOf(current);
    filter_box->setCurrentIndex(at >= 0 ? at : 0);
    filter_box->blockSignals(false);
}

// Takes search, filter, sort order and month on the page's thread, so the worker reads from copies
// and not from widgets. It returns before the rows are there; the posted call below clears the
// list and starts fill_list().
void CustomerPage::load_list() {
    customer_ops::ListQuery q;
    q.search = text::trim(from_q(search.entry->text()));
    q.filter = from_q(filter_box->currentText());
    q.sort_col = sort_col_;
    q.sort_reverse = sort_reverse_;
    const std::string month = format_local(Clock::now(), "%m");
    // If load 7 is still running when load 8 starts, `list_gen_` is 8, and the answer that carries
    // 7 is dropped even if it arrives last.
    const int gen = ++list_gen_;
    list_reading_ = true;
    list->viewport()->setCursor(Qt::BusyCursor);
    DatabaseManager* db = controller().db.get();
    QPointer<CustomerPage> self(this);
    // The page joins its readers before it goes; a late answer is dropped.
    list_workers_.start([this, self, db, q, month, gen] {
        // Stays null when the read fails, which tells a failure from an empty list. Being shared,
        // the rows pass through the queued calls without being copied for each slice.
        std::shared_ptr<customer_ops::ListResult> result;
        try {
            result = std::make_shared<customer_ops::ListResult>(customer_ops::fetch_list(*db, q, month));
        } catch (const std::exception& e) {
            spdlog::error("讀取顧客名單失敗：{}", e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [self, q, result, gen] {
                // An outdated answer leaves the busy state alone, because the newer load is still
                // at work and will end it.
                if (!self || gen != self->list_gen_) return;
                if (!result) {
                    // The list keeps what it showed.
                    self->end_list_reading();
                    return;
                }
                QLabel* title = self->list_title;
                // The title goes by the filter in the query that fetched these rows; the box may
                // show another choice by now.
                if (q.filter == customer_ops::BIRTHDAY_FILTER) {
                    title->setText(to_q(" 顧客名單 (" + std::string(customer_ops::BIRTHDAY_FILTER) + ")"));
                    title->setStyleSheet(QStringLiteral("color:#1976D2;font-weight:bold;"));
                } else if (!q.filter.empty() && q.filter != customer_ops::ALL_TAGS) {
                    title->setText(to_q(" 顧客名單 (篩選: " + q.filter + ")"));
                    title->setStyleSheet(QStringLiteral("color:#1976D2;font-weight:bold;"));
                } else {
                    title->setText(QStringLiteral(" 顧客名單"));
                    title->setStyleSheet(QStringLiteral("color:#6B7280;font-weight:bold;"));
                }
                std::string keep;
                // The code has to be noted before clear() destroys the item. An item can be
                // current without being selected, hence both tests.
                if (auto* sel = self->list->currentItem(); sel && sel->isSelected())
                    keep = from_q(sel->text(0));
                // Without the block, clearing a selected row would call on_select_customer(),
                // which would forget `current_cid` and empty the detail panel at every reload.
                self->list->blockSignals(true);
                self->list->clear();
                self->list->blockSignals(false);
                self->fill_list(result, std::move(keep), 0, gen);
            },
            Qt::QueuedConnection);
    });
}

// Adds up to 100 rows and posts a call to itself for the rest, so that input and painting get
// their turn in between. With 250 rows the calls add 0 to 99, 100 to 199 and 200 to 249. Only the
// last one fits the columns, sets the hint and ends the busy state; an empty result does so in its
// single call.
void CustomerPage::fill_list(std::shared_ptr<const customer_ops::ListResult> result, std::string keep,
                             std::size_t from, int gen) {
    // A slice of rows fits a frame on a loaded machine.
    constexpr std::size_t SLICE = 100;
    // A row picked while the list was still filling stays picked.
    if (from > 0 && !keep.empty())
        if (auto* sel = list->currentItem(); sel && sel->isSelected()) keep.clear();
    const auto& rows = result->rows;
    const std::size_t to = std::min(rows.size(), from + SLICE);
    list->blockSignals(true);
    for (std::size_t i = from; i < to; ++i) {
        const auto& r = rows[i];
        auto* item = new QTreeWidgetItem(
            list, {to_q(r.id), to_q(r.name), to_q(r.phone), to_q(format_dollars(r.balance))});
        for (int c = 0; c < 4; ++c) item->setTextAlignment(c, Qt::AlignCenter);
        // Selecting the row again happens with signals blocked, so the details are not read a
        // second time. Clearing `keep` ends the search for this slice and those after it.
        if (!keep.empty() && r.id == keep) {
            list->setCurrentItem(item);
            item->setSelected(true);
            keep.clear();
        }
    }
    list->blockSignals(false);
    if (to < rows.size()) {
        QPointer<CustomerPage> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, result, keep, to, gen] {
                // The number is tested for each slice, since a new load may have cleared the list
                // after the slice before.
                if (self && gen == self->list_gen_) self->fill_list(result, keep, to, gen);
            },
            Qt::QueuedConnection);
        return;
    }
    // Codes (up to 15 digits), phones and balances whole; the name takes the room left.
    // Room for those and a short name beside them, clear of the scroll bar:
    // the list card takes it from the detail side. Measured again with the
    // columns at a change of the interface scale.
    shell::fit_columns(list, {0, 2, 3}, 1, [list = list] {
        // Room for the margins on both sides of the name and some to spare: a focus margin of 2
        // gives 2 * (2 + 1) + 16 = 22 pixels.
        const int pad =
            2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) + 16;
        int need = 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width() +
                   list->fontMetrics().horizontalAdvance(QStringLiteral("歐陽娜娜")) + pad;
        // The three other columns count at their present widths, so this sum is right only once
        // they have been fitted.
        for (int c : {0, 2, 3}) need += list->header()->sectionSize(c);
        list->setMinimumWidth(need);
    });
    update_list_hint(result->truncated);
    end_list_reading();
}

// Called after the last slice and after a failed read, the two ways in which the current load can
// end.
void CustomerPage::end_list_reading() {
    list_reading_ = false;
    list->viewport()->unsetCursor();
}

// Says which rows a cut list holds: the first ones in the chosen order when a column is sorted,
// otherwise the newest.
void CustomerPage::update_list_hint(bool truncated) {
    try {
        if (truncated) {
            const std::string n = std::to_string(LIST_LIMIT);
            list_hint->setText(to_q(!sort_col_.empty()
                                        ? "僅列出前 " + n + " 筆（依目前排序），請用上方搜尋找其他顧客"
                                        : "僅列出最新 " + n + " 筆，請用上方搜尋找更早的顧客"));
            list_hint->show();
        } else if (!list_hint->isHidden()) {
            // Reached through isHidden(), which asks about the label itself; isVisible() would
            // also be false while the whole page is off screen.
            list_hint->hide();
        }
    } catch (const std::exception& e) {
        spdlog::warn("更新顧客名單提醒失敗：{}", e.what());
    }
}

// A second click on the same column turns the order round, and another column starts unreversed:
// "name", "name", "phone" gives name, name reversed, then phone.
void CustomerPage::sort_by(const std::string& col) {
    if (sort_col_ == col) {
        sort_reverse_ = !sort_reverse_;
    } else {
        sort_col_ = col;
        sort_reverse_ = false;
    }
    load_list();
}

void CustomerPage::on_select_customer() {
    const auto selected = list->selectedItems();
    if (selected.isEmpty()) {
        current_cid.clear();
        render_empty_right_panel();
        return;
    }
    const std::string id = from_q(selected.front()->text(0));
    // Choosing the customer already on view changes nothing, so the panel is not built again and
    // keeps its place.
    if (id != current_cid) {
        current_cid = id;
        load_customer_details(id);
    }
}

std::optional<std::pair<std::string, std::string>> CustomerPage::compute_member_level(int64_t total_spent,
                                                                                      int64_t visit_count) {
    return customer_ops::compute_member_level(total_spent, visit_count);
}

// Does nothing if the page found under that name is null or of another class, as dynamic_cast
// gives null for both.
void open_add_customer_dialog(shell::LaundryApp& app) {
    if (auto* page = dynamic_cast<CustomerPage*>(app.pages.get("CustomerPage"))) page->add_dialog();
}

}  // namespace tw::ui
