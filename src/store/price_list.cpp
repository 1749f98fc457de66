/*
 * Moves the service catalogue out to a workbook and back in from a table. Export reads the
 * services category by category and lays them out under a title and headings. Import goes in three
 * steps: read_catalogue takes a snapshot, validate_import turns the file's rows into a plan
 * without touching the database, and write_import carries the plan out in one transaction. The
 * plan refers to items by their index in the snapshot, so the same unchanged snapshot must be
 * given to both of the last two steps. Both directions treat the "no method" price as one more
 * price column.
 */
#include "store/price_list.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "sheet/import_mapping.h"
#include "sheet/writer.h"
#include "store/catalogue.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/method_ops.h"
#include "store/service_admin.h"

namespace tw::price_list {

namespace {

// Takes "#" and six hex digits, so "#3B8ED0" gives 0x3B8ED0. Another length, or a character that
// stops the parse early as in "#12345G", gives the default colour.
uint32_t rgb(const std::string& hex) {
    if (hex.size() != 7 || hex[0] != '#') return 0x3B8ED0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(hex.c_str() + 1, &end, 16);
    return end && *end == '\0' ? static_cast<uint32_t>(v) : 0x3B8ED0;
}

}  // namespace

std::string default_file_name() {
    std::string day = today_text();  // YYYY-MM-DD
    std::string compact;
    for (char c : day)
        if (c != '-') compact += c;
    return "價目表_" + compact + ".xlsx";
}

Result<int> export_price_list(DatabaseManager& db, const std::filesystem::path& file,
                              const std::string& theme_color) {
    const auto methods = catalogue::get_methods(db);
    // The SELECT, the headings and the sheet's columns all follow the order of this list, so the
    // three must change together.
    std::vector<std::string> targets = methods;
    targets.push_back(service_admin::NO_METHOD);
    std::string sql = "SELECT item_id, name, category";
    for (const auto& t : targets) sql += ", " + service_admin::quoted_price_column(t);
    sql += " FROM services WHERE category = ? ORDER BY rank, name";

    // Three fixed columns come before the prices: two methods plus the "no method" price make 6
    // columns, indexes 0 to 5.
    const uint16_t ncols = static_cast<uint16_t>(3 + targets.size());
    sheet::Writer w(file);
    w.add_sheet(SHEET_NAME);
    const uint32_t theme = rgb(theme_color);
    sheet::Style title;
    title.bold = true;
    title.size = 16;
    title.color = 0xFFFFFF;
    title.fill = theme;
    title.align = sheet::Align::center;
    title.vcenter = true;
    sheet::Style sub;
    sub.size = 10;
    sub.color = 0x555555;
    sub.align = sheet::Align::right;
    sheet::Style head;
    head.bold = true;
    head.color = 0xFFFFFF;
    head.fill = theme;
    head.border = true;
    head.align = sheet::Align::center;
    const auto title_id = w.style(title);
    const auto sub_id = w.style(sub);
    const auto head_id = w.style(head);

    int items = 0;
    // Rows 0 to 2 are kept for the title, the time line and the headings, which are filled in
    // after the items.
    uint32_t row = 3;
    for (const auto& cat : catalogue::get_categories(db)) {
        const auto rows = db.fetch_sql(sql, {cat});
        // A failed read for one category ends the export before save() is called, so a partial
        // list is not reported as a finished one.
        if (!rows) return Result<int>::failure("讀取價目失敗");
        for (const Row& r : *rows) {
            for (uint16_t c = 0; c < ncols; ++c) {
                // A null price leaves its cell blank, which keeps it apart from a stored 0.
                if (r[c].is_null()) continue;
                if (c < 3)
                    w.text(row, c, r[c].as_text());
                else
                    w.number(row, c, static_cast<double>(r[c].as_int(0)));
            }
            ++row;
            ++items;
        }
    }
    w.merge(0, 0, 0, static_cast<uint16_t>(ncols - 1), "服務價目表", title_id);
    w.merge(1, 0, 1, static_cast<uint16_t>(ncols - 1),
            "產出時間: " + now_text().substr(0, 16) + " (金額 0 = 不支援此方式)", sub_id);
    const char* fixed[] = {"代碼", "服務項目名稱", "分類"};
    for (uint16_t c = 0; c < 3; ++c) w.text(2, c, fixed[c], head_id);
    for (size_t k = 0; k < targets.size(); ++k) w.text(2, static_cast<uint16_t>(3 + k), targets[k], head_id);
    w.columns(0, 0, 11);
    w.columns(1, 1, 20);
    w.columns(2, static_cast<uint16_t>(ncols - 1), 11);
    w.freeze(3, 0);
    const auto saved = w.save();
    if (!saved.ok) return Result<int>::failure(saved.error);
    return Result<int>::success(items);
}

}  // namespace tw::price_list

