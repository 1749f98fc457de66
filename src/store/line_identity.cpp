// Who a LINE account is: binding a customer or staff member to it, matching
// a check-in by LINE id and phone, and who is told of bookings.
#include "store/line_identity.h"

#include "platform/core/text.h"
#include "store/database.h"

namespace tw {
namespace {

// Length of the white-space character at s[i] (ASCII and the Unicode spaces
// a phone keyboard may type, the ideographic space among them), else 0.
size_t space_len(std::string_view s, size_t i) {
    // Plain char may be signed, in which case a byte such as 0xE3 would be negative and match none
    // of the tests below.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F)) return 1;
    // Reading past the end yields 0, which is no continuation byte, so a character cut off at the
    // end of the text is not taken for a space.
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(1) == 0x80) {
        // The accepted third bytes stand for U+2000 to U+200A, U+2028, U+2029 and U+202F.
        unsigned char d = at(2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Other characters are copied byte by byte, which keeps them whole: UTF-8 continuation bytes lie
// between 0x80 and 0xBF and so never look like the start of a space.
std::string strip_spaces(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t n = space_len(s, i);
        if (n) {
            i += n;
        } else {
            out += s[i];
            ++i;
        }
    }
    return out;
}

// Columns are read by position, so every query that feeds this must select id, name and phone in
// that order.
line_identity::CustomerRef customer_ref(const Row& r) {
    return {r[0].as_text(), r[1].as_text(), r[2].as_text()};
}

}  // namespace

bool line_identity::bind_customer_line_uid(DatabaseManager& db, const std::string& cust_id,
                                           const std::string& uid) {
    const std::string id = text::trim(cust_id);
    const std::string clean_uid = text::trim(uid);
    if (id.empty() || clean_uid.empty()) return false;
    std::lock_guard lk(db.statement_lock());  // check and write as one step
    // An account held by another customer is refused, not moved. Excluding the customer's own id
    // lets the same binding be repeated without an error.
    if (!db.fetch_or_empty("SELECT 1 FROM customers WHERE line_uid = ? AND id <> ? LIMIT 1", {clean_uid, id})
             .empty())
        return false;
    // An UPDATE that matches no row is not an SQL error, so an unknown customer has to be caught
    // before the write.
    if (db.fetch_or_empty("SELECT 1 FROM customers WHERE id = ?", {id}).empty()) return false;
    return db.execute_sql("UPDATE customers SET line_uid = ? WHERE id = ?", {clean_uid, id});
}

// ---- LINE identity ----

line_identity::CheckinMatch line_identity::match_checkin_customer(DatabaseManager& db, const std::string& uid,
                                                                  const std::string& phone) {
    // The LINE id is tried first and settles the match, so the phone is looked at only when no
    // customer holds that id. Both values are trimmed, and blank ones skip their lookup. If
    // neither finds anything, kind keeps its default "none".
    CheckinMatch m;
    const std::string u = text::trim(uid), p = text::trim(phone);
    if (!u.empty()) {
        auto rows = db.fetch_or_empty(
            "SELECT id, name, phone FROM customers WHERE line_uid = ? AND IFNULL(line_uid, '') <> '' "
            "ORDER BY rowid LIMIT 1",
            {u});
        if (!rows.empty()) {
            m.kind = "bound";
            m.cust = customer_ref(rows[0]);
            return m;
        }
    }
    if (!p.empty()) {
        // Phones are compared as exact text, so "0900-000" does not find a stored "0900000". One
        // row is a match; two or more are all returned in custs, with cust left empty, because the
        // phone cannot tell them apart.
        auto rows = db.fetch_or_empty(
            "SELECT id, name, phone FROM customers WHERE phone = ? AND IFNULL(phone, '') <> '' ORDER BY "
            "rowid",
            {p});
        if (rows.size() == 1) {
            m.kind = "phone";
            m.cust = customer_ref(rows[0]);
        } else if (rows.size() > 1) {
            m.kind = "phone_multi";
            for (const auto& r : rows) m.custs.push_back(customer_ref(r));
        }
    }
    return m;
}

// Either name may contain the other once spaces are gone: "A BC" becomes "ABC", which contains
// "BC". An empty name contradicts nothing and gives true, so a caller that needs proof must check
// for empty names itself.
bool line_identity::same_person_name(std::string_view a, std::string_view b) {
    const std::string x = strip_spaces(a), y = strip_spaces(b);
    if (x.empty() || y.empty()) return true;
    return x.find(y) != std::string::npos || y.find(x) != std::string::npos;
}

line_identity::IdentityDecision line_identity::checkin_identity_decision(DatabaseManager& db,
                                                                         const std::string& uid,
                                                                         const std::string& typed_name,
                                                                         const std::string& typed_phone) {
    CheckinMatch m = line_identity::match_checkin_customer(db, uid, typed_phone);
    IdentityDecision d;
    d.kind = m.kind;
    d.cust = m.cust;
    d.custs = m.custs;
    // match_checkin_customer sets cust for both "bound" and "phone", which is what allows the
    // dereferences in these two branches.
    if (m.kind == "bound") {
        if (!strip_spaces(typed_name).empty() && !line_identity::same_person_name(typed_name, m.cust->name))
            d.mismatch["name"] = m.cust->name;
        const std::string tp = text::trim(typed_phone);
        // A blank typed phone is no mismatch. The comparison ignores outer spaces, but the phone
        // is reported just as it is stored.
        if (!tp.empty() && tp != text::trim(m.cust->phone)) d.mismatch["phone"] = m.cust->phone;
    } else if (m.kind == "phone") {
        // An empty name on either side proves nothing: staff confirm face to
        // face before another person's notices could reach this LINE account.
        const bool both_named = !strip_spaces(typed_name).empty() && !strip_spaces(m.cust->name).empty();
        // same_person_name alone would accept an empty name, so both_named sends that case to the
        // mismatch branch.
        if (both_named && line_identity::same_person_name(typed_name, m.cust->name)) {
            d.bind_ok = true;
        } else {
            d.kind = "phone_name_mismatch";
            // The stored name may be empty here, so test for the key and not for its text.
            d.mismatch["name"] = m.cust->name;
        }
    }
    return d;
}

std::optional<std::pair<std::string, std::string>> line_identity::match_staff_by_phone(
    DatabaseManager& db, const std::string& phone) {
    const std::string p = text::trim(phone);
    if (p.empty()) return std::nullopt;
    // Staff who share a phone and a hire date are separated by rowid, so repeated lookups choose
    // the same person.
    auto rows = db.fetch_or_empty(
        "SELECT id, name FROM staff WHERE phone = ? AND IFNULL(phone, '') <> '' ORDER BY hire_date, rowid "
        "LIMIT 1",
        {p});
    if (rows.empty()) return std::nullopt;
    return std::make_pair(rows[0][0].as_text(), rows[0][1].as_text());
}

bool line_identity::bind_staff_line(DatabaseManager& db, const std::string& staff_id, const std::string& uid,
                                    bool notify) {
    const std::string id = text::trim(staff_id), u = text::trim(uid);
    if (id.empty() || u.empty()) return false;
    // One LINE account belongs to one staff member; both steps or neither.
    Ops ops{{"UPDATE staff SET line_uid = '' WHERE line_uid = ? AND id <> ?", {u, id}, ""},
            {"UPDATE staff SET line_uid = ?, notify_booking = ? WHERE id = ?",
             {u, notify ? 1 : 0, id},
             "找不到這位員工,已取消"}};
    // Unlike the customer binding, this takes the account over from its previous holder. That
    // person's notify_booking is left as it was, but booking_notify_staff skips them because their
    // line_uid is now empty.
    return db.execute_transaction(ops).ok;
}

// The id is used as given, without the trimming that bind_staff_line does.
bool line_identity::set_staff_notify_booking(DatabaseManager& db, const std::string& staff_id, bool on) {
    return db.execute_sql("UPDATE staff SET notify_booking = ? WHERE id = ?", {on ? 1 : 0, staff_id});
}

bool line_identity::unbind_staff_line(DatabaseManager& db, const std::string& staff_id) {
    // Clearing the switch as well means that a later binding starts from the notify value passed
    // to it, not from an old choice.
    return db.execute_sql("UPDATE staff SET line_uid = '', notify_booking = 0 WHERE id = ?", {staff_id});
}

std::vector<line_identity::StaffNotifyEntry> line_identity::booking_notify_staff(DatabaseManager& db) {
    std::vector<StaffNotifyEntry> out;
    // Only staff still employed receive booking notices.
    for (const auto& r : db.fetch_or_empty(
             "SELECT id, name, line_uid FROM staff WHERE notify_booking = 1 AND IFNULL(line_uid, '') <> '' "
             "AND status = '在職' ORDER BY name"))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text()});
    return out;
}

std::vector<line_identity::NotifyPair> line_identity::booking_notify_pairs(DatabaseManager& db) {
    std::vector<NotifyPair> out;
    // The filter and the name order come from booking_notify_staff, so a change to who is notified
    // belongs there.
    for (auto& s : line_identity::booking_notify_staff(db)) out.push_back({s.line_uid, s.name});
    return out;
}

}  // namespace tw
