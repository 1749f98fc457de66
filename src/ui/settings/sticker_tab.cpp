/*
 * Lets staff set up the item sticker, see it redrawn as they edit, store it and print a sample.
 * The controls are built in several parts, and the last part starts a timer that fills them from
 * the settings file. An edit goes through a debounce to update_item_preview, which draws the
 * sticker and then saves; leaving the width field saves directly, with the width clamped. Preview,
 * save and test print all read the controls through item_cfg_from_ui, so a number it cannot read
 * stops all three. loaded_ and autosave_armed keep the build and the load from writing the file.
 */
#include "ui/settings/sticker_tab.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "platform/qt/print_backend.h"
#include "shell/dialogs.h"
#include "shell/flow_layout.h"
#include "shell/label_samples.h"
#include "shell/labels.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/settings_blocks.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

const char* const STICKER_OVERFLOW_WARNING = "警告：內容已超出貼紙邊界！\n請縮小字體、減少文字或增加尺寸。";
const char* const STICKER_WIDTH_HINT = "↑ 本機最大可印寬 約 {mx}mm(填超過存檔時會自動夾到上限)";
const char* const PORTRAIT = "直式";
const char* const LANDSCAPE = "橫式";
const char* const QR_OFF = "無";
const char* const QR_ON = "有";
const char* const QR_TOP = "靠上";
const char* const QR_BOTTOM = "靠下";

// The two orientations offer different QR choices: landscape has a top and a bottom place,
// portrait just on and off. sync_item_qr_options translates between the lists.
QStringList landscape_qr() {
    return {to_q(QR_OFF), to_q(QR_TOP), to_q(QR_BOTTOM)};
}
QStringList portrait_qr() {
    return {to_q(QR_OFF), to_q(QR_ON)};
}

}  // namespace

// The second field is the base of a row's names: "shop" gives the setting keys show_shop and
// fs_shop, the object names of its two controls, and its key in `switches` and `sizes`.
const StickerTab::ContentRow StickerTab::ITEM_CONTENT[7] = {
    {"店名", "shop"},      {"顧客姓名", "cust"},         {"第X件/共Y件", "count"},
    {"品項+處理", "item"}, {"顏色/花色/摘要", "detail"}, {"日期", "date"},
    {"單號文字", "oid"}};

const char* const StickerTab::ITEM_FS_CHOICES[10] = {"10", "12", "14", "16", "18",
                                                     "20", "24", "28", "32", "40"};

// Every base in ITEM_CONTENT needs its show_ and fs_ key here, because the rows and the load read
// them without a fallback. Width, height and spacing are repeated as literals (40, 80, 1.5) in
// build_item_size, load_item_sticker_config and item_cfg_from_ui, so a new default has to be
// changed there as well.
const Json& StickerTab::ITEM_STICKER_DEFAULTS() {
    static const Json d = {{"auto_print_on_create", false},
                           {"width_mm", 40},
                           {"height_mm", 80},
                           {"line_spacing", 1.5},
                           {"bold", true},
                           {"orientation", "portrait"},
                           {"qr_position", "bottom"},
                           {"qr_content_mode", "oid_only"},
                           {"show_shop", true},
                           {"show_cust", true},
                           {"show_count", true},
                           {"show_item", true},
                           {"show_detail", true},
                           {"show_date", false},
                           {"show_oid", true},
                           {"fs_shop", 14},
                           {"fs_cust", 18},
                           {"fs_count", 24},
                           {"fs_item", 16},
                           {"fs_detail", 14},
                           {"fs_date", 12},
                           {"fs_oid", 12}};
    return d;
}

StickerTab::StickerTab(SettingsPage& page) : QObject(&page), page_(page) {
    setObjectName(QStringLiteral("sticker_tab"));
}

// ---------------------------------------------------------------- layout

