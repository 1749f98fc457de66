/*
 * Turns three shell hooks into a status light, a stored database text and a panel that explains
 * both to staff. The hooks find one Diagnostics object per app through of(), which makes it on
 * first use, so the status text lasts between calls. The light and the panel each ask the portal
 * anew whether it runs, and an exception there counts as not running. The panel is built once from
 * the state of that moment: the database card from the stored text, the portal card either with
 * repair hints and a retry button or with the address, QR code and certificate note that
 * portal_address() works out.
 */
#include "shell/diagnostics.h"

#include <spdlog/spdlog.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "net/local_ip.h"
#include "net/neighbours.h"
#include "shell/barcodes.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/nav_bar.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/settings_table.h"

namespace tw::shell {
namespace {

// The first `n` characters of UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
    // Steps by whole characters, so a cut never splits one: the lead byte tells the length, below
    // 0x80 one byte, below 0xE0 two, below 0xF0 three, else four. With n = 2, "A憑證" gives i = 1,
    // then 4, and the first four bytes are returned.
    size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++count;
    }
    // A last character whose bytes are incomplete can push i past the end, hence the min.
    return s.substr(0, std::min(i, s.size()));
}

// Plain text keeps Qt from reading markup in what is shown; the certificate note, for one, can
// carry an error message from elsewhere.
QLabel* text_label(QWidget* parent, const QString& text, const QString& style = {}) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    wrap_text(l);
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}

QLabel* emoji_title(QWidget* parent, const QString& emoji, const QString& text, int px,
                    const QString& style) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(style);
    ui_emoji::set_text_with_image(l, text, get_local_emoji(emoji, px));
    return l;
}

QFrame* card(QWidget* parent, const char* name) {
    auto* f = new QFrame(parent);
    // The name doubles as the style sheet's selector: with "#name" the background and border stay
    // on the frame, where a bare rule would also reach the labels inside it.
    f->setObjectName(QString::fromLatin1(name));
    f->setStyleSheet(QStringLiteral("#%1{background:#F9FAFB;border:1px solid #E5E7EB;border-radius:8px;}")
                         .arg(QString::fromLatin1(name)));
    return f;
}

QString color_of(const std::string& c) {
    return to_q(c);
}

}  // namespace

// Picks what phones are told to open. The LAN address is the answer unless a host name is set and
// the portal serves with a "trusted" certificate. In the other cases with a host name the address
// stays on the LAN and only the note differs: certificate obtained but not yet served, last
// attempt failed, or still being applied for.
PortalAddress portal_address(const std::string& scheme, int port, const std::string& lan,
                             const std::string& host, const std::string& cert_kind, bool has_cert,
                             const std::string& last_error) {
    PortalAddress a;
    const std::string p = std::to_string(port);
    a.url = scheme + "://" + lan + ":" + p;
    // Without a host name the certificate arguments are not looked at, and note and backup_url
    // stay empty.
    if (host.empty()) return a;
    if (cert_kind == "trusted") {
        // Saved before url is overwritten, so the LAN address lives on as the backup. The new
        // address is https whatever `scheme` says, with the same port.
        a.backup_url = a.url;
        a.url = "https://" + host + ":" + p;
        a.host_shown = true;
        a.note = "🔒 已啟用正式憑證：手機不會再跳安全警告，Android 可一鍵安裝為 App。";
    } else if (has_cert) {
        // Reached when a certificate exists but the portal's kind is not "trusted"; has_cert is
        // tested before last_error, so an old error is not shown once there is a certificate.
        a.note = "🔒 已取得正式憑證，重新開啟本程式後就會生效。";
    } else if (!last_error.empty()) {
        // The error is cut to 40 characters, not bytes, as it may hold Chinese text.
        a.note = "⏳ 正式憑證尚未取得（" + first_chars(last_error, 40) + "），暫時仍會跳安全警告。";
    } else {
        a.note = "⏳ 正在申請正式憑證，取得後手機就不會再跳安全警告。";
    }
    return a;
}

// The app is the Qt parent and so deletes this object. The database text starts as normal, before
// the store has reported anything.
Diagnostics::Diagnostics(LaundryApp& app) : QObject(&app), app_(app), db_status_(to_q("● DB 正常")) {
    setObjectName(QStringLiteral("diagnostics"));
}

Diagnostics& Diagnostics::of(LaundryApp& app) {
    // Looked up by the object name the constructor sets; a changed name there would make each call
    // create another object and lose the stored status.
    if (auto* d = app.findChild<Diagnostics*>(QStringLiteral("diagnostics"), Qt::FindDirectChildrenOnly))
        return *d;
    return *new Diagnostics(app);
}

std::string Diagnostics::get_local_ip() {
    return net::probe_local_ip("10.255.255.255", 1, "127.0.0.1");
}

