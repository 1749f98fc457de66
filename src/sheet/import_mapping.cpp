/*
 * Turns a table read from a customer list into records with our own fields. prepare() finds the
 * header row and splits the table into column names and data rows; guess_mapping() proposes a
 * column for each field, and map_rows() builds the records from a choice of column positions.
 * Headings and synonyms both go through norm_text before they are compared, so spelling variants
 * meet in one form. Cell values take another path, clean_cell or clean_phone, which keeps their
 * wording. No state is kept between calls.
 */
#include "sheet/import_mapping.h"

#include <algorithm>

namespace tw::sheet::import_mapping {

// Each key in TARGET_FIELDS needs an entry here, since the lookups use at(), which throws on a
// missing key.
const std::map<std::string_view, std::vector<std::string_view>> SYNONYMS = {
    {"name",
     {"姓名", "顧客姓名", "客戶姓名", "客戶名稱", "顧客名稱", "會員姓名", "名字", "name", "customer"}},
    {"phone",
     {"電話", "手機", "行動電話", "連絡電話", "聯絡電話", "電話號碼", "手機號碼", "mobile", "phone", "tel",
      "cellphone"}},
    {"line_uid", {"lineuid", "uid", "line_uid"}},
    {"note", {"備註", "備注", "附註", "說明", "記事", "note", "remark", "memo"}},
    {"birthday", {"生日", "出生日期", "出生年月日", "birthday", "birth"}},
    {"address", {"地址", "住址", "通訊地址", "送件地址", "address", "addr"}},
    {"tags", {"標籤", "分類", "群組", "類別", "會員等級", "等級", "tag", "tags", "group"}},
};

namespace {

// Decodes one code point at `i` and advances past it (bad bytes pass as is).
char32_t next_cp(std::string_view s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Counts the continuation bytes that the lead byte announces: 0xE5 matches the 1110xxxx
    // pattern and gives 2. A stray byte, or a sequence cut off by the end of the text, gives 0 and
    // passes as one code point, so the position always moves on.
    size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (n > 0 && i + n >= s.size()) n = 0;
    char32_t cp = n == 0 ? c : (c & (0x3F >> n));
    for (size_t k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n + 1;
    return cp;
}

void put_cp(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_space(char32_t c) {
    // Covers the Unicode blanks as well as ASCII, among them the ideographic space 0x3000 common
    // in Chinese text.
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x1F ||
           c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) out += next_cp(s, i);
    return out;
}
std::string encode(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) put_cp(out, c);
    return out;
}

std::u32string trim32(std::u32string s) {
    size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) ++a;
    while (b > a && is_space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

}  // namespace

std::string norm_text(std::string_view in) {
    const auto paren = in.find('(');
    // When there is no parenthesis, paren is npos and substr takes the whole text.
    std::u32string s = decode(in.substr(0, paren));
    std::u32string kept;
    for (char32_t c : s)
        if (!is_space(c) && c != '_' && c != '-' && c != '/') kept += c;
    // The steps build on each other. Full-width "A" is 0xFF21; adding 0x20 gives full-width "a",
    // 0xFF41, and taking off 0xFEE0 gives 0x61, plain "a".
    for (char32_t& c : kept) {
        if (c >= 'A' && c <= 'Z') c += 0x20;
        if (c >= 0xFF21 && c <= 0xFF3A) c += 0x20;  // full-width capitals
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    }
    return encode(kept);
}

std::string clean_cell(std::string_view v) {
    std::string s = encode(trim32(decode(v)));
    // The lower-case copy serves the comparison only; the returned text keeps its case.
    std::string lower = s;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "nan" || lower == "none" || lower == "nat") return {};
    return s;
}

std::string clean_phone(std::string_view v) {
    std::string s = clean_cell(v);
    // A number cell may arrive as "912345678.0". Without this cut the final 0 would be taken as a
    // digit of the number; with it the result is "912345678", which then becomes "0912345678".
    if (s.size() > 2 && s.ends_with(".0") &&
        std::all_of(s.begin(), s.end() - 2, [](char c) { return (c >= '0' && c <= '9') || c == '-'; }))
        s.resize(s.size() - 2);
    std::string digits;
    for (char32_t c : decode(s)) {
        if (c >= '0' && c <= '9') digits += static_cast<char>(c);
        if (c >= 0xFF10 && c <= 0xFF19) digits += static_cast<char>('0' + (c - 0xFF10));  // full-width
    }
    if (digits.size() == 9 && digits[0] == '9') digits.insert(digits.begin(), '0');
    return digits;
}

size_t find_header_row(const Table& rows, size_t max_scan) {
    std::vector<std::string> pool;
    for (const auto& f : TARGET_FIELDS)
        for (auto syn : SYNONYMS.at(f.key)) pool.push_back(norm_text(syn));
    size_t best = 0;
    size_t best_count = 0;
    for (size_t r = 0; r < rows.size() && r < max_scan; ++r) {
        size_t count = 0;
        for (const auto& cell : rows[r]) {
            const std::string n = norm_text(cell);
            if (n.empty()) continue;
            const bool hit = std::any_of(pool.begin(), pool.end(), [&](const std::string& p) {
                // A synonym may also sit inside a longer heading, as "電話" does in "客戶電話".
                // One-character synonyms must match whole, as they would turn up inside unrelated
                // words.
                return n == p || (decode(p).size() >= 2 && n.find(p) != std::string::npos);
            });
            if (hit) ++count;
        }
        // Strictly greater, so the topmost row wins a tie.
        if (count > best_count) {
            best_count = count;
            best = r;
        }
    }
    // A single hit may be just a title line. With "備註資料" in row 0 and "姓名", "電話" in row 1, the
    // counts are 1 and 2, so row 1 is chosen.
    return best_count < 2 ? 0 : best;
}

std::map<std::string, std::string> guess_mapping(const std::vector<std::string>& columns) {
    std::vector<std::string> normed;
    for (const auto& c : columns) normed.push_back(norm_text(c));
    std::vector<bool> used(columns.size(), false);
    std::map<std::string, std::string> out;
    // Gives the field the first free column that matches, trying synonyms in table order and
    // columns from left to right. A column taken once is not offered to another field.
    auto take = [&](const TargetField& f, bool partial) {
        for (auto syn : SYNONYMS.at(f.key)) {
            const std::string s = norm_text(syn);
            if (partial && decode(s).size() < 2) continue;
            for (size_t i = 0; i < columns.size(); ++i) {
                if (used[i]) continue;
                const bool hit = partial ? normed[i].find(s) != std::string::npos : normed[i] == s;
                if (!hit) continue;
                used[i] = true;
                out[std::string(f.key)] = columns[i];
                return;
            }
        }
    };
    // Exact matches for all fields come first, so that a partial match cannot take a column
    // another field names exactly. With "客戶電話" and "電話", phone gets the second column although the
    // first also contains its synonym.
    for (const auto& f : TARGET_FIELDS) take(f, false);
    for (const auto& f : TARGET_FIELDS)
        if (!out.contains(std::string(f.key))) take(f, true);
    return out;
}

std::vector<std::string> column_names(const Row& header) {
    std::vector<std::string> names;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < header.size(); ++i) {
        std::string n = clean_cell(header[i]);
        if (n.empty()) n = "欄" + std::to_string(i + 1);
        const int times = ++seen[n];
        // The suffix starts with "(", where norm_text cuts, so "電話(2)" is still recognised as a
        // phone heading.
        if (times > 1) n += "(" + std::to_string(times) + ")";
        names.push_back(std::move(n));
    }
    return names;
}

