/*
 * Builds the settings tab for the receipt layout, previews it live and saves it as staff edit.
 * Setup queues the groups of controls as separate build steps; the last step adds the canvas,
 * fills the store fields from the file and times the first redraw. A change reaches update_preview
 * at once or after a short delay for typing. That draws the gathered values on a worker and, once
 * autosave is armed, merges them into the settings file. A refused write puts tracked choices back
 * and keeps typed text. The tables of keys below drive both the building and the gathering, so a
 * row added there is shown and stored without further code.
 */
#include "ui/settings/receipt_tab.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <type_traits>
#include <variant>

#include "platform/qt/print_backend.h"
#include "shell/dialogs.h"
#include "shell/flow_layout.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/database.h"
#include "store/settings_lists.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

// The readout and gather tell the two modes apart by looking for "連續" in the chosen text, so this
// wording must keep it and FIXED must never contain it.
const char* const ROLL = "連續捲紙 (出單機)";
const char* const FIXED = "固定頁面 (貼紙/A4)";
// What the drawing prints while no shop name is stored.
const char* const STAND_IN_SHOP = "禾澄洗衣店";
// The canvas's starting size, and the size drawn at when the canvas reports less than 50 pixels
// either way.
constexpr int RECEIPT_CANVAS_W = 380;
constexpr int RECEIPT_CANVAS_H = 650;

// The advanced fields keep their text as typed (the readers take numbers
// from text), so each names its key by the table's entry.
using EntryKey = std::variant<settings::WholeKey, settings::TextKey>;
// The type held in `key` decides how the text is stored, see put_typed; `def` is what the field
// shows when nothing usable is stored.
struct EntryDef {
    EntryKey key;
    const char* label;
    const char* def;
};
// The order here is only the order in the grid, two fields to a row; gather sorts by key name.
// Every key of CHECKED_NUMBERS must also stand here, because readable_numbers uses the field made
// for it without a null check.
constexpr EntryDef ADVANCED[] = {{settings::PRINT_W, "紙寬(mm)", "80"},
                                 {settings::PRINT_H, "紙高(mm)", "150"},
                                 {settings::PRINT_MARGIN_X, "左邊距", "5"},
                                 {settings::PRINT_MARGIN_Y, "上邊距", "5"},
                                 {settings::PRINT_LINE_SPACING, "行距", "6"},
                                 {settings::RECEIPT_COPIES, "列印份數", "1"},
                                 {settings::PRINT_OFFSET_X, "水平位移(mm,可負)", "0"}};
// Stored only when they read as whole numbers (width and height above 0).
constexpr settings::WholeKey CHECKED_NUMBERS[] = {settings::PRINT_W, settings::PRINT_H,
                                                  settings::PRINT_MARGIN_X, settings::PRINT_MARGIN_Y,
                                                  settings::PRINT_LINE_SPACING};

// `older` is read only when `key` gives no usable value. Saving writes `key` alone, so the older
// entry in the file is left as it was.
struct SizeDef {
    settings::WholeKey key;
    const char* label;
    const char* older;  // the key of older three-size files
    const char* def;
};
// Several parts share one older key: a file holding only "print_font_size" 14 shows 14 for 單據資訊,
// 項目, 明細摘要 and 頁尾, until a save gives each its own key.
constexpr SizeDef SIZES[] = {{settings::FS_SHOP, "店名", "print_header_size", "24"},
                             {settings::FS_INFO, "單據資訊", "print_font_size", "12"},
                             {settings::FS_ITEM, "項目", "print_font_size", "12"},
                             {settings::FS_DETAIL, "明細摘要", "print_font_size", "12"},
                             {settings::FS_TOTAL, "總計", "print_footer_size", "18"},
                             {settings::FS_FOOTER, "頁尾", "print_font_size", "12"}};

struct SwitchDef {
    settings::FlagKey key;
    const char* label;
};
// A switch whose key is absent from the settings shows as on, the default build_switches passes.
constexpr SwitchDef SWITCHES[] = {
    {settings::PRINT_SHOW_QTY, "總件數"},         {settings::PRINT_SHOW_CUST_TAGS, "顧客標籤"},
    {settings::PRINT_SHOW_COLOR, "顏色"},         {settings::PRINT_SHOW_PATTERN, "花色"},
    {settings::PRINT_SHOW_ITEM_TAGS, "衣物摘要"}, {settings::PRINT_SHOW_FOOTER, "自訂頁尾"}};

std::string_view key_name(const EntryKey& k) {
    return std::visit([](const auto& key) { return key.name; }, k);
}

