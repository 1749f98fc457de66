// The writer of a crash round: the program's store over TIDEWICK_HOME, its
// scheduler running, and two threads (the counter and a second writer, as
// the phone portal would be) writing money and orders until the process is
// killed. Each committed write is acknowledged only after the store answered;
// a write that may charge the wallet or change an order is announced first
// (an intent line), so the checker can tell one that was in flight at the
// kill from one that nobody made.
// The rows are those the intake, edit, pickup (cash, wallet or scan-to-pay),
// top-up, return and delete screens write: the edit, the pickup, the scan
// record, the return and the delete through the store's own operations (the
// edit, return and delete with the mark read when the order was shown, so
// the other thread may make the store refuse them, which is written down as
// a refusal), the others built with the store's builders (the pages' library
// would bring Qt and its image libraries into every one of the many
// short-lived writers).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crash/crash.h"
#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/customers.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/order_delete.h"
#include "store/order_numbers.h"
#include "store/order_pieces.h"
#include "store/order_return.h"
#include "store/order_save.h"
#include "store/orders.h"
#include "store/payment_ledger.h"
#include "store/pickup.h"
#include "store/refund_jobs.h"
#include "store/wallet.h"

namespace tw::crash {
namespace {

namespace pl = payment_ledger;

constexpr const char* CASH = "現金";
constexpr const char* WALLET = "儲值金";
constexpr const char* SCAN = "LINE Pay";
constexpr const char* STAFF = "crash";
constexpr int CUSTOMERS = 8;

std::string num(int64_t v) {
    return std::to_string(v);
}

class AckLog {
public:
    explicit AckLog(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path.string());
    }
    ~AckLog() { ::close(fd_); }
    AckLog(const AckLog&) = delete;
    AckLog& operator=(const AckLog&) = delete;

    // One write and one fsync for the lines of one committed transaction.
    void write(const std::vector<Ack>& acks) { append(acks, true); }
    // An intent, before the transaction, or a refusal, after one that wrote
    // nothing: a kill leaves the file's page cache as it was, so no fsync is
    // needed for the checker to read it.
    void announce(const std::vector<Ack>& intents) { append(intents, false); }

    // Held by a write that changes an order from its intent to its answer:
    // such writes are made one at a time, so the file lists them in the
    // order they were committed, the order the checker replays them in.
    [[nodiscard]] std::unique_lock<std::mutex> in_order() { return std::unique_lock(order_mu_); }

private:
    void append(const std::vector<Ack>& acks, bool sync) {
        std::string text;
        for (const auto& a : acks) {
            text += a.kind;
            for (const auto& f : a.fields) text += '\t' + f;
            text += '\n';
        }
        std::lock_guard lk(mu_);
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0) throw std::runtime_error("ack write failed");
            done += static_cast<size_t>(n);
        }
        if (sync && ::fsync(fd_) != 0) throw std::runtime_error("ack fsync failed");
    }

    int fd_;
    std::mutex mu_;
    std::mutex order_mu_;
};

struct Pending {
    std::string oid, cust_id;
};

}  // namespace

std::vector<OrderLine> piece_lines(const std::vector<OrderPiece>& pieces) {
    std::vector<OrderLine> out;
    for (const auto& p : pieces) {
        auto [color, color2] = line_colors(p);
        out.push_back({p.item, p.method, std::move(color), std::move(color2)});
    }
    return out;
}

std::optional<std::vector<OrderLine>> stored_lines(DatabaseManager& db, const std::string& oid) {
    const auto rows = db.fetch_sql(
        "SELECT IFNULL(item, ''), IFNULL(method, ''), IFNULL(color, ''), IFNULL(color2, '') FROM order_items "
        "WHERE oid = ?",
        {oid});
    if (!rows) return std::nullopt;
    std::vector<OrderLine> out;
    for (const Row& r : *rows)
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text()});
    return out;
}

namespace {

class Writer {
public:
    Writer(DatabaseManager& db, AckLog& acks, const std::vector<std::string>& customers, int round,
           int thread, uint64_t seed)
        : db_(db),
          acks_(acks),
          customers_(customers),
          round_(round),
          thread_(thread),
          rng_(seed * 1000003u + static_cast<uint64_t>(round) * 101u + static_cast<uint64_t>(thread)) {}

