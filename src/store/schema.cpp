// Opening laundry.db and bringing it to the current shape.
#include <spdlog/spdlog.h>

#include "store/database.h"

namespace tw {

void DatabaseManager::init_local_db() {
    // Step 1: the shared connection in WAL mode.
    open_connection();
}

}  // namespace tw
