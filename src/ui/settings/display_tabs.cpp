/*
 * Builds the shop-brand and interface tabs of the settings page and saves their choices together
 * with those of the bag, camera and security tabs. The setup methods lay out the first controls
 * and queue the slower parts through `continue_build`, so a control pointer can still be null and
 * is tested before use. Loading copies the stored settings into the controls. One save handler,
 * shared by both tabs, collects the values, writes them in a single edit, then applies the window
 * mode and scale at once and offers a restart for brand or theme changes. `stored_` keeps the last
 * settings read or written, which are shown again when a save fails. Logo files are replaced or
 * removed immediately, not on save.
 */
#include "ui/settings/display_tabs.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/startup.h"
#include "shell/theme_color.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/money.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "ui/settings/bag_tab.h"
#include "ui/settings/hardware_tab.h"
#include "ui/settings/security_tab.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace fs = std::filesystem;

namespace tw::ui {

namespace {

// The texts double as the stored values: `load_interface` selects the theme by this text and
// `apply_display_settings` saves the current text as it stands. Changing how a name is shown here
// would therefore change what is stored.
QStringList theme_choices() {
    QStringList out;
    for (const auto& [name, colors] : config::THEME_PALETTES()) out << to_q(name);
    out << to_q(config::CUSTOM_PALETTE);
    return out;
}

// `apply_display_settings` cuts the exact suffix "%(預設)" off this text to get "100", so the label
// and that removal have to change together.
const QString SCALE_DEFAULT = QStringLiteral("100%(預設)");
// Needed by `put_back_stored`, because `load_interface` leaves the colour alone when none is
// stored.
const QString DEFAULT_CUSTOM_COLOR = QStringLiteral("#3B8ED0");

// The scaling choice for a stored scale text.
QString scale_choice(const std::string& text) {
    // "100" has to become the labelled entry, as the list holds no plain "100%". Any other text
    // only gains the sign: "120" gives "120%".
    return text == "100" ? SCALE_DEFAULT : to_q(text) + QStringLiteral("%");
}

// The choices of 介面縮放: the five, and the scales the screen gives a first
// start (150%, and 200% on a 3840-wide one), which stay on offer whatever was
// saved since, so a shop that tried another can go back to its screen's.
QStringList scale_choices() {
    QStringList out{QStringLiteral("80%"), QStringLiteral("90%"), SCALE_DEFAULT, QStringLiteral("110%"),
                    QStringLiteral("120%")};
    const double given = shell::first_start_scale(shell::primary_screen_width());
    if (given >= 1.5) out << QStringLiteral("150%");
    if (given >= 2.0) out << QStringLiteral("200%");
    return out;
}

// The scaling choice for the scale the widgets carry now.
QString in_use_scale_choice() {
    // Rounding absorbs floating-point error before the text is compared with the list: a factor of
    // 1.1 times 100 is slightly over 110 and still gives "110%", while 1.0 gives the labelled
    // default.
    return scale_choice(std::to_string(std::lround(shell::live_scale_factor() * 100)));
}

// Appends to the layout the content already has, which is used unchecked, so that layout must
// exist first. The order of calls is the order of the rows on screen.
QHBoxLayout* row_in(QWidget* content) {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    content->layout()->addItem(row);
    return row;
}

// The shared default width makes the fields of successive rows start at the same place. A width of
// 0 or less leaves the label its natural size.
QLabel* row_label(QWidget* parent, const char* text, int width = 100) {
    auto* l = shell::plain_label(to_q(text), parent, QStringLiteral("color:#333;"));
    l->setFont(shell::shop_font(14, true));
    if (width > 0) l->setFixedWidth(width);
    return l;
}

// The chosen file copied over the logo through a file beside it, content and
// times kept, so a copy that fails half-way leaves the old logo in place.
bool copy_logo(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // An error here needs no test of its own: without the folder the copy below fails and returns
    // false.
    fs::create_directories(to.parent_path(), ec);
    fs::path tmp = to;
    // The temporary file sits in the logo's own folder, so the rename stays on one file system and
    // swaps the file in one step. It also lets the current logo itself be chosen, since the source
    // is fully copied before it is replaced.
    tmp += ".part";
    // Clears a part file that an interrupted copy may have left behind.
    fs::remove(tmp, ec);
    if (!fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec)) return false;
    struct stat st {};
    // Keeping the times is best effort; a failure here does not fail the copy.
    if (::stat(from.c_str(), &st) == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
    }
    fs::rename(tmp, to, ec);
    if (ec) {
        // This call overwrites `ec`, so the failure is returned as a plain false instead of being
        // read from it again.
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

// The page is also the Qt parent, so deleting the page deletes this object too.
DisplayTabs::DisplayTabs(SettingsPage& page) : QObject(&page), page_(page) {}

// ---------------------------------------------------------------- brand tab

void DisplayTabs::setup_display_brand(QWidget* frame) {
    page_.create_info_block(frame, to_q("品牌識別設定"), to_q("設定導覽列左上顯示的店家 Logo 與店名。"));
    // The card on the next part of the build.
    page_.continue_build([this](QWidget* f) { build_brand_card(f); });
}

void DisplayTabs::build_brand_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("品牌識別設定"));
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    lay->setSpacing(12);