    void step() {
        ++n_;
        const int64_t r = pick(1, 100);
        if (r <= 22)
            top_up();
        else if (r <= 52)
            new_order();
        else if (r <= 74)
            pickup();
        else if (r <= 84)
            edit_order();
        else if (r <= 90)
            return_picked_up();
        else
            delete_pending();
    }

private:
    int64_t pick(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    const std::string& customer() { return customers_[static_cast<size_t>(pick(0, CUSTOMERS - 1))]; }
    std::string token() const { return "r" + num(round_) + "w" + num(thread_) + "n" + num(n_); }

    int64_t balance(const std::string& cust) {
        const Rows r = db_.fetch_or_empty("SELECT IFNULL(balance, 0) FROM customers WHERE id = ?", {cust});
        return r.empty() ? 0 : r[0][0].as_int();
    }

    std::vector<Pending> pending_orders() {
        std::vector<Pending> out;
        for (const Row& r : db_.fetch_or_empty(
                 "SELECT oid, cust_id FROM orders WHERE status = '待出' ORDER BY oid DESC LIMIT 40"))
            out.push_back({r[0].as_text(), r[1].as_text()});
        return out;
    }

    // The top-up dialog's rows: a deposit with an optional bonus, or a cash-out
    // that may not take the balance below zero.
    void top_up() {
        const std::string cust = customer();
        const std::string tag = token();  // stands in the staff column to find the rows again
        const int64_t bal = balance(cust);
        int64_t amount = 0, bonus = 0;
        Ops ops;
        if (bal > 0 && chance(20)) {
            amount = -pick(1, bal);
            ops = wallet::build_balance_adjust_ops(db_, cust, "退款", amount, "櫃台退款", tag, int64_t{0});
        } else {
            amount = 100 * pick(1, 30);
            ops = wallet::build_balance_adjust_ops(db_, cust, "儲值", amount, "櫃台入金", tag);
            if (chance(30)) {
                bonus = amount / 10;
                append_ops(ops,
                           wallet::build_balance_adjust_ops(db_, cust, "儲值", bonus, "儲值優惠贈送金", tag));
            }
        }
        if (!db_.execute_transaction(ops)) return;
        acks_.write({{"topup", {tag, cust, num(amount), num(bonus)}}});
    }

    // A create from the intake page: unpaid, paid in cash, or from the wallet.
    // The number is issued and used under the statement lock, as the page's
    // save does against the phone portal.
    void new_order() {
        static const std::pair<const char*, int64_t> ITEMS[] = {
            {"襯衫", 80}, {"西裝外套", 250}, {"羽絨被", 600}, {"長褲", 90}};
        const std::string cust = customer();
        const Rows c = db_.fetch_or_empty("SELECT name, phone FROM customers WHERE id = ?", {cust});
        if (c.empty()) return;
        std::vector<std::pair<const char*, int64_t>> lines;
        int64_t total = 0;
        for (int64_t i = pick(1, 4); i > 0; --i) {
            lines.push_back(ITEMS[pick(0, 3)]);
            total += lines.back().second;
        }
        const int64_t r = pick(1, 100);
        std::string pm;
        if (r > 40) pm = CASH;
        if (r > 70 && balance(cust) >= total) pm = WALLET;

        const auto in_order = acks_.in_order();
        std::lock_guard lk(db_.statement_lock());
        const auto oid = order_numbers::next_order_id(db_);
        if (!oid) return;
        Ops ops{
            {"INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, "
             "pickup_time, payment_method, expected_date, discount, rush_fee, paid_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, '待出', '', ?, '', 0, 0, ?)",
             {*oid, today_text(), cust, c[0][0], c[0][1], total, STAFF, pm,
              pm.empty() ? std::string() : now_text()},
             ""}};
        std::vector<OrderLine> stored;
        for (const auto& [item, price] : lines) {
            const OrderLine& l = stored.emplace_back(
                OrderLine{item, chance(50) ? "水洗" : "乾洗", chance(50) ? "白色" : "", ""});
            ops.push_back(
                {"INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal, "
                 "color2, summary, piece_uid) VALUES (?, ?, ?, ?, '', ?, 1, ?, '', '', ?)",
                 {*oid, l.item, l.method, l.color, price, price, new_piece_uid()},
                 ""});
        }
        const std::string note = "訂單:" + *oid;
        if (pm == WALLET) {
            append_ops(ops, wallet::build_balance_deduct_ops(db_, {cust, total, note}));
            acks_.announce({{"sv?", {cust, note, num(total)}}});
        }
        if (!db_.execute_transaction(ops)) return;
        std::vector<Ack> acks{{"order",
                               {*oid, cust, num(total), pm.empty() ? "-" : pm,
                                num(static_cast<int64_t>(lines.size())), lines_text(stored)}}};
        if (pm == WALLET) acks.push_back({"sv", {cust, note, num(total)}});
        acks_.write(acks);
    }

    // The pickup checkout of the search page: one or two pending orders of one
    // customer, with a storage fee or a discount now and then.
    void pickup() {
        const auto pending = pending_orders();
        if (pending.empty()) return;
        const Pending& first =
            pending[static_cast<size_t>(pick(0, static_cast<int64_t>(pending.size()) - 1))];
        std::vector<std::string> oids{first.oid};
        if (chance(40))
            for (const auto& p : pending)
                if (p.cust_id == first.cust_id && p.oid != first.oid) {
                    oids.push_back(p.oid);
                    break;
                }
        int64_t due = 0;
        for (const auto& oid : oids) {
            const auto d = ledger::amount_due(db_, oid);
            if (!d) return;
            due += *d;
        }
        const int64_t fee = chance(20) ? 50 : 0;
        const std::string joined = text::join(oids, ",");
        const auto in_order = acks_.in_order();
        if (due + fee == 0) {
            if (!pickup::pickup_settled(db_, oids)) return;
            acks_.write({{"pickup", {joined, "-", "0"}}});
            return;
        }
        const int64_t gross = due + fee;
        const int64_t final_total = gross - (chance(25) ? std::min<int64_t>(gross, pick(1, 30)) : 0);
        std::string method = CASH;
        if (final_total > 0 && chance(40) && balance(first.cust_id) >= final_total)
            method = WALLET;
        else if (final_total > 0 && chance(25))
            method = SCAN;
        pickup::ShipRequest req;
        req.oids = oids;
        req.method = method;
        req.final_total = final_total;
        req.original_unpaid = due;
        req.storage_fee = fee;
        req.operator_name = STAFF;
        if (method == WALLET) {
            req.sv_deduction = wallet::BalanceDeduction{first.cust_id, final_total, "訂單:" + joined};
            acks_.announce({{"sv?", {first.cust_id, req.sv_deduction->note, num(final_total)}}});
        }
        // The platform said yes: its answer is on record before the checkout,
        // as the payment dialog does.
        std::string trade;
        if (method == SCAN) {
            trade = new_payment_order_id(first.oid);
            if (!record_payment_result(&db_, oids, trade, SCAN, final_total, "success", "掃碼付款成功"))
                return;
        }
        if (!pickup::finalize_ship(db_, req)) return;
        std::vector<Ack> acks{{"pickup", {joined, method, num(final_total)}}};
        if (req.sv_deduction)
            acks.push_back({"sv", {first.cust_id, req.sv_deduction->note, num(final_total)}});
        if (method == SCAN) acks.push_back({"scan", {trade, joined, num(final_total)}});
        acks_.write(acks);
    }

    // The mark of `oid` as a row or page read it; none when it cannot be read or the order is gone.
    std::optional<ledger::OrderMark> mark_of(const std::string& oid) {
        const auto marks = ledger::order_marks(db_, {oid});
        if (!marks) return std::nullopt;
        const auto it = marks->find(oid);
        if (it == marks->end()) return std::nullopt;
        return it->second;
    }

    // An edit from the intake page of a pending order: an unpaid one gets
    // new lines and a new total; a paid one keeps its total (the money taken
    // stands) and gets its lines' methods and colours changed. The page
    // loads the order with its mark and saves later, as the counter does:
    // the other writer may pick it up, pay, edit or delete it in between,
    // and the store then refuses the save.
    void edit_order() {
        static const std::pair<const char*, int64_t> ITEMS[] = {
            {"襯衫", 80}, {"西裝外套", 250}, {"羽絨被", 600}, {"長褲", 90}, {"窗簾", 450}};
        order_save::SaveRequest req;
        {
            std::lock_guard lk(db_.statement_lock());
            const auto pending = pending_orders();
            if (pending.empty()) return;
            const Pending& p =
                pending[static_cast<size_t>(pick(0, static_cast<int64_t>(pending.size()) - 1))];
            // Read before the order, as the page does.
            req.seen = mark_of(p.oid);
            const auto found = orders::read_order(db_, p.oid);
            if (!req.seen || !found || !found.value) return;
            const orders::OrderRow& o = *found.value;
            req.is_update_mode = true;
            req.header = {o.oid,           o.date,  o.cust_id,  o.cust_name, o.phone, STAFF, o.payment_method,
                          o.expected_date, o.total, o.discount, o.rush_fee};
            const bool unpaid = o.payment_method.empty() || o.payment_method == "未付";
            if (unpaid) {
                int64_t total = 0;
                for (int64_t i = pick(1, 5); i > 0; --i) {
                    const auto& [item, price] = ITEMS[pick(0, 4)];
                    total += price;
                    req.pieces.push_back(piece(item, price));
                }
                req.header.total = total;
                req.header.discount = 0;
                req.header.rush_fee = 0;
            } else {
                const Rows lines = db_.fetch_or_empty(
                    "SELECT item, IFNULL(subtotal, 0) FROM order_items WHERE oid = ?", {o.oid});
                if (lines.empty()) return;
                for (const Row& l : lines) req.pieces.push_back(piece(l[0].as_text(), l[1].as_int()));
            }
        }
        std::this_thread::yield();  // staff at the page: the other writer goes on
        const std::vector<std::string> fields{req.header.oid, req.header.cust_id, num(req.header.total),
                                              num(static_cast<int64_t>(req.pieces.size())),
                                              lines_text(piece_lines(req.pieces))};
        const auto in_order = acks_.in_order();
        acks_.announce({{"edit?", fields}});
        const auto saved = order_save::run_order_save(db_, std::move(req));
        if (saved)
            acks_.write({{"edit", fields}});
        else if (saved.value.changed)
            acks_.announce({{"edit!", fields}});
    }

    OrderPiece piece(const std::string& item, int64_t price) {
        OrderPiece p;
        p.item = item;
        p.method = chance(50) ? "水洗" : "乾洗";
        p.price = price;
        p.subtotal = price;
        p.tag = chance(50) ? "白色" : "NONE";
        p.piece_uid = new_piece_uid();
        return p;
    }

    // A wallet refund of `amount` for `oid` in the caller's transaction, as
    // the refund question's answer books it.
    Ops wallet_refund_ops(const std::string& oid, const std::string& cust, int64_t amount,
                          const std::string& reason) {
        Ops ops;
        if (amount <= 0) return ops;
        append_ops(ops, wallet::build_balance_adjust_ops(db_, cust, "退款-" + reason, amount,
                                                         reason + "退款:" + oid, STAFF));
        pl::RefundExtra x;
        x.operator_name = STAFF;
        x.note = "退款-退回儲值餘額";
        x.cust_id = cust;
        append_ops(ops, pl::refund_event_ops(oid, amount, WALLET, 0, x));
        return ops;
    }

    // A delete of a pending order from the search page, its wallet payment
    // going back to the wallet. Orders paid in cash stay: the program cannot
    // hand that money back. The tick keeps the order's mark from the list's
    // read; the delete carries it, and the store refuses it when the other
    // writer moved the order in between.
    void delete_pending() {
        Pending o;
        ledger::OrderMark mark;
        int64_t refund = 0;
        {
            std::lock_guard lk(db_.statement_lock());
            const auto pending = pending_orders();
            if (pending.empty()) return;
            o = pending[static_cast<size_t>(pick(0, static_cast<int64_t>(pending.size()) - 1))];
            const auto seen = mark_of(o.oid);
            const auto nets = ledger::ledger_net_paid_by_method(db_, o.oid);
            const auto jobs = refunds::open_refund_jobs(db_, o.oid);
            if (!seen || !nets || !jobs || !jobs->empty()) return;
            mark = *seen;
            for (const auto& [method, net] : *nets) {
                if (method != WALLET) return;
                refund += net;
            }
        }
        std::this_thread::yield();  // the question stands: the other writer goes on
        order_delete::DeleteRequest req;
        req.refund_ops = wallet_refund_ops(o.oid, o.cust_id, refund, "刪除");
        req.oids = {o.oid};
        req.operator_name = STAFF;
        req.reason = std::string(order_delete::REASON_PENDING_LIST);
        req.seen = {{o.oid, mark}};
        const std::vector<std::string> fields{o.oid, o.cust_id, num(refund)};
        const auto in_order = acks_.in_order();
        acks_.announce({{"delete?", fields}});
        const auto deleted = order_delete::delete_orders(db_, req);
        if (deleted)
            acks_.write({{"delete", fields}});
        else if (deleted.value.changed)
            acks_.announce({{"delete!", fields}});
    }

    // A return of a picked-up order to pending from its list, with the mark
    // its row showed: a wallet payment goes back to the wallet and the order
    // reads unpaid again; other money stays, so only an order without a
    // storage fee (which the return takes off its total) keeps it.
    void return_picked_up() {
        std::string oid, cust;
        ledger::OrderMark mark;
        int64_t refund = 0;
        std::vector<OrderLine> lines;
        {
            std::lock_guard lk(db_.statement_lock());
            const Rows picked = db_.fetch_or_empty(
                "SELECT oid, cust_id FROM orders WHERE status = '已取件' ORDER BY oid DESC LIMIT 40");
            if (picked.empty()) return;
            const Row& r = picked[static_cast<size_t>(pick(0, static_cast<int64_t>(picked.size()) - 1))];
            oid = r[0].as_text();
            cust = r[1].as_text();
            const auto seen = mark_of(oid);
            const auto nets = ledger::ledger_net_paid_by_method(db_, oid);
            const auto jobs = refunds::open_refund_jobs(db_, oid);
            if (!seen || !nets || !jobs || !jobs->empty()) return;
            mark = *seen;
            bool other_money = false;
            for (const auto& [method, net] : *nets) {
                if (method == WALLET)
                    refund += net;
                else
                    other_money = true;
            }
            if (other_money && (refund > 0 || mark.storage_fee != 0)) return;
            const auto stored = stored_lines(db_, oid);
            if (!stored) return;
            lines = *stored;
        }
        std::this_thread::yield();  // the questions stand: the other writer goes on
        order_return::ReturnRequest req;
        req.orders = {{oid, refund > 0}};
        req.money_ops = wallet_refund_ops(oid, cust, refund, "退回訂單");
        req.seen = {{oid, mark}};
        // The lines stay as they are: a return changes the order's status,
        // pickup time and total.
        const std::vector<std::string> fields{oid, cust, num(mark.total - mark.storage_fee),
                                              num(static_cast<int64_t>(lines.size())), lines_text(lines)};
        const auto in_order = acks_.in_order();
        acks_.announce({{"return?", fields}});
        const auto returned = order_return::return_to_pending(db_, req);
        if (returned)
            acks_.write({{"return", fields}});
        else if (returned.value.changed)
            acks_.announce({{"return!", fields}});
    }

    DatabaseManager& db_;
    AckLog& acks_;
    const std::vector<std::string>& customers_;
    int round_, thread_;
    std::mt19937_64 rng_;
    int64_t n_ = 0;
};

}  // namespace

int run_writer(const WriterOptions& options) {
    // Each round is a later day of the shop, opened just before the backup
    // time: the scheduler makes the day's backup while the writers run.
    Clock::set_fixed(local_time_point(2026, 3, 1, 20, 59, 30) + std::chrono::days(options.round));
    platform::open_error_log(config::BASE_DIR());
    try {
        DatabaseManager db;
        AckLog acks(ack_file());
        std::vector<std::string> customers;
        for (const Row& r : db.fetch_or_empty("SELECT id FROM customers ORDER BY id"))
            customers.push_back(r[0].as_text());
        while (customers.size() < CUSTOMERS) {
            const std::string n = num(static_cast<int64_t>(customers.size()) + 1);
            const auto id = customers::add_customer(db, "顧客" + n,
                                                    "09120000" + std::string(n.size() < 2 ? "0" : "") + n);
            if (!id) throw std::runtime_error("cannot add a customer");
            customers.push_back(*id);
        }
        customers.resize(CUSTOMERS);
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                try {
                    Writer w(db, acks, customers, options.round, t, options.seed);
                    for (int64_t i = 0; options.max_ops < 0 || i < options.max_ops; ++i) {
                        w.step();
                        // Store time moves on, so the scheduler's passes come round.
                        Clock::advance(std::chrono::seconds(1));
                    }
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "crash writer %d: %s\n", t, e.what());
                    std::abort();
                }
            });
        if (options.alongside)
            threads.emplace_back([&] {
                try {
                    options.alongside(db);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "crash writer alongside: %s\n", e.what());
                    std::abort();
                }
            });
        for (auto& th : threads) th.join();
        if (options.exit_backup) {
            // The mode the program's close gives its backup.
            const auto r = db.perform_local_backup("關閉自動備份");
            if (!r.ok) throw std::runtime_error("the exit backup failed: " + r.error);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crash writer: %s\n", e.what());
        return 2;
    }
    platform::flush_error_log();
    return 0;
}

}  // namespace tw::crash
