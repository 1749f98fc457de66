// The detail panel of the customer page: head card, figure tiles, chips,
// actions, recent orders, tags and the contact rows; and the help window.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/help_sheet.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/stored_words.h"
#include "ui/common/detail_panel.h"
#include "ui/customers/customer_page.h"

namespace tw::ui {
namespace {

// The month is read from characters 5 and 6 of a YYYY-MM-DD text: "1990-05-12" gives "05", which
// is compared with the current month in the two digits that "%m" prints. The length is tested
// first because substr throws when its start lies past the end; an empty or short birthday is
// simply no match.
bool birthday_this_month(const std::string& birthday) {
    return birthday.size() >= 7 && birthday.substr(5, 2) == format_local(Clock::now(), "%m");
}

// A section heading with an emoji and an optional button at its right.
}  // namespace

// Every rendering of the panel starts here. `detail` is pointed at a new panel, so widgets must be
// made after this call to get the right parent. The cast is unchecked and relies on
// fresh_detail_panel giving the panel a vertical layout.
QVBoxLayout* CustomerPage::fresh_detail() {
    detail = fresh_detail_panel(detail_area);
    return static_cast<QVBoxLayout*>(detail->layout());
}

// Leaves `current_cid` alone; on_select_customer and show_delete_answers clear it themselves
// before they come here.
void CustomerPage::render_empty_right_panel() {
    fresh_detail();
    show_pick_prompt(detail, " 請從左側選擇顧客");
}

// Reads the customer and the figures on the calling thread, then builds the whole panel again from
// them. It does not set `current_cid`: on_select_customer does that first, while the edit and
// top-up windows come here directly to show what a write has changed.
void CustomerPage::load_customer_details(const std::string& cid) {
    DatabaseManager& db = *controller().db;
    auto found = customer_ops::read_customer(db, cid);
    if (!found) return;  // gone: the panel stays as it was
    const customer_ops::CustomerRecord c = *found;
    std::vector<std::string> tags;
    // Blank pieces are dropped: "VIP, ,A" gives "VIP" and "A". This cleaned list is what the tag
    // card draws and what its buttons hand on.
    for (const auto& t : text::split(c.tags, ','))
        if (auto s = text::trim(t); !s.empty()) tags.push_back(s);
    const customer_ops::DetailFigures f = customer_ops::read_figures(db, cid, today_text());
    // The order count serves as the number of visits, here as compute_member_level's `visit_count`
    // and again in the 來店次數 tile.
    const auto level = compute_member_level(f.lifetime_total, f.order_count);

    QVBoxLayout* lay = fresh_detail();

    // Head card.
    QFrame* head = white_card(detail, QStringLiteral("head_card"));
    auto* hl = new QVBoxLayout(head);
    auto* name_row = new QHBoxLayout();
    name_row->addWidget(plain_label(head, c.name,
                                    QStringLiteral("color:#1565C0;font-size:30pt;font-weight:bold;"),
                                    QStringLiteral("detail_name")));
    // The level is optional: without one no badge is made and the name stands alone in its row.
    if (level)
        name_row->addWidget(plain_label(
            head, "✨ " + level->first + " " + level->second,
            QStringLiteral("color:#B45309;background:#FEF3C7;border-radius:10px;padding:2px 10px;"),
            QStringLiteral("level_badge")));
    name_row->addStretch(1);
    hl->addLayout(name_row);
    // An empty LINE UID means not bound; the contact rows at the bottom of the panel go by the
    // same test.
    const bool bound = !c.line_uid.empty();
    hl->addWidget(
        plain_label(head, "ID " + c.id + "　·　☎ " + c.phone + "　·　LINE " + (bound ? "已綁定" : "未綁定"),
                    bound ? QStringLiteral("color:#059669;") : QStringLiteral("color:#9CA3AF;"),
                    QStringLiteral("detail_id_line")));
    lay->addWidget(head);

    // Figure tiles.
    struct Tile {
        const char* label;
        const char* emoji;
        // `small` is the line under the figure. The tiles below are filled by position, so a
        // change in the order of these members must be made there too.
        std::string value, small;
        QString fg, bg, small_style;
    };
    // One flag drives both the red look of the fourth tile and the overdue chip, so the two agree.
    const bool overdue = f.overdue > 0;
    // The small line of the fourth tile has three cases. With 5 pending and 2 overdue it reads "2
    // 件已逾期!" in red, with 5 and 0 it reads "可提醒取件", and with 0 and 0 "無待取".
    const Tile tiles[] = {
        {"儲值金餘額",
         "💰",
         format_dollars(c.balance),
         " ",
         QStringLiteral("#7B1FA2"),
         QStringLiteral("#F3E5F5"),
         {}},
        {"歷史消費",
         "📊",
         format_dollars(f.lifetime_total),
         std::to_string(f.order_count) + " 筆訂單",
         QStringLiteral("#00695C"),
         QStringLiteral("#E0F2F1"),
         {}},
        {"來店次數",
         "👥",
         std::to_string(f.order_count),
         "次",
         QStringLiteral("#1565C0"),
         QStringLiteral("#E3F2FD"),
         {}},
        {"待取件數", "👔", std::to_string(f.pending),
         overdue ? std::to_string(f.overdue) + " 件已逾期!" : (f.pending > 0 ? "可提醒取件" : "無待取"),
         overdue ? QStringLiteral("#C62828") : QStringLiteral("#E65100"),
         overdue ? QStringLiteral("#FFEBEE") : QStringLiteral("#FFF3E0"),
         overdue ? QStringLiteral("color:#C62828;") : QString()},
    };
    auto* grid = new QGridLayout();
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // The tiles fill two columns row by row: i = 1 goes to row 0, column 1, and i = 2 to row 1,
    // column 0. The bound is written out, so a fifth tile would need it raised.
    for (int i = 0; i < 4; ++i) {
        const Tile& t = tiles[i];
        auto* tile = new QFrame(detail);
        tile->setObjectName(QStringLiteral("tile_%1").arg(i));
        // QLabel derives from QFrame, so the background rule names the tile's own object; a bare
        // QFrame rule would also style the labels inside. For tile 0 the text becomes
        // "QFrame#tile_0{background:#F3E5F5;...} QLabel{color:#7B1FA2;}".
        tile->setStyleSheet(
            QStringLiteral("QFrame#tile_%1{background:%2;border-radius:10px;} QLabel{color:%3;}")
                .arg(i)
                .arg(t.bg, t.fg));
        auto* tl = new QVBoxLayout(tile);
        auto* label_row = new QHBoxLayout();
        label_row->addWidget(emoji_label(tile, t.emoji, 16));
        label_row->addWidget(plain_label(tile, t.label), 1);
        tl->addLayout(label_row);
        tl->addWidget(plain_label(tile, t.value, QStringLiteral("font-size:22pt;font-weight:bold;"),
                                  QStringLiteral("tile_value")));
        tl->addWidget(plain_label(tile, t.small, t.small_style, QStringLiteral("tile_small")));
        grid->addWidget(tile, i / 2, i % 2);
    }
    lay->addLayout(grid);

    // Chips.
    std::vector<std::pair<std::string, QString>> chips;
    if (overdue)
        chips.push_back({"⏰ 逾期 " + std::to_string(f.overdue) + " 件未取",
                         QStringLiteral("color:#C62828;background:#FFEBEE;")});
    if (birthday_this_month(c.birthday))
        chips.push_back({"🎂 本月壽星", QStringLiteral("color:#E65100;background:#FFF3E0;")});
    if (const std::string note = text::trim(c.note); !note.empty()) {
        // Length and cut go by the UTF-8 helpers and not by bytes, since a common Chinese
        // character takes three bytes and a cut by bytes could split one. A note of 16 characters
        // is shown whole; one of 17 is shown as its first 16 and "…".
        const std::string shown = text::utf8_length(note) > 16 ? text::utf8_prefix(note, 16) + "…" : note;
        chips.push_back({"📝 備註:" + shown, QStringLiteral("color:#4B5563;background:#F3F4F6;")});
    }
    // The chips are collected first so that a customer with none gets no empty row in the layout.
    if (!chips.empty()) {
        auto* row = new QHBoxLayout();
        for (const auto& [text, style] : chips)
            row->addWidget(plain_label(detail, text,
                                       style + QStringLiteral("border-radius:10px;padding:2px 10px;"),
                                       QStringLiteral("chip")));
        row->addStretch(1);
        lay->addLayout(row);
    }

    // Actions.
    auto* actions = new QHBoxLayout();
    // Copies for the lambdas below: the clicks come after this function has returned and `c` is
    // gone.
    const std::string id = c.id, name = c.name;
    struct Action {
        const char* text;
        const char* emoji;
        std::function<void()> run;
        const char* obj;
    };
    // The edit button takes the whole record as it was read for this panel, so the edit window
    // opens with the values on view and not with a new read.
    const Action acts[] = {
        {" 儲值/錢包", "💰", [this, id, name] { top_up_dialog(id, name); }, "btn_topup"},
        {" 儲值明細", "📋", [this, id, name] { manage_balance_history(id, name); }, "btn_balance_history"},
        {" 歷史訂單", "📜", [this, id, name] { view_history(id, name); }, "btn_view_history"},
        {" 編輯資料", "✏️", [this, c] { edit_dialog(c); }, "btn_edit"},
    };
    for (const auto& a : acts) {
        auto* b = shell::make_button(detail, to_q(a.text), QStringLiteral("default"), QStringLiteral("md"),
                                     to_q(a.emoji), a.run);
        b->setObjectName(to_q(a.obj));
        b->setFixedHeight(42);
        actions->addWidget(b, 1);
    }
    lay->addLayout(actions);

    add_detail_sections(lay, c, f, tags);
    // Goes in after the last section, so that spare height collects at the bottom and the sections
    // stay together at the top.
    lay->addStretch(1);
}

// Continues the layout that load_customer_details has begun, so `detail` must already be the new
// panel. It reads nothing itself: `c`, `f` and `tags` come from the caller's reading. They are
// references that end with the call, so the button lambdas copy what they need.
void CustomerPage::add_detail_sections(QVBoxLayout* lay, const customer_ops::CustomerRecord& c,
                                       const customer_ops::DetailFigures& f,
                                       const std::vector<std::string>& tags) {
    // Recent orders.
    QHBoxLayout* head = section_heading(lay, detail, "📜", " 最近訂單");
    auto* all = shell::make_button(detail, QStringLiteral("看全部 ▸"), QStringLiteral("primary"),
                                   QStringLiteral("sm"), QString(),
                                   [this, id = c.id, name = c.name] { view_history(id, name); });
    all->setObjectName(QStringLiteral("btn_all_orders"));
    head->addWidget(all);
    QFrame* orders = white_card(detail, QStringLiteral("recent_orders"));
    auto* ol = new QVBoxLayout(orders);
    if (f.recent.empty())
        ol->addWidget(plain_label(orders, "尚無訂單紀錄", QStringLiteral("color:#9CA3AF;")));
    // Rows alternate by index, starting with white: 0 is white, 1 grey, 2 white.
    for (size_t i = 0; i < f.recent.size(); ++i) {
        const auto& o = f.recent[i];
        auto* row = new QFrame(orders);
        row->setObjectName(QStringLiteral("order_row"));
        row->setStyleSheet(QStringLiteral("QFrame#order_row{background:%1;}")
                               .arg(i % 2 ? QStringLiteral("#F9FAFB") : QStringLiteral("white")));
        auto* rl = new QHBoxLayout(row);
        rl->addWidget(plain_label(row, o.date.empty() ? "-" : o.date));
        rl->addWidget(plain_label(row, "#" + o.oid), 1);
        rl->addWidget(plain_label(row, format_dollars(o.total)));
        // Grey stays for any status other than the two tested below, including an empty one, which
        // is shown as "-".
        QString badge = QStringLiteral("color:#6B7280;background:#F3F4F6;");
        if (o.status == words::ORDER_PENDING) badge = QStringLiteral("color:#E65100;background:#FFF3E0;");
        if (o.status == words::ORDER_PICKED_UP) badge = QStringLiteral("color:#2E7D32;background:#E8F5E9;");
        rl->addWidget(plain_label(row, o.status.empty() ? "-" : o.status,
                                  badge + QStringLiteral("border-radius:8px;padding:1px 8px;"),
                                  QStringLiteral("status")));
        ol->addWidget(row);
    }
    lay->addWidget(orders);

    // Tags.
    head = section_heading(lay, detail, "🏷️", " 顧客標籤");
    // The handler passes on the tags as they were when the panel was drawn, not as they are at the
    // moment of the click.
    auto* add_tag =
        shell::make_button(detail, QStringLiteral("+ 加入標籤"), QStringLiteral("add"), QStringLiteral("sm"),
                           QString(), [this, id = c.id, tags] { open_select_tag_dialog(id, tags); });
    add_tag->setObjectName(QStringLiteral("btn_add_tag"));
    head->addWidget(add_tag);
    QFrame* tag_card = white_card(detail, QStringLiteral("tag_card"));
    auto* tg = new QHBoxLayout(tag_card);
    if (tags.empty()) tg->addWidget(plain_label(tag_card, "尚無標籤", QStringLiteral("color:#9CA3AF;")));
    for (const auto& t : tags) {
        auto* b = new QPushButton(to_q(t + " ✕"), tag_card);
        b->setObjectName(QStringLiteral("tag_button"));
        b->setStyleSheet(
            QStringLiteral("QPushButton{background:#E2E8F0;border-radius:8px;padding:2px 8px;}"
                           "QPushButton:hover{background:#FEE2E2;}"));
        // remove_tag_single takes the whole list as well as the tag to drop, so each button holds
        // a copy of both. With `this` as the context, the connection also ends when the page goes.
        connect(b, &QPushButton::clicked, this,
                [this, id = c.id, tags, t] { remove_tag_single(id, tags, t); });
        tg->addWidget(b);
    }
    tg->addStretch(1);
    lay->addWidget(tag_card);

    // Contact rows.
    section_heading(lay, detail, "ℹ️", " 詳細資訊");
    QFrame* info = white_card(detail, QStringLiteral("info_card"));
    auto* il = new QVBoxLayout(info);
    // The LINE UID has its own wording for an empty value; the other rows fall back to "-" where
    // the value label is made.
    const std::pair<const char*, std::string> rows[] = {
        {"生日", c.birthday},
        {"地址", c.address},
        {"LINE UID", c.line_uid.empty() ? "尚未綁定" : c.line_uid},
        {"建立日期", c.created_at},
        {"最後更新", c.updated_at}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        auto* r = new QHBoxLayout();
        auto* label = plain_label(info, rows[i].first, QStringLiteral("color:#6B7280;"));
        label->setFixedWidth(92);
        r->addWidget(label);
        auto* value = plain_label(info, rows[i].second.empty() ? "-" : rows[i].second,
                                  QStringLiteral("font-weight:bold;"), QStringLiteral("info_value"));
        // An address or a LINE UID can be long. Wrapping it within a largest width keeps it from
        // pushing the panel wider than the scroll area, which has its horizontal scroll bar
        // switched off.
        shell::wrap_text(value);
        value->setMaximumWidth(340);
        r->addWidget(value, 1);
        il->addLayout(r);
        // Lines go between rows only: five rows get four lines, with none after the last.
        if (i + 1 < std::size(rows)) {
            auto* line = new QFrame(info);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color:#F3F4F6;"));
            il->addWidget(line);
        }
    }
    lay->addWidget(info);
}

// Keeps to one help window: while `help_` is set, another click raises that window instead of
// building a second. The pointer is stored at the end for this test.
void CustomerPage::show_help_dialog() {
    if (help_) {
        help_->raise();
        help_->activateWindow();
        return;
    }
    // Static storage keeps the cards in being after this function returns, while the help window
    // may still be open.
    static const shell::HelpCard CARDS[] = {
        {"➕", "新增與批次匯入",
         "可以手手動建檔或透過 Excel 批次載入。系統支援匯入 LINE UID，並會自動修復 Excel "
         "格式造成的電話號碼小數點問題及過濾重複。"},
        {"🏷️", "全域標籤清理",
         "當您在「標籤管理」刪除某個全域標籤時，系統會在背景自動清理所有顧客身上殘留的該標籤，確保資料庫純淨"
         "。"},
        {"💰", "儲值金與錢包",
         "點選「儲值/錢包」可替顧客加值。未來的消費能直接使用儲值金扣款，流水帳將自動追蹤每一筆進出。"},
    };
    shell::HelpSheet sheet(QStringLiteral("顧客管理操作說明"), QStringLiteral(" 顧客與標籤管理"),
                           QStringLiteral("💡"));
    sheet.heading_pt = 16;
    sheet.object_name = QStringLiteral("customer_help");
    help_ = shell::show_help_sheet(this, sheet, CARDS);
}

}  // namespace tw::ui
