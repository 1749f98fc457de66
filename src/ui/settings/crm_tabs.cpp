/*
 * Runs the customer-grading and auto-tagging settings: two switches, a table of levels, a table of
 * rules, and the popups that add, edit or delete them. The settings JSON is the one source; each
 * change goes through write_json_safe, and after a successful level or rule change load_crm_config
 * refills both tables. Table rows stand in the order of the stored arrays, so a row number doubles
 * as an array index, and changes to a stored level compare its name as well before touching it.
 * The two on/off modes are also kept on the page, and go back to their earlier values when a save
 * is refused.
 */
#include "ui/settings/crm_tabs.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "store/config.h"
#include "store/settings_blocks.h"
#include "store/settings_table.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

// Widths are given per column from the left, but the last column stretches to fill the table, so
// its width is merely a starting value.
QTableWidget* make_table(QWidget* parent, const QStringList& headers, const std::vector<int>& widths,
                         const QString& name) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    for (size_t i = 0; i < widths.size(); ++i) t->setColumnWidth(static_cast<int>(i), widths[i]);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->hide();
    t->verticalHeader()->setDefaultSectionSize(32);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    // Five rows of the 32-pixel section height plus 34 more, 194 pixels in all. Keep the 32 equal
    // to the default section size above.
    t->setFixedHeight(5 * 32 + 34);
    return t;
}

// The item has no owner until setItem hands it to a table.
QTableWidgetItem* cell(const QString& text, bool centre) {
    auto* i = new QTableWidgetItem(text);
    i->setTextAlignment(centre ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    return i;
}

QLabel* bold(QWidget* parent, const char* text) {
    auto* l = shell::plain_label(to_q(text), parent, QStringLiteral("color:#333;"));
    l->setFont(shell::shop_font(13, true));
    return l;
}

// One option of a rule in its three spellings. The stored text goes into the settings file, so
// changing it would orphan rules already saved; the other two are display texts and may change
// freely.
struct Choice {
    const char* stored;
    const char* label;  // in the table
    const char* entry;  // in the popup's list
};
// The popup lists these in array order and turns the chosen index back into an entry of the same
// array, so entries may be reordered, and the first is the preselected one.
constexpr Choice RULE_TYPES[] = {{"days_since", "距上次消費", "距上次消費 (天數)"},
                                 {"total_spent", "累積消費額", "累積消費額 ($)"},
                                 {"visit_count", "來店次數", "來店次數 (次)"}};
constexpr Choice OPERATORS[] = {
    {">", "大於", "> (大於)"}, {"<", "小於", "< (小於)"}, {"=", "等於", "= (等於)"}};

// A stored value that is not in the list is returned as it is, so a rule with an unknown type or
// operator still shows as a row.
template <size_t N>
std::string label_of(const Choice (&list)[N], const std::string& stored) {
    for (const auto& c : list)
        if (stored == c.stored) return c.label;
    return stored;
}

// The enabled thresholds are joined with "or": amount 5000 and count 10 give "累積消費 > $5000 或 累積次數
// > 10 次". A number is read only when its flag is on; if it is then missing, at() throws and
// load_crm_config catches it.
std::string level_threshold_text(const Json& l) {
    std::vector<std::string> parts;
    if (l.value("amount_enabled", false))
        parts.push_back("累積消費 > $" + std::to_string(l.at("amount").get<int64_t>()));
    if (l.value("count_enabled", false))
        parts.push_back("累積次數 > " + std::to_string(l.at("count").get<int64_t>()) + " 次");
    if (parts.empty()) return "無門檻 (預設)";
    return parts.size() == 1 ? parts[0] : parts[0] + " 或 " + parts[1];
}

std::string discount_text(const Json& l) {
    // A level without a discount counts as 1.0, which means full price.
    const double d = l.contains("discount") ? l.at("discount").get<double>() : 1.0;
    if (d >= 1.0) return "無折扣";
    // The rate is shown as the share of the price to pay, so 0.9 gives "90%" and 0 gives "0%".
    // Rounding matters: 0.29 * 100 is slightly under 29 in binary and would be cut to 28.
    return std::to_string(std::llround(d * 100)) + "%";
}

// The grading and auto-tagging blocks, made with their empty layout when
// missing or not objects.
Json& grading_block(Json& s) {
    // Indexing a missing key inserts a null, so the one object test below catches both a missing
    // block and one of the wrong type. The returned reference points into s and must not outlive
    // it.
    Json& b = s[std::string(settings::GRADING_SYSTEM.name)];
    if (!b.is_object())
        b = Json{{std::string(settings::grading::ENABLED.name), false},
                 {std::string(settings::grading::LEVELS.name), Json::array()}};
    return b;
}

// The same for the tagging block, with an empty rule list. Call it inside a write, since it may
// change the JSON it is given.
Json& tagging_block(Json& s) {
    Json& b = s[std::string(settings::AUTO_TAGGING.name)];
    if (!b.is_object())
        b = Json{{std::string(settings::tagging::ENABLED.name), false},
                 {std::string(settings::tagging::RULES.name), Json::array()}};
    return b;
}

}  // namespace

