#pragma once
// Files made by hand for the reader: zip packages from parts, CP950 text.
#include <iconv.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <string>

namespace tw::test {

// A zip at `path` holding `parts` (name to bytes), deflated.
inline bool make_zip(const std::filesystem::path& path, const std::map<std::string, std::string>& parts) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& [name, bytes] : parts) {
        zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

inline std::string to_cp950(const std::string& utf8) {
    iconv_t cd = iconv_open("CP950", "UTF-8");
    std::string out(utf8.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = out.data();
    size_t o_left = out.size();
    iconv(cd, &in, &in_left, &o, &o_left);
    iconv_close(cd);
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
    std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId8\" Type=\"" +
        rel +
        "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId7\" Type=\"" +
        rel + "/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>";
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
    p["xl/worksheets/sheet2.xml"] =
        "<worksheet xmlns=\"" + ns + "\"><sheetData>" + sheet_xml + "</sheetData></worksheet>";
    return p;
}

}  // namespace tw::test
