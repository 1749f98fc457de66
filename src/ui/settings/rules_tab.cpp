/*
 * Builds the cards for the pricing and pickup rules and moves their values between the controls
 * and the settings file. Setup hands each card to the page as a separate build step, so the
 * control pointers stay null until their step has run. Loading reads the file once and fills
 * whichever controls exist; saving reads the controls back, turns list labels into stored codes
 * and writes the rules in one call. The Chinese list labels link the two directions, since both
 * compare against the same constants. Editing a control saves nothing by itself; the save button
 * does that.
 */
#include "ui/settings/rules_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/money.h"
#include "store/settings_table.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

// These labels are both the list entries and the texts compared when loading and saving, so one
// spelling must serve all places. A list entry that differed from its constant would be saved as
// no rounding, or as a fixed amount.
const char* const ROUND_NONE = "不進位";
const char* const ROUND_5 = "四捨五入到 5";
const char* const ROUND_10 = "四捨五入到 10";
const char* const RUSH_FIXED = "固定金額";
const char* const RUSH_PERCENT = "百分比";

// The entry takes any text, as no validator is set; what was typed becomes a number only in
// save_order_rules.
QLineEdit* number_entry(QWidget* parent, const char* name, int width) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setFixedWidth(width);
    e->setAlignment(Qt::AlignCenter);
    e->setFont(shell::shop_font(13, false));
    return e;
}

QLabel* text_label(QWidget* parent, const char* text) {
    auto* l = shell::plain_label(to_q(text), parent, QStringLiteral("color:#333;font-size:14pt;"));
    return l;
}

QLabel* grey(QWidget* parent, const char* text) {
    auto* l = shell::plain_label(to_q(text), parent, QStringLiteral("color:#6B7280;"));
    l->setFont(shell::shop_font(12, false));
    shell::wrap_text(l);
    return l;
}

QHBoxLayout* row_of(QWidget* content) {
    auto* r = new QHBoxLayout();
    r->setSpacing(8);
    content->layout()->addItem(r);
    return r;
}

// An entry shows the stored value as text; a missing key shows the tab's default.
QString entry_text(const Json& s, std::string_view key, int64_t shown) {
    // Settings that are not an object, a missing key and a null all show the default. A string is
    // shown as it is, without the quotes that dump() would add; other values show their JSON text,
    // so a stored 3 reads "3" and 2.5 reads "2.5".
    const std::string k(key);
    if (!s.is_object() || !s.contains(k) || s.at(k).is_null()) return QString::number(shown);
    const Json& v = s.at(k);
    if (v.is_string()) return to_q(v.get<std::string>());
    return to_q(v.dump());
}

}  // namespace

RulesTab::RulesTab(SettingsPage& page) : QObject(&page), page_(page) {}

