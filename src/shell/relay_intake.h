#pragma once
// The shell's side of the relay's event channel: one watcher thread puts
// registrations, bookings and booking updates into a queue; the UI thread
// drains it every 1500 ms, one popup at a time, and turns each into a
// customer, a LINE binding, a check-in, a staff notice binding or a stored
// booking. Acknowledgements and pushes run on the intake's own workers.
#include <QObject>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/reg_watcher.h"
#include "shell/shell_setup.h"
#include "shell/thread_group.h"

namespace tw::shell {

class BasePopup;

// What the arrival desk is opened with.
struct DeskRequest {
    std::string cust_id, name, phone, note;
    std::map<std::string, std::string> mismatch;  // field -> stored value
    std::string typed_name, typed_phone;
    // Runs once when the desk closes, however it closes; may be empty.
    std::function<void()> on_close;
};

struct RelayIntakeOps {
    // Opens the arrival desk; false when it could not be opened.
    std::function<bool(LaundryApp&, DeskRequest)> open_desk;
    // A new order on the intake page for (id, name, phone).
    std::function<void(LaundryApp&, const std::vector<std::string>& cust)> start_order;
};

// A booking note's taker tag: "【代取人:王小明】請放門口" gives the taker line
// "委託他人代取　代取人:王小明" and the note "請放門口".
struct BookingNote {
    std::string taker_line;
    std::string note;
};
BookingNote parse_booking_note(const std::string& note);
// "12、34、…" style list: the first six numbers joined by "、", "…" after more.
std::string booking_order_list(const std::vector<std::string>& oids);

class RelayIntake : public QObject {
    Q_OBJECT
public:
    static RelayIntake& of(LaundryApp& app, const RelayIntakeOps& ops = {});
    ~RelayIntake() override;

    // Once per run: the watcher, the queue and the 1500 ms drain.
    void start_reg_watcher();
    // The 1500 ms drain alone (the watcher starts it).
    void start_drain();
    // After every handshake, on the watcher thread: recent registrations not
    // shown yet and the relay's unhandled bookings go into the queue.
    void on_reg_reconnect();
    // Safe from any thread.
    void put(net::RelayEvent ev);
    void drain_reg_queue();
    bool busy() const { return reg_busy_; }
    size_t queued() const;
    // Ends the watcher and waits for the workers (at close, before the store goes).
    void stop();
    // Waits for the acknowledgements and pushes started so far.
    void wait_idle() { workers_.join_all(); }

    // "餘額 $1,200　・　待取 2 件"; empty on any error.
    std::string checkin_customer_brief(const std::string& cust_id);

private:
    RelayIntake(LaundryApp& app, RelayIntakeOps ops);
    void show_reg_confirm(const net::RelayEvent& ev);
    void show_staff_reg_confirm(const std::string& uid, const std::pair<std::string, std::string>& staff);
    void show_booking_confirm(const net::RelayEvent& ev);
    void bind_staff_for_notices(const std::string& uid, const std::pair<std::string, std::string>& staff,
                                BasePopup* popup);
    // A notice popup of this intake; closing it in any way frees the queue.
    BasePopup* notice_popup(const QString& title, int w, int h, const QString& emoji, const QString& heading,
                            const QString& heading_color);
    void release_busy();
    void reg_ack_bg(const std::string& uid);
    void book_ack_bg(const std::string& booking_id);

    LaundryApp& app_;
    RelayIntakeOps ops_;
    mutable std::mutex queue_mu_;
    std::deque<net::RelayEvent> queue_;
    // The two sets are read by the watcher's catch-up and written by the UI thread.
    std::mutex reg_mu_;
    std::set<std::string> reg_seen_;
    std::set<std::string> reg_done_keys_;
    bool reg_busy_ = false;
    bool started_ = false;
    bool drain_armed_ = false;
    std::unique_ptr<net::RegistrationWatcher> watcher_;
    // Last: joined before the members its jobs use go.
    ThreadGroup workers_;
};

// Fills the start_reg_watcher and stop_threads hooks.
void install_relay_intake(ShellHooks& hooks, RelayIntakeOps ops = {});

}  // namespace tw::shell
