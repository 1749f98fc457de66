/*
 * Builds the cards for strict mode, phone access, password checks on sensitive actions and the
 * idle lock, and runs the dialogs that set, change, check, export and clear the admin key. The key
 * is kept wrapped in the settings file and shared by strict mode, phone login and the sensitive
 * actions, so changing it in one place affects them all. Handlers hang on clicked, which
 * setChecked does not emit; they can therefore put a switch back while a password or a write is
 * pending. The key dialogs write the file first and change the controls only once the write has
 * succeeded.
 */
#include "ui/settings/security_tab.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "net/mobile_portal.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/widgets.h"
#include "store/admin_password.h"
#include "store/catalogue.h"
#include "store/security.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

// key is the page name kept in the locked_pages setting and used in the box's object name; label
// is what the user reads.
struct LockablePage {
    const char* key;
    const char* label;
};
// The keys are matched against the names stored in the file, so a renamed key would leave its box
// unticked for settings saved earlier. The order here is also the order of the grid and of
// locked_pages().
constexpr LockablePage LOCKABLE_PAGES[] = {
    {"SearchOrderPage", "查詢頁"}, {"PickedUpPage", "已取件"},  {"CustomerPage", "顧客管理"},
    {"StaffPage", "員工管理"},     {"ServicePage", "服務管理"}, {"ReportsPage", "報表中心"},
};

QLabel* grey_note(QWidget* parent, const char* text) {
    auto* l = shell::plain_label(to_q(text), parent, QStringLiteral("color:#6B7280;"));
    l->setFont(shell::shop_font(12, false));
    shell::wrap_text(l);
    return l;
}

QLabel* bold_label(QWidget* parent, const QString& text, const QString& color = QStringLiteral("#333")) {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color:%1;").arg(color));
    l->setFont(shell::shop_font(14, true));
    shell::wrap_text(l);
    return l;
}

// A popup body: a column with the popup's margins.
QVBoxLayout* column_of(shell::BasePopup* popup) {
    auto* lay = new QVBoxLayout(popup->body_frame());
    lay->setContentsMargins(0, 0, 0, 10);
    lay->setSpacing(10);
    return lay;
}

// Masked entries are used where an existing key is asked for; the entries for a new key stay
// readable.
QLineEdit* entry_in(QWidget* parent, const char* name, const char* placeholder, bool masked, int height) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setPlaceholderText(to_q(placeholder));
    e->setFixedHeight(height);
    if (masked) e->setEchoMode(QLineEdit::Password);
    return e;
}

// The placeholder only tells the user the format. Nothing limits the typing here;
// validate_password_format decides on confirm.
QLineEdit* big_entry(QWidget* parent, const char* name, int height) {
    auto* e = entry_in(parent, name, "4-6 位數字", false, height);
    e->setAlignment(Qt::AlignCenter);
    e->setFont(shell::shop_font(20, true));
    return e;
}

// The typed key against the stored one: an empty entry, or a key that is
// missing or cannot be unwrapped, never matches.
bool key_matches(const QString& typed) {
    const std::string stored = stored_admin_password();
    return !typed.isEmpty() && !stored.empty() && from_q(typed) == stored;
}

}  // namespace

SecurityTab::SecurityTab(SettingsPage& page) : QObject(&page), page_(page) {}

// ---------------------------------------------------------------- layout

