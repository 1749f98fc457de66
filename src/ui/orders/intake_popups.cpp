// The intake page's month calendar.
#include "ui/orders/intake_popups.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/qt_text.h"
#include "store/clock.h"
#include "store/config.h"

namespace tw::ui {

// Starts from the year and month of today's date text, then builds the header row and an empty
// grid. The first draw() must follow both, as it fills the label and the grid.
IntakeDatePopup::IntakeDatePopup(QWidget* parent, std::function<void(const std::string&)> callback)
    : BasePopup(parent, QString::fromUtf8("選擇日期"), 320, 320), callback_(std::move(callback)) {
    const QDate today = QDate::fromString(to_q(today_text()), QStringLiteral("yyyy-MM-dd"));
    year_ = today.year();
    month_ = today.month();
    setStyleSheet(QStringLiteral("background:white;"));
    auto* v = new QVBoxLayout(body_frame());
    auto* head = new QHBoxLayout();
    auto arrow = [this](const char* t, int d) {
        auto* b = new QPushButton(QString::fromUtf8(t), body_frame());
        b->setFixedSize(32, 32);
        b->setStyleSheet(QStringLiteral("font-weight:bold;font-size:16pt;border:1px solid #9CA3AF;"));
        // Capturing d by value gives each arrow its own direction for as long as the button lives.
        connect(b, &QPushButton::clicked, this, [this, d] { step_month(d); });
        return b;
    };
    head->addWidget(arrow("◀", -1));
    header_ = new QLabel(body_frame());
    header_->setAlignment(Qt::AlignCenter);
    header_->setStyleSheet(
        QStringLiteral("font-weight:bold;font-size:16pt;color:%1;").arg(to_q(config::theme().TEXT_COLOR)));
    head->addWidget(header_, 1);
    head->addWidget(arrow("▶", 1));
    v->addLayout(head);
    days_ = new QGridLayout();
    v->addLayout(days_);
    v->addStretch(1);
    draw();
}

// Pads the month with a zero, so month 9 of 2025 reads "2025 年 09 月".
QString IntakeDatePopup::header_text() const {
    return QStringLiteral("%1 年 %2 月").arg(year_).arg(month_, 2, 10, QLatin1Char('0'));
}

// Carries over one year at most, so delta has to be -1 or +1, as the arrows pass. From December,
// +1 gives 13, which becomes month 1 of the next year; from January, -1 gives 0, which becomes
// month 12 of the year before.
void IntakeDatePopup::step_month(int delta) {
    month_ += delta;
    if (month_ < 1) {
        month_ = 12;
        --year_;
    } else if (month_ > 12) {
        month_ = 1;
        ++year_;
    }
    draw();
}

// Everything the callback needs is copied out before close(), so the call does not depend on the
// popup still existing.
void IntakeDatePopup::pick_day(int day) {
    const std::string d = from_q(QDate(year_, month_, day).toString(QStringLiteral("yyyy-MM-dd")));
    auto cb = callback_;
    close();
    if (cb) cb(d);
}

void IntakeDatePopup::draw() {
    header_->setText(header_text());
    // Removing an item from the layout leaves its widget alive, so the widget is deleted as well.
    // The loop ends when takeAt() returns null on the empty grid.
    while (QLayoutItem* it = days_->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    // Monday comes first, in step with dayOfWeek(), where Monday is 1 and Sunday is 7; the two
    // must change together.
    const char* names[] = {"一", "二", "三", "四", "五", "六", "日"};
    for (int c = 0; c < 7; ++c) {
        auto* l = new QLabel(QString::fromUtf8(names[c]), body_frame());
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QStringLiteral("font-weight:bold;font-size:13pt;color:#6B7280;"));
        days_->addWidget(l, 0, c);
    }
    const QDate first(year_, month_, 1);
    const QString today = to_q(today_text());
    const QString theme = to_q(config::theme().THEME_COLOR);
    // Row 0 holds the weekday names, so days start in row 1. A month whose first day is a
    // Wednesday has dayOfWeek() 3 and starts in column 2.
    int col = first.dayOfWeek() - 1, row = 1;
    for (int d = 1; d <= first.daysInMonth(); ++d) {
        auto* b = new QPushButton(QString::number(d), body_frame());
        b->setObjectName(QStringLiteral("day_%1").arg(d));
        b->setFixedSize(32, 32);
        // Compares the whole date, so the day is marked only in the current month and year.
        if (QDate(year_, month_, d).toString(QStringLiteral("yyyy-MM-dd")) == today)
            b->setStyleSheet(
                QStringLiteral("background:%1;color:white;font-weight:bold;border-radius:6px;").arg(theme));
        else
            b->setStyleSheet(
                QStringLiteral("QPushButton{background:transparent;border:none;border-radius:6px;}"
                               "QPushButton:hover{background:#E3F2FD;}"));
        connect(b, &QPushButton::clicked, this, [this, d] { pick_day(d); });
        days_->addWidget(b, row, col);
        // Wraps after Sunday. A 31-day month that starts on a Sunday puts day 1 alone in row 1 and
        // reaches row 6.
        if (++col == 7) {
            col = 0;
            ++row;
        }
    }
}

}  // namespace tw::ui
