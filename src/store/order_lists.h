#pragma once
// The reads behind the two order lists (pending and picked up): one page of
// orders under the staff's conditions, today's orders, the choices of the
// advanced filter. Every condition is bound as a parameter.
#include <cstdint>
#include <string>
#include <vector>

#include "store/ledger.h"
#include "store/orders.h"
#include "store/result.h"
#include "store/sql_value.h"

namespace tw {
class DatabaseManager;
}

namespace tw::order_lists {

enum class ListKind {
    pending,    // by drop-off day, in number order
    picked_up,  // by pickup time
};

// Where the page read last began and ended. The next, the previous or the
// same page is read from its keys instead of counting rows off from the
// start; it serves only while the conditions and the count are the same.
struct PageAnchor {
    int page = 0;  // 0: none
    int64_t total_items = 0;
    std::string conditions;
    Value first_oid, first_time;  // time: pickup time, picked-up list only
    Value last_oid, last_time;
};

struct ListQuery {
    ListKind kind = ListKind::pending;
    std::string keyword;     // part of the number, name or phone
    std::string date_start;  // "YYYY-MM-DD", empty for open
    std::string date_end;
    std::string min_amount;  // as typed; empty for none
    std::string max_amount;
    std::vector<std::string> services;  // orders holding any of these items
    bool overdue_only = false;          // pending: expected pickup day before today
    bool not_ready_only = false;        // pending: not marked ready
    int page = 1;
    int per_page = 50;
    bool last_page = false;  // land on the last page (a new search)
    PageAnchor anchor;       // of the page shown, when there is one
};
// One order as its row shows it, with its place in the payment ledger read
// in the same statement: a tick keeps its mark, and a delete or return of
// the ticked order checks that it still stands there.
struct ListRow : orders::OrderRow {
    int64_t ledger = 0;  // as ledger::order_marks reads it
    ledger::OrderMark mark() const { return {ledger, status, total, storage_fee, payment_method}; }
};

struct ListPage {
    std::vector<ListRow> rows;
    int64_t total_items = 0;
    int page = 1;
    int total_pages = 1;
    PageAnchor anchor;  // of this page, for the read of the next one
};
// A read that fails reads as no orders.
ListPage read_list_page(DatabaseManager& db, const ListQuery& q);
// The orders that exist among `oids`, in the order asked, as a list shows
// them; not ok when the read failed.
Result<std::vector<ListRow>> read_list_rows(DatabaseManager& db, const std::vector<std::string>& oids);

struct TodayRow {
    std::string oid, cust_name;
    int64_t pieces = 0;
    int64_t total = 0;
    std::string payment_method, status;
};
// Orders taken in on `day` ("YYYY-MM-DD"), highest number first.
std::vector<TodayRow> todays_orders(DatabaseManager& db, const std::string& day);

struct ServiceChoice {
    std::string name, category;  // category: one of FilterChoices::categories
};
struct FilterChoices {
    std::vector<std::string> categories;  // in rank order, with the fallback "未分類"
    std::vector<ServiceChoice> services;
};
FilterChoices filter_choices(DatabaseManager& db);

}  // namespace tw::order_lists
