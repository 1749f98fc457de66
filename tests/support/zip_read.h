#pragma once
// One entry of a zip file read whole, for tests that look inside what the
// program wrote (workbooks, backups).
#include <zip.h>

#include <filesystem>
#include <string>

namespace tw::test {

// The entry's bytes; empty when the file or the entry cannot be opened.
inline std::string zip_entry(const std::filesystem::path& file, const char* name) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string out;
    if (zip_file_t* f = zip_fopen(z, name, 0)) {
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        zip_fclose(f);
    }
    zip_discard(z);
    return out;
}

}  // namespace tw::test
