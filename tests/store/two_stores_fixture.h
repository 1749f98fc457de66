#pragma once
// Two stores on one file: the test's own `db` and `other`, a second
// connection writing beside it as a phone or another counter does.
#include <memory>
#include <string>

#include "store/config.h"
#include "store/payment_ledger.h"
#include "store/void_archive.h"
#include "store/wallet.h"
#include "store_fixture.h"

namespace tw::test {

class TwoStoresTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        other = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
        add_cust("C1", "王小明", "0912", 1000);
        ASSERT_TRUE(void_archive::ensure_void_archive(*db));
    }
    void TearDown() override {
        other.reset();
        StoreTest::TearDown();
    }
    // An order of C1 with one line; a paid one gets its ledger charge from the trigger.
    void order(const std::string& oid, const std::string& status, const std::string& pm,
               int64_t total = 600) {
        add_c1_order(oid, status, total, pm);
        add_line(oid, "外套", "乾洗", "", "", total);
    }
    // The stored-value refund of a whole order, as the refund dialog books it.
    static Ops sv_refund(DatabaseManager& on, const std::string& oid, int64_t amount) {
        Ops ops =
            wallet::build_balance_adjust_ops(on, "C1", "退款-取消訂單", amount, "取消訂單退款:" + oid, "");
        append_ops(ops, payment_ledger::refund_event_ops(oid, amount, "儲值金", 0));
        return ops;
    }

    std::unique_ptr<DatabaseManager> other;
};

}  // namespace tw::test
