// What the home page opens: today's orders, the report centre on today, the
// goal picker, the booking review and the arrival history, and the two
// counts the shell asks for after relay events.
#include <spdlog/spdlog.h>

#include <QPushButton>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "store/arrivals.h"
#include "store/clock.h"
#include "store/home_desk.h"
#include "ui/home/booking_review.h"
#include "ui/home/dashboard.h"
#include "ui/home/goal_picker.h"
#include "ui/home/home_widgets.h"
#include "ui/order_lists/today_orders_dialog.h"
#include "ui/orders/order_page.h"

namespace tw::ui {

// Loads the day's arrivals and takes the length of the list, then leaves the drawing to
// show_checkins, which also serves a caller that already holds a count.
void Dashboard::refresh_checkins() {
    show_checkins(static_cast<int64_t>(arrivals::get_checkins(*controller().db, today_text()).size()));
}

// The card must already stand in `cards`. A count above zero is teal; zero is grey.
void Dashboard::show_checkins(int64_t n) {
    cards[CARD_CHECKINS]->set_value(QStringLiteral("%1 位").arg(n),
                                    n > 0 ? QStringLiteral("#0891B2") : QStringLiteral("#9CA3AF"));
}

void Dashboard::refresh_bookings() {
    show_bookings(home::active_booking_count(*controller().db, today_text()));
}

// Zero drops the brackets instead of showing "(0)"; a count of 3 gives " 預約取件 (3)".
void Dashboard::show_bookings(int64_t n) {
    btn_booking->setText(n > 0 ? QStringLiteral(" 預約取件 (%1)").arg(n) : QStringLiteral(" 預約取件"));
}

void Dashboard::open_bookings() {
    // The callback holds a QPointer, so a dialog that reports back after the page is gone does
    // nothing.
    QPointer<Dashboard> self(this);
    (new BookingReviewDialog(this, controller(), [self] {
        if (self) self->refresh_bookings();
    }))->show();
}

void Dashboard::open_checkin_history(const std::string& date) {
    QPointer<Dashboard> self(this);
    (new CheckinHistoryDialog(
         this, controller(), date,
         [self](const std::string& id, const std::string& name, const std::string& phone) {
             if (self) self->checkin_build_order(id, name, phone);
         }))
        ->show();
}

void Dashboard::checkin_build_order(const std::string& cust_id, const std::string& name,
                                    const std::string& phone) {
    try {
        // The order page is brought up before it is filled. A page of another type, a refused
        // quick_load and an exception all end in the same toast; the exception is logged as well.
        controller().show_frame("OrderPage");
        auto* page = dynamic_cast<OrderPage*>(controller().order_page());
        if (!page || !page->quick_load({cust_id, name, phone}, {}))
            shell::show_toast(this, QStringLiteral("帶入建單失敗"));
    } catch (const std::exception& e) {
        spdlog::error("帶入建單失敗: {}", e.what());
        shell::show_toast(this, QStringLiteral("帶入建單失敗"));
    }
}

void Dashboard::open_today_overview() {
    if (!popup_guard()) return;
    // A closed one waits for its deletion: it does not count.
    if (today_dialog_ && today_dialog_->isVisible()) {
        today_dialog_->raise();
        today_dialog_->activateWindow();
        return;
    }
    auto* d = new TodayOrdersDialog(this, controller());
    today_dialog_ = d;
    d->show();
}

void Dashboard::open_reports_today() {
    // A registry without the report centre holds its placeholder.
    shell::Page* reports = nullptr;
    try {
        // A throwing lookup leaves `reports` null, so it ends in the same toast as a placeholder
        // page.
        reports = controller().pages.get("ReportsPage");
    } catch (const std::exception& e) {
        spdlog::warn("報表頁開啟失敗: {}", e.what());
    }
    auto* centre = dynamic_cast<shell::ReportsPageContract*>(reports);
    if (!centre) {
        shell::show_toast(this, QStringLiteral("此功能尚未開放,敬請期待"));
        return;
    }
    controller().show_frame("ReportsPage");
    // The page is already on screen here, so a failing filter costs the user the jump to today and
    // not the report centre.
    try {
        centre->quick_date_filter(0, "今日");
    } catch (const std::exception& e) {
        spdlog::warn("報表頁無法切到今日: {}", e.what());
    }
}

void Dashboard::open_goal_picker() {
    // Each change made in the picker reloads the schedule behind it, as long as the page still
    // exists.
    QPointer<Dashboard> self(this);
    (new GoalPickerDialog(this, controller(), [self] {
        if (self) self->load_schedule();
    }))->show();
}

}  // namespace tw::ui
