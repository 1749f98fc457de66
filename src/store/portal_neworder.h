#pragma once
// Reads the phone's new-order page needs beside the catalogue: colours,
// patterns, staff names and the photos filed under one piece.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::portal_neworder {

struct Colour {
    std::string name, hex;  // an empty hex reads as "#FFFFFF"
};
std::vector<Colour> colours(DatabaseManager& db);
// "無" first when the table lacks it.
std::vector<std::string> patterns(DatabaseManager& db);

// (photo id, file name) of the rows filed under the order number and piece id.
std::vector<std::pair<int64_t, std::string>> piece_photos(DatabaseManager& db, const std::string& oid,
                                                          const std::string& uid);
// Their number; none when it cannot be read.
std::optional<int64_t> count_piece_photos(DatabaseManager& db, const std::string& oid,
                                          const std::string& uid);

}  // namespace tw::portal_neworder