    auto* r1 = row_in(content);
    r1->addWidget(row_label(content, "商店名稱:"));
    shop_name = new QLineEdit(content);
    shop_name->setObjectName(QStringLiteral("shop_name"));
    shop_name->setFixedWidth(250);
    r1->addWidget(shop_name);
    r1->addStretch(1);

    auto* r2 = row_in(content);
    r2->addWidget(row_label(content, "店家 Logo:"));
    auto* up = shell::make_button(
        content, to_q("上傳 Logo"), QStringLiteral("primary"), QStringLiteral("sm"), QStringLiteral("📂"),
        [this] { pick_logo(); }, 120);
    up->setObjectName(QStringLiteral("logo_upload"));
    r2->addWidget(up);
    auto* rm = shell::make_button(
        content, to_q("移除 Logo"), QStringLiteral("default"), QStringLiteral("sm"),
        QStringLiteral("🗑️"), [this] { reset_brand(); }, 110);
    rm->setObjectName(QStringLiteral("logo_remove"));
    r2->addWidget(rm);
    r2->addStretch(1);
    // `content` is a structured binding, which a lambda cannot capture before C++20, so a plain
    // pointer is captured instead.
    QFrame* in = content;
    // Queued ahead of the refresh, which returns without doing anything while `logo_cell` is null.
    page_.continue_build([this, in, lay](QWidget*) { build_logo_preview(in, lay); });
    // The logo is read from disk: a part of its own, as is the save button.
    page_.continue_build([this](QWidget*) { refresh_logo_preview(); });
    page_.continue_build([this](QWidget* f) { add_display_save_btn(f); });
}

void DisplayTabs::build_logo_preview(QWidget* content, QVBoxLayout* lay) {
    auto* box = new QFrame(content);
    box->setObjectName(QStringLiteral("logo_preview_box"));
    // The id selector limits the frame and background to the box; without it the labels inside
    // would inherit the border as well.
    box->setStyleSheet(
        QStringLiteral("#logo_preview_box{background:#F9FAFB;border:1px solid #E5E7EB;"
                       "border-radius:8px;}"));
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(15, 10, 15, 10);
    bl->setSpacing(12);
    bl->addWidget(shell::plain_label(to_q("導覽列預覽"), box, QStringLiteral("color:#6B7280;")));
    logo_cell = new QLabel(box);
    logo_cell->setObjectName(QStringLiteral("logo_cell"));
    logo_cell->setFixedSize(60, 60);
    logo_cell->setAlignment(Qt::AlignCenter);
    logo_cell->setTextFormat(Qt::PlainText);
    bl->addWidget(logo_cell);
    logo_hint = shell::plain_label(QString(), box, QStringLiteral("color:#9CA3AF;"));
    logo_hint->setObjectName(QStringLiteral("logo_hint"));
    logo_hint->setFont(shell::shop_font(12, false));
    bl->addWidget(logo_hint, 1);
    lay->addWidget(box);

    show_brand_switch = make_switch(content, to_q("在導覽列顯示店家品牌(Logo 與店名)"), shell::theme_color(),
                                    QStringLiteral("show_brand_switch"));
    // Set before the handler is connected, so building the switch does not count as a change. From
    // then on the page's `show_brand` holds the choice, and the save reads it there rather than
    // from the switch.
    show_brand_switch->setChecked(page_.show_brand);
    connect(show_brand_switch, &QCheckBox::toggled, this, [this](bool on) { page_.show_brand = on; });
    lay->addWidget(show_brand_switch);
}

// Shows the logo file as it is on disk now. A file that does not decode is treated like a missing
// one: both give a null image and the dash with its hint. `logo_hint` needs no test, as it is
// created together with `logo_cell`.
void DisplayTabs::refresh_logo_preview() {
    if (!logo_cell) return;
    const QString path = to_q(config::CUSTOM_LOGO_FILE().string());
    const QImage img = fs::exists(config::CUSTOM_LOGO_FILE()) ? shell::make_square_image(path) : QImage();
    if (!img.isNull()) {
        logo_cell->setPixmap(QPixmap::fromImage(img));
        logo_hint->setText(to_q("這就是導覽列會顯示的 Logo(存檔後生效)"));
    } else {
        logo_cell->setPixmap(QPixmap());
        logo_cell->setText(to_q("—"));
        logo_hint->setText(to_q("尚未上傳 Logo,導覽列只會顯示店名"));
    }
}

void DisplayTabs::pick_logo() {
    const QString path = shell::get_open_file_name(&page_, to_q("選擇 Logo"), QString(),
                                                   QStringLiteral("Images (*.png *.jpg *.jpeg)"));
    // Cancelling the file dialog gives an empty path and changes nothing.
    if (path.isEmpty()) return;
    QImageReader reader(path);
    // The format comes from the file's bytes, so a JPEG named .png still opens.
    reader.setDecideFormatFromContent(true);
    const QImage img = reader.read();
    // The picture is decoded in full before anything is copied, so a file that is no image never
    // replaces the current logo. A failed copy ends in the same message.
    if (img.isNull() || !copy_logo(fs::path(from_q(path)), config::CUSTOM_LOGO_FILE())) {
        shell::show_toast(&page_, to_q("無效的圖片檔案"));
        return;
    }
    // The file is already in place; the flag only makes the next successful save offer the
    // restart.
    logo_changed = true;
    refresh_logo_preview();
    shell::show_toast(&page_, to_q("✅ Logo 已更新,下方預覽即為導覽列效果(存檔後生效)"));
}

// Affects the logo alone: the shop name and the brand switch keep their values. The file is
// deleted right away, without waiting for a save.
void DisplayTabs::reset_brand() {
    std::error_code ec;
    const fs::path logo = config::CUSTOM_LOGO_FILE();
    if (fs::exists(logo, ec)) {
        fs::remove(logo, ec);
        if (ec) spdlog::warn("恢復預設品牌時刪除自訂 LOGO 失敗(畫面可能仍顯示舊 LOGO): {}", ec.message());
    }
    logo_changed = true;
    refresh_logo_preview();
    shell::show_toast(&page_, to_q("Logo 已移除"));
}

// ---------------------------------------------------------------- interface tab

void DisplayTabs::setup_display_ui(QWidget* frame) {
    page_.create_info_block(frame, to_q("介面與外觀"),
                            to_q("設定系統佈景主題、縮放比例與視窗模式。縮放即時生效;佈景主題需重啟生效。"));
    auto [card, content] = page_.create_card(frame, to_q("介面與外觀"));
    static_cast<QVBoxLayout*>(content->layout())->setSpacing(12);

    auto* r1 = row_in(content);
    r1->addWidget(row_label(content, "佈景主題:"));
    theme = make_choice(content, theme_choices(), 200, QStringLiteral("theme_choice"));
    // `activated` is emitted only for a choice made by the user, so filling the box during a load
    // does not move the focus.
    connect(theme, &QComboBox::activated, &page_, [this] { page_.safe_focus(); });
    r1->addWidget(theme);
    color_button = new QPushButton(to_q("選色"), content);
    color_button->setObjectName(QStringLiteral("custom_color_button"));
    color_button->setFixedWidth(56);
    color_button->setFont(shell::shop_font(11, false));
    connect(color_button, &QPushButton::clicked, this, [this] { pick_custom_theme_color(); });
    r1->addWidget(color_button);
    r1->addWidget(shell::plain_label(to_q("(選「自訂」時套用)"), content, QStringLiteral("color:#6B7280;")));
    r1->addStretch(1);
    // Paints the colour held so far; `load_interface` paints again if a stored colour is found.
    paint_color_button();
    // The other rows and the save button on later parts of the build.
    QFrame* in = content;
    page_.continue_build([this, in](QWidget*) { build_scale_rows(in); });
    page_.continue_build([this](QWidget* f) { add_display_save_btn(f); });
}

void DisplayTabs::build_scale_rows(QWidget* content) {
    auto* r2 = row_in(content);
    r2->addWidget(row_label(content, "介面縮放:"));
    scale = make_choice(content, scale_choices(), 150, QStringLiteral("scale_choice"));
    // A starting value until `load_interface` puts in the stored scale or the one in use.
    scale->setCurrentText(SCALE_DEFAULT);
    connect(scale, &QComboBox::activated, &page_, [this] { page_.safe_focus(); });
    r2->addWidget(scale);
    r2->addStretch(1);

    auto* r3 = row_in(content);
    r3->addWidget(row_label(content, "視窗模式:"));
    // These texts are matched literally: `load_interface` selects by them and the save compares
    // with "全螢幕", so all three places must agree.
    window_mode =
        make_choice(content, {to_q("視窗模式"), to_q("全螢幕")}, 150, QStringLiteral("window_mode"));
    connect(window_mode, &QComboBox::activated, &page_, [this] { page_.safe_focus(); });
    r3->addWidget(window_mode);
    r3->addStretch(1);
}

void DisplayTabs::paint_color_button() {
    if (!color_button) return;
    color_button->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:#FFFFFF;border:none;border-radius:4px;}")
            .arg(custom_color));
}