// A string_view need not end in a zero byte, so the length is passed along.
QString name_of(std::string_view key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

// An advanced field's text under its key: a lenient whole number or text.
void put_typed(Json& g, const EntryKey& k, std::string_view typed) {
    // The branch is chosen at compile time for each alternative, so a third key type added to
    // EntryKey would fall into the plain text setter.
    std::visit(
        [&](const auto& key) {
            if constexpr (std::is_same_v<std::decay_t<decltype(key)>, settings::WholeKey>)
                settings::set_typed(g, key, typed);
            else
                settings::set(g, key, typed);
        },
        k);
}

// A table's definitions in the order of their key names: the order the file
// has always had these keys in.
template <class Def, size_t N, class Name>
std::array<const Def*, N> by_name(const Def (&defs)[N], Name name) {
    // Holds pointers into `defs`, so the table must outlive the result; the tables passed here are
    // static.
    std::array<const Def*, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = &defs[i];
    std::sort(out.begin(), out.end(), [&](const Def* a, const Def* b) { return name(*a) < name(*b); });
    return out;
}

// A stored empty string comes back empty, not as `def`. Booleans, null, lists and objects count as
// unusable and give `def`.
QString text_of(const Json& s, std::string_view key_name, const QString& def) {
    const std::string key(key_name);
    if (!s.contains(key)) return def;
    const Json& v = s[key];
    if (v.is_string()) return to_q(v.get<std::string>());
    // Integers are tested before numbers in general, since is_number is true for them too. The
    // decimal form below drops needless zeros: 80.0 shows as "80", 5.5 as "5.5".
    if (v.is_number_integer()) return QString::number(v.get<int64_t>());
    if (v.is_number()) return QString::number(v.get<double>());
    return def;
}

// Blanks around the number are allowed; empty text, "58.5" and "80mm" fail. With `positive` set,
// "0" and "-3" fail as well, otherwise both pass.
bool whole_number(const QString& t, bool positive) {
    bool ok = false;
    const qlonglong v = t.trimmed().toLongLong(&ok);
    return ok && (!positive || v > 0);
}

QFrame* light_panel(QWidget* parent, const char* title, QVBoxLayout** inner) {
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("light_panel"));
    // The style is bound to the object name, so the border and background do not spread to the
    // widgets inside the panel.
    f->setStyleSheet(
        QStringLiteral("#light_panel{background:#F9FAFB;border:1px solid #E5E7EB;border-radius:6px;}"));
    // Handed back through `inner` with the title already in it, so whatever the caller adds lands
    // under the title.
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(10, 8, 10, 8);
    auto* t = shell::plain_label(to_q(title), f, QStringLiteral("color:#374151;"));
    t->setFont(shell::shop_font(12, true));
    v->addWidget(t);
    *inner = v;
    return f;
}

const QString PRESET_ON =
    QStringLiteral("QPushButton{background:#2563EB;color:#FFFFFF;border:1px solid #2563EB;}");
const QString PRESET_OFF =
    QStringLiteral("QPushButton{background:#FFFFFF;color:#374151;border:1px solid #D1D5DB;}");
// Worn by a number field whose text cannot be stored; readable_numbers takes it off by setting an
// empty style.
const QString MARKED = QStringLiteral("QLineEdit{border:1px solid #DC2626;background:#FEF2F2;}");

// A bold grey heading in the left column.
void left_label(QWidget* content, QVBoxLayout* left, const char* t) {
    auto* l = shell::plain_label(to_q(t), content, QStringLiteral("color:#374151;"));
    l->setFont(shell::shop_font(12, true));
    left->addWidget(l);
}

}  // namespace

// The page is the Qt parent, so it deletes the tab and the reference to it stays valid for the
// tab's life.
ReceiptTab::ReceiptTab(SettingsPage& page) : QObject(&page), page_(page) {}

// ---------------------------------------------------------------- layout

void ReceiptTab::setup_print_receipt_settings(QWidget* frame) {
    page_.create_info_block(
        frame, to_q("明細清單設定"),
        to_q("先選一個預設版型開始,細節在進階設定調整;變更會即時顯示在預覽並自動儲存,右上角會顯示已儲存。"));
    auto [card, content] = page_.create_card(frame, to_q("明細清單版面"));
    // The preview goes below the controls when the two do not fit side by side.
    auto* split = new shell::SideWrapLayout();
    // The cast is unchecked: the card's content must have a QVBoxLayout.
    static_cast<QVBoxLayout*>(content->layout())->addLayout(split);
    auto* left = new QVBoxLayout();
    split->set_main(left);

    // One snapshot shared by the build steps, which run after this method has returned and its
    // locals are gone. A value that is not an object becomes an empty one, so each control shows
    // its default.
    const auto ps = std::make_shared<const Json>(
        page_.controller().print_settings.is_object() ? page_.controller().print_settings : Json::object());
    // The printer list asks the print system and the file is read: a part
    // of its own, like each later group of rows.
    QFrame* in = content;
    // The order of the steps is the order of the groups down the left column. The preview comes
    // last because it fills and reads controls that the earlier steps make.
    page_.continue_build([this, in, left](QWidget*) { build_printer(in, left); });
    page_.continue_build([this, in, left, ps](QWidget*) { build_presets_and_code(in, left, *ps); });
    page_.continue_build([this, in, left, ps](QWidget*) { build_sizes(in, left, *ps); });
    page_.continue_build([this, in, left, ps](QWidget*) { build_switches(in, left, *ps); });
    page_.continue_build([this, in, left](QWidget*) { build_store(in, left); });
    page_.continue_build([this, in, left, ps](QWidget*) { build_footer_and_advanced(in, left, *ps); });
    page_.continue_build([this, in, split](QWidget*) { build_preview(in, split); });
}