std::string& field_of(MappedRecord& r, std::string_view key) {
    if (key == "name") return r.name;
    if (key == "phone") return r.phone;
    if (key == "line_uid") return r.line_uid;
    if (key == "note") return r.note;
    if (key == "birthday") return r.birthday;
    if (key == "address") return r.address;
    // Any key not listed above also ends up here.
    return r.tags;
}

const std::string& field_of(const MappedRecord& r, std::string_view key) {
    // The cast only lets both overloads share one lookup; nothing is written, and the result is
    // const again.
    return field_of(const_cast<MappedRecord&>(r), key);
}

MappedRecord map_row(const Row& row, const ColumnChoice& choice) {
    MappedRecord rec;
    for (const auto& f : TARGET_FIELDS) {
        const auto c = choice.find(std::string(f.key));
        // Rows may be shorter than the header. A field whose column is missing from this row, or
        // was not chosen, stays empty.
        if (c == choice.end() || c->second >= row.size()) continue;
        std::string& slot = field_of(rec, f.key);
        slot = f.key == "phone" ? clean_phone(row[c->second]) : clean_cell(row[c->second]);
    }
    return rec;
}

std::vector<MappedRecord> map_rows(const Table& rows, const ColumnChoice& choice) {
    std::vector<MappedRecord> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(map_row(r, choice));
    return out;
}

Prepared prepare(const Table& rows) {
    Prepared p;
    if (rows.empty()) return p;
    const size_t h = find_header_row(rows);
    p.columns = column_names(rows[h]);
    // Rows above the header are dropped along with it. h is a valid index here, so h + 1 is at
    // most the end, and a table with only a header gives no data rows.
    p.data.assign(rows.begin() + static_cast<std::ptrdiff_t>(h) + 1, rows.end());
    return p;
}

}  // namespace tw::sheet::import_mapping
