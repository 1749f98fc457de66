/*
 * Builds the settings card that connects the shop's LINE channels to a relay server, and saves
 * what is typed there. The connection box is built at once; queued parts then add the sections and
 * the two collecting panels, and last load the stored values into them. refresh_state decides from
 * the stored connection what is visible: without one, only the connection editor. Saves that reach
 * the relay go through line_save_async, which pushes on a worker and reports back on the page's
 * thread. The connection is stored after its push has succeeded, the channel keys before theirs.
 */
#include "ui/settings/line_uid_tab.h"

#include <spdlog/spdlog.h>

#include <QClipboard>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "net/relay_client.h"
#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/print_draw.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/settings_blocks.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

constexpr const char* UID_BLUE = "#1D4ED8";
constexpr const char* GREEN = "#15803D";
constexpr const char* UID_RED = "#B91C1C";

QFont fixed_font() {
    QFont f(QStringLiteral("Consolas"), 12);
    // Where the named font is not installed, the hint makes Qt pick another monospaced one.
    f.setStyleHint(QFont::Monospace);
    return f;
}

QLabel* grey_text(QWidget* parent, QVBoxLayout* lay, const QString& text, const char* color = "#6B7280") {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color:%1;").arg(QString::fromLatin1(color)));
    l->setFont(shell::shop_font(12, false));
    shell::wrap_text(l);
    lay->addWidget(l);
    return l;
}

void badge(QWidget* parent, QVBoxLayout* lay, const QString& title, const char* color) {
    auto* b =
        shell::plain_label(QStringLiteral("  ") + title + QStringLiteral("  "), parent,
                           QStringLiteral("color:#FFFFFF;background:%1;border-radius:6px;padding:0 4px;")
                               .arg(QString::fromLatin1(color)));
    b->setFont(shell::shop_font(13, true));
    b->setFixedHeight(26);
    auto* row = new QHBoxLayout();
    row->addWidget(b);
    // The stretch keeps the coloured badge as wide as its title instead of the whole row.
    row->addStretch(1);
    lay->addSpacing(10);
    lay->addLayout(row);
}

// Label above, a masked entry and "顯示" / "隱藏".
QLineEdit* masked_entry(QWidget* parent, QVBoxLayout* lay, const QString& label, const QString& name,
                        bool masked = true, int width = 460) {
    auto* l = shell::plain_label(label, parent, QStringLiteral("color:#374151;"));
    l->setFont(shell::shop_font(12, true));
    lay->addWidget(l);
    auto* row = new QHBoxLayout();
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setFixedWidth(width);
    e->setMinimumHeight(32);
    row->addWidget(e);
    if (masked) {
        e->setEchoMode(QLineEdit::Password);
        auto* show =
            shell::make_button(parent, to_q("顯示"), QStringLiteral("default"), QStringLiteral("sm"));
        show->setObjectName(name + QStringLiteral("_show"));
        show->setFixedWidth(52);
        // The entry is the context object, so the connection ends with it. The button's text names
        // what the next click will do, not the present state.
        QObject::connect(show, &QPushButton::clicked, e, [e, show] {
            const bool hidden = e->echoMode() == QLineEdit::Password;
            e->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
            show->setText(to_q(hidden ? "隱藏" : "顯示"));
        });
        row->addWidget(show);
    }
    row->addStretch(1);
    lay->addLayout(row);
    return e;
}

QPushButton* save_button(QWidget* parent, const char* text, const QString& name, std::function<void()> fn) {
    auto* b = shell::make_button(parent, to_q(text), QStringLiteral("primary"), QStringLiteral("sm"),
                                 QString(), std::move(fn), 170, shell::ButtonOptions{{}, {}, {}, 36, {}, {}});
    b->setObjectName(name);
    return b;
}

// The button with its status label to the right.
QLabel* action_row(QWidget* parent, QVBoxLayout* lay, QPushButton* button, const QString& status_name) {
    auto* row = new QHBoxLayout();
    row->addWidget(button);
    // Starts empty; set_status later gives it text and colour together.
    auto* status = shell::plain_label(QString(), parent);
    status->setObjectName(status_name);
    status->setFont(shell::shop_font(12, true));
    shell::wrap_text(status);
    row->addWidget(status, 1);
    lay->addLayout(row);
    return status;
}

