// The binary Excel format (.xls, Excel 97 to 2003, and Excel 5/95): the
// compound file that holds the workbook stream, then the records of the
// workbook's globals and of its first worksheet. Every length and position
// the file states is checked against what the file holds before it is used,
// so a damaged or hostile file ends in a refusal, never in a read past the
// bytes we hold or an allocation the file sized.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/read_util.h"
#include "sheet/reader.h"

namespace tw::sheet {
namespace {

constexpr const char* DAMAGED = "檔案損毀或不是有效的 Excel 檔案";
constexpr const char* PASSWORD = "檔案設有密碼保護,請先移除密碼再匯入";
constexpr const char* NO_SHEET = "活頁簿中沒有工作表";

// Raised inside the reader for any damage; read_xls turns it into a refusal.
struct Damaged {
    // Not owned: point it at text that outlives the throw, such as the constants above.
    const char* reason = DAMAGED;
};

// Reads little-endian, so the bytes 34 12 give 0x1234. Each byte passes through uint8_t because a
// signed char of 0x80 or more would spill ones into the upper bits.
uint16_t u16(std::string_view b, size_t at) {
    if (at + 2 > b.size()) throw Damaged{};
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

uint32_t u32(std::string_view b, size_t at) {
    if (at + 4 > b.size()) throw Damaged{};
    return static_cast<uint32_t>(u16(b, at)) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}

// The bits are put together as an integer and copied over, which avoids an unaligned read and does
// not depend on the host's byte order.
double f64(std::string_view b, size_t at) {
    if (at + 8 > b.size()) throw Damaged{};
    uint64_t bits = static_cast<uint64_t>(u32(b, at)) | (static_cast<uint64_t>(u32(b, at + 4)) << 32);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Expects a code point up to 0x10FFFF. For example 0x670D takes the three-byte branch and gives E6
// 9C 8D.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 code units as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_text(const std::vector<uint16_t>& units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step of `i` then
            // passes over the low half already used.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

// ---- the compound file ----

constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr uint32_t FREE_SECT = 0xFFFFFFFF;

// Opens the container and hands out its streams by name. The constructor's order matters: the
// sector table comes first, since the directory and the mini table are chains followed through it.
// Streams are returned as copies, so they may outlive this object.
class CompoundFile {
public:
    explicit CompoundFile(std::string bytes) : f_(std::move(bytes)) {
        // 512 bytes cover each header field read below; the last of the 109 table slots ends at
        // 0x4C + 109 * 4 = 512.
        if (f_.size() < 512 || f_.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") != 0) throw Damaged{};
        const uint16_t shift = u16(f_, 0x1E);
        if (shift != 9 && shift != 12) throw Damaged{};
        sector_ = size_t{1} << shift;
        const uint16_t mini_shift = u16(f_, 0x20);
        if (mini_shift != 6) throw Damaged{};
        mini_sector_ = 64;
        mini_cutoff_ = u32(f_, 0x38);
        // The header fills the first sector and a short last sector counts as one. A file of 1300
        // bytes with 512-byte sectors has (788 + 511) / 512 = 2, the second holding 276 bytes.
        sectors_ = f_.size() <= sector_ ? 0 : (f_.size() - sector_ + sector_ - 1) / sector_;
        read_fat();
        dir_ = stream_of_chain(u32(f_, 0x30), std::nullopt);
        // The first 128 bytes are the root entry, which mini_stream_part reads without checking
        // the size again.
        if (dir_.size() < 128) throw Damaged{};
        const uint32_t mini_fat_start = u32(f_, 0x3C);
        // Either marker means there is no mini table; `mini_fat_` stays empty and a non-empty
        // small stream is then refused.
        if (mini_fat_start != END_OF_CHAIN && mini_fat_start != FREE_SECT) {
            const std::string mf = stream_of_chain(mini_fat_start, std::nullopt);
            mini_fat_.resize(mf.size() / 4);
            for (size_t i = 0; i < mini_fat_.size(); ++i) mini_fat_[i] = u32(mf, i * 4);
        }
    }

    // The named stream of the root storage (letter case ignored, as the
    // format has it); none when there is no such stream.
    std::optional<std::string> stream(std::string_view name) {
        const size_t entries = dir_.size() / 128;
        for (size_t e = 0; e < entries; ++e) {
            const std::string_view d = std::string_view(dir_).substr(e * 128, 128);
            // The length is in bytes and includes a closing zero character: "Workbook" is stated
            // as 18. The loop below stops two bytes short to leave that zero out.
            const uint16_t name_len = u16(d, 64);
            if (name_len < 2 || name_len > 64 || name_len % 2) continue;
            if (static_cast<uint8_t>(d[66]) != 2) continue;  // a stream
            std::string n;
            for (size_t i = 0; i + 2 < name_len; i += 2) {
                const uint16_t c = u16(d, i);
                // Characters beyond ASCII become "?", which occurs in neither of the names
                // read_xls asks for, so such an entry cannot match by accident.
                n.push_back(c < 0x80 ? static_cast<char>(std::tolower(c)) : '?');
            }
            std::string want(name);
            for (auto& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (n != want) continue;
            const uint32_t start = u32(d, 116);
            const uint64_t size = u32(d, 120);  // streams of an xls stay far below 4 GiB
            // Streams below the cutoff are kept in 64-byte pieces inside the mini stream, so
            // `start` counts pieces there and sectors otherwise.
            if (size < mini_cutoff_) return mini_stream_part(start, size);
            return stream_of_chain(start, size);
        }
        return std::nullopt;
    }

private:
    std::string_view sector_bytes(uint32_t id) const {
        // Sector 0 follows the header, hence the + 1: with 512-byte sectors, sector 2 starts at
        // byte 1536.
        const size_t at = (static_cast<size_t>(id) + 1) * sector_;
        if (id >= sectors_ || at >= f_.size()) throw Damaged{};
        return std::string_view(f_).substr(at, sector_);  // the last sector may be short
    }

    // Builds `fat_`, where the entry at a sector's number is the next sector of its chain. The
    // header names the first 109 sectors of this table; a chain of further lists names the rest.
    // The ids are gathered up to the stated count and their sectors are then joined in that order,
    // because position in the table is the sector number.
    void read_fat() {
        const uint32_t fat_sectors = u32(f_, 0x2C);
        // This bound also keeps the reservation below in proportion to the file's real size.
        if (fat_sectors == 0 || fat_sectors > sectors_) throw Damaged{};
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < 109 && ids.size() < fat_sectors; ++i) {
            const uint32_t id = u32(f_, 0x4C + i * 4);
            if (id == FREE_SECT) break;
            ids.push_back(id);
        }
        uint32_t difat = u32(f_, 0x44);
        size_t hops = 0;
        while (ids.size() < fat_sectors && difat != END_OF_CHAIN && difat != FREE_SECT) {
            // More steps than the file has sectors means that the chain runs in a circle.
            if (++hops > sectors_) throw Damaged{};
            const std::string_view s = sector_bytes(difat);
            // The last four bytes of a list sector link to the next one, so a 512-byte sector
            // holds 128 - 1 = 127 ids.
            const size_t per = sector_ / 4 - 1;
            for (size_t i = 0; i < per && ids.size() < fat_sectors; ++i) {
                const uint32_t id = u32(s, i * 4);
                if (id == FREE_SECT) continue;
                ids.push_back(id);
            }
            difat = u32(s, per * 4);
        }
        if (ids.size() < fat_sectors) throw Damaged{};
        fat_.reserve(ids.size() * (sector_ / 4));
        for (uint32_t id : ids) {
            const std::string_view s = sector_bytes(id);
            // A short last sector adds fewer entries, so users of `fat_` compare with its real
            // size.
            for (size_t i = 0; i + 4 <= s.size(); i += 4) fat_.push_back(u32(s, i));
        }
    }

    // The sectors of a chain, cut to `size` when given; a chain that loops,
    // leaves the file or ends before `size` is damage.
    std::string stream_of_chain(uint32_t start, std::optional<uint64_t> size) const {
        std::string out;
        if (size) {
            // Checked before the reservation, so a false size cannot ask for more memory than the
            // file takes.
            if (*size > f_.size()) throw Damaged{};
            out.reserve(static_cast<size_t>(*size));
        }
        uint32_t id = start;
        size_t hops = 0;
        while (id != END_OF_CHAIN) {
            // The first test keeps the lookup below inside the table; the hop count ends a loop.
            if (id >= fat_.size() || ++hops > sectors_) throw Damaged{};
            out.append(sector_bytes(id));
            // Stops as soon as enough bytes are there, so links after that point are not followed.
            if (size && out.size() >= *size) break;
            id = fat_[id];
        }
        if (size) {
            if (out.size() < *size) throw Damaged{};
            // Cuts the unused end of the last sector: a 700-byte stream takes two sectors of 512,
            // and 1024 bytes shrink to 700.
            out.resize(static_cast<size_t>(*size));
        }
        return out;
    }

    // Collects a small stream from its 64-byte pieces, following `mini_fat_` as stream_of_chain
    // follows `fat_`. The mini stream that holds the pieces is itself an ordinary chain, loaded at
    // the first call and kept. A size of 0 gives an empty string without looking at `start`.
    std::string mini_stream_part(uint32_t start, uint64_t size) {
        if (!mini_loaded_) {
            // The root entry holds the mini stream.
            if (static_cast<uint8_t>(dir_[66]) != 5) throw Damaged{};
            mini_ = stream_of_chain(u32(dir_, 116), u32(dir_, 120));
            mini_loaded_ = true;
        }
        std::string out;
        uint32_t id = start;
        size_t hops = 0;
        while (out.size() < size) {
            // No chain can have more pieces than the table has entries, so a higher count is a
            // loop. An end mark here comes too early, since bytes are still wanted.
            if (id == END_OF_CHAIN || id >= mini_fat_.size() || ++hops > mini_fat_.size()) throw Damaged{};
            const size_t at = static_cast<size_t>(id) * mini_sector_;
            if (at + mini_sector_ > mini_.size()) throw Damaged{};
            out.append(mini_, at, mini_sector_);
            id = mini_fat_[id];
        }
        out.resize(static_cast<size_t>(size));
        return out;
    }

    // The views from sector_bytes point into this string, so it must not change after
    // construction.
    std::string f_;
    size_t sector_ = 512;
    size_t mini_sector_ = 64;
    uint32_t mini_cutoff_ = 4096;
    size_t sectors_ = 0;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> mini_fat_;
    std::string dir_;
    std::string mini_;
    bool mini_loaded_ = false;
};

// ---- the workbook stream ----

struct Record {
    uint16_t type = 0;
    size_t at = 0;  // where the record starts
    // A view into the workbook stream, valid only while that string lives.
    std::string_view data;
};

// Walks a stream record by record: two bytes of type, two of length, then the data.
class Records {
public:
    Records(std::string_view stream, size_t from) : s_(stream), pos_(from) {}

    std::optional<Record> next() {
        // Fewer than four bytes left count as the end, not as damage; the callers decide whether
        // the stream was allowed to stop there.
        if (pos_ + 4 > s_.size()) return std::nullopt;
        Record r;
        r.at = pos_;
        r.type = u16(s_, pos_);
        const uint16_t len = u16(s_, pos_ + 2);
        // Here a header is present but its data runs past the stream, which is damage.
        if (pos_ + 4 + len > s_.size()) throw Damaged{};
        r.data = s_.substr(pos_ + 4, len);
        pos_ += 4 + len;
        return r;
    }

    // The next record when it is of `type`, taken; else left in place.
    std::optional<Record> take_if(uint16_t type) {
        const size_t keep = pos_;
        auto r = next();
        if (r && r->type == type) return r;
        // Puts the cursor back so the main loop still sees a record of another type.
        pos_ = keep;
        return std::nullopt;
    }

private:
    std::string_view s_;
    size_t pos_;
};

constexpr uint16_t BOF = 0x0809, END = 0x000A, FILEPASS = 0x002F, DATEMODE = 0x0022, CODEPAGE = 0x0042,
                   FORMAT = 0x041E, XF = 0x00E0, BOUNDSHEET = 0x0085, SST = 0x00FC, CONTINUE = 0x003C,
                   NUMBER = 0x0203, RK = 0x027E, MULRK = 0x00BD, LABELSST = 0x00FD, LABEL = 0x0204,
                   RSTRING = 0x00D6, BOOLERR = 0x0205, FORMULA = 0x0006, STRING = 0x0207;

// Reads the characters of Excel 97 strings, which may run on from a record
// into the CONTINUE records after it; each continuation starts again with a
// byte saying whether its characters take one byte or two.
class StringCursor {
public:
    explicit StringCursor(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}

    bool at_end() const { return part_ >= parts_.size(); }

    // The order follows the layout: character count, flags, the sizes of two optional blocks, the
    // characters, and only then the blocks themselves. The sizes must be read early although their
    // data is skipped at the end, or the next string would start in the wrong place.
    std::string read() {
        const uint16_t cch = u16_any();
        const uint8_t flags = byte();
        uint16_t runs = 0;
        uint32_t ext = 0;
        if (flags & 0x08) runs = u16_any();
        if (flags & 0x04) ext = u32_any();
        bool wide = flags & 0x01;
        std::vector<uint16_t> units;
        // The count has 16 bits, so this reserves 65,535 units at most.
        units.reserve(cch);
        while (units.size() < cch) {
            // Only a break between characters brings a new width byte. If 6 of 10 characters were
            // narrow and the next record starts with 01, the other 4 take two bytes each.
            if (left() == 0) {
                next_part();
                wide = byte() & 0x01;
            }
            if (wide) {
                const uint8_t lo = byte();
                units.push_back(static_cast<uint16_t>(lo | (byte() << 8)));
            } else {
                // A one-byte character is the low half of a UTF-16 unit; no code page is involved.
                units.push_back(byte());
            }
        }
        // Formatting runs take four bytes each; like the block after them, they do not affect the
        // text.
        skip(static_cast<size_t>(runs) * 4);
        skip(ext);
        return utf16_text(units);
    }

private:
    size_t left() const { return part_ < parts_.size() ? parts_[part_].size() - pos_ : 0; }
    void next_part() {
        if (part_ >= parts_.size()) throw Damaged{};
        ++part_;
        pos_ = 0;
        if (part_ >= parts_.size()) throw Damaged{};
    }
    uint8_t byte() {
        while (left() == 0) next_part();
        return static_cast<uint8_t>(parts_[part_][pos_++]);
    }
    uint16_t u16_any() {
        // Read in a statement of its own: the operands of | have no fixed order and both calls
        // move the cursor.
        const uint8_t lo = byte();
        return static_cast<uint16_t>(lo | (byte() << 8));
    }
    uint32_t u32_any() {
        const uint16_t lo = u16_any();
        return lo | (static_cast<uint32_t>(u16_any()) << 16);
    }
    // Crosses record borders without expecting a width byte, unlike the character loop in read. A
    // false, huge `n` costs no memory: the parts run out and next_part throws.
    void skip(size_t n) {
        while (n > 0) {
            if (left() == 0) next_part();
            const size_t k = std::min(n, left());
            pos_ += k;
            n -= k;
        }
        // Move past a finished part so at_end() tells the truth.
        while (part_ < parts_.size() && left() == 0) {
            ++part_;
            pos_ = 0;
        }
    }

    std::vector<std::string_view> parts_;
    size_t part_ = 0;
    size_t pos_ = 0;
};

// One string inside a single record (labels, formats, sheet names).
std::string record_string(std::string_view d, size_t at, bool biff8, bool short_count,
                          const std::optional<std::string>& codepage) {
    // Excel 97 strings hold a character count, a flags byte and characters of one or two bytes.
    // The older form below has no flags byte, and its count is in bytes of the code page.
    // `short_count` says whether the count takes one byte or two.
    if (biff8) {
        // `at` throws std::out_of_range on a short record; read_xls turns that into a refusal.
        const size_t n = short_count ? static_cast<uint8_t>(d.at(at)) : u16(d, at);
        const size_t flags_at = at + (short_count ? 1 : 2);
        if (flags_at >= d.size()) throw Damaged{};
        const bool wide = static_cast<uint8_t>(d[flags_at]) & 0x01;
        const size_t from = flags_at + 1;
        // Tested before the vector is sized. `n` is at most 65,535, so the product cannot
        // overflow.
        if (from + n * (wide ? 2 : 1) > d.size()) throw Damaged{};
        std::vector<uint16_t> units(n);
        for (size_t i = 0; i < n; ++i)
            units[i] = wide ? u16(d, from + i * 2) : static_cast<uint8_t>(d[from + i]);
        return utf16_text(units);
    }
    const size_t n = short_count ? static_cast<uint8_t>(d.at(at)) : u16(d, at);
    const size_t from = at + (short_count ? 1 : 2);
    if (from + n > d.size()) throw Damaged{};
    const std::string_view raw = d.substr(from, n);
    if (codepage)
        if (auto text = from_code_page(raw, *codepage)) return *text;
    // Without a code page, or when the conversion gives nothing, each byte stands for the Latin-1
    // character of the same value.
    std::vector<uint16_t> units(raw.begin(), raw.end());
    // Where char is signed, 0xE9 arrives here as 0xFFE9; the mask restores 0x00E9.
    for (auto& u : units) u &= 0xFF;
    return utf16_text(units);
}

// The code page of an Excel 5/95 file's 8-bit strings, as iconv names it.
std::optional<std::string> code_page_name(uint16_t cp) {
    if (cp == 1200 || cp == 0) return std::nullopt;  // Unicode or unset: bytes as Latin-1
    if (cp == 367) return std::string("ASCII");
    if (cp == 0x8000 || cp == 10000) return std::string("MACINTOSH");
    if (cp == 32769) return std::string("CP1252");
    // 950, for example, becomes "CP950".
    return "CP" + std::to_string(cp);
}

// An RK number: 30 bits of an integer or of a double's top, maybe /100.
double rk_value(uint32_t rk) {
    double v;
    if (rk & 0x02) {
        // The cast to a signed type comes before the shift so that negative numbers keep their
        // sign.
        v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 0x01) ? v / 100 : v;
}

std::string error_text(uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        // An unlisted code still yields a text, since SheetCells::put would drop an empty one and
        // the error would vanish.
        default:
            return "#N/A";
    }
}

struct Workbook {
    bool biff8 = true;
    bool date1904 = false;
    std::optional<std::string> codepage;
    // Indexed by the format number in a cell record, which is the position of the XF record in the
    // file.
    std::vector<bool> date_xf;     // per cell format: shows a date
    std::vector<std::string> sst;  // the shared strings
    // Byte position of the sheet's BOF record in the same stream the globals came from.
    std::optional<size_t> first_sheet;
};

// Reads the globals: BOF first, through EOF.
Workbook read_globals(std::string_view s) {
    Workbook wb;
    Records rs(s, 0);
    const auto bof = rs.next();
    if (!bof || bof->type != BOF || bof->data.size() < 4) throw Damaged{};
    const uint16_t version = u16(bof->data, 0);
    if (version != 0x0600 && version != 0x0500) throw Damaged{};
    wb.biff8 = version == 0x0600;
    std::map<uint16_t, bool> custom_date;  // format id -> shows a date
    std::vector<uint16_t> xf_format;
    std::optional<size_t> any_sheet;
    bool ended = false;
    while (!ended) {
        const auto r = rs.next();
        // The stream ran out before an END record, so the tables gathered so far may be
        // incomplete.
        if (!r) throw Damaged{};  // the globals never ended
        const std::string_view d = r->data;
        switch (r->type) {
            case END:
                ended = true;
                break;
            case FILEPASS:
                throw Damaged{PASSWORD};
            case DATEMODE:
                wb.date1904 = u16(d, 0) == 1;
                break;
            case CODEPAGE:
                wb.codepage = code_page_name(u16(d, 0));
                break;
            case FORMAT:
                // Excel 5/95 states the length of a format in one byte, Excel 97 in two. Older
                // text is decoded with the code page seen so far.
                custom_date[u16(d, 0)] = is_date_code(record_string(d, 2, wb.biff8, !wb.biff8, wb.codepage));
                break;
            case XF:
                // Kept even when the format is plain, since skipping one would shift the number of
                // each later XF record.
                xf_format.push_back(u16(d, 2));
                break;
            case BOUNDSHEET: {
                const size_t at = u32(d, 0);
                if (d.size() < 6) throw Damaged{};
                const uint8_t kind = static_cast<uint8_t>(d[5]);
                if (!any_sheet) any_sheet = at;
                // Kind 0 is a worksheet. Other kinds, such as charts, are remembered in
                // `any_sheet` and used only if no worksheet turns up.
                if (kind == 0 && !wb.first_sheet) wb.first_sheet = at;
                break;
            }
            case SST: {
                if (!wb.biff8) break;
                // The strings start after two four-byte counts. The min keeps substr from throwing
                // on a shorter record; the read of the second count below then reports the damage.
                std::vector<std::string_view> parts{d.substr(std::min<size_t>(8, d.size()))};
                while (auto c = rs.take_if(CONTINUE)) parts.push_back(c->data);
                const uint32_t unique = u32(d, 4);
                StringCursor cur(std::move(parts));
                // The count the file states bounds the loop, never a reservation.
                for (uint32_t i = 0; i < unique && !cur.at_end(); ++i) wb.sst.push_back(cur.read());
                break;
            }
            default:
                break;
        }
    }
    if (!wb.first_sheet) wb.first_sheet = any_sheet;
    wb.date_xf.reserve(xf_format.size());
    // Done after the loop, so it does not matter whether XF or FORMAT records came first. A format
    // defined in the file wins; otherwise ids 14 to 22 are the built-in date and time formats.
    for (uint16_t f : xf_format) {
        const auto c = custom_date.find(f);
        wb.date_xf.push_back(c != custom_date.end() ? c->second : (f >= 14 && f <= 22));
    }
    return wb;
}

// Gathers cells in any order, keyed by row and column, and lays them out as a table at the end.
// Texts are stored ready for output, so dates and numbers are already formatted on the way in.
class SheetCells {
public:
    explicit SheetCells(const Workbook& wb) : wb_(wb) {}

    void number(uint16_t row, uint16_t col, uint16_t xf, double v) {
        // A format number outside the table counts as no date; a date out of range falls through
        // to the plain number.
        if (xf < wb_.date_xf.size() && wb_.date_xf[xf]) {
            std::string d = serial_date_text(v, wb_.date1904);
            if (!d.empty()) return put(row, col, std::move(d));
        }
        put(row, col, number_text(v));
    }

    void put(uint16_t row, uint16_t col, std::string text) {
        // An empty text takes no place and leaves an earlier text of that cell alone.
        if (text.empty()) return;
        auto [it, added] = cells_.try_emplace({row, col});
        // Only a new cell can pass the limit; a repeated one replaces its text. Checking on
        // arrival stops a long sheet before it fills memory.
        if (added && cells_.size() > MAX_CELLS) throw Damaged{TOO_MANY_CELLS};
        it->second = std::move(text);
    }

    ReadResult table() {
        size_t rows = 0, cols = 0;
        for (const auto& [at, text] : cells_) {
            rows = std::max<size_t>(rows, at.first + 1u);
            cols = std::max<size_t>(cols, at.second + 1u);
        }
        // Few cells can still span a huge table: one at row 65535, column 255 means 65,536 * 256 =
        // 16,777,216 places, which is refused before the rows are made.
        if (rows * cols > MAX_CELLS) return refused(TOO_MANY_CELLS);
        ReadResult r;
        r.rows.assign(rows, Row());
        for (auto& [at, text] : cells_) {
            Row& row = r.rows[at.first];
            // Cells come sorted by row and then column, so a row only grows to the right and gaps
            // stay empty strings.
            if (row.size() <= at.second) row.resize(at.second + 1u);
            // Moves the texts out, so table is meant to be called once.
            row[at.second] = std::move(text);
        }
        drop_trailing_empty_rows(r.rows);
        r.ok = true;
        return r;
    }

private:
    const Workbook& wb_;
    std::map<std::pair<uint16_t, uint16_t>, std::string> cells_;
};

ReadResult read_sheet(std::string_view s, const Workbook& wb) {
    if (!wb.first_sheet) throw Damaged{NO_SHEET};
    if (*wb.first_sheet >= s.size()) throw Damaged{};
    // The position counts from the start of the whole stream, so `s` must be the string
    // read_globals was given.
    Records rs(s, *wb.first_sheet);
    const auto bof = rs.next();
    if (!bof || bof->type != BOF) throw Damaged{};
    SheetCells cells(wb);
    // The cell a formula's text answer (the STRING record after it) belongs to.
    bool text_pending = false;
    uint16_t text_row = 0, text_col = 0;
    while (auto r = rs.next()) {
        const std::string_view d = r->data;
        // The usual way out; anything after the first sheet is not read.
        if (r->type == END) return cells.table();
        if (r->type == STRING) {
            if (text_pending)
                cells.put(text_row, text_col, record_string(d, 0, wb.biff8, false, wb.codepage));
            text_pending = false;
            continue;
        }
        text_pending = false;
        switch (r->type) {
            case NUMBER:
                cells.number(u16(d, 0), u16(d, 2), u16(d, 4), f64(d, 6));
                break;
            case RK:
                cells.number(u16(d, 0), u16(d, 2), u16(d, 4), rk_value(u32(d, 6)));
                break;
            case MULRK: {
                if (d.size() < 6) throw Damaged{};
                const uint16_t row = u16(d, 0), first = u16(d, 2);
                // Six bytes are row, first column and last column; each cell takes six more. A
                // 24-byte record holds (24 - 6) / 6 = 3 cells, in neighbouring columns.
                const size_t n = (d.size() - 6) / 6;
                for (size_t i = 0; i < n; ++i)
                    cells.number(row, static_cast<uint16_t>(first + i), u16(d, 4 + i * 6),
                                 rk_value(u32(d, 6 + i * 6)));
                break;
            }
            case LABELSST: {
                const uint32_t i = u32(d, 6);
                // An index beyond the shared strings leaves the cell empty and does not refuse the
                // file.
                if (i < wb.sst.size()) cells.put(u16(d, 0), u16(d, 2), wb.sst[i]);
                break;
            }
            case LABEL:
            case RSTRING:
                cells.put(u16(d, 0), u16(d, 2), record_string(d, 6, wb.biff8, false, wb.codepage));
                break;
            case BOOLERR: {
                // The bytes below are indexed directly, so the length is checked here.
                if (d.size() < 8) throw Damaged{};
                const uint8_t v = static_cast<uint8_t>(d[6]);
                // Byte 7 tells whether byte 6 is an error code or a truth value.
                cells.put(u16(d, 0), u16(d, 2), d[7] ? error_text(v) : (v ? "TRUE" : "FALSE"));
                break;
            }
            case FORMULA: {
                // The value the formula had when the file was saved.
                if (d.size() < 14) throw Damaged{};
                const uint16_t row = u16(d, 0), col = u16(d, 2);
                // The result takes bytes 6 to 13. FFFF at its end would be no ordinary number as a
                // double, so it marks another kind of answer, which byte 6 names.
                if (u16(d, 12) != 0xFFFF) {
                    cells.number(row, col, u16(d, 4), f64(d, 6));
                    break;
                }
                switch (static_cast<uint8_t>(d[6])) {
                    case 0:
                        text_pending = true;
                        text_row = row;
                        text_col = col;
                        break;
                    case 1:
                        cells.put(row, col, d[8] ? "TRUE" : "FALSE");
                        break;
                    case 2:
                        cells.put(row, col, error_text(static_cast<uint8_t>(d[8])));
                        break;
                    // Other kinds carry no text, so the cell stays empty.
                    default:
                        break;
                }
                break;
            }
            default:
                break;
        }
    }
    throw Damaged{};  // the sheet never ended
}

}  // namespace

ReadResult read_xls(const std::filesystem::path& file) {
    std::string bytes, why;
    if (!read_bounded_file(file, bytes, why)) return refused(why);
    try {
        CompoundFile cf(std::move(bytes));
        std::optional<std::string> stream = cf.stream("Workbook");
        // Excel 97 and later call the stream "Workbook", Excel 5/95 "Book"; a file with both is
        // read from the newer one.
        if (!stream) stream = cf.stream("Book");
        if (!stream) return refused(DAMAGED);
        const Workbook wb = read_globals(*stream);
        return read_sheet(*stream, wb);
    } catch (const Damaged& d) {
        return refused(d.reason);
    } catch (const std::out_of_range&) {
        // Comes from `at` or substr on a record shorter than its type needs.
        return refused(DAMAGED);
    }
}

}  // namespace tw::sheet