// Nothing is kept here: the light and the retry button each ask for the setting when they need it.
bool Diagnostics::mobile_access_enabled() {
    return settings::get(read_ui_settings(), settings::MOBILE_ACCESS_ENABLED);
}

// A status other than the two named leaves the last text standing. Only the stored text changes; a
// panel already open keeps the label it was built with.
void Diagnostics::update_cloud_status(const std::string& status) {
    if (status == "online")
        db_status_ = to_q("● DB 正常");
    else if (status == "syncing")
        db_status_ = to_q("● DB 備份中");
}

void Diagnostics::monitor_pwa_server() {
    bool running = false;
    try {
        auto portal = net::neighbours::portal();
        // portal() may give null, which counts as not running.
        running = portal && portal->running();
    } catch (const std::exception& e) {
        spdlog::warn("檢查手機端伺服器狀態失敗: {}", e.what());
    }
    const auto& t = config::theme();
    // The setting is tested before the running state, so a portal that is off by choice shows grey
    // and not the warning colour.
    if (!mobile_access_enabled())
        app_.nav().set_status_light(to_q("● 手機連線未啟用"), QStringLiteral("#999999"));
    else if (running)
        app_.nav().set_status_light(to_q("● PWA 運行中"), color_of(t.SUCCESS_COLOR));
    else
        app_.nav().set_status_light(to_q("● PWA 異常"), color_of(t.WARN_COLOR));
}

void Diagnostics::show_server_diagnostics() {
    // One panel at a time: while the popup exists it is brought forward as it is, not rebuilt.
    // panel_ is a QPointer and turns null when the popup is destroyed, so the next call builds a
    // new one.
    if (panel_) {
        panel_->show();
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    const auto& t = config::theme();
    auto* pop = new BasePopup(&app_, to_q("系統診斷與連線指南"), 580, 720);
    pop->setObjectName(QStringLiteral("diagnostics_panel"));
    panel_ = pop;
    auto* lay = new QVBoxLayout(pop->body_frame());
    lay->addWidget(emoji_title(pop->body_frame(), QStringLiteral("🛠️"), to_q(" 伺服器與系統診斷中心"),
                               28,
                               QStringLiteral("font-family:'%1';font-size:20pt;font-weight:bold;color:%2;")
                                   .arg(to_q(shell::FONT_FAMILY), color_of(t.THEME_COLOR))));
    auto* scroll = new QScrollArea(pop->body_frame());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("diag_inner"));
    inner->setStyleSheet(QStringLiteral("#diag_inner{background:#FFFFFF;}"));
    auto* col = new QVBoxLayout(inner);
    col->setSpacing(12);

    // The database card.
    auto* dbc = card(inner, "db_card");
    auto* dbl = new QVBoxLayout(dbc);
    dbl->addWidget(emoji_title(dbc, QStringLiteral("🗄️"), to_q(" 核心資料庫 (Database)"), 20,
                               QStringLiteral("font-size:14pt;font-weight:bold;color:#1F2937;")));
    // The colour follows the wording: a text containing "正常" is green, anything else amber. A
    // change to the texts in update_cloud_status() must keep that word for the good state.
    auto* st = text_label(
        dbc, to_q("當前狀態: ") + db_status_,
        QStringLiteral("font-weight:bold;color:%1;")
            .arg(db_status_.contains(to_q("正常")) ? color_of(t.SUCCESS_COLOR) : QStringLiteral("#FFC107")));
    st->setObjectName(QStringLiteral("db_status"));
    dbl->addWidget(st);
    dbl->addWidget(text_label(dbc, to_q("實際用途：負責儲存所有訂單、顧客與帳務等核心資料。")));
    dbl->addWidget(text_label(dbc,
                              to_q("⚠️ "
                                   "警告：若此處亮起紅燈顯示異常，請立即暫停建立新訂單，以防資料遺失！"),
                              QStringLiteral("color:#C62828;")));
    col->addWidget(dbc);

    // The portal card.
    auto* pc = card(inner, "portal_card");
    auto* pl = new QVBoxLayout(pc);
    pl->addWidget(emoji_title(pc, QStringLiteral("📱"), to_q(" 行動助理伺服器 (PWA)"), 20,
                              QStringLiteral("font-size:14pt;font-weight:bold;color:#1F2937;")));
    build_portal_card(pc, pl);
    col->addWidget(pc);
    col->addStretch(1);
    scroll->setWidget(inner);
    lay->addWidget(scroll, 1);

    // The button's action holds a guarded pointer, so it does nothing if the popup is already
    // gone.
    QPointer<BasePopup> self(pop);
    pop->add_button_bar({ButtonDef(
                            to_q("關閉面板"),
                            [self] {
                                if (self) self->close();
                            },
                            QStringLiteral("primary"), {}, 120, 40)},
                        QStringLiteral("center"));
    pop->show();
}

