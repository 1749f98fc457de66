#pragma once
// Where the shop's own logo lives; tests keep it in their own folder.
#include <filesystem>

namespace tw::config {

// Empty puts it back to custom_logo.png among the shipped assets.
void set_custom_logo_file(const std::filesystem::path& path);

}  // namespace tw::config