CrmTabs::CrmTabs(SettingsPage& page) : QObject(&page), page_(page) {}

// ---------------------------------------------------------------- layout

void CrmTabs::setup_crm_grade(QWidget* frame) {
    page_.create_info_block(frame, to_q("顧客分級制度"), to_q("依消費額或次數自動給予折扣。"));
    // The card on the next part of the build.
    page_.continue_build([this](QWidget* f) { build_grade_card(f); });
}

// Creates the switch, the level table and its buttons without data; load_crm_config fills them in.
void CrmTabs::build_grade_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("顧客分級制度"));
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    grade_switch = make_switch(content, to_q("啟用自動分級計算"), to_q(config::theme().THEME_COLOR),
                               QStringLiteral("grade_switch"));
    // The clicked signal fires for the user's action and not for setChecked, so loading the
    // settings into the switch does not write them straight back.
    connect(grade_switch, &QCheckBox::clicked, this, [this] { save_crm_config(); });
    lay->addWidget(grade_switch);
    // The name has to stay in column 0, where selected_level reads it back to identify the level.
    level_table = make_table(content, {to_q("等級名稱"), to_q("升級門檻 (達成任一條件)"), to_q("享有折扣")},
                             {120, 350, 100}, QStringLiteral("level_table"));
    lay->addWidget(level_table);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* add = shell::make_button(
        content, to_q("新增等級"), QStringLiteral("success"), QStringLiteral("sm"), QStringLiteral("➕"),
        [this] { add_level_dialog(); }, 120);
    add->setObjectName(QStringLiteral("level_add"));
    auto* edit = shell::make_button(
        content, to_q("編輯"), QStringLiteral("warning"), QStringLiteral("sm"), QStringLiteral("✏️"),
        [this] { edit_level_dialog(); }, 80);
    edit->setObjectName(QStringLiteral("level_edit"));
    auto* del = shell::make_button(
        content, to_q("刪除"), QStringLiteral("danger"), QStringLiteral("sm"), QStringLiteral("❌"),
        [this] { del_level_item(); }, 80);
    del->setObjectName(QStringLiteral("level_del"));
    row->addWidget(add);
    row->addWidget(edit);
    row->addWidget(del);
    row->addStretch(1);
    lay->addLayout(row);
}

void CrmTabs::setup_crm_tag(QWidget* frame) {
    page_.create_info_block(frame, to_q("自動標籤策略"), to_q("建立規則篩選特定客群(如沉睡客)。"));
    // The card on the next part of the build.
    page_.continue_build([this](QWidget* f) { build_tag_card(f); });
}

void CrmTabs::build_tag_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("自動標籤策略"));
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    tag_switch = make_switch(content, to_q("啟用自動標籤掃描"), to_q(config::theme().THEME_COLOR),
                             QStringLiteral("tag_switch"));
    // As with the grading switch, clicked keeps a load from triggering a save.
    connect(tag_switch, &QCheckBox::clicked, this, [this] { save_crm_config(); });
    lay->addWidget(tag_switch);
    // The rows must keep the order of the stored rules, since del_rule_item deletes by row number.
    // Sorting this table would break that link.
    rule_table = make_table(content, {to_q("自動貼上標籤"), to_q("觸發條件邏輯")}, {150, 400},
                            QStringLiteral("rule_table"));
    lay->addWidget(rule_table);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* add = shell::make_button(
        content, to_q("新增規則"), QStringLiteral("success"), QStringLiteral("sm"), QStringLiteral("➕"),
        [this] { add_rule_dialog(); }, 120);
    add->setObjectName(QStringLiteral("rule_add"));
    auto* del = shell::make_button(
        content, to_q("刪除"), QStringLiteral("danger"), QStringLiteral("sm"), QStringLiteral("❌"),
        [this] { del_rule_item(); }, 80);
    del->setObjectName(QStringLiteral("rule_del"));
    row->addWidget(add);
    row->addWidget(del);
    row->addStretch(1);
    lay->addLayout(row);
}

