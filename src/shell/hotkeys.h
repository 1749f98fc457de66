#pragma once
// The hotkeys of the main window: ten page switches and seven counter
// operations, each on the key the shop chose (or the catalogue default), and
// the dark cheat sheet that lists them. UI thread only.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/clock_timers.h"
#include "shell/shell_setup.h"

class QShortcut;

namespace tw::shell {

class LaundryApp;
class OrderPageContract;
class Page;

inline constexpr std::string_view PRINT_NEEDS_ORDER_TOAST = "請先在訂單頁開啟一張訂單,再按列印";

// What the operations need of other pages' windows; the program sets them
// (an unset one makes its operation do nothing).
struct HotkeyOps {
    std::function<void(LaundryApp&)> quick_order;
    std::function<void(LaundryApp&)> add_customer;
    // Opens the print choice of the intake page; false when it could not.
    std::function<bool(LaundryApp&, OrderPageContract&)> print_choice;
    // The search entry of the search page.
    std::function<QWidget*(Page&)> search_entry;
};

// Fills the shell's bind_hotkeys and apply_hotkeys hooks.
void install_hotkeys(ShellHooks& hooks, HotkeyOps ops);

class HotkeyCheatSheet;

class Hotkeys : public QObject {
    Q_OBJECT
public:
    // The window's hotkeys, made on first use with `ops`.
    static Hotkeys& of(LaundryApp& app, const HotkeyOps& ops = {});

    // (Re)binds every action; a changed key leaves nothing behind.
    void apply();
    // The key sequences bound now, as portable text.
    std::vector<std::string> bound_keys() const;
    void on_hotkey_nav(const std::string& page);
    void run_hotkey_op(const std::string& op);
    void toggle_cheatsheet();
    HotkeyCheatSheet* cheatsheet() const { return sheet_; }

private:
    Hotkeys(LaundryApp& app, HotkeyOps ops);
    void run_op(const std::string& op);

    LaundryApp& app_;
    HotkeyOps ops_;
    std::vector<QShortcut*> bound_;
    QPointer<HotkeyCheatSheet> sheet_;
};

// Stored choices (action to key text); an unreadable table gives none.
std::map<std::string, std::string> stored_hotkeys(LaundryApp& app);

// Every action with its current key, grouped by category, reserved keys last.
class HotkeyCheatSheet : public QWidget {
    Q_OBJECT
public:
    HotkeyCheatSheet(LaundryApp& window, const std::map<std::string, std::string>& keys);
    int row_count() const { return rows_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void fade_step();

    ClockTimers& timers_;
    int rows_ = 0;
};

}  // namespace tw::shell
