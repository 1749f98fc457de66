// The order being written at the counter, without any screen: which number
// it is stored under, scan money that holds the number, and a stored-value
// payment that falls short.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "store/intake_session.h"
#include "store/order_numbers.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

// Drives an IntakeSession from issuing a number to saving or clearing the order, and checks the
// session's state against the tables. A test takes a session from new_order, may open and end a
// checkout on it, then fills a form and passes both to save. In between it puts rival orders or
// scan records into the same database, so that the number is taken at a chosen moment.
class IntakeSessionTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        add_cust("00001", "王小明", "0912", 1000);
    }
    // A new order of two pieces for 王小明 under a freshly issued number.
    std::unique_ptr<IntakeSession> new_order() {
        auto s = std::make_unique<IntakeSession>(*db);
        EXPECT_TRUE(s->issue_number());
        s->set_customer({"00001", "王小明", "0912"});
        s->add_service_item("襯衫", "水洗", 200, "無");
        s->add_service_item("外套", "乾洗", 400, "無");
        return s;
    }
    // The total of 600 is the sum of the two pieces in new_order. The deduction's note holds only
    // the prefix; a test that pays from the wallet adds the number.
    static IntakeSaveForm form(const std::string& method, std::optional<int64_t> deduct = std::nullopt) {
        IntakeSaveForm f;
        f.date = "2026-03-15";
        f.staff = "阿美";
        f.payment_method = method;
        f.total = 600;
        if (deduct) f.sv = wallet::BalanceDeduction{"00001", *deduct, "訂單:"};
        return f;
    }
    // A save takes three steps: the session builds the request, run_save writes it without the
    // session, and save_answered takes the result back. Without the last step the session would
    // not learn its new number or that a payment is kept.
    IntakeSaveAnswer save(IntakeSession& s, const IntakeSaveForm& f) {
        return s.save_answered(IntakeSession::run_save(*db, s.save_request(f)), f);
    }
    void scan_record(const std::string& oid, const std::string& trade, const std::string& status) {
        exec(
            "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, timestamp) "
            "VALUES (?, ?, 'linepay', 600, ?, '', '2026-03-15 10:00:00')",
            {oid, trade, status});
    }
    // The first 8 characters stay and the rest counts up by one, padded to 4 digits: 202603150009
    // gives 202603150010.
    static std::string next_of(const std::string& n) {
        const std::string seq = std::to_string(std::stoll(n.substr(8)) + 1);
        return n.substr(0, 8) + std::string(4 - seq.size(), '0') + seq;
    }
};

TEST_F(IntakeSessionTest, TheNumberMovesWhenTakenUnlessOwnScanMoneyHoldsIt) {
    enum Holder { nobody, other_order, other_scan };
    // moved_at_checkout is about begin_checkout, stored_on_next about the number after the save.
    // They differ when the number is taken only later: begin_checkout leaves it and the save moves
    // it on.
    const struct {
        const char* name;
        Holder before;         // what holds the number when the checkout opens
        const char* own_scan;  // status of the checkout's own scan record; none for cash
        bool taken_after;      // another order takes the number while the checkout is open
        bool moved_at_checkout;
        bool saved;
        bool stored_on_next;  // the answer's number is the one after the first
    } cases[] = {
        {"free", nobody, nullptr, false, false, true, false},
        {"another order holds it", other_order, nullptr, false, true, true, true},
        {"another scan payment names it", other_scan, nullptr, false, true, true, true},
        {"taken while paying cash", nobody, nullptr, true, false, true, true},
        {"own scan money succeeded", nobody, "success", true, false, false, false},
        {"own scan money pending", nobody, "pending", true, false, false, false},
        {"own scan money uncertain", nobody, "uncertain", true, false, false, false},
        {"own scan payment failed", nobody, "failed", true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = new_order();
        const std::string first = s->number();
        if (c.before == other_order) add_order(first, "00002");
        if (c.before == other_scan) scan_record(first, first + "_other", "success");

        const auto start = s->begin_checkout();
        ASSERT_TRUE(start.ok) << start.message;
        EXPECT_EQ(!start.value.empty(), c.moved_at_checkout);
        EXPECT_EQ(s->number(), c.moved_at_checkout ? next_of(first) : first);
        // Written after begin_checkout, as this checkout's own payment. With success, pending or
        // uncertain the money may have been taken, so the order must keep its number; a failed
        // payment does not hold it.
        if (c.own_scan) scan_record(s->number(), s->number() + "_own", c.own_scan);
        s->checkout_ended();
        // The rival order comes after the checkout has ended, so only the save can meet the clash.
        if (c.taken_after) add_order(first, "00002");

        const auto a = save(*s, form(c.own_scan ? "掃碼" : "現金"));
        EXPECT_EQ(a.ok, c.saved) << a.message;
        const std::string expected = c.stored_on_next ? next_of(first) : first;
        EXPECT_EQ(a.number, expected);
        EXPECT_EQ(s->number(), expected);
        // The customer is part of the query because the rival order of 00002 can sit under the
        // same number.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = ? AND cust_id = '00001'", {expected}),
                  c.saved ? 1 : 0);
        if (c.saved) {
            EXPECT_EQ(s->stored_number(), expected);
            EXPECT_FALSE(s->kept_payment());
            const auto& former = s->former_numbers();
            EXPECT_EQ(std::count(former.begin(), former.end(), first), c.stored_on_next ? 1 : 0);
        } else {
            // The scan money waits for this order under its number.
            EXPECT_TRUE(a.payment_kept);
            EXPECT_EQ(a.warning, "單號 " + first + " 已被其他訂單使用");
            ASSERT_TRUE(s->kept_payment());
            EXPECT_EQ(s->kept_payment()->method, "掃碼");
            EXPECT_EQ(s->kept_payment()->total, 600);
            EXPECT_FALSE(s->stored_number());
            // While the payment is kept, a newly fetched number is turned down, or the money would
            // lose the order number it was paid under.
            EXPECT_EQ(s->number_fetched(next_of(first)), IntakeSession::Fetched::kept);
            EXPECT_EQ(s->number(), first);
        }
    }
}