// ---------------------------------------------------------------- load and switches

void CrmTabs::load_crm_config() {
    // Works on one snapshot of the settings, so both switches and both tables agree with each
    // other. Each widget is tested because its card may not be built yet.
    const Json s = page_.read_json_safe();
    // A missing or malformed block is read as an empty object, which leaves the mode off and the
    // table empty. The contains test must come first, as indexing a const Json with a missing key
    // is not allowed.
    const Json gs = s.contains("grading_system") && s["grading_system"].is_object() ? s["grading_system"]
                                                                                    : Json::object();
    const Json at =
        s.contains("auto_tagging") && s["auto_tagging"].is_object() ? s["auto_tagging"] : Json::object();
    // The modes are set on the page even when the switches do not exist yet, so save_crm_config
    // has a correct value to fall back on.
    page_.grading_enabled = gs.value("enabled", false);
    page_.auto_tag_enabled = at.value("enabled", false);
    if (grade_switch) grade_switch->setChecked(page_.grading_enabled);
    if (tag_switch) tag_switch->setChecked(page_.auto_tag_enabled);
    if (level_table) {
        level_table->setRowCount(0);
        // A level that cannot be shown ends the filling; the rows before it stay.
        try {
            for (const auto& l : gs.value("levels", Json::array())) {
                // The "?" for a nameless level is also what level_at assumes, so such a row can
                // still be matched when it is edited or deleted.
                const QString name = to_q(l.value("name", std::string("?")));
                const QString th = to_q(level_threshold_text(l));
                const QString disc = to_q(discount_text(l));
                // The three texts are made before the row is inserted, so a level that throws
                // leaves no half-filled row. Ending the loop there, instead of skipping the level,
                // keeps each row number equal to its array index.
                const int r = level_table->rowCount();
                level_table->insertRow(r);
                level_table->setItem(r, 0, cell(name, true));
                level_table->setItem(r, 1, cell(th, false));
                level_table->setItem(r, 2, cell(disc, true));
            }
        } catch (const std::exception& e) {
            spdlog::warn("會員等級無法顯示: {}", e.what());
        }
    }
    if (rule_table) {
        rule_table->setRowCount(0);
        // Follows the same pattern as the levels: a rule with a missing or mistyped field throws
        // before its row is inserted, and the rows above it stay.
        try {
            for (const auto& r : at.value("rules", Json::array())) {
                const QString tag = to_q(r.at("tag").get<std::string>());
                // Type "days_since", operator ">" and value 90 read as "距上次消費 大於 90".
                const QString logic = to_q(label_of(RULE_TYPES, r.at("type").get<std::string>()) + " " +
                                           label_of(OPERATORS, r.at("operator").get<std::string>()) + " " +
                                           std::to_string(r.at("value").get<int64_t>()));
                const int row = rule_table->rowCount();
                rule_table->insertRow(row);
                rule_table->setItem(row, 0, cell(tag, true));
                rule_table->setItem(row, 1, cell(logic, false));
            }
        } catch (const std::exception& e) {
            spdlog::warn("自動標籤規則無法顯示: {}", e.what());
        }
    }
}