void ReceiptTab::build_printer(QWidget* content, QVBoxLayout* left) {
    // 1. Printer: the list read once; a stored name it lacks is still shown.
    left_label(content, left, "明細清單印表機");
    // With no printer reported, the default name is offered so that the drop-down has something to
    // choose.
    QStringList printers = page_.printer_choices();
    if (printers.isEmpty()) printers << to_q(platform::DEFAULT_PRINTER_NAME);
    printer = make_choice(content, printers, 300, QStringLiteral("receipt_printer"));
    {
        // `hw` may refer into `file`, so the object read is kept under a name until the printer
        // has been shown.
        const Json file = page_.read_json_safe();
        const Json& hw = setting_object(file, "hardware_settings");
        show_choice(printer, text_of(hw, "receipt_printer", to_q(platform::DEFAULT_PRINTER_NAME)));
    }
    // Connected after the stored name is shown, so the first fill does not count as a change by
    // staff. The other drop-downs follow the same order.
    connect(printer, &QComboBox::currentIndexChanged, this, [this] { update_preview(); });
    choices_.track(printer);
    left->addWidget(printer, 0, Qt::AlignLeft);
}

void ReceiptTab::build_presets_and_code(QWidget* content, QVBoxLayout* left, const Json& ps) {
    auto label = [&](const char* t) { left_label(content, left, t); };
    // 2-3. Presets and the readout.
    label("機型預設(選一個就好)");
    auto* prow = new QHBoxLayout();
    // The width text does three jobs: the button's label, the value put into the width field, and
    // what update_readout compares with that field to light the button.
    for (const char* w : {"58", "80"}) {
        auto* b = new QPushButton(to_q("出單機 ") + QString::fromLatin1(w) + QStringLiteral("mm"), content);
        b->setObjectName(QStringLiteral("preset_") + QString::fromLatin1(w));
        b->setFixedHeight(36);
        const QString width = QString::fromLatin1(w);
        connect(b, &QPushButton::clicked, this, [this, width] { apply_preset(true, width); });
        prow->addWidget(b);
        presets.emplace_back(width, b);
    }
    prow->addStretch(1);
    left->addLayout(prow);
    readout = shell::plain_label(QString(), content, QStringLiteral("color:#6B7280;"));
    readout->setObjectName(QStringLiteral("paper_readout"));
    left->addWidget(readout);

    // 4. Code.
    label("單據條碼");
    // The chosen text is itself the stored value, so rewording a choice changes what is written
    // and leaves files with the old wording unmatched.
    code_type = make_choice(content, {to_q("無"), QStringLiteral("QR Code"), to_q("Code 128 (一維條碼)")},
                            200, QStringLiteral("code_type"));
    show_choice(code_type, text_of(ps, "code_type", QStringLiteral("QR Code")));
    connect(code_type, &QComboBox::currentIndexChanged, this, [this] { update_preview(); });
    choices_.track(code_type);
    left->addWidget(code_type, 0, Qt::AlignLeft);
}

void ReceiptTab::build_sizes(QWidget* content, QVBoxLayout* left, const Json& ps) {
    // 5. Sizes, two rows of choices per part.
    QVBoxLayout* inner = nullptr;
    auto* panel = light_panel(content, "各區塊字級(可分別調)", &inner);
    auto* grid = new QGridLayout();
    inner->addLayout(grid);
    left->addWidget(panel);
    // Must equal the 2 that add_size_choices adds to `from`. Six sizes give steps starting at 0, 2
    // and 4; a larger value here would leave sizes unbuilt, and gather throws on a missing one.
    constexpr int PER_PART = 2;
    // Each step copies `ps`, since the reference may no longer be valid when the step runs. The
    // grid is already in its panel, so rows added later still land in the right place.
    for (int from = 0; from < static_cast<int>(std::size(SIZES)); from += PER_PART)
        page_.continue_build(
            [this, panel, grid, from, ps](QWidget*) { add_size_choices(panel, grid, from, ps); });
}