void StickerTab::setup_item_sticker_settings(QWidget* frame) {
    page_.create_info_block(
        frame, to_q("明細標籤設定"),
        to_q("每件衣物貼一張、櫃檯清點用的貼紙,以標籤機一件印一張;與衣物標籤、明細清單各自獨立。"
             "尺寸與各項字級可調,即時預覽並自動儲存。"));
    auto [card, content] = page_.create_card(frame, to_q("硬體與版面參數"));
    // The preview goes below the controls when the two do not fit side by side.
    auto* split = new shell::SideWrapLayout();
    // The cast relies on create_card giving its content frame a vertical box layout.
    static_cast<QVBoxLayout*>(content->layout())->addLayout(split);
    auto* left = new QVBoxLayout();
    split->set_main(left);

    // 1. Printer: the list read once.
    left->addWidget(print_tab::field_label(to_q("指定明細標籤印表機:"), content));
    printer = make_choice(content, page_.printer_choices(), 300, QStringLiteral("item_sticker_printer"));
    // Connected after make_choice has added the printers: currentIndexChanged also fires for
    // changes made by code, and filling the list would otherwise start a probe and a preview.
    connect(printer, &QComboBox::currentIndexChanged, this, [this] { on_item_printer_change(); });
    choices_.track(printer);
    left->addWidget(printer, 0, Qt::AlignLeft);

    // The other rows on later parts of the build, each well within a frame.
    QFrame* in = content;
    // The parts run in the order pushed, which fixes the order of the rows in `left`. It also puts
    // the preview part, which starts the load timer, behind the parts that create the controls the
    // load fills.
    page_.continue_build([this, in, left](QWidget*) { build_item_size(in, left); });
    page_.continue_build([this, in, left](QWidget*) { build_item_options(in, left); });
    page_.continue_build([this, in, left](QWidget*) { build_item_content(in, left); });
    page_.continue_build([this, in, left, split](QWidget*) { build_item_preview(in, left, split); });
}

void StickerTab::build_item_size(QWidget* content, QVBoxLayout* left) {
    // 2. Size and spacing.
    auto* row = new QHBoxLayout();
    auto entry = [&](const char* label, const char* name, const char* text) {
        row->addWidget(shell::plain_label(to_q(label), content));
        auto* e = new QLineEdit(QString::fromLatin1(text), content);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedWidth(60);
        // textEdited reports typing and not setText, so neither the load nor the clamped width
        // written back by a save starts another preview.
        connect(e, &QLineEdit::textEdited, this, [this] { debounce_item_preview(); });
        row->addWidget(e);
        return e;
    };
    width = entry("寬度(mm):", "sticker_width", "40");
    height = entry("高度(mm):", "sticker_height", "80");
    spacing = entry("行距(mm):", "sticker_spacing", "1.5");
    width->installEventFilter(this);
    width_object_ = width;
    row->addStretch(1);
    left->addLayout(row);

    // 3. Printable-width hint.
    hint = shell::plain_label(QString(), content, QStringLiteral("color:#6B7280;"));
    hint->setObjectName(QStringLiteral("sticker_width_hint"));
    left->addWidget(hint);
    // The printer is asked for through a function, so the probe can get the name chosen at that
    // moment instead of the one shown when the row was built.
    probe = new WidthProbe(page_, hint, to_q(STICKER_WIDTH_HINT),
                           [this] { return printer ? printer->currentText() : QString(); });
}

void StickerTab::build_item_options(QWidget* content, QVBoxLayout* left) {
    // 4. Orientation, bold, QR.
    auto* row2 = new QHBoxLayout();
    row2->addWidget(shell::plain_label(to_q("方向:"), content));
    orientation = new SegmentedChoice(content, {to_q(PORTRAIT), to_q(LANDSCAPE)},
                                      QStringLiteral("sticker_orientation"));
    connect(orientation, &SegmentedChoice::changed, this, [this] { on_item_orient_change(); });
    choices_.track(orientation);
    row2->addWidget(orientation);
    row2->addSpacing(12);
    bold = new QCheckBox(to_q("粗體"), content);
    bold->setObjectName(QStringLiteral("sticker_bold"));
    bold->setChecked(true);
    // `clicked` is not sent by setChecked, so the load can set the box without holding its
    // signals. The content switches rely on the same rule.
    connect(bold, &QCheckBox::clicked, this, [this] { debounce_item_preview(); });
    choices_.track(bold);
    row2->addWidget(bold);
    row2->addSpacing(12);
    row2->addWidget(shell::plain_label(QStringLiteral("QR:"), content));
    // Until the load the choice offers the landscape values, bottom chosen.
    qr = new SegmentedChoice(content, landscape_qr(), QStringLiteral("sticker_qr"));
    qr->set_value(to_q(QR_BOTTOM));
    connect(qr, &SegmentedChoice::changed, this, [this] { debounce_item_preview(); });
    choices_.track(qr);
    row2->addWidget(qr);
    row2->addStretch(1);
    left->addLayout(row2);
}