void DisplayTabs::pick_custom_theme_color() {
    const QColor c = shell::get_color(&page_, QColor(custom_color), to_q("選擇店家品牌主色"));
    // A cancelled dialog returns an invalid colour, which leaves both the colour and the theme as
    // they were.
    if (c.isValid()) {
        custom_color = c.name(QColor::HexRgb).toUpper();
        paint_color_button();
        // The colour is used only with the custom theme, so picking one selects that theme too.
        // Nothing is stored until the save.
        if (theme) show_choice(theme, to_q(config::CUSTOM_PALETTE));
    }
    page_.safe_focus();
}

// Both tabs call this, and either button runs the same save of every value. It appends to the end
// of the frame, so it has to be queued after the cards to stay below them.
void DisplayTabs::add_display_save_btn(QWidget* frame) {
    auto* wrap = new QWidget(frame);
    auto* wl = new QHBoxLayout(wrap);
    wl->setContentsMargins(0, 10, 0, 20);
    auto* b = shell::make_button(
        wrap, to_q("儲存顯示與安全設定"), QStringLiteral("primary"), QStringLiteral("lg"),
        QStringLiteral("💾"), [this] { apply_display_settings(); }, 260,
        shell::ButtonOptions{{}, {}, {}, 50, {}, {}});
    b->setObjectName(QStringLiteral("display_save"));
    b->setIconSize(QSize(20, 20));
    wl->addStretch(1);
    wl->addWidget(b);
    wl->addStretch(1);
    frame->layout()->addWidget(wrap);
}