void SecurityTab::setup_display_security(QWidget* frame) {
    page_.create_info_block(frame, to_q("安全與權限防護"),
                            to_q("開啟嚴格模式後,勾選的重要頁面需輸入「管理密碼」才能進入。"));
    // A card per part of the build.
    // Strict mode and the key-management panel.
    page_.continue_build([this](QWidget* frame) {
        auto [card, content] = page_.create_card(frame, to_q("安全與權限防護 (嚴格模式)"));
        auto* lay = static_cast<QVBoxLayout*>(content->layout());
        lay->setSpacing(10);
        strict_switch = make_switch(content, to_q("啟用嚴格模式 (防止未授權操作)"), QStringLiteral("#E65100"),
                                    QStringLiteral("strict_switch"));
        connect(strict_switch, &QCheckBox::clicked, this, [this] { toggle_strict_mode(); });
        lay->addWidget(strict_switch);

        key_panel = new QFrame(content);
        key_panel->setObjectName(QStringLiteral("key_panel"));
        key_panel->setStyleSheet(
            QStringLiteral("#key_panel{background:#F9FAFB;border:1px solid #E5E7EB;border-radius:8px;}"));
        auto* pl = new QVBoxLayout(key_panel);
        pl->setContentsMargins(15, 10, 15, 10);
        auto* top = new QHBoxLayout();
        top->addWidget(bold_label(key_panel, to_q("金鑰與權限維護")));
        top->addStretch(1);
        auto* reset = shell::make_button(
            key_panel, to_q("重置系統"), QStringLiteral("danger"), QStringLiteral("sm"),
            QStringLiteral("⚠️"), [this] { reset_master_key_flow(); }, 100);
        reset->setObjectName(QStringLiteral("reset_system"));
        top->addWidget(reset);
        auto* backup = shell::make_button(
            key_panel, to_q("備份金鑰"), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("💾"),
            [this] { backup_master_key_flow(); }, 100);
        backup->setObjectName(QStringLiteral("backup_key"));
        top->addWidget(backup);
        pl->addLayout(top);
        pl->addWidget(bold_label(key_panel, to_q("鎖定的頁面(勾選後,進入需輸入「管理密碼」):")));
        auto* grid = new QGridLayout();
        int i = 0;
        // Three boxes to a row: the fifth page, i = 4, lands in row 1, column 1.
        for (const auto& lp : LOCKABLE_PAGES) {
            auto* box = new QCheckBox(to_q(lp.label), key_panel);
            box->setObjectName(QStringLiteral("lock_") + QString::fromLatin1(lp.key));
            // Ticked until load puts in the stored list.
            box->setChecked(true);
            grid->addWidget(box, i / 3, i % 3);
            // Name and box are kept as a pair, so that load can go from a stored name to its
            // control and locked_pages() back again.
            page_boxes.emplace_back(lp.key, box);
            ++i;
        }
        pl->addLayout(grid);
        pl->addWidget(grey_note(key_panel,
                                "開單、查詢、取件等日常操作不受影響;只有勾選的頁面會鎖。"
                                "管理密碼=下方「管理員金鑰」。"));
        // Hidden until load or on_show has settled whether strict mode is on.
        key_panel->hide();
        lay->addWidget(key_panel);
    });

    // The phone portal.
    page_.continue_build([this](QWidget* frame) {
        auto [card, content] = page_.create_card(frame, to_q("手機 / 遠端連線 (需登入)"));
        auto* lay = static_cast<QVBoxLayout*>(content->layout());
        lay->setSpacing(10);
        mobile_switch = make_switch(content, to_q("啟用手機 / 遠端連線"), QStringLiteral("#1565C0"),
                                    QStringLiteral("mobile_switch"));
        connect(mobile_switch, &QCheckBox::clicked, this, [this] { toggle_mobile_access(); });
        lay->addWidget(mobile_switch);
        lay->addWidget(
            grey_note(content,
                      "開啟後,員工可用手機(同 Wi-Fi 或經路由器連接埠轉發)登入查看訂單、拍照上傳與盤點。\n"
                      "• 手機第一次登入輸入一次密碼,之後 30 天內不用再輸入(登一次記很久)。\n"
                      "• 連線全程 HTTPS 加密;要在店外連線,請於路由器設定連接埠轉發並使用強密碼。"));
        auto* row = new QHBoxLayout();
        auto* pw = shell::make_button(
            content, to_q("設定 / 變更手機登入密碼"), QStringLiteral("primary"), QStringLiteral("sm"),
            QString(), [this] { set_admin_password_dialog(); }, 210,
            shell::ButtonOptions{{}, {}, {}, 36, {}, {}});
        pw->setObjectName(QStringLiteral("set_password"));
        row->addWidget(pw);
        pw_status = shell::plain_label(QString(), content);
        pw_status->setObjectName(QStringLiteral("pw_status"));
        pw_status->setFont(shell::shop_font(13, true));
        row->addWidget(pw_status);
        row->addStretch(1);
        lay->addLayout(row);
        // Must follow the creation of pw_status, which is built empty and gets its text and colour
        // from this call.
        refresh_mobile_pw_status();
    });

    // Sensitive actions.
    page_.continue_build([this](QWidget* frame) {
        auto [card, content] = page_.create_card(frame, to_q("敏感操作二次驗證"));
        auto* lay = static_cast<QVBoxLayout*>(content->layout());
        lay->addWidget(grey_note(content,
                                 "勾選的操作在執行前會要求輸入「管理密碼」(管理員金鑰)才能執行。\n"
                                 "全部預設關閉=維持現行操作;自由模式也可用,不需開嚴格模式。"));
        auto* grid = new QGridLayout();
        // These switches get their state here, while they are built; load does not touch them.
        const auto stored = shell::get_secure_actions();
        const auto& defaults = shell::SECURE_DEFAULT_ON();
        int i = 0;
        for (const auto& a : shell::SENSITIVE_ACTIONS()) {
            auto* sw = make_switch(content, to_q(a.label), QStringLiteral("#B91C1C"),
                                   QStringLiteral("secure_") + to_q(a.name()));
            auto it = stored.find(a.name());
            // A stored choice wins, a stored off included; the defaults list decides only for an
            // action that has no stored entry.
            sw->setChecked(it != stored.end()
                               ? it->second
                               : std::find(defaults.begin(), defaults.end(), a.name()) != defaults.end());
            // The handler keeps its own copy of the name and uses it later to find the switch in
            // action_switches.
            const std::string key = a.name();
            connect(sw, &QCheckBox::clicked, this, [this, key] { save_secure_actions(key); });
            // Two switches to a row: i = 3 lands in row 1, column 1.
            grid->addWidget(sw, i / 2, i % 2);
            action_switches[a.name()] = sw;
            ++i;
        }
        lay->addLayout(grid);
    });

    // Idle lock.
    page_.continue_build([this](QWidget* frame) {
        auto [card, content] = page_.create_card(frame, to_q("閒置自動鎖定"));
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        idle_switch = make_switch(content, to_q("閒置一段時間後自動鎖定"), QStringLiteral("#E65100"),
                                  QStringLiteral("idle_switch"));
        row->addWidget(idle_switch);
        row->addSpacing(20);
        auto* after = shell::plain_label(to_q("逾時:"), content);
        after->setFont(shell::shop_font(13, false));
        row->addWidget(after);
        idle_minutes = make_choice(content,
                                   {QStringLiteral("3"), QStringLiteral("5"), QStringLiteral("10"),
                                    QStringLiteral("15"), QStringLiteral("30")},
                                   90, QStringLiteral("idle_minutes"));
        // Stands until load runs, which falls back on the same 5.
        idle_minutes->setCurrentText(QStringLiteral("5"));
        // activated reports a pick by the user and not setCurrentText, so filling the list from
        // the file leaves the focus alone.
        connect(idle_minutes, &QComboBox::activated, &page_, [this] { page_.safe_focus(); });
        row->addWidget(idle_minutes);
        // The note wraps beside the list: on one line it runs past a
        // windowed window at the larger scales.
        auto* unit = grey_note(content, "分鐘 (需搭配嚴格模式;鎖定頁會要求重新驗證)");
        row->addWidget(unit, 1);
        content->layout()->addItem(row);
    });

    // Queued last, so that the shared save button comes after the cards.
    page_.continue_build([this](QWidget* frame) { page_.add_display_save_button(frame); });
}

