#pragma once
// The customer register's reads and writes: the list with its filters, the
// detail figures, the member level shown, and the checked add, edit and
// delete of one customer. The desktop page and the phone portal both call
// these.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::customer_ops {

inline constexpr int LIST_LIMIT = 500;
inline constexpr std::string_view ALL_TAGS = "全部標籤";
inline constexpr std::string_view BIRTHDAY_FILTER = "🎂 本月壽星";

struct ListQuery {
    std::string search;            // trimmed by the caller
    std::string filter{ALL_TAGS};  // ALL_TAGS, BIRTHDAY_FILTER or a tag name
    std::string sort_col;          // "", "id", "name", "phone" or "bal"
    bool sort_reverse = false;
};
struct ListRow {
    std::string id, name, phone, tags;
    int64_t balance = 0;
};
struct ListResult {
    std::vector<ListRow> rows;  // at most LIST_LIMIT
    bool truncated = false;     // more rows matched than are listed
};
// `month` is the current month as two digits ("03").
ListResult fetch_list(DatabaseManager& db, const ListQuery& q, const std::string& month);

struct CustomerRecord {
    std::string id, name, phone;
    int64_t balance = 0;
    std::string note, created_at, birthday, address, tags, updated_at, line_uid;
};
std::optional<CustomerRecord> read_customer(DatabaseManager& db, const std::string& id);
// The customer's balance, 0 when the row is missing.
int64_t read_balance(DatabaseManager& db, const std::string& id);
// The customer's LINE id trimmed ("" when none or no such customer); not ok
// when the read failed.
Result<std::string> read_line_uid(DatabaseManager& db, const std::string& id);

struct RecentOrder {
    std::string oid, date, status;
    int64_t total = 0;
};
struct DetailFigures {
    int64_t order_count = 0;
    int64_t lifetime_total = 0;
    int64_t pending = 0;
    int64_t overdue = 0;
    std::vector<RecentOrder> recent;  // five latest
};
DetailFigures read_figures(DatabaseManager& db, const std::string& id, const std::string& today);

// (level name, discount text) of the level in force for these figures under
// the settings file on disk now; none when grading is off or none qualifies.
std::optional<std::pair<std::string, std::string>> compute_member_level(int64_t total_spent,
                                                                        int64_t visit_count);

// "" stays ""; "2024/1/5" gives "2024-01-05"; none when not a real date.
std::optional<std::string> normalize_birthday(std::string_view text);

// What staff type for a customer is bounded in characters (code points):
// room for a company name with its contact, two phone numbers with a word
// each, a long address, a page of notes; nothing a single entry or the
// customer panel cannot show.
struct FieldBound {
    std::string_view label;  // as the forms name the field
    size_t max_chars;
};
inline constexpr FieldBound CODE_FIELD{"顧客代碼", 20};
inline constexpr FieldBound NAME_FIELD{"姓名", 50};
inline constexpr FieldBound PHONE_FIELD{"電話", 50};
inline constexpr FieldBound LINE_UID_FIELD{"LINE UID", 64};
inline constexpr FieldBound ADDRESS_FIELD{"地址", 200};
inline constexpr FieldBound NOTE_FIELD{"備註", 1000};
inline constexpr FieldBound TAGS_FIELD{"標籤", 200};
struct TypedField {
    const FieldBound& bound;
    std::string_view typed;
    std::string_view stored;  // the customer's value now ("" for a new one)
};
// 「{label}」太長(最多 {n} 字) for the first field over its bound, or none. A
// field that comes back as it is stored passes whatever its length: an edit
// keeps what was stored before the bound or by an import.
std::optional<std::string> too_long(std::initializer_list<TypedField> fields);

struct CustomerForm {
    std::string id, name, phone, line_uid, birthday, address, note;  // trimmed
};
// The first refusal of the checks common to add and edit (name, phone,
// lengths, birthday, LINE id), or none; normalises the birthday in place.
std::optional<std::string> check_form(DatabaseManager& db, CustomerForm& form, bool adding);
// Tables and columns that keep a customer's code, even after the customer
// is deleted: a new customer must never be given a code found in them.
inline constexpr const char* CODE_TABLES[][2] = {
    {"customers", "id"},          {"orders", "cust_id"},   {"transaction_logs", "cust_id"},
    {"checkins", "cust_id"},      {"bookings", "cust_id"}, {"payment_events", "cust_id"},
    {"voided_orders", "cust_id"},
};
// The refusal of a code for a new customer (empty, or carried by a customer
// or by any record a deleted customer left behind), or none.
std::optional<std::string> check_new_code(DatabaseManager& db, const std::string& code);
bool same_customer_exists(DatabaseManager& db, const std::string& name, const std::string& phone);

enum class AddOutcome { added, refused, duplicate };
// Checks the form and the code, then inserts. A customer of the same name and
// phone answers `duplicate` (not ok, nothing stored) unless `allow_duplicate`.
Result<AddOutcome> add_customer(DatabaseManager& db, CustomerForm form, bool allow_duplicate = false);
// Checks the form and updates; a customer deleted meanwhile is a failure.
Outcome update_customer(DatabaseManager& db, CustomerForm form);

enum class DeleteOutcome { deleted, balance_not_zero, open_orders, failed };
struct DeleteInfo {
    DeleteOutcome outcome = DeleteOutcome::failed;
    int64_t balance = 0;
    int64_t open_orders = 0;
};
// Deletes the customer row only when its balance is zero and no order of it
// is still open, decided inside the deleting statement itself. A refusal
// carries the shop-facing reason in `message`.
Result<DeleteInfo> delete_customer(DatabaseManager& db, const std::string& id);

}  // namespace tw::customer_ops