void style_selector(QPushButton* b, bool chosen) {
    const shell::ButtonColors c = shell::get_semantic_button_colors(QStringLiteral("primary"));
    // The foreground colour is used twice, for the text and for the border of the chosen button.
    const QString css = chosen ? QStringLiteral(
                                     "QPushButton{background:%1;color:%2;border:1px solid %2;"
                                     "border-radius:8px;font-weight:bold;}")
                                     .arg(c.bg, c.fg)
                               : QStringLiteral(
                                     "QPushButton{background:#FFFFFF;color:#374151;border:1px solid "
                                     "#D1D5DB;border-radius:8px;font-weight:bold;}");
    b->setStyleSheet(css);
}

QWidget* panel(QWidget* parent, const QString& name, const char* bg, const char* border) {
    auto* p = new QFrame(parent);
    p->setObjectName(name);
    // The style is tied to the object name, which keeps the panel's background and border off the
    // entries inside it.
    p->setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:8px;}")
                         .arg(name, QString::fromLatin1(bg), QString::fromLatin1(border)));
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(15, 12, 15, 12);
    v->setSpacing(6);
    return p;
}

// A widget that does not exist reads as empty, so the save methods treat it like an entry left
// blank.
QString trimmed(const QPointer<QLineEdit>& e) {
    return e ? e->text().trimmed() : QString();
}

// A missing key and a value that is no string both give empty text, so callers need to test for
// emptiness only.
std::string cfg_text(const net::RelayJson& cfg, const char* key) {
    auto it = cfg.find(key);
    return it != cfg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Builds a field with a copy button. The address itself is kept in the field's "address" property,
// which set_copy_address fills, and copying reads it from there, so text typed into the field
// never reaches the clipboard. An empty label adds no label, and a width of 0 or less lets the
// field fill the row.
CopyRow make_copy_row(QWidget* parent, QVBoxLayout* into, const QString& label, const QString& name,
                      bool white, int width) {
    CopyRow r;
    if (!label.isEmpty()) {
        auto* l = shell::plain_label(label, parent, QStringLiteral("color:#374151;"));
        l->setFont(shell::shop_font(12, true));
        into->addWidget(l);
    }
    r.row = new QWidget(parent);
    auto* h = new QHBoxLayout(r.row);
    h->setContentsMargins(0, 0, 0, 0);
    r.field = new QLineEdit(r.row);
    r.field->setObjectName(name);
    r.field->setFont(fixed_font());
    r.field->setMinimumHeight(32);
    r.field->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:#4B5563;border:1px solid #D1D5DB;"
                                          "border-radius:4px;padding:2px 6px;}")
                               .arg(white ? QStringLiteral("#FFFFFF") : QStringLiteral("#F3F4F6")));
    if (width > 0) r.field->setFixedWidth(width);
    // A fixed field gets no stretch of its own; the empty stretch after the button then takes up
    // the rest of the row.
    h->addWidget(r.field, width > 0 ? 0 : 1);
    r.copy = shell::make_button(r.row, to_q("複製"), QStringLiteral("default"), QStringLiteral("sm"));
    r.copy->setObjectName(name + QStringLiteral("_copy"));
    r.copy->setFixedWidth(64);
    h->addWidget(r.copy);
    if (width > 0) h->addStretch(1);
    into->addWidget(r.row);
    // Field and button are children of the same row, so the bare pointer is valid for as long as
    // the button can be clicked.
    QLineEdit* field = r.field;
    QObject::connect(r.copy, &QPushButton::clicked, r.copy, [field] {
        const QString address = field->property("address").toString();
        if (QClipboard* cb = QGuiApplication::clipboard()) {
            cb->setText(address);
            shell::show_toast(field->window(), to_q("已複製"));
        }
        // Undoes anything typed into the field, so that it shows the address again even when no
        // clipboard was available.
        field->setText(address);
    });
    return r;
}