// ---------------------------------------------------------------- load and show

void SecurityTab::load(const Json& s) {
    // The switch is on for exactly the strict value; any other mode reads as off.
    const bool strict = settings::get(s, settings::OPERATION_MODE) == settings::MODE_STRICT;
    if (strict_switch) strict_switch->setChecked(strict);
    // The panel needs a stored key as well as strict mode, since its buttons export or clear that
    // key.
    if (key_panel) key_panel->setVisible(strict && !settings::get(s, settings::MASTER_KEY).empty());
    const Json& listed = setting_array(s, "locked_pages");
    // Each box is set from the list alone, so an empty list unticks them all, including those
    // ticked during the build. Entries that are not strings are passed over, as are names without
    // a box.
    for (auto& [key, box] : page_boxes) {
        if (!box) continue;
        bool on = false;
        for (const auto& v : listed)
            if (v.is_string() && v.get_ref<const std::string&>() == key) on = true;
        box->setChecked(on);
    }
    if (idle_switch) idle_switch->setChecked(settings::get(s, settings::IDLE_LOCK_ENABLED));
    if (idle_minutes) {
        // The minutes may be stored as text or as a number: "10" and 10 both give the list text
        // 10. A missing key or a value of another type falls back on 5.
        const Json* v =
            s.is_object() && s.contains("idle_lock_minutes") ? &s.at("idle_lock_minutes") : nullptr;
        QString text = QStringLiteral("5");
        if (v && v->is_string())
            text = to_q(v->get<std::string>());
        else if (v && v->is_number())
            text = to_q(v->dump());
        show_choice(idle_minutes, text);
    }
}