void StickerTab::build_item_content(QWidget* content, QVBoxLayout* left) {
    // 5. Content rows, two per line; a line per part.
    QVBoxLayout* inner = nullptr;
    auto* panel = print_tab::light_panel(content, to_q("貼紙上要印什麼(各項字級可分別調)"), &inner);
    auto* grid = new QGridLayout();
    inner->addLayout(grid);
    left->addWidget(panel);
    // Starts at 0, 2, 4 and 6, so the seven rows make four parts, the last with a single row.
    for (int from = 0; from < static_cast<int>(std::size(ITEM_CONTENT)); from += 2)
        page_.continue_build(
            [this, panel, grid, from](QWidget*) { add_item_content_rows(panel, grid, from); });
}

void StickerTab::add_item_content_rows(QWidget* panel, QGridLayout* grid, int from) {
    const Json& d = ITEM_STICKER_DEFAULTS();
    QStringList choices;
    for (const char* c : ITEM_FS_CHOICES) choices << QString::fromLatin1(c);
    // Keeps the last part inside the table: from 6 the end is 7 and not 8.
    const int to = std::min<int>(from + 2, static_cast<int>(std::size(ITEM_CONTENT)));
    for (int i = from; i < to; ++i) {
        const auto& r = ITEM_CONTENT[i];
        const std::string base = r.base;
        auto* sw = make_switch(panel, to_q(r.label), to_q(config::theme().THEME_COLOR),
                               QStringLiteral("show_") + QString::fromLatin1(r.base));
        sw->setChecked(d["show_" + base].get<bool>());
        connect(sw, &QCheckBox::clicked, this, [this] { debounce_item_preview(); });
        auto* box = make_choice(panel, choices, 72, QStringLiteral("fs_") + QString::fromLatin1(r.base));
        // Set before the connection below, so showing the default size does not schedule a
        // preview.
        show_choice(box, QString::number(d["fs_" + base].get<int>()));
        connect(box, &QComboBox::currentIndexChanged, this, [this] { debounce_item_preview(); });
        choices_.track(sw);
        choices_.track(box);
        // Each entry takes three columns: switch, caption and size box. Entry 5, for example, goes
        // to grid row 2, columns 3 to 5.
        const int col = (i % 2) * 3;
        grid->addWidget(sw, i / 2, col);
        grid->addWidget(shell::plain_label(to_q("字級"), panel, QStringLiteral("color:#6B7280;")), i / 2,
                        col + 1);
        grid->addWidget(box, i / 2, col + 2);
        // The load and item_cfg_from_ui find the controls by this base, so both maps have to be
        // filled for each row of the table.
        switches[base] = sw;
        sizes[base] = box;
    }
}

void StickerTab::build_item_preview(QWidget* content, QVBoxLayout* left, shell::SideWrapLayout* split) {
    // 6. Test print.
    test_button = shell::make_button(
        content, to_q("實體測試列印"), QStringLiteral("primary"), QStringLiteral("md"),
        QStringLiteral("🖨️"), [this] { test_print_item_sticker(); }, 0,
        shell::ButtonOptions{{}, {}, {}, 45, {}, {}});
    test_button->setObjectName(QStringLiteral("sticker_test_print"));
    left->addWidget(test_button);
    left->addStretch(1);

    const auto panel = print_tab::make_preview_panel(content, to_q("貼紙預覽 (自動即時更新)"),
                                                     QStringLiteral("sticker_preview"));
    canvas = panel.canvas;
    warning = panel.warning;
    split->set_side(panel.frame, Qt::AlignTop);

    // The load runs from a timer and not inside this build part. It uses the switches and size
    // boxes without checking them, so the content rows have to exist by the time it fires.
    page_.controller().timers().after(
        200, [this] { load_item_sticker_config(); }, this);
}

