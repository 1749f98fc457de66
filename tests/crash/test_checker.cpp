// The crash checker against a file the writer made: it passes what the
// writer did, passes a charge that a kill cut off before its answer, and
// catches a stored-value charge made twice even when the journal and the
// balance agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crash/crash.h"
#include "store/config.h"
#include "store/database.h"
#include "store/wallet.h"
#include "support/temp_home.h"

namespace tw::crash {
namespace {

class CrashCheckerTest : public test::TempHomeTest {
protected:
    // A writer that closes on its own after a few writes per thread.
    void write_some(int round) {
        WriterOptions w;
        w.seed = 7;
        w.round = round;
        w.max_ops = 60;
        ASSERT_EQ(run_writer(w), 0);
    }
    void append_line(const std::string& line) {
        std::ofstream(ack_file(), std::ios::app | std::ios::binary) << line << '\n';
    }
    // The first acknowledged stored-value charge announced only once. A
    // pickup whose charge lost a race for the balance is announced and
    // never made; tried again for the same sum it is announced twice, and
    // the checker then rightly lets one more charge of it pass.
    std::optional<Ack> first_charge() {
        const auto acks = read_acks(ack_file());
        for (const auto& a : acks) {
            if (a.kind != "sv") continue;
            const auto announced = std::count_if(acks.begin(), acks.end(), [&](const Ack& b) {
                return b.kind == "sv?" && b.fields == a.fields;
            });
            if (announced == 1) return a;
        }
        return std::nullopt;
    }
    // An acknowledged top-up, as the writer makes one, so the customer's
    // balance covers the charges below whatever the writer's threads left.
    void top_up_for(const Ack& sv) {
        const int64_t amount = 2 * std::stoll(sv.fields[2]);
        const std::string tag = "r9w9n9";  // in the writer's form, so the checker reads it
        DatabaseManager db(config::DB_FILE(), false);
        ASSERT_TRUE(db.execute_transaction(
            wallet::build_balance_adjust_ops(db, sv.fields[0], "儲值", amount, "櫃台入金", tag)));
        append_line("topup\t" + tag + "\t" + sv.fields[0] + "\t" + std::to_string(amount) + "\t0");
    }
    // The charge made again through the store's own builder: journal row and
    // balance move together, as a doubled charge by the program would.
    void charge(const Ack& sv) {
        DatabaseManager db(config::DB_FILE(), false);
        ASSERT_TRUE(db.execute_transaction(
            wallet::build_balance_deduct_ops(db, {sv.fields[0], std::stoll(sv.fields[2]), sv.fields[1]})));
    }
};

TEST_F(CrashCheckerTest, CatchesADoubledChargeButNotOneCutOffByAKill) {
    // Enough writes that some were paid from the wallet.
    for (int round = 0; round < 4 && !first_charge(); ++round) write_some(round);
    const auto sv = first_charge();
    ASSERT_TRUE(sv) << "the writer made no stored-value charge";
    top_up_for(*sv);

    StoreChecker checker(true);
    const auto clean = checker.check(store_file(), read_acks(ack_file()));
    EXPECT_TRUE(clean.empty()) << clean.front();

    // Announced, made, and killed before the answer: the checker accepts it.
    append_line("sv?\t" + sv->fields[0] + "\t" + sv->fields[1] + "\t" + sv->fields[2]);
    charge(*sv);
    const auto in_flight = checker.check(store_file(), read_acks(ack_file()));
    EXPECT_TRUE(in_flight.empty()) << in_flight.front();

    // Made once more with nobody announcing it: a doubled charge.
    charge(*sv);
    const auto doubled = checker.check(store_file(), read_acks(ack_file()));
    ASSERT_EQ(doubled.size(), 1u);
    EXPECT_NE(doubled[0].find("wallet payments \"" + sv->fields[1] + "\""), std::string::npos) << doubled[0];
    // A checker starting afresh on the same file sees it too.
    EXPECT_EQ(StoreChecker(true).check(store_file(), read_acks(ack_file())), doubled);
}

}  // namespace
}  // namespace tw::crash