// Shows the panel by the switch as it stands, which may hold a choice not yet saved, and takes the
// phone switch afresh from the file. toggle_mobile_access writes at once, so for that switch the
// file is the state to follow.
void SecurityTab::on_show() {
    show_key_panel(strict_switch && strict_switch->isChecked());
    if (mobile_switch)
        mobile_switch->setChecked(settings::get(page_.read_json_safe(), settings::MOBILE_ACCESS_ENABLED));
}

void SecurityTab::show_key_panel(bool strict) {
    if (key_panel) key_panel->setVisible(strict);
}

// Gives the ticked names in the order of LOCKABLE_PAGES. Before the card is built there are no
// boxes, and the empty result then looks the same as nothing ticked.
std::vector<std::string> SecurityTab::locked_pages() const {
    std::vector<std::string> out;
    for (const auto& [key, box] : page_boxes)
        if (box && box->isChecked()) out.push_back(key);
    return out;
}

// Looks only at whether a wrapped key is stored and does not unwrap it. The settings are read
// again at each call, so the answer follows a key that was set or cleared a moment ago.
bool SecurityTab::has_auth_credential() const {
    return !settings::get(page_.read_json_safe(), settings::MASTER_KEY).empty();
}

// Runs at the end of the phone card's build and again after the key is set, changed or cleared.
// The null test covers a label that is not built.
void SecurityTab::refresh_mobile_pw_status() {
    if (!pw_status) return;
    if (has_auth_credential()) {
        pw_status->setText(to_q("✓ 已設定密碼"));
        pw_status->setStyleSheet(QStringLiteral("color:#15803D;"));
    } else {
        pw_status->setText(to_q("尚未設定(手機無法登入)"));
        pw_status->setStyleSheet(QStringLiteral("color:#B91C1C;"));
    }
}

// ---------------------------------------------------------------- strict mode

void SecurityTab::toggle_strict_mode() {
    // clicked arrives after the box has flipped, so isChecked() is the state the user asks for,
    // not the one before.
    const bool has_key = has_auth_credential();
    if (strict_switch->isChecked()) {
        if (!has_key) {
            // With no key yet the switch goes back to off and stays there until the dialog has
            // stored one, so dismissing the dialog needs no undo.
            strict_switch->setChecked(false);
            init_master_key_dialog();
            return;
        }
        // With a key in place only the panel changes; this handler does not write the mode to the
        // file.
        show_key_panel(true);
    } else {
        if (has_key) {
            // Turning off needs the key, so the switch shows on again until disable_strict_mode
            // has checked it and written the file.
            strict_switch->setChecked(true);
            disable_strict_mode();
            return;
        }
        show_key_panel(false);
    }
}

// Asks for the first admin key and turns strict mode on with it. Confirming validates, wraps,
// writes and then updates the page; a failure in one of the first three steps shows a toast and
// leaves the popup open with the typed text.
void SecurityTab::init_master_key_dialog() {
    auto* popup = new shell::BasePopup(&page_, to_q("首次設定金鑰"), 400, 220);
    popup->setObjectName(QStringLiteral("first_key_dialog"));
    auto* lay = column_of(popup);
    lay->addWidget(bold_label(popup->body_frame(), to_q("請設定管理員金鑰")), 0, Qt::AlignHCenter);
    QLineEdit* entry = big_entry(popup->body_frame(), "first_key_entry", 50);
    lay->addWidget(entry);
    // confirm holds a raw pointer to the entry, which goes when the popup goes, so the guard must
    // be tested before the entry is touched. The other dialogs here follow the same pattern.
    QPointer<shell::BasePopup> guard(popup);
    auto confirm = [this, guard, entry] {
        if (!guard) return;
        const QString typed = entry->text().trimmed();
        const auto [valid, why, _] = shell::validate_password_format(from_q(typed));
        if (!valid) {
            shell::show_toast(guard, to_q(why));
            return;
        }
        // If wrapping fails, the || stops before the write, so *wrapped is read only when it holds
        // a value.
        const auto wrapped = encrypt_secret(from_q(typed));
        if (!wrapped || !page_.write_json_safe([&](Json& s) {
                // Key and mode go into one write, so that strict mode is not stored without the
                // key needed to leave it.
                settings::set(s, settings::MASTER_KEY, *wrapped);
                settings::set(s, settings::OPERATION_MODE, settings::MODE_STRICT);
            })) {
            shell::show_toast(guard, to_q(SAVE_FAILED_TOAST), 2500);
            return;
        }
        guard->accept();
        // toggle_strict_mode had put the switch back to off, so success has to turn it on here.
        if (strict_switch) strict_switch->setChecked(true);
        show_key_panel(true);
        shell::show_toast(&page_, to_q("已開啟嚴格模式"));
        refresh_mobile_pw_status();
        show_backup_reminder(typed);
    };
    auto* ok = shell::make_button(popup->body_frame(), to_q("確認"), QStringLiteral("add"),
                                  QStringLiteral("md"), QStringLiteral("✔️"), confirm, 140);
    ok->setObjectName(QStringLiteral("confirm"));
    connect(entry, &QLineEdit::returnPressed, popup, confirm);
    lay->addWidget(ok, 0, Qt::AlignHCenter);
    popup->show();
    entry->setFocus();
}

