// The home page's pickup schedule: view tabs, the weighted header with its
// grips, the rows of one page and the pager.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/emoji_images.h"
#include "shell/frame_budget.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/utils.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "ui/home/dashboard.h"
#include "ui/home/home_widgets.h"
#include "ui/home/stagnation_dialog.h"
#include "ui/orders/view_order_popup.h"

namespace tw::ui {
namespace {

// The weight is a stretch factor relative to the other columns, not a width in pixels.
struct ScheduleColumn {
    const char* key;
    const char* title;
    int weight;
};
// The order is shared with the rows: fill_row writes its six texts to columns 0 to 5, and the two
// badges take 6 and 7. The weights add up to 1500, so a 200 column gets 2/15 of the width and the
// quantity column 1/15.
constexpr ScheduleColumn SCHEDULE_COLUMNS[] = {
    {"oid", "單號", 200},   {"date", "送件日", 200}, {"exp_date", "預計取件日", 200}, {"name", "顧客", 200},
    {"phone", "電話", 200}, {"qty", "總件數", 100},  {"ready", "整理進度", 200},      {"days", "天數", 200}};
// Must match the number of entries above, since the header loop indexes the table with it and
// apply_weights stops at it.
constexpr int COLUMN_COUNT = 8;

QString tab_style(bool active) {
    return active ? QStringLiteral(
                        "QPushButton{background:#DBEAFE;color:#1E40AF;border:1px solid #93C5FD;"
                        "border-radius:14px;padding:0 14px;font-weight:bold;}")
                  : QStringLiteral(
                        "QPushButton{background:#F3F4F6;color:#6B7280;border:1px solid #E5E7EB;"
                        "border-radius:14px;padding:0 14px;font-weight:bold;}");
}

QString empty_message(home::ScheduleView v) {
    switch (v) {
        case home::ScheduleView::goals:
            return QStringLiteral("尚無今日目標。按右上角「加入今日目標」挑幾張今天要完成的單。");
        case home::ScheduleView::scheduled:
            return QStringLiteral("目前店內無指定預計取件日之待出訂單。");
        // Leaves the switch for the general message below, which a value outside the enum would
        // reach as well.
        case home::ScheduleView::all:
            break;
    }
    return QStringLiteral("太棒了！目前店內已無任何未取件/待出訂單。");
}

// A cell that takes exactly its share of the row, whatever its text.
QLabel* cell(QWidget* parent, const QString& text, bool bold) {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color: #1F2937; background: transparent;"));
    l->setAlignment(Qt::AlignCenter);
    // Ignored drops the text's own width from the layout, so the stretch factors alone divide the
    // row. Otherwise a long name would widen its cell and put the row out of line with the header.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setFont(shell::shop_font(11, bold));
    return l;
}

// A badge centred in its share of the row.
QWidget* badge_cell(QWidget* parent, const home_ui::BadgeLook& look) {
    auto* host = new QWidget(parent);
    // Same policy as in cell(): the badge's fixed 100 px must not influence the column's width.
    host->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* lay = new QHBoxLayout(host);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addStretch(1);
    lay->addWidget(home_ui::make_badge(host, look));
    lay->addStretch(1);
    return host;
}

}  // namespace

// Builds the fixed parts of the panel once: the tab bar, the header, the scroll area and the
// pager. No order rows are made here; schedule_slot adds them when a page of data arrives.
void Dashboard::build_schedule(QVBoxLayout* root) {
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("sch_panel"));
    panel->setStyleSheet(QStringLiteral("QFrame#sch_panel { background: white; border-radius: 8px; }"));
    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(14, 10, 14, 10);
    lay->setSpacing(8);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    auto* icon = new QLabel(panel);
    icon->setPixmap(shell::get_local_emoji(QStringLiteral("⏳"), 20));
    bar->addWidget(icon);
    auto* title = shell::plain_label(QStringLiteral(" 店內排程與周轉追蹤"), panel,
                                     QStringLiteral("color: #1F2937; background: transparent;"));
    title->setFont(shell::shop_font(14, true));
    bar->addWidget(title);
    // Keep this in the order of the ScheduleView values: mark_tabs finds the active tab by
    // comparing its index with the number of the view.
    const std::pair<const char*, home::ScheduleView> tabs[] = {{"今日目標", home::ScheduleView::goals},
                                                               {"依預計取件", home::ScheduleView::scheduled},
                                                               {"所有未取件", home::ScheduleView::all}};
    for (size_t i = 0; i < 3; ++i) {
        auto* b = new QPushButton(to_q(tabs[i].first), panel);
        b->setFixedHeight(30);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
        const auto v = tabs[i].second;
        connect(b, &QPushButton::clicked, this, [this, v] { switch_view(v); });
        view_tabs[i] = b;
        bar->addWidget(b);
    }
    btn_gear = new QPushButton(panel);
    btn_gear->setIcon(QIcon(shell::get_local_emoji(QStringLiteral("⚙️"), 18)));
    btn_gear->setFixedSize(32, 30);
    btn_gear->setCursor(Qt::PointingHandCursor);
    btn_gear->setAutoDefault(false);
    btn_gear->setStyleSheet(
        QStringLiteral("QPushButton{background:#F3F4F6;border:1px solid #E5E7EB;border-radius:8px;}"));
    connect(btn_gear, &QPushButton::clicked, this, [this] { open_stagnation_settings(); });
    bar->addWidget(btn_gear);
    bar->addStretch(1);
    bar->addWidget(shell::plain_label(QStringLiteral("* 雙擊訂單可查看明細"), panel,
                                      QStringLiteral("color: #9CA3AF; background: transparent;")));
    btn_add_goal =
        shell::make_button(panel, QStringLiteral("加入今日目標"), QStringLiteral("primary"),
                           QStringLiteral("sm"), QStringLiteral("🎯"), [this] { open_goal_picker(); });
    bar->addWidget(btn_add_goal);
    lay->addLayout(bar);