// Stores both modes in one write, whichever switch was clicked. A switch that is not built yet
// leaves the page's mode as it was, so its stored flag is not reset by a click on the other.
void CrmTabs::save_crm_config() {
    const bool grading_was = page_.grading_enabled;
    const bool tagging_was = page_.auto_tag_enabled;
    if (grade_switch) page_.grading_enabled = grade_switch->isChecked();
    if (tag_switch) page_.auto_tag_enabled = tag_switch->isChecked();
    const bool grading = page_.grading_enabled;
    const bool tagging = page_.auto_tag_enabled;
    const bool ok = page_.write_json_safe([&](Json& s) {
        settings::set(grading_block(s), settings::grading::ENABLED, grading);
        settings::set(tagging_block(s), settings::tagging::ENABLED, tagging);
    });
    if (!ok) {
        // The switches and the page's modes go back to what was shown; the
        // tables stay as they are (a damaged file would read as empty).
        page_.grading_enabled = grading_was;
        page_.auto_tag_enabled = tagging_was;
        // Signals are held while a switch is put back, so nothing listening to its state reacts to
        // the rollback. A switch that does not exist is skipped.
        for (auto [sw, on] : {std::pair{grade_switch, grading_was}, std::pair{tag_switch, tagging_was}})
            if (sw) {
                const QSignalBlocker hold(sw);
                sw->setChecked(on);
            }
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
    }
}

// ---------------------------------------------------------------- levels

std::optional<std::pair<size_t, std::string>> CrmTabs::selected_level() const {
    // Returns the row together with the name shown in it. The row says where to look in the stored
    // list, and the name lets level_at notice that the list has changed since the table was
    // filled.
    if (!level_table) return std::nullopt;
    const auto sel = level_table->selectionModel()->selectedRows();
    if (sel.isEmpty()) return std::nullopt;
    const int row = sel.front().row();
    return std::make_pair(static_cast<size_t>(row), from_q(level_table->item(row, 0)->text()));
}

namespace {
// The level at `index` when it still carries `name`.
const Json* level_at(const Json& s, size_t index, const std::string& name) {
    // The object test comes before any lookup inside the block, and a null result covers every
    // mismatch: no block, no list, an index past the end, or another name at that index.
    if (!s.contains("grading_system") || !s["grading_system"].is_object()) return nullptr;
    const Json& levels = s["grading_system"].value("levels", Json::array());
    if (!s["grading_system"].contains("levels") || !levels.is_array() || index >= levels.size())
        return nullptr;
    // Looked up in s again because value() returned a copy above; a pointer into that copy would
    // dangle after the return.
    const Json& l = s["grading_system"]["levels"][index];
    // If row 2 was "VIP" when chosen and an earlier level has since been removed, index 2 now
    // holds another name and nothing is matched.
    if (!l.is_object() || l.value("name", std::string("?")) != name) return nullptr;
    return &l;
}
}  // namespace

void CrmTabs::add_level_dialog() {
    // The null Json makes the popup start blank, and the missing index makes its save append
    // without removing a level.
    level_popup(to_q("新增等級"), Json(), std::nullopt);
}

void CrmTabs::edit_level_dialog() {
    const auto sel = selected_level();
    if (!sel) return;
    // The level is read from the settings again, since the table holds formatted text such as
    // "90%" and not the values to edit. The pointer leads into s, which lives until level_popup
    // has returned, and the popup copies what it needs before then.
    const Json s = page_.read_json_safe();
    const Json* l = level_at(s, sel->first, sel->second);
    if (!l) return;
    level_popup(to_q("編輯等級"), *l, sel->first);
}

