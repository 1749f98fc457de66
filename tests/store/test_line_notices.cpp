/*
 * Checks the record of notices already sent and what the notice code answers when a read fails.
 * The table is made first, each sent notice adds a row, and a lookup by type and reference gives
 * the newest time. An ok result without a value means never sent, while a result that is not ok
 * means the answer is unknown.
 */
#include <gtest/gtest.h>

#include "store/clock.h"
#include "store/line_notices.h"
#include "store/order_recipient.h"
#include "store_fixture.h"

namespace tw {
namespace {

class LineNoticesTest : public test::StoreTest {};

TEST_F(LineNoticesTest, SentRecordIsMadeOnFirstUseAndAnswersTheLatest) {
    EXPECT_FALSE(db->has_table("auto_notify_sent").value_or(true));
    ASSERT_TRUE(line_notices::ensure_sent_table(*db).ok);
    ASSERT_TRUE(line_notices::ensure_sent_table(*db).ok);  // again: no change
    auto none = line_notices::last_sent_at(*db, "overdue", "O1");
    ASSERT_TRUE(none.ok);
    EXPECT_FALSE(none.value);

    // An older row for the same notice makes the lookup choose between two times.
    exec(
        "INSERT INTO auto_notify_sent (ntype, ref, sent_at) VALUES ('overdue', 'O1', '2026-03-01 18:00:00')");
    ASSERT_TRUE(line_notices::record_sent(*db, "overdue", "O1").ok);
    ASSERT_TRUE(line_notices::record_sent(*db, "pickup", "O2").ok);
    auto last = line_notices::last_sent_at(*db, "overdue", "O1");
    ASSERT_TRUE(last.ok);
    ASSERT_TRUE(last.value);
    EXPECT_EQ(*last.value, now_text());
    // Sending again adds a row and does not replace the old one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM auto_notify_sent"), 3);
}

// A damaged table is a failure with the database's reason, never "no rows"
// (which would send a notice twice or to nobody).
TEST_F(LineNoticesTest, FailedReadsAreFailures) {
    exec("DROP TABLE order_items");
    // The table has the right name but lacks the columns, so both reading and recording must fail.
    exec("CREATE TABLE auto_notify_sent (id INTEGER PRIMARY KEY)");
    const auto lines = line_notices::order_lines(*db, "O1");
    EXPECT_FALSE(lines.ok);
    EXPECT_NE(lines.message.find("order_items"), std::string::npos) << lines.message;
    EXPECT_FALSE(line_notices::last_sent_at(*db, "pickup", "O1").ok);
    EXPECT_FALSE(line_notices::record_sent(*db, "pickup", "O1").ok);

    exec("DROP TABLE customers");
    EXPECT_FALSE(line_notices::ready_targets(*db).ok);
    EXPECT_FALSE(line_notices::ready_target(*db, "O1").ok);
    EXPECT_FALSE(match_order_recipient(*db, "O1").ok);
}

}  // namespace
}  // namespace tw
