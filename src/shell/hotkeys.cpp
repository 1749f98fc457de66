/*
 * Binds the catalogue's actions to shortcuts on the main window, carries out what they trigger and
 * draws the sheet that lists them. Hotkeys::apply reads the stored keys, drops the former
 * shortcuts and builds new ones; a fired shortcut leads either to a page switch or through
 * run_hotkey_op, which catches exceptions, to run_op. One Hotkeys object lives as a named child of
 * the window and is found again by that name. The cheat sheet works from its own reading of the
 * stored keys, taken when it opens.
 */
#include "shell/hotkeys.h"

#include <spdlog/spdlog.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "shell/cash_drawer.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/strict_mode.h"
#include "store/catalogue.h"
#include "store/config.h"

namespace tw::shell {
namespace {

// A key typed into a text entry belongs to the entry unless it is a function
// key or carries Control or Alt.
bool key_left_to_entry(const QKeySequence& seq) {
    if (seq.isEmpty()) return false;
    // Looking at the first chord is enough, because apply binds only sequences of exactly one
    // chord.
    const QKeyCombination kc = seq[0];
    // Shift is left out of the mask on purpose: Shift with a letter is still ordinary typing.
    if (kc.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    if (kc.key() >= Qt::Key_F1 && kc.key() <= Qt::Key_F35) return false;
    QWidget* w = QApplication::focusWidget();
    if (!w) return false;
    // A combo box that is not editable takes no free text, so the hotkey may act while it has the
    // focus.
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->isEditable();
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w);
}

QLabel* styled_label(const QString& text, const QString& style, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a text holding angle brackets could be taken for
    // markup.
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(style);
    return l;
}

}  // namespace

// A missing database and a failed read both end as an empty map. Callers look up each action and
// use its default key when it is absent, so the hotkeys keep working without the table.
std::map<std::string, std::string> stored_hotkeys(LaundryApp& app) {
    try {
        if (app.db) return catalogue::get_hotkeys(*app.db);
    } catch (const std::exception& e) {
        spdlog::warn("hotkeys unreadable, defaults used: {}", e.what());
    }
    return {};
}

void install_hotkeys(ShellHooks& hooks, HotkeyOps ops) {
    // Both hooks share this closure and its copy of `ops`. The copy counts only on the first call,
    // since Hotkeys::of ignores its argument once the object exists.
    auto bind = [ops](LaundryApp& app) { Hotkeys::of(app, ops).apply(); };
    hooks.bind_hotkeys = bind;
    hooks.apply_hotkeys = bind;
}

Hotkeys::Hotkeys(LaundryApp& app, HotkeyOps ops) : QObject(&app), app_(app), ops_(std::move(ops)) {
    // Has to match the name that Hotkeys::of searches for; otherwise each call would create
    // another object with its own set of shortcuts.
    setObjectName(QStringLiteral("hotkeys"));
}

Hotkeys& Hotkeys::of(LaundryApp& app, const HotkeyOps& ops) {
    if (auto* h = app.findChild<Hotkeys*>(QStringLiteral("hotkeys"), Qt::FindDirectChildrenOnly)) return *h;
    // Not a leak: the constructor makes the window the QObject parent, which deletes this object
    // with itself.
    return *new Hotkeys(app, ops);
}

void Hotkeys::apply() {
    const auto stored = stored_hotkeys(app_);
    // The old shortcuts go before new ones are made. Two enabled shortcuts on one key are
    // ambiguous to Qt, which then does not emit `activated` for them.
    for (QShortcut* s : bound_) delete s;
    bound_.clear();
    for (const auto& e : config::HOTKEY_CATALOG()) {
        const std::string action(e.action);
        auto it = stored.find(action);
        // An action without a stored row gets its default, but a stored blank text is a choice of
        // its own and is not replaced.
        const std::string key = it != stored.end() ? it->second : std::string(e.default_key);
        if (text::trim(key).empty()) continue;  // the shop switched this key off
        const auto portable = config::hotkey_to_key_sequence(key);
        const QKeySequence seq =
            portable ? QKeySequence::fromString(to_q(*portable), QKeySequence::PortableText) : QKeySequence();
        // A text that could not be converted arrives here as an empty sequence with count 0. The
        // count is tested first, so seq[0] is read only when there is exactly one chord.
        if (seq.count() != 1 || seq[0].key() == Qt::Key_unknown) {
            spdlog::warn("hotkey {} skipped: cannot bind \"{}\"", action, key);
            continue;
        }
        // Two actions on one key: the later takes it, as a rebinding would
        // (two shortcuts on one key would both stay dead).
        for (auto it2 = bound_.begin(); it2 != bound_.end(); ++it2)
            if ((*it2)->key() == seq) {
                spdlog::warn("hotkey {} takes \"{}\" from an earlier action", action, key);
                // At most one earlier shortcut can hold this key, because a clash is cleared
                // before each new one is added. The loop therefore stops here, which it must do
                // anyway as the erase invalidates the iterator.
                delete *it2;
                bound_.erase(it2);
                break;
            }
        // On the main window: keys act wherever the focus is inside it, not in popups.
        auto* sc = new QShortcut(seq, &app_);
        sc->setContext(Qt::WindowShortcut);
        const std::string target(e.target);
        // Only page switches ask key_left_to_entry; operations run without that test. The lambdas
        // keep their own copies of the target and the sequence, since they outlive this loop.
        if (e.kind == "nav")
            connect(sc, &QShortcut::activated, this, [this, target, seq] {
                if (!key_left_to_entry(seq)) on_hotkey_nav(target);
            });
        else
            connect(sc, &QShortcut::activated, this, [this, target] { run_hotkey_op(target); });
        bound_.push_back(sc);
    }
}

std::vector<std::string> Hotkeys::bound_keys() const {
    std::vector<std::string> out;
    for (const QShortcut* s : bound_) out.push_back(from_q(s->key().toString(QKeySequence::PortableText)));
    return out;
}

void Hotkeys::on_hotkey_nav(const std::string& page) {
    app_.show_frame(page);
}

void Hotkeys::run_hotkey_op(const std::string& op) {
    // The shortcut's slot calls this from Qt's event loop, through which an exception must not
    // travel, so a failed operation ends in the log.
    try {
        run_op(op);
    } catch (const std::exception& e) {
        spdlog::error("快捷鍵操作失敗: {} ({})", op, e.what());
    }
}

// Operations are matched by the catalogue's target text; a name that fits no branch does nothing.
void Hotkeys::run_op(const std::string& op) {
    if (op == "cheatsheet") {
        toggle_cheatsheet();
    } else if (op == "quick_order") {
        if (ops_.quick_order) ops_.quick_order(app_);
    } else if (op == "drawer") {
        // The callback holds a guarded pointer instead of `this`, so if it is called after the
        // window is gone it does nothing.
        QPointer<LaundryApp> app(&app_);
        sensitive_gate(app_, &app_, "drawer_manual", [app] {
            if (app) open_cash_drawer_confirmed(*app, "快捷鍵", app);
        });
    } else if (op == "focus_search") {
        app_.show_frame("SearchOrderPage");
        // Only once the page is really open: not behind the lock or the
        // unsaved-order question.
        Page* page = app_.pages.built("SearchOrderPage");
        // The result of show_frame is read back from the window's state: the page must be built,
        // current and enabled, with no lock overlay showing. If one of these fails, the focus
        // stays where it is.
        if (!page || app_.current_page_name != std::optional<std::string>("SearchOrderPage") ||
            !page->isEnabled() || app_.lock_overlay->isVisible() || !ops_.search_entry)
            return;
        if (QWidget* entry = ops_.search_entry(*page)) entry->setFocus(Qt::ShortcutFocusReason);
    } else if (op == "add_customer") {
        // This operation does not pass through show_frame, so the lock on the customer page is
        // asked about here.
        if (ops_.add_customer && !page_locked_now(app_, "CustomerPage")) ops_.add_customer(app_);
    } else if (op == "save") {
        // Without this test the key could submit an order page that is not the one in front of the
        // staff.
        if (app_.current_page_name != std::optional<std::string>("OrderPage")) return;
        if (OrderPageContract* page = app_.order_page(); page && page->isEnabled()) page->submit();
    } else if (op == "print") {
        OrderPageContract* page = app_.order_page();
        // Stays false when there is no page, no loaded order, no print choice set, a refusal or an
        // exception, and each of these leads to the same toast. The inner catch is needed for
        // that: run_hotkey_op would also catch the exception, but the toast would be skipped.
        bool opened = false;
        if (page && page->current_loaded_oid() && ops_.print_choice) {
            try {
                opened = ops_.print_choice(app_, *page);
            } catch (const std::exception& e) {
                spdlog::error("hotkey print failed: {}", e.what());
            }
        }
        if (!opened) show_toast(&app_, to_q(PRINT_NEEDS_ORDER_TOAST));
    }
}

void Hotkeys::toggle_cheatsheet() {
    // The sheet deletes itself when closed, and the QPointer then turns null. Closing it by Esc or
    // a click therefore needs no message back to this object.
    if (sheet_) {
        sheet_->close();
        return;
    }
    sheet_ = new HotkeyCheatSheet(app_, stored_hotkeys(app_));
}

// ---------------------------------------------------------------- cheat sheet

HotkeyCheatSheet::HotkeyCheatSheet(LaundryApp& window, const std::map<std::string, std::string>& keys)
    : QWidget(&window, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      timers_(window.timers()) {
    // Makes the window its own owner in practice: the constructor shows it and closing it deletes
    // it, so the caller has only to create it.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("hotkey_cheatsheet"));
    setStyleSheet(QStringLiteral("#hotkey_cheatsheet{background:#0F172A;}"));
    // Starts fully transparent and fades in.
    setWindowOpacity(0.0);

    // Rows by category, in catalogue order; reserved keys under 系統.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> groups;
    // Finds or adds a category, keeping the order of first appearance. The reference is good only
    // until another category is added and the vector grows, so callers use it at once.
    auto group = [&](const std::string& cat) -> std::vector<std::pair<std::string, std::string>>& {
        for (auto& g : groups)
            if (g.first == cat) return g.second;
        return groups.emplace_back(cat, std::vector<std::pair<std::string, std::string>>{}).second;
    };
    for (const auto& e : config::HOTKEY_CATALOG()) {
        auto it = keys.find(std::string(e.action));
        group(std::string(e.category))
            .emplace_back(std::string(e.action), it != keys.end() ? it->second : std::string(e.default_key));
    }
    for (const auto& [name, key] : config::LOCKED_HOTKEYS()) group("系統").emplace_back(name + "(保留)", key);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("sheet_frame"));
    frame->setStyleSheet(
        QStringLiteral("#sheet_frame{background:#0F172A;border:1px solid #334155;border-radius:14px;}"));
    outer->addWidget(frame);
    auto* lay = new QVBoxLayout(frame);
    lay->setContentsMargins(24, 18, 24, 18);
    lay->setSpacing(8);
    lay->addWidget(styled_label(
        to_q("⌨  快捷鍵速查表"),
        QStringLiteral("font-family:'Segoe UI';font-size:20pt;font-weight:bold;color:#F1F5F9;"), frame));
    lay->addWidget(styled_label(to_q("按 Esc 或點一下關閉"),
                                QStringLiteral("font-family:'Segoe UI';font-size:11pt;color:#94A3B8;"),
                                frame));
    auto* cols = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    cols->addLayout(left, 1);
    cols->addLayout(right, 1);
    lay->addLayout(cols, 1);

    int left_rows = 0;
    int right_rows = 0;
    for (const auto& [cat, rows] : groups) {
        if (rows.empty()) continue;
        // The navigation category alone fills the left column; the cards of the other categories
        // are stacked on the right.
        const bool is_left = cat == "導覽";
        (is_left ? left_rows : right_rows) += static_cast<int>(rows.size());
        auto* card = new QFrame(frame);
        card->setObjectName(QStringLiteral("sheet_card"));
        card->setStyleSheet(QStringLiteral("#sheet_card{background:#111C33;border-radius:10px;}"));
        auto* cl = new QVBoxLayout(card);
        cl->setContentsMargins(12, 8, 12, 8);
        cl->addWidget(styled_label(
            to_q(cat),
            QStringLiteral("font-family:'Segoe UI';font-size:13pt;font-weight:bold;color:#60A5FA;"), card));
        for (const auto& [name, key] : rows) {
            auto* row = new QHBoxLayout();
            row->addWidget(styled_label(
                to_q(name),
                QStringLiteral("font-family:'Microsoft JhengHei UI';font-size:12pt;color:#CBD5E1;"), card));
            row->addStretch(1);
            auto* chip = styled_label(
                to_q(config::hotkey_display(key)),
                QStringLiteral("font-family:Consolas;font-size:12pt;font-weight:bold;color:#F8FAFC;"
                               "background:#1E293B;border-radius:5px;padding:2px 8px;"),
                card);
            chip->setObjectName(QStringLiteral("key_chip"));
            row->addWidget(chip);
            cl->addLayout(row);
        }
        (is_left ? left : right)->addWidget(card);
    }
    left->addStretch(1);
    right->addStretch(1);

    // A measure of height, not the number of actions: the right column gets an allowance of three
    // rows. With 10 rows left and 9 right it is max(10, 12) = 12, and the height is 120 + 12 * 42
    // = 624.
    rows_ = std::max(left_rows, right_rows + 3);
    const int h = 120 + rows_ * 42;
    const int w = std::max(560, sizeHint().width() + 4);
    setFixedSize(w, h);
    // The frame's size is dependable only once the window is on screen, so a hidden window is
    // measured without it.
    const QRect area = window.isVisible() ? window.frameGeometry() : window.geometry();
    move(area.center() - QPoint(w / 2, h / 2));
    show();
    raise();
    activateWindow();
    setFocus();

    fade_step();
}

void HotkeyCheatSheet::fade_step() {
    // Each step adds 0.16 up to the cap of 0.98: about 0.16, 0.32 and so on to 0.96, then 0.98.
    // That makes seven steps, the first called by the constructor and six by the 16 ms timer.
    // Reaching the cap ends the chain.
    const double op = std::min(0.98, windowOpacity() + 0.16);
    setWindowOpacity(op);
    if (op < 0.98)
        timers_.after(
            16, [this] { fade_step(); }, this);
}

void HotkeyCheatSheet::keyPressEvent(QKeyEvent* e) {
    // A plain QWidget does not close on Esc as a QDialog does, so it is handled here.
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void HotkeyCheatSheet::mousePressEvent(QMouseEvent*) {
    // Labels and frames leave a mouse press unhandled and Qt hands it up to the parent, so a click
    // on a card closes the sheet too.
    close();
}

}  // namespace tw::shell
