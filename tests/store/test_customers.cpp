/*
 * Tests how customers get their code and first values, how wallet changes are stored, and how LINE
 * accounts are matched and bound to customers and staff. The wallet tests have a builder make a
 * list of statements and pass it to execute_transaction, so a balance and its journal row change
 * together or not at all. Refusals are checked twice, by the message returned and by the rows left
 * in the tables. Expected dates rest on a test clock standing at 2026-03-15 10:00:00.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/customers.h"
#include "store/line_identity.h"
#include "store/wallet.h"
#include "store_fixture.h"

namespace tw {
namespace {

class CustomerTest : public test::StoreTest {};

// The customer has to exist: a missing row or a failed read gives an empty list, and the first row
// is taken without a check.
int64_t balance_of(DatabaseManager& db, const std::string& id) {
    return db.fetch_or_empty("SELECT balance FROM customers WHERE id = ?", {id})[0][0].as_int();
}

// The next code is the highest ordinary numeric code plus one, padded to five digits. The
// six-digit 123456 counts and gives 123457, while the codes of twelve and fifteen digits and A0999
// are passed over. If the time-based codes counted, new customers would continue from those long
// numbers.
TEST_F(CustomerTest, CustomerCodesSkipTimeBasedCodesAndEveryCodeStillInUse) {
    EXPECT_EQ(customers::next_customer_code(*db), "00001");
    add_cust("00007", "甲");
    EXPECT_EQ(customers::next_customer_code(*db), "00008");
    add_cust("123456", "乙");
    add_cust("202401011230", "丙");     // twelve-digit time-based code
    add_cust("202401011230123", "丁");  // fifteen digits
    add_cust("A0999", "戊");
    EXPECT_EQ(customers::next_customer_code(*db), "123457");

    // A deleted customer whose orders or wallet rows remain keeps the code.
    exec("DELETE FROM customers");
    add_order("202603150001", "00031");
    exec(
        "INSERT INTO transaction_logs (cust_id, trans_type, amount, balance_after, date, note) "
        "VALUES ('00042', '儲值', 500, 500, '2026-01-01 10:00:00', '櫃台入金')");
    exec("INSERT INTO bookings (id, cust_id) VALUES ('b1', '00040')");
    auto code = customers::add_customer(*db, "新客", "0912");
    ASSERT_TRUE(code);
    // With no customers left, the codes still in use are 00031 in orders, 00040 in bookings and
    // 00042 in the wallet journal. The highest, 42, gives 00043, so the new customer does not
    // inherit the records of a deleted one.
    EXPECT_EQ(*code, "00043");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE cust_id = ?", {*code}), 0);
}

TEST_F(CustomerTest, AddCustomerTrimsAndFillsTheNewRow) {
    // A name of blanks is refused even with a phone. The reverse is allowed: the last line of this
    // test adds a customer with an empty phone.
    EXPECT_FALSE(customers::add_customer(*db, "   ", "0912"));
    auto code = customers::add_customer(*db, "  王小明 ", " 0912345678 ", " Uabc ", "怕燙");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, "00001");
    auto r = db->fetch_or_empty(
        "SELECT name, phone, note, created_at, balance, birthday, address, tags, updated_at, "
        "line_uid FROM customers WHERE id = ?",
        {*code})[0];
    EXPECT_EQ(r[0].as_text(), "王小明");
    EXPECT_EQ(r[1].as_text(), "0912345678");
    EXPECT_EQ(r[2].as_text(), "怕燙");
    EXPECT_EQ(r[3].as_text(), "2026-03-15");
    EXPECT_EQ(r[4].as_int(), 0);
    EXPECT_EQ(r[7].as_text(), "");
    EXPECT_EQ(r[8].as_text(), "2026-03-15 00:00");
    EXPECT_EQ(r[9].as_text(), "Uabc");
    // The refused call at the start used up no code, so the second stored customer is 00002.
    EXPECT_EQ(customers::add_customer(*db, "李", ""), "00002");
}

TEST_F(CustomerTest, DeductionBeyondBalanceStoresNeitherOrderNorPayment) {
    add_cust("00001", "甲", "", 299);
    // The order insert comes first and would succeed by itself. The deduction of 300 from 299 then
    // fails its guard, and the order has to go with it, or it would stand without a payment.
    Ops ops{{"INSERT INTO orders (oid, cust_id, status, total) VALUES ('202603150001', '00001', '待出', 300)",
             {},
             ""}};
    append_ops(ops, wallet::build_balance_deduct_ops(*db, {"00001", 300, "訂單:202603150001"}));
    const Outcome refused = db->execute_transaction(ops);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.message, "儲值金餘額不足,已取消(未扣款)");
    EXPECT_EQ(balance_of(*db, "00001"), 299);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transaction_logs"), 0);

    // Spending exactly the whole balance is allowed: 299 - 299 = 0. One unit more was refused
    // above.
    ASSERT_TRUE(
        db->execute_transaction(wallet::build_balance_deduct_ops(*db, {"00001", 299, "訂單:202603150001"})));
    auto r = db->fetch_or_empty(
        "SELECT trans_type, amount, balance_after, date, note, staff FROM transaction_logs")[0];
    EXPECT_EQ(r[0].as_text(), "消費");
    // A deduction is passed in as a positive amount and written to the journal as a negative one.
    // The staff column is an empty string when no name is given.
    EXPECT_EQ(r[1].as_int(), -299);
    EXPECT_EQ(r[2].as_int(), 0);
    EXPECT_EQ(r[3].as_text(), "2026-03-15 10:00:00");
    EXPECT_EQ(r[4].as_text(), "訂單:202603150001");
    EXPECT_EQ(r[5].as_text(), "");
}

// Two threads want 200 each from 300, so one succeeds and leaves 100. Both lists may be built
// while 300 is still there, so the check has to happen when the statements run and not when they
// are built.
TEST_F(CustomerTest, ConcurrentDeductionsNeverOverdraw) {
    add_cust("00001", "甲", "", 300);
    std::atomic<int> ok{0};
    // Each thread writes only its own slot, so the strings need no lock. The winner leaves its
    // slot empty, and joining the two texts below yields the one refusal whichever thread lost.
    std::vector<std::string> reasons(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            const Outcome done =
                db->execute_transaction(wallet::build_balance_deduct_ops(*db, {"00001", 200, "訂單"}));
            if (done)
                ++ok;
            else
                reasons[static_cast<size_t>(i)] = done.message;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(reasons[0] + reasons[1], "儲值金餘額不足,已取消(未扣款)");
    EXPECT_EQ(balance_of(*db, "00001"), 100);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transaction_logs"), 1);
    EXPECT_EQ(scalar("SELECT balance_after FROM transaction_logs"), 100);
}

TEST_F(CustomerTest, AdjustmentsAreRelativeAndGuarded) {
    add_cust("00001", "甲", "", 100);
    // Two changes in one list: each journal row holds the balance right after itself.
    Ops ops = wallet::build_balance_adjust_ops(*db, "00001", "儲值", 1000, "櫃台入金", "管理員");
    // Both lists are built before either runs, while the balance is 100. The expected 1100 and
    // 1200 therefore hold only if balance_after is worked out by the statements as they run; a
    // figure taken at build time would make the second row 200.
    append_ops(ops, wallet::build_balance_adjust_ops(*db, "00001", "儲值", 100, "儲值優惠贈送金", "管理員"));
    ASSERT_TRUE(db->execute_transaction(ops));
    EXPECT_EQ(balance_of(*db, "00001"), 1200);
    auto rows = db->fetch_or_empty("SELECT amount, balance_after, staff FROM transaction_logs ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1].as_int(), 1100);
    EXPECT_EQ(rows[1][1].as_int(), 1200);
    EXPECT_EQ(rows[0][2].as_text(), "管理員");

    // A refund beyond the balance, with the floor 0.
    EXPECT_EQ(db->execute_transaction(
                    wallet::build_balance_adjust_ops(*db, "00001", "退款", -1201, "櫃台退款", "", 0))
                  .message,
              "餘額不足,已取消(帳務未變動)");
    // The last argument is the lowest balance allowed. From 1200, a refund of 1201 would end at -1
    // and was refused; 1200 ends exactly on the floor and passes.
    ASSERT_TRUE(db->execute_transaction(
        wallet::build_balance_adjust_ops(*db, "00001", "退款", -1200, "櫃台退款", "", 0)));
    EXPECT_EQ(balance_of(*db, "00001"), 0);

    // A top-up for a customer deleted meanwhile writes nothing at all.
    EXPECT_EQ(db->execute_transaction(wallet::build_balance_adjust_ops(*db, "00099", "儲值", 500, "櫃台入金"))
                  .message,
              "找不到這位顧客,已取消(帳務未變動)");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transaction_logs WHERE cust_id = '00099'"), 0);
    // Two top-ups and one refund make 3 rows; the refused refund and the top-up for the missing
    // customer left none.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transaction_logs"), 3);
}

TEST_F(CustomerTest, ReversalRunsOnceAndMayGoBelowZero) {
    add_cust("00001", "甲");
    ASSERT_TRUE(
        db->execute_transaction(wallet::build_balance_adjust_ops(*db, "00001", "儲值", 1000, "櫃台入金")));
    const int64_t topup_id = scalar("SELECT MAX(id) FROM transaction_logs");
    ASSERT_TRUE(db->execute_transaction(wallet::build_balance_deduct_ops(*db, {"00001", 700, "訂單"})));

    EXPECT_FALSE(wallet::is_transaction_reversed(*db, "00001", topup_id));
    // The caller hands over the type and the amount of the original row. The journal then gets the
    // type with a prefix, the amount with its sign turned round, and a note naming the row id.
    const Outcome reversal =
        wallet::reverse_balance_transaction(*db, "00001", topup_id, "儲值", 1000, "管理員");
    EXPECT_TRUE(reversal);
    EXPECT_EQ(reversal.message, "已沖銷該筆交易");
    // 1000 - 700 left 300, and taking back the top-up gives 300 - 1000 = -700. No floor applies to
    // a reversal, although money already spent is taken back too.
    EXPECT_EQ(balance_of(*db, "00001"), -700);
    auto r = db->fetch_or_empty(
        "SELECT trans_type, amount, balance_after, note, staff FROM transaction_logs "
        "ORDER BY id DESC LIMIT 1")[0];
    EXPECT_EQ(r[0].as_text(), "沖銷-儲值");
    EXPECT_EQ(r[1].as_int(), -1000);
    EXPECT_EQ(r[2].as_int(), -700);
    EXPECT_EQ(r[3].as_text(), "撤銷ID:" + std::to_string(topup_id));
    EXPECT_EQ(r[4].as_text(), "管理員");
    EXPECT_TRUE(wallet::is_transaction_reversed(*db, "00001", topup_id));
    // The question is asked per customer: the same row id under another customer is not reported
    // as reversed.
    EXPECT_FALSE(wallet::is_transaction_reversed(*db, "00002", topup_id));

    auto again = wallet::reverse_balance_transaction(*db, "00001", topup_id, "儲值", 1000, "管理員");
    EXPECT_FALSE(again);
    EXPECT_EQ(again.message, "這筆交易已經沖銷過了,不能重複沖銷");
    EXPECT_EQ(balance_of(*db, "00001"), -700);

    // The customer is gone: the reversal fails with the store's reason.
    auto gone = wallet::reverse_balance_transaction(*db, "00077", 5, "儲值", 100, "");
    EXPECT_FALSE(gone);
    EXPECT_EQ(gone.message, "找不到這位顧客,已取消(帳務未變動)");
}

// The matches are names where one begins with the other once blanks are dropped, including the
// full-width blank U+3000. The same characters in another order do not match. An empty name
// matches here, but the check-in test below treats a blank name as a mismatch, so a match from
// this function alone is no ground for binding.
TEST_F(CustomerTest, SamePersonName) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"王小明", "王小明", true},  {"王", "王小明", true},           {"王小明先生", "王小明", true},
        {"王 小明", "王小明", true}, {"王\u3000小明", "王小明", true}, {"", "王小明", true},
        {"王小明", "李大華", false}, {"小明王", "王小明", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line_identity::same_person_name(c.a, c.b), c.same) << c.a << "|" << c.b;
}

TEST_F(CustomerTest, CheckinIdentityDecisions) {
    // The rows set up one customer with a LINE account, one with a phone of his own, two who share
    // a phone, and one without a name, so that each kind of decision has a customer to meet.
    add_cust("00001", "王小明", "0911000111", 0, "Ubound");
    add_cust("00002", "陳美麗", "0922000222");
    add_cust("00003", "林一", "0933000333");
    add_cust("00004", "林二", "0933000333");
    add_cust("00005", "", "0955000555");  // a customer stored without a name

    struct Case {
        const char* uid;
        const char* name;
        const char* phone;
        const char* kind;
        const char* cust;
        bool bind_ok;
        const char* mismatch_name;   // nullptr: no entry
        const char* mismatch_phone;  // nullptr: no entry
    } cases[] = {
        {"Ubound", "王小明", "0911000111", "bound", "00001", false, nullptr, nullptr},
        {"Ubound", "李四", "0999", "bound", "00001", false, "王小明", "0911000111"},
        {"Ubound", "", "", "bound", "00001", false, nullptr, nullptr},
        {"Unew", "陳美麗", " 0922000222 ", "phone", "00002", true, nullptr, nullptr},
        {"Unew", "陳", "0922000222", "phone", "00002", true, nullptr, nullptr},
        {"Unew", "張三", "0922000222", "phone_name_mismatch", "00002", false, "陳美麗", nullptr},
        {"Unew", "  ", "0922000222", "phone_name_mismatch", "00002", false, "陳美麗", nullptr},
        {"Unew", "隨便誰", "0955000555", "phone_name_mismatch", "00005", false, "", nullptr},
        {"Unew", "林一", "0933000333", "phone_multi", "", false, nullptr, nullptr},
        {"Unew", "路人", "0900", "none", "", false, nullptr, nullptr},
        {"", "王小明", "", "none", "", false, nullptr, nullptr},
    };
    // The LINE account is decisive: Ubound leads to 00001 even with another name and phone. The
    // mismatch entries then hold the stored values, not the typed ones, and fields left empty
    // cause no entry. Without a known account the phone decides, and binding is allowed only if
    // exactly one customer has it and the names agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uid) + "|" + c.name + "|" + c.phone);
        auto d = line_identity::checkin_identity_decision(*db, c.uid, c.name, c.phone);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.cust ? d.cust->id : "", c.cust);
        EXPECT_EQ(d.bind_ok, c.bind_ok);
        EXPECT_EQ(d.mismatch.count("name") ? d.mismatch["name"] : "<none>",
                  c.mismatch_name ? c.mismatch_name : "<none>");
        EXPECT_EQ(d.mismatch.count("phone") ? d.mismatch["phone"] : "<none>",
                  c.mismatch_phone ? c.mismatch_phone : "<none>");
        // Only a shared phone fills custs, here with 00003 and 00004, and then no single customer
        // is named in cust.
        EXPECT_EQ(d.custs.size(), std::string(c.kind) == "phone_multi" ? 2u : 0u);
    }
}

TEST_F(CustomerTest, CustomerLineBindingIsOneAccountPerCustomer) {
    add_cust("00001", "甲", "", 0, "Ua");
    add_cust("00002", "乙");
    // Three refusals: the account belongs to 00001 already, the customer id is empty, and the
    // customer does not exist.
    EXPECT_FALSE(line_identity::bind_customer_line_uid(*db, "00002", "Ua"));
    EXPECT_FALSE(line_identity::bind_customer_line_uid(*db, "", "Ub"));
    EXPECT_FALSE(line_identity::bind_customer_line_uid(*db, "00009", "Ub"));
    EXPECT_TRUE(line_identity::bind_customer_line_uid(*db, "00002", " Ub "));
    // Binding an account again to the customer who holds it succeeds, so repeating a call is no
    // error.
    EXPECT_TRUE(line_identity::bind_customer_line_uid(*db, "00001", "Ua"));
    // The match uses the account alone, with no phone. It finds Ub, which shows that the blanks
    // around it were removed before storing.
    EXPECT_EQ(line_identity::match_checkin_customer(*db, "Ub", "").cust->id, "00002");
}

TEST_F(CustomerTest, StaffLineBindingAndBookingNoticeList) {
    exec(
        "INSERT INTO staff (id, name, phone, hire_date, status) VALUES "
        "('s1', '阿明', '0911', '2024-05-01', '在職'), ('s2', '小華', '0911', '2023-01-01', '在職'), "
        "('s3', '老張', '0933', '2020-01-01', '離職'), ('s4', '美美', '0944', '2022-01-01', '在職')");
    // s1 and s2 share this phone. The answer is s2, who was hired earlier, although s1 has the
    // lower id.
    EXPECT_EQ(line_identity::match_staff_by_phone(*db, " 0911 "),
              std::make_pair(std::string("s2"), std::string("小華")));
    EXPECT_FALSE(line_identity::match_staff_by_phone(*db, ""));
    EXPECT_FALSE(line_identity::match_staff_by_phone(*db, "0999"));

    ASSERT_TRUE(line_identity::bind_staff_line(*db, "s1", "Ushared"));
    ASSERT_TRUE(line_identity::bind_staff_line(*db, "s2", " Ushared "));  // moves the account from s1 to s2
    EXPECT_EQ(db->fetch_or_empty("SELECT line_uid FROM staff WHERE id = 's1'")[0][0].as_text(), "");
    EXPECT_FALSE(line_identity::bind_staff_line(*db, "s9", "Unobody"));
    EXPECT_FALSE(line_identity::bind_staff_line(*db, "s1", "  "));
    ASSERT_TRUE(line_identity::bind_staff_line(*db, "s3", "Uleft"));  // left the shop: never notified
    // The last argument turns booking notices off for s4. Leaving it out means on, as s2 shows in
    // the list below.
    ASSERT_TRUE(line_identity::bind_staff_line(*db, "s4", "Umei", false));

    auto pairs = line_identity::booking_notify_pairs(*db);
    // Only s2 is left: s1 lost the account to s2, s3 has left the shop, and s4 has notices turned
    // off.
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].uid, "Ushared");
    EXPECT_EQ(pairs[0].name, "小華");

    ASSERT_TRUE(line_identity::set_staff_notify_booking(*db, "s4", true));
    auto staff = line_identity::booking_notify_staff(*db);
    ASSERT_EQ(staff.size(), 2u);
    EXPECT_EQ(staff[0].name, "小華");  // by name
    EXPECT_EQ(staff[1].line_uid, "Umei");

    ASSERT_TRUE(line_identity::unbind_staff_line(*db, "s2"));
    EXPECT_EQ(line_identity::booking_notify_pairs(*db).size(), 1u);
    // Unbinding clears the notice setting as well as the account, so only s4 still gets notices.
    EXPECT_EQ(scalar("SELECT notify_booking FROM staff WHERE id = 's2'"), 0);
}

}  // namespace
}  // namespace tw
