#pragma once
// The supplies shelf of the back office: figures and pages of the item list,
// the item editor's upsert and the four stock movements, each one
// transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::inventory {

inline constexpr std::string_view DESK_STAFF = "系統/管理員";
inline constexpr std::string_view NO_CATEGORY_EXPENSE = "備品進貨";
inline constexpr std::string_view NO_SUPPLIER = "(不指定)";

struct Figures {
    int64_t value = 0;  // sum of stock x unit cost
    int64_t count = 0;
    int64_t low = 0;
};
// All items in one query; zeros when the read fails.
Figures figures(DatabaseManager& db);

struct Item {
    int64_t id = 0;
    std::string name, category;
    int64_t stock_qty = 0;
    std::string unit;
    int64_t unit_cost = 0;
    int64_t safe_stock = 0;
    std::string last_updated;
    // Stock 0 at level 0 is low too.
    bool low() const { return stock_qty <= safe_stock; }
};
// Ordered by id; empty when the read fails.
std::vector<Item> page(DatabaseManager& db, int limit, int offset);
std::optional<Item> find(DatabaseManager& db, int64_t id);

// Text made only of decimal digits (full-width ones too) after its blanks are
// trimmed, read as a whole number; none otherwise, or when absurdly long.
std::optional<int64_t> parse_digits(std::string_view text);

inline constexpr std::string_view EDITOR_INVALID = "請填寫完整，且單價與水位必須為數字";
struct ItemInput {
    std::string name, category, unit, unit_cost, safe_stock;  // as typed
};
// Upsert keyed by name: a new name is a new item with stock 0; an existing
// one keeps its stock. Refusal texts: EDITOR_INVALID, or "儲存失敗".
Outcome save_item(DatabaseManager& db, const ItemInput& in);
// Puts a category in the shared list when it is missing.
void ensure_category(DatabaseManager& db, std::string_view name);

// Supplier names for the stock-in choice, sorted.
std::vector<std::string> supplier_names(DatabaseManager& db);

inline constexpr std::string_view BAD_QTY = "請輸入有效正整數";

struct StockIn {
    std::string qty, supplier, price, note;  // as typed; supplier may be NO_SUPPLIER
};
// Log row, stock, the typed price as new unit cost and the purchase expense
// (when price x quantity > 0). Validation texts or "進貨登錄失敗(資料未變更)".
Outcome stock_in(DatabaseManager& db, const Item& item, const StockIn& in);

// Refused beyond the stock shown, and guarded against the stored stock.
Outcome stock_out(DatabaseManager& db, const Item& item, std::string_view qty, std::string_view note);

struct CountChange {
    std::string name, unit;
    int64_t old = 0, new_qty = 0, diff = 0, fin = 0;
};
inline constexpr std::string_view COUNT_BAD = "請輸入有效的非負整數";
inline constexpr std::string_view COUNT_SAME = "數量無差異，盤點完成";
inline constexpr std::string_view COUNT_FAILED = "資料庫寫入失敗，盤點已取消（未變動）";
// Sets the stock to the counted quantity; the difference is taken against the
// stock stored at the moment of the write (a phone count may have changed it).
// None when nothing differed (nothing written).
Result<std::optional<CountChange>> stock_count(DatabaseManager& db, const Item& item,
                                               std::string_view counted, std::string_view note);

// The item and its movements; its expenses stay.
Outcome delete_item(DatabaseManager& db, int64_t id);

}  // namespace tw::inventory
