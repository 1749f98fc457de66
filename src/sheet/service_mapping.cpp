/*
 * Turns a raw price list into column names, data rows and a guess of which column feeds which
 * field. prepare_price_list picks the header row by synonym hits, names its columns and drops
 * blank rows; guess_service_mapping works on such names, giving columns to fields first, then to
 * price targets, and lists what remains. The shared `taken` flags keep a column from being given
 * out twice, so the order of fields, synonyms and targets decides who gets a contested one.
 */
#include <algorithm>

#include "sheet/import_mapping.h"

namespace tw::sheet::import_mapping {

const std::map<std::string_view, std::vector<std::string_view>> SERVICE_SYNONYMS = {
    {"name",
     {"服務項目名稱", "服務名稱", "項目名稱", "品項名稱", "商品名稱", "服務項目", "項目", "品項", "品名",
      "名稱", "name", "item", "service", "product"}},
    {"code", {"代碼", "項目代碼", "服務代碼", "品項代碼", "編號", "貨號", "code", "id", "sku", "no"}},
    {"category", {"分類", "服務分類", "品項分類", "類別", "群組", "category", "type", "class", "group"}},
};

namespace {

// Characters, not bytes.
size_t chars(std::string_view s) {
    // A UTF-8 continuation byte starts with the bits 10, so counting the other bytes counts
    // characters: "名稱" is 6 bytes but 2 characters.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// An entry of one character counts only as the whole cell; a longer one may sit anywhere inside
// it.
bool hits(const std::string& cell, const std::vector<std::string>& pool) {
    if (cell.empty()) return false;
    return std::any_of(pool.begin(), pool.end(), [&](const std::string& e) {
        return cell == e || (chars(e) >= 2 && cell.find(e) != std::string::npos);
    });
}

}  // namespace

size_t find_service_header_row(const Table& rows, size_t max_scan) {
    std::vector<std::string> name_pool, all_pool;
    // `at` throws for a key without synonyms, so SERVICE_FIELDS and SERVICE_SYNONYMS must be kept
    // in step.
    for (const auto& f : SERVICE_FIELDS)
        for (std::string_view s : SERVICE_SYNONYMS.at(f.key)) {
            all_pool.push_back(norm_text(s));
            if (f.key == "name") name_pool.push_back(norm_text(s));
        }
    // Pairs compare the flag first, then the count: a row with a name heading and one hit, {true,
    // 1}, beats {false, 5}.
    std::pair<bool, size_t> best{false, 0};
    size_t best_row = 0;
    for (size_t i = 0; i < rows.size() && i < max_scan; ++i) {
        std::pair<bool, size_t> score{false, 0};
        for (const auto& cell : rows[i]) {
            const std::string n = norm_text(cell);
            if (hits(n, all_pool)) ++score.second;
            if (hits(n, name_pool)) score.first = true;
        }
        // Strictly greater, so the topmost row wins a tie and row 0 stands when nothing scores.
        if (score > best) {
            best = score;
            best_row = i;
        }
    }
    return best_row;
}

std::vector<std::string> service_column_names(const Row& header) {
    std::vector<std::string> out;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < header.size(); ++i) {
        std::string name = clean_cell(header[i]);
        if (name.empty()) name = "欄" + std::to_string(i + 1);
        // The count is read before it grows, so three headings "A" become "A", "A#1" and "A#2".
        const int n = seen[name]++;
        out.push_back(n == 0 ? name : name + "#" + std::to_string(n));
    }
    return out;
}

// Exact matches for all synonyms are tried before any partial one. With synonyms "ab", "cd" and
// columns "abx", "cd", the second column is taken although "ab" is listed first.
std::optional<size_t> pick_column(const std::vector<std::string>& norm_cols, std::vector<bool>& taken,
                                  const std::vector<std::string_view>& syns) {
    auto take = [&](size_t i) {
        taken[i] = true;
        return std::optional<size_t>(i);
    };
    for (std::string_view s : syns) {
        const std::string ns = norm_text(s);
        for (size_t i = 0; i < norm_cols.size(); ++i)
            if (!taken[i] && norm_cols[i] == ns) return take(i);
    }
    for (std::string_view s : syns) {
        const std::string ns = norm_text(s);
        if (chars(ns) < 2) continue;
        for (size_t i = 0; i < norm_cols.size(); ++i)
            if (!taken[i] && norm_cols[i].find(ns) != std::string::npos) return take(i);
    }
    return std::nullopt;
}

ServiceGuess guess_service_mapping(const std::vector<std::string>& columns,
                                   const std::vector<std::string>& price_targets) {
    ServiceGuess g;
    std::vector<std::string> norm;
    for (const auto& c : columns) norm.push_back(norm_text(c));
    std::vector<bool> taken(columns.size(), false);
    for (const auto& f : SERVICE_FIELDS)
        if (const auto i = pick_column(norm, taken, SERVICE_SYNONYMS.at(f.key)))
            g.fields[std::string(f.key)] = *i;
    // A target takes the leftmost free column containing its name; one without a match gets no
    // entry in `prices`.
    for (const auto& t : price_targets) {
        const std::string nt = norm_text(t);
        if (nt.empty()) continue;  // would match every column
        for (size_t i = 0; i < norm.size(); ++i)
            if (!taken[i] && norm[i].find(nt) != std::string::npos) {
                taken[i] = true;
                g.prices[t] = i;
                break;
            }
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        if (taken[i] || norm[i].empty()) continue;
        std::string head = columns[i].substr(0, 7);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (head == "unnamed") continue;
        g.leftover.push_back(i);
    }
    return g;
}

Prepared prepare_price_list(const Table& rows) {
    Prepared p;
    // Must come before the header search, which answers 0 even for an empty table.
    if (rows.empty()) return p;
    const size_t h = find_service_header_row(rows);
    p.columns = service_column_names(rows[h]);
    for (size_t r = h + 1; r < rows.size(); ++r) {
        const bool blank = std::all_of(rows[r].begin(), rows[r].end(),
                                       [](const std::string& c) { return clean_cell(c).empty(); });
        if (!blank) p.data.push_back(rows[r]);
    }
    return p;
}

}  // namespace tw::sheet::import_mapping