// ---- import ----

namespace tw::price_list {
namespace {

size_t char_count(std::string_view s) {
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so "分類" is 2
    // characters though it takes 6 bytes. The length limits on import rely on this.
    for (char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string first_chars(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t seen = 0; i < s.size(); ++i) {
        // Stops at the first byte of character n + 1, so a character is never split: for n = 2,
        // "價目表" is cut at byte 6. A shorter text comes back whole.
        if ((s[i] & 0xC0) != 0x80 && seen++ == n) break;
    }
    return std::string(s.substr(0, i));
}

std::string cell_of(const sheet::Row& row, std::optional<size_t> col) {
    // An unmapped column and a row too short to reach its column both read as an empty cell.
    if (!col || *col >= row.size()) return {};
    return sheet::import_mapping::clean_cell(row[*col]);
}

std::string row_no(size_t n) {
    return "第 " + std::to_string(n) + " 筆:";
}

}  // namespace

int64_t import_amount(std::string_view cell) {
    std::string t;
    for (char c : sheet::import_mapping::clean_cell(cell))
        if (c != '$' && c != ',') t += c;
    if (t.empty() || t == "-") return 0;
    const char* begin = t.c_str();
    char* end = nullptr;
    // strtod sets errno only on an error, so a leftover ERANGE would turn a good price into 0.
    errno = 0;
    const double v = std::strtod(begin, &end);
    // The whole text must be a number: "$1,280.5" has become "1280.5" and passes, while "100元"
    // stops at the last character and gives 0.
    if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < 0) return 0;
    // Below this bound a double still holds whole numbers exactly and the cast fits int64_t;
    // larger amounts become 0.
    return v >= 9.0e15 ? 0 : static_cast<int64_t>(v);  // cut to the whole part
}

CatalogueSnapshot read_catalogue(DatabaseManager& db) {
    CatalogueSnapshot c;
    c.methods = catalogue::get_methods(db);
    c.categories = catalogue::get_categories(db);
    // Codes and prices come from separate reads and are joined by item name; an item without a
    // match gets an empty code.
    std::map<std::string, std::string> codes;
    for (const auto& m : service_admin::service_meta(db)) codes[m.name] = m.item_id;
    for (const auto& s : catalogue::get_services_dynamic(db)) {
        CatalogueSnapshot::Item it{s.name, codes[s.name], s.category, {}};
        // Prices are matched to methods by position, and the second bound guards against an item
        // with fewer prices than there are methods.
        for (size_t k = 0; k < c.methods.size() && k < s.prices.size(); ++k)
            it.prices[c.methods[k]] = s.prices[k];
        it.prices[service_admin::NO_METHOD] = s.price_none;
        c.items.push_back(std::move(it));
    }
    return c;
}

std::string ImportPlan::summary() const {
    std::string s = "新增 " + std::to_string(n_new) + " 筆、更新 " + std::to_string(n_upd) + " 筆";
    if (!new_categories.empty()) s += "、自動建立分類 " + std::to_string(new_categories.size()) + " 個";
    if (!new_methods.empty()) {
        s += "、新增處理方式 " + std::to_string(new_methods.size()) + " 個(";
        for (size_t i = 0; i < new_methods.size(); ++i) s += (i ? "、" : "") + new_methods[i];
        s += ")";
    }
    return s;
}

// Each failed check adds a message and moves on to the next row, so one pass reports the problems
// of many rows. write_import does not look at the messages, so the caller must stop when there are
// any.
ImportPlan validate_import(const CatalogueSnapshot& cat, const ImportMapping& map, const sheet::Table& data) {
    ImportPlan plan;
    for (const auto& [m, col] : map.new_methods) plan.new_methods.push_back(m);
    std::map<std::string, size_t> by_name, by_code;
    for (size_t i = 0; i < cat.items.size(); ++i) {
        by_name[cat.items[i].name] = i;
        // Items without a code stay out of this index, and when two share a code the first one
        // keeps it.
        if (!cat.items[i].item_id.empty()) by_code.emplace(cat.items[i].item_id, i);
    }
    const std::set<std::string> known_cats(cat.categories.begin(), cat.categories.end());
    std::map<std::string, size_t> names_seen;  // name -> row number
    std::map<size_t, size_t> items_seen;       // existing item -> row number
    for (size_t r = 0; r < data.size(); ++r) {
        // Row numbers start at 1 and count the nameless rows skipped below, so they match
        // positions in the table.
        const size_t n = r + 1;
        const sheet::Row& row = data[r];
        const std::string name = cell_of(row, map.name);
        if (name.empty()) continue;
        if (char_count(name) > 20) {
            plan.messages.push_back(row_no(n) + "名稱超過 20 字「" + first_chars(name, 10) + "…」");
            continue;
        }
        if (names_seen.contains(name)) {
            plan.messages.push_back(row_no(n) + "名稱重複「" + name + "」");
            continue;
        }
        // Noted before the later checks, so a repeat of this name is reported even if this row is
        // then refused.
        names_seen[name] = n;
        const std::string code = cell_of(row, map.code);
        std::string category = cell_of(row, map.category);
        std::optional<size_t> existing;
        // The code wins over the name, which makes a known code with a new name a rename. An
        // unknown code falls back to the name, and the file's code is not carried into the plan.
        if (const auto it = by_code.find(code); !code.empty() && it != by_code.end())
            existing = it->second;
        else if (const auto jt = by_name.find(name); jt != by_name.end())
            existing = jt->second;
        if (existing) {
            const auto other = by_name.find(name);
            // With S0001 as "襯衫" and S0002 as "西裝", a row S0001 named "西裝" finds one item by code
            // and another by name, and is refused.
            if (other != by_name.end() && other->second != *existing) {
                plan.messages.push_back(row_no(n) + "代碼 " + code + " 欲改名為「" + name +
                                        "」,但該名稱已存在");
                continue;
            }
            // A second row reaching the same item would record changes that never happen.
            if (const auto seen = items_seen.find(*existing); seen != items_seen.end()) {
                plan.messages.push_back(row_no(n) + "和第 " + std::to_string(seen->second) +
                                        " 筆是同一個項目「" + cat.items[*existing].name + "」");
                continue;
            }
        }
        // A blank category keeps an existing item where it is; a new item goes to the "未分類"
        // category.
        if (category.empty()) category = existing ? cat.items[*existing].category : "未分類";
        if (char_count(category) > 15) {
            plan.messages.push_back(row_no(n) + "分類名稱超過 15 字");
            continue;
        }
        // No check follows this point, so a category is planned only for a row that is accepted,
        // and only once.
        if (!known_cats.contains(category) &&
            std::find(plan.new_categories.begin(), plan.new_categories.end(), category) ==
                plan.new_categories.end())
            plan.new_categories.push_back(category);
        if (existing) items_seen[*existing] = n;
        PlanEntry e{name, existing, category, {}};
        // Only mapped columns produce amounts, so an existing item's other prices are left as they
        // are when the plan is written.
        for (const auto& [t, col] : map.prices) e.amounts.emplace_back(t, import_amount(cell_of(row, col)));
        for (const auto& [t, col] : map.new_methods)
            e.amounts.emplace_back(t, import_amount(cell_of(row, col)));
        (existing ? plan.n_upd : plan.n_new)++;
        plan.entries.push_back(std::move(e));
    }
    return plan;
}

// Statements are collected first and run together at the end. Their order matters: new methods
// come first because the item statements name their price columns.
Result<std::string> write_import(DatabaseManager& db, const CatalogueSnapshot& cat, const ImportPlan& plan) {
    using R = Result<std::string>;
    Ops ops;
    std::vector<std::string> added;
    for (const auto& m : plan.new_methods) {
        // Methods queued earlier in this loop are not in the database yet, so they are passed
        // along in `added`.
        auto steps = catalogue::add_method_ops(db, m, added);
        if (!steps) return R::failure(steps.message);
        ops.insert(ops.end(), steps.value.begin(), steps.value.end());
        added.push_back(m);
    }
    const auto cat_top = db.fetch_sql("SELECT IFNULL(MAX(rank), -1) FROM categories");
    const auto item_top = db.fetch_sql("SELECT IFNULL(MAX(rank), -1) FROM services");
    // An empty table still yields one row with -1, so no row at all counts as a failed read. The
    // first rank then becomes 0, and after a top rank of 4 come 5, 6 and so on.
    if (!cat_top || cat_top->empty() || !item_top || item_top->empty()) return R::failure("讀取價目失敗");
    int64_t cat_rank = (*cat_top)[0][0].as_int(-1);
    for (const auto& c : plan.new_categories)
        ops.push_back(
            {"INSERT INTO categories (name, rank) SELECT ?, ? WHERE NOT EXISTS "
             "(SELECT 1 FROM categories WHERE name = ?)",
             {c, ++cat_rank, c},
             ""});
    int64_t item_rank = (*item_top)[0][0].as_int(-1);
    const std::string first_code = catalogue::generate_next_service_id(db);
    // Drops the leading letter, so "S0042" gives 42; the rest must be digits or stoll throws.
    // Further codes are counted up here, since none of the inserts has run yet.
    int64_t next_code = std::stoll(first_code.substr(1));
    // Taken once, so the history rows of one import share the same time.
    const std::string changed_at = now_text();
    for (const PlanEntry& e : plan.entries) {
        std::string item_id;
        const CatalogueSnapshot::Item* old = e.existing ? &cat.items[*e.existing] : nullptr;
        if (old) {
            item_id = old->item_id;
            std::string sql = "UPDATE services SET name = ?, category = ?";
            Params p{e.name, e.category};
            for (const auto& [t, v] : e.amounts) {
                sql += ", " + service_admin::quoted_price_column(t) + " = ?";
                p.emplace_back(v);
            }
            // The row is found by its old name, as the SET part may be giving it a new one.
            p.emplace_back(old->name);
            ops.push_back({sql + " WHERE name = ?", p, "項目「" + old->name + "」已不存在"});
        } else {
            std::string num = std::to_string(next_code++);
            // Pads to four digits, 42 to "0042"; longer numbers stay as they are.
            if (num.size() < 4) num.insert(0, 4 - num.size(), '0');
            item_id = "S" + num;
            // Columns, marks and values grow in step, and the fixed four must keep the same order
            // in all three.
            std::string cols = "name, category, rank, item_id", marks = "?, ?, ?, ?";
            Params p{e.name, e.category, ++item_rank, item_id};
            for (const auto& [t, v] : e.amounts) {
                cols += ", " + service_admin::quoted_price_column(t);
                marks += ", ?";
                p.emplace_back(v);
            }
            ops.push_back({"INSERT INTO services (" + cols + ") VALUES (" + marks + ")", p, ""});
        }
        for (const auto& [t, v] : e.amounts) {
            int64_t before = 0;
            if (old)
                if (const auto it = old->prices.find(t); it != old->prices.end()) before = it->second;
            // Only real changes are logged: 100 to 120 adds a row, 100 to 100 does not. A new item
            // or a new method counts from 0, so an amount of 0 there leaves no history.
            if (before == v) continue;
            ops.push_back(
                {"INSERT INTO service_price_history (item_id, item_name, method, old_price, new_price, "
                 "source, changed_at) VALUES (?, ?, ?, ?, ?, '匯入', ?)",
                 {item_id, e.name, t, before, v, changed_at},
                 ""});
        }
    }
    const Outcome done = db.execute_transaction(ops);
    if (!done) return R::failure(done.message);
    // Reached only after the transaction has succeeded; a failed import returns above with the
    // ranks untouched.
    catalogue::renormalize_service_ranks(db);
    return R::success(plan.summary());
}

}  // namespace tw::price_list
