/*
 * Reads, searches and writes supplier records, and translates the item list held in `items_desc`.
 * That column holds either a JSON array or older plain text, and the readers tell them apart by
 * whether the text parses as JSON. Saving goes through items_json, so a record with plain text
 * turns into an array on its next save. count and list share one condition and one set of values,
 * which keeps the page count in step with the rows.
 */
#include "store/suppliers.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/core/text.h"
#include "store/backoffice.h"
#include "store/clock.h"
#include "store/database.h"

namespace tw::suppliers {
namespace {

using nlohmann::json;

// A missing or null member reads as empty, and a number as its digits, so a price stored as 350
// gives "350".
std::string member_text(const json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::vector<std::string> plain_lines(std::string_view text, size_t max_lines,
                                     std::vector<std::string>* rest) {
    std::vector<std::string> out;
    size_t n = 0;
    for (const auto& line : text::split(text, '\n')) {
        const std::string t = text::trim(line);
        ++n;
        if (t.empty()) continue;
        (n <= max_lines ? out : *rest).push_back(t);
    }
    return out;
}

std::string quoted(const std::string& s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The first test lets an empty query match every row, including those with NULL columns, which
// LIKE never matches.
constexpr const char* MATCH_SQL =
    " FROM suppliers WHERE (? = '' OR name LIKE ? OR phone LIKE ? OR items_desc LIKE ?)";

// One value for each placeholder of MATCH_SQL, in its order; the two must change together.
Params match_params(const std::string& q) {
    const std::string p = "%" + q + "%";
    return {q, p, p, p};
}

}  // namespace

std::vector<Item> read_items(std::string_view items_desc) {
    std::vector<Item> out;
    const json j = json::parse(items_desc, nullptr, false);
    if (j.is_discarded()) {
        std::vector<std::string> rest;
        // SIZE_MAX puts every line in the result, so `rest` stays empty here.
        for (auto& line : plain_lines(items_desc, SIZE_MAX, &rest)) out.push_back({std::move(line), ""});
        return out;
    }
    if (!j.is_array()) return out;
    for (const auto& e : j)
        if (e.is_object()) out.push_back({member_text(e, "name"), member_text(e, "price")});
    return out;
}

EditorItems editor_items(std::string_view items_desc) {
    EditorItems out;
    // Only text that fails to parse takes this path. Valid JSON other than an array goes on to
    // read_items and opens an empty editor.
    if (json::parse(items_desc, nullptr, false).is_discarded()) {
        // Older text: the non-blank lines among the first 15 are the rows.
        std::vector<std::string> rest;
        for (auto& line : plain_lines(items_desc, MAX_ITEMS, &rest))
            out.rows.push_back({std::move(line), ""});
        for (auto& line : rest) out.kept.push_back({std::move(line), ""});
        return out;
    }
    auto all = read_items(items_desc);
    // With 17 items, 15 become rows and 2 are kept.
    for (size_t i = 0; i < all.size(); ++i)
        (i < MAX_ITEMS ? out.rows : out.kept).push_back(std::move(all[i]));
    return out;
}

// Built by hand because a compact dump() puts no blanks after ":" and ",", unlike the stored form.
std::string items_json(const std::vector<Item>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "{\"name\": " + quoted(items[i].name) + ", \"price\": " + quoted(items[i].price) + "}";
    }
    return out + "]";
}

std::string export_items_text(std::string_view items_desc) {
    const json j = json::parse(items_desc, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return std::string(items_desc);
    std::vector<std::string> lines;
    for (const auto& e : j) {
        if (!e.is_object()) continue;
        const std::string price = member_text(e, "price");
        lines.push_back("• " + member_text(e, "name") + (price.empty() ? "" : " ($" + price + ")"));
    }
    return text::join(lines, "\n");
}

std::string card_item_name(std::string_view name) {
    // Measured in characters, not bytes: a Chinese character usually takes three bytes in UTF-8,
    // and a cut by bytes could split one.
    if (text::utf8_length(name) <= 15) return std::string(name);
    return text::utf8_prefix(name, 14) + "..";
}

int64_t count(DatabaseManager& db, const std::string& q) {
    const Rows r = db.fetch_or_empty(std::string("SELECT COUNT(*)") + MATCH_SQL, match_params(q));
    return r.empty() ? 0 : r[0][0].as_int();
}

std::vector<Supplier> list(DatabaseManager& db, const std::string& q, int limit, int offset) {
    Params p = match_params(q);
    // Limit and offset are the last placeholders, so they go after the four search values.
    p.push_back(int64_t{limit});
    p.push_back(int64_t{offset});
    std::vector<Supplier> out;
    for (const Row& r : db.fetch_or_empty(
             std::string("SELECT id, IFNULL(name,''), IFNULL(phone,''), "
                         "IFNULL(items_desc,''), IFNULL(note,''), IFNULL(is_pinned,0), "
                         "IFNULL(address,''), IFNULL(email,''), IFNULL(line_id,'')") +
                 MATCH_SQL + " ORDER BY is_pinned DESC, pinned_at ASC, id DESC LIMIT ? OFFSET ?",
             p))
        out.push_back({r[0].as_int(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(),
                       r[5].as_int(), r[6].as_text(), r[7].as_text(), r[8].as_text()});
    return out;
}

Outcome toggle_pin(DatabaseManager& db, int64_t id, int64_t current_flag) {
    // The new state comes from the flag the caller passes, not from the row: two calls with the
    // same flag leave the same state. Pinning stamps the time that list sorts by, and unpinning
    // clears it.
    const bool pin = current_flag == 0;
    if (!db.execute_sql("UPDATE suppliers SET is_pinned = ?, pinned_at = ? WHERE id = ?",
                        {int64_t{pin ? 1 : 0}, pin ? now_text() : std::string(), id}))
        return Outcome::failure(std::string(backoffice::WRITE_REFUSED));
    return Outcome::success();
}

Outcome save_supplier(DatabaseManager& db, std::optional<int64_t> id, const Input& in) {
    const std::string name = text::trim(in.name);
    if (name.empty()) return Outcome::failure("請輸入廠商名稱");
    // The stored list is replaced as a whole, so the input must also carry the items the editor
    // kept aside, or they are lost.
    std::vector<Item> items;
    for (const auto& it : in.items)
        if (std::string n = text::trim(it.name); !n.empty())
            items.push_back({std::move(n), text::trim(it.price)});
    // Both statements below name their columns in this order; the update adds the id as the ninth
    // value, for its WHERE.
    Params p{name,       text::trim(in.phone),   items_json(items),    text::trim(in.note),
             now_text(), text::trim(in.address), text::trim(in.email), text::trim(in.line_id)};
    bool ok;
    if (id) {
        p.push_back(*id);
        ok = db.execute_sql(
            "UPDATE suppliers SET name = ?, phone = ?, items_desc = ?, note = ?, updated_at = ?, address = "
            "?, "
            "email = ?, line_id = ? WHERE id = ?",
            p);
    } else {
        ok = db.execute_sql(
            "INSERT INTO suppliers (name, phone, items_desc, note, updated_at, address, email, line_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            p);
    }
    if (!ok) return Outcome::failure(std::string(backoffice::WRITE_REFUSED));
    return Outcome::success({}, id ? "廠商資料已更新" : "已新增廠商");
}

Outcome delete_supplier(DatabaseManager& db, int64_t id) {
    if (!db.execute_sql("DELETE FROM suppliers WHERE id = ?", {id}))
        return Outcome::failure(std::string(backoffice::WRITE_REFUSED));
    return Outcome::success();
}

}  // namespace tw::suppliers
