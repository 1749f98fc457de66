/*
 * Builds the settings page in small steps, then handles its navigation, loading and saving. The
 * constructor lays out the outer frame and queues the work in two lists: frame_parts_ for the
 * sidebar and the empty tab frames, setup_queue_ for filling the tabs. ensure_built() runs it all
 * at once, while build_step() does one piece for each call; both go through step(), which empties
 * frame_parts_ first. In the staged build, workers list the serial ports and printers meanwhile
 * and hand the results over under a mutex. When the queue runs empty, a timer starts
 * load_all_configs(), which passes the stored settings to the tabs.
 */
#include "ui/settings/settings_page.h"

#include <spdlog/spdlog.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/clock_timers.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/theme_color.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/settings_table.h"
#include "ui/orders/camera_capture.h"
#include "ui/settings/about_tab.h"
#include "ui/settings/backup_tab.h"
#include "ui/settings/bag_tab.h"
#include "ui/settings/barcode_tab.h"
#include "ui/settings/checkout_tab.h"
#include "ui/settings/colors_tab.h"
#include "ui/settings/crm_tabs.h"
#include "ui/settings/display_tabs.h"
#include "ui/settings/hardware_tab.h"
#include "ui/settings/hotkey_tab.h"
#include "ui/settings/label_tab.h"
#include "ui/settings/line_booking_tab.h"
#include "ui/settings/line_notify_tab.h"
#include "ui/settings/line_pay_info_tab.h"
#include "ui/settings/line_uid_tab.h"
#include "ui/settings/methods_tab.h"
#include "ui/settings/on_create_tab.h"
#include "ui/settings/photo_tab.h"
#include "ui/settings/receipt_tab.h"
#include "ui/settings/rules_tab.h"
#include "ui/settings/security_tab.h"
#include "ui/settings/settings_util.h"
#include "ui/settings/sticker_tab.h"

