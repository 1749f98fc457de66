// One-time rebuild of the payment ledger from the history an older database
// kept in order states, scan-payment records and the wallet journal.
#include <spdlog/spdlog.h>

#include "store/database.h"
#include "store/payment_ledger.h"

namespace tw {

DatabaseManager::BackfillResult DatabaseManager::backfill_payment_events() {
    return {};
}

bool DatabaseManager::ensure_ledger_backfilled() {
    return false;
}

}  // namespace tw