// A row not built yet is skipped, so refresh_state can pass all its rows. Property and text must
// change together, because the copy button uses the first and the user sees the second.
void set_copy_address(const CopyRow& r, const QString& address) {
    if (!r.field) return;
    r.field->setProperty("address", address);
    r.field->setText(address);
    // setText leaves the cursor at the end, which would show only the tail of a long address.
    r.field->setCursorPosition(0);
}

// Makes an 800 by 800 code with a transparent background. The result is a null image when no code
// could be generated, and the caller must check for that.
QImage registration_qr_image(const QString& address) {
    const auto img = shell::generate_barcode_img("QR Code", from_q(address), 4);
    if (!img || img->isNull()) return {};
    // The fast transformation takes the nearest pixel and blends nothing, so the squares keep hard
    // edges and no grey appears for the threshold below to judge. The loop reads and writes whole
    // QRgb values with alpha, which needs the ARGB32 format.
    QImage out = img->scaled(800, 800, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                     .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            // A pixel turns transparent only when all three channels exceed 200: white (255, 255,
            // 255) does, while (255, 255, 100) stays and becomes fully opaque.
            line[x] = (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200)
                          ? qRgba(0, 0, 0, 0)
                          : qRgba(qRed(p), qGreen(p), qBlue(p), 255);
        }
    }
    return out;
}

LineUidTab::LineUidTab(SettingsPage& page) : QObject(&page), page_(page) {}

void LineUidTab::setup_line_uid(QWidget* frame) {
    page_.create_info_block(frame, to_q("LINE 綁定收集 (UID)"),
                            to_q("把顧客的 LINE 自動連上顧客資料,綁定後即可發送 LINE 通知與行銷。"));
    build_line_relay_card(frame);
}

// Puts the connection box on top and everything that needs a working connection into sections_, so
// that refresh_state can hide or show that part as a whole.
void LineUidTab::build_line_relay_card(QWidget* parent) {
    auto [card, content] = page_.create_card(parent, to_q("LINE 綁定收集 (雲端中繼站)"));
    auto* lay = qobject_cast<QVBoxLayout*>(content->layout());
    build_connection(content, lay);
    sections_ = new QWidget(content);
    sections_->setObjectName(QStringLiteral("line_sections"));
    auto* sl = new QVBoxLayout(sections_);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(6);
    lay->addWidget(sections_);
    // The sections and the stored values on later parts of the build.
    QWidget* sections = sections_;
    // The three building parts append to one layout, so the order of queueing is the order on the
    // screen. load_relay_config has to stay last, because it writes into entries and panels that
    // these parts create.
    page_.continue_build([this, sections, sl](QWidget*) { build_sections(sections, sl); });
    page_.continue_build([this, sections, sl](QWidget*) { build_friend_panel(sections, sl); });
    page_.continue_build([this, sections, sl](QWidget*) { build_reg_panel(sections, sl); });
    page_.continue_build([this](QWidget*) { load_relay_config(); });
}

void LineUidTab::load_relay_config() {
    // Entries hold what is stored now; a value that cannot be unwrapped reads empty.
    const net::RelayJson cfg = net::get_config();
    token_->setText(to_q(cfg_text(cfg, "channel_token")));
    secret_->setText(to_q(cfg_text(cfg, "channel_secret")));
    login_id_->setText(to_q(cfg_text(cfg, "login_channel_id")));
    login_secret_->setText(to_q(cfg_text(cfg, "login_channel_secret")));
    // Opens the panel already in use. A stored login id wins over a channel secret, so with both
    // stored the registration panel opens, and with neither both panels stay closed.
    if (!text::trim(cfg_text(cfg, "login_channel_id")).empty())
        choose_panel(QStringLiteral("reg"));
    else if (!text::trim(cfg_text(cfg, "channel_secret")).empty())
        choose_panel(QStringLiteral("friend"));
    else
        choose_panel(QString());
    // Comes last because it also decides whether the sections just filled are visible at all.
    refresh_state();
}

