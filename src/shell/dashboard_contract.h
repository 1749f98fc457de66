#pragma once
// What the shell asks of the home page besides the page contract: after it
// has stored an arrival, a booking or a booking's relay update (UI thread,
// while draining the relay's events), the page recounts its cards.
#include <string>

#include "shell/page.h"

namespace tw::shell {

class DashboardContract : public Page {
    Q_OBJECT
public:
    using Page::Page;
    virtual void refresh_checkins() = 0;
    virtual void refresh_bookings() = 0;
};

}  // namespace tw::shell

namespace tw::shell {

// What the home page asks of the report centre: narrow its range to a
// quick filter (mode 0 with "今日" is today).
class ReportsPageContract : public Page {
    Q_OBJECT
public:
    using Page::Page;
    virtual void quick_date_filter(int mode, const std::string& label) = 0;
};

}  // namespace tw::shell

namespace tw::shell {

// What the shell asks of the staff page: after a staff member's LINE binding
// from the relay, the detail shown is read again.
class StaffPageContract : public Page {
    Q_OBJECT
public:
    using Page::Page;
    virtual void refresh_current_detail() = 0;
};

}  // namespace tw::shell
