/*
 * Turns typed text into checked names and whole amounts for a batch of items, and stored values
 * into display text and colours. validate_service_matrix_rows passes each price through
 * parse_batch_amount and collects good records beside error messages, so one bad row does not stop
 * the others. The functions keep no state between calls.
 */
#include "ui/services/service_matrix.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/core/text.h"
#include "store/money.h"

namespace tw::ui {

namespace {

// Removes each $ and comma wherever it stands, so "$1,200" becomes "1200".
std::string strip_money(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '$' && c != ',') out += c;
    return text::trim(out);
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

}  // namespace

// Blank text and "-" mean 0, while nullopt means no usable number. "1e3" gives 1000 and "12.9"
// gives 12.
std::optional<int64_t> parse_batch_amount(const std::string& raw) {
    const std::string s = strip_money(raw);
    if (s.empty() || s == "-") return 0;
    // Decimal text only (an exponent allowed); strtod alone would also take
    // hexadecimal, "inf" and "nan".
    for (unsigned char c : s)
        if (!std::isdigit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The whole text must be used up, which turns down "1-2", where only the front is a number;
    // isfinite catches overflow such as "1e999".
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    // Beyond what a whole-dollar amount can hold is no price either.
    if (std::fabs(v) > static_cast<double>(MAX_SAFE_AMOUNT)) return std::nullopt;
    return static_cast<int64_t>(std::trunc(v));
}

ServiceMatrixResult validate_service_matrix_rows(const std::vector<ServiceMatrixInput>& rows,
                                                 const std::vector<std::string>& existing_names,
                                                 int max_name) {
    ServiceMatrixResult out;
    const std::set<std::string> existing(existing_names.begin(), existing_names.end());
    std::set<std::string> batch;
    for (size_t idx = 0; idx < rows.size(); ++idx) {
        // Rows count from 1 and blank ones are counted too, so a message names the row's place in
        // the input.
        const std::string i = std::to_string(idx + 1);
        const std::string name = text::trim(rows[idx].name.value_or(""));
        if (name.empty()) continue;
        if (text::utf8_length(name) > static_cast<size_t>(max_name)) {
            out.errors.push_back("第 " + i + " 列:名稱超過 " + std::to_string(max_name) + " 字「" +
                                 text::utf8_prefix(name, 10) + "…」");
            continue;
        }
        if (batch.count(name)) {
            out.errors.push_back("第 " + i + " 列:名稱在此批次重複「" + name + "」");
            continue;
        }
        if (existing.count(name)) {
            out.errors.push_back("第 " + i + " 列:已存在同名項目「" + name + "」");
            continue;
        }
        ServiceMatrixRecord rec{name, {}};
        bool bad = false;
        for (const auto& ps : rows[idx].prices) {
            const auto v = parse_batch_amount(ps);
            if (!v) {
                out.errors.push_back("第 " + i + " 列:價格不是數字「" + ps + "」");
                bad = true;
                break;
            }
            if (*v < 0) {
                out.errors.push_back("第 " + i + " 列:價格不可為負數");
                bad = true;
                break;
            }
            rec.prices.push_back(*v);
        }
        if (bad) continue;
        // Entered only once the prices have passed, so a rejected row does not make a later one of
        // the same name a duplicate.
        batch.insert(name);
        out.records.push_back(std::move(rec));
    }
    return out;
}

std::string price_cell_text(const std::string& value) {
    if (!all_digits(value)) return value;
    std::string digits = value;
    // For all zeros the search gives npos and the minimum keeps the last digit: "000" becomes "0"
    // and is shown as "-".
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits == "0") return "-";
    std::string out;
    const size_t n = digits.size();
    for (size_t k = 0; k < n; ++k) {
        // A comma goes in where a multiple of three digits remains: 12345 gets one at k = 2,
        // giving "$12,345".
        if (k > 0 && (n - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return "$" + out;
}

// A positive factor lightens toward white and a negative one darkens. At 0.85 a channel of 21
// becomes 21 + 234 * 0.85 = 219.9, cut to 219. Input other than six hex digits gets a fixed light
// blue.
std::string tinted_color(const std::string& hex_color, double factor) {
    std::string h = hex_color;
    if (!h.empty() && h[0] == '#') h.erase(0, 1);
    if (h.size() != 6) return "#E3F2FD";
    for (unsigned char c : h)
        if (!std::isxdigit(c)) return "#E3F2FD";
    char out[8];
    int ch[3];
    for (int k = 0; k < 3; ++k) {
        const int c =
            static_cast<int>(std::strtol(h.substr(static_cast<size_t>(k) * 2, 2).c_str(), nullptr, 16));
        const double v = factor > 0 ? c + (255 - c) * factor : c * (1 - std::fabs(factor));
        ch[k] = std::clamp(static_cast<int>(v), 0, 255);
    }
    std::snprintf(out, sizeof out, "#%02X%02X%02X", ch[0], ch[1], ch[2]);
    return out;
}

// The byte length before each name keeps different lists apart: "a" and "b" give "1:a;1:b;", while
// the single name "a;1:b" gives "5:a;1:b;".
std::string methods_signature(const std::vector<std::string>& methods) {
    std::string sig;
    for (const auto& m : methods) sig += std::to_string(m.size()) + ":" + m + ";";
    return sig;
}

}  // namespace tw::ui
