#include <freexl.h>

#include <cstdint>
#include <fstream>
#include <string_view>
#include <vector>

#include "sheet/read_util.h"
#include "sheet/reader.h"

namespace tw::sheet {
namespace {

struct Handle {
    const void* h = nullptr;
    ~Handle() {
        if (h) freexl_close(h);
    }
};

// libfreexl 1.0.6 converts the name of each entry of the first directory
// sector with the length the file states, up to 64 KiB read past a 64-byte
// field. Such a file is refused before the library opens it; anything this
// check cannot read is left to the library, which refuses it itself.
bool directory_names_fit(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[512];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return true;
    const unsigned shift = head[0x1E] | (unsigned(head[0x1F]) << 8);
    if (shift != 9 && shift != 12) return true;
    const uint32_t sector = uint32_t{1} << shift;
    const uint32_t dir = head[0x30] | (uint32_t(head[0x31]) << 8) | (uint32_t(head[0x32]) << 16) |
                         (uint32_t(head[0x33]) << 24);
    // The library's own offset arithmetic, wrap-around included.
    const uint32_t where = (dir + 1) * sector;
    std::vector<unsigned char> block(sector);
    in.seekg(static_cast<std::streamoff>(where));
    if (!in.read(reinterpret_cast<char*>(block.data()), sector)) return true;
    for (size_t e = 0; e + 128 <= block.size(); e += 128)
        if ((block[e + 64] | (unsigned(block[e + 65]) << 8)) > 64) return false;
    return true;
}

}  // namespace

ReadResult read_xls(const std::filesystem::path& file) {
    if (!directory_names_fit(file)) return refused("檔案損毀或不是有效的 Excel 檔案");
    Handle x;
    const int rc = freexl_open(file.c_str(), &x.h);
    if (rc != FREEXL_OK || !x.h) return refused("檔案損毀或不是有效的 Excel 檔案");
    unsigned info = 0;
    if (freexl_get_info(x.h, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        return refused("檔案設有密碼保護,請先移除密碼再匯入");
    if (freexl_select_active_worksheet(x.h, 0) != FREEXL_OK) return refused("活頁簿中沒有工作表");
    unsigned rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(x.h, &rows, &cols) != FREEXL_OK)
        return refused("檔案損毀或不是有效的 Excel 檔案");
    if (static_cast<size_t>(rows) * cols > MAX_CELLS) return refused(TOO_MANY_CELLS);

    ReadResult r;
    r.rows.assign(rows, Row(cols));
    for (unsigned ri = 0; ri < rows; ++ri) {
        for (unsigned short ci = 0; ci < cols; ++ci) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(x.h, ri, ci, &v) != FREEXL_OK) continue;
            std::string& out = r.rows[ri][ci];
            switch (v.type) {
                case FREEXL_CELL_INT:
                    out = std::to_string(v.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    out = number_text(v.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_TIME:
                    out = v.value.text_value ? v.value.text_value : "";
                    break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                    out = std::string(v.value.text_value ? v.value.text_value : "").substr(0, 10);
                    break;
                default:
                    break;
            }
        }
    }
    // Cells past the last filled one of each row read as nothing.
    for (auto& row : r.rows)
        while (!row.empty() && row.back().empty()) row.pop_back();
    drop_trailing_empty_rows(r.rows);
    r.ok = true;
    return r;
}

}  // namespace tw::sheet
