/*
 * Builds the settings cards for the colour library, the pattern library and the garment-condition
 * tags, and carries edits made there into storage. The cards are queued part by part on the page's
 * build, so a table or entry may not exist yet when a refresh or load arrives; those methods test
 * their pointer and return. Library rows live in the database: adding and deleting write there
 * first and then refill the table from it, and the cells themselves are read-only. The tags live
 * in the settings JSON as an array and are edited as one comma-separated line.
 */
#include "ui/settings/colors_tab.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "shell/clock_timers.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/settings_lists.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

// The table starts with no rows and takes its column count from the headers. All columns stretch
// here; a caller that wants a fixed column has to override it afterwards.
QTableWidget* make_table(QWidget* parent, const QStringList& headers, const QString& name) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->verticalHeader()->hide();
    t->verticalHeader()->setDefaultSectionSize(30);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    // A scroll bar that is always there keeps the stretched columns at one width, whether or not
    // the rows overflow.
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Six rows of the 30-pixel section height set above plus 32 more, 212 pixels in all. Change
    // the row height in both places together; further rows scroll.
    t->setFixedHeight(6 * 30 + 32);
    return t;
}

// The item has no parent here; the table takes ownership when it is passed to setItem.
QTableWidgetItem* centred(const QString& text) {
    auto* i = new QTableWidgetItem(text);
    i->setTextAlignment(Qt::AlignCenter);
    return i;
}

}  // namespace

// The page is the QObject parent, so it deletes this tab and page_ needs no null check.
ColorsTab::ColorsTab(SettingsPage& page) : QObject(&page), page_(page) {}

void ColorsTab::setup_order_cp(QWidget* frame) {
    page_.create_info_block(frame, to_q("顏色與花色預設庫"),
                            to_q("自訂常用的顏色標籤與花色，供建立訂單時快速點選。"));
    // The card on the next part of the build.
    page_.continue_build([this](QWidget* f) { build_library_card(f); });
}

void ColorsTab::build_library_card(QWidget* frame) {
    {
        auto [card, content] = page_.create_card(frame, to_q("顏色與花色預設庫"));
        auto* halves = new QHBoxLayout();
        // The cast is unchecked: it relies on create_card giving the content widget a QVBoxLayout.
        static_cast<QVBoxLayout*>(content->layout())->addLayout(halves);
        // Builds one column of the card: heading, table, and the add and delete buttons. The
        // prefix becomes the buttons' object names, so "color" gives "color_add" and "color_del".
        // The lambda captures locals by reference and must not be kept beyond this call.
        auto half = [&](const char* heading, QTableWidget* table, const char* prefix, auto on_add,
                        auto on_del) {
            auto* col = new QVBoxLayout();
            auto* h = shell::plain_label(to_q(heading), content, QStringLiteral("color:#4B5563;"));
            h->setFont(shell::shop_font(14, true));
            col->addWidget(h);
            col->addWidget(table);
            auto* row = new QHBoxLayout();
            row->addStretch(1);
            auto* add = shell::make_button(content, to_q("新增"), QStringLiteral("success"),
                                           QStringLiteral("sm"), QStringLiteral("➕"), on_add, 80);
            add->setObjectName(QString::fromLatin1(prefix) + QStringLiteral("_add"));
            auto* del = shell::make_button(content, to_q("刪除"), QStringLiteral("danger"),
                                           QStringLiteral("sm"), QStringLiteral("❌"), on_del, 80);
            del->setObjectName(QString::fromLatin1(prefix) + QStringLiteral("_del"));
            row->addWidget(add);
            row->addWidget(del);
            row->addStretch(1);
            col->addLayout(row);
            halves->addLayout(col, 1);
        };
        color_table =
            make_table(content, {to_q("色塊"), to_q("名稱"), to_q("代碼")}, QStringLiteral("color_table"));
        // A stretched section ignores a set width, so the swatch column has to become fixed before
        // its 50 pixels can hold.
        color_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
        color_table->setColumnWidth(0, 50);
        // Matches the 40 by 20 swatch drawn in get_color_block; with a smaller icon size the view
        // would shrink it.
        color_table->setIconSize(QSize(40, 20));
        half(
            "顏色庫", color_table, "color", [this] { add_color(); }, [this] { del_color(); });
        pattern_table = make_table(content, {to_q("名稱")}, QStringLiteral("pattern_table"));
        half(
            "花色庫", pattern_table, "pattern", [this] { add_pattern(); }, [this] { del_pattern(); });
    }
    // The tags card and the lists on later parts of the build.
    page_.continue_build([this](QWidget* f) { build_tags_card(f); });
    // The first filling is a build part of its own, so the database reads do not lengthen the part
    // that creates the widgets.
    page_.continue_build([this](QWidget*) {
        refresh_c();
        refresh_p();
    });
}