// Builds two views of the connection: a summary line with an edit button, and the editor with its
// entries. refresh_state shows one or the other, while the edit button opens the editor below the
// summary without hiding the summary.
void LineUidTab::build_connection(QWidget* parent, QVBoxLayout* lay) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("line_connection"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* head = shell::plain_label(to_q("中繼站連線"), box, QStringLiteral("color:#111827;"));
    head->setFont(shell::shop_font(13, true));
    v->addWidget(head);

    conn_summary_ = new QWidget(box);
    auto* sh = new QHBoxLayout(conn_summary_);
    sh->setContentsMargins(0, 0, 0, 0);
    conn_line_ = shell::plain_label(QString(), conn_summary_, QStringLiteral("color:#374151;"));
    conn_line_->setObjectName(QStringLiteral("line_conn_line"));
    conn_line_->setFont(shell::shop_font(12, false));
    sh->addWidget(conn_line_, 1);
    auto* edit = shell::make_button(conn_summary_, to_q("修改連線"), QStringLiteral("default"),
                                    QStringLiteral("sm"), QString(), [this] {
                                        if (conn_editor_) conn_editor_->setVisible(true);
                                    });
    edit->setObjectName(QStringLiteral("line_conn_edit"));
    sh->addWidget(edit);
    v->addWidget(conn_summary_);

    conn_editor_ = new QWidget(box);
    auto* ev = new QVBoxLayout(conn_editor_);
    ev->setContentsMargins(0, 0, 0, 0);
    ev->setSpacing(6);
    conn_url_ = masked_entry(conn_editor_, ev, to_q("中繼站網址:"), QStringLiteral("line_relay_url"), false);
    conn_shop_ =
        masked_entry(conn_editor_, ev, to_q("店家代碼:"), QStringLiteral("line_shop_id"), false, 300);
    // Not filled from the stored settings: refresh_state only sets a placeholder, and a blank
    // entry tells save_connection to keep the stored key.
    conn_key_ = masked_entry(conn_editor_, ev, to_q("連線密鑰:"), QStringLiteral("line_pull_key"));
    // The save button reports in the label beside it, which line_save_async rewrites as the push
    // proceeds.
    conn_status_ = action_row(conn_editor_, ev,
                              save_button(conn_editor_, "儲存並連線", QStringLiteral("line_conn_save"),
                                          [this] { save_connection(); }),
                              QStringLiteral("line_conn_status"));
    v->addWidget(conn_editor_);
    lay->addWidget(box);
}

// Adds the sending section and the two selector buttons of the collecting section. The panels
// these buttons switch between come from the next two parts of the build.
void LineUidTab::build_sections(QWidget* parent, QVBoxLayout* lay) {
    grey_text(parent, lay,
              to_q("這裡設定兩件事:「發送」把取件通知發給顧客、「收集」把顧客的 LINE 連上顧客資料。"));

    badge(parent, lay, to_q("① 發送通知"), "#1565C0");
    grey_text(parent, lay,
              to_q("門市官方帳號的金鑰,系統靠它把取件通知發給顧客。沒有這把,收到 UID 也發不出去。"));
    // Also read by save_line_friend_cfg, which needs this token together with the channel secret.
    token_ = masked_entry(parent, lay, to_q("Channel access token(Messaging API 頁,long-lived)"),
                          QStringLiteral("line_token"));
    send_status_ = action_row(parent, lay,
                              save_button(parent, "儲存發送金鑰", QStringLiteral("line_send_save"),
                                          [this] { save_line_send_cfg(); }),
                              QStringLiteral("line_send_status"));

    badge(parent, lay, to_q("② 收集顧客 UID"), "#0891B2");
    grey_text(parent, lay, to_q("有兩種方式可以取得顧客的 LINE,擇一或兩種都開。點下面選一種來設定:"));
    auto* sel = new QHBoxLayout();
    sel_friend_ = new QPushButton(to_q("加好友自動收集"), parent);
    sel_friend_->setObjectName(QStringLiteral("line_sel_friend"));
    sel_reg_ = new QPushButton(to_q("來店登記(掃 QR)"), parent);
    sel_reg_->setObjectName(QStringLiteral("line_sel_reg"));
    for (QPushButton* b : {sel_friend_.data(), sel_reg_.data()}) {
        b->setFixedHeight(42);
        b->setFont(shell::shop_font(13, true));
        b->setCursor(Qt::PointingHandCursor);
        sel->addWidget(b, 1);
    }
    connect(sel_friend_, &QPushButton::clicked, this, [this] { choose_panel(QStringLiteral("friend")); });
    connect(sel_reg_, &QPushButton::clicked, this, [this] { choose_panel(QStringLiteral("reg")); });
    lay->addLayout(sel);
}