void RulesTab::setup_order_rules(QWidget* frame) {
    const QString theme = to_q(config::theme().THEME_COLOR);
    page_.create_info_block(frame, to_q("計價與取件規則"),
                            to_q("設定預設取件天數等規則(更多計價選項將陸續加入)。"));
    // A card per part of the build.
    page_.continue_build([this, theme](QWidget* frame) {
        auto [card, content] = page_.create_card(frame, to_q("取件天數"));
        auto* r = row_of(content);
        r->addWidget(text_label(content, "預設取件天數:"));
        turnaround = number_entry(content, "turnaround_days", 80);
        // Shown until load_order_rules runs; the same 3 is its fallback for a missing key and the
        // value saved for an empty entry.
        turnaround->setText(QStringLiteral("3"));
        r->addWidget(turnaround);
        r->addWidget(grey(content, "天 (勾選「預計取件日」時,自動帶入 送件日 + 此天數)"), 1);
        auto_date = make_switch(content, to_q("建立新訂單時自動勾選並帶入預計取件日"), theme,
                                QStringLiteral("auto_expected_date"));
        content->layout()->addWidget(auto_date);
    });
    page_.continue_build([this, theme](QWidget* frame) {
        auto [card, content] = page_.create_card(frame, to_q("結帳計價"));
        auto* r = row_of(content);
        min_switch = make_switch(content, to_q("啟用最低消費"), theme, QStringLiteral("min_charge_switch"));
        r->addWidget(min_switch);
        r->addWidget(text_label(content, "門檻 $"));
        min_amount = number_entry(content, "min_charge_amount", 90);
        min_amount->setText(QStringLiteral("0"));
        r->addWidget(min_amount);
        r->addWidget(grey(content, "(總額低於此值時自動補到門檻)"), 1);
        auto* r2 = row_of(content);
        r2->addWidget(text_label(content, "金額進位:"));
        round_unit = make_choice(content, {to_q(ROUND_NONE), to_q(ROUND_5), to_q(ROUND_10)}, 170,
                                 QStringLiteral("cash_round_unit"));
        // activated fires when the user picks an entry and not on setCurrentText, so loading the
        // tab does not move the focus.
        connect(round_unit, &QComboBox::activated, &page_, [this] { page_.safe_focus(); });
        r2->addWidget(round_unit);
        r2->addWidget(grey(content, "(結帳總額四捨五入,方便收現金)"), 1);
    });
    page_.continue_build([this, theme](QWidget* frame) {
        auto [card, content] = page_.create_card(frame, to_q("急件加價"));
        auto* r = row_of(content);
        rush_switch = make_switch(content, to_q("啟用急件加價"), QStringLiteral("#E65100"),
                                  QStringLiteral("rush_switch"));
        r->addWidget(rush_switch);
        r->addWidget(text_label(content, "方式:"));
        rush_type =
            make_choice(content, {to_q(RUSH_FIXED), to_q(RUSH_PERCENT)}, 110, QStringLiteral("rush_type"));
        connect(rush_type, &QComboBox::activated, &page_, [this] { page_.safe_focus(); });
        r->addWidget(rush_type);
        r->addWidget(text_label(content, "數值:"));
        rush_amount = number_entry(content, "rush_amount", 90);
        // The starting text comes from the constant that load_order_rules falls back on, so an
        // unset amount looks the same before and after loading.
        rush_amount->setText(QString::number(settings::RUSH_AMOUNT_SHOWN));
        r->addWidget(rush_amount);
        r->addStretch(1);
        content->layout()->addWidget(
            grey(content, "(訂單頁勾選「急件」時加收;固定=金額,百分比=打折後總額的 %)"));
    });
    page_.continue_build([this, theme](QWidget* frame) {
        auto [card, content] = page_.create_card(frame, to_q("逾期保管費"));
        auto* r = row_of(content);
        storage_switch = make_switch(content, to_q("啟用逾期保管費"), QStringLiteral("#E65100"),
                                     QStringLiteral("storage_switch"));
        r->addWidget(storage_switch);
        r->addWidget(text_label(content, "免費保管"));
        free_days = number_entry(content, "storage_free_days", 60);
        free_days->setText(QString::number(settings::STORAGE_FREE_DAYS_SHOWN));
        r->addWidget(free_days);
        r->addWidget(text_label(content, "天,超過每天 $"));
        fee_per_day = number_entry(content, "storage_fee_per_day", 70);
        fee_per_day->setText(QString::number(settings::STORAGE_FEE_PER_DAY_SHOWN));
        r->addWidget(fee_per_day);
        r->addStretch(1);
        content->layout()->addWidget(
            grey(content, "(取件時若超過免費天數,系統會詢問是否加收;參考日為預計取件日,無則用送件日)"));
    });
    page_.continue_build([this](QWidget* frame) {
        auto* wrap = new QWidget(frame);
        auto* wl = new QHBoxLayout(wrap);
        wl->setContentsMargins(10, 0, 10, 20);
        auto* save = shell::make_button(
            wrap, to_q("儲存規則"), QStringLiteral("primary"), QStringLiteral("md"), QStringLiteral("💾"),
            [this] { save_order_rules(); }, 140);
        save->setObjectName(QStringLiteral("save_rules"));
        wl->addWidget(save);
        wl->addStretch(1);
        frame->layout()->addWidget(wrap);
    });
}