void ReceiptTab::add_size_choices(QWidget* panel, QGridLayout* grid, int from, const Json& ps) {
    QStringList choices;
    for (int v : {10, 12, 14, 16, 18, 20, 24, 28, 32, 40}) choices << QString::number(v);
    // Capped by the table's size, so an odd number of sizes would leave a last step with one box.
    // From 2, it builds entries 2 and 3.
    const int to = std::min<int>(from + 2, static_cast<int>(std::size(SIZES)));
    for (int i = from; i < to; ++i) {
        const auto& d = SIZES[i];
        auto* box = make_choice(panel, choices, 80, name_of(d.key.name));
        // Looks up the part's own key, then the older one, then the default. For 店名, a file with
        // only "print_header_size" 28 shows 28, and one with neither shows 24.
        show_choice(box, text_of(ps, d.key.name, text_of(ps, d.older, QString::fromLatin1(d.def))));
        // Size changes go through the delay, so stepping quickly through the list gives one redraw
        // and one write.
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            update_readout();
            debounce_preview();
        });
        choices_.track(box);
        // Each entry takes two columns, label then box: entry 3 goes to row 1, columns 2 and 3.
        grid->addWidget(shell::plain_label(to_q(d.label), panel), i / 2, (i % 2) * 2);
        grid->addWidget(box, i / 2, (i % 2) * 2 + 1);
        sizes[std::string(d.key.name)] = box;
    }
}

void ReceiptTab::build_switches(QWidget* content, QVBoxLayout* left, const Json& ps) {
    // 6. Switches.
    {
        QVBoxLayout* inner = nullptr;
        auto* panel = light_panel(content, "收據上要印什麼", &inner);
        auto* grid = new QGridLayout();
        int i = 0;
        for (const auto& d : SWITCHES) {
            auto* sw =
                make_switch(panel, to_q(d.label), to_q(config::theme().THEME_COLOR), name_of(d.key.name));
            sw->setChecked(setting_bool(ps, d.key.name, true));
            // `clicked` comes from the user only, not from setChecked, so putting a switch to a
            // stored value never starts a save.
            connect(sw, &QCheckBox::clicked, this, [this] { update_preview(); });
            choices_.track(sw);
            // Three switches to a row: the fifth, with i = 4, goes to row 1, column 1.
            grid->addWidget(sw, i / 3, i % 3);
            switches[std::string(d.key.name)] = sw;
            ++i;
        }
        inner->addLayout(grid);
        left->addWidget(panel);
    }
}

// The controls start empty here; load fills them from the settings file once the preview is built,
// and again whenever it is called.
void ReceiptTab::build_store(QWidget* content, QVBoxLayout* left) {
    // 7. Store panel.
    {
        QVBoxLayout* inner = nullptr;
        auto* panel = light_panel(content, "店家資訊", &inner);
        auto* row = new QHBoxLayout();
        row->addWidget(shell::plain_label(to_q("收據抬頭"), panel));
        shop_name = new QLineEdit(panel);
        shop_name->setObjectName(QStringLiteral("receipt_shop_name"));
        shop_name->setFixedWidth(240);
        shop_name->setPlaceholderText(to_q(STAND_IN_SHOP));
        // `textEdited` is sent for typing but not for setText, so a fill by load does not mark the
        // name as edited.
        connect(shop_name, &QLineEdit::textEdited, this, [this] {
            shop_edited_ = true;
            update_readout();
            debounce_preview();
        });
        row->addWidget(shop_name);
        row->addStretch(1);
        inner->addLayout(row);
        store_switch = make_switch(panel, to_q("收據下方印出店家資訊"), to_q(config::theme().THEME_COLOR),
                                   QStringLiteral("receipt_show_store_info"));
        connect(store_switch, &QCheckBox::clicked, this, [this] { debounce_preview(); });
        choices_.track(store_switch);
        inner->addWidget(store_switch);
        // Makes a field whose typing starts the delayed redraw; width 0 leaves it free to stretch,
        // as the address does.
        auto line = [&](const char* name, const char* hint, int width) {
            auto* e = new QLineEdit(panel);
            e->setObjectName(QString::fromLatin1(name));
            e->setPlaceholderText(to_q(hint));
            if (width) e->setFixedWidth(width);
            connect(e, &QLineEdit::textEdited, this, [this] { debounce_preview(); });
            return e;
        };
        auto* r2 = new QHBoxLayout();
        store_phone = line("store_phone", "02-2345-6789", 150);
        store_hours = line("store_hours", "09:00-21:00", 150);
        r2->addWidget(shell::plain_label(to_q("電話"), panel));
        r2->addWidget(store_phone);
        r2->addWidget(shell::plain_label(to_q("營業時間"), panel));
        r2->addWidget(store_hours);
        r2->addStretch(1);
        inner->addLayout(r2);
        auto* r3 = new QHBoxLayout();
        store_address = line("store_address", "台北市...", 0);
        r3->addWidget(shell::plain_label(to_q("地址"), panel));
        r3->addWidget(store_address, 1);
        inner->addLayout(r3);
        inner->addWidget(shell::plain_label(to_q("退換貨 / 保管政策 (可多行):"), panel));
        store_policy = new QPlainTextEdit(panel);
        store_policy->setObjectName(QStringLiteral("store_policy"));
        store_policy->setFixedHeight(70);
        // `textChanged` is also sent when code sets the text, which is why load blocks this box's
        // signals while filling it.
        connect(store_policy, &QPlainTextEdit::textChanged, this, [this] { debounce_preview(); });
        inner->addWidget(store_policy);
        left->addWidget(panel);
    }
}

