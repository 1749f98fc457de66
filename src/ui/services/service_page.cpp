/*
 * Builds the service catalogue page and keeps its category list and price grid in step with the
 * store. Choosing a category or typing a search leads to load_services, which reads the catalogue
 * afresh, sorts it by rank, filters it and hands the rows to the grid. current_category,
 * current_service and last_methods_sig carry the state from one load to the next, while
 * svc_data_map holds the records of the rows on show. load_categories settles which category is
 * current before it loads services, and reload_after_write starts again from there.
 */
#include "ui/services/service_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/flow_layout.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/scaled_images.h"
#include "shell/ui_emoji.h"
#include "store/catalogue.h"
#include "store/config.h"
#include "ui/common/search_bar.h"
#include "ui/services/service_category_panel.h"
#include "ui/services/service_drag.h"
#include "ui/services/service_grid.h"
#include "ui/services/service_matrix.h"

namespace tw::ui {

namespace {

QPushButton* tool_button(QWidget* parent, const char* text, const char* kind, const char* emoji,
                         std::function<void()> cmd, int width = 70) {
    auto* b = shell::make_button(parent, to_q(text), to_q(kind), QStringLiteral("sm"), to_q(emoji),
                                 std::move(cmd), width);
    // As wide as its text in the font, padding and icon of the scale in use
    // (a longer name widens it, never cut), and never below `width` scaled:
    // measured again whenever the scale changes them, so a start and a live
    // change give the same width.
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

QLabel* grey_label(QWidget* parent, const QString& text) {
    auto* l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("color:#6B7280;font-weight:bold;"));
    shell::ui_emoji::set_text(l, text);
    return l;
}

}  // namespace

ServicePage::ServicePage(QWidget* area, shell::LaundryApp& controller) : Page(area, controller) {
    setObjectName(QStringLiteral("ServicePage"));
    // The sheet is tied to the object name set above, so the background colours the page itself
    // and is not inherited by its child widgets.
    setStyleSheet(QStringLiteral("#ServicePage{background:%1;}").arg(to_q(config::BG_COLOR)));
    build_layout();
    // Has to follow build_layout, which creates the label that set_title writes to.
    set_title(to_q(" 請從左側選擇分類"));
}

shell::ClockTimers& ServicePage::timers() const {
    return controller().timers();
}

DatabaseManager* ServicePage::controller_db() const {
    return controller().db.get();
}

void ServicePage::build_layout() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(8);

    // The shared search bar of the master-data pages; the page's own tools
    // follow it on the same row.
    SearchBar search = create_search_bar(this, [this] { load_services(); });
    auto* bar = search.frame;
    search_entry_ = search.entry;
    // The category tools and the item tools each go on to another line as a
    // whole when the window is too narrow for the bar.
    auto* tools = search.add_group();
    tools->addSpacing(4);
    tools->addWidget(grey_label(this, to_q("📁 分類:")));
    tools->addWidget(tool_button(this, "新增", "add", "➕", [this] { add_cat_dialog(); }));
    tools->addWidget(tool_button(this, "改名", "edit", "✏️", [this] { rename_cat_dialog(); }));
    tools->addWidget(tool_button(this, "刪除", "delete", "➖", [this] { del_cat_dialog(); }));
    tools = search.add_group();
    tools->addWidget(grey_label(this, to_q(" | ")));
    tools->addWidget(grey_label(this, to_q("👔 項目:")));
    tools->addWidget(tool_button(this, "新增", "add", "➕", [this] { add_batch_dialog(); }));
    tools->addWidget(tool_button(this, "編輯", "edit", "✏️", [this] { edit_dialog(); }));
    tools->addWidget(tool_button(this, "批次定價", "warning", "⚡", [this] { batch_price_dialog(); }));
    tools->addWidget(tool_button(this, "刪除", "delete", "❌", [this] { delete_item(); }));
    auto* help = shell::make_button(this, QString(), QStringLiteral("info"), QStringLiteral("sm"), to_q("💡"),
                                    [this] { show_help_dialog(); });
    shell::set_scaled_fixed_size(help, QSize(28, 28));
    tools->addSpacing(6);
    tools->addWidget(help);
    root->addWidget(bar);

    auto* split = new QHBoxLayout;
    split->setSpacing(8);
    // Created ahead of both lists because each of them takes it as its row filter.
    drag_ = new ServiceDrag(*this);
    cat_panel_ = new ServiceCategoryPanel(this);
    cat_panel_->set_row_filter(drag_);
    connect(cat_panel_, &ServiceCategoryPanel::category_pressed, this, &ServicePage::select_category);
    split->addWidget(cat_panel_, 18);

