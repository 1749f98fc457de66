// The small xlsx reader: Debian packages no C or C++ one, and all we need is
// the first sheet's cell texts.
#include <zip.h>

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <vector>

#include "sheet/read_util.h"
#include "sheet/reader.h"

namespace tw::sheet {
namespace {

constexpr const char* BROKEN = "檔案損毀或不是有效的 Excel 檔案";

struct ZipCloser {
    // zip_discard closes the archive without writing anything back, which fits a handle opened
    // read-only.
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// One entry unpacked, or the reason it was refused.
struct Entry {
    // False with an empty error means the entry is absent; the caller decides whether that
    // matters.
    bool found = false;
    std::string bytes;
    // Text for the user. When it is set, bytes may hold only the part read so far and must not be
    // parsed.
    std::string error;
};

Entry read_entry(zip_t* z, const std::string& name) {
    Entry e;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(z, name.c_str(), 0, &st) != 0) return e;
    e.found = true;
    // The declared size counts only when libzip marks it as known. This refuses an oversized entry
    // before anything is unpacked.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > MAX_ENTRY_BYTES) {
        e.error = "檔案內容過大(解壓後超過 64 MB),未匯入";
        return e;
    }
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (!f) {
        e.error = BROKEN;
        return e;
    }
    // The size in the archive may lie: never read past the limit.
    char buf[65536];
    while (true) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            e.error = BROKEN;
            break;
        }
        if (n == 0) break;
        // Checked before the append, so bytes never grows past the limit; a total of exactly
        // MAX_ENTRY_BYTES still passes.
        if (e.bytes.size() + static_cast<size_t>(n) > MAX_ENTRY_BYTES) {
            e.error = "檔案內容過大(解壓後超過 64 MB),未匯入";
            break;
        }
        e.bytes.append(buf, static_cast<size_t>(n));
    }
    // Errors inside the loop break rather than return, so the entry handle is closed on those
    // paths too.
    zip_fclose(f);
    return e;
}

