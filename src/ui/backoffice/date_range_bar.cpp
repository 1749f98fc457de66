/*
 * Offers two date entries with calendar buttons, a query button and a set of quick ranges. A quick
 * choice fills both entries and highlights its button, while a manual query clears the highlight.
 * Either way the owner is told through on_change_, which carries no dates; the owner reads them
 * back with get_date_range. The entries are thus the one place where the range is kept.
 */
#include "ui/backoffice/date_range_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/flow_layout.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/date_range.h"
#include "ui/order_lists/list_date_picker.h"

namespace tw::ui {

DateRangeBar::DateRangeBar(QWidget* parent, QString theme_color, std::function<void()> on_change,
                           int initial_mode)
    : QWidget(parent), theme_(std::move(theme_color)), on_change_(std::move(on_change)) {
    setObjectName(QStringLiteral("date_range_bar"));
    // The range and the quick choices each go on to another line as a whole
    // when the page is too narrow for one.
    auto* flow = new shell::FlowLayout(this, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* row = flow->add_group(6);
    auto* label = new QLabel(QStringLiteral("日期區間:"), this);
    row->addWidget(label);

    // Captures row by reference and adds to whichever group it points at, so both calls must come
    // before row is moved on to the quick-choice group. The click handler takes the entry by
    // value, because it outlives this constructor.
    auto entry_with_calendar = [&](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromUtf8(name));
        e->setFixedWidth(110);
        row->addWidget(e);
        auto* cal = shell::make_button(this, QString(), QStringLiteral("default"), QStringLiteral("sm"),
                                       QStringLiteral("📅"), {}, 32);
        cal->setFixedWidth(32);
        connect(cal, &QPushButton::clicked, this, [this, e] { new ListDatePickerPopup(this, e); });
        row->addWidget(cal);
        return e;
    };
    start_entry = entry_with_calendar("date_start");
    row->addWidget(new QLabel(QStringLiteral("~"), this));
    end_entry = entry_with_calendar("date_end");

    query_btn = shell::make_button(
        this, QStringLiteral("查詢"), QStringLiteral("primary"), QStringLiteral("sm"), QStringLiteral("🔍"),
        [this] { manual_refresh(); }, 80);
    query_btn->setObjectName(QStringLiteral("btn_query"));
    row->addWidget(query_btn);
    row = flow->add_group(6);
    for (const auto& q : QUICK) {
        const QString text = QString::fromUtf8(q.text);
        auto* b = new QPushButton(text, this);
        b->setObjectName(QStringLiteral("quick_") + QString::number(q.mode));
        b->setFixedSize(52, 32);
        b->setCursor(Qt::PointingHandCursor);
        const int mode = q.mode;
        connect(b, &QPushButton::clicked, this, [this, mode, text] { quick_date_filter(mode, text); });
        // Keyed by label, which is also how the active button is recognised, so two quick choices
        // must not share the same text.
        quick_buttons[text] = b;
        row->addWidget(b);
    }

    // Fills the entries without calling on_change_. The owner may still be under construction:
    // AccountingPage builds this bar before its expense tab exists, and a callback now would make
    // it load through a null pointer.
    const auto [start, end] = date_range::quick_range(initial_mode);
    start_entry->setText(to_q(start));
    end_entry->setText(to_q(end));
    // An initial mode that matches no quick choice selects no button here, though its range is
    // still filled in.
    for (const auto& q : QUICK)
        if (q.mode == initial_mode) active_date_btn = QString::fromUtf8(q.text);
    update_date_btn_style();
}

// Restyles every quick button, so the previous highlight goes away in the same pass. An empty
// active_date_btn matches no label and leaves them all plain.
void DateRangeBar::update_date_btn_style() {
    const QString normal = to_q(config::BTN_NORMAL);
    const QString border = to_q(config::BTN_BORDER);
    const QString hover = to_q(config::BTN_HOVER);
    for (auto& [text, b] : quick_buttons) {
        if (text == active_date_btn) {
            b->setStyleSheet(
                QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:6px;"
                               "font-weight:bold;}")
                    .arg(theme_));
        } else {
            b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:#1F2937;border:1px solid %2;"
                                            "border-radius:6px;}QPushButton:hover{background:%3;}")
                                 .arg(normal, border, hover));
        }
    }
}

void DateRangeBar::quick_date_filter(int mode, const QString& button_text) {
    active_date_btn = button_text;
    update_date_btn_style();
    const auto [start, end] = date_range::quick_range(mode);
    start_entry->setText(to_q(start));
    end_entry->setText(to_q(end));
    // Comes after both entries are set, since the owner reads the range from them during this
    // call.
    if (on_change_) on_change_();
}

void DateRangeBar::manual_refresh() {
    // The entries may hold any dates now, so no quick choice is shown as active, even if the dates
    // happen to equal one.
    active_date_btn.clear();
    update_date_btn_style();
    if (on_change_) on_change_();
}

// Can change what the user sees: when the parser returns a replacement text for an entry, it is
// written back. An entry without one keeps its text, and the returned pair comes from the parser
// and not from the raw input.
std::pair<std::string, std::string> DateRangeBar::get_date_range() {
    const auto r = date_range::get_date_range(from_q(start_entry->text()), from_q(end_entry->text()));
    if (r.start_entry) start_entry->setText(to_q(*r.start_entry));
    if (r.end_entry) end_entry->setText(to_q(*r.end_entry));
    return {r.start, r.end};
}

}  // namespace tw::ui
