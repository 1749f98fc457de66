#pragma once
// Whether a database file chosen for restore holds only what this program
// made, or what an older file its migration upgrades holds: no table, column,
// index or view of anything else.
#include <filesystem>
#include <optional>
#include <string>

namespace tw::restore_schema {

// The reason for staff why `candidate` cannot be restored, none when it can.
// The program's own schema is built for comparison in `scratch` (a folder
// of the restore's own) and removed again. Throws when either file cannot
// be read.
std::optional<std::string> unknown_objects(const std::filesystem::path& candidate,
                                           const std::filesystem::path& scratch);

}  // namespace tw::restore_schema
