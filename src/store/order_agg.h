#pragma once
// Receipt lines: identical pieces print as one line with a quantity.
#include <map>
#include <string>
#include <vector>

namespace tw {

// One piece as the order page builds it for printing: name, method, color,
// pattern, price, qty, subtotal, summary (all text; qty and subtotal whole numbers).
using ReceiptItem = std::map<std::string, std::string>;

// Pieces with the same (name, method, color, pattern, price, summary) become
// one line, in the order their key first occurs, with qty and subtotal summed.
std::vector<ReceiptItem> merge_receipt_items(const std::vector<ReceiptItem>& items);

}  // namespace tw
