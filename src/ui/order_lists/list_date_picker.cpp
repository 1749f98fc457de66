/*
 * Shows one month as a grid of day buttons and writes the chosen day into a line edit it does not
 * own. The popup opens on the current local month; the arrows change year_ and month_, and
 * redraw() rebuilds the title and the grid from those two. A click on a day goes to pick(), which
 * fills the entry, closes the popup and then runs the optional callback.
 */
#include "ui/order_lists/list_date_picker.h"

#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/config.h"

namespace tw::ui {

ListDatePickerPopup::ListDatePickerPopup(QWidget* parent, QLineEdit* target_entry, std::function<void()> cb)
    : BasePopup(parent, QStringLiteral("選擇日期"), 300, 320),
      target_(target_entry),
      on_select_(std::move(cb)) {
    const std::tm t = local_tm(Clock::now());
    // std::tm counts years from 1900 and months from 0, so tm_year 126 with tm_mon 10 becomes 2026
    // and 11.
    year_ = t.tm_year + 1900;
    month_ = t.tm_mon + 1;
    auto* body = body_frame();
    auto* lay = new QVBoxLayout(body);
    auto* head = new QHBoxLayout();
    const QString arrow_css =
        QStringLiteral("QPushButton{border:none;background:transparent;color:%1;font-weight:bold;}")
            .arg(to_q(config::theme().THEME_COLOR));
    auto* prev = new QPushButton(QStringLiteral("◀"), body);
    prev->setObjectName(QStringLiteral("prev"));
    prev->setStyleSheet(arrow_css);
    auto* next = new QPushButton(QStringLiteral("▶"), body);
    next->setObjectName(QStringLiteral("next"));
    next->setStyleSheet(arrow_css);
    title_ = new QLabel(body);
    title_->setObjectName(QStringLiteral("title"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setStyleSheet(QStringLiteral("font-weight:bold;"));
    connect(prev, &QPushButton::clicked, this, [this] { step_month(-1); });
    connect(next, &QPushButton::clicked, this, [this] { step_month(1); });
    head->addWidget(prev);
    head->addWidget(title_, 1);
    head->addWidget(next);
    lay->addLayout(head);
    grid_host_ = new QWidget(body);
    new QGridLayout(grid_host_);
    lay->addWidget(grid_host_, 1);
    // Must come last: redraw() uses title_, grid_host_ and the grid layout set on it above.
    redraw();
}

void ListDatePickerPopup::step_month(int delta) {
    shell::step_month(year_, month_, delta);
    redraw();
}

void ListDatePickerPopup::pick(int day) {
    // The entry is filled before the callback runs, so a search started there reads the new date.
    // The zero padding keeps the text at ten characters: year 2026, month 3, day 5 gives
    // "2026-03-05". Without an entry the callback still runs.
    if (target_)
        target_->setText(QStringLiteral("%1-%2-%3")
                             .arg(year_, 4, 10, QLatin1Char('0'))
                             .arg(month_, 2, 10, QLatin1Char('0'))
                             .arg(day, 2, 10, QLatin1Char('0')));
    auto cb = on_select_;
    close();
    if (cb) cb();
}

void ListDatePickerPopup::redraw() {
    title_->setText(QStringLiteral("%1 年 %2 月").arg(year_).arg(month_, 2, 10, QLatin1Char('0')));
    auto* g = static_cast<QGridLayout*>(grid_host_->layout());
    // takeAt() hands over the layout item but not its widget, so both are deleted. The arrow
    // buttons that lead here sit outside this grid, so a click never destroys its own sender.
    while (QLayoutItem* it = g->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    shell::fill_month_grid(
        g, grid_host_, year_, month_, QStringLiteral("color:grey;"),
        [](QPushButton* b, const QDate&) { b->setFlat(true); }, [this](int d) { pick(d); });
}

}  // namespace tw::ui