// Drops a namespace prefix: "x:row" gives "row", and "row" stays as it is. The view points into
// the caller's string, so it must not outlive the XML document.
std::string_view local_name(const char* n) {
    std::string_view s(n);
    const auto colon = s.find(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}
// Answers the first match, or a null node. pugixml lets a null node be queried like an empty one,
// so nested child() calls need no checks between them.
pugi::xml_node child(pugi::xml_node n, std::string_view name) {
    for (auto c : n.children())
        if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
    return {};
}
template <typename F>
void each_child(pugi::xml_node n, std::string_view name, F f) {
    for (auto c : n.children())
        if (c.type() == pugi::node_element && local_name(c.name()) == name) f(c);
}
// An attribute by its local name (relationship ids carry a varying prefix).
const char* attr(pugi::xml_node n, std::string_view name) {
    for (auto a : n.attributes())
        if (local_name(a.name()) == name) return a.value();
    // Never null, so callers can build a string or view from the result directly. A missing
    // attribute and an empty one look the same.
    return "";
}

// "_x000D_" and its kin stand for characters XML cannot carry.
std::string decode_escapes(std::string s) {
    if (s.find("_x") == std::string::npos) return s;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned cp = 0;
        // An escape is seven characters: "_x", four hex digits and "_". from_chars must stop
        // exactly at the closing underscore, so "_x00G0_" stays plain text.
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_' &&
            std::from_chars(s.data() + i + 2, s.data() + i + 6, cp, 16).ptr == s.data() + i + 6) {
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                // Four hex digits reach at most 0xFFFF, so three UTF-8 bytes are the longest form.
                // "_x4E2D_" becomes E4 B8 AD.
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
            // Together with the loop's own step this passes all seven characters. Output is not
            // scanned again, so "_x005F_x000D_" yields the literal text "_x000D_".
            i += 6;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Text of a string item: its own <t> and the <t> of each rich-text run;
// phonetic runs are not part of the text.
std::string item_text(pugi::xml_node si) {
    // A null node has no children and gives an empty string, which covers an inline cell without
    // <is>.
    std::string s;
    for (auto c : si.children()) {
        if (c.type() != pugi::node_element) continue;
        const auto n = local_name(c.name());
        if (n == "t") s += c.text().get();
        if (n == "r") s += child(c, "t").text().get();
    }
    return decode_escapes(std::move(s));
}

// "xl/workbook.xml" + "worksheets/sheet1.xml", or an absolute "/xl/..." target.
std::string resolve(const std::string& base_dir, const std::string& target) {
    // base_dir is glued on as it stands, so it must be empty or end with a slash.
    std::string path = target.starts_with('/') ? target.substr(1) : base_dir + target;
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes path.size() so that an empty path or a trailing slash yields one last
    // empty part, which is skipped, and the loop ends at the break.
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            // With base "xl/" and target "../xl/styles.xml", the ".." removes the first "xl" and
            // the result is "xl/styles.xml". A ".." above the root is ignored.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// parse_ws_pcdata keeps text nodes made only of white space, which the default drops; without it a
// <t> holding a single space would read as empty.
bool parse(pugi::xml_document& doc, const std::string& bytes) {
    return static_cast<bool>(
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata));
}

// "AB12" as (row 11, column 27) counted from 0; none when malformed.
std::optional<std::pair<size_t, size_t>> cell_ref(std::string_view r) {
    size_t col = 0, i = 0;
    while (i < r.size() && r[i] >= 'A' && r[i] <= 'Z') {
        // Letters are digits 1 to 26 in base 26: for "AB", A gives 1, then B gives 1 * 26 + 2 =
        // 28, answered as column 27.
        col = col * 26 + static_cast<size_t>(r[i] - 'A' + 1);
        ++i;
        // Tested inside the loop, so a long run of letters stops here before col can overflow.
        if (col > 16384) return std::nullopt;
    }
    size_t row = 0;
    if (i == 0 || i == r.size()) return std::nullopt;
    const auto res = std::from_chars(r.data() + i, r.data() + r.size(), row);
    // The digits must reach the end of the text, so "A1B" is malformed, as are "A0" and a number
    // too large for size_t.
    if (res.ec != std::errc() || res.ptr != r.data() + r.size() || row == 0 || row > 1048576)
        return std::nullopt;
    return std::make_pair(row - 1, col - 1);
}

}  // namespace

// Follows the package from its root relationships to the workbook, then through the workbook's own
// relationships to the shared strings, styles and first sheet. Strings and styles must be loaded
// before the sheet, because its cells refer to both by index. A refusal at any step returns no
// rows.
ReadResult read_xlsx(const std::filesystem::path& file) {
    int err = 0;
    ZipPtr z(zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
    if (!z) return refused(BROKEN);

    // Answers the reason to refuse, or nothing to go on. An optional part that is absent also
    // answers nothing and leaves doc empty, so later lookups in it simply find no nodes.
    auto load = [&](const std::string& name, pugi::xml_document& doc,
                    bool required) -> std::optional<std::string> {
        Entry e = read_entry(z.get(), name);
        if (!e.found) return required ? std::optional<std::string>(BROKEN) : std::nullopt;
        if (!e.error.empty()) return e.error;
        if (!parse(doc, e.bytes)) return std::string(BROKEN);
        return std::nullopt;
    };

    // The workbook part, through the package's relationships.
    std::string wb_path = "xl/workbook.xml";
    {
        pugi::xml_document rels;
        if (auto why = load("_rels/.rels", rels, false)) return refused(*why);
        each_child(child(rels, "Relationships"), "Relationship", [&](pugi::xml_node r) {
            // Only the tail of the type is compared, because the strict and transitional forms of
            // the format use different URI prefixes. Without a match the usual path above stays.
            if (std::string_view(attr(r, "Type")).ends_with("/officeDocument"))
                wb_path = resolve("", attr(r, "Target"));
        });
    }
    // "xl/workbook.xml" splits into "xl/" and "workbook.xml", which leads to
    // "xl/_rels/workbook.xml.rels" below. The directory keeps its slash because resolve() relies
    // on it.
    const auto slash = wb_path.rfind('/');
    const std::string wb_dir = slash == std::string::npos ? "" : wb_path.substr(0, slash + 1);
    const std::string wb_name = slash == std::string::npos ? wb_path : wb_path.substr(slash + 1);

    pugi::xml_document wb;
    if (auto why = load(wb_path, wb, true)) return refused(*why);
    const auto wb_root = child(wb, "workbook");
    const std::string d1904 = attr(child(wb_root, "workbookPr"), "date1904");
    const bool date1904 = d1904 == "1" || d1904 == "true";
    // First means first in the workbook's list; neither the sheet's id number nor a hidden state
    // is looked at.
    const auto first_sheet = child(child(wb_root, "sheets"), "sheet");
    if (!first_sheet) return refused("活頁簿中沒有工作表");
    const std::string sheet_rid = attr(first_sheet, "id");

    std::string sheet_path, strings_path, styles_path;
    {
        pugi::xml_document rels;
        if (auto why = load(wb_dir + "_rels/" + wb_name + ".rels", rels, true)) return refused(*why);
        each_child(child(rels, "Relationships"), "Relationship", [&](pugi::xml_node r) {
            const std::string_view type = attr(r, "Type");
            const std::string target = resolve(wb_dir, attr(r, "Target"));
            if (attr(r, "Id") == sheet_rid) sheet_path = target;
            if (type.ends_with("/sharedStrings")) strings_path = target;
            if (type.ends_with("/styles")) styles_path = target;
        });
    }
    if (sheet_path.empty()) return refused(BROKEN);

    std::vector<std::string> strings;
    if (!strings_path.empty()) {
        pugi::xml_document doc;
        if (auto why = load(strings_path, doc, false)) return refused(*why);
        // Cells name a string by its position, so an empty item must be pushed too or the later
        // ones would shift.
        each_child(child(doc, "sst"), "si", [&](pugi::xml_node si) { strings.push_back(item_text(si)); });
    }

    // Which cell styles show dates.
    std::vector<bool> date_style;
    if (!styles_path.empty()) {
        pugi::xml_document doc;
        if (auto why = load(styles_path, doc, false)) return refused(*why);
        const auto root = child(doc, "styleSheet");
        std::map<unsigned, bool> custom;
        each_child(child(root, "numFmts"), "numFmt", [&](pugi::xml_node f) {
            custom[f.attribute("numFmtId").as_uint()] = is_date_code(attr(f, "formatCode"));
        });
        each_child(child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
            const unsigned id = xf.attribute("numFmtId").as_uint();
            const auto c = custom.find(id);
            // One entry per xf, in order, because a cell's "s" attribute is an index into this
            // list. A format code declared in the file decides first; otherwise ids 14 to 22 count
            // as dates.
            date_style.push_back(c != custom.end() ? c->second : (id >= 14 && id <= 22));
        });
    }

    pugi::xml_document sheet;
    if (auto why = load(sheet_path, sheet, true)) return refused(*why);
    ReadResult r;
    // Slots the grid takes up, blank ones included: one for each row, plus each slot by which a
    // row is widened.
    size_t cells = 0;
    size_t next_row = 0;
    auto cell_text = [&](pugi::xml_node c) -> std::string {
        const std::string_view t = attr(c, "t");
        const char* v = child(c, "v").text().get();
        if (t == "s") {
            // A missing <v> reads as the largest unsigned value, which fails the bound check and
            // gives an empty text instead of string 0.
            const size_t i = child(c, "v").text().as_uint(~0u);
            return i < strings.size() ? strings[i] : std::string();
        }
        if (t == "inlineStr") return item_text(child(c, "is"));
        if (t == "str" || t == "e") return decode_escapes(v);
        if (t == "b") return std::string_view(v) == "1" ? "TRUE" : "FALSE";
        // Keeps the date part of an ISO text: "2024-03-05T00:00:00" becomes "2024-03-05".
        if (t == "d") return std::string(v).substr(0, 10);
        if (!*v) return {};
        double num = 0;
        const auto len = std::strlen(v);
        const auto res = std::from_chars(v, v + len, num);
        // A value that is not a number from end to end is passed on as written. from_chars ignores
        // the locale, so the decimal point is always a dot.
        if (res.ec != std::errc() || res.ptr != v + len) return v;
        // A cell without "s" uses style 0.
        const size_t style = c.attribute("s").as_uint(0);
        if (style < date_style.size() && date_style[style]) {
            std::string d = serial_date_text(num, date1904);
            // An empty date text falls through, so the cell shows its plain number.
            if (!d.empty()) return d;
        }
        return number_text(num);
    };
    const auto data = child(child(sheet, "worksheet"), "sheetData");
    bool too_big = false;
    each_child(data, "row", [&](pugi::xml_node row) {
        // each_child cannot be stopped early, so after the limit is hit the remaining rows are
        // passed over here.
        if (too_big) return;
        size_t ri = next_row;
        // The file counts rows from 1. With next_row at 2, r="5" gives index 4 and leaves rows 2
        // and 3 blank; a missing or zero number means the next row.
        if (const auto rr = row.attribute("r"); rr && rr.as_uint() > 0) ri = rr.as_uint() - 1;
        if (ri < next_row) ri = next_row;  // rows out of order: keep file order
        if (ri > 1048575) {
            too_big = true;
            return;
        }
        // rows.size() equals next_row here, and ri is not below it, so the unsigned difference is
        // at least 1. Counting before the resize refuses a far-off row number before memory is
        // taken for it.
        cells += ri + 1 - r.rows.size();
        if (cells > MAX_CELLS) {
            too_big = true;
            return;
        }
        r.rows.resize(ri + 1);
        next_row = ri + 1;
        Row& out = r.rows[ri];
        size_t next_col = 0;
        each_child(row, "c", [&](pugi::xml_node c) {
            if (too_big) return;
            size_t ci = next_col;
            if (auto ref = cell_ref(attr(c, "r"))) ci = ref->second;
            if (ci < next_col) ci = next_col;
            // Only a cell placed by next_col can get here, since cell_ref() stops at column 16383.
            // It is dropped without refusing the file.
            if (ci >= 16384) return;
            std::string text = cell_text(c);
            // Moved on before the empty check, so a blank cell without a reference still holds its
            // place.
            next_col = ci + 1;
            if (text.empty()) return;
            // Only a cell with text widens its row. Text in column D of an empty row takes four
            // slots; formatted blank cells take none.
            if (out.size() < ci + 1) {
                cells += ci + 1 - out.size();
                if (cells > MAX_CELLS) {
                    too_big = true;
                    return;
                }
                out.resize(ci + 1);
            }
            out[ci] = std::move(text);
        });
    });
    if (too_big) return refused(TOO_MANY_CELLS);
    drop_trailing_empty_rows(r.rows);
    r.ok = true;
    return r;
}

}  // namespace tw::sheet
