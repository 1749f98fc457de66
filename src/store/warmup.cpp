#include "store/warmup.h"

#include "store/database.h"

namespace tw::warmup {

void warm_up(DatabaseManager& db) {
    for (const char* table : {"orders", "customers", "services"})
        db.fetch_sql_strict("SELECT * FROM " + quote_ident(table) + " LIMIT 1");
}

}  // namespace tw::warmup