void SecurityTab::show_backup_reminder(const QString& password) {
    auto* popup = new shell::BasePopup(&page_, to_q("備份提醒"), 400, 160);
    popup->setObjectName(QStringLiteral("backup_reminder"));
    auto* lay = column_of(popup);
    // The key is readable here as typed, while the exported file holds its wrapped form.
    auto* text = bold_label(popup->body_frame(), to_q("請備份金鑰: ") + password, QStringLiteral("#B91C1C"));
    text->setObjectName(QStringLiteral("reminder_text"));
    lay->addWidget(text, 0, Qt::AlignHCenter);
    QPointer<shell::BasePopup> guard(popup);
    auto* b = shell::make_button(
        popup->body_frame(), to_q("立即匯出"), QStringLiteral("primary"), QStringLiteral("md"),
        QStringLiteral("📤"),
        [this, guard] {
            // The reminder closes before the file dialog opens; the export goes ahead even if the
            // popup is already gone.
            if (guard) guard->accept();
            backup_master_key_flow();
        },
        160);
    b->setObjectName(QStringLiteral("export_now"));
    lay->addWidget(b, 0, Qt::AlignHCenter);
    popup->show();
}

void SecurityTab::backup_master_key_flow() {
    QString path = shell::get_save_file_name(&page_, to_q("備份金鑰"), to_q("金鑰備份.txt"),
                                             QStringLiteral("Text (*.txt)"));
    // An empty path, as after a cancelled dialog, ends the export without a message.
    if (path.isEmpty()) return;
    // Adds an extension only where there is none: "key" becomes "key.txt", while "key.bak" stays
    // as it is.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
    // Only the wrapped form leaves the program: it opens for this user on this PC alone.
    const std::string password = stored_admin_password();
    // Written in place of the key when none is stored.
    std::string value = "無";
    if (!password.empty())
        if (auto wrapped = encrypt_secret(password)) value = *wrapped;
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed export
    // leaves an earlier backup at that path as it was.
    QSaveFile f(path);
    const QByteArray line = QByteArray("金鑰: ") + QByteArray::fromStdString(value);
    // The chain stops at the first failure: a file that does not open is not written to, and a
    // short write is not committed.
    if (!f.open(QIODevice::WriteOnly) || f.write(line) != line.size() || !f.commit()) {
        spdlog::error("金鑰備份寫入失敗: {}", from_q(f.errorString()));
        shell::show_toast(&page_, to_q("❌ 備份失敗"));
        return;
    }
    shell::show_toast(&page_, to_q("備份成功"));
}

// Opened with the switch still showing on; it goes off only after the key matches and the free
// mode is written, so dismissing the popup changes nothing. The admin key itself stays stored, so
// phone login and the sensitive actions keep their password, and strict mode can be turned on
// again without a new one.
void SecurityTab::disable_strict_mode() {
    auto* popup = new shell::BasePopup(&page_, to_q("關閉嚴格模式"), 420, 240);
    popup->setObjectName(QStringLiteral("disable_strict_dialog"));
    auto* lay = column_of(popup);
    lay->addWidget(bold_label(popup->body_frame(), to_q("輸入管理密碼(管理員金鑰)以關閉嚴格模式。"),
                              QStringLiteral("#E65100")));
    QLineEdit* entry = entry_in(popup->body_frame(), "disable_key_entry", "輸入管理員金鑰", true, 44);
    lay->addWidget(entry);
    QPointer<shell::BasePopup> guard(popup);
    auto confirm = [this, guard, entry] {
        if (!guard) return;
        if (!key_matches(entry->text().trimmed())) {
            shell::show_toast(guard, to_q("金鑰錯誤"));
            return;
        }
        if (!page_.write_json_safe(
                [](Json& s) { settings::set(s, settings::OPERATION_MODE, settings::MODE_FREE); })) {
            shell::show_toast(guard, to_q(SAVE_FAILED_TOAST), 2500);
            return;
        }
        guard->accept();
        if (strict_switch) strict_switch->setChecked(false);
        show_key_panel(false);
        shell::show_toast(&page_, to_q("已關閉嚴格模式"));
    };
    auto* ok = shell::make_button(popup->body_frame(), to_q("關閉嚴格模式"), QStringLiteral("primary"),
                                  QStringLiteral("md"), QStringLiteral("🔓"), confirm, 180);
    ok->setObjectName(QStringLiteral("confirm"));
    connect(entry, &QLineEdit::returnPressed, popup, confirm);
    lay->addWidget(ok, 0, Qt::AlignHCenter);
    popup->show();
    entry->setFocus();
}