void LineUidTab::build_friend_panel(QWidget* parent, QVBoxLayout* lay) {
    friend_panel_ = panel(parent, QStringLiteral("line_friend_panel"), "#F9FAFB", "#E5E7EB");
    {
        auto* v = qobject_cast<QVBoxLayout*>(friend_panel_->layout());
        grey_text(friend_panel_, v,
                  to_q("顧客加官方帳號好友時自動收 UID,但只有暱稱、沒有電話,需在綁定中心人工配對。"));
        secret_ = masked_entry(friend_panel_, v, to_q("Channel secret(Basic settings 頁)"),
                               QStringLiteral("line_secret"));
        // Has no address yet; refresh_state sets it from the stored connection.
        webhook_row_ = make_copy_row(
            friend_panel_, v, to_q("Webhook 網址(貼到 LINE 後台 Messaging API 頁,並開啟「使用 Webhook」)"),
            QStringLiteral("line_webhook"), false, 560);
        friend_status_ =
            action_row(friend_panel_, v,
                       save_button(friend_panel_, "儲存並啟用(加好友)", QStringLiteral("line_friend_save"),
                                   [this] { save_line_friend_cfg(); }),
                       QStringLiteral("line_friend_status"));
    }
    lay->addWidget(friend_panel_);
}

void LineUidTab::build_reg_panel(QWidget* parent, QVBoxLayout* lay) {
    // Built like the friend panel into the same layout; choose_panel makes sure that at most one
    // of the two is visible.
    reg_panel_ = panel(parent, QStringLiteral("line_reg_panel"), "#F0FDF4", "#BBF7D0");
    {
        auto* v = qobject_cast<QVBoxLayout*>(reg_panel_->layout());
        grey_text(reg_panel_, v,
                  to_q("顧客掃 QR → LINE 登入 → 填中文姓名電話 → 自動進待綁定名單(電話命中舊顧客可一鍵綁)。\n"
                       "需要一個 LINE Login channel,且必須與門市官方帳號在「同一個 Provider」。"),
                  "#166534");
        login_id_ = masked_entry(reg_panel_, v, to_q("LINE Login Channel ID"),
                                 QStringLiteral("line_login_id"), false, 300);
        login_secret_ = masked_entry(reg_panel_, v, to_q("LINE Login Channel secret"),
                                     QStringLiteral("line_login_secret"));
        // This row and the next get their addresses from refresh_state, like the webhook row.
        callback_row_ = make_copy_row(reg_panel_, v, to_q("Callback URL(貼到 LINE Login 後台)"),
                                      QStringLiteral("line_callback"), false, 560);
        reg_row_ =
            make_copy_row(reg_panel_, v, to_q("顧客登記頁網址"), QStringLiteral("line_reg_url"), false, 560);
        auto* qr_row = new QHBoxLayout();
        auto* qr = shell::make_button(
            reg_panel_, to_q("下載登記 QR"), QStringLiteral("default"), QStringLiteral("sm"),
            QStringLiteral("⬇️"), [this] { make_reg_qr(); }, 150,
            shell::ButtonOptions{{}, {}, {}, 34, {}, {}});
        qr->setObjectName(QStringLiteral("line_reg_qr"));
        qr_row->addWidget(qr);
        auto* hint = shell::plain_label(to_q("存成純 QR 圖片;要加店名/文案美化,可自行拿去 Canva 等工具做"),
                                        reg_panel_, QStringLiteral("color:#6B7280;"));
        hint->setFont(shell::shop_font(11, false));
        qr_row->addWidget(hint, 1);
        v->addLayout(qr_row);
        reg_status_ =
            action_row(reg_panel_, v,
                       save_button(reg_panel_, "儲存並啟用來店登記", QStringLiteral("line_reg_save"),
                                   [this] { save_line_reg_cfg(); }),
                       QStringLiteral("line_reg_status"));
        // Stands until the first save replaces it, whether or not login keys are already stored.
        set_status(reg_status_, to_q("填完兩格務必按這顆才會生效"), UID_RED);
    }
    lay->addWidget(reg_panel_);
}

