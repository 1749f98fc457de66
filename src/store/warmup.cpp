#include "store/warmup.h"

#include "store/database.h"

namespace tw::warmup {

void warm_up(DatabaseManager& db) {
    for (const char* table : {"orders", "customers", "services"})
        // A read that fails only leaves the cache cold (fetch_sql logs it).
        static_cast<void>(db.fetch_sql("SELECT * FROM " + quote_ident(table) + " LIMIT 1"));
}

}  // namespace tw::warmup
