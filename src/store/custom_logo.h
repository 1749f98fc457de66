#pragma once
// Where the shop's own logo lives: the data folder, with a logo left by an
// older version beside the executable moved in once.
#include <filesystem>

namespace tw::config {

// Once per data folder: while `target`'s folder does not exist yet, a logo at
// `legacy` is copied to `target`. Answers `target`, or `legacy` when the copy
// could not be made (so the logo still shows).
std::filesystem::path adopt_legacy_logo(const std::filesystem::path& legacy,
                                        const std::filesystem::path& target);

}  // namespace tw::config