// ---------------------------------------------------------------- load and save

void DisplayTabs::load_brand(const Json& s) {
    if (shop_name) shop_name->setText(to_q(settings::get(s, settings::SHOP_NAME)));
    // Set on the page first, since the switch may not be built yet; `build_logo_preview` then
    // takes its state from this value.
    page_.show_brand = settings::get(s, settings::SHOW_BRAND_NAME);
    if (show_brand_switch) show_brand_switch->setChecked(page_.show_brand);
}

void DisplayTabs::load_interface(const Json& s) {
    if (scale) {
        if (s.is_object() && has_setting(s, "scale")) {
            const Json& v = s.at("scale");
            // The scale may be stored as text or as a number: "150" and 150 both give "150%". Any
            // other type counts as 100.
            std::string text = v.is_string() ? v.get<std::string>() : v.is_number() ? v.dump() : "100";
            show_choice(scale, scale_choice(text));
            // With a scale on file there is nothing to leave unwritten, so each later save stores
            // the one shown.
            unsaved_scale_shown_.clear();
        } else {
            // None saved: the start took the screen's (150% or 200% on a big
            // one), which is the one shown, and kept by a save that leaves it.
            unsaved_scale_shown_ = in_use_scale_choice();
            show_choice(scale, unsaved_scale_shown_);
        }
    }
    if (window_mode)
        show_choice(window_mode, to_q(settings::get(s, settings::FULLSCREEN) ? "全螢幕" : "視窗模式"));
    if (theme) show_choice(theme, to_q(settings::get(s, settings::THEME)));
    const QString custom = to_q(settings::get(s, settings::CUSTOM_THEME_COLOR)).trimmed();
    // An empty stored colour keeps the current one, so a caller that wants the default must set it
    // beforehand.
    if (!custom.isEmpty()) {
        custom_color = custom;
        paint_color_button();
    }
}

