/*
 * Takes check-ins and pickup bookings from the relay, stores them and shows them to staff one at a
 * time. The watcher's callbacks only put events into a locked queue, and a timer drains it and
 * sends each event to its handler. reg_busy_ stops the draining while a notice or the desk is
 * open, and closing it lets the next event through. After a reconnect the relay's waiting entries
 * are pulled into the same queue, so repeats are filtered during draining. Acknowledgements run on
 * workers, and stop must end the watcher and the workers before the object goes away.
 */
#include "shell/relay_intake.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "net/relay_client.h"
#include "shell/dashboard_contract.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/strict_mode.h"
#include "shell/widgets.h"
#include "store/arrivals.h"
#include "store/clock.h"
#include "store/customers.h"
#include "store/database.h"
#include "store/line_identity.h"
#include "store/money.h"
#include "store/stored_words.h"

namespace tw::shell {

namespace {
// The home page recounts its cards after an arrival or a booking was stored
// (only when it has been built: a page not shown yet reads them when it is).
void refresh_home(LaundryApp& app, bool checkins, bool bookings) {
    // The cast gives null for a page that was not built, so both refreshes are skipped.
    auto* home = dynamic_cast<DashboardContract*>(app.pages.built("Dashboard"));
    if (!home) return;
    if (checkins) home->refresh_checkins();
    if (bookings) home->refresh_bookings();
}
}  // namespace

namespace {

const QString IDEO = QStringLiteral("\u3000");

// Strips ASCII blanks only, so a full-width space stays. A string of nothing but blanks becomes
// empty.
std::string trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A field as text: strings as they are, numbers written out, anything else empty.
std::string text_of(const net::RelayEvent& ev, const char* key) {
    auto it = ev.find(key);
    if (it == ev.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    // The fraction is cut off, not rounded: 12.7 becomes "12".
    if (it->is_number()) return std::to_string(static_cast<int64_t>(it->get<double>()));
    return {};
}

// Reads `ts` as a number or as a string of digits. Callers get no value when it is missing or
// unreadable and choose their own fallback.
std::optional<int64_t> millis_of(const net::RelayEvent& ev) {
    auto it = ev.find("ts");
    if (it == ev.end()) return std::nullopt;
    if (it->is_number()) return static_cast<int64_t>(it->get<double>());
    if (it->is_string()) {
        try {
            size_t used = 0;
            const int64_t v = std::stoll(it->get<std::string>(), &used);
            // stoll stops at the first character it cannot use. For "1500x" it reads 4 of 5
            // characters, and the value is refused rather than taken as 1500.
            if (used == it->get<std::string>().size()) return v;
        } catch (const std::exception& e) {
            spdlog::warn("來店事件時間無法解讀 ({}): {}", it->get<std::string>(), e.what());
        }
    }
    return std::nullopt;
}

// Names and notes typed by customers end up in these labels. Plain text keeps Qt from rendering
// them as markup.
QLabel* plain(QWidget* parent, const QString& text, const QString& style = {}) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    wrap_text(l);
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}

}  // namespace

BookingNote parse_booking_note(const std::string& raw) {
    // Starts with no taker line and the whole trimmed note, which is what the early returns below
    // hand back.
    BookingNote out{{}, trim(raw)};
    const std::string open = "【", close = "】";
    // rfind with position 0 looks only at the start, so a bracket later in the note is left alone.
    if (out.note.rfind(open, 0) != 0) return out;
    const auto end = out.note.find(close);
    if (end == std::string::npos) return out;
    // The brackets take several bytes each in UTF-8, so the offsets come from their size and not
    // from a count of characters.
    const std::string tag = trim(out.note.substr(open.size(), end - open.size()));
    out.note = trim(out.note.substr(end + close.size()));
    const std::string taker = "代取人:";
    if (tag.rfind(taker, 0) == 0)
        out.taker_line = "委託他人代取　代取人:" + trim(tag.substr(taker.size()));
    else if (tag == "他人代取")
        out.taker_line = "委託他人代取(未填姓名)";
    return out;
}

// Shows six order numbers at most: eight give the first six and an ellipsis, exactly six give no
// ellipsis.
std::string booking_order_list(const std::vector<std::string>& oids) {
    std::string s;
    for (size_t i = 0; i < oids.size() && i < 6; ++i) s += (i ? "、" : "") + oids[i];
    if (oids.size() > 6) s += "…";
    return s;
}

RelayIntake::RelayIntake(LaundryApp& app, RelayIntakeOps ops)
    : QObject(&app), app_(app), ops_(std::move(ops)) {
    // RelayIntake::of and the stop hook find the object by this name, so the three must stay the
    // same.
    setObjectName(QStringLiteral("relay_intake"));
}

// The watcher's callbacks use this object's members, so they must have ended before those are
// destroyed.
RelayIntake::~RelayIntake() {
    stop();
}

// There is one intake per app, owned by it as a Qt child. `ops` counts only on the call that
// creates it; later calls return the existing object with its first ops.
RelayIntake& RelayIntake::of(LaundryApp& app, const RelayIntakeOps& ops) {
    if (auto* r = app.findChild<RelayIntake*>(QStringLiteral("relay_intake"), Qt::FindDirectChildrenOnly))
        return *r;
    return *new RelayIntake(app, ops);
}

// The watcher goes first, so that it puts no more events while the workers are joined. A second
// call finds no watcher and is harmless, which matters because both the hook and the destructor
// call it.
void RelayIntake::stop() {
    if (watcher_) {
        watcher_->stop();
        watcher_.reset();  // joins the watcher thread
    }
    workers_.join_all();
}

size_t RelayIntake::queued() const {
    std::lock_guard lk(queue_mu_);
    return queue_.size();
}

// Takes the lock because the watcher adds events while the UI thread removes them.
void RelayIntake::put(net::RelayEvent ev) {
    std::lock_guard lk(queue_mu_);
    queue_.push_back(std::move(ev));
}

void RelayIntake::start_reg_watcher() {
    if (started_) return;
    // Set before the attempt, so later calls return at once and no second watcher is made.
    started_ = true;
    try {
        // The callbacks hold a bare `this`. That works only because stop ends the watcher before
        // the object is destroyed. The configuration is passed as a function, so the watcher can
        // read it anew.
        watcher_ = std::make_unique<net::RegistrationWatcher>(
            [] { return net::get_config(); }, [this](net::RelayEvent ev) { put(std::move(ev)); },
            [this] { on_reg_reconnect(); });
        watcher_->start();
    } catch (const std::exception& e) {
        spdlog::error("啟動來店登記 watcher 失敗: {}", e.what());
        watcher_.reset();
        return;
    }
    start_drain();
}

// The flag keeps a second call from adding another timer. Passing `this` ties the timer to this
// object.
void RelayIntake::start_drain() {
    if (drain_armed_) return;
    drain_armed_ = true;
    app_.timers().every(
        1500, 1500, [this] { drain_reg_queue(); }, this);
}

// Catches up on what arrived at the relay while the connection was down. The entries go into the
// queue like live events, so the same checks and popups apply to them.
void RelayIntake::on_reg_reconnect() {
    try {
        const auto pending = net::pull_pending();
        const int64_t now = epoch_millis();
        int looked = 0;
        for (const auto& p : pending) {
            // The limit counts entries looked at, not entries taken. Of 25 waiting ones the last 5
            // are not considered in this round, even if earlier ones were skipped.
            if (looked++ >= 20) break;
            if (!p.is_object() || text_of(p, "source") != "reg") continue;
            const std::string uid = text_of(p, "uid");
            if (uid.empty()) continue;
            {
                // The drain fills reg_seen_, so it is read under its lock. The block ends the lock
                // before the event is queued.
                std::lock_guard lk(reg_mu_);
                if (reg_seen_.count(uid)) continue;
            }
            // A missing `ts` is passed on as a JSON null, and is_recent_reg decides what that
            // means.
            if (!net::is_recent_reg(p.value("ts", net::RelayEvent()), now)) continue;
            // Rebuilt with the type "pending", so that the drain treats it like a registration
            // that came in live.
            net::RelayEvent ev{{"type", "pending"},
                               {"uid", uid},
                               {"name", text_of(p, "name")},
                               {"phone", text_of(p, "phone")},
                               {"ts", p.value("ts", net::RelayEvent())},
                               {"source", "reg"}};
            put(std::move(ev));
        }
    } catch (const std::exception& e) {
        spdlog::warn("重新連線後補抓來店登記失敗: {}", e.what());
    }
    // Has its own try, so a failed pull of registrations does not keep the bookings from being
    // fetched.
    try {
        const auto bookings = net::book_pull();
        int looked = 0;
        for (const auto& b : bookings) {
            if (looked++ >= 20) break;
            if (!b.is_object() || text_of(b, "id").empty()) continue;
            // The whole entry is copied, because show_booking_confirm reads many of its fields.
            // Bookings already stored are not filtered here; the drain asks the database.
            net::RelayEvent ev = b;
            ev["type"] = "booking";
            put(std::move(ev));
        }
    } catch (const std::exception& e) {
        spdlog::warn("重新連線後補抓來店登記失敗: {}", e.what());
    }
}

// Works through the queue until a notice opens. With an update, a booking and a registration
// waiting, one run applies the update and opens the booking; the registration waits for a run
// after that popup has closed.
void RelayIntake::drain_reg_queue() {
    try {
        while (!reg_busy_) {
            net::RelayEvent ev;
            {
                // The lock covers only taking the event out. Held during the handlers, it would
                // make the watcher wait for database work and dialogs.
                std::lock_guard lk(queue_mu_);
                if (queue_.empty()) return;
                ev = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!ev.is_object()) continue;
            const std::string type = text_of(ev, "type");
            if (type == "booking_update") {
                const std::string id = text_of(ev, "id"), status = text_of(ev, "status");
                if (id.empty() || status.empty()) continue;
                // Caught here, so that one bad update does not end the run for the events behind
                // it.
                try {
                    // The event carries milliseconds and the store takes seconds: 1700000000000
                    // becomes 1700000000. Without a readable time no value is passed.
                    const auto ms = millis_of(ev);
                    arrivals::set_booking_status(*app_.db, id, status, text_of(ev, "by"),
                                                 ms ? std::optional<int64_t>(*ms / 1000) : std::nullopt);
                    refresh_home(app_, false, true);
                } catch (const std::exception& e) {
                    spdlog::error("booking_update 處理失敗: {}", e.what());
                }
            } else if (type == "booking") {
                const std::string id = text_of(ev, "id");
                if (id.empty()) continue;
                // Stays false when the lookup fails. Showing a booking twice is better than losing
                // it.
                bool held = false;
                try {
                    held = arrivals::has_booking(*app_.db, id);
                } catch (const std::exception& e) {
                    spdlog::warn("查詢預約 {} 是否已存失敗,照新預約處理: {}", id, e.what());
                }
                // The booking was stored before but the relay still offers it, so it is
                // acknowledged again without a second popup.
                if (held) {
                    book_ack_bg(id);
                    continue;
                }
                // Set before the popup is built. If building it throws, the handler clears the
                // flag again, because no popup would be there to do it and the queue would stand
                // still.
                reg_busy_ = true;
                try {
                    show_booking_confirm(ev);
                } catch (const std::exception& e) {
                    spdlog::error("show booking confirm 失敗: {}", e.what());
                    reg_busy_ = false;
                }
            } else if (type == "pending") {
                const std::string uid = text_of(ev, "uid");
                if (uid.empty()) continue;
                // Falls back to the uid with a bar when the event yields no key, so it can still
                // be recognised as a repeat.
                const std::string key = net::reg_event_key(ev).value_or(uid + "|");
                bool repeat = false;
                {
                    std::lock_guard lk(reg_mu_);
                    // insert reports whether the key was new, so checking and recording are one
                    // step under the lock. The uid is noted too, for the catch-up after a
                    // reconnect.
                    repeat = !reg_done_keys_.insert(key).second;
                    if (!repeat) reg_seen_.insert(uid);
                }
                // A repeat gets its acknowledgement but no second check-in and no second popup.
                if (repeat) {
                    reg_ack_bg(uid);
                    continue;
                }
                reg_busy_ = true;
                try {
                    show_reg_confirm(ev);
                } catch (const std::exception& e) {
                    spdlog::error("show reg confirm 失敗: {}", e.what());
                    reg_busy_ = false;
                }
            }
        }
    } catch (const std::exception& e) {
        spdlog::error("reg queue drain 失敗: {}", e.what());
    }
}

// Called when a notice closes and by the desk's callback. Events still waiting are taken at the
// next timer run, not from here.
void RelayIntake::release_busy() {
    reg_busy_ = false;
}

// Builds the shared frame with icon and heading but does not show it. Callers add their own
// widgets and then call show. They cast the body's layout to QVBoxLayout, so it must stay one.
BasePopup* RelayIntake::notice_popup(const QString& title, int w, int h, const QString& emoji,
                                     const QString& heading, const QString& heading_color) {
    auto* pop = new BasePopup(&app_, title, w, h);
    pop->setObjectName(QStringLiteral("relay_popup"));
    // Every way of closing (buttons, close box, Escape) ends in finished().
    QPointer<RelayIntake> me(this);
    connect(pop, &QDialog::finished, this, [me] {
        if (me) me->release_busy();
    });
    auto* lay = new QVBoxLayout(pop->body_frame());
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(pop->body_frame());
    icon->setPixmap(get_local_emoji(emoji, 26));
    auto* head = plain(pop->body_frame(), heading,
                       QStringLiteral("font-size:16pt;font-weight:bold;color:%1;").arg(heading_color));
    head->setObjectName(QStringLiteral("relay_heading"));
    row->addWidget(icon);
    row->addWidget(head, 1);
    lay->addLayout(row);
    return pop;
}

std::string RelayIntake::checkin_customer_brief(const std::string& cust_id) {
    try {
        const auto snap = arrivals::customer_desk_snapshot(*app_.db, cust_id);
        return "餘額 $" + format_thousands(snap.balance) + "　・　待取 " +
               std::to_string(snap.pending.size()) + " 件";
    } catch (const std::exception& e) {
        spdlog::warn("讀取來店顧客 {} 的餘額與待取失敗: {}", cust_id, e.what());
        return {};
    }
}

// Decides who has arrived, then writes the check-in and acknowledges it, and only then opens
// something for staff. What opens depends on the decision: the staff question, the identity
// question, the desk, or a plain notice.
void RelayIntake::show_reg_confirm(const net::RelayEvent& ev) {
    DatabaseManager& db = *app_.db;
    const std::string uid = text_of(ev, "uid");
    const std::string name = trim(text_of(ev, "name"));
    const std::string phone = trim(text_of(ev, "phone"));

    // Staff first: a staff member is never made a customer by a registration.
    std::optional<std::pair<std::string, std::string>> staff;
    // Without a phone there is nothing to compare with the staff list.
    if (!phone.empty()) {
        try {
            staff = line_identity::match_staff_by_phone(db, phone);
        } catch (const std::exception& e) {
            spdlog::warn("以電話比對員工失敗,照顧客處理: {}", e.what());
        }
    }
    // Returns before the customer part, so no check-in is written and no customer is created for
    // staff.
    if (staff) {
        show_staff_reg_confirm(uid, *staff);
        return;
    }

    line_identity::IdentityDecision d;
    try {
        d = line_identity::checkin_identity_decision(db, uid, name, phone);
    } catch (const std::exception& e) {
        spdlog::warn("checkin_identity_decision failed, plain match: {}", e.what());
        // The plainer match fills the same decision. Binding is allowed only when the phone led to
        // one customer, and the mismatch details stay empty.
        const auto m = line_identity::match_checkin_customer(db, uid, phone);
        d.kind = m.kind;
        d.cust = m.cust;
        d.custs = m.custs;
        d.bind_ok = m.kind == "phone" && m.cust.has_value();
    }

    std::optional<line_identity::CustomerRef> cust;
    // `kind` is stored with the check-in. It stays "visitor" when no customer was settled on,
    // which includes a phone whose holder has another name.
    std::string note, kind = "visitor";
    bool created = false;
    if (d.kind == "bound" && d.cust) {
        cust = d.cust;
        kind = "known";
    } else if (d.kind == "phone" && d.cust) {
        cust = d.cust;
        kind = "known";
        bool bound = false;
        // Binding is an extra here. If it is not allowed or fails, the customer still counts as
        // known and only the note is left out.
        if (d.bind_ok) {
            try {
                bound = line_identity::bind_customer_line_uid(db, d.cust->id, uid);
            } catch (const std::exception& e) {
                spdlog::warn("來店順手綁定 LINE 失敗 ({}): {}", d.cust->id, e.what());
            }
        }
        if (bound) note = "(已順手綁定 LINE)";
    } else if (d.kind == "phone_multi") {
        // Several customers share the phone, so none is picked and `cust` stays empty.
        kind = "ambiguous";
    } else if (d.kind == "none" && !name.empty()) {
        // A new customer needs a name, while the phone may be empty. Without a name the arrival
        // goes on as a visitor.
        try {
            // The uid goes in with the new record, so no separate binding step follows.
            if (auto code = customers::add_customer(db, name, phone, uid)) {
                cust = line_identity::CustomerRef{*code, name, phone};
                created = true;
                kind = "new";
                note = "(新顧客,已自動建檔+綁定 LINE)";
            } else {
                spdlog::error("來店自動建檔失敗: {}", "insert refused");
            }
        } catch (const std::exception& e) {
            spdlog::error("來店自動建檔失敗: {}", e.what());
        }
    }

    // The check-in: the phone holder's id and name for a mismatch too.
    const auto& who = cust ? cust : (d.kind == "phone_name_mismatch" ? d.cust : std::nullopt);
    // A check-in that cannot be written does not hold up the welcome: logged, and the flow goes on.
    try {
        // With nobody matched, the id is empty and the name typed at registration is stored.
        if (!arrivals::add_checkin(db, who ? who->id : "", who ? who->name : name, phone, uid, kind))
            spdlog::error("來店紀錄寫入失敗 (uid {})", uid);
        refresh_home(app_, true, false);
    } catch (const std::exception& e) {
        spdlog::error("來店紀錄寫入失敗 (uid {}): {}", uid, e.what());
    }
    reg_ack_bg(uid);
    play_system_sound(QStringLiteral("notify"));

    // The button handlers run long after this method returned, so they check this pointer before
    // using the intake.
    QPointer<RelayIntake> me(this);
    // The phone belongs to a customer with another name. Nothing is bound until staff confirm that
    // both are the same person.
    if (d.kind == "phone_name_mismatch" && d.cust) {
        // Copied, because the decision is a local and the buttons need the owner later.
        const auto owner = *d.cust;
        auto* pop = notice_popup(to_q("來店提醒"), 470, 320, QStringLiteral("⚠️"), to_q("需要確認身分"),
                                 QStringLiteral("#B45309"));
        auto* lay = static_cast<QVBoxLayout*>(pop->body_frame()->layout());
        lay->addWidget(plain(
            pop->body_frame(),
            to_q("對方填的是:" + (name.empty() ? std::string("(未填姓名)") : name) + "　" +
                 (phone.empty() ? std::string("(未填電話)") : phone) + "\n但這支電話在店內是【" + owner.name +
                 "】的。\n\n若確認是同一人(例如改了名字),按「是同一人」會把這支 LINE 綁定過去;\n"
                 "不確定就先按「不是同一人」,可稍後到「顧客 → UID 綁定」處理。")));
        lay->addStretch(1);
        QPointer<BasePopup> self(pop);
        pop->add_button_bar({ButtonDef(to_q("不是同一人"),
                                       [self] {
                                           if (self) self->close();
                                       }),
                             ButtonDef(
                                 to_q("是同一人"),
                                 [self, me, owner, uid, phone] {
                                     if (!me) return;
                                     try {
                                         line_identity::bind_customer_line_uid(*me->app_.db, owner.id, uid);
                                     } catch (const std::exception& e) {
                                         spdlog::error("bind after identity check failed: {}", e.what());
                                     }
                                     // Closing fires finished, which releases the queue before the
                                     // desk is opened.
                                     if (self) self->close();
                                     if (me->ops_.open_desk) {
                                         // Carries no release callback, unlike the request further
                                         // down, because closing the popup has already released
                                         // the queue.
                                         DeskRequest req;
                                         req.cust_id = owner.id;
                                         req.name = owner.name;
                                         // The phone on record wins, and the typed one only fills
                                         // a gap.
                                         req.phone = owner.phone.empty() ? phone : owner.phone;
                                         req.note = "(已確認身分並綁定 LINE)";
                                         try {
                                             me->ops_.open_desk(me->app_, std::move(req));
                                         } catch (const std::exception& e) {
                                             spdlog::error("顧客到店工作台開啟失敗: {}", e.what());
                                         }
                                     }
                                 },
                                 QStringLiteral("primary"), QStringLiteral("🔗"))},
                            QStringLiteral("center"));
        pop->show();
        return;
    }

    if (cust) {
        const std::string shown_phone = cust->phone.empty() ? phone : cust->phone;
        bool opened = false;
        if (ops_.open_desk) {
            // No popup opens on this path, so the queue stays held until the desk calls the last
            // member. A customer just created from the typed data cannot differ from it, so the
            // mismatch map is empty then.
            DeskRequest req{cust->id,
                            cust->name,
                            shown_phone,
                            note,
                            created ? std::map<std::string, std::string>{} : d.mismatch,
                            name,
                            phone,
                            [me] {
                                if (me) me->release_busy();
                            }};
            try {
                opened = ops_.open_desk(app_, std::move(req));
            } catch (const std::exception& e) {
                spdlog::warn("顧客到店工作台開啟失敗,退回簡易提示: {}", e.what());
            }
            // A desk that refused or threw leads to the simple popup below, so staff still learn
            // of the arrival. That popup then releases the queue.
            if (!opened) spdlog::warn("顧客到店工作台開啟失敗,退回簡易提示");
        }
        if (opened) return;
        auto* pop = notice_popup(to_q("來店提醒"), 470, 320, QStringLiteral("🔔"), to_q("顧客來店"),
                                 QStringLiteral("#2E7D32"));
        auto* lay = static_cast<QVBoxLayout*>(pop->body_frame()->layout());
        std::string text = "【" + cust->name + "】" + note +
                           "\n電話:" + (shown_phone.empty() ? std::string("(未填)") : shown_phone);
        if (auto brief = checkin_customer_brief(cust->id); !brief.empty()) text += "\n" + brief;
        lay->addWidget(plain(pop->body_frame(), to_q(text)));
        lay->addStretch(1);
        QPointer<BasePopup> self(pop);
        // The order is id, name, phone; start_order receives the values by position.
        const std::vector<std::string> row{cust->id, cust->name, shown_phone};
        pop->add_button_bar({ButtonDef(to_q("知道了"),
                                       [self] {
                                           if (self) self->close();
                                       }),
                             ButtonDef(
                                 to_q("帶入建單"),
                                 [self, me, row] {
                                     // The notice closes first. The intake is checked after that,
                                     // since only the order step needs it.
                                     if (self) self->close();
                                     if (!me || !me->ops_.start_order) return;
                                     try {
                                         me->ops_.start_order(me->app_, row);
                                     } catch (const std::exception& e) {
                                         spdlog::error("帶入建單失敗: {}", e.what());
                                     }
                                 },
                                 QStringLiteral("add"), QStringLiteral("📝"))},
                            QStringLiteral("center"));
        pop->show();
        return;
    }

    // Reached when no customer was settled on. Both notices only inform staff and point to the
    // page where the matter is handled by hand.
    BasePopup* pop = nullptr;
    std::string text;
    if (d.kind == "phone_multi") {
        pop = notice_popup(to_q("來店提醒"), 470, 320, QStringLiteral("🔔"), to_q("有顧客來店"),
                           QStringLiteral("#2E7D32"));
        text = "姓名:" + (name.empty() ? std::string("(未填)") : name) + "　電話:" + phone +
               "\n\n有多位同電話顧客,請到「顧客 → UID 綁定」確認是哪一位。";
    } else {
        pop = notice_popup(to_q("來店提醒"), 470, 320, QStringLiteral("🔔"), to_q("來店登記"),
                           QStringLiteral("#2E7D32"));
        text = "電話:" + (phone.empty() ? std::string("(未填)") : phone) +
               "\n\n這筆沒有填姓名,無法自動建檔;已記入今日來店。\n需要建檔請到「顧客 → UID 綁定」處理。";
    }
    auto* lay = static_cast<QVBoxLayout*>(pop->body_frame()->layout());
    lay->addWidget(plain(pop->body_frame(), to_q(text)));
    lay->addStretch(1);
    QPointer<BasePopup> self(pop);
    pop->add_button_bar({ButtonDef(to_q("知道了"),
                                   [self] {
                                       if (self) self->close();
                                   })},
                        QStringLiteral("center"));
    pop->show();
}

// The registration is acknowledged at once. The LINE account is bound only if staff press the
// button, so skipping the question changes nothing in the store.
void RelayIntake::show_staff_reg_confirm(const std::string& uid,
                                         const std::pair<std::string, std::string>& staff) {
    reg_ack_bg(uid);
    play_system_sound(QStringLiteral("notify"));
    const std::string shown = staff.second.empty() ? std::string("員工") : staff.second;
    auto* pop = notice_popup(to_q("員工來店登記"), 480, 300, QStringLiteral("👷"), to_q("偵測到員工來店登記"),
                             QStringLiteral("#0E7490"));
    // Replaces the name notice_popup gave, so that this popup can be told apart from the others.
    pop->setObjectName(QStringLiteral("staff_reg_popup"));
    auto* lay = static_cast<QVBoxLayout*>(pop->body_frame()->layout());
    lay->addWidget(
        plain(pop->body_frame(), to_q("這支 LINE 的電話對應到員工「" + shown +
                                      "」。\n要讓他的 LINE 接收「線上預約通知」嗎?\n"
                                      "設定後,有新預約會即時推播到他的 LINE(可多位員工各自接收)。")));
    lay->addStretch(1);
    QPointer<BasePopup> self(pop);
    QPointer<RelayIntake> me(this);
    pop->add_button_bar({ButtonDef(
                             to_q("接收預約通知"),
                             [self, me, uid, staff] {
                                 if (!me || !self) return;
                                 // Without a relay connection the list could not be sent. The
                                 // popup stays open, so the button can be pressed again once the
                                 // settings are done.
                                 if (!net::is_configured()) {
                                     show_toast(self, to_q("請先到「設定 → LINE 中繼站」完成連線設定"));
                                     return;
                                 }
                                 // Customers' names and phones go to this LINE account: a locked
                                 // staff page asks for the admin password first.
                                 if (page_locked_now(me->app_, "StaffPage")) {
                                     new StaffAuthPopup(
                                         self, me->app_,
                                         [self, me, uid, staff](const std::optional<std::string>& who) {
                                             // An empty `who` means the password was not given,
                                             // and nothing is bound. Both pointers are checked
                                             // again, because either object may have gone while
                                             // the password box was open.
                                             if (!who || !me || !self) return;
                                             note_admin_pass(me->app_, *who);
                                             me->bind_staff_for_notices(uid, staff, self);
                                         });
                                     return;
                                 }
                                 me->bind_staff_for_notices(uid, staff, self);
                             },
                             QStringLiteral("primary")),
                         ButtonDef(to_q("略過"),
                                   [self] {
                                       if (self) self->close();
                                   })},
                        QStringLiteral("center"));
    pop->show();
}

// Writes the binding and sends the notice list on a worker, since the network call could freeze
// the window. The task uses the database by bare pointer, so stop must join the workers while the
// database still exists.
void RelayIntake::bind_staff_for_notices(const std::string& uid,
                                         const std::pair<std::string, std::string>& staff, BasePopup* popup) {
    QPointer<BasePopup> self(popup);
    QPointer<RelayIntake> me(this);
    DatabaseManager* db = app_.db.get();
    const std::string shown = staff.second.empty() ? std::string("員工") : staff.second;
    workers_.start([db, uid, staff, shown, self, me] {
        bool ok = false;
        try {
            ok = line_identity::bind_staff_line(*db, staff.first, uid, true);
        } catch (const std::exception& e) {
            spdlog::warn("bind_staff_line failed: {}", e.what());
        }
        if (ok) {
            // The whole list is read after the binding, so it includes the new account. If sending
            // fails, the local binding stands and `ok` stays true.
            try {
                net::push_notify_staff(line_identity::booking_notify_pairs(*db));
            } catch (const std::exception& e) {
                spdlog::warn("同步接收預約通知的員工名單到雲端失敗: {}", e.what());
            }
        }
        // Widgets may be touched only on the UI thread, so the result is queued back there. The
        // pointers captured by the worker are first looked at inside this call.
        QMetaObject::invokeMethod(
            qApp,
            [self, me, ok, shown] {
                if (!me) return;
                show_toast(&me->app_, to_q(ok ? "已設「" + shown + "」接收預約通知" : "綁定失敗,請稍後再試"));
                // Null when the staff page was not built. An open page reloads its detail, so the
                // new binding shows.
                auto* staff = dynamic_cast<StaffPageContract*>(me->app_.pages.built("StaffPage"));
                if (ok && staff) staff->refresh_current_detail();
                // Closes after a failed binding too, and closing is what releases the queue.
                if (self) self->close();
            },
            Qt::QueuedConnection);
    });
}

// Stores the booking first, acknowledges it only if that worked, and shows the popup in both
// cases, so staff hear of a booking even when it could not be written.
void RelayIntake::show_booking_confirm(const net::RelayEvent& ev) {
    DatabaseManager& db = *app_.db;
    const std::string id = text_of(ev, "id");
    const std::string uid = text_of(ev, "uid");
    std::string name = trim(text_of(ev, "name"));
    std::string phone = trim(text_of(ev, "phone"));
    std::vector<std::string> oids;
    // Order numbers may come as strings or integers; other values are skipped. "A1", 7 and null
    // give "A1" and "7".
    if (auto it = ev.find("orderIds"); it != ev.end() && it->is_array()) {
        for (const auto& o : *it) {
            if (o.is_string())
                oids.push_back(o.get<std::string>());
            else if (o.is_number_integer())
                oids.push_back(std::to_string(o.get<int64_t>()));
        }
    }
    const std::string date = text_of(ev, "date"), time = text_of(ev, "time");
    const std::string raw_note = trim(text_of(ev, "note"));
    const auto ms = millis_of(ev);
    // The relay's time is turned from milliseconds into seconds. Without one, the moment of
    // arrival is used.
    const int64_t created = ms ? *ms / 1000 : epoch_seconds();

    std::optional<line_identity::CustomerRef> cust;
    try {
        cust = line_identity::match_checkin_customer(db, uid, phone).cust;
    } catch (const std::exception& e) {
        spdlog::warn("預約 {} 比對顧客失敗,照未建檔處理: {}", id, e.what());
    }
    // What the sender typed wins, and the customer record only fills empty fields.
    if (cust) {
        if (name.empty()) name = cust->name;
        if (phone.empty()) phone = cust->phone;
    }
    bool stored = false;
    try {
        // The note is stored whole, with its bracket tag, and split only for display. An unmatched
        // customer is stored with an empty id.
        stored = arrivals::add_booking(db, id, cust ? cust->id : "", uid, name, phone, oids, date, time,
                                       raw_note, created);
    } catch (const std::exception& e) {
        spdlog::error("寫入預約失敗: {}", e.what());
    }
    if (!stored) spdlog::error("寫入預約失敗: {}", id);
    // Unacknowledged, the relay offers it again at the next catch-up.
    if (stored) {
        book_ack_bg(id);
        refresh_home(app_, false, true);
    }
    play_system_sound(QStringLiteral("notify"));

    auto* pop = notice_popup(to_q("預約取件"), 470, 340, QStringLiteral("📅"), to_q("新的預約取件"),
                             QStringLiteral("#0E7490"));
    pop->setObjectName(QStringLiteral("booking_popup"));
    auto* body = pop->body_frame();
    auto* lay = static_cast<QVBoxLayout*>(body->layout());
    std::string who = "顧客:" + (name.empty() ? std::string("(未綁定顧客)") : name);
    if (!phone.empty()) who += "　電話:" + phone;
    lay->addWidget(plain(body, to_q(who)));
    auto* when = plain(body, to_q("預約取件時間:" + date + " " + time), QStringLiteral("color:#B45309;"));
    when->setObjectName(QStringLiteral("booking_time"));
    lay->addWidget(when);
    // Left out when the booking names no orders, so the popup shows no line with a count of 0.
    if (!oids.empty()) {
        auto* l = plain(body, to_q("預約單數:" + std::to_string(oids.size()) + " 筆(單號 " +
                                   booking_order_list(oids) + ")"));
        l->setObjectName(QStringLiteral("booking_orders"));
        lay->addWidget(l);
    }
    // Split here, so that a pickup by another person gets its own bold line instead of hiding in
    // the note.
    const BookingNote bn = parse_booking_note(raw_note);
    if (!bn.taker_line.empty()) {
        auto* t = new QLabel(body);
        t->setObjectName(QStringLiteral("booking_taker"));
        t->setStyleSheet(QStringLiteral("font-weight:bold;color:#92400E;"));
        t->setTextFormat(Qt::PlainText);
        t->setText(to_q(bn.taker_line));
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(body);
        icon->setPixmap(get_local_emoji(QStringLiteral("🤝"), 18));
        row->addWidget(icon);
        row->addWidget(t, 1);
        lay->addLayout(row);
    }
    if (!bn.note.empty()) {
        auto* n = plain(body, to_q("備註:" + bn.note), QStringLiteral("color:#6B7280;"));
        n->setObjectName(QStringLiteral("booking_note"));
        lay->addWidget(n);
    }
    lay->addStretch(1);
    QPointer<BasePopup> self(pop);
    pop->add_button_bar({ButtonDef(to_q("知道了"),
                                   [self] {
                                       if (self) self->close();
                                   })},
                        QStringLiteral("center"));
    pop->show();
}

// Runs on a worker so that a slow relay does not hold up the window. A failure is only logged, and
// with no relay configured nothing is sent.
void RelayIntake::reg_ack_bg(const std::string& uid) {
    workers_.start([uid] {
        try {
            if (!net::is_configured()) return;
            net::ack({uid});
        } catch (const std::exception& e) {
            spdlog::warn("雲端同步失敗: {}", e.what());
        }
    });
}

// If this is lost, the relay offers the booking again. The drain then finds it in the database and
// calls this once more.
void RelayIntake::book_ack_bg(const std::string& booking_id) {
    workers_.start([booking_id] {
        try {
            if (!net::is_configured()) return;
            net::book_ack({booking_id});
        } catch (const std::exception& e) {
            spdlog::warn("雲端同步失敗: {}", e.what());
        }
    });
}

void install_relay_intake(ShellHooks& hooks, RelayIntakeOps ops) {
    // The hook may run long after this function returned, so the ops live in a shared pointer that
    // it keeps.
    auto shared = std::make_shared<RelayIntakeOps>(std::move(ops));
    hooks.start_reg_watcher = [shared](LaundryApp& app) {
        RelayIntake::of(app, *shared).start_reg_watcher();
    };
    // Looks the intake up without creating one, so stopping an app that never started the watcher
    // does nothing.
    hooks.stop_threads = [](LaundryApp& app) {
        if (auto* r = app.findChild<RelayIntake*>(QStringLiteral("relay_intake"), Qt::FindDirectChildrenOnly))
            r->stop();
    };
}

}  // namespace tw::shell