void ColorsTab::build_tags_card(QWidget* frame) {
    {
        auto [card, content] = page_.create_card(frame, to_q("衣物狀況快捷標籤"));
        auto* lay = static_cast<QVBoxLayout*>(content->layout());
        lay->addWidget(
            shell::plain_label(to_q("以逗號分隔常用瑕疵/狀況(建單時在「備註」欄按右鍵即可一鍵插入):"),
                               content, QStringLiteral("color:#4B5563;")));
        // The entry starts empty; load_condition_tags puts the stored tags in.
        tags_entry = new QLineEdit(content);
        tags_entry->setObjectName(QStringLiteral("condition_tags"));
        tags_entry->setPlaceholderText(to_q("破損, 褪色, 汙漬, 鈕扣缺失"));
        lay->addWidget(tags_entry);
        auto* save = shell::make_button(
            content, to_q("儲存標籤"), QStringLiteral("primary"), QStringLiteral("sm"), QStringLiteral("💾"),
            [this] { save_condition_tags(); }, 130);
        save->setObjectName(QStringLiteral("save_condition_tags"));
        lay->addWidget(save, 0, Qt::AlignLeft);
    }
}

// Both libraries are read again, so rows changed in the database since the last showing appear.
// The tags entry is left alone and keeps what was typed.
void ColorsTab::on_show() {
    refresh_c();
    refresh_p();
}

// The key is the text exactly as given, so "#ff0000" and "#FF0000" are drawn and kept separately.
// Returning a copy is cheap because QPixmap shares its data.
QPixmap ColorsTab::get_color_block(const QString& hex) {
    auto it = swatches_.find(hex);
    if (it == swatches_.end()) it = swatches_.insert(hex, shell::generate_solid_icon(hex, 40, 20));
    return *it;
}

void ColorsTab::refresh_c() {
    if (!color_table) return;
    // Dropping the rows also drops the selection, so a delete after a refresh needs a new choice
    // of row.
    color_table->setRowCount(0);
    for (const auto& c : settings_lists::list_colors(*page_.controller().db)) {
        const int r = color_table->rowCount();
        color_table->insertRow(r);
        // The swatch cell carries an icon and no text, which is why confirm_delete reads a
        // colour's name from column 1.
        auto* sw = centred(QString());
        sw->setIcon(QIcon(get_color_block(to_q(c.hex))));
        color_table->setItem(r, 0, sw);
        color_table->setItem(r, 1, centred(to_q(c.name)));
        color_table->setItem(r, 2, centred(to_q(c.hex)));
    }
}

void ColorsTab::refresh_p() {
    if (!pattern_table) return;
    pattern_table->setRowCount(0);
    for (const auto& p : settings_lists::list_patterns(*page_.controller().db)) {
        const int r = pattern_table->rowCount();
        pattern_table->insertRow(r);
        pattern_table->setItem(r, 0, centred(to_q(p)));
    }
}

void ColorsTab::add_color() {
    name_popup(true);
}
void ColorsTab::add_pattern() {
    name_popup(false);
}