void LineUidTab::choose_panel(const QString& which) {
    // Pressing the chosen selector again changes nothing and does not close its panel. An empty
    // name goes through even when panel_ is empty too, so that the first load with nothing stored
    // hides both panels.
    if (!which.isEmpty() && which == panel_) return;
    panel_ = which;
    friend_panel_->setVisible(which == QStringLiteral("friend"));
    reg_panel_->setVisible(which == QStringLiteral("reg"));
    style_selector(sel_friend_, which == QStringLiteral("friend"));
    style_selector(sel_reg_, which == QStringLiteral("reg"));
}

// Brings the card in line with the stored settings, after loading and after a connection has been
// saved. It reads the settings afresh each time, so a save must be finished before this is called.
void LineUidTab::refresh_state() {
    const net::RelayJson cfg = net::get_config();
    const bool configured = net::is_configured();
    const QString url = to_q(text::trim(cfg_text(cfg, "relay_url")));
    const QString shop = to_q(text::trim(cfg_text(cfg, "shop_id")));
    // Only a blank entry is filled, so an address or shop id the user has typed is not
    // overwritten.
    if (conn_url_ && conn_url_->text().isEmpty()) conn_url_->setText(url);
    if (conn_shop_ && conn_shop_->text().isEmpty()) conn_shop_->setText(shop);
    // The hint appears only once a connection is stored, because before that there is no key a
    // blank entry could stand for.
    if (conn_key_) conn_key_->setPlaceholderText(configured ? to_q("留空則沿用已儲存的密鑰") : QString());
    conn_line_->setText(to_q("中繼站網址:") + url + to_q("    店家代碼:") + shop);
    conn_summary_->setVisible(configured);
    // Also closes an editor opened through the edit button, once the new connection has been
    // saved.
    conn_editor_->setVisible(!configured);
    sections_->setVisible(configured);

    // The addresses are worked out anew here, since another relay address or shop id can change
    // them.
    set_copy_address(webhook_row_, to_q(net::webhook_url()));
    set_copy_address(callback_row_, to_q(net::login_callback_url()));
    set_copy_address(reg_row_, to_q(net::registration_url()));
}

void LineUidTab::set_status(QLabel* l, const QString& text, const char* color) {
    // Needed for line_save_async, whose guarded label may be gone by the time the result arrives.
    if (!l) return;
    l->setText(text);
    l->setStyleSheet(QStringLiteral("color:%1;").arg(QString::fromLatin1(color)));
}

// Runs push_fn on a worker and reports in the status label and a dialog. push_fn must not touch
// widgets, should hold copies of its data, and signals failure by throwing. on_success may be
// empty; it runs on the page's thread after a push that did not throw, and when it returns false
// the whole save counts as failed, with failure_text as the message.
void LineUidTab::line_save_async(QLabel* status, std::function<void()> push_fn, const QString& ok_msg,
                                 std::function<bool()> on_success, const QString& failure_text) {
    set_status(status, to_q("連線中..."), UID_BLUE);
    // Paints at once instead of waiting for the event loop, so the connecting text is seen
    // straight away.
    if (status) status->repaint();
    // Both guards are created here and tested only in the queued call, back on the page's thread.
    QPointer<LineUidTab> self(this);
    QPointer<QLabel> label(status);
    SettingsPage* page = &page_;
    page_.workers().start([self, label, page, push_fn = std::move(push_fn), ok_msg,
                           on_success = std::move(on_success), failure_text] {
        bool ok = true;
        std::string error;
        try {
            push_fn();
        } catch (const std::exception& e) {
            // The exception must not leave the worker. Its message becomes the text shown to the
            // user, so push functions should throw something readable.
            ok = false;
            error = e.what();
        }
        // The page joins its workers before it goes; a queued call to a page
        // already gone is dropped.
        QMetaObject::invokeMethod(
            page,
            [self, label, ok, error, ok_msg, on_success, failure_text] {
                if (!self) return;
                bool good = ok;
                QString text = ok ? ok_msg : to_q(error);
                // After a failed push on_success is not called at all. After a good push that
                // returns false here, the cross and failure_text take the place of the success
                // message.
                if (good && on_success && !on_success()) {
                    good = false;
                    text = failure_text;
                }
                self->set_status(label, to_q(good ? "✅ " : "❌ ") + text, good ? GREEN : UID_RED);
                // The dialog repeats the result, so that it is noticed even when the label is
                // scrolled out of view.
                new shell::UnifiedDialog(&self->page_, to_q("LINE 設定"), text,
                                         good ? QStringLiteral("info") : QStringLiteral("error"));
            },
            Qt::QueuedConnection);
    });
}

