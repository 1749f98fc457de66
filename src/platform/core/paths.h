#pragma once
// Where the program's files live on this machine.
#include <filesystem>

namespace tw::platform {

// Folder of the running executable.
std::filesystem::path executable_dir();
// XDG base folders, with their standard fallbacks under $HOME.
std::filesystem::path xdg_config_home();
std::filesystem::path xdg_state_home();
std::filesystem::path xdg_runtime_dir();
std::filesystem::path temp_dir();
// Creates `dir` and any missing parents; each folder made here is 0700
// whatever the umask, folders that already exist keep their mode. False when
// it could not be made.
bool create_private_dirs(const std::filesystem::path& dir);
// True when `p` (canonicalised) lies inside `root` (canonicalised).
bool path_is_within(const std::filesystem::path& p, const std::filesystem::path& root);

}  // namespace tw::platform