void RulesTab::load_order_rules() {
    const Json s = page_.read_json_safe();
    // A control is null until its build step has run, and a QPointer turns null again once its
    // widget is deleted, hence the test before each use.
    if (turnaround) turnaround->setText(entry_text(s, settings::DEFAULT_TURNAROUND_DAYS.name, 3));
    if (auto_date) auto_date->setChecked(setting_flag(s, settings::AUTO_EXPECTED_DATE.name, false));
    if (min_switch) min_switch->setChecked(setting_flag(s, settings::MIN_CHARGE_ENABLED.name, false));
    if (min_amount) min_amount->setText(entry_text(s, settings::MIN_CHARGE_AMOUNT.name, 0));
    if (round_unit) {
        const auto unit = find_setting_whole(s, settings::CASH_ROUND_UNIT.name);
        // Only 5 and 10 have labels of their own. Another stored value, such as 1 or 7, shows as
        // no rounding, and the next save then stores 1.
        round_unit->setCurrentText(to_q(unit == 5 ? ROUND_5 : unit == 10 ? ROUND_10 : ROUND_NONE));
    }
    if (rush_switch) rush_switch->setChecked(setting_flag(s, settings::RUSH_ENABLED.name, false));
    // Exactly "percent" selects the percentage; any other word shows the fixed amount.
    if (rush_type)
        rush_type->setCurrentText(to_q(
            setting_string(s, settings::RUSH_TYPE.name, "fixed") == "percent" ? RUSH_PERCENT : RUSH_FIXED));
    if (rush_amount)
        rush_amount->setText(entry_text(s, settings::RUSH_AMOUNT.name, settings::RUSH_AMOUNT_SHOWN));
    if (storage_switch)
        storage_switch->setChecked(setting_flag(s, settings::STORAGE_FEE_ENABLED.name, false));
    if (free_days)
        free_days->setText(
            entry_text(s, settings::STORAGE_FREE_DAYS.name, settings::STORAGE_FREE_DAYS_SHOWN));
    if (fee_per_day)
        fee_per_day->setText(
            entry_text(s, settings::STORAGE_FEE_PER_DAY.name, settings::STORAGE_FEE_PER_DAY_SHOWN));
}

void RulesTab::save_order_rules() {
    // Empty entries and entries not yet built give the caller's fallback; other text goes trimmed
    // through safe_int. For the turnaround days, whose fallback is 3, blanks alone give 3 and " 7
    // " is parsed as "7".
    const auto money = [](QLineEdit* e, int64_t empty) {
        const QString t = e ? e->text().trimmed() : QString();
        return t.isEmpty() ? empty : safe_int(from_q(t));
    };
    const int64_t days = money(turnaround, 3);
    const int64_t min_amt = money(min_amount, 0);
    const QString round = round_unit ? round_unit->currentText() : to_q(ROUND_NONE);
    // Turns the shown label back into the stored unit, the reverse of the choice made in
    // load_order_rules; 1 stands for no rounding.
    const int64_t unit = round == to_q(ROUND_5) ? 5 : round == to_q(ROUND_10) ? 10 : 1;
    const bool percent = rush_type && rush_type->currentText() == to_q(RUSH_PERCENT);
    // Negative input is raised to zero for these three values, so -50 is saved as 0. An emptied
    // entry is saved as 0 too; the constants used for display play no part in saving.
    const int64_t rush = std::max<int64_t>(0, money(rush_amount, 0));
    const int64_t free = std::max<int64_t>(0, money(free_days, 0));
    const int64_t fee = std::max<int64_t>(0, money(fee_per_day, 0));
    const auto on = [](QCheckBox* b) { return b && b->isChecked(); };
    // The values are worked out before the write and the callback only sets keys, so all the rules
    // go into the same write.
    const bool ok = page_.write_json_safe([&](Json& s) {
        settings::set(s, settings::DEFAULT_TURNAROUND_DAYS, days);
        settings::set(s, settings::AUTO_EXPECTED_DATE, on(auto_date));
        settings::set(s, settings::MIN_CHARGE_ENABLED, on(min_switch));
        settings::set(s, settings::MIN_CHARGE_AMOUNT, min_amt);
        settings::set(s, settings::CASH_ROUND_UNIT, unit);
        settings::set(s, settings::RUSH_ENABLED, on(rush_switch));
        // The file keeps the words percent and fixed rather than the labels, and load_order_rules
        // looks for the same word.
        settings::set(s, settings::RUSH_TYPE, percent ? "percent" : "fixed");
        settings::set(s, settings::RUSH_AMOUNT, rush);
        settings::set(s, settings::STORAGE_FEE_ENABLED, on(storage_switch));
        settings::set(s, settings::STORAGE_FREE_DAYS, free);
        settings::set(s, settings::STORAGE_FEE_PER_DAY, fee);
    });
    // A refused write keeps the edits on the tab and says the file was not written.
    if (ok)
        shell::show_toast(&page_, to_q("規則已儲存"));
    else
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
}

}  // namespace tw::ui
