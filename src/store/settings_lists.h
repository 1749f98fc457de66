#pragma once
// The settings page's lists kept in the store: how a processing method is
// used before it goes, and the colour and pattern libraries of the intake.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::settings_lists {

// Services that price a method, and those left without any other price.
struct MethodUsage {
    int64_t used = 0;
    std::vector<std::string> stranded;  // names, table order
};
// None when the read fails (a missing price column, for example).
std::optional<MethodUsage> method_usage(DatabaseManager& db, const std::string& method);

struct ColorRow {
    std::string name;
    std::string hex;
};
std::vector<ColorRow> list_colors(DatabaseManager& db);
// The name of a colour with this hex code; none in value when no colour has it.
Result<std::optional<std::string>> color_with_hex(DatabaseManager& db, const std::string& hex);
std::vector<std::string> list_patterns(DatabaseManager& db);
// False when the name is stored already or the write fails.
bool add_color(DatabaseManager& db, const std::string& name, const std::string& hex);
bool add_pattern(DatabaseManager& db, const std::string& name);
bool delete_color(DatabaseManager& db, const std::string& name);
bool delete_pattern(DatabaseManager& db, const std::string& name);
// Colour names order lines cannot carry: their colour tag splits at commas
// and reads "NONE" as no colour.
bool color_name_allowed(const std::string& name);

}  // namespace tw::settings_lists