// Fills the portal card with one of two layouts, chosen by whether the portal runs at this moment;
// nothing here updates the card later.
void Diagnostics::build_portal_card(QWidget* pc, QVBoxLayout* pl) {
    const auto& t = config::theme();
    auto portal = net::neighbours::portal();
    bool running = false;
    try {
        running = portal && portal->running();
    } catch (const std::exception& e) {
        spdlog::warn("檢查手機端伺服器狀態失敗: {}", e.what());
    }
    // Also taken when mobile access is switched off in the settings; the retry button then
    // explains that through try_restart().
    if (!running) {
        auto* st = text_label(pc, to_q("當前狀態: ● 異常 / 未啟動"),
                              QStringLiteral("font-weight:bold;color:%1;").arg(color_of(t.WARN_COLOR)));
        st->setObjectName(QStringLiteral("portal_status"));
        pl->addWidget(st);
        pl->addWidget(text_label(pc, to_q("實際用途：負責處理手機連線。若異常將無法使用手機拍照上傳。")));
        pl->addWidget(text_label(
            pc,
            to_q(
                "✨ 安心提示：此伺服器異常【不影響】電腦主機的打單與結帳作業，電腦端仍可正常使用外接鏡頭。")));
        auto* box = new QFrame(pc);
        box->setObjectName(QStringLiteral("repair_box"));
        box->setStyleSheet(QStringLiteral("#repair_box{background:#FFF3E0;border-radius:6px;}"));
        auto* bl = new QVBoxLayout(box);
        bl->addWidget(
            text_label(box, to_q("修復建議 (針對手機無法連線)："), QStringLiteral("font-weight:bold;")));
        bl->addWidget(text_label(box, to_q("1. 防火牆阻擋：請確認系統防火牆允許本程式通過。")));
        bl->addWidget(text_label(box, to_q("2. 網路異常：請確認電腦已連線至 Wi-Fi 或處於正常網段。")));
        bl->addWidget(
            text_label(box, to_q("3. 連接埠被佔用：請關閉其他使用相同連接埠的程式後，再按下方按鈕重試。")));
        pl->addWidget(box);
        // The button belongs to the panel and this object to the app, so the click checks that
        // this object still exists.
        QPointer<Diagnostics> me(this);
        auto* retry = make_button(
            pc, to_q("嘗試重新啟動 PWA 伺服器"), QStringLiteral("default"), QStringLiteral("md"), {},
            [me] {
                if (me) me->try_restart();
            },
            0, ButtonOptions{to_q("#FFF3E0"), color_of(t.WARN_COLOR), to_q("#FFE0B2"), {}, {}, {}});
        retry->setObjectName(QStringLiteral("restart_portal"));
        pl->addWidget(retry);
        return;
    }

    // From here on portal is not null: running can only be true when it was set.
    auto* st = text_label(
        pc, to_q("當前狀態: 🟢 運行中 (Port: " + std::to_string(portal->actual_port()) + ")"),
        QStringLiteral("font-weight:bold;color:%1;").arg(color_of(t.SUCCESS_COLOR)));
    st->setObjectName(QStringLiteral("portal_status"));
    pl->addWidget(st);
    pl->addWidget(
        text_label(pc, to_q("實際用途：提供區域網路伺服器，讓員工可以透過手機進行拍照上傳與庫存盤點。")));

    const std::string lan = get_local_ip();
    // Worked out first with no host name, so that if the host or certificate lookup below throws,
    // the card still has a LAN address to show.
    PortalAddress addr = portal_address(portal->scheme(), portal->actual_port(), lan, "", "", false, "");
    try {
        auto host_src = net::neighbours::host_name();
        const std::string host = host_src ? host_src->hostname() : std::string();
        net::neighbours::CertStatus cs;
        // The keeper is asked only when there is a host name, since portal_address() ignores the
        // certificate without one. With no keeper, cs keeps its defaults.
        if (!host.empty())
            if (auto keeper = net::neighbours::cert_keeper()) cs = keeper->status();
        addr = portal_address(portal->scheme(), portal->actual_port(), lan, host, portal->cert_kind(),
                              cs.has_cert, cs.last_error);
    } catch (const std::exception& e) {
        spdlog::warn("讀取憑證狀態失敗(不影響連線):{}", e.what());
    }

    auto* box = new QFrame(pc);
    box->setObjectName(QStringLiteral("address_box"));
    box->setStyleSheet(QStringLiteral("#address_box{background:#FFFFFF;border-radius:6px;}"));
    auto* bl = new QVBoxLayout(box);
    bl->setAlignment(Qt::AlignHCenter);
    auto* head = text_label(box, to_q("手機端遠端連線入口"),
                            QStringLiteral("font-weight:bold;color:%1;").arg(color_of(t.THEME_COLOR)));
    head->setAlignment(Qt::AlignCenter);
    bl->addWidget(head);
    auto* qr = new QLabel(box);
    qr->setObjectName(QStringLiteral("portal_qr"));
    qr->setAlignment(Qt::AlignCenter);
    const QImage img = make_qr_image(addr.url, 6, 2);
    // A failed QR code does not stop the card: the address below it can still be typed by hand.
    if (img.isNull()) {
        qr->setText(to_q("QR Code 無法產生，請直接輸入下方網址"));
        qr->setStyleSheet(QStringLiteral("color:#C62828;"));
    } else {
        qr->setPixmap(QPixmap::fromImage(img));
    }
    bl->addWidget(qr);
    auto* url =
        text_label(box, to_q(addr.url), QStringLiteral("font-size:16pt;font-weight:bold;color:#1565C0;"));
    url->setObjectName(QStringLiteral("portal_url"));
    url->setAlignment(Qt::AlignCenter);
    url->setCursor(Qt::PointingHandCursor);
    bl->addWidget(url);
    if (!addr.note.empty()) {
        auto* note =
            text_label(box, to_q(addr.note),
                       QStringLiteral("color:%1;")
                           .arg(addr.host_shown ? QStringLiteral("#2E7D32") : QStringLiteral("#E65100")));
        note->setObjectName(QStringLiteral("cert_note"));
        note->setFixedWidth(330);
        bl->addWidget(note, 0, Qt::AlignHCenter);
    }
    const QString guide_style = QStringLiteral("color:#E65100;");
    for (const char* line : {"📍 連線指南：", "1. 請確保您的手機與此台電腦連接在「同一個 Wi-Fi 網路」下。",
                             "2. 打開手機相機掃描上方 QR Code，或直接在瀏覽器輸入上述網址。",
                             "3. 建議將該網頁加入手機「主畫面」或「書籤」，未來即可一鍵開啟！",
                             "💡 您可以隨時離開電腦座位，在倉庫或店面各角落使用手機進行作業。"})
        bl->addWidget(text_label(box, to_q(line), guide_style));
    // Filled only when the host name took the main place, so the LAN address is not shown twice.
    if (!addr.backup_url.empty()) {
        auto* backup = text_label(box, to_q("🆘 店裡網路中斷時的備用網址：" + addr.backup_url), guide_style);
        backup->setObjectName(QStringLiteral("backup_url"));
        bl->addWidget(backup);
    }
    pl->addWidget(box);
}