    // Must come before any row is made, as it fills col_weights_, which schedule_slot reads for
    // its stretches.
    build_table_header(lay);

    sch_scroll = new QScrollArea(panel);
    sch_scroll->setWidgetResizable(true);  // the rows always span the width
    sch_scroll->setFrameShape(QFrame::NoFrame);
    sch_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_host_ = new QWidget(sch_scroll);
    rows_host_->setObjectName(QStringLiteral("sch_rows"));
    rows_host_->setStyleSheet(QStringLiteral("QWidget#sch_rows { background: white; }"));
    rows_lay_ = new QVBoxLayout(rows_host_);
    rows_lay_->setContentsMargins(0, 0, 0, 0);
    rows_lay_->setSpacing(0);
    // This stretch must stay the last item of the layout. Rows and the empty message are inserted
    // before it, and show_schedule_rows addresses it as count() - 1.
    rows_lay_->addStretch(1);
    sch_scroll->setWidget(rows_host_);
    lay->addWidget(sch_scroll, 1);

    auto* pager = new QHBoxLayout;
    pager->addStretch(1);
    btn_sch_prev = shell::make_button(panel, QStringLiteral("< 上一頁"), QStringLiteral("default"),
                                      QStringLiteral("sm"), QString(), [this] { change_sch_page(-1); });
    lbl_sch_page =
        shell::plain_label(QString(), panel, QStringLiteral("color: #374151; background: transparent;"));
    btn_sch_next = shell::make_button(panel, QStringLiteral("下一頁 >"), QStringLiteral("default"),
                                      QStringLiteral("sm"), QString(), [this] { change_sch_page(1); });
    pager->addWidget(btn_sch_prev);
    pager->addWidget(lbl_sch_page);
    pager->addWidget(btn_sch_next);
    pager->addStretch(1);
    lay->addLayout(pager);
    root->addWidget(panel, 1);
}

