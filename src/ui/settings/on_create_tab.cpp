/*
 * Builds three rows that decide what prints when an order is created, and keeps each row in step
 * with the settings file. A pick goes from the row's changed signal to its save method, then
 * through save_print_block to the file, and answer() turns the outcome into either silence or a
 * row put back with a toast. The receipt's mode is a value at the top level of the settings, while
 * the item and label modes sit inside their own blocks. The card must be built before a save
 * method runs, because those use the rows without testing them.
 */
#include "ui/settings/on_create_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "shell/emoji_images.h"
#include "shell/label_printing.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/settings_values.h"
#include "ui/settings/print_tab_util.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

// Must stay the same text as the first entry of MODES: mode_segment falls back to it, and a row
// ignores a value that is not one of its segments.
const char* const OFF = "關";
const char* const RECEIPT_ON = "建單直印";
// (segment, stored mode)
const std::pair<const char*, const char*> MODES[] = {
    {"關", "off"}, {"靜默直印", "silent"}, {"先跳檢視", "review"}};

// The order of MODES is the order of the buttons, and a new row starts on the first of them, here
// "關".
QStringList mode_segments() {
    QStringList out;
    for (const auto& [seg, mode] : MODES) out << to_q(seg);
    return out;
}

// Matches the whole button text, so "先跳檢視" gives "review". Anything unknown becomes "off", which
// prints nothing by itself.
std::string mode_of(const QString& segment) {
    for (const auto& [seg, mode] : MODES)
        if (to_q(seg) == segment) return mode;
    return "off";
}

// Only the exact value "silent" counts as on; a missing key reads as "" and shows "關".
QString receipt_segment(const Json& s) {
    return to_q(setting_string(s, "receipt_on_create", "") == "silent" ? RECEIPT_ON : OFF);
}

// Returns a reference into `s`, so `s` must outlive the result. A missing key gives the static
// empty value, which keeps the reference valid after the return.
const Json& block_of(const Json& s, const char* key) {
    static const Json none;
    const auto it = s.find(key);
    return it == s.end() ? none : *it;
}

}  // namespace

OnCreateTab::OnCreateTab(SettingsPage& page) : QObject(&page), page_(page) {
    setObjectName(QStringLiteral("oncreate_tab"));
}

// Takes the mode from label_on_create_mode rather than reading the block's keys here; a mode
// outside MODES shows as "關".
QString OnCreateTab::mode_segment(const Json& block) {
    const std::string m = shell::label_on_create_mode(block);
    for (const auto& [seg, mode] : MODES)
        if (m == mode) return to_q(seg);
    return to_q(OFF);
}

void OnCreateTab::setup_print_oncreate(QWidget* frame) {
    page_.create_info_block(
        frame, to_q("建單自動列印"),
        to_q("這裡只決定建立訂單當下要不要自動列印;版面請到「明細清單」「明細標籤」「衣物標籤」"
             "三個分頁設定。每次變更都會立即儲存。"));
    // The card on the next part of the build.
    page_.continue_build([this](QWidget* f) { build_oncreate_card(f); });
}