namespace tw::ui {

namespace {

QFont font_of(const shell::FontDef& f) {
    return shell::shop_font(f.size, f.bold);
}

// One sidebar group. With entries it becomes a folding header with a button for each; without, its
// own key doubles as the tab key, as "hotkey" and "about" do.
struct GroupDef {
    const char* key;
    const char* image;
    const char* title;
    std::vector<SettingsEntry> entries;  // empty: a single entry
};

const std::vector<GroupDef>& sidebar() {
    static const std::vector<GroupDef> s = {
        {"display",
         "🖥️",
         "顯示與安全",
         {{"🏷️", "品牌識別", "display_brand"},
          {"🎨", "介面與外觀", "display_ui"},
          {"🔒", "安全與權限", "display_security"}}},
        {"service",
         "👔",
         "服務設定",
         {{"📋", "處理方式管理", "service_method"}, {"🔣", "服務條碼表", "service_barcode"}}},
        {"order",
         "📝",
         "訂單功能設定",
         {{"🔌", "硬體擴充", "order_hw"},
          {"🛍️", "袋洗模組", "order_bag"},
          {"💳", "結帳與支付", "order_pay"},
          {"🧮", "計價與取件規則", "order_rules"},
          {"🎨", "顏色與花色", "order_cp"}}},
        {"crm", "👥", "分級與標籤", {{"🏅", "顧客分級", "crm_grade"}, {"🏷️", "自動標籤", "crm_tag"}}},
        {"line",
         "💬",
         "LINE 專區",
         {{"🔗", "綁定收集 (UID)", "line_uid"},
          {"📦", "洗衣進度查詢", "line_booking"},
          {"💳", "LINE Pay 金流", "line_pay_info"},
          {"📋", "LINE 通知", "line_notify"}}},
        {"backup",
         "💾",
         "資料與備份",
         {{"☁️", "資料庫備份", "backup_db"}, {"📸", "照片空間管理", "backup_photo"}}},
        {"hotkey", "⌨️", "快捷鍵設定", {}},
        {"print",
         "🖨️",
         "列印參數",
         {{"⚡", "建單自動列印", "print_oncreate"},
          {"🧾", "明細清單", "print_receipt"},
          {"🔖", "明細標籤", "print_item_sticker"},
          {"🏷️", "衣物標籤", "print_label"}}},
        {"about", "ℹ️", "關於與更新", {}},
    };
    return s;
}

// Build order with each tab's heading, for the tabs still to come.
struct PendingTab {
    // Must match a tab key from sidebar(): step() looks the frame up with frames_.at() outside its
    // try block, so a key with no frame would throw out of the build.
    const char* key;
    const char* title;
    const char* message;
};
// The order in which tabs are filled, separate from the order in which they are shown: "about" is
// filled before the four print tabs but stands last in the sidebar. A tab key left out here would
// keep an empty frame, as only these entries become build steps.
const std::vector<PendingTab>& build_order() {
    static const std::vector<PendingTab> q = {
        {"display_brand", "品牌識別設定", "設定導覽列左上顯示的店家 Logo 與店名。"},
        {"display_ui", "介面與外觀",
         "設定系統佈景主題、縮放比例與視窗模式。縮放即時生效;佈景主題需重啟生效。"},
        {"display_security", "安全與權限防護", "開啟嚴格模式後,勾選的重要頁面需輸入「管理密碼」才能進入。"},
        {"service_method", "服務架構管理",
         "此處設定的處理方式，將自動於「服務項目」定價表中產生對應欄位。\n注意：請謹慎刪除，以免影響歷史訂單"
         "顯示。"},
        {"service_barcode", "服務項目條碼表產製",
         "可自由勾選服務項目，系統將自動排版並輸出為 A4/A3 等尺寸的 PDF 條碼表，方便前台掃描使用。"},
        {"order_hw", "實體硬體整合", "設定條碼槍通訊埠、攝影機裝置與錢箱。"},
        {"order_bag", "袋洗模組", "管理袋洗模式，於收銀台啟用袋洗快捷按鈕。"},
        {"order_pay", "結帳與支付方式",
         "「記帳型」是店家自訂的付款方式,只記錄顧客用哪種方式付款、不做線上串接;「API "
         "金流串接」是與線上金流串接後,才能在結帳時掃碼收款,並支援退款與對帳。"},
        {"order_rules", "計價與取件規則", "設定預設取件天數等規則(更多計價選項將陸續加入)。"},
        {"order_cp", "顏色與花色預設庫", "自訂常用的顏色標籤與花色，供建立訂單時快速點選。"},
        {"crm_grade", "顧客分級制度", "依消費額或次數自動給予折扣。"},
        {"crm_tag", "自動標籤策略", "建立規則篩選特定客群(如沉睡客)。"},
        {"line_uid", "LINE 綁定收集 (UID)",
         "把顧客的 LINE 自動連上顧客資料,綁定後即可發送 LINE 通知與行銷。"},
        {"line_booking", "洗衣進度查詢",
         "顧客用 LINE 查詢自己送洗衣物的進度(處理中 / "
         "已整理好可來取)。把進度查詢頁網址放進 LINE 圖文選單即可開放,顧客登入後即時看到,唯讀、不用預約。"},
        {"line_pay_info", "LINE Pay 金流",
         "掃碼收款相關功能的總覽與入口(實際綁定設定在「結帳與支付」的付款方式管理)。"},
        {"line_notify", "LINE 通知",
         "用分頁管理各種 LINE 通知,不必捲整頁。全部只發給已綁定 LINE "
         "的顧客。\n「取件通知」按『標記完成』時發、「逾期提醒」到下方設定時段每日自動發、「開單明細」開單當"
         "下發。"},
        {"backup_db", "資料庫自動備份",
         "強烈建議設定外部路徑（如 Google Drive 或隨身碟），確保災難發生時可無損還原。"},
        {"backup_photo", "存證照片空間管理", "定期清理已取件照片以釋放硬碟空間。"},
        {"hotkey", "鍵盤操作優化",
         "把常用動作綁到鍵盤,櫃檯不用滑鼠也能飛快操作。點『改鍵』後按下想要的鍵(F1–F12,或 Ctrl/Alt/Shift + "
         "一個鍵)。\n隨時按 F12 可叫出「快捷鍵速查表」。灰色為系統保留鍵,不可修改。"},
        {"about", "關於與更新",
         "有新版時,開機會自動跳出更新提示(免按檢查)"
         "。也可在此手動「檢查更新」。更新過程會自動下載、換版並重新開啟;"
         "你的資料與設定不會被更動。"},
        {"print_oncreate", "建單自動列印",
         "這裡只決定建立訂單當下要不要自動列印;版面請到另外三個列印分頁設定。每次變更都會立即儲存。"},
        {"print_receipt", "明細清單設定",
         "先選一個預設版型開始,細節在進階設定調整;變更會即時顯示在預覽並自動儲存,右上角會顯示已儲存。"},
        {"print_label", "衣物標籤設定",
         "適用熱感標籤機;程式會把寬度與長度套用到印表機,不必在 Windows 改紙張。寬度請勿超過印字頭。"},
        {"print_item_sticker", "明細標籤設定",
         "每件衣物一張的清點標籤,與衣物標籤、明細清單各自獨立;尺寸與字級可調,即時預覽並自動儲存。"},
    };
    return q;
}

const char* const PENDING_NOTICE = "此功能尚未開放,敬請期待";

}  // namespace

// With `staged` the page comes back with its outer frame only and the caller drives build_step();
// without it the tabs are filled before the constructor ends. The stored values come later in both
// cases, from the timer step() starts after the last tab or from on_show().
SettingsPage::SettingsPage(QWidget* area, shell::LaundryApp& controller, bool staged, Options options)
    : Page(area, controller), options_(std::move(options)) {
    // Set before any tab is built, because the hardware tab's port list is read through this
    // function, and calling an empty std::function throws.
    if (!options_.list_serial_ports)
        options_.list_serial_ports = [] { return platform::list_serial_ports(); };
    if (!options_.probe_cameras) options_.probe_cameras = [] { return probe_cameras(); };
    show_brand = config::DEFAULT_SHOW_BRAND;
    build_frame();
    fill_queue();
    if (!staged) ensure_built();
}

SettingsPage::~SettingsPage() {
    // Workers post back into the tabs: they end before the tabs go.
    workers_.join_all();
}

// ---------------------------------------------------------------- frame

void SettingsPage::build_frame() {
    setObjectName(QStringLiteral("SettingsPage"));
    setStyleSheet(QStringLiteral("#SettingsPage{background:#F0F2F5;}"));
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The sidebar scrolls on its own when its items outgrow the window (at a
    // larger scale), so the page and its title stay in place. Its width
    // stays; with the upright scroll bar in it, the longest entries need
    // more, and the sidebar scrolls sideways rather than cut them.
    auto* side_scroll = new QScrollArea(this);
    side_scroll->setObjectName(QStringLiteral("settings_sidebar_scroll"));
    side_scroll->setFixedWidth(240);
    side_scroll->setWidgetResizable(true);
    side_scroll->setFrameShape(QFrame::NoFrame);
    side_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* side = new QFrame(side_scroll);
    side->setObjectName(QStringLiteral("settings_sidebar"));
    side->setStyleSheet(QStringLiteral("#settings_sidebar{background:#FFFFFF;}"));
    sidebar_layout_ = new QVBoxLayout(side);
    sidebar_layout_->setContentsMargins(0, 20, 0, 10);
    sidebar_layout_->setSpacing(2);
    auto* title = new QPushButton(to_q(" 系統設定"), side);
    title->setFlat(true);
    title->setFocusPolicy(Qt::NoFocus);
    title->setIcon(QIcon(shell::get_local_emoji(QStringLiteral("⚙️"), 26)));
    title->setIconSize(QSize(26, 26));
    title->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;color:%1;"
                                        "font-size:22pt;font-weight:bold;text-align:center;}")
                             .arg(shell::theme_color()));
    sidebar_layout_->addWidget(title);
    sidebar_layout_->addSpacing(10);
    side_scroll->setWidget(side);
    root->addWidget(side_scroll);