// Appends the starting weights to col_weights_, so it may run once per page; a second run would
// double the list and break the size checks.
void Dashboard::build_table_header(QVBoxLayout* lay) {
    for (const auto& c : SCHEDULE_COLUMNS) col_weights_.push_back(c.weight);
    sch_header = new QFrame(this);
    sch_header->setObjectName(QStringLiteral("sch_header"));
    sch_header->setFixedHeight(36);
    sch_header->setStyleSheet(
        QStringLiteral("QFrame#sch_header { background: #F9FAFB; border: 1px solid #E5E7EB; }"));
    auto* row = new QHBoxLayout(sch_header);
    // The rows use the same 1 px side margins and zero spacing, which keeps their cells under the
    // header's.
    row->setContentsMargins(1, 0, 1, 0);
    row->setSpacing(0);
    for (int i = 0; i < COLUMN_COUNT; ++i) {
        auto* host = new QWidget(sch_header);
        host->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* h = new QHBoxLayout(host);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        auto* t = shell::plain_label(to_q(SCHEDULE_COLUMNS[i].title), host,
                                     QStringLiteral("color: #4B5563; background: transparent;"));
        t->setFont(shell::shop_font(11, true));
        t->setAlignment(Qt::AlignCenter);
        t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        h->addWidget(t, 1);
        // The last column gets no grip, having no neighbour on its right to trade width with.
        if (i + 1 < COLUMN_COUNT) {
            auto* grip = new home_ui::ColumnGrip(host);
            grip->setFixedHeight(static_cast<int>(36 * 0.55));
            // Keeps the weights as they stood at the press. The grip reports its distance from
            // that point, so moves of 10 and then 15 px must end as 15; applied to the current
            // weights they would add up to 25.
            grip->on_press = [this] { drag_start_ = col_weights_; };
            grip->on_drag = [this, i](int dx) {
                // A move with no snapshot of the right size, such as before the first press, is
                // ignored.
                if (drag_start_.size() != col_weights_.size()) return;
                // A refused drag leaves the last accepted weights, so the column stops near its
                // minimum. Since the snapshot is untouched, pulling back into range works again at
                // once.
                if (auto w = home_ui::drag_weights(drag_start_, i, dx, sch_header->width()))
                    set_column_weights(*w);
            };
            h->addWidget(grip, 0, Qt::AlignVCenter);
        }
        row->addWidget(host, col_weights_[size_t(i)]);
    }
    // The header joins the same list as the rows, so one pass of apply_weights moves them
    // together.
    weighted_rows_.push_back(row);
    lay->addWidget(sch_header);
}

void Dashboard::set_column_weights(std::vector<int> w) {
    // Every later access to the weights assumes one per column, so a list of another length is
    // dropped.
    if (w.size() != col_weights_.size()) return;
    col_weights_ = std::move(w);
    apply_weights();
}

void Dashboard::apply_weights() {
    // Covers hidden rows as well; a row that comes back into use later already has the current
    // widths.
    for (auto* row : weighted_rows_)
        for (int i = 0; i < COLUMN_COUNT && i < row->count(); ++i)
            row->setStretch(i, col_weights_[size_t(i)]);
}

void Dashboard::mark_tabs() {
    for (size_t i = 0; i < 3; ++i)
        view_tabs[i]->setStyleSheet(tab_style(static_cast<int>(i) == static_cast<int>(view_mode_)));
}

void Dashboard::change_sch_page(int delta) {
    const int next = sch_page_ + delta;
    // Pages count from 1, and the upper bound is the page count of the page last shown. A step
    // outside leaves everything as it is and starts no read.
    if (next < 1 || next > sch_pages_) return;
    sch_page_ = next;
    load_schedule();
}

void Dashboard::load_schedule() {
    start_read(false);
}