// The receipt row is first set from the settings in memory, while the other two stay on their
// first segment until the file is read 200 ms later. Setting rows after the connects is harmless,
// since set_value emits no changed signal.
void OnCreateTab::build_oncreate_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("建單時自動列印"));
    auto* lay = static_cast<QVBoxLayout*>(content->layout());

    // Captures by reference, so it may only be used while this method runs. The returned row is
    // owned by its box.
    auto add_row = [&](const char* emoji, const char* title, const char* description,
                       const QStringList& segments, const char* name) {
        auto* box = new QFrame(content);
        box->setObjectName(QStringLiteral("oncreate_row"));
        box->setStyleSheet(QStringLiteral("#oncreate_row{background:#F3F4F6;border-radius:8px;}"));
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(14, 10, 14, 10);
        auto* text = new QVBoxLayout();
        auto* head = new QHBoxLayout();
        auto* icon = new QLabel(box);
        icon->setPixmap(shell::get_local_emoji(QString::fromUtf8(emoji), 20));
        icon->setFixedSize(22, 22);
        head->addWidget(icon);
        auto* t = shell::plain_label(to_q(title), box, QStringLiteral("color:#1F2937;"));
        t->setFont(shell::shop_font(13, true));
        head->addWidget(t);
        head->addStretch(1);
        text->addLayout(head);
        auto* d = shell::plain_label(to_q(description), box, QStringLiteral("color:#6B7280;"));
        shell::wrap_text(d);
        text->addWidget(d);
        h->addLayout(text, 1);
        auto* seg = new SegmentedChoice(box, segments, QString::fromLatin1(name));
        h->addWidget(seg, 0, Qt::AlignVCenter);
        lay->addWidget(box);
        return seg;
    };

    receipt = add_row("🧾", "明細清單(給顧客的整張明細)",
                      "建單直印 = 一按建立訂單,就直接送到「明細清單」印表機。", {to_q(OFF), to_q(RECEIPT_ON)},
                      "oncreate_receipt");
    item = add_row("🔖", "明細標籤(貼每件衣服、櫃檯清點用)",
                   "靜默直印 = 建單就每件自動印一張;先跳檢視 = 建單後先開檢視窗,確認張數再印。",
                   mode_segments(), "oncreate_item");
    label = add_row("🏷️", "衣物標籤(洗滌標)",
                    "靜默直印 = 建單就自動印;先跳檢視 = 建單後先開檢視窗,確認再印。", mode_segments(),
                    "oncreate_label");
    connect(receipt, &SegmentedChoice::changed, this, [this] { save_oncreate_receipt(); });
    connect(item, &SegmentedChoice::changed, this, [this] { save_oncreate_item(); });
    connect(label, &SegmentedChoice::changed, this, [this] { save_oncreate_label(); });

    const Json& ps = page_.controller().print_settings;
    receipt->set_value(receipt_segment(ps.is_object() ? ps : Json::object()));
    page_.controller().timers().after(
        200, [this] { load_oncreate_config(); }, this);
}

// All rows are made in one pass of the card, so testing the first covers the three. Before the
// card exists the call does nothing.
void OnCreateTab::load_oncreate_config() {
    if (!receipt) return;
    const Json s = page_.read_json_safe();
    receipt->set_value(receipt_segment(s));
    item->set_value(mode_segment(block_of(s, "item_sticker_settings")));
    label->set_value(mode_segment(block_of(s, "label_print_settings")));
}

// previous() is the value from just before the click that led to this save. Putting it back with
// set_value emits nothing, so a refused save does not start another one.
bool OnCreateTab::answer(SegmentedChoice* row, bool saved) {
    if (saved) return true;
    row->set_value(row->previous());
    shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
    return false;
}

bool OnCreateTab::save_oncreate_receipt() {
    const bool on = receipt->value() == to_q(RECEIPT_ON);
    return answer(receipt, print_tab::save_print_block(page_, [on](Json& s) {
                      settings::set(s, settings::RECEIPT_ON_CREATE, on ? "silent" : "off");
                  }));
}

bool OnCreateTab::save_oncreate_item() {
    return save_block_mode(settings::ITEM_STICKER_SETTINGS, item);
}

bool OnCreateTab::save_oncreate_label() {
    return save_block_mode(settings::LABEL_PRINT_SETTINGS, label);
}

// Works on a copy of the block and puts it back whole, so its other keys survive. Both keys are
// written together to agree: "review" stores that mode with true, and "off" stores that mode with
// false. True therefore means silent or review, not silent alone.
bool OnCreateTab::save_block_mode(const settings::JsonKey& block_key, SegmentedChoice* row) {
    const std::string mode = mode_of(row->value());
    return answer(row, print_tab::save_print_block(page_, [&](Json& s) {
                      Json block = print_tab::block_to_change(s, block_key);
                      settings::set(block, settings::ON_CREATE_MODE, mode);
                      settings::set(block, settings::AUTO_PRINT_ON_CREATE, mode != "off");
                      settings::set(s, block_key, block);
                  }));
}

}  // namespace tw::ui
