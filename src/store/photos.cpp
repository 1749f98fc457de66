// Order photos: records, album share tokens and the orphan clean-up.
#include <spdlog/spdlog.h>

#include "store/database.h"

namespace tw {

void DatabaseManager::startup_orphan_photo_cleanup() {
    if (!startup_repairs_allowed()) return;  // never against a restore candidate
    // Filled in with the photo records.
}

}  // namespace tw