void ReceiptTab::build_footer_and_advanced(QWidget* content, QVBoxLayout* left, const Json& ps) {
    // 8. Footer.
    left_label(content, left, "自訂頁尾內容(開「自訂頁尾」開關時,印於條碼下)");
    footer = new QPlainTextEdit(content);
    footer->setObjectName(QStringLiteral("print_custom_footer"));
    footer->setFixedHeight(70);
    // Filled before the signal below is connected, so showing the stored footer schedules no
    // redraw.
    footer->setPlainText(text_of(ps, "print_custom_footer", QString()));
    connect(footer, &QPlainTextEdit::textChanged, this, [this] { debounce_preview(); });
    left->addWidget(footer);

    // 9. Advanced panel behind its toggle, just above the test print.
    advanced_toggle = new QPushButton(to_q("▸ 進階微調(紙張尺寸/邊距/行距/份數/精確字級)"), content);
    advanced_toggle->setObjectName(QStringLiteral("advanced_toggle"));
    advanced_toggle->setFlat(true);
    advanced_toggle->setStyleSheet(QStringLiteral("QPushButton{text-align:left;color:#2563EB;border:none;}"));
    left->addWidget(advanced_toggle);
    advanced = new QFrame(content);
    advanced->setObjectName(QStringLiteral("receipt_advanced"));
    {
        auto* v = new QVBoxLayout(advanced);
        v->setContentsMargins(0, 0, 0, 0);
        auto* mrow = new QHBoxLayout();
        mrow->addWidget(shell::plain_label(to_q("紙張模式"), advanced));
        paper_mode = make_choice(advanced, {to_q(FIXED), to_q(ROLL)}, 200, QStringLiteral("paper_mode"));
        // Anything but "fixed" counts as roll paper, including an absent or unknown value.
        const bool roll = text_of(ps, "paper_mode", QStringLiteral("roll")) != QStringLiteral("fixed");
        paper_mode->setCurrentText(to_q(roll ? ROLL : FIXED));
        connect(paper_mode, &QComboBox::currentIndexChanged, this, [this] {
            update_readout();
            update_preview();
        });
        choices_.track(paper_mode);
        mrow->addWidget(paper_mode);
        mrow->addStretch(1);
        v->addLayout(mrow);
        auto* grid = new QGridLayout();
        int i = 0;
        for (const auto& d : ADVANCED) {
            auto* e = new QLineEdit(advanced);
            e->setObjectName(name_of(key_name(d.key)));
            e->setFixedWidth(90);
            // Shown as stored, even when it is not a number; the check comes at the first save,
            // which marks the field.
            e->setText(text_of(ps, key_name(d.key), QString::fromLatin1(d.def)));
            // Not sent for setText, so apply_preset has to refresh the readout and preview itself
            // after changing the width.
            connect(e, &QLineEdit::textEdited, this, [this] {
                update_readout();
                debounce_preview();
            });
            grid->addWidget(shell::plain_label(to_q(d.label), advanced), i / 2, (i % 2) * 2);
            grid->addWidget(e, i / 2, (i % 2) * 2 + 1);
            entries[std::string(key_name(d.key))] = e;
            ++i;
        }
        v->addLayout(grid);
    }
    advanced->hide();
    left->addWidget(advanced);
    connect(advanced_toggle, &QPushButton::clicked, this, [this] {
        // isHidden tells whether the panel itself was hidden, whereas isVisible would also be
        // false whenever a parent is not showing.
        const bool open = advanced->isHidden();
        advanced->setVisible(open);
        // Both arrows are a single QString character, so dropping the first one swaps the arrow
        // and keeps the caption.
        advanced_toggle->setText(to_q(open ? "▾" : "▸") + advanced_toggle->text().mid(1));
    });

    // 10. Test print.
    test_button = shell::make_button(
        content, to_q("實體測試列印"), QStringLiteral("primary"), QStringLiteral("md"),
        QStringLiteral("🖨️"), [this] { test_print(); }, 0, shell::ButtonOptions{{}, {}, {}, 45, {}, {}});
    test_button->setObjectName(QStringLiteral("receipt_test_print"));
    left->addWidget(test_button);
    left->addStretch(1);
}

