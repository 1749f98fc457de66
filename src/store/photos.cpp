// Order photos: records, album share tokens and the orphan clean-up.
#include <spdlog/spdlog.h>

#include "store/database.h"

namespace tw {

void DatabaseManager::startup_orphan_photo_cleanup() {
    // Filled in with the photo records.
}

}  // namespace tw