// Checks the three entries, tries them on the relay and stores them only afterwards. The result
// arrives later, so nothing after the line_save_async call may count on the new connection.
void LineUidTab::save_connection() {
    const QString url = trimmed(conn_url_);
    const QString shop = trimmed(conn_shop_);
    QString key = trimmed(conn_key_);
    const bool configured = net::is_configured();
    // Mending the address or shop id keeps the stored key when none is typed.
    if (key.isEmpty() && configured) key = to_q(cfg_text(net::get_config(), "pull_key"));
    // On a first setup there is no stored key to fall back on, so a blank key ends here.
    if (url.isEmpty() || shop.isEmpty() || key.isEmpty()) {
        shell::show_toast(&page_, to_q("請填入中繼站網址、店家代碼與連線密鑰"));
        return;
    }
    // Tested before the push, so that the key is not sent to an address that fails the check.
    if (!net::is_https_relay_url(from_q(url))) {
        shell::show_toast(&page_, to_q(net::MSG_RELAY_URL_HTTPS), 2500);
        return;
    }
    // Both lambdas below hold a copy of this, so the values stored are the ones the relay
    // accepted, even if the user types on in the meantime.
    const net::RelayConnection conn{from_q(url), from_q(shop), from_q(key)};
    QPointer<LineUidTab> self(this);
    // Stored only once the relay accepted them, so a mistyped key never
    // makes the relay look configured.
    line_save_async(
        conn_status_, [conn] { net::push_registration(conn); }, to_q("已連線中繼站"),
        [self, conn] {
            if (!net::save_config(settings::Fields()
                                      .put(settings::relay::RELAY_URL, text::trim(conn.relay_url))
                                      .put(settings::relay::SHOP_ID, text::trim(conn.shop_id))
                                      .put(settings::relay::PULL_KEY, conn.pull_key)
                                      .put(settings::relay::ENABLED, true)
                                      .json())) {
                if (self) shell::show_toast(&self->page_, to_q(SAVE_FAILED_TOAST), 2500);
                // Makes line_save_async report a failure, although the relay itself had accepted
                // the connection.
                return false;
            }
            if (self) {
                // The key is stored now, and from here on a blank entry stands for it.
                if (self->conn_key_) self->conn_key_->clear();
                // Swaps the editor for the summary, reveals the sections and fills in the
                // addresses of the new connection.
                self->refresh_state();
            }
            return true;
        },
        to_q(SAVE_FAILED_TOAST));
}