// One popup serves both libraries; the flag adds the colour picker and the extra height, and picks
// the table to refill. A refused or failed save leaves the popup open with the typed name.
void ColorsTab::name_popup(bool color) {
    auto* popup = new shell::BasePopup(&page_, to_q(color ? "新增顏色" : "新增花色"), 300, color ? 240 : 180);
    popup->setObjectName(color ? QStringLiteral("color_popup") : QStringLiteral("pattern_popup"));
    auto* lay = new QVBoxLayout(popup->body_frame());
    lay->addWidget(shell::plain_label(to_q("名稱"), popup->body_frame()));
    auto* entry = new QLineEdit(popup->body_frame());
    entry->setObjectName(QStringLiteral("name_entry"));
    lay->addWidget(entry);
    // Shared, because the picker and the save handler both run after this method has returned and
    // must see the same colour. It starts white, so saving without picking stores "#FFFFFF".
    auto chosen = std::make_shared<QColor>(Qt::white);
    if (color) {
        auto* pick = new QPushButton(to_q("點擊選擇顏色"), popup->body_frame());
        pick->setObjectName(QStringLiteral("pick_color"));
        pick->setFixedHeight(36);
        pick->setStyleSheet(
            QStringLiteral("QPushButton{background:#FFFFFF;color:#1F2937;border:1px solid #D1D5DB;}"));
        // pick_color: a cancelled dialog keeps the colour.
        connect(pick, &QPushButton::clicked, popup, [popup, pick, chosen] {
            const QColor c = shell::get_color(popup, *chosen, to_q("選擇顏色"));
            if (!c.isValid()) return;
            *chosen = c;
            // Lightness runs from 0 to 255, and dark colours get white text. "#000080" has
            // lightness 64 and gets white; "#FFC0CB" has 223 and gets the dark grey.
            const QString fg = c.lightness() < 128 ? QStringLiteral("#FFFFFF") : QStringLiteral("#1F2937");
            pick->setStyleSheet(
                QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid #D1D5DB;}")
                    .arg(c.name(), fg));
        });
        lay->addWidget(pick);
    }
    // Becomes null once the popup is deleted. The entry is a child of the popup, so its raw
    // pointer may be used only after this guard has been tested.
    QPointer<shell::BasePopup> guard(popup);
    auto save = [this, guard, entry, chosen, color] {
        if (!guard) return;
        const std::string name = from_q(entry->text().trimmed());
        if (name.empty()) {
            shell::show_toast(guard, to_q("請輸入名稱"));
            return;
        }
        auto& db = *page_.controller().db;
        // Patterns skip this check; the name rule applies to colours alone.
        if (color && !settings_lists::color_name_allowed(name)) {
            shell::show_toast(guard, to_q("名稱不可含逗號,也不可為 NONE / None"), 2500);
            return;
        }
        // QColor::name gives lower-case "#rrggbb", and the upper-case form is what gets stored. A
        // false result covers both a failed write and a name already there, hence the combined
        // message below.
        const bool ok = color ? settings_lists::add_color(db, name, from_q(chosen->name().toUpper()))
                              : settings_lists::add_pattern(db, name);
        if (!ok) {
            shell::show_toast(guard, to_q("新增失敗或已存在"));
            return;
        }
        guard->accept();
        // The follow-up runs 50 ms after the popup is accepted and uses nothing that belongs to
        // the popup.
        page_.controller().timers().after(
            50,
            [this, color] {
                page_.safe_focus();
                color ? refresh_c() : refresh_p();
                shell::show_toast(&page_, to_q("已新增"));
            },
            this);
    };
    auto bar = popup->add_button_bar(
        {shell::ButtonDef(to_q("儲存"), save, QStringLiteral("add"), QStringLiteral("💾"), 140)},
        QStringLiteral("center"));
    bar.front()->setObjectName(QStringLiteral("popup_save"));
    // Enter in the name field runs a copy of the same handler; the copies still share one colour
    // through the shared pointer.
    connect(entry, &QLineEdit::returnPressed, popup, save);
    popup->show();
    entry->setFocus();
}

void ColorsTab::del_color() {
    confirm_delete(color_table, 1, true);
}
void ColorsTab::del_pattern() {
    confirm_delete(pattern_table, 0, false);
}

// Asks first, then deletes by name. The name is copied from the selected row before the dialog
// opens, so refilling the table meanwhile cannot change which entry goes. With no row selected
// nothing happens.
void ColorsTab::confirm_delete(QTableWidget* table, int name_col, bool color) {
    if (!table) return;
    const auto sel = table->selectionModel()->selectedRows();
    if (sel.isEmpty()) return;
    const std::string name = from_q(table->item(sel.front().row(), name_col)->text());
    const std::string q = std::string(color ? "確定刪除顏色「" : "確定刪除花色「") + name + "」？";
    QPointer<ColorsTab> self(this);
    new shell::UnifiedDialog(
        &page_, to_q("刪除確認"), to_q(q), QStringLiteral("confirm"), [self, name, color] {
            if (!self) return;
            self->page_.controller().timers().after(
                50,
                [self, name, color] {
                    // Tested again because the tab may have gone during the 50 ms delay.
                    if (!self) return;
                    auto& db = *self->page_.controller().db;
                    const bool ok = color ? settings_lists::delete_color(db, name)
                                          : settings_lists::delete_pattern(db, name);
                    // The table is refilled after a failure too, so it shows what the database
                    // holds.
                    color ? self->refresh_c() : self->refresh_p();
                    self->page_.safe_focus();
                    shell::show_toast(&self->page_,
                                      to_q(ok ? std::string("已刪除") : "❌ 刪除「" + name + "」失敗"));
                },
                self);
        });
}

// Full-width commas count as separators, pieces are trimmed and blank ones dropped: "破損， 褪色,,汙漬"
// is stored as three tags. Duplicates stay, and an empty entry stores an empty array.
void ColorsTab::save_condition_tags() {
    if (!tags_entry) return;
    QString text = tags_entry->text().trimmed();
    text.replace(to_q("，"), QStringLiteral(","));
    Json tags = Json::array();
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString t = piece.trimmed();
        if (!t.isEmpty()) tags.push_back(from_q(t));
    }
    if (page_.write_json_safe([&](Json& s) { settings::set(s, settings::CONDITION_TAGS, tags); }))
        shell::show_toast(&page_, to_q("狀況標籤已儲存"));
    else
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
}

// Entries that are not strings are not shown. The ", " joining the rest is split and trimmed away
// again by save_condition_tags, so loading and saving leaves plain tags unchanged.
void ColorsTab::load_condition_tags(const Json& s) {
    if (!tags_entry) return;
    QStringList parts;
    for (const auto& t : setting_array(s, "condition_tags"))
        if (t.is_string()) parts << to_q(t.get<std::string>());
    tags_entry->setText(parts.join(QStringLiteral(", ")));
}

}  // namespace tw::ui
