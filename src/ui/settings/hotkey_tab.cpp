/*
 * Lists the catalogue actions with their current keys and lets staff set, clear or reset them in
 * the database. The edit button opens a popup that turns a key press into a key text and hands it
 * to the tab, which checks it for conflicts, stores it and closes the popup. After a successful
 * write the tab updates the shown keys, then has the controller apply the hotkeys. Rows are found
 * again by object name, so a change normally rewrites the key chips and leaves the rows standing.
 */
#include "ui/settings/hotkey_tab.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <vector>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/flow_layout.h"
#include "shell/hotkey_capture.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "store/config.h"
#include "ui/settings/settings_page.h"

namespace tw::ui {
namespace {

constexpr const char* SAVE_FAILED = "❌ 快捷鍵儲存失敗,請重試";
constexpr const char* SINGLE_KEY_REFUSED = "單一字母/數字鍵不可當快捷鍵,請加 Ctrl/Alt 或用 F 鍵";

// Between the two rows of a line; each row keeps it at its right.
constexpr int ROW_GAP = 24;
// The grey note of a reserved row stands where the buttons of the others
// do, so every row is as wide and the two columns line up.
constexpr int BUTTONS_W = 52 + 8 + 52;

// The room a key's text keeps from its chip's ends.
constexpr int CHIP_PAD = 16;
// The longest key a capture gives (monospaced: its length is what counts).
constexpr const char* LONGEST_KEY = "Ctrl+Alt+Shift+BackSpace";

QFont mono_font(int pt) {
    QFont f(QStringLiteral("Consolas"), pt, QFont::Bold);
    f.setStyleHint(QFont::Monospace);
    return f;
}

// One chip width for every key, as the code gives it (at 100%): the longest
// key staff can set fits, and no row grows when a longer key is set, so the
// flow puts each row, and its buttons, where the tab's width alone says.
int chip_width() {
    // Worked out once, on the first call, when the application object that font metrics need
    // exists. A longest key measuring 200 pixels gives 216; one of 80 would give 96, and the floor
    // of 104 applies.
    static const int w = std::max(
        104, QFontMetrics(mono_font(13)).horizontalAdvance(QString::fromLatin1(LONGEST_KEY)) + CHIP_PAD);
    return w;
}

// Every catalogue action with its current key (stored, else the default).
config::HotkeyMap current_keys(DatabaseManager& db) {
    // The result follows the catalogue's order and leaves out stored actions the catalogue does
    // not know. An entry that is present but empty is kept as empty, so a stored blank does not
    // fall back to the default.
    const auto stored = catalogue::get_hotkeys(db);
    config::HotkeyMap out;
    for (const auto& e : config::HOTKEY_CATALOG()) {
        auto it = stored.find(std::string(e.action));
        out.emplace_back(std::string(e.action), it != stored.end() ? it->second : std::string(e.default_key));
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- capture popup

HotkeyCapturePopup::HotkeyCapturePopup(QWidget* parent, const std::string& action,
                                       std::function<void(HotkeyCapturePopup&, const std::string&)> on_key)
    : BasePopup(parent, to_q("設定「" + action + "」快捷鍵"), 400, 240), on_key_(std::move(on_key)) {
    setObjectName(QStringLiteral("hotkey_capture"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setSpacing(6);
    auto* ask = shell::plain_label(to_q("請按下想要的按鍵…"), body_frame(), QStringLiteral("color:#1F2937;"));
    ask->setFont(shell::shop_font(13, true));
    ask->setAlignment(Qt::AlignCenter);
    lay->addWidget(ask);
    auto* hint = shell::plain_label(to_q("F1–F12,或 Ctrl / Alt / Shift + 一個鍵"), body_frame(),
                                    QStringLiteral("color:#6B7280;"));
    hint->setAlignment(Qt::AlignCenter);
    lay->addWidget(hint);
    live_ = shell::plain_label(to_q("—"), body_frame(),
                               QStringLiteral("color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    live_->setObjectName(QStringLiteral("hotkey_live"));
    live_->setFont(mono_font(20));
    live_->setAlignment(Qt::AlignCenter);
    lay->addWidget(live_);
    warning_ = shell::plain_label(QString(), body_frame(), QStringLiteral("color:#B91C1C;"));
    warning_->setObjectName(QStringLiteral("hotkey_warning"));
    warning_->setAlignment(Qt::AlignCenter);
    shell::wrap_text(warning_);
    lay->addWidget(warning_);
    lay->addStretch(1);
    // The popup takes the focus itself so that key presses reach its event(), where they are
    // captured.
    setFocusPolicy(Qt::StrongFocus);
    show();
    setFocus();
}

void HotkeyCapturePopup::show_live(const QString& text) {
    live_->setText(text);
}

void HotkeyCapturePopup::warn(const QString& text) {
    warning_->setText(text);
}

// Accepting ShortcutOverride makes Qt deliver the key as an ordinary KeyPress instead of firing a
// shortcut bound to it, so keys already in use can be captured too. KeyPress is caught here, ahead
// of the base class, because QWidget would use Tab to move the focus.
bool HotkeyCapturePopup::event(QEvent* e) {
    // Claimed before any shortcut sees it, then handled here; Tab included.
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    if (e->type() == QEvent::KeyPress) {
        handle_key(static_cast<QKeyEvent*>(e));
        return true;
    }
    return BasePopup::event(e);
}

void HotkeyCapturePopup::handle_key(QKeyEvent* e) {
    // Escape, alone or with Shift, closes the popup; with Ctrl or Alt it goes on to the capture
    // like other keys.
    if (e->key() == Qt::Key_Escape && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        reject();
        return;
    }
    const shell::CapturedKey k = shell::capture_key(*e);
    // An ignored press changes nothing on screen, while a refused one resets the live text and
    // shows the reason.
    if (k.kind == shell::CapturedKey::ignored) return;
    if (k.kind == shell::CapturedKey::refused) {
        show_live(to_q("—"));
        warn(to_q(SINGLE_KEY_REFUSED));
        return;
    }
    show_live(to_q(config::hotkey_display(k.text)));
    // The handler may close this popup (deleted later, so this stays valid).
    on_key_(*this, k.text);
}

// ---------------------------------------------------------------- tab

HotkeyTab::HotkeyTab(SettingsPage& page) : QObject(&page), page_(page) {}

void HotkeyTab::setup_hotkey_settings(QWidget* frame) {
    page_.create_info_block(frame, to_q("鍵盤操作優化"),
                            to_q("把常用動作綁到鍵盤,櫃檯不用滑鼠也能飛快操作。點『改鍵』後按下想要的鍵"
                                 "(F1–F12,或 Ctrl/Alt/Shift + 一個鍵)。\n"
                                 "隨時按 F12 可叫出「快捷鍵速查表」。灰色為系統保留鍵,不可修改。"));
    // Three wrapped lines: a tall tab would squeeze the block below its text.
    if (auto* msg = frame->findChild<QLabel*>(QStringLiteral("info_message")))
        shell::fit_wrapped_height(msg, msg->maximumWidth());
    // The card on the next part of the build.
    page_.continue_build([this](QWidget* f) { build_hotkey_card(f); });
}

void HotkeyTab::build_hotkey_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("快捷鍵配置"));
    // Relies on create_card giving its content a QVBoxLayout; the cast is not checked.
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    auto* bar = new QHBoxLayout();
    bar->addWidget(shell::plain_label(to_q("速查表:F12"), content, QStringLiteral("color:#6B7280;")));
    bar->addStretch(1);
    auto* reset =
        shell::make_button(content, to_q("恢復原廠預設"), QStringLiteral("default"), QStringLiteral("sm"),
                           QStringLiteral("🔄"), [this] { restore_default_hotkeys(); });
    reset->setObjectName(QStringLiteral("hk_reset"));
    bar->addWidget(reset);
    lay->addLayout(bar);
    list_area = new QWidget(content);
    list_area->setObjectName(QStringLiteral("hk_list"));
    list_layout_ = new QVBoxLayout(list_area);
    list_layout_->setContentsMargins(0, 10, 0, 0);
    list_layout_->setSpacing(12);
    lay->addWidget(list_area);
    // Comes last because refresh_hotkeys returns early without list_area; true spreads the rows
    // over later build parts.
    refresh_hotkeys(true);
}

// Updates the chips in place and returns false when a row is missing. The chips are all collected
// before the first is changed, so a false result leaves the texts as they were and the caller can
// rebuild. Rows are looked up by the object names hk_row sets, so both places must agree.
bool HotkeyTab::show_keys() {
    if (!list_area) return false;
    std::vector<std::pair<QLabel*, std::string>> chips;
    for (const auto& [action, key] : current_keys(*page_.controller().db)) {
        auto* row = list_area->findChild<QWidget*>(to_q("hk_row:" + action));
        auto* chip = row ? row->findChild<QLabel*>(QStringLiteral("hk_key")) : nullptr;
        if (!chip) return false;
        chips.emplace_back(chip, key);
    }
    for (const auto& [chip, key] : chips) {
        const QString shown = to_q(config::hotkey_display(key));
        if (chip->text() != shown) chip->setText(shown);
    }
    return true;
}

void HotkeyTab::keys_changed() {
    // The rows stay: each chip takes its key, so no row or button moves and
    // the tab keeps its scroll. Rows not all built yet: built anew.
    if (!show_keys()) refresh_hotkeys();
}

// Rebuilds the cards from the database. With in_parts the rows are queued on the page's build;
// otherwise they are there when the method returns.
void HotkeyTab::refresh_hotkeys(bool in_parts) {
    if (!list_area) return;
    while (QLayoutItem* item = list_layout_->takeAt(0)) {
        // Detached at once (a finder no longer sees it), deleted once the
        // click that led here has returned.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands over the layout item, which does not own its widget, so the two are
        // disposed of separately.
        delete item;
    }
    const auto keys = current_keys(*page_.controller().db);
    struct Row {
        std::string action;
        std::string key;
        bool reserved;
    };
    // Groups the rows by category, in catalogue order. The list of names below decides which
    // groups appear and in what order: a category missing there gets no rows, and show_keys would
    // then return false on each change and force a rebuild.
    std::map<std::string, std::vector<Row>> by_cat;
    for (const auto& e : config::HOTKEY_CATALOG()) {
        const std::string action(e.action);
        for (const auto& [a, k] : keys)
            if (a == action) by_cat[std::string(e.category)].push_back({action, k, false});
    }
    for (const char* cat : {"導覽", "常用操作", "列印", "系統"}) {
        auto& rows = by_cat[cat];
        const bool system = std::string_view(cat) == "系統";
        // An empty category gets no card, except the system one, which takes the reserved keys
        // after its own actions.
        if (rows.empty() && !system) continue;
        if (system)
            for (const auto& [name, key] : config::LOCKED_HOTKEYS()) rows.push_back({name, key, true});
        auto* card = new QFrame(list_area);
        card->setObjectName(QStringLiteral("hk_card"));
        card->setProperty("category", to_q(cat));
        card->setStyleSheet(
            QStringLiteral("#hk_card{background:#F9FAFB;border:1px solid #E5E7EB;border-radius:8px;}"));
        auto* cl = new QVBoxLayout(card);
        cl->setContentsMargins(14, 10, 14, 10);
        auto* head = shell::plain_label(to_q(cat), card, QStringLiteral("color:#374151;"));
        head->setFont(shell::shop_font(13, true));
        cl->addWidget(head);
        auto* grid = new shell::FlowLayout(nullptr, 6);
        cl->addLayout(grid);
        list_layout_->addWidget(card);
        // At build a few rows per part; a change by staff redraws at once.
        constexpr size_t ROWS_PER_PART = 4;
        // Ten rows become slices of 4, 4 and 2; std::min stops the last slice at the end. Each
        // lambda owns its slice, because rows is gone by the time a queued part runs.
        for (size_t from = 0; from < rows.size(); from += ROWS_PER_PART) {
            std::vector<Row> part(
                rows.begin() + static_cast<std::ptrdiff_t>(from),
                rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), from + ROWS_PER_PART)));
            auto add = [this, card, grid, part = std::move(part)](QWidget*) {
                for (const Row& r : part) grid->addWidget(hk_row(card, r.action, r.key, r.reserved));
            };
            if (in_parts)
                page_.continue_build(std::move(add));
            else
                add(nullptr);
        }
    }
}

QWidget* HotkeyTab::hk_row(QWidget* parent, const std::string& action, const std::string& key,
                           bool reserved) {
    auto* row = new QWidget(parent);
    row->setObjectName(to_q("hk_row:" + action));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, ROW_GAP, 0);
    h->setSpacing(8);
    auto* name = shell::plain_label(
        to_q(action), row, reserved ? QStringLiteral("color:#9CA3AF;") : QStringLiteral("color:#1F2937;"));
    name->setFixedWidth(150);
    name->setFont(shell::shop_font(12, false));
    h->addWidget(name);
    auto* chip =
        shell::plain_label(to_q(config::hotkey_display(key)), row,
                           QStringLiteral("background:#EEF1F4;border-radius:5px;color:%1;")
                               .arg(reserved ? QStringLiteral("#6B7280") : QStringLiteral("#1E293B")));
    chip->setObjectName(QStringLiteral("hk_key"));
    chip->setFont(mono_font(13));
    chip->setFixedWidth(chip_width());
    chip->setAlignment(Qt::AlignCenter);
    h->addWidget(chip);
    if (reserved) {
        auto* note = shell::plain_label(to_q("保留鍵"), row, QStringLiteral("color:#9CA3AF;"));
        // 52 + 8 + 52 = 112, the two buttons plus the row spacing of 8 set above; a change to
        // either has to be made in BUTTONS_W too.
        note->setFixedWidth(BUTTONS_W);
        h->addWidget(note);
    } else {
        // The click handlers copy action, since the reference belongs to the caller and a click
        // comes later.
        auto* edit = shell::make_button(
            row, to_q("改鍵"), QStringLiteral("default"), QStringLiteral("sm"), QString(),
            [this, action] { edit_hotkey(action); }, 52);
        edit->setObjectName(QStringLiteral("hk_edit"));
        h->addWidget(edit);
        shell::ButtonOptions grey;
        grey.bg = QStringLiteral("#FFFFFF");
        grey.fg = QStringLiteral("#9CA3AF");
        grey.hover = QStringLiteral("#F3F4F6");
        auto* clear = shell::make_button(
            row, to_q("清除"), QStringLiteral("default"), QStringLiteral("sm"), QString(),
            [this, action] { clear_hotkey(action); }, 52, grey);
        // Appended rather than set, so the style the button already has is kept and only the
        // border is added.
        clear->setStyleSheet(clear->styleSheet() + QStringLiteral("QPushButton{border:1px solid #E5E7EB;}"));
        clear->setObjectName(QStringLiteral("hk_clear"));
        h->addWidget(clear);
    }
    return row;
}

void HotkeyTab::edit_hotkey(const std::string& action) {
    QPointer<HotkeyTab> self(this);
    // No pointer to the popup is kept; it passes itself to the callback. The guard covers a tab
    // that goes while the popup is open.
    new HotkeyCapturePopup(&page_, action, [self, action](HotkeyCapturePopup& popup, const std::string& key) {
        if (self) self->on_captured(popup, action, key);
    });
}

// The conflict check runs on keys read fresh from the database. A taken key or a failed write
// leaves the popup open with a warning, so staff can press another key at once; only a stored key
// closes it.
void HotkeyTab::on_captured(HotkeyCapturePopup& popup, const std::string& action, const std::string& key) {
    auto& db = *page_.controller().db;
    if (auto who = config::hotkey_conflict(key, action, current_keys(db))) {
        popup.warn(to_q("這個鍵已被「" + *who + "」用了,請換一個"));
        return;
    }
    if (!catalogue::update_hotkey(db, action, key)) {
        popup.warn(to_q(SAVE_FAILED));
        return;
    }
    popup.accept();
    // Has to follow the write, because the chips are filled by reading the keys back from the
    // database.
    keys_changed();
    page_.controller().apply_hotkeys();
    shell::show_toast(&page_, to_q("「" + action + "」已設為 " + config::hotkey_display(key)));
}

void HotkeyTab::clear_hotkey(const std::string& action) {
    // Clearing writes an empty key text for the action. A failed write returns before the chips or
    // the active hotkeys are touched.
    if (!catalogue::update_hotkey(*page_.controller().db, action, "")) {
        shell::show_toast(&page_, to_q(SAVE_FAILED), 2500);
        return;
    }
    keys_changed();
    page_.controller().apply_hotkeys();
    shell::show_toast(&page_, to_q("已停用「" + action + "」的快捷鍵"));
}

// Nothing is reset until the dialog's callback runs. It checks the guard first, as the tab may
// have gone while the dialog was open, and then follows the same order as the other changes:
// write, chips, active hotkeys, toast.
void HotkeyTab::restore_default_hotkeys() {
    QPointer<HotkeyTab> self(this);
    new shell::UnifiedDialog(&page_, to_q("確認恢復"),
                             to_q("確定要將所有快捷鍵恢復為系統預設值嗎？\n(您的自訂設定將消失)"),
                             QStringLiteral("confirm"), [self] {
                                 if (!self) return;
                                 if (!catalogue::reset_hotkeys_to_defaults(*self->page_.controller().db)) {
                                     shell::show_toast(&self->page_, to_q(SAVE_FAILED), 2500);
                                     return;
                                 }
                                 self->keys_changed();
                                 self->page_.controller().apply_hotkeys();
                                 shell::show_toast(&self->page_, to_q("已恢復預設快捷鍵"));
                             });
}

}  // namespace tw::ui