// Serves both adding and editing: an object in level fills the fields, and an index makes the save
// replace that level. The popup stays open until a save succeeds, so rejected input can be
// corrected in place.
void CrmTabs::level_popup(const QString& title, const Json& level, std::optional<size_t> index) {
    auto* popup = new shell::BasePopup(&page_, title, 420, 520);
    popup->setObjectName(QStringLiteral("level_popup"));
    QWidget* body = popup->body_frame();
    auto* lay = new QVBoxLayout(body);
    lay->setSpacing(8);
    const bool editing = level.is_object();
    lay->addWidget(bold(body, "等級名稱:"));
    auto* name = new QLineEdit(body);
    name->setObjectName(QStringLiteral("level_name"));
    if (editing) name->setText(to_q(level.value("name", std::string())));
    lay->addWidget(name);
    lay->addWidget(
        shell::plain_label(to_q("升級條件 (啟用後需達成):"), body, QStringLiteral("color:#6B7280;")));
    // Makes one checkbox with its number entry and returns both for the save handler. It captures
    // by reference and is used only during this call.
    auto threshold = [&](const char* box_text, const char* box_name, const char* entry_name, const char* hint,
                         const char* flag, const char* field) {
        auto* box = new QCheckBox(to_q(box_text), body);
        box->setObjectName(QString::fromLatin1(box_name));
        box->setChecked(editing && level.value(flag, false));
        auto* e = new QLineEdit(body);
        e->setObjectName(QString::fromLatin1(entry_name));
        e->setPlaceholderText(to_q(hint));
        // A stored zero is left blank so that the hint text shows; a blank entry is saved as zero
        // again.
        if (editing && level.contains(field) && level[field].is_number() && level[field].get<double>() != 0)
            e->setText(QString::number(level[field].get<int64_t>()));
        // Set by hand once, because the box was ticked before the connection below was made and
        // toggled reports later changes only.
        e->setEnabled(box->isChecked());
        connect(box, &QCheckBox::toggled, e, &QLineEdit::setEnabled);
        lay->addWidget(box);
        auto* indent = new QHBoxLayout();
        indent->setContentsMargins(20, 0, 0, 0);
        indent->addWidget(e);
        lay->addLayout(indent);
        return std::make_pair(box, e);
    };
    auto [amount_box, amount] =
        threshold("累積消費滿 ($)", "amount_box", "amount_entry", "例如: 5000", "amount_enabled", "amount");
    auto [count_box, count] =
        threshold("累積來店次數 (次)", "count_box", "count_entry", "例如: 10", "count_enabled", "count");
    lay->addWidget(bold(body, "享有折扣 (0.9 = 9折, 1.0 = 無折扣):"));
    auto* disc = new QLineEdit(body);
    disc->setObjectName(QStringLiteral("discount_entry"));
    // Fifteen significant digits show 0.85 as typed, without binary noise, and keep more than the
    // six digits that are the default.
    if (editing && level.contains("discount") && level["discount"].is_number())
        disc->setText(QString::number(level["discount"].get<double>(), 'g', 15));
    else
        disc->setText(QStringLiteral("1.0"));
    lay->addWidget(disc);
    lay->addStretch(1);

    QPointer<shell::BasePopup> guard(popup);
    // The name field stays blank for a nameless level, but the match against the stored list needs
    // the "?" that level_at uses.
    const std::string old_name = editing ? level.value("name", std::string("?")) : std::string();
    auto save = [this, guard, name, amount_box, amount, count_box, count, disc, index, old_name] {
        if (!guard) return;
        const std::string n = from_q(name->text().trimmed());
        if (n.empty()) return;
        bool ok = true;
        const double d = disc->text().trimmed().toDouble(&ok);
        // 0 means free; below 0 or not a number is never a rate.
        ok = ok && std::isfinite(d) && d >= 0;
        // An unticked box or a blank entry gives 0 without looking at the text, so leftovers in a
        // disabled entry cannot block the save. With the box ticked, "abc" or "12.5" clears ok.
        // Since ok can only go from true to false here, the single test below covers all three
        // numbers.
        auto whole = [&ok](QCheckBox* box, QLineEdit* e) -> int64_t {
            const QString t = e->text().trimmed();
            if (!box->isChecked() || t.isEmpty()) return 0;
            bool good = false;
            const qlonglong v = t.toLongLong(&good);
            ok = ok && good;
            return v;
        };
        const int64_t a = whole(amount_box, amount);
        const int64_t c = whole(count_box, count);
        if (!ok) {
            shell::show_toast(guard, to_q("數值格式錯誤"));
            return;
        }
        namespace g = settings::grading;
        // Both numbers are written even when their flags are off, so a record saved here has every
        // field that level_threshold_text and discount_text look for.
        const Json record = settings::Fields()
                                .put(g::NAME, n)
                                .put(g::AMOUNT_ENABLED, amount_box->isChecked())
                                .put(g::AMOUNT, a)
                                .put(g::COUNT_ENABLED, count_box->isChecked())
                                .put(g::COUNT, c)
                                .put(g::DISCOUNT, d)
                                .json();
        const bool saved = page_.write_json_safe([&](Json& s) {
            Json& gs = grading_block(s);
            Json& levels = settings::list(gs, settings::grading::LEVELS);
            // Only the edited row goes, and only while it still carries its name.
            if (index) {
                if (!level_at(s, *index, old_name)) return;
                levels.erase(levels.begin() + static_cast<long>(*index));
            }
            // An edit is an erase followed by an append, so an edited level lands after the others
            // with the same discount.
            levels.push_back(record);
            std::vector<Json> sorted(levels.begin(), levels.end());
            // A level without a numeric discount sorts as 1.0, the rate of no discount, instead of
            // throwing in the middle of the sort.
            auto disc_of = [](const Json& l) {
                return l.is_object() && l.contains("discount") && l["discount"].is_number()
                           ? l["discount"].get<double>()
                           : 1.0;
            };
            // Highest rate first, so the smallest price cut leads: adding 0.95 to 1.0 and 0.9
            // gives 1.0, 0.95, 0.9. The stable sort keeps levels of equal rate in their stored
            // order.
            std::stable_sort(sorted.begin(), sorted.end(),
                             [&](const Json& x, const Json& y) { return disc_of(x) > disc_of(y); });
            levels = Json(sorted);
        });
        if (!saved) {
            // The popup stays with what was typed, so nothing is lost.
            shell::show_toast(guard, to_q(SAVE_FAILED_TOAST), 2500);
            return;
        }
        guard->accept();
        // The sort may have moved any level, so the table must be refilled before its row numbers
        // are used as indexes again.
        load_crm_config();
        shell::show_toast(&page_, to_q("等級設定已儲存"));
    };
    auto bar = popup->add_button_bar(
        {shell::ButtonDef(to_q("儲存設定"), save, QStringLiteral("primary"), QStringLiteral("💾"), 140)},
        QStringLiteral("center"));
    bar.front()->setObjectName(QStringLiteral("popup_save"));
    popup->show();
    name->setFocus();
}