void Dashboard::show_schedule(const home::SchedulePage& pg) {
    // A whole page of new rows at once (the first page after start) held the
    // window for 25-55 ms: new rows are made while the turn's budget lasts,
    // and the page's rows are shown as far as rows stand.
    if (slots_.size() >= pg.rows.size()) {
        rows_coming_ = false;
        show_schedule_rows(pg);
        return;
    }
    rows_coming_ = true;
    // The slices run after this call has returned, when `pg` may be gone. One shared copy keeps
    // the page alive for all the callbacks below.
    auto page = std::make_shared<const home::SchedulePage>(pg);
    shell::Slicing how;
    how.first_now = true;
    // On the clock's jobs, so tests step them.
    how.next = [this](std::function<void()> slice) {
        controller().timers().after(0, std::move(slice), this);
    };
    how.slice_end = [this, page] {
        // With every slot in place the done callback shows the full page, so a partial pass here
        // would be repeated work.
        if (slots_.size() >= page->rows.size()) return;
        // Cuts the rows to the slots that stand but keeps the totals: with 8 slots for a page of
        // 20 rows, 8 rows appear under a pager that already gives the final counts.
        home::SchedulePage part = *page;
        part.rows.resize(slots_.size());
        show_schedule_rows(part);
    };
    how.done = [this, page] {
        rows_coming_ = false;
        show_schedule_rows(*page);
    };
    schedule_rows_.start(
        this,
        [this, page] {
            // Asking for the index just past the end makes exactly one slot, the smallest unit of
            // work between two looks at the clock. The return value says whether another is
            // needed.
            if (slots_.size() < page->rows.size()) schedule_slot(slots_.size());
            return slots_.size() < page->rows.size();
        },
        std::move(how));
}

// May run several times for one page as its rows grow, so it rebuilds the lists of shown orders
// and frames from nothing each time.
void Dashboard::show_schedule_rows(const home::SchedulePage& pg) {
    shown_oids_.clear();
    row_frames_.clear();
    sch_pages_ = pg.pages;
    // Takes the page number that came with the data, which corrects sch_page_ if the read settled
    // on another page than the one asked for.
    sch_page_ = pg.page;
    lbl_sch_page->setText(
        QStringLiteral("第 %1 / %2 頁 (共 %3 筆)").arg(pg.page).arg(pg.pages).arg(pg.total));
    btn_sch_prev->setEnabled(pg.page > 1);
    btn_sch_next->setEnabled(pg.page < pg.pages);

    // The rows of the page go into the same widgets as before; the rest hide.
    const home::StagDays stag = pg.rows.empty() ? home::StagDays{} : home::read_stag_days();
    for (size_t i = 0; i < pg.rows.size(); ++i) {
        ScheduleSlot& slot = schedule_slot(i);
        fill_row(slot, pg.rows[i], stag);
        // isHidden asks about the row itself. isVisible would also be false while the whole page
        // is off screen.
        if (slot.row->isHidden()) slot.row->show();
        shown_oids_.push_back(pg.rows[i].oid);
        row_frames_.push_back(slot.row);
    }
    for (size_t i = pg.rows.size(); i < slots_.size(); ++i) {
        // A hidden slot holds no order, which its double-click handler checks for. Its hover
        // colour is removed as well, so that it comes back in its stripe colour.
        slots_[i].oid.clear();
        slots_[i].row->set_hover(false);
        if (!slots_[i].row->isHidden()) slots_[i].row->hide();
    }

    // The closing stretch holds the rows up; the empty message takes its room.
    rows_lay_->setStretch(rows_lay_->count() - 1, pg.rows.empty() ? 0 : 1);
    if (!pg.rows.empty()) {
        if (empty_message_) empty_message_->hide();
        // empty_label is set only while the message is on show; the widget itself stays in
        // empty_message_ for the next empty page.
        empty_label = nullptr;
        return;
    }
    if (!empty_message_) {
        empty_message_ = shell::plain_label(QString(), rows_host_,
                                            QStringLiteral("color: #9CA3AF; background: transparent;"));
        empty_message_->setAlignment(Qt::AlignCenter);
        empty_message_->setFont(shell::shop_font(13, false));
        // After the rows, before the closing stretch.
        rows_lay_->insertWidget(rows_lay_->count() - 1, empty_message_, 1);
    }
    // Set on every pass, because the same label serves all three views and each has its own
    // wording.
    empty_message_->setText(empty_message(view_mode_));
    empty_message_->show();
    empty_label = empty_message_;
}