// The event is passed on after the save, so the line edit still does its own focus handling.
bool StickerTab::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the width field saves at once, clamped; not before the load.
    // A field being destroyed (no longer a line edit) is not left by staff.
    if (event->type() == QEvent::FocusOut && watched == width_object_ && loaded_ &&
        qobject_cast<QLineEdit*>(watched))
        save_item_sticker_settings(true);
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- load

void StickerTab::load_item_sticker_config() {
    // The printer list is the first control built; without it the setup has not run and there is
    // nothing to fill.
    if (!printer) return;
    loaded_ = true;
    const Json s = page_.read_json_safe();
    const Json& st = setting_object(s, "item_sticker_settings");
    const Json& hw = setting_object(s, "hardware_settings");
    {
        // The list reports changes made by code too, so its signals are held while the stored
        // printer is put in. The handler's probe is therefore started by hand just below.
        const QSignalBlocker b(printer);
        show_choice(printer,
                    print_tab::stored_text(hw, "item_sticker_printer", to_q(platform::DEFAULT_PRINTER_NAME)));
    }
    refresh_item_wmax();
    width->setText(print_tab::stored_text(st, "width_mm", QStringLiteral("40")));
    height->setText(print_tab::stored_text(st, "height_mm", QStringLiteral("80")));
    spacing->setText(print_tab::stored_text(st, "line_spacing", QStringLiteral("1.5")));
    // Any stored value other than "landscape" is shown as portrait.
    const std::string o = setting_string(st, "orientation", "portrait");
    orientation->set_value(to_q(o == "landscape" ? LANDSCAPE : PORTRAIT));
    // "left" is shown as the top place, and a value not named here as the bottom one. A later save
    // writes back what is shown, so "left" becomes "top" in landscape.
    const std::string q = setting_string(st, "qr_position", "bottom");
    const char* shown = QR_BOTTOM;
    if (q == "none")
        shown = QR_OFF;
    else if (q == "top" || q == "left")
        shown = QR_TOP;
    // The landscape list goes in first because it can show each of the three places. The sync then
    // turns it into on or off when the orientation is portrait.
    qr->set_values(landscape_qr(), to_q(shown));
    sync_item_qr_options();
    const Json& d = ITEM_STICKER_DEFAULTS();
    bold->setChecked(setting_flag(st, "bold", true));
    for (const auto& r : ITEM_CONTENT) {
        const std::string base = r.base;
        switches[base]->setChecked(setting_flag(st, "show_" + base, d["show_" + base].get<bool>()));
        // The size boxes are connected to currentIndexChanged, which code changes trigger as well;
        // the switch above needs no blocker because it listens to `clicked`.
        const QSignalBlocker b(sizes[base]);
        show_choice(sizes[base], print_tab::stored_text(st, ("fs_" + base).c_str(),
                                                        QString::number(d["fs_" + base].get<int>())));
    }
    // Comes after every tracked control has received its loaded value.
    choices_.settle();
    // Its first run only arms the autosave: loading writes nothing.
    debounce_item_preview();
}

// ---------------------------------------------------------------- orientation and QR

void StickerTab::on_item_orient_change() {
    sync_item_qr_options();
    debounce_item_preview();
}