void CrmTabs::del_level_item() {
    const auto sel = selected_level();
    if (!sel) return;
    const auto [index, name] = *sel;
    // The dialog's answer comes later, when this tab may be gone; the pointer is then null and the
    // handler does nothing.
    QPointer<CrmTabs> self(this);
    new shell::UnifiedDialog(
        &page_, to_q("刪除確認"), to_q("確定刪除等級「" + name + "」？"), QStringLiteral("confirm"),
        [self, index, name] {
            if (!self) return;
            const bool ok = self->page_.write_json_safe([&](Json& s) {
                // Checked inside the write, against the JSON being saved, because the settings may
                // have changed while the dialog was open.
                if (level_at(s, index, name)) {
                    Json& levels = settings::list(grading_block(s), settings::grading::LEVELS);
                    levels.erase(levels.begin() + static_cast<long>(index));
                }
            });
            // Refused, the table keeps what it showed.
            if (ok) self->load_crm_config();
            shell::show_toast(&self->page_, to_q(ok ? "已刪除" : SAVE_FAILED_TOAST), ok ? 1500 : 2500);
        });
}

// ---------------------------------------------------------------- rules

void CrmTabs::add_rule_dialog() {
    // Collects one rule and appends it to the stored list. Rules can be added and deleted here but
    // not edited.
    auto* popup = new shell::BasePopup(&page_, to_q("新增自動標籤規則"), 420, 460);
    popup->setObjectName(QStringLiteral("rule_popup"));
    QWidget* body = popup->body_frame();
    auto* lay = new QVBoxLayout(body);
    lay->setSpacing(8);
    // The lists are filled in array order, so the index chosen in a box leads straight back to its
    // RULE_TYPES or OPERATORS entry.
    QStringList types, ops;
    for (const auto& c : RULE_TYPES) types << to_q(c.entry);
    for (const auto& c : OPERATORS) ops << to_q(c.entry);
    lay->addWidget(bold(body, "1. 觸發條件類型:"));
    auto* type = make_choice(body, types, 0, QStringLiteral("rule_type"));
    lay->addWidget(type);
    lay->addWidget(bold(body, "2. 判斷邏輯:"));
    auto* row = new QHBoxLayout();
    auto* op = make_choice(body, ops, 150, QStringLiteral("rule_operator"));
    row->addWidget(op);
    auto* value = new QLineEdit(body);
    value->setObjectName(QStringLiteral("rule_value"));
    value->setPlaceholderText(to_q("數值"));
    row->addWidget(value, 1);
    lay->addLayout(row);
    lay->addWidget(bold(body, "3. 自動貼上標籤:"));
    QStringList tags;
    for (const auto& t : catalogue::get_global_tags(*page_.controller().db)) tags << to_q(t);
    // With no tags in the catalogue two stand-by names are offered, so the box has something to
    // choose.
    if (tags.isEmpty()) tags << QStringLiteral("VIP") << to_q("沉睡客");
    auto* tag = make_choice(body, tags, 0, QStringLiteral("rule_tag"));
    lay->addWidget(tag);
    lay->addStretch(1);
    for (QComboBox* box : {type, op, tag})
        connect(box, &QComboBox::activated, this, [this] { page_.safe_focus(); });

    QPointer<shell::BasePopup> guard(popup);
    auto save = [this, guard, type, op, value, tag] {
        if (!guard) return;
        const QString v = value->text().trimmed();
        const QString t = tag->currentText().trimmed();
        // A blank value or tag leaves the popup open without a message.
        if (v.isEmpty() || t.isEmpty()) return;
        // The digit test is stricter than toLongLong, which would take "-5" or "+5". Full-width
        // digits are refused as well.
        for (QChar ch : v)
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) {
                shell::show_toast(guard, to_q("數值必須為數字"));
                return;
            }
        // Digits alone can still be too large: twenty nines exceed the 64-bit limit, and the
        // conversion reports it.
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        if (!ok) {
            shell::show_toast(guard, to_q("數值必須為數字"));
            return;
        }
        namespace r = settings::tagging;
        // The stored spellings are saved and not the labels. The max guards against index -1,
        // which a combo box reports when nothing is selected, and falls back to the first entry.
        const Json rule = settings::Fields()
                              .put(r::TYPE, RULE_TYPES[std::max(0, type->currentIndex())].stored)
                              .put(r::OPERATOR, OPERATORS[std::max(0, op->currentIndex())].stored)
                              .put(r::VALUE, static_cast<int64_t>(n))
                              .put(r::TAG, from_q(t))
                              .json();
        const bool saved = page_.write_json_safe([&](Json& s) {
            Json& at = tagging_block(s);
            // The new rule goes last and nothing is sorted, so existing rules keep their indexes.
            settings::list(at, settings::tagging::RULES).push_back(rule);
        });
        if (!saved) {
            shell::show_toast(guard, to_q(SAVE_FAILED_TOAST), 2500);
            return;
        }
        // Closed only after the write has succeeded; the reload then shows the new rule as the
        // last row.
        guard->accept();
        load_crm_config();
        shell::show_toast(&page_, to_q("規則已新增"));
    };
    auto bar = popup->add_button_bar(
        {shell::ButtonDef(to_q("新增規則"), save, QStringLiteral("add"), QStringLiteral("➕"), 140)},
        QStringLiteral("center"));
    bar.front()->setObjectName(QStringLiteral("popup_save"));
    popup->show();
}