// Clears the key and leaves strict mode once the current key has been typed. Two stores are
// involved: the settings file first, then the staff passwords and rights in the database. A
// refused settings write returns before the database is touched.
void SecurityTab::reset_master_key_flow() {
    auto* popup = new shell::BasePopup(&page_, to_q("重置系統"), 400, 230);
    popup->setObjectName(QStringLiteral("reset_dialog"));
    auto* lay = column_of(popup);
    lay->addWidget(bold_label(popup->body_frame(), to_q("注意：確認重置？\n將清除金鑰、員工密碼與權限。"),
                              QStringLiteral("#B91C1C")));
    QLineEdit* entry = entry_in(popup->body_frame(), "reset_key_entry", "輸入目前金鑰", true, 44);
    lay->addWidget(entry);
    QPointer<shell::BasePopup> guard(popup);
    auto confirm = [this, guard, entry] {
        if (!guard) return;
        if (!key_matches(entry->text().trimmed())) {
            shell::show_toast(guard, to_q("金鑰錯誤"));
            return;
        }
        // Key and mode change in the same write, because disable_strict_mode accepts no entry once
        // the key is gone.
        if (!page_.write_json_safe([](Json& s) {
                settings::set(s, settings::MASTER_KEY, "");
                settings::set(s, settings::OPERATION_MODE, settings::MODE_FREE);
            })) {
            shell::show_toast(guard, to_q(SAVE_FAILED_TOAST), 2500);
            return;
        }
        // The key is already cleared at this point, so the page is updated whatever the database
        // answers, and the toast tells the two outcomes apart.
        const bool cleared = catalogue::clear_strict_data(*page_.controller().db);
        guard->accept();
        if (strict_switch) strict_switch->setChecked(false);
        show_key_panel(false);
        refresh_mobile_pw_status();
        if (cleared)
            shell::show_toast(&page_, to_q("已重置"));
        else
            shell::show_toast(&page_, to_q("❌ 金鑰已清除,但員工密碼與權限清除失敗,請再試一次"), 3000);
    };
    auto* ok = shell::make_button(popup->body_frame(), to_q("確認重置"), QStringLiteral("danger"),
                                  QStringLiteral("md"), QStringLiteral("⚠️"), confirm, 160);
    ok->setObjectName(QStringLiteral("confirm"));
    connect(entry, &QLineEdit::returnPressed, popup, confirm);
    lay->addWidget(ok, 0, Qt::AlignHCenter);
    popup->show();
    entry->setFocus();
}