// Carries the QR choice over to the list of the current orientation. Off stays off both ways. On
// in portrait becomes the bottom place in landscape, and top does not survive a round trip: 靠上
// turns into 有 in portrait and comes back as 靠下.
void StickerTab::sync_item_qr_options() {
    if (!qr || !orientation) return;
    const QString now = qr->value();
    const bool on = now != to_q(QR_OFF);
    if (orientation->value() == to_q(LANDSCAPE)) {
        QString keep = to_q(QR_OFF);
        if (on) keep = now == to_q(QR_TOP) || now == to_q(QR_BOTTOM) ? now : to_q(QR_BOTTOM);
        qr->set_values(landscape_qr(), keep);
    } else {
        qr->set_values(portrait_qr(), to_q(on ? QR_ON : QR_OFF));
    }
}

// ---------------------------------------------------------------- probe

void StickerTab::on_item_printer_change() {
    refresh_item_wmax();
    debounce_item_preview();
}

// The probe is created with the size row, after the printer list, so a change of printer before
// that part has run finds none.
void StickerTab::refresh_item_wmax() {
    if (probe) probe->start();
}

// ---------------------------------------------------------------- preview and save

void StickerTab::debounce_item_preview() {
    preview_.schedule(
        page_.controller().timers(), 300, [this] { update_item_preview(); }, this);
}

// Gives the settings block as the controls show it, or nothing when a control is not there or a
// number cannot be read. Callers take nothing as a reason to stop, so a half-typed number is
// neither drawn nor saved.
std::optional<Json> StickerTab::item_cfg_from_ui() const {
    if (!width || !height || !spacing || !bold || !orientation || !qr) return std::nullopt;
    for (const auto& r : ITEM_CONTENT)
        if (!switches.at(r.base) || !sizes.at(r.base)) return std::nullopt;
    // An empty field counts as its default, so a cleared width is read as 40. Text that
    // read_decimal cannot read gives no value, which makes the whole block fail below.
    auto dec = [](const QLineEdit* e, double def) -> std::optional<double> {
        if (e->text().trimmed().isEmpty()) return def;
        return print_tab::read_decimal(e->text());
    };
    const auto w = dec(width, 40);
    const auto h = dec(height, 80);
    const auto sp = dec(spacing, 1.5);
    if (!w || !h || !sp) return std::nullopt;
    const Json& d = ITEM_STICKER_DEFAULTS();
    Json c = Json::object();
    namespace sk = settings::sticker;
    settings::set(c, sk::WIDTH_MM, *w);
    settings::set(c, sk::HEIGHT_MM, *h);
    settings::set(c, sk::LINE_SPACING, *sp);
    settings::set(c, sk::BOLD, bold->isChecked());
    settings::set(c, sk::ORIENTATION, orientation->value() == to_q(LANDSCAPE) ? "landscape" : "portrait");
    const QString q = qr->value();
    // Portrait's 有 is neither off nor top, so it is stored as "bottom".
    settings::set(c, sk::QR_POSITION, q == to_q(QR_OFF) ? "none" : (q == to_q(QR_TOP) ? "top" : "bottom"));
    settings::set(c, sk::QR_CONTENT_MODE, "oid_only");
    // The rows of ITEM_CONTENT, in its order; a row without its keys would
    // stop here at at().
    for (const auto& k : sk::CONTENT) settings::set(c, k.show, switches.at(std::string(k.base))->isChecked());
    for (const auto& k : sk::CONTENT) {
        // A size that is not a whole number falls back to the row's default, and to 14 if the
        // defaults lack the key; unlike the three fields above, it does not stop the save.
        const auto v = print_tab::read_whole(sizes.at(std::string(k.base))->currentText());
        settings::set(c, k.fs, v ? *v : d.value(std::string(k.fs.name), 14));
    }
    return c;
}

// The block goes under label_print_settings, the form test_print_item_sticker hands to the
// printer; draw_item_preview moves it to another key. The shop name comes from the file, as this
// tab has no field for it.
std::optional<Json> StickerTab::item_preview_settings() const {
    auto cfg = item_cfg_from_ui();
    if (!cfg) return std::nullopt;
    const Json s = page_.read_json_safe();
    return Json{{"shop_name", setting_string(s, "shop_name", "")}, {"label_print_settings", *cfg}};
}