// Makes all missing slots up to `index` and returns that one. A slot's index equals its place in
// the layout and never changes, which the insert position and the double-click handler depend on.
Dashboard::ScheduleSlot& Dashboard::schedule_slot(size_t index) {
    while (slots_.size() <= index) {
        const size_t i = slots_.size();
        ScheduleSlot slot;
        // The stripe follows the position and not the order, so the alternation survives any
        // refill.
        slot.row = new home_ui::ScheduleRowFrame(
            rows_host_, i % 2 == 0 ? QStringLiteral("white") : QStringLiteral("#F9FAFB"),
            shell::get_light_selection_color());
        // Reads the slot's order when it runs: a reused row opens what it shows now.
        slot.row->on_double_click = [this, i] {
            // Copied first, since opening the order may lead to a reload that overwrites the
            // slot's string while it is still in use.
            const std::string oid = slots_[i].oid;
            if (!oid.empty()) open_row(oid);
        };
        auto* lay = new QHBoxLayout(slot.row);
        lay->setContentsMargins(1, 0, 1, 0);
        lay->setSpacing(0);
        for (int c = 0; c < 6; ++c) {
            // Bold goes to columns 2 and 5, the expected pickup date and the number of pieces.
            slot.cells[size_t(c)] = cell(slot.row, QString(), c == 2 || c == 5);
            lay->addWidget(slot.cells[size_t(c)], col_weights_[size_t(c)]);
        }
        for (int b = 0; b < 2; ++b) {
            QWidget* host = badge_cell(slot.row, home_ui::ready_badge(false));
            slot.badges[size_t(b)] = host->findChild<QFrame*>(QStringLiteral("badge"));
            lay->addWidget(host, col_weights_[size_t(6 + b)]);
        }
        // Registered so that later drags reach this row too; the stretches above cover just the
        // weights of this moment.
        weighted_rows_.push_back(lay);
        // Rows stand above the empty message and the closing stretch.
        rows_lay_->insertWidget(static_cast<int>(i), slot.row);
        slots_.push_back(std::move(slot));
    }
    return slots_[index];
}

void Dashboard::fill_row(ScheduleSlot& slot, const home::ScheduleRow& r, const home::StagDays& stag) {
    slot.oid = r.oid;
    // Keeps the date part: "2024-05-01 13:20" shows as "2024-05-01", and a shorter text is taken
    // whole. An order without a date shows the day the page was drawn for.
    const std::string intake =
        r.date.empty() ? rendered_day_ : r.date.substr(0, std::min<size_t>(10, r.date.size()));
    const QString texts[] = {to_q(r.oid),
                             to_q(intake),
                             r.expected_date.empty() ? QStringLiteral("-") : to_q(r.expected_date),
                             to_q(r.cust_name),
                             to_q(shell::format_phone(r.phone)),
                             QStringLiteral("%1 件").arg(r.qty)};
    // Comparing first spares the layout and repaint work of setting an unchanged text, which is
    // common when the same page is reloaded.
    for (size_t c = 0; c < 6; ++c)
        if (slot.cells[c]->text() != texts[c]) slot.cells[c]->setText(texts[c]);
    home_ui::set_badge(slot.badges[0], home_ui::ready_badge(r.ready));
    // Works from the stored date and not from the text shown above, so an order without a date
    // gets the dash badge instead of 0 days.
    home_ui::set_badge(slot.badges[1], home_ui::days_badge(home_ui::days_in_shop(r.date, rendered_day_),
                                                           stag.warn, stag.alert));
}

void Dashboard::open_row(const std::string& oid) {
    if (!popup_guard()) return;
    QPointer<Dashboard> self(this);
    // The order may be changed from its popup, so the popup's callback reloads the schedule if the
    // page is still there.
    auto* view = new ViewOrderPopup(this, controller(), oid, [self] {
        if (self) self->load_schedule();
    });
    view->show();
}

void Dashboard::open_stagnation_settings() {
    // New limits reach the days badges only when the rows are filled again, hence the callback to
    // the page.
    auto* dlg = new StagnationDialog(this, [this] { show_or_reload(); });
    dlg->show();
}

}  // namespace tw::ui