// Serves both setting and changing the key. The current password is read once, when the dialog
// opens; if there is one, an extra entry asks for it and the popup is 300 high instead of 230.
void SecurityTab::set_admin_password_dialog() {
    const QString current = to_q(stored_admin_password());
    const bool has_current = !current.isEmpty();
    auto* popup = new shell::BasePopup(&page_, to_q("設定手機登入密碼"), 420, has_current ? 300 : 230);
    popup->setObjectName(QStringLiteral("password_dialog"));
    auto* lay = column_of(popup);
    lay->addWidget(bold_label(popup->body_frame(),
                              to_q(has_current ? "變更管理密碼(手機登入用)" : "設定管理密碼(手機登入用)")));
    // Stays null when there is no current password; confirm tests the pointer and then skips that
    // comparison.
    QLineEdit* cur = nullptr;
    if (has_current) {
        lay->addWidget(
            shell::plain_label(to_q("目前密碼"), popup->body_frame(), QStringLiteral("color:#6B7280;")));
        cur = entry_in(popup->body_frame(), "current_pw_entry", "", true, 44);
        lay->addWidget(cur);
    }
    lay->addWidget(shell::plain_label(to_q("新密碼(4-6 位數字)"), popup->body_frame(),
                                      QStringLiteral("color:#6B7280;")));
    QLineEdit* fresh = big_entry(popup->body_frame(), "new_pw_entry", 48);
    lay->addWidget(fresh);
    QPointer<shell::BasePopup> guard(popup);
    // Captures by value, because these locals are gone by the time the user confirms.
    auto confirm = [this, guard, cur, fresh, current] {
        if (!guard) return;
        if (cur && cur->text().trimmed() != current) {
            shell::show_toast(guard, to_q("目前密碼錯誤"));
            return;
        }
        const QString typed = fresh->text().trimmed();
        const auto [valid, why, _] = shell::validate_password_format(from_q(typed));
        if (!valid) {
            shell::show_toast(guard, to_q(why));
            return;
        }
        const auto wrapped = encrypt_secret(from_q(typed));
        // Only the key is written: unlike the first-key dialog, this one leaves the operation mode
        // as it is.
        if (!wrapped ||
            !page_.write_json_safe([&](Json& s) { settings::set(s, settings::MASTER_KEY, *wrapped); })) {
            shell::show_toast(guard, to_q(SAVE_FAILED_TOAST), 2500);
            return;
        }
        guard->accept();
        shell::show_toast(&page_, to_q("已設定管理密碼"));
        refresh_mobile_pw_status();
    };
    auto* ok = shell::make_button(popup->body_frame(), to_q("確認"), QStringLiteral("add"),
                                  QStringLiteral("md"), QStringLiteral("✔️"), confirm, 140);
    ok->setObjectName(QStringLiteral("confirm"));
    lay->addWidget(ok, 0, Qt::AlignHCenter);
    popup->show();
    (cur ? cur : fresh)->setFocus();
}

// ---------------------------------------------------------------- phone portal