void StickerTab::update_item_preview() {
    if (!draw_item_preview()) return;  // no redraw and no save
    // The first run that could read the controls draws and sets the flag without saving. Runs
    // after it save with the width as typed, since clamping in the middle of typing would change
    // the field under staff's hands.
    if (!autosave_armed) {
        autosave_armed = true;
        return;
    }
    try {
        save_item_sticker_settings(false);
    } catch (const std::exception& e) {
        spdlog::info("明細標籤自動儲存失敗: {}", e.what());
    }
}

// False means the controls could not be read. A drawing that throws is logged and still answers
// true, so a failed preview does not hold back the autosave.
bool StickerTab::draw_item_preview() {
    const auto settings = item_preview_settings();
    if (!settings) return false;
    try {
        // The preview reads the block where the order desk's printing reads it.
        const Json drawing{{"shop_name", (*settings)["shop_name"]},
                           {"item_sticker_settings", (*settings)["label_print_settings"]}};
        const shell::LabelImage li = shell::generate_item_sticker_preview(drawing);
        warning->setText(li.overflow ? to_q(STICKER_OVERFLOW_WARNING) : QString());
        print_tab::show_fitted(canvas, li.image);
    } catch (const std::exception& e) {
        spdlog::info("明細標籤預覽失敗: {}", e.what());
    }
    return true;
}

// Writes the block and the chosen printer in one change of the settings object. False means no
// printer list, unreadable controls or a refused write.
bool StickerTab::save_item_sticker_settings(bool clamp) {
    if (!printer) return false;
    auto cfg = item_cfg_from_ui();
    if (!cfg) return false;
    if (clamp) {
        // When the probe answers with a width, that number goes into the block and the field shows
        // the probe's limit, so staff see why their entry changed. Without an answer the typed
        // width is stored.
        if (const auto c = probe->clamp((*cfg)["width_mm"].get<double>())) {
            settings::set(*cfg, settings::sticker::WIDTH_MM, *c);
            width->setText(QString::number(*probe->limit()));
            shell::show_toast(&page_, clamp_toast(*probe->limit()));
        }
    }
    const std::string name = from_q(printer->currentText());
    // The stored block is replaced as a whole, not merged. The two print-on-create keys are copied
    // from the object being changed and not from an earlier read, so a choice saved meanwhile by
    // their own tab is kept.
    const bool ok = print_tab::save_print_block(page_, [&](Json& s) {
        Json block = *cfg;
        // The print-on-create choice belongs to its own tab; any other old key goes.
        const auto old = s.find(std::string(settings::ITEM_STICKER_SETTINGS.name));
        if (old != s.end() && old->is_object())
            for (const std::string_view key :
                 {settings::ON_CREATE_MODE.name, settings::AUTO_PRINT_ON_CREATE.name})
                if (old->contains(key)) block[std::string(key)] = (*old)[std::string(key)];
        settings::set(s, settings::ITEM_STICKER_SETTINGS, block);
        print_tab::set_hardware_printer(s, settings::ITEM_STICKER_PRINTER, name);
    });
    // Draws directly instead of calling update_item_preview, which would save again from inside
    // this save.
    if (choices_.answer(ok, &page_)) {
        refresh_item_wmax();
        draw_item_preview();
    }
    return ok;
}

// Prints one sample from the controls as they stand, saved or not, and writes nothing to the
// settings.
void StickerTab::test_print_item_sticker() {
    const auto settings = item_preview_settings();
    if (!settings) return;
    // No printer in these settings: the one named in the list prints.
    shell::LabelPrinter lp(from_q(printer->currentText()));
    const bool ok =
        lp.print_label(*settings, shell::item_sticker_sample(), 1, &shell::create_item_sticker_image);
    // The failure text stays up longer, 2500 against 1500, as it asks staff to check the printer.
    shell::show_toast(&page_, to_q(ok ? "已發送明細標籤測試列印" : "❌ 測試列印失敗,請檢查印表機連線與設定"),
                      ok ? 1500 : 2500);
}

}  // namespace tw::ui
