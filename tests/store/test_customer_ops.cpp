// The customer register's checked writes, against the store alone.
#include <gtest/gtest.h>

#include <string>

#include "store/customer_ops.h"
#include "store_fixture.h"

namespace tw {
namespace {

using customer_ops::AddOutcome;
using customer_ops::DeleteOutcome;

class CustomerOpsTest : public test::StoreTest {
protected:
    // Counts rows by code, so a test can tell a refused write from one that went through.
    int64_t count(const std::string& id) {
        return scalar("SELECT COUNT(*) FROM customers WHERE id = ?", {id});
    }
};

TEST_F(CustomerOpsTest, DeleteRefusesBalanceAndOpenOrdersAndOtherwiseDeletes) {
    // A negative balance blocks deletion just like a positive one: any amount other than zero has
    // to be settled first.
    add_cust("00001", "負餘額", "1", -50);
    add_cust("00002", "有餘額", "2", 1200);
    add_cust("00003", "待取", "3");
    // Two open orders, because the refusal message states how many there are.
    add_order("202603010001", "00003", "待出");
    add_order("202603010002", "00003", "待出");
    add_cust("00004", "已取", "4");
    // An order already picked up doesn't block the delete.
    add_order("202603010003", "00004", "已取件");

    // One row per outcome. The message is compared whole, including the sign and the thousands
    // separator of the balance.
    struct Case {
        const char* id;
        DeleteOutcome outcome;
        const char* message;
        int64_t left;  // rows of that id afterwards
    } cases[] = {
        {"00001", DeleteOutcome::balance_not_zero,
         "代碼 00001 的顧客儲值金餘額為 $-50 (非零)！\n請先退款或沖銷歸零。", 1},
        {"00002", DeleteOutcome::balance_not_zero,
         "代碼 00002 的顧客儲值金餘額為 $1,200 (非零)！\n請先退款或沖銷歸零。", 1},
        {"00003", DeleteOutcome::open_orders, "代碼 00003 的顧客尚有 2 筆未結/未取訂單！\n請先完成出貨。", 1},
        {"00004", DeleteOutcome::deleted, "", 0},
        {"09999", DeleteOutcome::deleted, "", 0},  // gone already
    };
    for (const auto& c : cases) {
        // Deleting a code that has no row counts as deleted, so a repeated delete does no harm.
        const auto r = customer_ops::delete_customer(*db, c.id);
        EXPECT_EQ(r.ok, c.outcome == DeleteOutcome::deleted) << c.id;
        EXPECT_EQ(r.value.outcome, c.outcome) << c.id;
        EXPECT_EQ(r.message, c.message) << c.id;
        EXPECT_EQ(count(c.id), c.left) << c.id;
    }
    // The picked-up order stays, under the old code.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE cust_id = '00004'"), 1);
}

// A new shop's first customer: every place the code check reads is there,
// so nothing lands in the error log.
TEST_F(CustomerOpsTest, FirstCustomerOfANewShopLogsNoMissingTable) {
    // The form's fields are, in order, code, name, phone, LINE id, birthday, address and note.
    const auto r = customer_ops::add_customer(*db, {"00001", "李", "0933", "", "", "", ""});
    EXPECT_TRUE(r.ok) << r.message;
    // The add can succeed even if a lookup failed on the way, so the log is checked as well as the
    // result.
    EXPECT_EQ(log_text().find("no such table"), std::string::npos) << log_text();
}

TEST_F(CustomerOpsTest, AddRefusesTakenCodesAndAsksAboutTheSameCustomer) {
    add_cust("00001", "王小明", "0912");
    add_order("202603010001", "00007");  // a deleted customer's order keeps its code

    customer_ops::CustomerForm form{"00001", "李", "0933", "", "", "", ""};
    auto r = customer_ops::add_customer(*db, form);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, AddOutcome::refused);
    EXPECT_EQ(r.message, "❌ 代碼「00001」已被使用,請換一個");

    // No customer row has this code, but an order does. Giving it out again would attach the old
    // order to a new person.
    form.id = "00007";
    EXPECT_EQ(customer_ops::add_customer(*db, form).message, "❌ 代碼「00007」已被使用,請換一個");

    // A free code, but the same name and phone as customer 00001. This is a question to staff
    // rather than a refusal, so it has its own outcome and nothing is written yet.
    form = {"00002", "王小明", "0912", "", "2024/1/5", "", ""};
    r = customer_ops::add_customer(*db, form);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, AddOutcome::duplicate);
    EXPECT_EQ(count("00002"), 0);