// Three hurdles in order: the setting must be on, a portal must be there, and start() must not
// throw. Each ends with its own message, and the portal is not touched while the setting is off.
void Diagnostics::try_restart() {
    if (!mobile_access_enabled()) {
        new UnifiedDialog(
            panel_ ? static_cast<QWidget*>(panel_.data()) : &app_, to_q("尚未啟用手機連線"),
            to_q("手機 / 遠端連線目前為關閉狀態(預設關閉)。\n\n"
                 "請至「設定 → 安全與權限防護」開啟「啟用手機 / 遠端連線」，\n啟用前需先設定一組密碼。"),
            QStringLiteral("info"));
        return;
    }
    // Messages stand over the panel while it exists, else over the main window.
    QWidget* over = panel_ ? static_cast<QWidget*>(panel_.data()) : &app_;
    auto portal = net::neighbours::portal();
    if (!portal) {
        show_toast(over, to_q("此功能尚未開放,敬請期待"));
        return;
    }
    try {
        portal->start(app_.db.get());
    } catch (const std::exception& e) {
        new UnifiedDialog(over, to_q("啟動失敗"), to_q("無法啟動模組：") + to_q(e.what()),
                          QStringLiteral("error"));
        return;
    }
    // The toast says only that the start was requested; whether the portal then runs is not
    // checked here.
    show_toast(over, to_q("已發送重啟指令，請稍候觀察狀態變化。"));
    // The panel's portal card would go on showing the state from before the restart, so the panel
    // is closed after a short wait. The copy is guarded because staff may close it first.
    QPointer<BasePopup> panel = panel_;
    if (panel)
        app_.timers().after(
            2000,
            [panel] {
                if (panel) panel->close();
            },
            panel.data());
}

// The hooks capture nothing: each gets the app and finds the object through of(), so whichever
// fires first creates it.
void install_diagnostics(ShellHooks& hooks) {
    hooks.on_status = [](LaundryApp& app, const std::string& status) {
        Diagnostics::of(app).update_cloud_status(status);
    };
    hooks.portal_status_light = [](LaundryApp& app) { Diagnostics::of(app).monitor_pwa_server(); };
    hooks.show_server_diagnostics = [](LaundryApp& app) { Diagnostics::of(app).show_server_diagnostics(); };
}

}  // namespace tw::shell