TEST_F(IntakeSessionTest, KeptScanPaymentIsSavedByTheNextTryAndWarnedAboutMeanwhile) {
    auto cash = new_order();
    auto s = new_order();
    const std::string oid = s->number();
    ASSERT_TRUE(s->begin_checkout().ok);
    scan_record(oid, oid + "_own", "success");
    s->checkout_ended();
    // Maintenance mode makes the write fail while the number is still free, so the payment is kept
    // for another reason than in the test above.
    db->enter_maintenance("測試");
    const auto failed = save(*s, form("掃碼"));
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.payment_kept);
    EXPECT_EQ(s->leave_warning(),
              "⚠️ 單號 " + oid + " 的掃碼付款($600)尚未建立訂單，離開或清空後不會建立。");
    // Cash that failed the same way keeps nothing: no money is waiting.
    EXPECT_FALSE(save(*cash, form("現金")).payment_kept);
    EXPECT_FALSE(cash->kept_payment());
    EXPECT_TRUE(cash->leave_warning().empty());

    db->leave_maintenance();
    // A copy, because the session drops its kept payment once the retry is saved.
    const auto kept = *s->kept_payment();
    auto retry = form(kept.method);
    retry.total = kept.total;
    const auto done = save(*s, retry);
    ASSERT_TRUE(done.ok) << done.message;
    EXPECT_EQ(done.message, order_save::CREATED_MSG);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = ? AND payment_method = '掃碼'", {oid}), 1);
    EXPECT_FALSE(s->kept_payment());
    EXPECT_TRUE(s->leave_warning().empty());
}

TEST_F(IntakeSessionTest, StoredValueShortfallStoresNothingAndTakesNothing) {
    const struct {
        const char* name;
        int64_t balance;
        bool taken;  // another order holds the number at the save
        bool saved;
        int64_t balance_after;
    } cases[] = {
        {"short by 100", 500, false, false, 500},
        {"exactly enough", 600, false, true, 0},
        {"enough, number taken meanwhile", 1000, true, true, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM transaction_logs");
        // The balance is set anew and the log emptied for each case, so the amounts below come
        // from this save alone.
        exec("UPDATE customers SET balance = ? WHERE id = '00001'", {c.balance});
        auto s = new_order();
        const std::string first = s->number();
        if (c.taken) add_order(first, "00002");
        auto f = form("儲值金", 600);
        // The note names the number known before the save. In the taken case the save moves the
        // order on, and the note must change with it.
        f.sv->note = "訂單:" + first;
        const auto a = save(*s, f);
        EXPECT_EQ(a.ok, c.saved) << a.message;
        EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id = '00001'"), c.balance_after);
        const auto logs = db->fetch_or_empty("SELECT amount, note FROM transaction_logs");
        if (!c.saved) {
            // Only the ending is compared, which leaves the text before it open; size() counts
            // bytes on both sides, so multi-byte characters do not shift the cut.
            EXPECT_EQ(a.message.substr(a.message.size() - std::string("，未扣款").size()), "，未扣款");
            EXPECT_TRUE(logs.empty());
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE cust_id = '00001'"), 0);
            EXPECT_FALSE(a.payment_kept);
            EXPECT_EQ(s->number(), first);
            EXPECT_TRUE(s->is_new());
            continue;
        }
        // The wallet note names the number the order was stored under.
        const std::string stored = c.taken ? next_of(first) : first;
        EXPECT_EQ(a.number, stored);
        // One log row of -600 has to match the balance: 1000 less 600 leaves the 400 in the table.
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0][0].as_int(), -600);
        EXPECT_EQ(logs[0][1].as_text(), "訂單:" + stored);
        // The wallet money is a payment, not a price cut, so the discount stays 0.
        EXPECT_EQ(scalar("SELECT discount FROM orders WHERE oid = ?", {stored}), 0);
        // Orders of 00001 are cleared so that a shortfall case can expect to find none, whatever
        // the order of the cases.
        exec("DELETE FROM orders WHERE cust_id = '00001'");
    }
}

// Clearing an unsaved order drops the photos filed under its numbers, but
// not those another window filed for its own pieces.
TEST_F(IntakeSessionTest, ResetDropsTheUnsavedNumbersOwnPhotos) {
    auto s = new_order();
    const std::string oid = s->number();
    // own.jpg is bound to a piece of this session, phone.jpg to a uid the session does not have.
    // That uid is what keeps phone.jpg through the reset.
    const std::string own = s->pieces().items[0].piece_uid;
    for (const auto& [bind, name] : {std::pair<std::string, std::string>{own, "own.jpg"},
                                     {"", "whole.jpg"},
                                     {"ffff000001", "phone.jpg"}}) {
        std::filesystem::create_directories(config::PHOTO_DIR() / oid);
        write_file(config::PHOTO_DIR() / oid / name, "jpg");
        exec("INSERT INTO order_photos (oid, item_name, file_name) VALUES (?, ?, ?)", {oid, bind, name});
    }
    s->reset(false);
    auto left = db->fetch_or_empty("SELECT file_name FROM order_photos WHERE oid = ?", {oid});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0][0].as_text(), "phone.jpg");
    EXPECT_FALSE(s->customer());
    EXPECT_TRUE(s->pieces().items.empty());
}

}  // namespace
}  // namespace tw::test
