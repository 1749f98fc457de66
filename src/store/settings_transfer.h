#pragma once
// Moving the shop's preferences between computers: the export file and the
// import of one. Neither touches the database. Secrets and this computer's
// access control, relay connection and backup key never travel.
#include <filesystem>
#include <string>

#include "store/settings_file.h"

namespace tw::settings_transfer {

// The copy an export writes: without master_key or any wrapped secret,
// operation_mode "自由模式".
Json export_copy(const Json& settings);
// Writes export_copy(settings) atomically, private to the user; false
// (logged by the writer) when the file could not be written.
bool write_export(const std::filesystem::path& dest, const Json& settings);

// Whether a parsed file is a settings export: an object holding at least one
// key the program knows, each such key in the kind it is stored as.
bool is_settings_file(const Json& file);

// Sets the file's keys on `current`, each replacing the current value whole,
// except the keys an import never takes (admin password, access control,
// this computer's relay connection and cloud backup block). A wrapped secret
// in the file is never taken: the current value at its place stays.
void apply_import(Json& current, const Json& file);

}  // namespace tw::settings_transfer
