/*
 * Builds display rows for the supplies from the database. supplier_item_map turns the suppliers'
 * stored JSON lists into a lookup by item name. reorder_list builds that lookup once, then matches
 * it in memory against the items at or below their level. movement_log reads the journal and
 * passes each action code through kind_label.
 */
#include "store/stock_views.h"

#include <nlohmann/json.hpp>

#include "platform/core/text.h"
#include "store/database.h"

namespace tw::stock_views {

std::map<std::string, std::vector<SupplierOffer>> supplier_item_map(DatabaseManager& db) {
    std::map<std::string, std::vector<SupplierOffer>> out;
    for (const Row& r :
         db.fetch_or_empty("SELECT IFNULL(name,''), IFNULL(items_desc,'') FROM suppliers ORDER BY id")) {
        // With exceptions switched off, text that is not JSON gives a discarded value. That is no
        // array, so the next line skips the supplier instead of ending the whole read.
        const auto j = nlohmann::json::parse(r[1].as_text(), nullptr, false);
        if (!j.is_array()) continue;
        for (const auto& e : j) {
            if (!e.is_object()) continue;
            const auto text_of = [&](const char* key) {
                const auto it = e.find(key);
                if (it == e.end() || it->is_null()) return std::string();
                // Takes a price stored as text or as a number: "350" and 350 both give "350".
                return text::trim(it->is_string() ? it->get<std::string>() : it->dump());
            };
            const std::string name = text_of("name");
            if (!name.empty()) out[name].push_back({r[0].as_text(), text_of("price")});
        }
    }
    return out;
}

std::vector<ReorderRow> reorder_list(DatabaseManager& db) {
    const auto offers = supplier_item_map(db);
    std::vector<ReorderRow> out;
    for (const Row& r : db.fetch_or_empty(
             "SELECT IFNULL(name,''), IFNULL(category,''), IFNULL(stock_qty,0), IFNULL(safe_stock,0), "
             "IFNULL(unit,'') FROM inventory_items WHERE IFNULL(stock_qty,0) <= IFNULL(safe_stock,0) "
             "ORDER BY MAX(IFNULL(safe_stock,0) - IFNULL(stock_qty,0), 0) DESC, name")) {
        ReorderRow row{r[0].as_text(), r[1].as_text(), r[2].as_int(), r[3].as_int(), 0, r[4].as_text(), "-"};
        // Stock 3 with a level of 10 gives 7; stock exactly at its level is listed with a gap of
        // 0.
        row.gap = std::max<int64_t>(0, row.safe - row.stock);
        if (const auto it = offers.find(row.name); it != offers.end() && !it->second.empty()) {
            const auto& first = it->second.front();
            // The first offer belongs to the supplier with the lowest id, not the lowest price.
            // Three offers led by A at 350 read "A $350 +2"; without a price, "A +2".
            row.suggestion = first.supplier + (first.price.empty() ? "" : " $" + first.price);
            if (it->second.size() > 1) row.suggestion += " +" + std::to_string(it->second.size() - 1);
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::string kind_label(std::string_view t) {
    if (t == "in") return "📥 進貨";
    if (t == "out") return "📤 耗用";
    if (t == "count_gain") return "🟢 盤盈";
    if (t == "count_loss") return "🔴 盤損";
    // An unknown code is shown as stored, so its movement still reads as something.
    return std::string(t);
}

std::vector<LogRow> movement_log(DatabaseManager& db, int64_t item_id, const std::string& from,
                                 const std::string& to) {
    // The LEFT JOIN keeps movements whose item has been deleted; they show "(已刪品項)" as the name.
    std::string sql =
        "SELECT IFNULL(l.date,''), IFNULL(i.name,'(已刪品項)'), IFNULL(l.action_type,''), "
        "IFNULL(l.qty_change,0), "
        "IFNULL(l.note,''), IFNULL(l.staff,'') FROM inventory_logs l LEFT JOIN inventory_items i ON i.id = "
        "l.item_id "
        "WHERE l.date >= ? AND l.date <= ?";
    // Dates are compared as text, so a bare `to` would sort before every timed entry of that day
    // and leave them out.
    Params p{from, to + " 23:59:59"};
    if (item_id != 0) {
        sql += " AND l.item_id = ?";
        // Must follow the two dates, since values bind to the placeholders in order.
        p.push_back(item_id);
    }
    sql += " ORDER BY l.date DESC, l.id DESC LIMIT " + std::to_string(LOG_LIMIT);
    std::vector<LogRow> out;
    for (const Row& r : db.fetch_or_empty(sql, p)) {
        const int64_t c = r[3].as_int();
        // Only gains need a sign added: 5 becomes "+5", while -5 and 0 are already right.
        out.push_back({r[0].as_text(), r[1].as_text(), kind_label(r[2].as_text()),
                       c > 0 ? "+" + std::to_string(c) : std::to_string(c), r[4].as_text(), r[5].as_text()});
    }
    return out;
}

std::vector<inventory::Item> all_items(DatabaseManager& db) {
    return inventory::page(db, -1, 0);
}

}  // namespace tw::stock_views