void ReceiptTab::build_preview(QWidget* content, shell::SideWrapLayout* split) {
    // The preview panel.
    auto* right = new QFrame(content);
    right->setObjectName(QStringLiteral("preview_panel"));
    right->setFixedWidth(400);
    right->setStyleSheet(QStringLiteral("#preview_panel{background:#E5E7EB;border-radius:6px;}"));
    auto* rv = new QVBoxLayout(right);
    rv->addWidget(shell::plain_label(to_q("預覽畫面 (自動即時更新)"), right), 0, Qt::AlignHCenter);
    // Until this is set, update_preview neither draws nor saves, so changes made while the tab is
    // still being built write nothing.
    canvas = new QLabel(right);
    canvas->setObjectName(QStringLiteral("receipt_canvas"));
    canvas->setFixedSize(RECEIPT_CANVAS_W, RECEIPT_CANVAS_H);
    canvas->setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    canvas->setAlignment(Qt::AlignCenter);
    rv->addWidget(canvas, 0, Qt::AlignHCenter);
    rv->addStretch(1);
    split->set_side(right, Qt::AlignTop);
    // Drawn at the canvas's size at the scale in use, and again at its next.
    print_tab::redraw_on_resize(canvas, [this] { draw_preview(); });

    // Runs before the first timed redraw, so the preview already has the store's details and the
    // later save gathers the file's values, not empty fields.
    load(page_.read_json_safe());
    update_readout();
    choices_.settle();
    // The first redraw only arms the autosave: opening the tab writes nothing.
    page_.controller().timers().after(
        500, [this] { update_preview(); }, this);
}

void ReceiptTab::load(const Json& s) {
    // The store panel is not built yet; build_preview calls load again once it is.
    if (!store_switch) return;
    store_switch->setChecked(setting_bool(s, settings::RECEIPT_SHOW_STORE_INFO.name, false));
    store_phone->setText(text_of(s, settings::STORE_PHONE.name, QString()));
    store_address->setText(text_of(s, settings::STORE_ADDRESS.name, QString()));
    store_hours->setText(text_of(s, settings::STORE_HOURS.name, QString()));
    {
        // Without the blocker, filling the policy would look like typing, and merely loading would
        // lead to a write.
        const QSignalBlocker b(store_policy);
        store_policy->setPlainText(text_of(s, settings::STORE_POLICY.name, QString()));
    }
    // The brand tab edits the same name: the file's is shown at every showing.
    shop_name->setText(text_of(s, settings::SHOP_NAME.name, QString()));
    // The field now matches the file, so saves leave the shop name alone until someone types in it
    // again.
    shop_edited_ = false;
    // The store switch may have just changed; the new state becomes the one a refused save goes
    // back to.
    choices_.settle();
}

// ---------------------------------------------------------------- readout and presets

void ReceiptTab::update_readout() {
    // The readout is made some build steps before the paper mode, and a size changed in between
    // calls this too early. The width and height fields are made in the same step as the paper
    // mode, so its presence covers them.
    if (!readout || !paper_mode) return;
    const bool roll = paper_mode->currentText().contains(to_q("連續"));
    const QString w = entries[std::string(settings::PRINT_W.name)]->text().trimmed();
    QString t =
        to_q("目前:") + to_q(roll ? "連續捲紙" : "固定頁") + to_q(" · 紙寬 ") + w + QStringLiteral("mm");
    if (!roll)
        t += to_q(" · 紙高 ") + entries[std::string(settings::PRINT_H.name)]->text().trimmed() +
             QStringLiteral("mm");
    readout->setText(t);
    bool lit = false;
    for (auto& [width, b] : presets) {
        // Lights at most one button, and only for roll paper whose width text matches exactly:
        // "80" lights the 80 button, "80.0" lights none.
        const bool on = !lit && roll && width == w;
        lit = lit || on;
        b->setStyleSheet(on ? PRESET_ON : PRESET_OFF);
        b->setProperty("highlighted", on);
    }
}

void ReceiptTab::apply_preset(bool roll, const QString& width) {
    QLineEdit* w = entries[std::string(settings::PRINT_W.name)];
    // Typed fields are not tracked by `choices_`, so a refused save would not bring the old width
    // back by itself.
    const QString width_before = w->text();
    {
        // Unblocked, the mode change would redraw and save at once, with the new mode but still
        // the old width.
        const QSignalBlocker b(paper_mode);
        paper_mode->setCurrentText(to_q(roll ? ROLL : FIXED));
    }
    w->setText(width);
    update_readout();
    // Marked only when the next call will really save; before arming, the mark would linger and
    // apply to some later, unrelated save.
    if (autosave_armed) choices_.choice_made();
    // True also when the call only armed the autosave or the canvas is not there yet; false means
    // the write was refused.
    if (update_preview()) return;
    // Refused: the paper mode went back with the other choices; the width too.
    w->setText(width_before);
    update_readout();
    draw_preview();
}

// ---------------------------------------------------------------- gather, draw, save

void ReceiptTab::apply_store_info_to(Json& dct) const {
    // Without the store panel `dct` is left as it is, so no empty store details are put into it.
    if (!store_switch) return;
    settings::set(dct, settings::RECEIPT_SHOW_STORE_INFO, store_switch->isChecked());
    settings::set(dct, settings::STORE_PHONE, from_q(store_phone->text().trimmed()));
    settings::set(dct, settings::STORE_ADDRESS, from_q(store_address->text().trimmed()));
    settings::set(dct, settings::STORE_HOURS, from_q(store_hours->text().trimmed()));
    settings::set(dct, settings::STORE_POLICY, from_q(store_policy->toPlainText().trimmed()));
}