void SecurityTab::toggle_mobile_access() {
    // Turning on has four conditions, tested in this order: a stored key, a start hook, a saved
    // setting, and a start call that does not throw. When one of the first three fails, the switch
    // goes back to off and the portal is not started.
    const auto& hooks = page_.controller().hooks();
    if (mobile_switch->isChecked()) {
        if (!has_auth_credential()) {
            mobile_switch->setChecked(false);
            new shell::UnifiedDialog(&page_, to_q("請先設定手機登入密碼"),
                                     to_q("手機登入需要一組密碼(第一次輸入後 30 天內免再輸入)。\n"
                                          "請先按下方「設定 / 變更手機登入密碼」設好,再開啟這個開關。"),
                                     QStringLiteral("info"), [this] { set_admin_password_dialog(); });
            return;
        }
        if (!hooks.start_mobile_portal) {
            mobile_switch->setChecked(false);
            shell::show_toast(&page_, to_q(PENDING_FEATURE_TOAST));
            return;
        }
        if (!page_.write_json_safe(
                [](Json& s) { settings::set(s, settings::MOBILE_ACCESS_ENABLED, true); })) {
            mobile_switch->setChecked(false);
            shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
            return;
        }
        try {
            hooks.start_mobile_portal(page_.controller());
        } catch (const std::exception& e) {
            new shell::UnifiedDialog(&page_, to_q("啟動失敗"), to_q("手機伺服器啟動失敗:") + to_q(e.what()),
                                     QStringLiteral("error"));
            return;
        }
        // A new number retires an older watch, whose pending timer then finds a mismatch and
        // stops.
        ++portal_watch_;
        // A start call that returns does not yet mean that the portal is listening, so the outcome
        // is polled and reported from there.
        watch_portal_start(600);
        return;
    }
    // Off is saved before the portal is stopped. If the write is refused, the switch goes back on
    // and the portal is left alone, so that switch, file and portal still agree.
    if (!page_.write_json_safe([](Json& s) { settings::set(s, settings::MOBILE_ACCESS_ENABLED, false); })) {
        mobile_switch->setChecked(true);
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    // Ends a watch still waiting for a start, which could otherwise put up its message after the
    // user has switched off.
    ++portal_watch_;
    try {
        if (hooks.stop_mobile_portal) hooks.stop_mobile_portal(page_.controller());
    } catch (const std::exception& e) {
        spdlog::warn("切換手機端存取失敗: {}", e.what());
    }
    shell::show_toast(&page_, to_q("已關閉手機 / 遠端連線"));
}

// Checks the portal once, then books the next check on the app's timers until there is an outcome
// to report. Called with 600, it checks at once and then up to 600 more times at intervals of 100;
// the check with rounds_left at 0 reports a failure unless the portal is listening by then.
void SecurityTab::watch_portal_start(int rounds_left) {
    // The portal answers where its last start stands.
    using Portal = net::EnterpriseMobilePortal;
    const bool listening = Portal::running();
    const bool starting = Portal::starting();
    const std::string error = Portal::start_error();
    if (listening) {
        shell::show_toast(&page_, to_q("✅ 已啟用手機 / 遠端連線\n可點右上角狀態列取得連線 QR Code"), 2500);
        return;
    }
    // An error text counts only when no start is under way; until then the watch goes on.
    if ((!starting && !error.empty()) || rounds_left <= 0) {
        // Running out of rounds can come without an error text, and the message then says that the
        // wait timed out.
        const std::string why = error.empty() ? std::string("等候逾時") : error;
        new shell::UnifiedDialog(&page_, to_q("啟動失敗"), to_q("手機伺服器啟動失敗:") + to_q(why),
                                 QStringLiteral("error"));
        return;
    }
    // The number is copied when the timer is set and compared when it fires; a switch-off or a new
    // start in between changes portal_watch_ and ends this chain.
    const int watch = portal_watch_;
    page_.controller().timers().after(
        100,
        [this, watch, rounds_left] {
            if (watch == portal_watch_) watch_portal_start(rounds_left - 1);
        },
        this);
}

// ---------------------------------------------------------------- sensitive actions

void SecurityTab::save_secure_actions(const std::string& action_key) {
    // at() throws for an unknown name; the names passed in come from the handlers of the switches,
    // which the build enters in this map.
    QCheckBox* sw = action_switches.at(action_key);
    const bool now_on = sw->isChecked();
    const bool has_key = has_auth_credential();
    if (now_on && !has_key) {
        // Locking without a key is refused: the switch goes back to off and nothing is written.
        sw->setChecked(false);
        new shell::UnifiedDialog(&page_, to_q("還不能上鎖"),
                                 to_q("目前尚未設定「管理密碼」(管理員金鑰)——\n"
                                      "現在上鎖的話,這個功能會變成誰都打不開。\n\n"
                                      "請先到本頁上方「安全與權限防護」區設定管理密碼,再回來開啟這個開關。"),
                                 QStringLiteral("warning"));
        return;
    }
    if (!now_on && has_key) {
        // Unlocking asks for the password first; until it is given the lock stays.
        sw->setChecked(true);
        QPointer<QCheckBox> guard(sw);
        shell::sensitive_gate(page_.controller(), &page_, action_key, [this, guard, action_key] {
            if (!guard) return;
            // The switch has to change before the write, because write_secure_actions takes the
            // states from the switches and not from its argument.
            guard->setChecked(false);
            write_secure_actions(action_key, false);
        });
        return;
    }
    // Reached when locking with a key set or unlocking without one; the switch already shows the
    // new state in both cases.
    write_secure_actions(action_key, now_on);
}

// Saves the state of every switch that exists, not just the clicked one. action_key and locked
// serve what follows: which switch to put back after a refused write, and what the toast says.
void SecurityTab::write_secure_actions(const std::string& action_key, bool locked) {
    // Written in the order of their names, as the file has always had them.
    std::map<std::string, std::pair<settings::BoolKey, bool>> states;
    // Actions without a live switch are left out, so this write does not set their entries.
    for (const auto& a : shell::SENSITIVE_ACTIONS()) {
        auto it = action_switches.find(a.name());
        if (it != action_switches.end() && it->second)
            states.emplace(a.name(), std::pair{a.key, it->second->isChecked()});
    }
    const bool ok = page_.write_json_safe([&](Json& s) {
        Json& actions = settings::block(s, settings::SECURE_ACTIONS);
        for (const auto& [name, state] : states) settings::set(actions, state.first, state.second);
    });
    QCheckBox* sw = action_switches.at(action_key);
    if (!ok) {
        // Only the clicked switch goes back; the opposite of locked is what it showed before the
        // click.
        if (sw) sw->setChecked(!locked);
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    std::string label;
    for (const auto& a : shell::SENSITIVE_ACTIONS())
        if (a.name() == action_key) label = a.label;
    shell::show_toast(&page_, to_q(locked ? "🔒 已上鎖:" : "已解鎖:") + to_q(label));
}

}  // namespace tw::ui