// Stores the token without contacting the relay, so the result is known at once and no worker is
// needed.
void LineUidTab::save_line_send_cfg() {
    const QString token = trimmed(token_);
    // A blank entry is refused, so this button can replace a stored token but not clear it.
    if (token.isEmpty()) {
        shell::show_toast(&page_, to_q("請填入 Channel access token(門市 Messaging API)"));
        return;
    }
    if (!net::save_config(settings::Fields()
                              .put(settings::relay::CHANNEL_TOKEN, from_q(token))
                              .put(settings::relay::ENABLED, true)
                              .json())) {
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    set_status(send_status_, to_q("✓ 已儲存,現在可發送 LINE 通知了"), GREEN);
    shell::show_toast(&page_, to_q("✅ 發送金鑰已儲存"));
}

// Stores the secret and the token, then sends the pair to the relay. The token is taken from the
// sending section and saved along, so a token changed there does not need its own button first.
void LineUidTab::save_line_friend_cfg() {
    const QString secret = trimmed(secret_);
    const QString token = trimmed(token_);
    if (secret.isEmpty() || token.isEmpty()) {
        shell::show_toast(&page_,
                          to_q("加好友收集需要「① 發送」的 access token 與此處的 Channel secret 都填"));
        return;
    }
    // Plain strings are made now for the worker, which must not read the entries itself.
    const std::string s = from_q(secret), t = from_q(token);
    // Stored before the push: when the relay cannot be reached, the keys are kept and pressing the
    // button again is enough.
    if (!net::save_config(settings::Fields()
                              .put(settings::relay::CHANNEL_SECRET, s)
                              .put(settings::relay::CHANNEL_TOKEN, t)
                              .put(settings::relay::ENABLED, true)
                              .json())) {
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    line_save_async(
        friend_status_, [s, t] { net::push_setup(s, t); },
        to_q("已連線,把上方 Webhook 網址貼到 LINE 後台並開啟「使用 Webhook」。"));
}

// Stores the login channel's id and secret, then has the relay set up registration with them. Both
// entries are required, even if only one was changed.
void LineUidTab::save_line_reg_cfg() {
    const QString id = trimmed(login_id_);
    const QString secret = trimmed(login_secret_);
    if (id.isEmpty() || secret.isEmpty()) {
        shell::show_toast(&page_, to_q("請填入 LINE Login Channel ID 與 secret"));
        return;
    }
    // Must come before the push, because push_login_setup takes no arguments and its lambda
    // captures none, so it can get the keys only from what is stored.
    if (!net::save_config(settings::Fields()
                              .put(settings::relay::LOGIN_CHANNEL_ID, from_q(id))
                              .put(settings::relay::LOGIN_CHANNEL_SECRET, from_q(secret))
                              .put(settings::relay::ENABLED, true)
                              .json())) {
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    line_save_async(
        reg_status_, [] { net::push_login_setup(); },
        to_q("來店登記已啟用!把登記頁網址做成 QR 立牌貼店內即可開始收集。"));
}

// Saves the code of the registration page as a PNG file. The address and the image are both
// checked before the file dialog opens, so the user is not asked for a name in vain.
void LineUidTab::make_reg_qr() {
    const QString address = to_q(net::registration_url());
    if (address.isEmpty()) {
        shell::show_toast(&page_, to_q("請先填入 LINE Login 金鑰並按「儲存並啟用來店登記」"));
        return;
    }
    const QImage img = registration_qr_image(address);
    if (img.isNull()) {
        shell::show_toast(&page_, to_q("無法產生 QR 碼:缺少 QR 碼產生元件"), 2500);
        return;
    }
    // Proposes a name ending in today's local date as eight digits, year first.
    const QString proposed =
        to_q("來店登記QR_") + to_q(format_local(Clock::now(), "%Y%m%d")) + QStringLiteral(".png");
    QString path = shell::get_save_file_name(&page_, to_q("儲存登記 QR"), proposed, to_q("PNG 圖片 (*.png)"));
    // An empty path means the dialog was cancelled, which ends quietly without a message.
    if (path.isEmpty()) return;
    // Only a name without a suffix gets one: "shop" becomes "shop.png", while "shop.v2" keeps its
    // name. The contents are PNG in either case, as the format is given to save explicitly.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
    if (!img.save(path, "PNG")) {
        spdlog::error("save reg qr failed: cannot write {}", from_q(path));
        shell::show_toast(&page_, to_q("❌ 存檔失敗"));
        return;
    }
    new shell::UnifiedDialog(&page_, to_q("已下載登記 QR"), to_q("✅ 已存成 QR 圖片。\n\n") + path,
                             QStringLiteral("info"));
}

}  // namespace tw::ui
