/*
 * Appends one clock_logs row, stamped with the current time, and turns a failed insert into a
 * failure Outcome so the caller can report it.
 */
#include "store/counter_log.h"

#include "store/clock.h"
#include "store/database.h"

namespace tw::counter_log {

Outcome log_drawer_open(DatabaseManager& db, const std::string& staff, const std::string& note) {
    if (!db.execute_sql("INSERT INTO clock_logs (staff, action, ts, note) VALUES (?, ?, ?, ?)",
                        {staff, std::string("開錢箱"), now_text(), note}))
        return Outcome::failure("開錢箱紀錄未能儲存");
    return Outcome::success();
}

}  // namespace tw::counter_log
