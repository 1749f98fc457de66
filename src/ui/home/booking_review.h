#pragma once
// The home page's windows of the LINE side: the booking review
// "線上預約取件" with its four decisions, and the arrival history
// "來店紀錄查詢".
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "shell/popup.h"
#include "shell/thread_group.h"
#include "store/arrivals.h"

class QLabel;
class QVBoxLayout;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

// (tag, rest of the note): the tag is the text of a leading "【…】".
std::pair<std::optional<std::string>, std::string> split_taker(const std::string& note);

class BookingReviewDialog : public shell::BasePopup {
    Q_OBJECT
public:
    // `on_change` runs after each decision the store took (the page's count).
    BookingReviewDialog(QWidget* page, shell::LaundryApp& controller, std::function<void()> on_change);
    ~BookingReviewDialog() override;

    void render();
    // A decision on a booking as the card showed it.
    void decide(const arrivals::BookingRow& b, const std::string& status);
    bool busy() const { return busy_; }

    QLabel* summary = nullptr;
    QWidget* list_host = nullptr;

private:
    void notify_done(const arrivals::BookingRow& b, const std::string& status, const std::string& tail);
    void report_to_relay(const std::string& id, const std::string& status);
    QWidget* card(const arrivals::BookingRow& b, const std::string& today);

    shell::LaundryApp& controller_;
    std::function<void()> on_change_;
    QVBoxLayout* list_lay_ = nullptr;
    bool busy_ = false;
    shell::ThreadGroup workers_;  // last: joined first
};

class CheckinHistoryDialog : public shell::BasePopup {
    Q_OBJECT
public:
    using BuildOrder =
        std::function<void(const std::string& cust_id, const std::string& name, const std::string& phone)>;
    CheckinHistoryDialog(QWidget* page, shell::LaundryApp& controller, std::string date, BuildOrder build);

    void set_day(const std::string& day);
    void shift_day(int days);
    const std::string& day() const { return day_; }

    QLabel* summary = nullptr;
    QWidget* list_host = nullptr;

private:
    void render();

    shell::LaundryApp& controller_;
    std::string day_;
    BuildOrder build_;
    QPushButton* date_btn_ = nullptr;
    QVBoxLayout* list_lay_ = nullptr;
};

}  // namespace tw::ui