// Reads the controls as they stand, unreadable numbers included; save_print_settings removes those
// afterwards. It touches widgets, so it must run on the UI thread, and it needs every row of the
// three tables built, since at() throws for a missing key.
Json ReceiptTab::gather() const {
    Json g = Json::object();
    if (!shop_name->text().isEmpty()) settings::set(g, settings::SHOP_NAME, from_q(shop_name->text()));
    settings::set(g, settings::PAPER_MODE,
                  paper_mode->currentText().contains(to_q("連續")) ? "roll" : "fixed");
    for (const EntryDef* d : by_name(ADVANCED, [](const EntryDef& e) { return key_name(e.key); }))
        put_typed(g, d->key, from_q(entries.at(std::string(key_name(d->key)))->text()));
    for (const SizeDef* d : by_name(SIZES, [](const SizeDef& e) { return e.key.name; }))
        settings::set_typed(g, d->key, from_q(sizes.at(std::string(d->key.name))->currentText()));
    settings::set(g, settings::CODE_TYPE, from_q(code_type->currentText()));
    for (const SwitchDef* d : by_name(SWITCHES, [](const SwitchDef& e) { return e.key.name; }))
        settings::set(g, d->key, switches.at(std::string(d->key.name))->isChecked());
    settings::set(g, settings::PRINT_CUSTOM_FOOTER, from_q(footer->toPlainText().trimmed()));
    apply_store_info_to(g);
    return g;
}

// Also called on the preview's worker, so it must not touch any widget.
shell::ReceiptData ReceiptTab::get_demo_data(DatabaseManager& db) {
    // The preview names white as the shop does; an unreadable list keeps "白色".
    std::string white = "白色";
    // Both a failed read and a list without this colour leave the fallback name in place.
    if (auto named = settings_lists::color_with_hex(db, "#FFFFFF"); named && named.value)
        white = *named.value;
    shell::ReceiptData d;
    d.oid = "PREVIEW";
    d.date = "2026-01-01";
    d.cust = "預覽顧客";
    d.cust_tags = "VIP,常客";
    // The total is not computed: it must equal the subtotals below, 100 + 250 × 2 + 50 = 650.
    // Change them together.
    d.total = "$650";
    d.expected_date = "";
    d.pay_info = "";
    d.items = Json::array({
        Json{{"name", "T恤"},
             {"method", "水洗"},
             {"color", white},
             {"pattern", "素"},
             {"price", "100"},
             {"qty", "1"},
             {"subtotal", "100"},
             {"summary", "掉色, 破損"}},
        Json{{"name", "西裝外套"},
             {"method", "乾洗"},
             {"color", "黑色"},
             {"pattern", "格紋"},
             {"price", "250"},
             {"qty", "2"},
             {"subtotal", "500"},
             {"summary", "掉釦, 客戶要求特別摺疊"}},
        Json{{"name", "長褲"},
             {"method", "熨燙"},
             {"color", "深藍"},
             {"pattern", ""},
             {"price", "50"},
             {"qty", "1"},
             {"subtotal", "50"},
             {"summary", ""}},
    });
    return d;
}

void ReceiptTab::debounce_preview() {
    auto& t = page_.controller().timers();
    // Each call restarts the wait: edits at 0, 200 and 400 ms give one redraw, at 700 ms.
    if (redraw_) t.cancel(redraw_);
    redraw_ = t.after(
        300,
        [this] {
            // Cleared first, so that a later edit does not cancel an id that has already fired.
            redraw_ = 0;
            update_preview();
        },
        this);
}

