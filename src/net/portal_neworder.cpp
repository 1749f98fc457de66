/*
 * Answers the phone's new-order page: price lists and customer search, a running quote, a reserved
 * order number with photos per piece, and the final submit. Quote and submit read a line through
 * item_numbers and price it through price_new_order, so a line accepted by both costs the same in
 * each. A submit with a request id passes through submit_once, which lets one submit per id run at
 * a time, then remembered_or_new, which replays a stored answer, and then no_submit, which
 * validates and saves. The gate's map is shared between request threads under one mutex.
 * order_digest has to read the body just as no_submit does, or replay detection goes wrong.
 */
#include "net/portal_neworder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "net/mobile_portal.h"
#include "net/phone_photos.h"
#include "net/portal_pages.h"
#include "net/portal_state.h"
#include "net/portal_text.h"
#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/catalogue.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/customer_ops.h"
#include "store/money.h"
#include "store/order_numbers.h"
#include "store/order_save.h"
#include "store/photos.h"
#include "store/portal_customers.h"
#include "store/portal_neworder.h"
#include "store/portal_orders.h"
#include "store/settings_table.h"
#include "store/settings_values.h"

namespace tw::net::portal {
namespace {

// Used when the save fails for a cause with no text of its own for the phone, and when the record
// of earlier submits cannot be read.
constexpr std::string_view TXN_FAILED = "建單失敗：資料庫交易未完成 (未扣款、未建單)";
constexpr std::string_view NO_OID_OR_UID = "缺少單號或件號";

// Compact, with invalid UTF-8 replaced instead of throwing, so one bad byte in stored text cannot
// turn an answer into an exception.
std::string json_text(const Json& body) {
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Refusals keep the default 200 as well; the page tells them apart by "ok" in the body, not by the
// status.
void json(httplib::Response& res, const Json& body, int status = 200) {
    res.status = status;
    res.set_content(json_text(body), "application/json; charset=utf-8");
}

Json fail(std::string_view msg) {
    return Json{{"ok", false}, {"msg", std::string(msg)}};
}

// Reads a field leniently: text comes back trimmed and an integer as its digits, so 42 and " 42 "
// both give "42". A missing key, null, boolean, fraction or nested value gives empty, which
// callers treat as not sent.
std::string text_of(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (it->is_string()) return text::trim(it->get<std::string>());
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    return {};
}

// A whole number as sent: a JSON integer, or text that is one whole number
// (nothing else around it). A fraction, an exponent or a value beyond 64 bits
// is none: it is never cut to a whole number.
std::optional<int64_t> whole_number(const Json& v) {
    if (v.is_number_integer()) {
        // The library counts unsigned values as integers too, and reading one above INT64_MAX as
        // int64_t would wrap to a negative. 9223372036854775808 is therefore no number here.
        if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
        return v.get<int64_t>();
    }
    if (!v.is_string()) return std::nullopt;
    std::string t = text::trim(v.get<std::string>());
    // from_chars takes a leading minus but no plus, so "+5" is cut to "5". "+-5" keeps its plus
    // and fails below instead of being read as -5.
    if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.erase(0, 1);
    int64_t n = 0;
    const char* end = t.data() + t.size();
    const auto [at, ec] = std::from_chars(t.data(), end, n);
    // Stopping short of the end means something followed the digits: "12a", "1.5" and "1e3" all
    // end here.
    if (t.empty() || ec != std::errc() || at != end) return std::nullopt;
    return n;
}

// One line's price and quantity as both the quote and the submit read them.
struct ItemNumbers {
    // Cut by characters rather than bytes, so a multi-byte character is not split.
    std::string name;                   // trimmed, cut to 20 characters
    std::optional<int64_t> price, qty;  // none: missing or not a whole number
    bool malformed = false;             // a price or quantity sent that is not a whole number
};

// Reads one line without judging it. The quote skips a line whose price is missing while the
// submit refuses it, so "missing" and "malformed" are kept apart for the callers.
ItemNumbers item_numbers(const Json& item) {
    ItemNumbers n;
    n.name = text::utf8_prefix(text_of(item, "name"), 20);
    const auto read = [&](const char* key, std::optional<int64_t> missing) -> std::optional<int64_t> {
        const auto it = item.find(key);
        // An explicit null counts as not sent and does not set malformed.
        if (it == item.end() || it->is_null()) return missing;
        const auto v = whole_number(*it);
        if (!v) n.malformed = true;
        return v;
    };
    n.price = read("price", std::nullopt);
    // A line without a quantity means one piece; a price has no such default.
    n.qty = read("qty", 1);
    return n;
}

std::string malformed_text(const std::string& name) {
    return "「" + name + "」的單價/數量格式錯誤";
}

// The bounds the store keeps: no price, quantity, line or sum beyond them.
bool within_bounds(int64_t price, int64_t qty, int64_t raw_before) {
    // This check has to come before the multiplication, whose freedom from overflow rests on it.
    // raw_before must itself be a sum this function has accepted, which holds as callers add a
    // line only after it passes.
    if (!money_in_range(price) || !quantity_in_range(qty)) return false;
    const int64_t sub = price * qty;  // both bounded: no overflow
    return money_in_range(sub) && money_in_range(raw_before + sub);
}

// ASCII letters and digits, independent of locale; an empty text fails. Order numbers from the
// phone pass through here before use.
bool all_alnum(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// A form field of a plain or multipart form.
std::string field(const httplib::Request& req, const char* key) {
    // A parameter wins when the same key also came as a multipart part.
    if (req.has_param(key)) return req.get_param_value(key);
    if (req.has_file(key)) return req.get_file_value(key).content;
    return {};
}

std::optional<Json> body_json(const httplib::Request& req) {
    try {
        // Valid JSON that is not an object, such as a list, also ends as none, so callers can look
        // up keys without checking the type again.
        Json j = Json::parse(req.body);
        if (j.is_object()) return j;
    } catch (const std::exception&) {
        // Not JSON: the caller answers "格式錯誤" to the phone.
    }
    return std::nullopt;
}

// The order a submit body asks for, as the submit reads it, as a digest:
// two bodies give one digest exactly when they would save the same order
// (what the page sends beside it, such as photo counts, does not count).
std::string order_digest(const Json& body, const std::string& user) {
    // A missing or malformed number becomes null, which keeps it distinct from a real 0.
    const auto number = [](const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); };
    Json items = Json::array();
    if (const auto it = body.find("items"); it != body.end() && it->is_array())
        for (const auto& raw : *it) {
            // An entry that is no object is read as an empty one, as no_submit does, so it still
            // takes its place in the list.
            const Json item = raw.is_object() ? raw : Json::object();
            std::string method = text_of(item, "method"), pattern = text_of(item, "pattern");
            const ItemNumbers n = item_numbers(item);
            // Defaults and cuts repeat those of no_submit: an empty method equals "無", and a
            // summary differing after its 100th character gives the same digest. Change one side
            // and the other must follow, or a true repeat is refused as different content.
            items.push_back(
                Json::array({n.name, method.empty() ? "無" : method, text_of(item, "color"),
                             text_of(item, "color2"), pattern.empty() ? "無" : pattern, number(n.price),
                             number(n.qty), text::utf8_prefix(text_of(item, "summary"), 100),
                             text::utf8_prefix(text_of(item, "uid"), 16)}));
        }
    const auto rush = body.find("rush");
    const std::string payment = text_of(body, "payment"), staff = text_of(body, "staff"),
                      reserved = text_of(body, "oid");
    // An array with fixed positions keeps neighbouring fields from running together, as plain
    // joined text could. Values the submit ignores are folded: an unknown payment or an unusable
    // order number counts as empty, and an empty staff as the session user.
    const Json order = Json::array(
        {text_of(body, "cust_id"), items, rush != body.end() && rush->is_boolean() && rush->get<bool>(),
         payment == "cash" || payment == "sv" ? payment : "", text_of(body, "order_date"),
         text_of(body, "expected_date"), staff.empty() ? user : staff, all_alnum(reserved) ? reserved : ""});
    return portal_neworder::sha256_hex(json_text(order));
}

// Gives an empty text when the answer has no number or cannot be parsed; the refusal is then sent
// with a blank where the number would be.
std::string oid_of_answer(const std::string& answer) {
    try {
        const Json j = Json::parse(answer);
        if (j.is_object()) return text_of(j, "oid");
    } catch (const std::exception& e) {
        // Our own stored answer no longer reads: the refusal goes out without its number.
        platform::log_cause(spdlog::level::warn, "手機開單已存的回覆無法讀取,單號不明", Clock::steady_now(),
                            std::string("手機開單已存的回覆無法讀取,單號不明: ") + e.what());
    }
    return {};
}

}  // namespace

// ------------------------------------------------------------------ reads

void api_no_data(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    try {
        const auto methods = catalogue::get_methods(db);
        const auto services = catalogue::get_services_dynamic(db);
        const auto cats = catalogue::get_categories(db);
        // One list per category, at the same index as in cats, so the page gets the categories in
        // their stored order.
        std::vector<Json> per_cat(cats.size(), Json::array());
        for (const auto& s : services) {
            Json prices = Json::object();
            // Prices match methods by position, and the loop stops at the shorter list. A price of
            // 0 means the method is not offered for this service.
            for (size_t i = 0; i < methods.size() && i < s.prices.size(); ++i)
                if (s.prices[i] > 0) prices[methods[i]] = s.prices[i];
            // Gives every service at least one entry: with method prices 0 and 120 and no plain
            // price, only the second method is listed, while with all prices 0 the service shows
            // "無" at 0.
            if (s.price_none > 0 || prices.empty()) prices["無"] = s.price_none;
            auto it = std::find(cats.begin(), cats.end(), s.category);
            // A service whose category is no longer listed goes under the first one instead of
            // vanishing; the bounds check below covers having no categories at all.
            const size_t at = it == cats.end() ? 0 : size_t(it - cats.begin());
            if (at < per_cat.size()) per_cat[at].push_back(Json{{"name", s.name}, {"prices", prices}});
        }
        Json categories = Json::array();
        for (size_t i = 0; i < cats.size(); ++i)
            if (!per_cat[i].empty()) categories.push_back(Json{{"name", cats[i]}, {"items", per_cat[i]}});
        Json colors = Json::array();
        for (const auto& c : portal_neworder::colours(db))
            colors.push_back(Json{{"name", c.name}, {"hex", c.hex}});
        const Json s = read_ui_cfg();
        Json tags = Json::array();
        for (const auto& t : setting_array(s, "condition_tags"))
            if (t.is_string())
                if (std::string v = text::trim(t.get<std::string>()); !v.empty()) tags.push_back(v);
        // 0 stands for the setting being off as well as for a turnaround of 0 days; a negative
        // setting is raised to 0.
        const int64_t days = settings::get(s, settings::AUTO_EXPECTED_DATE)
                                 ? std::max<int64_t>(0, settings::get(s, settings::DEFAULT_TURNAROUND_DAYS))
                                 : 0;
        json(res, Json{{"categories", categories},
                       {"colors", colors},
                       {"patterns", portal_neworder::patterns(db)},
                       {"staffs", portal_orders::staff_names(db)},
                       {"me", session_user(ctx, req)},
                       {"condition_tags", tags},
                       {"today", today_text()},
                       {"rush_enabled", settings::get(s, settings::RUSH_ENABLED)},
                       {"auto_expected_days", days}});
    } catch (const std::exception& e) {
        platform::log_cause(spdlog::level::err, "手機開單資料讀取失敗", Clock::steady_now(),
                            std::string("手機開單資料讀取失敗: ") + e.what());
        // Unlike the other endpoints here, a failure carries "error" and status 500, not "ok":
        // false.
        json(res, Json{{"error", "db"}}, 500);
    }
}

void api_no_cust(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string q = text::trim(req.get_param_value("q"));
    Json out = Json::array();
    // A blank search answers an empty list without touching the database.
    if (!q.empty()) {
        DatabaseManager& db = *ctx.db;
        for (const auto& c : portal_customers::search_newest(db, q)) {
            const auto [rate, level] = member_discount(db, c.id);
            out.push_back(Json{{"id", c.id},
                               {"name", c.name},
                               {"phone", c.phone},
                               {"balance", c.balance},
                               {"rate", rate},
                               {"level", level}});
        }
    }
    json(res, out);
}

// Prices a form that may still be half filled in: unfinished lines are left out of the sum instead
// of refused, and nothing is saved.
void api_no_quote(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    try {
        if (!request_text_ok(req)) return json(res, fail(NOT_UTF8));
        const auto body = body_json(req);
        if (!body) return json(res, fail("格式錯誤"));
        int64_t raw = 0;
        const auto items = body->find("items");
        if (items != body->end() && items->is_array())
            for (const auto& it : *items) {
                if (!it.is_object()) continue;
                const ItemNumbers n = item_numbers(it);
                // What the submit refuses as not a number is refused here too, never priced as 0.
                if (n.malformed) return json(res, fail(malformed_text(n.name)));
                const auto &price = n.price, &qty = n.qty;
                // A line without a price, or outside the bounds, adds nothing. With 200 x 2 and a
                // second line still lacking its price, raw is 400; the submit would refuse that
                // same form.
                if (!price || !qty || *qty <= 0 || *price < 0 || !within_bounds(*price, *qty, raw)) continue;
                raw += *price * *qty;
            }
        const std::string cust = text_of(*body, "cust_id");
        // Before a customer is chosen the rate is 1.0 with no level, so the quote shows
        // undiscounted prices.
        const auto [rate, level] =
            cust.empty() ? std::pair<double, std::string>{1.0, ""} : member_discount(*ctx.db, cust);
        const auto rush = body->find("rush");
        // Rush counts only when sent as a JSON true; text such as "true" or a number is read as no
        // rush, here and in the submit.
        const auto [final_total, rush_fee] =
            price_new_order(raw, rate, rush != body->end() && rush->is_boolean() && rush->get<bool>());
        json(res, Json{{"ok", true},
                       {"raw", raw},
                       {"final", final_total},
                       {"discount", raw - final_total},
                       {"rush_fee", rush_fee},
                       {"level", level},
                       {"rate", rate}});
    } catch (const std::exception& e) {
        platform::log_cause(spdlog::level::warn, "手機開單報價失敗", Clock::steady_now(),
                            std::string("手機開單報價失敗: ") + e.what());
        json(res, fail(e.what()));
    }
}

void api_no_reserve_oid(const RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
    // The number is drawn before any order exists so that photos can be stored under it; the page
    // sends it back as "oid" with each photo and with the submit.
    const auto oid = gen_oid_mobile(*ctx.db);
    if (!oid) {
        platform::log_cause(spdlog::level::warn, "手機開單預留單號失敗", Clock::steady_now());
        return json(res, fail(order_numbers::NEXT_ORDER_ID_FAILED_MSG));
    }
    json(res, Json{{"ok", true}, {"oid", *oid}});
}

// ------------------------------------------------------------------ photos

void api_no_piece_photo(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    if (!request_text_ok(req)) return json(res, fail(NOT_UTF8));
    const std::string oid = text::trim(field(req, "oid"));
    // Cut to 16 characters just as the submit and the delete do, so that one piece id means the
    // same photos in all three.
    const std::string uid = text::utf8_prefix(text::trim(field(req, "uid")), 16);
    if (!all_alnum(oid) || !photos::is_valid_photo_oid(oid) || uid.empty())
        return json(res, fail(NO_OID_OR_UID));
    const auto files = phone_photos::named_files(req);
    if (phone_photos::too_many(files)) return json(res, fail(phone_photos::too_many_text()), 413);
    // A number an order already holds is not this page's any more: it reserves a new one.
    const auto stored = phone_photos::store_in_progress(db, oid, uid, files, false);
    if (stored.number_taken) {
        Json refused = fail("單號 " + oid + " 已被其他訂單使用,照片未存入");
        // A flag beside the message lets the page react by reserving a new number without
        // comparing texts.
        refused["taken"] = true;
        return json(res, refused);
    }
    const int64_t count = stored.stored;
    if (count == 0) return json(res, fail("尚未選擇照片"));
    const auto total = portal_neworder::count_piece_photos(db, oid, uid);
    // If the piece's photos cannot be counted, the upload has still succeeded, so the number just
    // stored stands in for the total.
    json(res, Json{{"ok", true}, {"count", count}, {"total", total.value_or(count)}});
}

void api_no_piece_photo_del(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    DatabaseManager& db = *ctx.db;
    const auto body = body_json(req);
    // An unreadable body leaves both ids empty and falls into the same refusal as missing ones.
    const std::string oid = body ? text_of(*body, "oid") : "";
    const std::string uid = body ? text::utf8_prefix(text_of(*body, "uid"), 16) : "";
    if (!all_alnum(oid) || uid.empty()) return json(res, fail(NO_OID_OR_UID));
    int64_t removed = 0;
    // Clears every photo listed for the piece. Those that could not be deleted are left out of the
    // count, and a piece without photos still answers ok with 0.
    for (const auto& [id, file] : portal_neworder::piece_photos(db, oid, uid))
        if (photos::delete_order_photo(db, id, oid, file)) ++removed;
    json(res, Json{{"ok", true}, {"removed", removed}});
}

// ------------------------------------------------------------------ submit

Json no_submit(DatabaseManager& db, const Json& body, const std::string& user,
               const std::function<void()>& before_transaction, const std::string& request_id) {
    // Validates the whole body first and returns at the first problem, before run_order_save is
    // called, so a refused form writes no order. Customer name, phone and balance are taken from
    // the database, not from the body.
    const std::string cust_id = text_of(body, "cust_id");
    const auto cust = customer_ops::read_customer(db, cust_id);
    if (cust_id.empty() || !cust) return fail("查無此顧客，請重新選取");
    const auto items = body.find("items");
    if (items == body.end() || !items->is_array() || items->empty()) return fail("請至少加入一筆服務項目");

    std::vector<OrderPiece> pieces;
    std::set<std::string> uids;
    int64_t raw = 0;
    for (const auto& it : *items) {
        const Json item = it.is_object() ? it : Json::object();
        const ItemNumbers n = item_numbers(item);
        const std::string& name = n.name;
        const auto &price = n.price, &qty = n.qty;
        // A missing price lands here too, since the submit has no use for an unfinished line, and
        // gets the same text as a malformed one.
        if (!price || !qty) return fail(malformed_text(name));
        // A price of 0 is allowed, a quantity of 0 is not. raw holds the lines accepted so far, so
        // the sum is bounded as well as the line.
        if (name.empty() || *qty <= 0 || *price < 0 || !within_bounds(*price, *qty, raw))
            return fail("「" + name + "」的單價/數量無效");
        raw += *price * *qty;
        std::string method = text_of(item, "method");
        if (method.empty()) method = "無";
        std::string pattern = text_of(item, "pattern");
        if (pattern.empty()) pattern = "無";
        const std::string c1 = text_of(item, "color"), c2 = text_of(item, "color2");
        // The colours become one text: none gives "NONE", both give "c1,c2", and a second colour
        // alone gives ",c2", where the leading comma keeps it in second place.
        std::string tag = c1.empty() && c2.empty() ? "NONE" : c1;
        if (!c2.empty()) tag += "," + c2;
        const std::string summary = text::utf8_prefix(text_of(item, "summary"), 100);
        const std::string uid = text::utf8_prefix(text_of(item, "uid"), 16);
        // Collected whatever the quantity, so an id is passed on as this order's own even when its
        // pieces get new ids below.
        if (!uid.empty()) uids.insert(uid);
        // One record per physical piece, so its subtotal is the unit price: 200 x 3 makes three
        // pieces of 200 while raw rises by 600.
        for (int64_t n = 0; n < *qty; ++n) {
            OrderPiece p;
            p.item = name;
            p.method = method;
            p.pattern = pattern;
            p.price = *price;
            p.subtotal = *price;
            p.summary = summary;
            p.tag = tag;
            // The phone's id is kept for a single piece because photos may already be stored under
            // it. Several pieces cannot share one id, so each gets a fresh one.
            p.piece_uid = *qty == 1 && !uid.empty() ? uid : new_piece_uid();
            pieces.push_back(std::move(p));
        }
    }
    const std::string expected = text_of(body, "expected_date"), order_date = text_of(body, "order_date");
    if (!expected.empty() && !is_day(expected)) return fail("預計取件日格式錯誤 (YYYY-MM-DD)");
    if (!order_date.empty() && !is_day(order_date)) return fail("送件日格式錯誤 (YYYY-MM-DD)");
    // Comparing as text works because YYYY-MM-DD sorts in date order, which is why the format
    // checks come first.
    if (!expected.empty() && !order_date.empty() && expected < order_date)
        return fail("預計取件日不可早於送件日");

    const auto [rate, level] = member_discount(db, cust_id);
    const auto rush = body.find("rush");
    // Recomputed from the lines; totals the phone may have shown or sent play no part.
    const auto [final_total, rush_fee] =
        price_new_order(raw, rate, rush != body.end() && rush->is_boolean() && rush->get<bool>());

    order_save::SaveRequest req;
    order_save::OrderHeader& h = req.header;
    const std::string payment = text_of(body, "payment");
    if (payment == "cash") {
        h.payment_method = "現金";
    } else if (payment == "sv") {
        // Compared with the discounted total, so a raw sum of 1,000 that comes to 900 needs a
        // balance of 900. The deduction itself is handed to the save in req.sv, together with the
        // order.
        if (cust->balance < final_total)
            return fail("儲值餘額不足 (餘額 $" + format_thousands(cust->balance) + "，需 $" +
                        format_thousands(final_total) + ")");
        h.payment_method = "儲值金";
        req.sv = wallet::BalanceDeduction{cust_id, final_total, ""};
    }
    const std::string reserved = text_of(body, "oid");
    // An unusable number is dropped, not refused. The number told to the phone comes from the
    // save's result, not from here.
    h.oid = all_alnum(reserved) ? reserved : "";
    h.date = order_date.empty() ? today_text() : order_date;
    h.cust_id = cust_id;
    h.cust_name = cust->name;
    h.phone = cust->phone;
    h.total = final_total;
    h.discount = raw - final_total;
    h.rush_fee = rush_fee;
    h.expected_date = expected;
    const std::string staff = text_of(body, "staff");
    h.staff = staff.empty() ? user : staff;
    req.pieces = std::move(pieces);
    req.own_piece_ids = std::move(uids);
    req.only_own_piece_photos = true;
    req.unknown_number_taken = true;
    req.before_transaction = before_transaction;
    // Named copies: a lambda may not capture structured bindings everywhere we build.
    const int64_t total = final_total;
    const std::string level_name = level;
    // Builds both the remembered answer and the returned one, so a replay says the same as the
    // first reply.
    const auto answer = [&](const std::string& oid) {
        return Json{
            {"ok", true}, {"oid", oid}, {"total", total}, {"discount", raw - total}, {"level", level_name}};
    };
    // The final number is known only inside the save, so the record is built in a callback. It
    // captures locals by reference, which holds because run_order_save is called from this same
    // function. Without a request id nothing is remembered.
    if (!request_id.empty())
        req.also_ops = [&](const std::string& oid) {
            return portal_neworder::remember_submit_ops(db, request_id, json_text(answer(oid)),
                                                        order_digest(body, user));
        };

    // req is moved from here; code after this point must read from saved or from the locals.
    const auto saved = order_save::run_order_save(db, std::move(req));
    if (!saved) {
        // The first two causes have a text meant for the phone. Anything else is logged in detail
        // and answered with a general message.
        if (saved.value.no_number) return fail(order_numbers::NEXT_ORDER_ID_FAILED_MSG);
        if (saved.value.refused) return fail(saved.value.error);
        platform::log_cause(spdlog::level::warn, "手機開單交易未完成", Clock::steady_now(),
                            "手機開單交易未完成: " + saved.value.error);
        return fail(TXN_FAILED);
    }
    return answer(saved.value.oid);
}

namespace {

// Submits of one request id under way: a duplicate that comes meanwhile waits
// for the first and answers what it answered. Entries live only while their
// submit runs, so the map holds at most one per request worker.
struct SubmitInFlight {
    // Set before the entry enters the map and left unchanged; waiters compare it with their own.
    std::string digest;
    // Written together with answer under the gate's mutex, so a waiter that sees it true can read
    // the answer.
    bool done = false;
    // Counts the requests that have begun to wait on this entry; it only rises and goes away with
    // the entry.
    int waiting = 0;
    std::string answer;
};

// One mutex and one condition variable serve all ids. Any finished submit wakes every waiter, and
// each goes back to sleep unless its own entry is done.
struct SubmitGate {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::shared_ptr<SubmitInFlight>> running;
};

SubmitGate& submit_gate() {
    // Never destroyed: request threads may still leave it at exit.
    static SubmitGate* g = new SubmitGate;
    return *g;
}

// The remembered answer of `request_id` when it saved this same order; a
// refusal naming the saved order when it saved another (answering its
// success would tell the phone an order was saved that was not); else a new
// submit that remembers its answer when it saves.
std::string remembered_or_new(DatabaseManager& db, const Json& body, const std::string& user,
                              const std::function<void()>& before_transaction, const std::string& request_id,
                              const std::string& digest) {
    const auto known = portal_neworder::remembered_submit(db, request_id);
    if (!known) {
        // Unknown whether it was saved before: saving again might make a second order.
        platform::log_cause(spdlog::level::err, "手機開單送出紀錄讀取失敗", Clock::steady_now(),
                            "手機開單送出紀錄讀取失敗: " + known.message);
        return json_text(fail(TXN_FAILED));
    }
    // No record means this id has saved no order yet, which includes an earlier attempt that was
    // refused, so the phone may correct the form and send it again under the same id.
    if (!known.value) return json_text(no_submit(db, body, user, before_transaction, request_id));
    // An answer kept before digests were: as it was answered then.
    if (known.value->order_digest.empty() || known.value->order_digest == digest) return known.value->answer;
    const std::string oid = oid_of_answer(known.value->answer);
    platform::log_cause(spdlog::level::warn, "手機開單同一表單送出不同內容,已拒絕", Clock::steady_now());
    return json_text(fail("建單失敗：此表單已建立單號 " + oid + "，本次送出的內容不同 (未扣款、未建單)"));
}

}  // namespace

// Joins an in-memory gate, for duplicates arriving together, with the stored record, for those
// arriving later. Returns finished JSON text so that a replay is sent exactly as stored.
std::string submit_once(DatabaseManager& db, const Json& body, const std::string& user,
                        const std::string& request_id, const std::function<void()>& before_transaction) {
    SubmitGate& g = submit_gate();
    // Computed before the lock is taken, so hashing one large order does not hold up the others.
    const std::string digest = order_digest(body, user);
    std::shared_ptr<SubmitInFlight> mine;
    {
        std::unique_lock lk(g.mu);
        // Looped because several different orders may wait under one id: when the first ends, one
        // waiter registers itself, and the next must find that entry and wait again.
        for (;;) {
            const auto it = g.running.find(request_id);
            if (it == g.running.end()) break;
            // A copy of the pointer keeps the entry alive, since its owner erases it from the map
            // before this thread wakes.
            const std::shared_ptr<SubmitInFlight> first = it->second;
            ++first->waiting;
            // Releases the mutex while asleep, which the owner needs in order to store its answer.
            g.cv.wait(lk, [&] { return first->done; });
            // The duplicate gets the first one's answer even if that was a failure; it does not
            // try the save itself.
            if (first->digest == digest) return first->answer;
            // Another order under the same id: judged against what that one saved.
        }
        mine = std::make_shared<SubmitInFlight>();
        mine->digest = digest;
        // Still under the lock that found the id free, so two threads cannot both become its
        // owner.
        g.running.emplace(request_id, mine);
    }
    std::string answer;
    try {
        // Runs without the lock, so submits with other ids proceed during the database work.
        answer = remembered_or_new(db, body, user, before_transaction, request_id, digest);
    } catch (const std::exception& e) {
        platform::log_cause(spdlog::level::err, "手機開單失敗", Clock::steady_now(),
                            std::string("手機開單失敗: ") + e.what());
        // Turned into an answer rather than passed on, so that the entry below is still released;
        // otherwise waiters would sleep on and the id would stay blocked.
        answer = json_text(fail(std::string("建單失敗: ") + e.what()));
    }
    {
        // Answer, done flag and removal change together, so a woken waiter with a different order
        // finds the id free and goes on to check the stored record.
        std::lock_guard lk(g.mu);
        mine->done = true;
        mine->answer = answer;
        g.running.erase(request_id);
    }
    g.cv.notify_all();
    return answer;
}

// 0 when no submit runs under this id, and also when one runs with nobody waiting; the running one
// is not counted.
int submits_waiting(const std::string& request_id) {
    SubmitGate& g = submit_gate();
    std::lock_guard lk(g.mu);
    const auto it = g.running.find(request_id);
    return it == g.running.end() ? 0 : it->second->waiting;
}

void api_no_submit(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    try {
        if (!request_text_ok(req)) return json(res, fail(NOT_UTF8));
        const auto body = body_json(req);
        if (!body) return json(res, fail("建單失敗: 格式錯誤"));
        DatabaseManager& db = *ctx.db;
        const std::string request_id = text_of(*body, "request_id");
        // A page opened before request ids were sent still saves, without replay.
        if (request_id.empty()) return json(res, no_submit(db, *body, session_user(ctx, req)));
        // Checked before the id is used as a key in the gate or in the stored records.
        if (!portal_neworder::is_request_id(request_id)) return json(res, fail("建單失敗: 格式錯誤"));
        res.status = 200;
        // The text is already serialised, so it bypasses the json helper, which would encode it a
        // second time.
        res.set_content(submit_once(db, *body, session_user(ctx, req), request_id),
                        "application/json; charset=utf-8");
    } catch (const std::exception& e) {
        platform::log_cause(spdlog::level::err, "手機開單失敗", Clock::steady_now(),
                            std::string("手機開單失敗: ") + e.what());
        json(res, fail(std::string("建單失敗: ") + e.what()));
    }
}

}  // namespace tw::net::portal