// An unreadable file leaves the earlier copy in place, so that `put_back_stored` still has values
// to show.
void DisplayTabs::remember_stored(const SettingsRead& read) {
    if (read.status != SettingsReadStatus::unreadable) stored_ = read.data;
}

// Runs after a failed save and returns the controls to the stored values, dropping the edits on
// screen. `logo_changed` is deliberately absent: the logo file has already changed on disk, so the
// next save that succeeds must still offer the restart.
void DisplayTabs::put_back_stored() {
    const SettingsRead read = read_ui_settings_checked();
    remember_stored(read);
    // A file that cannot be read holds what it held when last read or written.
    const Json& s = stored_;
    load_brand(s);
    page_.bag_wash_mode = settings::get(s, settings::ENABLE_BAG_WASH);
    if (page_.bag()) page_.bag()->load_switch();
    if (page_.hardware()) page_.hardware()->load_camera(s);
    // No colour stored: the one in use is the default.
    custom_color = DEFAULT_CUSTOM_COLOR;
    load_interface(s);
    paint_color_button();
    // The scale in use, which is the stored one unless the file could not
    // be read when the program started.
    if (scale) show_choice(scale, in_use_scale_choice());
    if (SecurityTab* sec = page_.security()) sec->load(s);
}

// Works in a fixed order: collect the controls, read the old settings, write, apply, then report.
// Both early exits, a missing master key and a failed write, come before the window or the scale
// is touched.
void DisplayTabs::apply_display_settings() {
    QString scale_text = scale ? scale->currentText() : SCALE_DEFAULT;
    // The long suffix goes first. Removing "%" first would leave "100(預設)", which is no number and
    // would also be the text stored.
    scale_text.remove(QStringLiteral("%(預設)"));
    scale_text.remove(QStringLiteral("%"));
    bool scale_ok = false;
    double scale_percent = scale_text.toDouble(&scale_ok);
    // The percentage is used for the live scale only: 150 becomes a factor of 1.5 further down.
    // The setting itself is stored from the text.
    if (!scale_ok || scale_percent < 50 || scale_percent > 400) scale_percent = 100;
    // Left as shown while no scale is saved: none is written, so the next
    // start still takes the screen's.
    const bool scale_left =
        !unsaved_scale_shown_.isEmpty() && scale && scale->currentText() == unsaved_scale_shown_;
    const bool full = window_mode && window_mode->currentText() == to_q("全螢幕");
    const std::string theme_name =
        theme ? from_q(theme->currentText()) : std::string(config::DEFAULT_PALETTE);
    SecurityTab* sec = page_.security();
    const bool strict = sec && sec->strict_switch && sec->strict_switch->isChecked();
    const std::string name = shop_name ? from_q(shop_name->text().trimmed()) : std::string();
    const bool brand = page_.show_brand;

    // Read before the write, because afterwards the old name, brand switch and theme could no
    // longer be compared with the new ones.
    const Json stored = page_.read_json_safe();
    const std::string stored_key = settings::get(stored, settings::MASTER_KEY);
    const std::string stored_name = settings::get(stored, settings::SHOP_NAME);
    const bool stored_brand = settings::get(stored, settings::SHOW_BRAND_NAME);
    const std::string stored_theme = settings::get(stored, settings::THEME);

    // Strict mode needs a master key on file. Without one the key dialog opens and nothing from
    // this save is written.
    if (strict && stored_key.empty()) {
        if (sec) sec->init_master_key_dialog();
        return;
    }

    const std::optional<int64_t> camera = page_.camera_choice_number();
    const bool bag_wash = page_.bag_wash_mode;
    const std::string color = from_q(custom_color);
    const std::vector<std::string> locked = sec ? sec->locked_pages() : std::vector<std::string>{};
    const bool idle_on = sec && sec->idle_switch && sec->idle_switch->isChecked();
    const int64_t idle_minutes =
        sec && sec->idle_minutes ? safe_int(from_q(sec->idle_minutes->currentText())) : 5;

    Json written;
    // The edit sets single keys in the settings it is given, so entries not named here keep their
    // values.
    const bool ok = page_.write_json_safe(
        [&](Json& s) {
            // Both conditions are needed. Say 150% was shown with none saved: leaving it writes
            // nothing, and picking 120% stores "120". Going back to 150% then matches
            // `unsaved_scale_shown_` again, but a scale is now on file, so "150" has to be
            // written.
            const bool none_saved = !has_setting(s, "scale");
            if (!(scale_left && none_saved)) settings::set(s, settings::SCALE, from_q(scale_text));
            settings::set(s, settings::FULLSCREEN, full);
            settings::set(s, settings::THEME, theme_name);
            settings::set(s, settings::OPERATION_MODE, strict ? settings::MODE_STRICT : settings::MODE_FREE);
            settings::set(s, settings::CUSTOM_THEME_COLOR, color);
            // Adds the entry only where it is absent, so an existing key is never overwritten by
            // this save.
            if (!settings::has(s, settings::MASTER_KEY.name)) settings::set(s, settings::MASTER_KEY, "");
            settings::set(s, settings::LOCKED_PAGES, locked);
            settings::set(s, settings::ENABLE_BAG_WASH, bag_wash);
            settings::set(s, settings::SHOP_NAME, name);
            settings::set(s, settings::SHOW_BRAND_NAME, brand);
            // No number in the camera choice (no camera found): the stored one stays.
            if (camera) settings::set(s, settings::CAMERA_DEVICE_ID, *camera);
            settings::set(s, settings::IDLE_LOCK_ENABLED, idle_on);
            settings::set(s, settings::IDLE_LOCK_MINUTES, idle_minutes);
        },
        &written);
    if (!ok) {
        put_back_stored();
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    // Taken over only after a successful write, so a later failure returns the controls to these
    // values.
    stored_ = std::move(written);
    // What was stored applies at once: the window mode, then the scale (the
    // open windows grow or shrink in place).
    QWidget* win = page_.controller().window();
    if (full) {
        win->setWindowState(win->windowState() | Qt::WindowFullScreen);
    } else {
        // Maximized is cleared along with full screen, since the window must be in its normal
        // state for the resize below to set its size.
        win->setWindowState(win->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
        // 1280 x 800 on the screen: a display scale of the toolkit's own
        // makes each of the window's pixels that much larger.
        const double s = win->devicePixelRatioF();
        // With a pixel ratio of 2 this asks for 640 x 400, which covers 1280 x 800 screen pixels;
        // at 1.5 it rounds to 853 x 533.
        win->resize(static_cast<int>(std::lround(1280 / s)), static_cast<int>(std::lround(800 / s)));
    }
    shell::apply_live_scale(scale_percent / 100.0);
    if (sec) sec->show_key_panel(strict);

    // Compares with the values read before the write. The logo has no stored value to compare, so
    // its flag stands in for one.
    const bool brand_changed = name != stored_name || brand != stored_brand || logo_changed;
    const bool theme_changed = theme_name != stored_theme;
    // Cleared once the local result is taken, so the next save does not ask again about the same
    // logo.
    logo_changed = false;
    if (brand_changed || theme_changed) {
        const char* what = brand_changed && theme_changed ? "Logo／店名與佈景主題"
                           : brand_changed                ? "Logo／店名"
                                                          : "佈景主題";
        // The callback runs after this method has returned, so it captures the application pointer
        // and depends on neither the locals nor this object.
        shell::LaundryApp* app = &page_.controller();
        new shell::UnifiedDialog(
            &page_, to_q("需重新啟動套用"),
            to_q("設定已儲存。") + to_q(what) + to_q("需重新啟動程式才會套用。\n要現在重新啟動嗎?"),
            QStringLiteral("confirm"), [app] { app->restart_for_settings(); });
    } else {
        new shell::UnifiedDialog(&page_, to_q("設定已儲存"), to_q("縮放已即時套用。"));
    }
}

}  // namespace tw::ui
