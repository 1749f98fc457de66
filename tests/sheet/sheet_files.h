/*
 * Builds test input in memory as byte strings: zip packages, xlsx parts, CP950 text and old Excel
 * workbooks inside compound files. For xlsx, a part map from xlsx_parts goes to make_zip, which
 * writes it to disk. For old workbooks the caller joins biff records, whose numbers come from le,
 * into one stream and wraps it with compound_file; the result is bytes the caller still has to
 * save. The helpers share no state, and they write fields exactly as given, so a test can also
 * describe odd or damaged content.
 */
#pragma once
// Files made by hand for the reader: zip packages from parts, CP950 text.
#include <iconv.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tw::test {

// A zip at `path` holding `parts` (name to bytes), deflated.
inline bool make_zip(const std::filesystem::path& path, const std::map<std::string, std::string>& parts) {
    int err = 0;
    // ZIP_TRUNCATE discards an archive already at the path, so a test may write the same file
    // twice with different parts.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& [name, bytes] : parts) {
        // The last argument 0 leaves the buffer with the caller: libzip neither copies nor frees
        // it. It reads the bytes only in zip_close, so `parts` has to stay alive and unchanged
        // until then.
        zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        // A successful add hands the source to the archive. After a failed one it is still ours
        // and must be freed here; freeing a null source does nothing.
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    // Compressing and writing happen here, so a full disk or a bad path may show up only in this
    // result.
    return zip_close(z) == 0;
}

// Converts in one iconv call into an oversized buffer, then trims it. CP950 uses at most two bytes
// a character and UTF-8 at least one, so twice the input length is enough.
inline std::string to_cp950(const std::string& utf8) {
    iconv_t cd = iconv_open("CP950", "UTF-8");
    std::string out(utf8.size() * 2 + 8, '\0');
    // iconv takes a non-const input pointer but does not write through it.
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = out.data();
    size_t o_left = out.size();
    iconv(cd, &in, &in_left, &o, &o_left);
    iconv_close(cd);
    // iconv lowers o_left by what it wrote, so the difference is the length of the converted text.
    out.resize(out.size() - o_left);
    return out;
}

// The parts of a minimal xlsx whose first sheet is `sheet_xml`, with the
// given shared strings, styles and workbook properties.
inline std::map<std::string, std::string> xlsx_parts(const std::string& sheet_xml,
                                                     const std::string& sst_xml = {},
                                                     const std::string& styles_xml = {},
                                                     const std::string& workbook_pr = {}) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::map<std::string, std::string> p;
    p["_rels/.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        rel +
        "/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>";
    // The first sheet lives in sheet2.xml: only the relationships say so.
    p["xl/workbook.xml"] = "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel + "\">" + workbook_pr +
                           "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId7\"/>"
                           "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId8\"/></sheets></workbook>";
    // The relationships are listed against the sheet order, and sheet A (rId7) points to
    // sheet2.xml. A reader that takes the first relationship, or sheet1.xml by name, gets the text
    // "wrong sheet". One target is relative to xl/, the other absolute from the package root, so
    // both forms are resolved.
    std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId8\" Type=\"" +
        rel +
        "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId7\" Type=\"" +
        rel + "/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>";
    // With no strings given, both the part and its relationship are left out, as in a workbook
    // that has only inline text.
    if (!sst_xml.empty()) {
        rels += "<Relationship Id=\"rId9\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        p["xl/sharedStrings.xml"] = "<sst xmlns=\"" + ns + "\">" + sst_xml + "</sst>";
    }
    if (!styles_xml.empty()) {
        rels += "<Relationship Id=\"rId10\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>";
        p["xl/styles.xml"] = "<styleSheet xmlns=\"" + ns + "\">" + styles_xml + "</styleSheet>";
    }
    p["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
    p["xl/worksheets/sheet1.xml"] = "<worksheet xmlns=\"" + ns +
                                    "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>wrong "
                                    "sheet</t></is></c></row></sheetData></worksheet>";
    // The caller's XML goes in unescaped between the sheetData tags, so it must be row elements,
    // and an unclosed one breaks the whole part.
    p["xl/worksheets/sheet2.xml"] =
        "<worksheet xmlns=\"" + ns + "\"><sheetData>" + sheet_xml + "</sheetData></worksheet>";
    return p;
}

// Little-endian bytes of a number, for records written by hand.
inline std::string le(uint64_t v, int bytes) {
    std::string out;
    // Shifting a 64-bit value by 64 or more is undefined, so bytes past the eighth are plain
    // zeros. This lets le(0, 12) serve as padding; le(0x0809, 2) gives 09 08.
    for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<char>((v >> (8 * i)) & 0xFF) : '\0');
    return out;
}

// One record of an Excel workbook stream.
inline std::string biff(uint16_t type, const std::string& data) {
    // The length counts the data without this four-byte head. It has two bytes, so data must stay
    // below 65536 bytes.
    return le(type, 2) + le(data.size(), 2) + data;
}

