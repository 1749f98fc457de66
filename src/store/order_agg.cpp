/*
 * Groups receipt pieces by the fields that must print alike, adds up their quantities and
 * subtotals as numbers, and writes the sums back as text.
 */
#include "store/order_agg.h"

#include <array>

#include "store/money.h"

namespace tw {

std::vector<ReceiptItem> merge_receipt_items(const std::vector<ReceiptItem>& items) {
    static const std::array<const char*, 6> KEY_FIELDS = {"name",    "method", "color",
                                                          "pattern", "price",  "summary"};
    auto field = [](const ReceiptItem& it, const char* k) {
        auto f = it.find(k);
        return f == it.end() ? std::string() : f->second;
    };
    std::vector<ReceiptItem> lines;
    std::vector<std::array<int64_t, 2>> sums;  // qty, subtotal per line
    // Maps a key to its place in lines and sums, which grow together so one index serves both; the
    // map's own sorting never reaches the output.
    std::map<std::vector<std::string>, size_t> index;
    for (const auto& it : items) {
        std::vector<std::string> key;
        for (const char* k : KEY_FIELDS) key.push_back(field(it, k));
        auto [pos, fresh] = index.emplace(std::move(key), lines.size());
        if (fresh) {
            // The first piece of a group supplies any fields outside the key.
            lines.push_back(it);
            sums.push_back({0, 0});
        }
        auto& sum = sums[pos->second];
        // A missing or unreadable quantity adds 0.
        sum[0] = money_add(sum[0], safe_int(field(it, "qty")));
        sum[1] = money_add(sum[1], safe_int(field(it, "subtotal")));
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i]["qty"] = std::to_string(sums[i][0]);
        lines[i]["subtotal"] = std::to_string(sums[i][1]);
    }
    return lines;
}

}  // namespace tw
