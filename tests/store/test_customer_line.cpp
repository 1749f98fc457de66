// Binding customers to LINE from the customer page: the unbound list, the
// phone match and the checked binding.
#include "store/customer_line.h"
#include "store_fixture.h"

using namespace tw;

namespace {

using CustomerLineTest = test::StoreTest;

TEST_F(CustomerLineTest, CustomerBindingNamesTheHolderAndTheReplacedId) {
    exec(
        "INSERT INTO customers (id, name, phone, line_uid, created_at) VALUES ('1', '甲', '0911', 'U-old', "
        "'2026-01-01'), ('2', '乙', '0922', 'U-held', '2026-01-02'), ('3', '丙', '0911', '', '2026-01-03')");
    // U-held belongs to customer 2, so the binding is refused and the holder is named for the
    // message.
    const auto conflict = customer_line::bind_uid(*db, "1", "U-held");
    EXPECT_EQ(conflict.value.outcome, customer_line::BindOutcome::conflict);
    EXPECT_EQ(conflict.value.holder_name, "乙");
    // The id is trimmed before it is stored, as the exact match below shows, and the one it
    // replaces is handed back.
    const auto done = customer_line::bind_uid(*db, "1", " U-new ");
    ASSERT_TRUE(done);
    EXPECT_EQ(done.value.replaced_uid, "U-old");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers WHERE line_uid = 'U-new'"), 1);
    // Binding the id a customer already has succeeds without reporting a replacement.
    EXPECT_EQ(customer_line::bind_uid(*db, "1", "U-new").value.replaced_uid, "");  // same id again
    EXPECT_EQ(customer_line::customers_with_phone(*db, "0911").size(), 2u);
    // An empty search lists everyone without a LINE id, here just customer 3.
    const auto unbound = customer_line::unbound_customers(*db, "");
    ASSERT_EQ(unbound.size(), 1u);
    EXPECT_EQ(unbound[0].id, "3");
    // A percent sign is matched as a plain character, not as a wildcard that would match everyone.
    EXPECT_TRUE(customer_line::unbound_customers(*db, "%").empty());
}

}  // namespace
