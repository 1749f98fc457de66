/*
 * Keeps customer tags, stored as comma-separated text in customers.tags, in step with the shop's
 * list in global_tags. A change splits the text into a list, edits the list and joins it back,
 * which is why a tag name may not contain a comma. Both bulk writers hold the statement lock
 * across their reads and writes, since a tag written in between would be lost when the older text
 * is saved back.
 */
#include "store/customer_tags.h"

#include <algorithm>
#include <mutex>

#include "platform/core/text.h"
#include "store/catalogue.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/store_util.h"

namespace tw::customer_tags {
namespace {

// The customer's stored tags, none when the customer is missing or the read failed.
std::optional<std::vector<std::string>> stored_tags(DatabaseManager& db, const std::string& id) {
    auto rows = db.fetch_sql("SELECT IFNULL(tags, '') FROM customers WHERE id = ?", {id});
    if (!rows || rows->empty()) return std::nullopt;
    return split_tags((*rows)[0][0].as_text());
}

// Compares whole tags and removes one occurrence; the return value tells the caller whether there
// is anything to write.
bool take_first(std::vector<std::string>& tags, const std::string& tag) {
    auto it = std::find(tags.begin(), tags.end(), tag);
    if (it == tags.end()) return false;
    tags.erase(it);
    return true;
}

}  // namespace

std::vector<std::string> split_tags(std::string_view text) {
    std::vector<std::string> out;
    // Blank pieces are dropped, so "VIP, ,A," gives VIP and A, and an empty column gives an empty
    // list.
    for (const auto& piece : text::split(text, ','))
        if (auto t = text::trim(piece); !t.empty()) out.push_back(std::move(t));
    return out;
}

std::optional<std::string> check_tag_name(std::string_view name) {
    if (name.find(',') != std::string_view::npos || name.find("，") != std::string_view::npos)
        return std::string(COMMA_MSG);
    // Counted in code points, so Chinese and Latin names get the same room.
    if (text::utf8_length(name) > MAX_TAG_CHARS) return std::string(TOO_LONG_MSG);
    return std::nullopt;
}

Outcome define_global_tag(DatabaseManager& db, const std::string& name) {
    // Trimmed before the checks, so outer spaces neither count towards the length nor make a
    // second tag.
    const std::string clean = text::trim(name);
    if (clean.empty()) return Outcome::failure("");
    if (auto why = check_tag_name(clean)) return Outcome::failure(*why);
    auto have = db.fetch_sql("SELECT 1 FROM global_tags WHERE name = ?", {clean});
    if (!have) return Outcome::failure("讀取標籤庫失敗");
    // Defining a tag that already exists is a success, so repeating the call does no harm.
    if (!have->empty()) return Outcome::success({}, "已新增至全域庫");
    if (!catalogue::add_global_tag(db, clean)) return Outcome::failure("新增標籤失敗");
    return Outcome::success({}, "已新增至全域庫");
}

Result<int64_t> delete_global_tag(DatabaseManager& db, const std::string& name) {
    std::lock_guard lk(db.statement_lock());  // no tag write between the read and the clean-up
    // The shared definition goes first; if that fails, no customer has been touched.
    if (!catalogue::delete_global_tag(db, name)) return Result<int64_t>::failure("刪除標籤失敗");
    auto rows = db.fetch_sql("SELECT id, tags FROM customers WHERE IFNULL(tags, '') LIKE ? ESCAPE '\\'",
                             {store_util::like_contains(name)});
    if (!rows) return Result<int64_t>::failure("讀取顧客標籤失敗");
    int64_t cleaned = 0;
    for (const Row& r : *rows) {
        auto tags = split_tags(r[1].as_text());
        if (!take_first(tags, name)) continue;  // only inside a longer tag
        // Only successful writes are counted. Unlike change_tag, this leaves updated_at as it was.
        if (db.execute_sql("UPDATE customers SET tags = ? WHERE id = ?",
                           {text::join(tags, ","), r[0].as_text()}))
            ++cleaned;
    }
    return Result<int64_t>::success(cleaned);
}

Result<int64_t> change_tag(DatabaseManager& db, const std::vector<std::string>& cust_ids,
                           const std::string& tag, Change change) {
    // Taken once, so the customers changed in one call carry the same time.
    const std::string now = format_local(Clock::now(), "%Y-%m-%d %H:%M");
    std::lock_guard lk(db.statement_lock());  // each customer read and written as one step
    int64_t changed = 0;
    bool failed = false;
    for (const auto& id : cust_ids) {
        auto tags = stored_tags(db, id);
        if (!tags) continue;
        if (change == Change::put) {
            // A customer who already has the tag is neither written nor counted, so an id listed
            // twice counts once.
            if (std::find(tags->begin(), tags->end(), tag) != tags->end()) continue;
            tags->push_back(tag);
        } else if (!take_first(*tags, tag)) {
            continue;
        }
        if (db.execute_sql("UPDATE customers SET tags = ?, updated_at = ? WHERE id = ?",
                           {text::join(*tags, ","), now, id}))
            ++changed;
        else
            failed = true;
    }
    // One failed write does not stop the loop, so the failure still carries the number of
    // customers that were changed.
    if (failed) return Result<int64_t>::failure("部分顧客標籤寫入失敗", changed);
    return Result<int64_t>::success(changed);
}

std::vector<CustomerRow> search_customers(DatabaseManager& db, const std::string& search, int limit) {
    // One pattern serves both placeholders, so a match in either name or phone is enough.
    const std::string pattern = store_util::like_contains(text::trim(search));
    std::vector<CustomerRow> out;
    for (const Row& r :
         db.fetch_or_empty("SELECT id, name, phone FROM customers WHERE IFNULL(name, '') LIKE ? ESCAPE "
                           "'\\' OR IFNULL(phone, '') LIKE ? ESCAPE '\\' ORDER BY rowid LIMIT ?",
                           {pattern, pattern, limit}))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text()});
    return out;
}

}  // namespace tw::customer_tags
