#pragma once
// The one-time rebuild of payment events from the history kept before the
// ledger existed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::ledger_backfill {

// db_meta key set once the backfill has succeeded.
inline constexpr std::string_view LEDGER_BACKFILL_FLAG = "ledger_backfill_v1";

struct BackfillRun {
    int64_t added = 0;
    std::vector<std::string> notes;
};
// Rebuilds events of history from before the ledger; adds nothing twice. On
// failure the message says why and nothing was added.
[[nodiscard]] Result<BackfillRun> backfill_payment_events(DatabaseManager& db);
// True when the backfill ran and succeeded now; false when the flag was
// already set or the backfill failed (the next start tries again).
bool ensure_ledger_backfilled(DatabaseManager& db);

}  // namespace tw::ledger_backfill