// A compound file (512-byte sectors) holding one stream under the root:
// in the regular sectors, or in the mini stream when `mini` (then the
// stream must stay under 4096 bytes).
inline std::string compound_file(const std::string& name, const std::string& stream, bool mini = false) {
    // Marks used in the allocation tables: end of a chain, unused entry, and a sector that holds
    // the FAT itself.
    constexpr uint32_t END = 0xFFFFFFFE, FREE = 0xFFFFFFFF, FATSECT = 0xFFFFFFFD;
    std::string body = stream;
    const size_t unit = mini ? 64 : 512;
    // Rounds up to whole units: 100 bytes become 128 in the mini stream and 512 in regular
    // sectors.
    body.resize((body.size() + unit - 1) / unit * unit, '\0');
    // The mini stream is itself stored in regular sectors, so it is padded a second time.
    if (mini) body.resize((body.size() + 511) / 512 * 512, '\0');
    // Sector 0: the FAT; 1: the directory; 2: the mini FAT (when mini);
    // then the stream, or the mini stream that holds it.
    const uint32_t first_data = mini ? 3 : 2;
    const uint32_t data_sectors = static_cast<uint32_t>(body.size() / 512);
    // One FAT sector has room for 128 four-byte entries. Without the mini stream two are taken,
    // which leaves 126 data sectors, or 64512 bytes.
    std::vector<uint32_t> fat(128, FREE);
    fat[0] = FATSECT;
    fat[1] = END;
    if (mini) fat[2] = END;
    for (uint32_t i = 0; i < data_sectors; ++i)
        fat[first_data + i] = i + 1 < data_sectors ? first_data + i + 1 : END;
    std::string head(512, '\0');
    // The header fills the first 512 bytes of the file, so sector n begins at 512 * (n + 1).
    head.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    head.replace(0x18, 2, le(0x3E, 2));
    head.replace(0x1A, 2, le(3, 2));
    head.replace(0x1C, 2, le(0xFFFE, 2));
    // Sector sizes are stored as powers of two: 9 for 512 bytes and 6 for the 64-byte mini
    // sectors, matching `unit` above.
    head.replace(0x1E, 2, le(9, 2));
    head.replace(0x20, 2, le(6, 2));
    head.replace(0x2C, 4, le(1, 4));  // one FAT sector
    head.replace(0x30, 4, le(1, 4));  // the directory
    // Readers look for any stream below this size in the mini stream, so `mini` has to agree with
    // the stream's length.
    head.replace(0x38, 4, le(4096, 4));
    head.replace(0x3C, 4, le(mini ? 2 : END, 4));
    head.replace(0x40, 4, le(mini ? 1 : 0, 4));
    head.replace(0x44, 4, le(END, 4));
    // The header's list of FAT sectors: the first slot names sector 0, the other 108 are unused.
    for (int i = 0; i < 109; ++i) head.replace(0x4C + i * 4, 4, le(i == 0 ? 0 : FREE, 4));
    // One 128-byte directory entry. The name is stored as UTF-16, hence every second byte, and its
    // length counts bytes with the terminator: "Book" gives 10. Both sibling links are set to
    // none.
    auto entry = [](const std::string& ascii, uint8_t type, uint32_t child, uint32_t start, uint64_t size) {
        std::string e(128, '\0');
        for (size_t i = 0; i < ascii.size(); ++i) e[i * 2] = ascii[i];
        e.replace(64, 2, le((ascii.size() + 1) * 2, 2));
        e[66] = static_cast<char>(type);
        e.replace(68, 4, le(0xFFFFFFFF, 4));
        e.replace(72, 4, le(0xFFFFFFFF, 4));
        e.replace(76, 4, le(child, 4));
        e.replace(116, 4, le(start, 4));
        e.replace(120, 8, le(size, 8));
        return e;
    };
    std::string fat_sector;
    for (uint32_t v : fat) fat_sector += le(v, 4);
    // The root entry's start and size describe the mini stream, when there is one. The stream's
    // own start is then a mini sector number, otherwise a regular one. Its size is the unpadded
    // length, so a reader can drop the padding.
    std::string dir = entry("Root Entry", 5, 1, mini ? first_data : END, mini ? body.size() : 0) +
                      entry(name, 2, 0xFFFFFFFF, mini ? 0 : first_data, stream.size());
    dir.resize(512, '\0');
    std::string out = head + fat_sector + dir;
    if (mini) {
        std::string mini_fat;
        // Chains the stream's 64-byte units: three units give 1, 2, END and then FREE. A stream
        // under 4096 bytes needs at most 64 of the 128 entries.
        const uint32_t units = static_cast<uint32_t>((stream.size() + 63) / 64);
        for (uint32_t i = 0; i < 128; ++i)
            mini_fat += le(i + 1 < units ? i + 1 : (i + 1 == units ? END : FREE), 4);
        out += mini_fat;
    }
    // The pieces must be joined in the order of the sector numbers fixed above, or the FAT and
    // header point to the wrong ones.
    return out + body;
}

}  // namespace tw::test