    auto* right = new QFrame(this);
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(4);
    // The title centred in what the buttons leave; when the strip is too
    // narrow for both, the buttons go on to a line of their own, at its end.
    auto* strip = new QFrame(right);
    strip->setMinimumHeight(40);
    auto* flow = new shell::FlowLayout(strip, 4);
    flow->setContentsMargins(0, 5, 0, 5);
    auto* sh = flow->add_group();
    sh->addStretch(1);
    title_ = new QLabel(strip);
    title_->setTextFormat(Qt::PlainText);
    title_->setStyleSheet(
        QStringLiteral("font-weight:bold;font-size:18px;color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    sh->addWidget(title_);
    sh->addStretch(1);
    sh = flow->add_group();
    flow->setAlignment(sh->parentWidget(), Qt::AlignRight);
    shell::ButtonOptions small;
    small.font_pt = 10;
    auto strip_button = [&](const char* text, const char* emoji, int w, std::function<void()> cmd) {
        auto* b = shell::make_button(strip, to_q(text), QStringLiteral("default"), QStringLiteral("sm"),
                                     to_q(emoji), std::move(cmd), w, small);
        b->setFixedSize(w, 30);
        sh->addWidget(b);
    };
    strip_button("匯出", "⬇️", 70, [this] { export_price_list(); });
    strip_button("匯入", "⬆️", 70, [this] { import_price_list(); });
    strip_button("調價紀錄", "📜", 100, [this] { show_price_history(); });
    rv->addWidget(strip);
    grid_ = new ServiceGrid(right);
    grid_->set_row_filter(drag_);
    connect(grid_, &ServiceGrid::row_pressed, this, &ServicePage::select_service);
    // edit_dialog takes no key, so the double-clicked row is made the current service first.
    connect(grid_, &ServiceGrid::row_double_clicked, this, [this](const QString& key) {
        select_service(key);
        edit_dialog();
    });
    rv->addWidget(grid_, 1);
    split->addWidget(right, 82);
    root->addLayout(split, 1);
}

// Keeps the bare text in title_text_, because the label is given the text together with an image;
// title_text() answers from this copy.
void ServicePage::set_title(const QString& text) {
    title_text_ = text;
    shell::ui_emoji::set_text_with_image(title_, text, shell::get_local_emoji(to_q("👉"), 20));
}

// Rebuilds the columns just when the method list differs from the one they were built for, or when
// last_methods_sig was cleared to force it. The categories are reloaded on each showing, so
// changes made on other pages appear.
void ServicePage::on_show() {
    const auto methods = catalogue::get_methods(*controller_db());
    const std::string sig = methods_signature(methods);
    if (!last_methods_sig || *last_methods_sig != sig) {
        rebuild_service_columns(methods);
        last_methods_sig = sig;
    }
    load_categories();
}

// Lays the columns out as code, name, one per method in list order, then the price without a
// method: two methods give five columns. load_services fills its cells in this same order, so a
// column added or moved here needs the same change there.
void ServicePage::rebuild_service_columns(std::optional<std::vector<std::string>> methods) {
    const auto ms = methods ? *methods : catalogue::get_methods(*controller_db());
    QStringList titles{to_q("代碼"), to_q("服務項目名稱")};
    std::vector<int> widths{CODE_COL_W, NAME_COL_W};
    for (const auto& m : ms) {
        titles << to_q(m);
        widths.push_back(METHOD_COL_W);
    }
    titles << to_q(NO_METHOD);
    widths.push_back(METHOD_COL_W);
    grid_->rebuild_columns(titles, widths);
}

void ServicePage::load_categories() {
    QStringList names;
    for (const auto& c : catalogue::get_categories(*controller_db())) names << to_q(c);
    cat_panel_->set_categories(names);
    // A selection survives as long as its name is still in the list. After a rename or a delete,
    // the old name is no longer found and the first category takes over.
    if (current_category && names.contains(*current_category)) {
        cat_panel_->update_selection(*current_category);
        load_services();
    } else if (!names.isEmpty()) {
        current_category = names.front();
        cat_panel_->update_selection(*current_category);
        load_services();
        set_title(to_q(" 服務項目 - %1").arg(*current_category));
    } else {
        // The rows are cleared by hand here: with neither a category nor a search text,
        // load_services returns at once and would leave the old ones standing.
        current_category.reset();
        set_title(to_q(" 請先新增分類"));
        svc_data_map.clear();
        grid_->clear_rows();
    }
}

// Shows the rows of the current category or, when the trimmed search text is not empty, the
// matches from all categories. The search text wins over the category.
void ServicePage::load_services() {
    const QString search = search_entry_->text().trimmed().toLower();
    // Also protects the code below, which reads *current_category whenever the search is empty.
    if (!current_category && search.isEmpty()) return;
    auto& db = *controller_db();
    const auto methods = catalogue::get_methods(db);
    const std::string sig = methods_signature(methods);
    // Checked here as well as in on_show, since a load can come when no columns exist yet or after
    // the methods changed. Prices would otherwise stand under the wrong headings.
    if (!grid_->has_columns() || !last_methods_sig || *last_methods_sig != sig) {
        rebuild_service_columns(methods);
        last_methods_sig = sig;
    }
    // Ranks and codes come from one query and prices from another; this map joins them by service
    // name.
    std::map<std::string, std::pair<int64_t, std::string>> meta;
    for (auto& m : service_admin::service_meta(db)) meta[m.name] = {m.rank, std::move(m.item_id)};
    auto rows = catalogue::get_services_dynamic(db);
    // Stable, so services of equal rank keep the order the store gave them: A, B, C with ranks 2,
    // 1, 2 become B, A, C. A name without an entry in meta gets one with rank 0 and an empty code
    // from operator[].
    std::stable_sort(rows.begin(), rows.end(), [&](const CatalogueRow& a, const CatalogueRow& b) {
        return meta[a.name].first < meta[b.name].first;
    });
    svc_data_map.clear();
    if (!search.isEmpty())
        set_title(to_q(" 搜尋結果 -「%1」(全部分類)").arg(search));
    else
        set_title(to_q(" 服務項目 - %1").arg(*current_category));

    std::vector<ServiceGrid::RowData> shown;
    for (const auto& r : rows) {
        const QString name = to_q(r.name);
        // An empty category counts as UNCATEGORIZED, so such services appear when that name is the
        // current category.
        const QString cat = r.category.empty() ? to_q(UNCATEGORIZED) : to_q(r.category);
        const std::string& id = meta[r.name].second;
        // The placeholder takes part in the search below, so typing "--" finds the services
        // without a code.
        const QString code = id.empty() ? QStringLiteral("----") : to_q(id);
        // Both sides are lower-cased and a part is enough: "ab" finds the code "AB12".
        if (!search.isEmpty()) {
            if (!name.toLower().contains(search) && !code.toLower().contains(search)) continue;
        } else if (cat != *current_category) {
            continue;
        }
        QStringList cells{code, name};
        // r.prices has to follow the order of the method columns; the price without a method goes
        // last. Prices of 1200 and 0 become "$1,200" and "-".
        for (int64_t p : r.prices) cells << to_q(price_cell_text(std::to_string(p)));
        cells << to_q(price_cell_text(std::to_string(r.price_none)));
        svc_data_map[name] = r;
        shown.push_back({name, cells});
    }
    grid_->show_rows(shown);
    // The mark is restored only when the service is among the rows shown. Otherwise
    // current_service keeps its value, and a later load that shows the row marks it again.
    if (current_service && svc_data_map.count(*current_service)) grid_->set_selected(*current_service);
}

void ServicePage::select_category(const QString& key) {
    // Set before the search box is cleared, so that a reload set off by the clearing already sees
    // the new category. The box has to be emptied because load_services would go on showing search
    // results otherwise.
    current_category = key;
    if (!search_entry_->text().isEmpty()) search_entry_->clear();
    set_title(to_q(" 服務項目 - %1").arg(key));
    cat_panel_->update_selection(key);
    load_services();
}

void ServicePage::select_service(const QString& key) {
    current_service = key;
    grid_->set_selected(key);
}

// The category changes at once and the reload follows from the timer, so code running in between
// already sees the new value. With nullopt, or a name that no longer exists, load_categories falls
// back to the first category.
void ServicePage::reload_after_write(std::optional<QString> category) {
    current_category = std::move(category);
    controller().timers().after(
        200, [this] { load_categories(); }, this);
}

void ServicePage::renumber_ranks(QWidget* toast_parent) {
    // The result is not passed on, so callers carry on whether or not the renumbering worked. A
    // null toast_parent puts the warning on the page itself.
    if (!catalogue::renormalize_service_ranks(*controller_db()))
        shell::show_toast(toast_parent ? toast_parent : this,
                          to_q("⚠️ 排序未能重新編號,請稍後再試"), 2500);
}

QDialog* open_service_batch_add(shell::LaundryApp& controller, const QString& category) {
    // The cast gives null both for a missing page and for one of another type.
    auto* page = dynamic_cast<ServicePage*>(controller.pages.get("ServicePage"));
    if (!page) return nullptr;
    // Sets the category alone, without moving the panel's mark or reloading the grid. It has to
    // come before the dialog is opened.
    page->current_category = category;
    page->add_batch_dialog();
    return page->batch_add_window();
}

}  // namespace tw::ui
