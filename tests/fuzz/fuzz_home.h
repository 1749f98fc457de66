#pragma once
// What every fuzz target shares: a private data folder for the process (the
// readers find their files where the program keeps them) and a fixed clock.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tw::fuzz {

// Sets up the private TIDEWICK_HOME and XDG folders on first call, removed at
// exit; answers the data folder.
const std::filesystem::path& home();
// A scratch folder below the private root, emptied on each call.
std::filesystem::path fresh_dir(const std::string& name);
// Writes `bytes` to `path` whole.
void put_file(const std::filesystem::path& path, std::string_view bytes);

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tw::fuzz