void CrmTabs::del_rule_item() {
    if (!rule_table) return;
    const auto sel = rule_table->selectionModel()->selectedRows();
    if (sel.isEmpty()) return;
    // A rule has no name of its own, so its position identifies it. The row number serves as the
    // index because load_crm_config fills the table in stored order.
    const size_t index = static_cast<size_t>(sel.front().row());
    QPointer<CrmTabs> self(this);
    new shell::UnifiedDialog(
        &page_, to_q("刪除確認"), to_q("確定刪除此自動標籤規則？"), QStringLiteral("confirm"), [self, index] {
            if (!self) return;
            const bool ok = self->page_.write_json_safe([&](Json& s) {
                // Looks the block up without tagging_block, which would create a missing one; a
                // delete has no reason to add an empty block to the settings.
                const auto found = s.find(std::string(settings::AUTO_TAGGING.name));
                if (found == s.end() || !found->is_object()) return;
                Json& at = *found;
                const auto found_rules = at.find(std::string(settings::tagging::RULES.name));
                if (found_rules == at.end() || !found_rules->is_array()) return;
                Json& rules = *found_rules;
                // The list may have become shorter while the dialog was open, and erasing past its
                // end would be undefined. The log counts from 1, so index 2 is reported as rule 3.
                if (index >= rules.size()) {
                    spdlog::error("刪除自動標籤規則失敗: 第 {} 條規則已不存在", index + 1);
                    return;
                }
                rules.erase(rules.begin() + static_cast<long>(index));
            });
            // Refused, the table keeps what it showed.
            if (ok) self->load_crm_config();
            shell::show_toast(&self->page_, to_q(ok ? "已刪除" : SAVE_FAILED_TOAST), ok ? 1500 : 2500);
        });
}

}  // namespace tw::ui
