#pragma once
// Phone-portal sign-ins ended by signing out. Sign-in cookies are signed
// tokens that the server does not list, so an ended one is remembered here
// (in db_meta) until it would have expired by itself.
#include <cstdint>
#include <string>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::portal_sessions {

// Remembers session `id` as ended until `expires_at` (epoch seconds), and
// forgets ended sessions whose time has passed.
Outcome end_session(DatabaseManager& db, const std::string& id, int64_t expires_at);
// Whether session `id` was ended; a failed read is a failure.
Result<bool> is_ended(DatabaseManager& db, const std::string& id);

}  // namespace tw::portal_sessions