    // The tabs are known at once; the sidebar's groups and the tabs' frames
    // come as the first parts of the build (made here, they held the window
    // too long).
    for (const auto& g : sidebar()) {
        if (g.entries.empty()) all_tabs_.push_back(g.key);
        for (const auto& e : g.entries) all_tabs_.push_back(e.key);
    }
    // One part for each group, run in this order by step(), so the buttons land in the sidebar
    // from top to bottom. The reference `g` stays valid after this loop because it points into the
    // static table, not at a copy.
    for (const auto& g : sidebar())
        frame_parts_.push_back([this, &g] {
            if (g.entries.empty())
                create_standalone(g.key, g.image, g.title);
            else
                create_group(g.key, g.image, g.title, g.entries);
        });
    // Goes last: it closes the sidebar layout with a stretch, and a group added after that would
    // sit at the bottom. Nine groups and this part make ten calls of step() before the first tab
    // is filled.
    frame_parts_.push_back([this] { build_tab_frames(); });

    auto* main = new QFrame(this);
    main->setObjectName(QStringLiteral("settings_main"));
    main->setStyleSheet(QStringLiteral("#settings_main{background:#F0F2F5;}"));
    auto* ml = new QVBoxLayout(main);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->setSpacing(0);
    auto* header = new QFrame(main);
    header->setObjectName(QStringLiteral("settings_header"));
    header->setFixedHeight(70);
    header->setStyleSheet(QStringLiteral("#settings_header{background:#FFFFFF;}"));
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(20, 0, 20, 0);
    title_label_ = shell::plain_label(to_q("設定"), header, QStringLiteral("color:#333;"));
    title_label_->setObjectName(QStringLiteral("settings_title"));
    title_label_->setFont(shell::shop_font(20, true));
    hl->addWidget(title_label_);
    hl->addStretch(1);
    autosave_label_ = shell::plain_label(QString(), header, QStringLiteral("color:#059669;"));
    autosave_label_->setObjectName(QStringLiteral("settings_autosave"));
    autosave_label_->setFont(font_of(shell::FONT_M));
    hl->addWidget(autosave_label_);
    ml->addWidget(header);

