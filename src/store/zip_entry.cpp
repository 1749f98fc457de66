/*
 * Tests the name part by part, then asks the archive whether the entry is a link, so both the path
 * and the entry's type must pass.
 */
#include "store/zip_entry.h"

#include <sys/stat.h>

#include "platform/core/text.h"

namespace tw {

bool zip_entry_is_plain(zip_t* za, zip_uint64_t idx, std::string_view rel) {
    if (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    if (rel.empty() || rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos)
        return false;
    for (const auto& part : text::split(rel, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    // Unix entries keep the file mode in the upper 16 bits.
    if (zip_file_get_external_attributes(za, idx, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX &&
        ((attr >> 16) & S_IFMT) == S_IFLNK)
        return false;
    return true;
}

}  // namespace tw
