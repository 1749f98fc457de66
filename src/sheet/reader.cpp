/*
 * Reads a spreadsheet file into rows of text cells and supplies the text, number and date helpers
 * for that work. read_first_sheet chooses the way: a .csv name leads through read_bounded_file to
 * read_csv_bytes, and other files are told apart by their first bytes. CSV text that is not strict
 * UTF-8 is converted from CP950 first, so the parser sees only UTF-8. A refusal comes back as a
 * result with a reason and without the rows read so far. The helpers keep no state between calls.
 */
#include "sheet/reader.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "sheet/read_util.h"

namespace tw::sheet {
namespace {

// Strictness matters because the answer picks the encoding: accepting malformed bytes here would
// let CP950 text through unconverted.
bool utf8_strict(std::string_view s) {
    size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = 0;
        unsigned cp = 0;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte is at i + n and must lie inside the text.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's end.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> from_code_page(std::string_view bytes, const std::string& code_page) {
    iconv_t cd = iconv_open("UTF-8", code_page.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Twice the input suits two-byte characters that become three bytes, but a one-byte character
    // can also need three. Twenty CP1252 euro signs need 60 bytes and get 56, so the loop below
    // has to be able to grow the buffer.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char* o = out.data();
    size_t o_left = out.size();
    bool ok = true;
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                // Taken before the resize, which may move the storage; the output pointer is then
                // set again from this offset. iconv has already moved the input pointer past what
                // it converted, so the next call resumes there.
                const size_t used = out.size() - o_left;
                out.resize(out.size() * 2);
                o = out.data() + used;
                o_left = out.size() - used;
                continue;
            }
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - o_left);
    return out;
}

namespace {

bool is_csv_name(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".csv";
}

}  // namespace

bool is_date_code(std::string_view code) {
    bool in_quote = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (in_quote) {
            if (c == '"') in_quote = false;
            continue;
        }
        if (c == '"') {
            in_quote = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            // Skips the whole bracket, so the "d" in "[Red]0.00" is not taken for a day.
            const auto close = code.find(']', i);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == 'y' || c == 'Y' || c == 'd' || c == 'D') {
            return true;
        }
    }
    // A code with only "m" also ends here, since that letter can mean minutes as well as months:
    // "mm:ss" is no date.
    return false;
}

void drop_trailing_empty_rows(Table& rows) {
    // Blank rows between filled ones stay. A row without cells counts as empty, but a cell holding
    // a space does not.
    while (!rows.empty() && std::all_of(rows.back().begin(), rows.back().end(),
                                        [](const std::string& c) { return c.empty(); }))
        rows.pop_back();
}

std::string number_text(double v) {
    if (!std::isfinite(v)) return {};
    // Whole numbers are printed as integers because the shortest form below may use an exponent:
    // 100000 would come out as "1e+05". Below 1e15 the conversion to long long is exact.
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        return buf;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the end comes from its result.
    return std::string(buf, res.ptr);
}

std::string serial_date_text(double serial, bool date1904) {
    using namespace std::chrono;
    // The upper limit is 9999-12-31 counted from the 1900 epoch. A value below 1, such as a bare
    // time of day, gives empty text.
    if (!std::isfinite(serial) || serial < 1 || serial > 2958465) return {};
    const auto whole = static_cast<int>(std::floor(serial));
    // Two epochs are needed because spreadsheets count a February 29, 1900. Serial 59 from Dec 31
    // is 1900-02-28, and serial 61 from Dec 30 is 1900-03-01.
    sys_days epoch = sys_days{year{1899} / December / 30};
    if (date1904) {
        epoch = sys_days{year{1904} / January / 1};
    } else if (whole < 61) {
        // Before the 1900 leap day that never was, days count from Dec 31.
        epoch = sys_days{year{1899} / December / 31};
    }
    const year_month_day ymd{epoch + days{whole}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

ReadResult read_csv_bytes(std::string_view bytes) {
    // A byte order mark left in place would become part of the first cell.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // Declared outside the block because bytes becomes a view into it and is read until the
    // function ends.
    std::string decoded;
    if (!utf8_strict(bytes)) {
        auto again = from_code_page(bytes, "CP950");
        if (!again) return refused("無法辨識檔案的文字編碼(請存成 UTF-8 或 Big5)");
        decoded = std::move(*again);
        bytes = decoded;
    }
    // RFC 4180: quoted fields may hold commas, doubled quotes and line breaks.
    ReadResult r;
    Row row;
    std::string cell;
    size_t cells = 0;
    bool quoted = false;
    bool row_started = false;
    auto end_cell = [&] {
        row.push_back(std::move(cell));
        // A moved-from string has no defined content, so it is cleared before reuse.
        cell.clear();
        ++cells;
    };
    auto end_row = [&] {
        end_cell();
        r.rows.push_back(std::move(row));
        row.clear();
        row_started = false;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Checked while parsing, so an oversized file stops early instead of filling memory first.
        if (cells > MAX_CELLS) return refused(TOO_MANY_CELLS);
        const char c = bytes[i];
        if (quoted) {
            if (c == '"') {
                // A doubled quote stands for one quote and the field goes on. The input
                // "a,""b""",c gives the cells a,"b" and c.
                if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
            continue;
        }
        row_started = true;
        // A quote opens a quoted field only at the start of a cell; later in an unquoted cell it
        // is ordinary text.
        if (c == '"' && cell.empty()) {
            quoted = true;
        } else if (c == ',') {
            end_cell();
        } else if (c == '\r' || c == '\n') {
            // CR LF counts as one line end, otherwise each such line would be followed by an empty
            // row.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            end_row();
        } else {
            cell += c;
        }
    }
    // Closes a last line that has no line end. After a final line end nothing is pending, so no
    // extra row appears.
    if (row_started || !cell.empty() || !row.empty()) end_row();
    if (cells > MAX_CELLS) return refused(TOO_MANY_CELLS);
    drop_trailing_empty_rows(r.rows);
    r.ok = true;
    return r;
}

bool read_bounded_file(const std::filesystem::path& file, std::string& bytes, std::string& why) {
    std::error_code ec;
    // The size is checked before anything is read, so an oversized file is refused without being
    // loaded.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        why = "無法讀取檔案";
        return false;
    }
    if (size > MAX_ENTRY_BYTES) {
        why = "檔案過大(超過 64 MB),未匯入";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = "無法開啟檔案";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

ReadResult read_first_sheet(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return refused("找不到檔案或不是一般檔案");
    // CSV has no signature to look for, so the name decides. For the other formats the content
    // decides, whatever the extension says.
    if (is_csv_name(file)) {
        std::string bytes, why;
        if (!read_bounded_file(file, bytes, why)) return refused(why);
        return read_csv_bytes(bytes);
    }
    // Zero-filled, so a file shorter than 8 bytes is compared against zeros and not against
    // leftover memory.
    char magic[8] = {};
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) return refused("無法開啟檔案");
        in.read(magic, sizeof magic);
    }
    if (std::memcmp(magic, "PK\x03\x04", 4) == 0) return read_xlsx(file);
    if (std::memcmp(magic, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) return read_xls(file);
    return refused("無法辨識的檔案格式(僅支援 xlsx、xls、csv)");
}

}  // namespace tw::sheet