    scroll_ = new QScrollArea(main);
    scroll_->setObjectName(QStringLiteral("settings_scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll_);
    content->setObjectName(QStringLiteral("settings_content"));
    content->setStyleSheet(QStringLiteral("#settings_content{background:#F0F2F5;}"));
    content_layout_ = new QVBoxLayout(content);
    content_layout_->setContentsMargins(20, 10, 20, 10);
    content_layout_->setSpacing(0);
    scroll_->setWidget(content);
    ml->addWidget(scroll_, 1);
    root->addWidget(main, 1);
}

// Makes a hidden, empty frame for each tab key, all stacked in one layout, of which switch_tab()
// shows one at a time. Until this has run frames_ is empty, and a click in the sidebar does
// nothing because switch_tab() finds no frame.
void SettingsPage::build_tab_frames() {
    sidebar_layout_->addStretch(1);
    QWidget* content = scroll_->widget();
    for (const auto& key : all_tabs_) {
        auto* f = new QFrame(content);
        f->setObjectName(to_q("tab_" + key));
        // The layout must exist before a builder runs: create_info_block() and create_card() add
        // themselves only to a parent that has one.
        auto* fl = new QVBoxLayout(f);
        fl->setContentsMargins(0, 0, 0, 0);
        fl->setSpacing(0);
        f->hide();
        content_layout_->addWidget(f);
        frames_[key] = f;
    }
    // Takes the spare height, so a short tab stays at the top instead of being spread over the
    // viewport.
    content_layout_->addStretch(1);
}

// Adds a header button with a container of entry buttons below it, and records them in menus_ and
// nav_btns_. `entries` must not be empty, since the first one becomes the tab opened with the
// group; build_frame() sends empty groups to create_standalone().
void SettingsPage::create_group(const std::string& key, const char* image, const char* title,
                                const std::vector<SettingsEntry>& entries) {
    Menu m;
    m.title = to_q(title);
    m.header = new QPushButton(this);
    m.header->setObjectName(to_q("group_" + key));
    m.header->setFixedHeight(45);
    m.header->setFont(font_of(shell::FONT_BOLD));
    m.header->setIcon(QIcon(shell::get_local_emoji(to_q(image), 20)));
    m.header->setIconSize(QSize(20, 20));
    m.header->setFocusPolicy(Qt::NoFocus);
    sidebar_layout_->addWidget(m.header);
    // Shown now, in the turn that made it: a page being built beneath the
    // one on screen would otherwise show it on a later turn of its own.
    m.header->show();
    m.entries = new QWidget(this);
    auto* el = new QVBoxLayout(m.entries);
    el->setContentsMargins(0, 0, 0, 0);
    el->setSpacing(0);
    for (const auto& e : entries) {
        auto* b = new QPushButton(to_q(" ") + to_q(e.label), m.entries);
        b->setObjectName(to_q(std::string("nav_") + e.key));
        b->setFixedHeight(38);
        b->setFont(font_of(shell::FONT_M));
        b->setIcon(QIcon(shell::get_local_emoji(to_q(e.image), 18)));
        b->setIconSize(QSize(18, 18));
        b->setFocusPolicy(Qt::NoFocus);
        const std::string tab = e.key;
        connect(b, &QPushButton::clicked, this, [this, tab] { switch_tab(tab); });
        el->addWidget(b);
        nav_btns_[tab] = b;
        nav_text_[tab] = to_q(e.label);
        m.tabs.push_back(tab);
    }
    m.first = m.tabs.front();
    m.entries->hide();
    sidebar_layout_->addWidget(m.entries);
    // The key is captured by copy: the parameter refers to a temporary string that is gone once
    // this call returns.
    connect(m.header, &QPushButton::clicked, this, [this, key] { toggle_menu(key); });
    menus_[key] = m;
    menu_order_.push_back(key);
    style_group_header(menus_[key]);
    // The same look switch_tab() gives to a button that is not selected, needed here because no
    // tab has been chosen yet. A change to the colours or the 40px indent has to be made in both
    // places.
    for (const auto& t : m.tabs)
        nav_btns_[t]->setStyleSheet(
            QStringLiteral("QPushButton{border:none;background:transparent;color:#666;"
                           "text-align:left;padding-left:40px;}"
                           "QPushButton:hover{background:#E0E0E0;}"));
}

// Adds a button that opens its tab directly. It gets no entry in menus_, so the group loops pass
// it by; switch_tab() knows such buttons by the literal keys "hotkey" and "about", so another
// single tab has to be added there too.
void SettingsPage::create_standalone(const std::string& key, const char* image, const char* title) {
    auto* b = new QPushButton(to_q(" ") + to_q(title), this);
    b->setObjectName(to_q("nav_" + key));
    b->setFixedHeight(45);
    b->setFont(font_of(shell::FONT_BOLD));
    b->setIcon(QIcon(shell::get_local_emoji(to_q(image), 20)));
    b->setIconSize(QSize(20, 20));
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(
        QStringLiteral("QPushButton{border:none;background:transparent;color:#1F2937;"
                       "text-align:left;padding-left:15px;}"
                       "QPushButton:hover{background:#E0E0E0;}"));
    connect(b, &QPushButton::clicked, this, [this, key] { switch_tab(key); });
    sidebar_layout_->addWidget(b);
    b->show();
    nav_btns_[key] = b;
    nav_text_[key] = to_q(title);
}

void SettingsPage::style_group_header(const Menu& m) {
    m.header->setText(to_q(" ") + m.title + (m.expanded ? to_q(" ▲") : to_q(" ▼")));
    const QString bg = m.expanded ? QStringLiteral("#F5F5F5") : QStringLiteral("transparent");
    const QString fg = m.expanded ? shell::theme_color() : QStringLiteral("#1F2937");
    m.header->setStyleSheet(QStringLiteral("QPushButton{border:none;background:%1;color:%2;text-align:left;"
                                           "padding-left:15px;}QPushButton:hover{background:#E0E0E0;}")
                                .arg(bg, fg));
}

// Folds or unfolds this one group and leaves the others and the shown tab alone. menus_.at()
// throws for an unknown key, so callers take it from menu_order_ or look it up first.
void SettingsPage::set_group_open(const std::string& group, bool open) {
    Menu& m = menus_.at(group);
    m.expanded = open;
    m.entries->setVisible(open);
    style_group_header(m);
}

// Handles a click on a group header; step() also calls it at the end of the build. A group that is
// not made yet is ignored, and closing a group leaves its tab on screen.
void SettingsPage::toggle_menu(const std::string& group) {
    auto it = menus_.find(group);
    if (it == menus_.end()) return;
    const bool open = !it->second.expanded;
    // One group open at most.
    if (open)
        for (const auto& g : menu_order_)
            if (g != group && menus_[g].expanded) set_group_open(g, false);
    set_group_open(group, open);
    // Moves to the group's first tab only if the shown tab belongs elsewhere: with "display_ui"
    // shown, opening "order" goes to "order_hw", while folding and reopening "display" stays on
    // "display_ui".
    if (open) {
        const auto& tabs = it->second.tabs;
        if (std::find(tabs.begin(), tabs.end(), current_view_) == tabs.end()) switch_tab(it->second.first);
    }
}

// Shows one tab and brings the sidebar, title and scroll position in line with it. It does not
// unfold the group an entry belongs to, so a caller coming from outside the sidebar opens that
// first, as on_show() does.
void SettingsPage::switch_tab(const std::string& key) {
    auto fit = frames_.find(key);
    if (fit == frames_.end()) return;
    // A single tab lies in no group, so an open group is folded when one is chosen; choosing an
    // entry leaves the groups alone.
    const bool single = !menus_.count(key) && (key == "hotkey" || key == "about");
    if (single)
        for (const auto& g : menu_order_)
            if (menus_[g].expanded) set_group_open(g, false);
    current_view_ = key;
    // Every button is restyled, not only the new one, because that is what clears the mark from
    // the button selected before. The 15px and 40px indents repeat those of create_standalone()
    // and create_group().
    for (auto& [k, b] : nav_btns_) {
        const bool is_single = k == "hotkey" || k == "about";
        QString bg = QStringLiteral("transparent");
        QString fg = is_single ? QStringLiteral("#1F2937") : QStringLiteral("#666");
        if (k == key) {
            bg = is_single ? shell::theme_color() : QStringLiteral("#E3F2FD");
            fg = is_single ? QStringLiteral("#FFFFFF") : shell::theme_color();
        }
        b->setStyleSheet(QStringLiteral("QPushButton{border:none;background:%1;color:%2;text-align:left;"
                                        "padding-left:%3px;}QPushButton:hover{background:#E0E0E0;}")
                             .arg(bg, fg, is_single ? QStringLiteral("15") : QStringLiteral("40")));
    }
    title_label_->setText(nav_text_[key]);
    for (auto& [k, f] : frames_) f->setVisible(k == key);
    // The tabs share one scroll area; without this a tab would open at the offset left by the one
    // before.
    scroll_->verticalScrollBar()->setValue(0);
}

// ---------------------------------------------------------------- staged build

void SettingsPage::fill_queue() {
    // The tab objects are made here, but their setup functions run later, when step() hands each
    // one its frame. The lambdas hold plain pointers, so the tab objects must outlive the queue.
    setup_queue_.clear();
    display_ = new DisplayTabs(*this);
    security_ = new SecurityTab(*this);
    hardware_ = new HardwareTab(*this);
    bag_ = new BagTab(*this);
    rules_ = new RulesTab(*this);
    checkout_ = new CheckoutTab(*this);
    line_pay_ = new LinePayInfoTab(*this);
    methods_ = new MethodsTab(*this);
    colors_ = new ColorsTab(*this);
    crm_ = new CrmTabs(*this);
    receipt_ = new ReceiptTab(*this);
    hotkey_ = new HotkeyTab(*this);
    about_ = new AboutTab(*this);
    barcode_ = new BarcodeTab(*this);
    backup_ = new BackupTab(*this);
    photo_ = new PhotoTab(*this);
    auto* label_tab = new LabelTab(*this);
    auto* sticker_tab = new StickerTab(*this);
    auto* oncreate_tab = new OnCreateTab(*this);
    // Children of the page; reached through findChild where needed.
    auto* line_uid = new LineUidTab(*this);
    auto* line_booking = new LineBookingTab(*this);
    auto* line_notify = new LineNotifyTab(*this);
    const std::map<std::string, Builder> builders = {
        {"display_brand", [this](QWidget* f) { display_->setup_display_brand(f); }},
        {"display_ui", [this](QWidget* f) { display_->setup_display_ui(f); }},
        {"display_security", [this](QWidget* f) { security_->setup_display_security(f); }},
        {"order_hw", [this](QWidget* f) { hardware_->setup_order_hw(f, port_choices_now()); }},
        {"order_bag", [this](QWidget* f) { bag_->setup_order_bag(f); }},
        {"order_rules", [this](QWidget* f) { rules_->setup_order_rules(f); }},
        {"order_pay", [this](QWidget* f) { checkout_->setup_order_pay(f); }},
        {"line_pay_info", [this](QWidget* f) { line_pay_->setup_line_pay_info(f); }},
        {"service_method", [this](QWidget* f) { methods_->setup_service_method(f); }},
        {"order_cp", [this](QWidget* f) { colors_->setup_order_cp(f); }},
        {"crm_grade", [this](QWidget* f) { crm_->setup_crm_grade(f); }},
        {"crm_tag", [this](QWidget* f) { crm_->setup_crm_tag(f); }},
        {"print_receipt", [this](QWidget* f) { receipt_->setup_print_receipt_settings(f); }},
        {"hotkey", [this](QWidget* f) { hotkey_->setup_hotkey_settings(f); }},
        {"about", [this](QWidget* f) { about_->setup_about(f); }},
        {"service_barcode", [this](QWidget* f) { barcode_->setup_service_barcode(f); }},
        {"backup_db", [this](QWidget* f) { backup_->setup_backup_db(f); }},
        {"backup_photo", [this](QWidget* f) { photo_->setup_backup_photo(f); }},
        {"print_label", [label_tab](QWidget* f) { label_tab->setup_print_label_settings(f); }},
        {"print_item_sticker", [sticker_tab](QWidget* f) { sticker_tab->setup_item_sticker_settings(f); }},
        {"print_oncreate", [oncreate_tab](QWidget* f) { oncreate_tab->setup_print_oncreate(f); }},
        {"line_uid", [line_uid](QWidget* f) { line_uid->setup_line_uid(f); }},
        {"line_booking", [line_booking](QWidget* f) { line_booking->setup_line_booking(f); }},
        {"line_notify", [line_notify](QWidget* f) { line_notify->setup_line_notify(f); }},
    };
    // The queue takes its order from build_order(), not from the map, which is sorted by key and
    // only serves the lookup. Each builder is copied into its step because the map ends with this
    // function.
    for (const auto& t : build_order()) {
        if (auto it = builders.find(t.key); it != builders.end()) {
            setup_queue_.push_back(Step{it->second, t.key});
            continue;
        }
        const QString title = to_q(t.title);
        const QString message = to_q(t.message);
        setup_queue_.push_back(
            Step{[this, title, message](QWidget* f) { setup_pending(f, title, message); }, t.key});
    }
    staged_done_ = false;
}

void SettingsPage::add_display_save_button(QWidget* frame) {
    display_->add_display_save_btn(frame);
}

std::optional<int64_t> SettingsPage::camera_choice_number() const {
    return hardware_->camera_number();
}

bool SettingsPage::save_order_tab_settings() {
    return hardware_->save_order_tab_settings();
}

std::optional<std::string> SettingsPage::payment_workflow_choice() const {
    return checkout_->workflow_choice();
}

// Also calls refresh_photo_space() 200 ms later, so that this work falls in a later turn of the
// event loop instead of lengthening this one. on_show() asks the LINE Pay tab directly and so does
// not start it.
void SettingsPage::refresh_lp_status() {
    line_pay_->refresh_lp_status();
    controller().timers().after(
        200, [this] { photo_->refresh_photo_space(); }, this);
}

void SettingsPage::run_builder(const std::string&, const Builder& builder, QWidget* frame) {
    builder(frame);
}

// Called by a builder while it runs, to leave part of its tab for a later step. step() queues what
// was pushed once the builder returns; a part pushed at another time is dropped, because step()
// clears the list before the next builder.
void SettingsPage::continue_build(Builder step) {
    pushed_.push_back(std::move(step));
}

// Starts the port listing on a worker, once. build_step() calls this every time, so the checks let
// it do nothing when a listing exists, the build is over or the hardware tab's first part has
// already left the queue.
void SettingsPage::start_port_listing() {
    if (ports_ || staged_done_) return;
    const bool waiting = std::any_of(setup_queue_.begin(), setup_queue_.end(),
                                     [](const Step& s) { return s.key == "order_hw" && !s.follow_up; });
    if (!waiting) return;
    ports_ = std::make_shared<PortListing>();
    // The worker holds the listing's own state, never the page or a widget.
    workers_.start([state = ports_, list = options_.list_serial_ports] {
        // Listed before the lock is taken: ports_listed() on the window's thread would otherwise
        // block for as long as the listing lasts.
        QStringList choices = HardwareTab::port_choices(list);
        {
            std::lock_guard lk(state->mu);
            state->choices = std::move(choices);
        }
        state->cv.notify_all();
    });
}

// Tells whether the worker has delivered. A wait of zero only looks; a longer one ends when the
// choices arrive or the time is up. Also false when no listing was started, as when ensure_built()
// does the whole build.
bool SettingsPage::ports_listed(std::chrono::milliseconds wait) const {
    if (!ports_) return false;
    std::unique_lock lk(ports_->mu);
    if (wait.count() > 0) ports_->cv.wait_for(lk, wait, [this] { return ports_->choices.has_value(); });
    return ports_->choices.has_value();
}

// Uses the worker's result if it has arrived, and otherwise lists on the calling thread without
// waiting for it. In the staged build step() has made sure of the result first; the direct listing
// serves ensure_built(), which can run before the worker is done or without one.
QStringList SettingsPage::port_choices_now() const {
    if (ports_) {
        std::lock_guard lk(ports_->mu);
        if (ports_->choices) return *ports_->choices;
    }
    return HardwareTab::port_choices(options_.list_serial_ports);
}

// Starts the printer listing on a worker, also once. No step is held back in the queue for it; the
// wait, if one is needed, happens in printer_choices().
void SettingsPage::start_printer_listing() {
    if (printers_ || staged_done_) return;
    printers_ = std::make_shared<PrinterListing>();
    workers_.start([state = printers_] {
        QStringList names;
        // An exception must not leave the thread, and `names` has to be set either way, because
        // printer_choices() waits for it with no time limit.
        try {
            names = shell::get_printers();
        } catch (...) {
            names.clear();  // listed again on the window's thread
        }
        {
            std::lock_guard lk(state->mu);
            state->names = std::move(names);
        }
        state->cv.notify_all();
    });
}

// An empty result is not taken as final: the printers are asked for again on the calling thread,
// which covers both a failed listing and one that found nothing. With no listing started, that is
// the only path.
QStringList SettingsPage::printer_choices() {
    if (printers_) {
        std::unique_lock lk(printers_->mu);
        // Never a second listing beside the worker's.
        printers_->cv.wait(lk, [this] { return printers_->names.has_value(); });
        if (!printers_->names->isEmpty()) return *printers_->names;
    }
    return shell::get_printers();
}

// One turn of the staged build, to be repeated until it returns false. True can also mean that
// nothing was built this time, because only the hardware tab is left and its ports are still being
// listed.
bool SettingsPage::build_step() {
    start_port_listing();
    start_printer_listing();
    return step(false);
}

// Finishes the build in one go. Passing true takes the steps strictly from the front of the queue,
// so the hardware tab does not wait for the worker.
void SettingsPage::ensure_built() {
    while (step(true)) {
    }
}

// Does one piece of work: a frame part while there are some, otherwise one tab step. Returns true
// while more calls are needed.
bool SettingsPage::step(bool list_ports_now) {
    if (!frame_parts_.empty()) {
        // Taken out of the queue before it runs, so a part that throws is not run a second time.
        auto part = std::move(frame_parts_.front());
        frame_parts_.pop_front();
        part();
        return true;
    }
    auto next = setup_queue_.begin();
    if (!list_ports_now) {
        // The hardware tab waits for its ports; the other tabs go first.
        next = std::find_if(setup_queue_.begin(), setup_queue_.end(), [this](const Step& s) {
            return s.key != "order_hw" || s.follow_up || ports_listed(std::chrono::milliseconds(0));
        });
        // Nothing else left: a short wait on this turn, the rest on later ones.
        if (next == setup_queue_.end() && !setup_queue_.empty() && ports_listed(std::chrono::milliseconds(4)))
            next = setup_queue_.begin();
    }
    // `next` is at the end when the only step left still waits for its ports; the call then builds
    // nothing and returns true below.
    if (next != setup_queue_.end()) {
        // Moved out and erased before the builder runs, so a failing step is not tried again and
        // the parts it pushes can go in ahead of the remaining tabs.
        Step s = std::move(*next);
        setup_queue_.erase(next);
        QWidget* frame = frames_.at(s.key);
        // Collects what this one builder pushes. With A and then B pushed, the loop below walks
        // backwards and puts B at the front, then A, which gives A, B and then the other tabs.
        pushed_.clear();
        try {
            if (s.follow_up)
                s.builder(frame);
            else
                run_builder(s.key, s.builder, frame);
            // The tab's next parts come before any other tab, in the order pushed.
            for (auto b = pushed_.rbegin(); b != pushed_.rend(); ++b)
                setup_queue_.push_front(Step{std::move(*b), s.key, true});
            built_[s.key] = pushed_.empty();
            pushed_.clear();
        } catch (const std::exception& e) {
            pushed_.clear();
            // The failed tab's waiting parts go too, as they would add to a frame whose widgets
            // are removed below. Steps of other tabs stay queued and the build goes on.
            std::erase_if(setup_queue_, [&](const Step& q) { return q.follow_up && q.key == s.key; });
            built_[s.key] = false;
            spdlog::error("設定頁「{}」分頁建立失敗: {}", s.key, e.what());
            // What the builder left half-made goes: the tab stays blank.
            for (QObject* c : frame->children())
                if (c->isWidgetType()) delete c;
        }
    }
    // Reached in the call that empties the queue, and the flag keeps it to one time. The stored
    // settings are loaded 100 ms later from a timer instead of adding to this last turn.
    if (setup_queue_.empty() && !staged_done_) {
        staged_done_ = true;
        toggle_menu("display");
        controller().timers().after(
            100, [this] { load_all_configs(); }, this);
    }
    return !setup_queue_.empty();
}

// False for an unknown key, for a tab whose first step has not run and for one whose building
// failed.
bool SettingsPage::tab_built(const std::string& key) const {
    auto it = built_.find(key);
    return it != built_.end() && it->second;
}

// ---------------------------------------------------------------- blocks

namespace {
// A wrapped message held to a width: its height is the one it needs at that
// width, so a line wrapped by the cap is not clipped in a wider window.
class CappedWrapLabel : public QLabel {
public:
    CappedWrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}
    // With a cap of 1000px and 1400px offered by the layout, QLabel would report the height for
    // 1400 although the text wraps at 1000 and may need more lines; min(1400, 1000) asks for the
    // width really used. Below the cap the offered width passes unchanged.
    int heightForWidth(int w) const override { return QLabel::heightForWidth(std::min(w, maximumWidth())); }
};
}  // namespace

// Builds the blue hint box. If `parent` has a layout, the box is added to it inside a widget that
// carries the outer margins; if not, the caller has to place the returned block. Either way Qt
// deletes it together with `parent`.
QFrame* SettingsPage::create_info_block(QWidget* parent, const QString& title, const QString& message) {
    auto* block = new QFrame(parent);
    block->setObjectName(QStringLiteral("info_block"));
    block->setStyleSheet(QStringLiteral("#info_block{background:#E8F4FD;border-radius:8px;}"));
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(15, 12, 15, 12);
    auto* row = new QHBoxLayout();
    auto* icon = new QLabel(block);
    icon->setPixmap(shell::get_local_emoji(QStringLiteral("💡"), 18));
    row->addWidget(icon);
    auto* t = shell::plain_label(to_q(" ") + title, block, QStringLiteral("color:#0D47A1;"));
    t->setObjectName(QStringLiteral("info_title"));
    t->setFont(font_of(shell::FONT_BOLD));
    row->addWidget(t);
    row->addStretch(1);
    v->addLayout(row);
    auto* m = new CappedWrapLabel(message, block);
    // Plain text, so a character such as < in a message is shown as written and not read as
    // markup.
    m->setTextFormat(Qt::PlainText);
    m->setStyleSheet(QStringLiteral("color:#1565C0;"));
    m->setObjectName(QStringLiteral("info_message"));
    m->setFont(font_of(shell::FONT_M));
    shell::wrap_text(m);
    m->setMaximumWidth(1000);
    m->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    v->addWidget(m);
    if (auto* lay = parent->layout()) {
        auto* wrap = new QWidget(parent);
        auto* wl = new QVBoxLayout(wrap);
        wl->setContentsMargins(10, 10, 10, 20);
        wl->addWidget(block);
        lay->addWidget(wrap);
    }
    return block;
}

// Builds a white card with a heading and returns the card and its content frame. Widgets belong in
// the second, whose layout is already set; the first stands for the card as a whole. Placement
// follows the same rule as create_info_block().
std::pair<QFrame*, QFrame*> SettingsPage::create_card(QWidget* parent, const QString& title,
                                                      const QString& image) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("settings_card"));
    card->setStyleSheet(
        QStringLiteral("#settings_card{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(0, 15, 0, 0);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(20, 0, 20, 0);
    if (!image.isEmpty()) {
        auto* icon = new QLabel(card);
        icon->setPixmap(shell::get_local_emoji(image, 20));
        row->addWidget(icon);
    }
    auto* t =
        shell::plain_label(image.isEmpty() ? title : to_q(" ") + title, card, QStringLiteral("color:#333;"));
    t->setObjectName(QStringLiteral("card_title"));
    t->setFont(shell::shop_font(16, true));
    row->addWidget(t);
    row->addStretch(1);
    v->addLayout(row);
    auto* content = new QFrame(card);
    content->setObjectName(QStringLiteral("card_content"));
    content->setStyleSheet(QStringLiteral("#card_content{background:transparent;border:none;}"));
    auto* cl = new QVBoxLayout(content);
    cl->setContentsMargins(20, 10, 20, 15);
    v->addWidget(content);
    if (auto* lay = parent->layout()) {
        auto* wrap = new QWidget(parent);
        auto* wl = new QVBoxLayout(wrap);
        wl->setContentsMargins(10, 0, 10, 20);
        wl->addWidget(card);
        lay->addWidget(wrap);
    }
    return {card, content};
}

void SettingsPage::setup_pending(QWidget* parent, const QString& title, const QString& message) {
    create_info_block(parent, title, message);
    auto* notice = shell::plain_label(to_q(PENDING_NOTICE), parent, QStringLiteral("color:#6B7280;"));
    notice->setObjectName(QStringLiteral("pending_notice"));
    notice->setFont(font_of(shell::FONT_M));
    notice->setAlignment(Qt::AlignCenter);
    notice->setMinimumHeight(120);
    parent->layout()->addWidget(notice);
}

void SettingsPage::safe_focus() {
    setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------- settings access

Json SettingsPage::read_json_safe() const {
    // Any status but ok gives an empty object, so callers cannot tell an unreadable file from an
    // empty one. Code that needs the difference calls read_ui_settings_checked() itself, as
    // load_ui_config() does.
    SettingsRead r = read_ui_settings_checked();
    if (r.status != SettingsReadStatus::ok) return Json::object();
    return std::move(r.data);
}

// Applies `change` through update_ui_settings() and, on success, hands the resulting object to
// `written` unless that is null. On failure `written` stays as it was and the reason is logged;
// telling the user is left to the caller.
bool SettingsPage::write_json_safe(const std::function<void(Json&)>& change, Json* written) {
    Json out;
    const bool ok = update_ui_settings([&](Json& obj) {
        change(obj);
        out = obj;
    });
    if (!ok) {
        // The bool does not say why the save failed, so the file is read once more to tell an
        // unreadable file from a failed write. Only the log text depends on this.
        const bool damaged = read_ui_settings_checked().status == SettingsReadStatus::unreadable;
        spdlog::error("設定存檔失敗(設定沒有被儲存): {}",
                      damaged ? "設定檔無法讀取,保留原檔" : "設定檔寫入失敗");
        return false;
    }
    if (written) *written = std::move(out);
    return true;
}

// Wraps write_json_safe() with the toasts the user sees. An empty `confirm` leaves out the success
// toast, but a failure is shown in every case.
bool SettingsPage::save_tab(const std::function<void(Json&)>& change, const QString& confirm,
                            bool to_print_settings) {
    Json written;
    if (!write_json_safe(change, &written)) {
        shell::show_toast(this, to_q(SAVE_FAILED_TOAST), 2500);
        return false;
    }
    // The controller gets the whole object just saved, not only this tab's part, and keeps its old
    // one when the save failed.
    if (to_print_settings) controller().print_settings = written;
    if (!confirm.isEmpty()) shell::show_toast(this, confirm);
    return true;
}

// ---------------------------------------------------------------- load and show

void SettingsPage::load_all_configs() {
    // Each loader on its own: one that fails leaves the others to fill their tabs.
    const std::pair<const char*, void (SettingsPage::*)()> loaders[] = {
        {"load_ui_config", &SettingsPage::load_ui_config},
        {"load_backup_config", &SettingsPage::load_backup_config},
        {"load_crm_config", &SettingsPage::load_crm_config},
        {"load_order_rules", &SettingsPage::load_order_rules},
        {"load_topup_bonus", &SettingsPage::load_topup_bonus},
        {"load_condition_tags", &SettingsPage::load_condition_tags},
    };
    for (const auto& [name, fn] : loaders) {
        try {
            (this->*fn)();
        } catch (const std::exception& e) {
            spdlog::error("設定頁載入失敗 {}: {}", name, e.what());
        }
    }
}

void SettingsPage::load_ui_config() {
    const SettingsRead read = read_ui_settings_checked();
    // Gets the raw result with its status, before the next line turns an unreadable file into an
    // empty object.
    display_->remember_stored(read);
    const Json s = read.status == SettingsReadStatus::ok ? read.data : Json::object();
    // Each step on its own: a field that cannot be shown leaves the others.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"brand", [&] { display_->load_brand(s); }},
        {"bag_wash",
         [&] {
             // Set on the page first, because load_switch() is given no value of its own.
             bag_wash_mode = settings::get(s, settings::ENABLE_BAG_WASH);
             bag_->load_switch();
         }},
        {"workflow", [&] { checkout_->load_workflow(settings::get(s, settings::PAYMENT_WORKFLOW)); }},
        {"camera", [&] { hardware_->load_camera(s); }},
        {"scanner", [&] { hardware_->load_scanner(s); }},
        {"interface", [&] { display_->load_interface(s); }},
        {"security", [&] { security_->load(s); }},
        {"receipt_store", [&] { receipt_->load(s); }},
        {"photo", [&] { photo_->load(s); }},
    };
    for (const auto& [name, step] : steps) {
        try {
            step();
        } catch (const std::exception& e) {
            spdlog::warn("設定頁載入欄位失敗 {}: {}", name, e.what());
        }
    }
}

void SettingsPage::load_backup_config() {
    backup_->load_backup_config();
}
void SettingsPage::load_crm_config() {
    crm_->load_crm_config();
}
void SettingsPage::load_order_rules() {
    rules_->load_order_rules();
}
void SettingsPage::load_topup_bonus() {
    checkout_->load_topup_bonus();
}
void SettingsPage::load_condition_tags() {
    colors_->on_show();
    // Reads the file again instead of sharing the result of load_ui_config(), so this loader does
    // not depend on that one having worked.
    colors_->load_condition_tags(read_json_safe());
}

// Brings the page back to its starting state at each showing: the stored settings are loaded
// again, and the view returns to the brand tab whichever one was left open.
void SettingsPage::on_show() {
    load_all_configs();
    security_->on_show();
    bag_->refresh_bag_types();
    checkout_->refresh_payment_methods();
    // The status follows the methods: the tab reads them at every showing.
    line_pay_->refresh_lp_status();
    // The display group open, every other closed; then the brand tab.
    for (const auto& g : menu_order_) set_group_open(g, g == "display");
    // The groups are set above because switch_tab() does not unfold them. If the tab frames are
    // not made yet, this call does nothing.
    switch_tab("display_brand");
}

// ---------------------------------------------------------------- lookups

bool SettingsPage::menu_expanded(const std::string& group) const {
    auto it = menus_.find(group);
    return it != menus_.end() && it->second.expanded;
}

QString SettingsPage::header_title() const {
    return title_label_->text();
}

// Null for an unknown key, and for a valid one until build_tab_frames() has run, so callers during
// a staged build must check.
QWidget* SettingsPage::tab_frame(const std::string& key) const {
    auto it = frames_.find(key);
    return it == frames_.end() ? nullptr : it->second;
}

// Null for keys such as "order", which have a group header and no button here; "hotkey" and
// "about" are the other way round.
QPushButton* SettingsPage::nav_button(const std::string& key) const {
    auto it = nav_btns_.find(key);
    return it == nav_btns_.end() ? nullptr : it->second;
}

QPushButton* SettingsPage::group_header(const std::string& group) const {
    auto it = menus_.find(group);
    return it == menus_.end() ? nullptr : it->second.header;
}

}  // namespace tw::ui
