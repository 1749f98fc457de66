/*
 * Builds the wash-label controls in queued parts, fills them from the stored settings, and turns
 * each edit into a fresh preview and a save. The last part queued by the setup starts a 200 ms
 * timer for the load, because the load writes to controls from the earlier parts. Edits meet in
 * one debounce; 300 ms later the preview is drawn, and a save follows once the first good draw has
 * armed it. Leaving the width field takes a shorter way, straight to a save that may clamp. A
 * refused save puts choices and template back to what the file holds, then redraws.
 */
#include "ui/settings/label_tab.h"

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

#include "platform/qt/print_backend.h"
#include "shell/dialogs.h"
#include "shell/flow_layout.h"
#include "shell/label_samples.h"
#include "shell/labels.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/settings_blocks.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"
#include "ui/settings/tag_flow_editor.h"

namespace tw::ui {

namespace {

// Used when the stored block has no template. Its \n is the same tag that the line-break button
// adds to the editor.
const char* const DEFAULT_TEMPLATE = "{cust_name} {date} {qty_counter}\n{item_name} {color} {pattern}";
const char* const LABEL_OVERFLOW_WARNING = "警告：內容已超出標籤邊界！\n請縮小字體、減少文字或增加標籤長寬。";
// Handed to WidthProbe with {mx} still in it; nothing in this tab fills the number in.
const char* const LABEL_WIDTH_HINT = "↑ 本機最大可印寬 約 {mx}mm(填超過存檔時會自動夾到上限,避免版面跑掉)";
// Variable buttons a row: beside the preview, six a row run past a windowed
// 1280 x 800 page.
constexpr int VAR_COLUMNS = 4;

// (shown, stored)
const std::pair<const char*, const char*> ALIGNS[] = {
    {"靠左", "left"}, {"置中", "center"}, {"靠右", "right"}};
const std::pair<const char*, const char*> QR_PLACES[] = {{"無", "none"}, {"靠左", "left"}, {"靠右", "right"}};

// Keeps the table's order, so reordering a table reorders the values given to its SegmentedChoice.
template <size_t N>
QStringList shown_values(const std::pair<const char*, const char*> (&table)[N]) {
    QStringList out;
    for (const auto& [shown, stored] : table) out << to_q(shown);
    return out;
}

// Looks a control's word up in the table and gives the word for the file: "靠左" becomes "left". The
// fallback def is itself a stored word, returned when no entry matches.
template <size_t N>
std::string stored_of(const std::pair<const char*, const char*> (&table)[N], const QString& shown,
                      const char* def) {
    for (const auto& [s, stored] : table)
        if (to_q(s) == shown) return stored;
    return def;
}

// The way back, from the file's word to the control's. Here def is a shown word, not a stored one:
// a missing alignment arrives as "", matches no entry, and comes out as "置中".
template <size_t N>
QString shown_of(const std::pair<const char*, const char*> (&table)[N], const std::string& stored,
                 const char* def) {
    for (const auto& [shown, s] : table)
        if (stored == s) return to_q(shown);
    return to_q(def);
}

}  // namespace

// The page is the QObject parent, so it deletes this tab; the reference page_ relies on the page
// living at least as long.
LabelTab::LabelTab(SettingsPage& page) : QObject(&page), page_(page) {
    setObjectName(QStringLiteral("label_tab"));
}

// ---------------------------------------------------------------- layout

void LabelTab::setup_print_label_settings(QWidget* frame) {
    page_.create_info_block(
        frame, to_q("衣物標籤設定"),
        to_q("適用熱感標籤機:寬度與長度由程式套用到印表機,不必在 Windows 改紙張;"
             "每台印表機的驅動只需設定一次「連續紙」與「每張裁切」。"
             "寬度請勿超過印字頭(4 吋機約 104mm),填超過會自動夾到上限。變更會自動儲存。"));
    auto [card, content] = page_.create_card(frame, to_q("硬體與版面參數"));
    // The preview goes below the controls when the two do not fit side by side.
    auto* split = new shell::SideWrapLayout();
    // The cast relies on create_card giving its content frame a QVBoxLayout.
    static_cast<QVBoxLayout*>(content->layout())->addLayout(split);
    auto* left = new QVBoxLayout();
    split->set_main(left);

    // 1. Printer: the list read once.
    left->addWidget(print_tab::field_label(to_q("指定衣物標籤印表機:"), content));
    printer = make_choice(content, page_.printer_choices(), 300, QStringLiteral("label_printer"));
    // currentIndexChanged also fires when code changes the selection, which is why the load blocks
    // this box's signals while it sets the stored printer.
    connect(printer, &QComboBox::currentIndexChanged, this, [this] { on_label_printer_change(); });
    choices_.track(printer);
    left->addWidget(printer, 0, Qt::AlignLeft);

    // The other rows on later parts of the build, each well within a frame.
    QFrame* in = content;
    // The order of these four matters. The options part comes between size and editor, and the
    // preview part comes last because it starts the load. Each lambda keeps plain pointers to the
    // card's frame and layouts, which must still exist when the part runs.
    page_.continue_build([this, in, left](QWidget*) { build_label_size(in, left); });
    page_.continue_build([this, in, left](QWidget*) { build_label_options(in, left); });
    page_.continue_build([this, in, left](QWidget*) { build_label_editor(in, left); });
    page_.continue_build([this, in, left, split](QWidget*) { build_label_preview(in, left, split); });
}

void LabelTab::build_label_size(QWidget* content, QVBoxLayout* left) {
    // 2. Size and font.
    auto* sizes = new QHBoxLayout();
    // Makes one labelled number field. textEdited reports typing but not setText, so filling the
    // fields from the file does not schedule a preview by itself.
    auto entry = [&](const char* label, const char* name) {
        sizes->addWidget(shell::plain_label(to_q(label), content));
        auto* e = new QLineEdit(content);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedWidth(60);
        connect(e, &QLineEdit::textEdited, this, [this] { debounce_label_preview(); });
        sizes->addWidget(e);
        return e;
    };
    width = entry("寬度(mm):", "label_width");
    height = entry("高度(mm):", "label_height");
    font_size = entry("字體大小:", "label_font_size");
    width->installEventFilter(this);
    // This plain pointer is compared with the watched object and never dereferenced, so it may
    // outlast the field.
    width_object_ = width;
    sizes->addStretch(1);
    left->addLayout(sizes);

    // 3. Printable-width hint, empty until the probe answers.
    hint = shell::plain_label(QString(), content, QStringLiteral("color:#6B7280;"));
    hint->setObjectName(QStringLiteral("label_width_hint"));
    left->addWidget(hint);
    // The probe gets a function instead of a name, so it can read the printer selected at that
    // moment; after a printer change a new start() is enough. With the list gone the name is
    // empty.
    probe = new WidthProbe(page_, hint, to_q(LABEL_WIDTH_HINT),
                           [this] { return printer ? printer->currentText() : QString(); });
}

void LabelTab::build_label_options(QWidget* content, QVBoxLayout* left) {
    // 4. Alignment, bold, QR place.
    auto* row = new QHBoxLayout();
    row->addWidget(shell::plain_label(to_q("排版對齊:"), content));
    align = new SegmentedChoice(content, shown_values(ALIGNS), QStringLiteral("label_align"));
    // Set before the connect below, so this starting value cannot schedule a preview. The load
    // replaces it with the stored one.
    align->set_value(to_q("置中"));
    connect(align, &SegmentedChoice::changed, this, [this] { debounce_label_preview(); });
    choices_.track(align);
    row->addWidget(align);
    row->addSpacing(12);
    bold = new QCheckBox(to_q("粗體"), content);
    bold->setObjectName(QStringLiteral("label_bold"));
    bold->setChecked(true);
    // clicked comes from the user's click and not from setChecked, so the load can set the box
    // without causing a save.
    connect(bold, &QCheckBox::clicked, this, [this] { debounce_label_preview(); });
    choices_.track(bold);
    row->addWidget(bold);
    row->addStretch(1);
    left->addLayout(row);
    // The QR place on a row of its own: beside the preview, one row of all
    // three choices runs past a windowed 1280 x 800 page.
    row = new QHBoxLayout();
    row->addWidget(shell::plain_label(to_q("QR 位置:"), content));
    qr_position = new SegmentedChoice(content, shown_values(QR_PLACES), QStringLiteral("label_qr_position"));
    qr_position->set_value(to_q("靠右"));
    connect(qr_position, &SegmentedChoice::changed, this, [this] { debounce_label_preview(); });
    choices_.track(qr_position);
    row->addWidget(qr_position);
    row->addStretch(1);
    left->addLayout(row);
}

void LabelTab::build_label_editor(QWidget* content, QVBoxLayout* left) {
    // 5. The template editor.
    left->addWidget(
        print_tab::field_label(to_q("標籤內容排版 (拖曳標籤即可改變排序，點選 ✕ 刪除):"), content));
    // Changes the editor reports take the same debounced path as the other controls.
    editor = new TagFlowEditor(content, page_.controller().timers(), [this] { debounce_label_preview(); });
    left->addWidget(editor);

    // 6. Variable buttons, line break and custom text; a row per part.
    auto* grid = new QGridLayout();
    grid->setSpacing(6);
    left->addLayout(grid);
    const int vars = static_cast<int>(TagFlowEditor::var_map().size());
    // Six buttons a part. With 14 variables, from takes 0, 6 and 12, and the last part adds two.
    // The text buttons are queued after the loop, so they follow the variables.
    for (int from = 0; from < vars; from += 6)
        page_.continue_build([this, content, grid, from](QWidget*) { add_var_buttons(content, grid, from); });
    page_.continue_build([this, content, grid](QWidget*) { add_text_buttons(content, grid); });
}

// Adds the map's entries from up to from + 5. It walks the whole map every time because i must be
// the entry's place in the full map: the grid cell comes from it. This needs var_map() to give the
// same order on each call.
void LabelTab::add_var_buttons(QWidget* content, QGridLayout* grid, int from) {
    int i = 0;
    for (const auto& [ph, label] : TagFlowEditor::var_map()) {
        if (i < from || i >= from + 6) {
            ++i;
            continue;
        }
        // The click handler outlives the loop, so it owns a copy of the placeholder.
        const QString key = ph;
        auto* b = shell::make_button(
            content, label, QStringLiteral("neutral"), QStringLiteral("sm"), QString(),
            [this, key] {
                if (editor) editor->add_tag(key);
            },
            0,
            shell::ButtonOptions{
                QStringLiteral("#F3F4F6"), QStringLiteral("#374151"), QStringLiteral("#E5E7EB"), {}, {}, {}});
        // Cuts the first and last character, the braces: "{date}" has six, mid(1, 4) leaves
        // "date", and the name is label_var_date.
        b->setObjectName(QStringLiteral("label_var_") + ph.mid(1, ph.size() - 2));
        // The cell depends on i alone, not on the part. Entry 6 opens the second part but lands in
        // row 1, column 2, completing the row that entries 4 and 5 began.
        grid->addWidget(b, i / VAR_COLUMNS, i % VAR_COLUMNS);
        var_buttons.emplace_back(b);
        ++i;
    }
}

void LabelTab::add_text_buttons(QWidget* content, QGridLayout* grid) {
    line_break_button = shell::make_button(
        content, to_q("加入換行"), QStringLiteral("neutral"), QStringLiteral("sm"), QString(),
        [this] {
            if (editor) editor->add_tag(QStringLiteral("\n"));
        },
        0,
        shell::ButtonOptions{
            QStringLiteral("#F3F4F6"), QStringLiteral("#374151"), QStringLiteral("#E5E7EB"), {}, {}, {}});
    line_break_button->setObjectName(QStringLiteral("label_add_break"));
    const int vars = static_cast<int>(TagFlowEditor::var_map().size());
    // Rounds up to the first row below the variables: 14 of them fill rows 0 to 3, and (14 + 3) /
    // 4 = 4. With 12, it is (12 + 3) / 4 = 3, so no row is left empty.
    const int row = (vars + VAR_COLUMNS - 1) / VAR_COLUMNS;
    grid->addWidget(line_break_button, row, 0, 1, VAR_COLUMNS / 2);
    custom_text_button = shell::make_button(
        content, to_q("加入自訂文字"), QStringLiteral("neutral"), QStringLiteral("sm"), QString(),
        [this] { add_custom_text(); }, 0,
        shell::ButtonOptions{
            QStringLiteral("#F59E0B"), QStringLiteral("#FFFFFF"), QStringLiteral("#D97706"), {}, {}, {}});
    custom_text_button->setObjectName(QStringLiteral("label_add_text"));
    // Takes the columns the line-break button leaves. Subtracting, instead of halving again, keeps
    // the row full for an odd column count: 5 would split into 2 and 3.
    grid->addWidget(custom_text_button, row, VAR_COLUMNS / 2, 1, VAR_COLUMNS - VAR_COLUMNS / 2);
}

void LabelTab::build_label_preview(QWidget* content, QVBoxLayout* left, shell::SideWrapLayout* split) {
    // 7. Test print.
    test_button = shell::make_button(
        content, to_q("實體測試列印"), QStringLiteral("primary"), QStringLiteral("md"),
        QStringLiteral("🖨️"), [this] { test_print_label(); }, 0,
        shell::ButtonOptions{{}, {}, {}, 45, {}, {}});
    test_button->setObjectName(QStringLiteral("label_test_print"));
    left->addWidget(test_button);
    left->addStretch(1);

    // The preview panel.
    const auto panel = print_tab::make_preview_panel(content, to_q("標籤預覽 (自動即時更新)"),
                                                     QStringLiteral("label_preview"));
    canvas = panel.canvas;
    warning = panel.warning;
    split->set_side(panel.frame, Qt::AlignTop);

    // Must stay behind the building of the panel, since the draw that follows the load writes to
    // canvas and warning. The variable buttons need not exist yet, as the load does not touch
    // them.
    page_.controller().timers().after(
        200, [this] { load_label_print_config(); }, this);
}

bool LabelTab::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the width field saves at once, clamped to what the printer prints.
    // Not before the stored values are in: an empty template would be written.
    // A field being destroyed (no longer a line edit) is not left by staff.
    if (event->type() == QEvent::FocusOut && watched == width_object_ && loaded_ &&
        qobject_cast<QLineEdit*>(watched))
        save_label_print_settings(true);
    // The event is passed on after the save, so the field still handles its own loss of focus.
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- load

void LabelTab::load_label_print_config() {
    // Needs the size, options and editor parts to have run: the controls below are written without
    // a check of their own.
    if (!printer) return;
    loaded_ = true;
    const Json s = page_.read_json_safe();
    const Json& st = setting_object(s, "label_print_settings");
    const Json& hw = setting_object(s, "hardware_settings");
    {
        // With signals blocked, on_label_printer_change does not run for the stored printer, so
        // the probe is started by hand right after this block.
        const QSignalBlocker b(printer);
        // The printer name is stored in the hardware block, not with the label's layout; with none
        // stored, the platform's default printer name is used.
        show_choice(printer,
                    print_tab::stored_text(hw, "label_printer", to_q(platform::DEFAULT_PRINTER_NAME)));
    }
    refresh_label_wmax();
    width->setText(print_tab::stored_text(st, "width_mm", QStringLiteral("100")));
    height->setText(print_tab::stored_text(st, "height_mm", QStringLiteral("10")));
    font_size->setText(print_tab::stored_text(st, "font_size", QStringLiteral("16")));
    // Words the table does not know, and a missing entry, show the same choice as a new
    // installation would.
    align->set_value(shown_of(ALIGNS, setting_string(st, "align", ""), "置中"));
    qr_position->set_value(shown_of(QR_PLACES, setting_string(st, "qr_position", ""), "靠右"));
    bold->setChecked(setting_flag(st, "bold", true));
    const auto tmpl = find_setting_string(st, "template");
    editor->load_template(to_q(tmpl ? *tmpl : std::string(DEFAULT_TEMPLATE)));
    // As the editor writes it back, so an unchanged layout compares equal.
    saved_template_ = editor->get_template();
    // Comes after the printer, alignment, QR place and bold have their stored values, because a
    // refused save returns these choices to what the file holds.
    choices_.settle();
    // Its first run only arms the autosave: loading writes nothing.
    debounce_label_preview();
}

// ---------------------------------------------------------------- probe

void LabelTab::on_label_printer_change() {
    // The printable width belongs to the printer, so it is asked for again. The debounce then
    // redraws, and its autosave also writes the new printer name.
    refresh_label_wmax();
    debounce_label_preview();
}

void LabelTab::refresh_label_wmax() {
    // The printer list is connected one build part before the probe is made, so a change can
    // arrive while there is none.
    if (probe) probe->start();
}

// ---------------------------------------------------------------- preview and save

void LabelTab::debounce_label_preview() {
    // The edit handlers share this one debounce, so drawing and saving happen together after the
    // delay and not inside each handler.
    preview_.schedule(
        page_.controller().timers(), 300, [this] { update_label_preview(); }, this);
}

std::optional<Json> LabelTab::label_cfg_from_ui() const {
    // Width comes from the first queued part and the editor from the third. When both exist, the
    // alignment, bold and QR controls of the part between them do too.
    if (!width || !editor) return std::nullopt;
    // Separates blank from unreadable: a blank height counts as 10, while text that read_decimal
    // cannot read gives no value.
    auto dec = [](const QLineEdit* e, double def) -> std::optional<double> {
        if (e->text().trimmed().isEmpty()) return def;
        return print_tab::read_decimal(e->text());
    };
    const auto w = dec(width, 110);
    const auto h = dec(height, 10);
    std::optional<long long> fs = 14;
    if (!font_size->text().trimmed().isEmpty()) fs = print_tab::read_whole(font_size->text());
    // One unreadable entry withholds the whole block, so a half-typed number is neither drawn,
    // autosaved nor test printed.
    if (!w || !h || !fs) return std::nullopt;
    Json c = Json::object();
    namespace lk = settings::label;
    settings::set(c, lk::WIDTH_MM, *w);
    settings::set(c, lk::HEIGHT_MM, *h);
    settings::set(c, lk::FONT_SIZE, *fs);
    settings::set(c, lk::ALIGN, stored_of(ALIGNS, align->value(), "center"));
    settings::set(c, lk::QR_POSITION, stored_of(QR_PLACES, qr_position->value(), "right"));
    settings::set(c, lk::BOLD, bold->isChecked());
    // No control sets this mode; the save writes the same fixed word, so preview and file agree on
    // it.
    settings::set(c, lk::QR_CONTENT_MODE, "oid_only");
    settings::set(c, lk::TEMPLATE, from_q(editor->get_template()));
    return c;
}

void LabelTab::update_label_preview() {
    if (!draw_label_preview()) return;  // the picture stays; nothing is saved
    // The first successful draw shows what was just loaded, so it only arms the save. If an entry
    // cannot be read, arming waits for a later run that can draw. After that, each run that draws
    // also saves.
    if (!autosave_armed) {
        autosave_armed = true;
        return;
    }
    // This runs from a timer with no caller to report to, so an exception from the save ends in
    // the log.
    try {
        save_label_print_settings(false);
    } catch (const std::exception& e) {
        spdlog::info("衣物標籤自動儲存失敗: {}", e.what());
    }
}

bool LabelTab::draw_label_preview() {
    const auto cfg = label_cfg_from_ui();
    if (!cfg) return false;
    try {
        // The block is wrapped under the key it has in the settings file, so the generator takes
        // the control values even before they are saved.
        const shell::LabelImage li =
            shell::generate_label_preview_image(Json{{"label_print_settings", *cfg}});
        // Set on every successful draw, so the warning disappears as soon as the content fits
        // again.
        warning->setText(li.overflow ? to_q(LABEL_OVERFLOW_WARNING) : QString());
        print_tab::show_fitted(canvas, li.image);
    } catch (const std::exception& e) {
        spdlog::info("衣物標籤預覽失敗: {}", e.what());
    }
    // True even when drawing threw: false is kept for unreadable entries, so a failed picture does
    // not hold back the autosave.
    return true;
}

bool LabelTab::save_label_print_settings(bool clamp) {
    // Until every control exists nothing is written, since a partly built tab would store values
    // the user never saw.
    if (!width || !height || !font_size || !align || !qr_position || !bold || !editor || !printer)
        return false;
    double w = print_tab::sfloat(width->text(), 100);
    // Typing saves with clamp false, so the field is not rewritten under the cursor. Leaving it
    // clamps: with a limit of 104 and 120 typed, the field changes to 104 and a toast names the
    // limit. The probe exists by then, because the event filter waits for the load.
    if (clamp) {
        if (const auto c = probe->clamp(w)) {
            w = *c;
            width->setText(QString::number(*probe->limit()));
            shell::show_toast(&page_, clamp_toast(*probe->limit()));
        }
    }
    const double h = print_tab::sfloat(height->text(), 10);
    const long long fs = print_tab::sint(font_size->text(), 14);
    // The controls are read into plain values first; the change function below works on these and
    // on the settings it is handed, not on widgets.
    const std::string a = stored_of(ALIGNS, align->value(), "center");
    const std::string q = stored_of(QR_PLACES, qr_position->value(), "right");
    const bool b = bold->isChecked();
    const std::string tmpl = from_q(editor->get_template());
    const std::string name = from_q(printer->currentText());
    const bool ok = print_tab::save_print_block(page_, [&](Json& s) {
        // A Json value of its own, so the edits reach the settings only through the set on s
        // further down.
        Json block = print_tab::block_to_change(s, settings::LABEL_PRINT_SETTINGS);
        namespace lk = settings::label;
        settings::set(block, lk::WIDTH_MM, w);
        settings::set(block, lk::HEIGHT_MM, h);
        settings::set(block, lk::FONT_SIZE, fs);
        settings::set(block, lk::ALIGN, a);
        settings::set(block, lk::QR_POSITION, q);
        settings::set(block, lk::BOLD, b);
        settings::set(block, lk::QR_CONTENT_MODE, "oid_only");
        settings::set(block, lk::TEMPLATE, tmpl);
        settings::set(s, settings::LABEL_PRINT_SETTINGS, block);
        // Part of the same write as the layout, so the two cannot be saved one without the other.
        print_tab::set_hardware_printer(s, settings::LABEL_PRINTER, name);
    });
    // A refused block edit goes back like a choice, but is told once a run
    // like typing: the editor and the preview show the layout that prints.
    bool blocks_back = false;
    if (ok) {
        // Remembers the text that was written, in the form the editor returned it, as the point a
        // later refusal goes back to.
        saved_template_ = to_q(tmpl);
    } else if (editor->get_template() != saved_template_) {
        // Reached only when the template differs from the file's, so a refusal caused by another
        // control leaves the editor untouched.
        editor->load_template(saved_template_);
        blocks_back = true;
    }
    // True means the choices were put back. The printer may be among them, so its width is probed
    // again before the redraw. When only the template went back, the redraw alone is enough.
    if (choices_.answer(ok, &page_)) {
        refresh_label_wmax();
        draw_label_preview();
    } else if (blocks_back) {
        draw_label_preview();
    }
    return ok;
}

// ---------------------------------------------------------------- custom text and test print

void LabelTab::add_custom_text() {
    const auto answer = shell::ask_text(&page_, to_q("新增自訂文字"), to_q("請輸入自訂顯示文字："));
    // Cancel gives no value and blanks trim to nothing; neither adds a tag.
    if (!answer) return;
    const QString t = answer->trimmed();
    if (!t.isEmpty() && editor) editor->add_tag(t);
}

void LabelTab::test_print_label() {
    // Prints what the controls show now, including edits not yet saved. An unreadable entry ends
    // the test with no message.
    const auto cfg = label_cfg_from_ui();
    if (!cfg) return;
    // No printer in these settings: the one named in the list prints.
    shell::LabelPrinter lp(from_q(printer->currentText()));
    const bool ok = lp.print_label(Json{{"label_print_settings", *cfg}}, shell::wash_label_sample());
    // The failure text is longer and gets the larger time value, 2500 against 1500.
    shell::show_toast(&page_, to_q(ok ? "已發送衣物標籤測試列印" : "❌ 測試列印失敗,請檢查印表機連線與設定"),
                      ok ? 1500 : 2500);
}

}  // namespace tw::ui