    // The third argument is the staff's confirmation and lets the same form through.
    r = customer_ops::add_customer(*db, form, true);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "新增成功");
    const auto c = customer_ops::read_customer(*db, "00002");
    ASSERT_TRUE(c);
    // The typed 2024/1/5 is stored in the padded YYYY-MM-DD form.
    EXPECT_EQ(c->birthday, "2024-01-05");
    EXPECT_EQ(c->balance, 0);

    // The shape is right but the day doesn't exist: February 2024 has 29 days.
    form = {"00003", "陳", "0944", "", "2024-02-30", "", ""};
    EXPECT_EQ(customer_ops::add_customer(*db, form).message, "生日格式錯誤，請用 YYYY-MM-DD (可留空)");
    EXPECT_EQ(count("00003"), 0);
}

TEST_F(CustomerOpsTest, UpdateOfAGoneCustomerFails) {
    add_cust("00001", "王", "0912", 0, "Uabc");
    add_cust("00002", "李", "0933");
    customer_ops::CustomerForm form{"00002", "李大", "0933", "Uabc", "", "", ""};
    // The LINE id belongs to customer 00001, and the message names that holder.
    EXPECT_EQ(customer_ops::update_customer(*db, form).message, "❌ 此 LINE UID 已綁定於顧客「王」");

    form.line_uid.clear();
    const auto done = customer_ops::update_customer(*db, form);
    ASSERT_TRUE(done.ok);
    EXPECT_EQ(customer_ops::read_customer(*db, "00002")->name, "李大");

    // An update that finds no row is reported as a failure and must not create the customer.
    form.id = "00009";
    const auto gone = customer_ops::update_customer(*db, form);
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.message, "❌ 更新失敗，資料未變動");
    EXPECT_EQ(count("00009"), 0);
}

// Text of `n` characters, each three bytes: the bound counts characters.
std::string chars(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "字";
    return s;
}

TEST_F(CustomerOpsTest, TypedFieldsAreBoundedInCharacters) {
    using customer_ops::CustomerForm;
    // The member pointer lets one loop put the long text into a different form field each time.
    struct Field {
        const char* label;
        size_t max;
        std::string CustomerForm::*member;
    } fields[] = {
        {"顧客代碼", 20, &CustomerForm::id},   {"姓名", 50, &CustomerForm::name},
        {"電話", 50, &CustomerForm::phone},    {"LINE UID", 64, &CustomerForm::line_uid},
        {"地址", 200, &CustomerForm::address}, {"備註", 1000, &CustomerForm::note},
    };
    int n = 0;
    for (const auto& f : fields) {
        SCOPED_TRACE(f.label);
        // Each field is tried at its limit, which must pass, and one character beyond it, which
        // must not.
        for (const size_t len : {f.max, f.max + 1}) {
            // Code and phone change on every round, so neither a taken code nor the same-customer
            // question can get in the way of the length check.
            CustomerForm form{"C" + std::to_string(++n), "客", "09" + std::to_string(n), "", "", "", ""};
            form.*f.member = chars(len);
            // The whole table is counted, so a row written under a shortened code would show up
            // too.
            const auto before = scalar("SELECT COUNT(*) FROM customers");
            const auto added = customer_ops::add_customer(*db, form);
            if (len == f.max) {
                EXPECT_TRUE(added.ok) << added.message;
                EXPECT_EQ(count(form.id), 1);
                continue;
            }
            EXPECT_FALSE(added.ok);
            EXPECT_EQ(added.value, AddOutcome::refused);
            EXPECT_EQ(added.message,
                      "「" + std::string(f.label) + "」太長(最多 " + std::to_string(f.max) + " 字)");
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers"), before);
        }
    }
    // Empty required fields are still named first.
    CustomerForm form{"C99", "", "0900", "", "", "", chars(2000)};
    EXPECT_EQ(customer_ops::add_customer(*db, form).message, "姓名必填");
}

TEST_F(CustomerOpsTest, AnEditKeepsALongValueStoredBeforeTheBound) {
    // Both are well over the limits for new input, 50 for the phone and 1000 for the note.
    const std::string long_phone = chars(300), long_note = chars(3000);
    add_cust("00001", "王", long_phone);
    // The stored note ends in two spaces that the form lacks. The field still counts as unchanged,
    // so the long note is let through.
    exec("UPDATE customers SET note = ? WHERE id = '00001'", {long_note + "  "});
    customer_ops::CustomerForm form{"00001", "王大明", long_phone, "", "", "", long_note};
    const auto kept = customer_ops::update_customer(*db, form);
    ASSERT_TRUE(kept.ok) << kept.message;
    const auto c = customer_ops::read_customer(*db, "00001");
    EXPECT_EQ(c->name, "王大明");
    EXPECT_EQ(c->phone, long_phone);
    EXPECT_EQ(c->note, long_note);

    // Changed, the field meets the bound again; nothing is written.
    form.name = "王小明";
    form.phone = long_phone + "1";
    EXPECT_EQ(customer_ops::update_customer(*db, form).message, "「電話」太長(最多 50 字)");
    // The new name was valid, but one refused field stops the whole update.
    EXPECT_EQ(customer_ops::read_customer(*db, "00001")->name, "王大明");
}

}  // namespace
}  // namespace tw
