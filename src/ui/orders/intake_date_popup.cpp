// The intake page's month calendar.
#include "ui/orders/intake_date_popup.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "platform/core/text.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/color_tags.h"
#include "store/config.h"

namespace tw::ui {

// Opens on the current month, taken from the yyyy-MM-dd text of today. draw() comes last because
// it writes to header_ and days_.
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
        // The step is captured by value, so each arrow keeps its own -1 or +1 after the
        // constructor has returned.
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

// The month is padded to two digits: year 2025 and month 3 give "2025 年 03 月".
QString IntakeDatePopup::header_text() const {
    return QStringLiteral("%1 年 %2 月").arg(year_).arg(month_, 2, 10, QLatin1Char('0'));
}

// The shell:: prefix is needed, since a plain step_month would find this one-argument member
// instead.
void IntakeDatePopup::step_month(int delta) {
    shell::step_month(year_, month_, delta);
    draw();
}

// The date text and the callback are copied before close(), so nothing after it touches a member,
// even if closing destroys the popup. Day 7 of March 2025 is delivered as "2025-03-07".
void IntakeDatePopup::pick_day(int day) {
    const std::string d = from_q(QDate(year_, month_, day).toString(QStringLiteral("yyyy-MM-dd")));
    auto cb = callback_;
    close();
    if (cb) cb(d);
}

void IntakeDatePopup::draw() {
    header_->setText(header_text());
    // takeAt() hands back the layout item without deleting its widget, so both are deleted;
    // otherwise the old month's buttons would stay on the body frame. The arrows sit in another
    // layout and survive the click that leads here.
    while (QLayoutItem* it = days_->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    const QString today = to_q(today_text());
    const QString theme = to_q(config::theme().THEME_COLOR);
    // The styling lambda borrows today and theme by reference and is valid only while draw() runs;
    // the click lambda captures just this. Comparing full dates keeps the same day number in other
    // months unmarked.
    shell::fill_month_grid(
        days_, body_frame(), year_, month_, QStringLiteral("font-weight:bold;font-size:13pt;color:#6B7280;"),
        [&](QPushButton* b, const QDate& date) {
            if (date.toString(QStringLiteral("yyyy-MM-dd")) == today)
                b->setStyleSheet(
                    QStringLiteral("background:%1;color:white;font-weight:bold;border-radius:6px;")
                        .arg(theme));
            else
                b->setStyleSheet(
                    QStringLiteral("QPushButton{background:transparent;border:none;border-radius:6px;}"
                                   "QPushButton:hover{background:#E3F2FD;}"));
        },
        [this](int d) { pick_day(d); });
}

}  // namespace tw::ui