void ReceiptTab::draw_preview() {
    QSize box = canvas->size();
    if (box.width() < 50 || box.height() < 50) box = QSize(RECEIPT_CANVAS_W, RECEIPT_CANVAS_H);
    // Raised and compared on the UI thread only, so the number needs no lock. Of several drawings
    // under way, only the one with the latest number is shown.
    const int gen = ++preview_gen_;
    DatabaseManager& db = *page_.controller().db;
    QPointer<ReceiptTab> self(this);
    // gather() runs here, while the capture is made on the UI thread; the worker gets its own copy
    // of the values and never reads a widget.
    preview_workers_.start([this, self, gen, box, &db, settings = gather()] {
        QImage out;
        try {
            const QImage img = shell::generate_preview_image(settings, get_demo_data(db));
            // A null image leaves `out` null, and the picture shown before stays.
            if (!img.isNull()) {
                // One factor for both sides, so the shape is kept. In a box of 380 × 650, an image
                // of 400 × 1000 takes the smaller factor 0.65, becomes 260 × 650 and is drawn 60
                // pixels from the left.
                const QImage fitted = img.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                out = QImage(box, QImage::Format_RGB32);
                out.fill(Qt::white);
                // The painter ends with this block, before `out` is moved away; an image must not
                // be handed on while it is still being painted.
                QPainter p(&out);
                p.drawImage((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2, fitted);
            }
        } catch (const std::exception& e) {
            // A failed drawing is only logged; `out` may still be null then, and the last picture
            // is kept.
            spdlog::info("明細清單預覽失敗: {}", e.what());
        }
        // The tab joins its workers before it goes; a drawing overtaken by a
        // later one is dropped.
        QMetaObject::invokeMethod(
            this,
            [self, gen, out = std::move(out)] {
                if (!self || gen != self->preview_gen_ || out.isNull() || !self->canvas) return;
                // The worker passes a QImage because a QPixmap belongs to the GUI thread; it is
                // converted only here.
                self->canvas->setPixmap(QPixmap::fromImage(out));
            },
            Qt::QueuedConnection);
    });
}

// Returns false only when a save was tried and refused, which is what apply_preset relies on to
// undo its width.
bool ReceiptTab::update_preview() {
    if (!canvas) return true;
    draw_preview();
    // The first call arms, whoever makes it. If staff change something before the timed redraw,
    // that change arms and the timed call then writes it.
    if (!autosave_armed) {
        autosave_armed = true;
        return true;
    }
    return save_print_settings();
}

std::vector<std::string> ReceiptTab::readable_numbers() {
    std::vector<std::string> ok;
    for (const settings::WholeKey& key : CHECKED_NUMBERS) {
        const std::string k(key.name);
        // Width and height must be above 0; margins and line spacing may be 0 or negative. A width
        // of "0" is marked and left out, a margin of "0" is kept.
        const bool good = whole_number(
            entries[k]->text(), key.name == settings::PRINT_W.name || key.name == settings::PRINT_H.name);
        entries[k]->setStyleSheet(good ? QString() : MARKED);
        if (good) ok.push_back(k);
    }
    return ok;
}

bool ReceiptTab::save_print_settings() {
    // gather takes all fields as they stand; the steps below remove what must not reach the file
    // before the merge.
    Json g = gather();
    // A number the drawing cannot read keeps its last good value in the file.
    const auto readable = readable_numbers();
    // Copies and horizontal offset are not in this list, so their text is stored unchecked.
    for (const settings::WholeKey& key : CHECKED_NUMBERS)
        if (std::find(readable.begin(), readable.end(), key.name) == readable.end())
            g.erase(std::string(key.name));
    // The shop name only when typed here since the last fill: never an older
    // name over the brand tab's, never the stand-in.
    g.erase(std::string(settings::SHOP_NAME.name));
    // Stored even when empty, so clearing the field clears the name in the file. gather alone
    // would have left the key out and kept the old name.
    if (shop_edited_) settings::set(g, settings::SHOP_NAME, from_q(shop_name->text()));
    const std::string printer_name = from_q(printer->currentText());
    Json written;
    const bool ok = page_.write_json_safe(
        [&](Json& s) {
            // Merged key by key, so a key removed from `g` keeps its value in the file, as do
            // settings belonging to other tabs.
            for (auto it = g.begin(); it != g.end(); ++it) s[it.key()] = it.value();
            // The printer goes into the hardware block, apart from the layout keys that stand at
            // the top level.
            settings::set(settings::block(s, settings::HARDWARE_SETTINGS), settings::RECEIPT_PRINTER,
                          printer_name);
        },
        &written);
    // True when choices went back after a refusal; the readout and preview still show the refused
    // values and have to be redone.
    if (choices_.answer(ok, &page_)) {
        update_readout();
        draw_preview();
    }
    if (!ok) return false;
    // Replaced only after a successful write, so the shell, and the test print with it, works from
    // what the file holds.
    page_.controller().print_settings = written;
    flash_saved();
    return true;
}

void ReceiptTab::flash_saved() {
    QLabel* label = page_.autosave_label();
    if (!label) return;
    label->setText(to_q("✓ 已自動儲存"));
    auto& t = page_.controller().timers();
    // Stops an earlier flash from clearing this one too soon: saves at 0 and 1000 ms leave the
    // notice up until 2500 ms.
    if (flash_) t.cancel(flash_);
    // The label belongs to the page and may be gone when the timer fires, so it is held by a
    // pointer that turns null.
    QPointer<QLabel> guard(label);
    flash_ = t.after(
        1500,
        [this, guard] {
            flash_ = 0;
            if (guard) guard->clear();
        },
        this);
}

void ReceiptTab::test_print() {
    const std::string name =
        printer ? from_q(printer->currentText()) : std::string(platform::DEFAULT_PRINTER_NAME);
    shell::ReceiptPrinter rp(name);
    // Prints the settings last saved, not the fields: text still waiting for the delayed save, or
    // refused, is not on the paper. The printer name, by contrast, is the one chosen now.
    const bool ok = rp.print_order(page_.controller().print_settings, get_demo_data(*page_.controller().db));
    shell::show_toast(&page_, to_q(ok ? "已發送明細清單測試" : "❌ 測試列印失敗,請檢查印表機連線與設定"),
                      ok ? 1500 : 2500);
}

}  // namespace tw::ui
