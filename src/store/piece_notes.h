#pragma once
// The note ("summary") of one stored garment line, as the label review
// window edits it.
#include <cstdint>
#include <optional>
#include <string>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::piece_notes {

// The order_items row of a piece of a stored order; none when not stored.
std::optional<int64_t> find_item_id(DatabaseManager& db, const std::string& oid,
                                    const std::string& piece_uid);
// Writes the note of one order_items row.
Outcome set_summary(DatabaseManager& db, int64_t item_id, const std::string& note);

}  // namespace tw::piece_notes
