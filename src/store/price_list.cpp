#include "store/price_list.h"

#include <cstdlib>
#include <vector>

#include "sheet/writer.h"
#include "store/catalogue.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/service_admin.h"

namespace tw::price_list {

namespace {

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
    std::vector<std::string> targets = methods;
    targets.push_back(service_admin::NO_METHOD);
    std::string sql = "SELECT item_id, name, category";
    for (const auto& t : targets) sql += ", " + service_admin::quoted_price_column(t);
    sql += " FROM services WHERE category = ? ORDER BY rank, name";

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
    uint32_t row = 3;
    for (const auto& cat : catalogue::get_categories(db)) {
        const auto rows = db.fetch_sql_strict(sql, {cat});
        if (!rows) return Result<int>::failure("讀取價目失敗");
        for (const Row& r : *rows) {
            for (uint16_t c = 0; c < ncols; ++c) {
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
