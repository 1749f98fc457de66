/*
 * Turns a report request into a spreadsheet file. The view name picks a builder, which runs its
 * queries, sums the figures while filling rows and returns SheetDef values; write_sheet then lays
 * each one out in a common frame of title, stamp, headings, data and totals. The profit and loss
 * view skips SheetDef and writes its cells through write_pl. Styles has to be built on the same
 * Writer before a cell is written, because cells refer to the ids it got there. Totals are
 * finished numbers, not spreadsheet formulas, so editing a cell later leaves them unchanged.
 */
#include "store/report_export.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "sheet/styled_export.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/report_queries.h"
#include "store/void_archive.h"

namespace tw::reports {
namespace {

// A workbook holds what its reads gave, as it always has; a failed read is logged.
template <typename T>
T read_logged(Result<T> r, std::string_view what) {
    // The value is handed on after a failure too, so the builders need no error branch and work
    // with whatever the failed result holds.
    if (!r) spdlog::error("匯出報表:{}讀取失敗: {}", what, r.message);
    return std::move(r.value);
}

using sheet::Align;
using sheet::Style;
using sheet::Writer;

// Dates are compared as text. The suffix keeps the last day in: "2024-05-31 18:20" sorts after
// "2024-05-31" but before "2024-05-31 23:59:59". Takes two parameters, start then end, as range()
// supplies them.
constexpr std::string_view RANGE_SQL = "date >= ? AND date <= ? || ' 23:59:59'";
// An order counts as unpaid with its whole total when the method is NULL, empty or the unpaid
// word; otherwise it adds 0 to the sum.
constexpr std::string_view UNPAID_CASE =
    "CASE WHEN payment_method IS NULL OR payment_method = '' OR payment_method = '未付' THEN total ELSE 0 "
    "END";

// The values index Styles::col, so a new one needs a larger array and a place in the constructor's
// loop.
enum class Col { centred, left, number, money, percent };
// Indexes Styles::tot under the same rule as Col and its array.
enum class Tot { text, text_left, number, money, percent };
using Cell = std::variant<std::monostate, int64_t, double, std::string>;

// `heading` is a bare pointer and must outlive the sheet definition; the builders pass literals.
// `style` serves both as the column's default and as the style of its data cells.
struct Column {
    const char* heading;
    double width;
    Col style;
};
// Carries its own style because a totals cell may differ from its column, such as a text count
// under a left-aligned or money column.
struct TotalCell {
    Cell value;
    Tot style;
};
// Filled by a builder, read by write_sheet. `cols` must not be empty, and `stamp_last` must be
// less than `range_first`, or the two merged areas of row 2 would overlap. An empty `range_text`
// is replaced by the requested period before writing.
struct SheetDef {
    std::string name, title;
    std::vector<Column> cols;
    uint16_t stamp_last = 0;   // the time stamp over A..this column
    uint16_t range_first = 0;  // the range from this column to the last
    std::string range_text;
    bool stripes = false;
    std::vector<std::vector<Cell>> rows;
    std::vector<TotalCell> totals;
    std::optional<std::size_t> totals_after;  // rows the totals row counts; a placeholder counts as none
};

// Shared by data and total cells so that both show figures alike. The percent format expects a
// fraction: 0.25 appears as 25.00%.
const char* num_format(Col c) {
    switch (c) {
        case Col::number:
            return "#,##0";
        case Col::money:
            return "_-$* #,##0_-";
        case Col::percent:
            return "0.00%";
        default:
            return "";
    }
}

// Registers each style once with the writer and keeps the ids, which the of() overloads look up by
// enum value. The ids belong to that writer and mean nothing to another.
class Styles {
public:
    Styles(Writer& w, const std::string& base_color) {
        // A theme colour that cannot be read leaves the bands in the default blue.
        const uint32_t base = sheet::parse_hex(base_color) ? sheet::tint_rgb(base_color, 0.0) : 0x3B8ED0;
        const uint32_t total = sheet::tint_rgb(base_color, 0.85);
        const uint32_t stripe = sheet::tint_rgb(base_color, 0.93);
        const sheet::BandStyles bands = sheet::band_styles(base);
        title = w.style(bands.title);
        stamp = w.style(bands.stamp);
        head = w.style(bands.head);
        // A value left out of this list would keep its value-initialised id in `col`, so its cells
        // would get the wrong style.
        for (Col c : {Col::centred, Col::left, Col::number, Col::money, Col::percent}) {
            Style s;
            s.border = true;
            s.vcenter = true;
            s.align = c == Col::centred ? Align::center : c == Col::left ? Align::left : Align::right;
            s.num_format = num_format(c);
            col[static_cast<int>(c)] = w.style(s);
        }
        // Figures reuse the number formats of the data columns; the bold face and the fill set the
        // totals row apart.
        for (Tot c : {Tot::text, Tot::text_left, Tot::number, Tot::money, Tot::percent}) {
            Style s;
            s.bold = true;
            s.color = 0x000000;
            s.fill = total;
            s.border = true;
            s.vcenter = true;
            s.align = c == Tot::text ? Align::center : c == Tot::text_left ? Align::left : Align::right;
            s.num_format = c == Tot::number    ? num_format(Col::number)
                           : c == Tot::money   ? num_format(Col::money)
                           : c == Tot::percent ? num_format(Col::percent)
                                               : "";
            tot[static_cast<int>(c)] = w.style(s);
        }
        // The stripes set a fill and nothing else: they are laid over the data cells as
        // conditional formats, so borders and number formats come from the cell's own style.
        Style ev;
        ev.fill = stripe;
        even = w.style(ev);
        Style od;
        od.fill = 0xFFFFFF;
        odd = w.style(od);
    }
    Writer::StyleId of(Col c) const { return col[static_cast<int>(c)]; }
    Writer::StyleId of(Tot c) const { return tot[static_cast<int>(c)]; }
    Writer::StyleId title, stamp, head, even, odd;

private:
    Writer::StyleId col[5]{};
    Writer::StyleId tot[5]{};
};

// Picks the writer call by the type the cell holds. An empty string is treated like no value: data
// rows write nothing there and the column's default style shows, while the totals row asks for a
// styled blank so that its fill and border run on without gaps. Integers go out as double, which
// is exact up to 2^53.
void put(Writer& w, uint32_t r, uint16_t c, const Cell& v, Writer::StyleId st, bool blank_empty) {
    if (const auto* i = std::get_if<int64_t>(&v)) {
        w.number(r, c, static_cast<double>(*i), st);
    } else if (const auto* d = std::get_if<double>(&v)) {
        w.number(r, c, *d, st);
    } else if (const auto* t = std::get_if<std::string>(&v); t && !t->empty()) {
        w.text(r, c, *t, st);
    } else if (blank_empty) {
        w.blank(r, c, st);
    }
}

std::string stamp_now() {
    return format_local(Clock::now(), "%Y-%m-%d %H:%M");
}

// Rows count from 0 here: title on 0 and 1, stamp and period on 2, row 3 empty, headings on 4,
// data from 5. The freeze, the stripes and the totals row rely on these numbers, so they have to
// move together.
void write_sheet(Writer& w, const Styles& st, const SheetDef& d) {
    // With no columns the subtraction would wrap around to the largest index, hence the need for
    // at least one.
    const auto last = static_cast<uint16_t>(d.cols.size() - 1);
    w.add_sheet(d.name);
    for (uint16_t c = 0; c <= last; ++c) w.columns(c, c, d.cols[c].width, st.of(d.cols[c].style));
    w.merge(0, 0, 1, last, d.title, st.title);
    w.merge(2, 0, 2, d.stamp_last, "產出時間: " + stamp_now(), st.stamp);
    w.merge(2, d.range_first, 2, last, d.range_text, st.stamp);
    for (uint16_t c = 0; c <= last; ++c) w.text(4, c, d.cols[c].heading, st.head);
    uint32_t r = 5;
    for (const auto& row : d.rows) {
        // A row may be shorter than the column list, as the placeholder of scan_sheets is; cells
        // beyond the last column are dropped.
        for (uint16_t c = 0; c <= last && c < row.size(); ++c)
            put(w, r, c, row[c], st.of(d.cols[c].style), false);
        ++r;
    }
    w.freeze(5, 0);
    // Without rows the end row would be 4, above the first data row, so the stripes are skipped.
    if (d.stripes && !d.rows.empty()) {
        const auto end_row = static_cast<uint32_t>(4 + d.rows.size());
        // ROW() counts from 1, so the first data row, index 5, is row 6 and takes the tinted
        // stripe. Being a formula, the pattern stays alternating after the user sorts the rows.
        w.conditional_formula(5, 0, end_row, last, "=MOD(ROW(),2)=0", st.even);
        w.conditional_formula(5, 0, end_row, last, "=MOD(ROW(),2)=1", st.odd);
    }
    if (d.totals.empty()) return;
    // Two empty rows after the data (row n + 8 as the spreadsheet counts).
    const auto total_row = static_cast<uint32_t>(d.totals_after.value_or(d.rows.size()) + 7);
    // Cells past the end of `totals` are not written, so a builder that wants the band across the
    // full width has to pad with empty cells.
    for (uint16_t c = 0; c <= last && c < d.totals.size(); ++c)
        put(w, total_row, c, d.totals[c].value, st.of(d.totals[c].style), true);
}

std::string range_text(const WorkbookRequest& q) {
    return "資料區間: " + q.start + " ~ " + q.end;
}

// The order must match the placeholders: start first, then end.
Params range(const WorkbookRequest& q) {
    return {q.start, q.end};
}

std::string count_text(std::size_t n, const char* unit) {
    return "共 " + format_thousands(static_cast<int64_t>(n)) + " " + unit;
}

// ---- the views ----

std::vector<SheetDef> dashboard_sheets(DatabaseManager& db, const WorkbookRequest& q) {
    struct Day {
        int64_t count = 0, total = 0, unpaid = 0, cash = 0, wallet = 0;
    };
    // Three reads meet here, keyed by day text. A day with wallet movements but no orders still
    // gets its row, with zeros elsewhere, and ISO dates leave the map in calendar order. A day
    // absent from all three reads has no row.
    std::map<std::string, Day> days;
    for (const Row& r : db.fetch_or_empty("SELECT substr(date, 1, 10) AS d, COUNT(oid), SUM(total), SUM(" +
                                              std::string(UNPAID_CASE) + ") FROM orders WHERE " +
                                              std::string(RANGE_SQL) + " GROUP BY d",
                                          range(q))) {
        Day& d = days[r[0].as_text()];
        d.count = safe_int(r[1]);
        d.total = safe_int(r[2]);
        d.unpaid = safe_int(r[3]);
    }
    // The keys have to be ten-character days like those of the other two queries, or one day would
    // split into two rows.
    for (const auto& [day, v] : read_logged(ledger::paid_cash_daily(db, q.start, q.end), "實收"))
        days[day].cash = v;
    for (const Row& r :
         db.fetch_or_empty("SELECT substr(date, 1, 10) AS d, SUM(amount) FROM transaction_logs WHERE " +
                               std::string(RANGE_SQL) + " AND " + wallet_cash_sql() + " GROUP BY d",
                           range(q)))
        days[r[0].as_text()].wallet = safe_int(r[1]);

    SheetDef d;
    d.name = "每日營運與現金流總表";
    d.title = "《 每日營運與現金流總表 》";
    d.cols = {{"日期", 18, Col::centred},        {"接單筆數", 14, Col::number},
              {"總應收產值", 18, Col::money},    {"已結帳實收", 18, Col::money},
              {"待收尾款", 18, Col::money},      {"當日淨儲值入帳", 18, Col::money},
              {"當日真實現金流", 18, Col::money}};
    d.stamp_last = 3;
    d.range_first = 4;
    d.stripes = true;
    int64_t sum[6] = {};
    for (const auto& [day, v] : days) {
        // The order is that of the columns after the date, and `sum` uses the same index. The last
        // figure is derived: 300 settled plus 500 net top-up gives 800 of cash flow, while the
        // unpaid amount stays out of it.
        const int64_t vals[6] = {v.count, v.total, v.cash, v.unpaid, v.wallet, v.cash + v.wallet};
        std::vector<Cell> row{day};
        for (int i = 0; i < 6; ++i) {
            row.emplace_back(vals[i]);
            sum[i] += vals[i];
        }
        d.rows.push_back(std::move(row));
    }
    d.totals = {{std::string("【期間總計】"), Tot::text}, {sum[0], Tot::number}};
    // Starts at 1 because the order count at 0 was added above with a plain number format.
    for (int i = 1; i < 6; ++i) d.totals.push_back({sum[i], Tot::money});
    return {std::move(d)};
}

// Gives one sheet of orders and, when the period has wallet movements, a second one for them.
std::vector<SheetDef> income_sheets(DatabaseManager& db, const WorkbookRequest& q) {
    SheetDef d;
    d.name = "洗滌業績明細表";
    d.title = "《 洗滌業績明細表 》";
    d.cols = {{"銷售單號", 20, Col::centred}, {"送件日期", 20, Col::centred}, {"顧客資訊", 22, Col::left},
              {"經手人員", 22, Col::left},    {"洗滌原價", 16, Col::money},   {"折讓金額", 16, Col::money},
              {"應收總額", 16, Col::money},   {"付款方式", 20, Col::centred}, {"單據狀態", 20, Col::centred}};
    d.stamp_last = 3;
    d.range_first = 6;
    d.stripes = true;
    int64_t gross = 0, off = 0, net = 0;
    // The item sum is a subquery rather than a join, so an order stays one row however many items
    // it has, and one without items is listed with 0.
    for (const Row& r : db.fetch_or_empty(
             "SELECT o.oid, o.date, o.cust_name, o.staff, "
             "IFNULL((SELECT SUM(i.subtotal) FROM order_items i WHERE i.oid = o.oid), 0), o.total, "
             "o.payment_method, o.status FROM orders o WHERE o.date >= ? AND o.date <= ? || ' 23:59:59' "
             "ORDER BY o.date, o.oid",
             range(q))) {
        const int64_t lines = safe_int(r[4]), total = safe_int(r[5]);
        // Items of 500 against a total of 450 give a discount of 50. A total above the item sum
        // gives 0, not a negative discount, so gross less discounts can then differ from the net
        // total.
        const int64_t discount = lines > total ? lines - total : 0;
        std::string pm = r[6].as_text();
        if (pm.empty()) pm = "未付";
        // Sixteen characters keep date and time to the minute; a shorter text is taken whole.
        d.rows.push_back({r[0].as_text(), r[1].as_text().substr(0, 16), r[2].as_text(), r[3].as_text(), lines,
                          discount, total, pm, r[7].as_text()});
        gross += lines;
        off += discount;
        net += total;
    }
    d.totals = {{std::string("【期間總計】"), Tot::text},
                {{}, Tot::text},
                {count_text(d.rows.size(), "筆單"), Tot::text_left},
                {{}, Tot::text},
                {gross, Tot::money},
                {off, Tot::money},
                {net, Tot::money},
                {{}, Tot::text},
                {{}, Tot::text}};
    // `d` has been moved from after this line, so its totals and row count must be set before it.
    std::vector<SheetDef> out{std::move(d)};

    // The left join keeps movements whose customer no longer exists. The last column marks with 1
    // what wallet_cash_sql counts as cash, so the rule stays in one place; the id settles the
    // order of movements with equal times.
    const Rows wallet = db.fetch_or_empty(
        "SELECT t.date, c.name, c.phone, t.trans_type, t.amount, t.balance_after, t.note, CASE WHEN " +
            wallet_cash_sql("t") +
            " THEN 1 ELSE 0 END FROM transaction_logs t LEFT JOIN customers c ON c.id = t.cust_id "
            "WHERE t.date >= ? AND t.date <= ? || ' 23:59:59' ORDER BY t.date, t.id",
        range(q));
    if (wallet.empty()) return out;
    SheetDef w;
    w.name = "會員儲值明細表";
    w.title = "《 會員儲值帳戶異動明細 》";
    w.cols = {{"交易日期", 20, Col::centred}, {"顧客資訊", 35, Col::left},    {"交易類型", 20, Col::centred},
              {"異動金額", 18, Col::money},   {"異動後餘額", 18, Col::money}, {"備註說明", 35, Col::left}};
    w.stamp_last = 2;
    w.range_first = 3;
    w.stripes = true;
    int64_t cash = 0;
    for (const Row& r : wallet) {
        const std::string name = r[1].as_text();
        const int64_t amount = safe_int(r[4]);
        w.rows.push_back({r[0].as_text().substr(0, 16),
                          name.empty() ? std::string("無資料") : name + " / " + r[2].as_text(),
                          r[3].as_text(), amount, safe_int(r[5]), r[6].as_text()});
        // All movements are listed, but the total takes in the marked ones alone. A marked 1000
        // and an unmarked 100 make 1000, so the total need not equal the sum of the column, which
        // the note in the last totals cell explains.
        if (safe_int(r[7]) == 1) cash += amount;
    }
    w.totals = {
        {std::string("【期間真實現金流淨額】"), Tot::text},
        {count_text(w.rows.size(), "筆異動"), Tot::text_left},
        {{}, Tot::text},
        {cash, Tot::money},
        {{}, Tot::text},
        {std::string("(僅計算實收現金:儲值入金、櫃台退款及其沖銷;不含儲值贈送與帳務更正)"), Tot::text_left}};
    out.push_back(std::move(w));
    return out;
}

std::vector<SheetDef> pay_sheets(DatabaseManager& db, const WorkbookRequest& q) {
    const PaySummary p = read_logged(pay_summary_data(db, q.start, q.end), "付款方式");
    std::vector<PayLine> lines = p.rows;
    // Top-ups go behind the order lines, and the loop below tells them apart by that position.
    if (p.topup_count != 0 || p.topup_sum != 0) lines.push_back({"會員儲值入帳", p.topup_count, p.topup_sum});
    // The base for the shares is what orders brought in: unpaid orders and top-ups stay out. With
    // 300 in cash, 100 by card and 200 unpaid the base is 400, and the shares are 75%, 25% and 0%.
    int64_t base = 0;
    for (const PayLine& l : p.rows)
        if (l.method != UNPAID) base += l.amount;
    SheetDef d;
    d.name = "付款方式彙總";
    d.title = "《 付款方式彙總表 》";
    d.cols = {{"付款方式", 24, Col::centred},
              {"筆數", 12, Col::number},
              {"金額", 18, Col::money},
              {"佔訂單收款比", 16, Col::percent}};
    d.stamp_last = 1;
    d.range_first = 2;
    int64_t count = 0, amount = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const PayLine& l = lines[i];
        // Tested by index, not by name, so a top-up line gets a share of 0 whatever its label.
        const bool order_line = i < p.rows.size() && l.method != UNPAID;
        const double share =
            order_line && base > 0 ? static_cast<double>(l.amount) / static_cast<double>(base) : 0.0;
        d.rows.push_back({l.method, l.count, l.amount, share});
        // Count and amount run over all lines, unpaid and top-up included, so the amount in the
        // totals row can be larger than the base of the shares.
        count += l.count;
        amount += l.amount;
    }
    // Taken before the placeholder is added. With no lines it is 0, so the totals row lands on
    // index 7, two below the placeholder on index 5.
    d.totals_after = d.rows.size();
    if (d.rows.empty()) d.rows.push_back({std::string("(無資料)"), int64_t{0}, int64_t{0}, 0.0});
    d.totals = {
        {std::string("【合計】"), Tot::text}, {count, Tot::number}, {amount, Tot::money}, {{}, Tot::text}};
    return {std::move(d)};
}

std::vector<SheetDef> scan_sheets(DatabaseManager& db, const WorkbookRequest& q) {
    SheetDef d;
    d.name = "掃碼交易對帳";
    d.title = "《 掃碼交易對帳表 》";
    d.cols = {{"時間", 20, Col::centred}, {"訂單", 18, Col::centred}, {"平台", 12, Col::centred},
              {"金額", 12, Col::money},   {"狀態", 18, Col::centred}, {"交易序號", 24, Col::centred},
              {"訊息", 40, Col::centred}};
    d.stamp_last = 2;
    d.range_first = 3;
    int64_t ok = 0, refunded = 0;
    for (const ScanRecord& r : read_logged(scan_data(db, q.start, q.end), "掃碼交易")) {
        // A status without a label in the request is shown as stored, an empty one as "?".
        std::string label = r.status.empty() ? std::string("?") : r.status;
        if (const auto it = q.scan_labels.find(r.status); it != q.scan_labels.end()) label = it->second;
        // Both subtotals go by the words in the final label, not by the status code. Labels in the
        // request must keep these words, or their amounts drop out of the subtotals.
        if (label.find("收款成功") != std::string::npos) ok += r.amount;
        if (label.find("已退款") != std::string::npos) refunded += r.amount;
        // The message is cut at its first line break to keep the row to one line; without a break
        // the whole text is used.
        d.rows.push_back({r.timestamp, r.oids, r.pm_type, r.amount, label, r.api_order_id,
                          r.message.substr(0, r.message.find('\n'))});
    }
    if (d.rows.empty())
        d.rows.push_back({std::string("(期間無掃碼交易)"), std::string(), std::string(), int64_t{0}});
    d.totals = {{std::string("【小計】"), Tot::text},
                {"收款成功 $" + format_thousands(ok), Tot::text_left},
                {"退款 $" + format_thousands(refunded), Tot::text_left}};
    // Pads the three cells to the seven columns so the band reaches the last one.
    for (int i = 0; i < 4; ++i) d.totals.push_back({{}, Tot::text_left});
    return {std::move(d)};
}

std::vector<SheetDef> item_sheets(DatabaseManager& db, const WorkbookRequest& q) {
    std::vector<ItemGroup> groups = read_logged(item_groups(db, q.start, q.end), "服務項目");
    // Largest value first, which the rank column then numbers; groups of equal value keep the
    // order in which they were read.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ItemGroup& a, const ItemGroup& b) { return a.subtotal > b.subtotal; });
    // The sums need a pass of their own, since each row's share is measured against the finished
    // whole.
    int64_t pieces = 0, value = 0;
    for (const ItemGroup& g : groups) {
        pieces += g.qty;
        value += g.subtotal;
    }
    // A whole of 0 gives 0 rather than a division by zero; otherwise 3 pieces of 12 give 0.25.
    auto share = [](int64_t part, int64_t whole) {
        return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
    };
    SheetDef d;
    d.name = "ABC 存貨與產值分析表";
    d.title = "《 ABC 存貨與產值佔比分析表 》";
    d.cols = {{"銷售排名", 12, Col::centred},     {"洗滌項目名稱", 22, Col::left},
              {"總處理件數", 15, Col::number},    {"創造產值(原價)", 18, Col::money},
              {"佔總件數比例", 18, Col::percent}, {"佔總產值比例", 18, Col::percent}};
    d.stamp_last = 3;
    d.range_first = 4;
    d.stripes = true;
    int64_t rank = 0;
    for (const ItemGroup& g : groups)
        d.rows.push_back({++rank, g.item, g.qty, g.subtotal, share(g.qty, pieces), share(g.subtotal, value)});
    // The two shares in the totals row are the constant 1.0, not a sum of the column, so
    // floating-point remainders cannot show.
    d.totals = {{std::string("【期間總計】"), Tot::text},
                {{}, Tot::text},
                {pieces, Tot::number},
                {value, Tot::money},
                {1.0, Tot::percent},
                {1.0, Tot::percent}};
    return {std::move(d)};
}

std::vector<SheetDef> rank_sheets(DatabaseManager& db, const WorkbookRequest& q) {
    SheetDef d;
    d.name = "顧客排行表";
    d.title = "《 VIP RFM 會員價值分析表 》";
    d.cols = {{"排名", 15, Col::centred},     {"顧客姓名", 20, Col::left},
              {"聯絡電話", 18, Col::centred}, {"最近一次消費日", 15, Col::centred},
              {"消費次數", 12, Col::number},  {"累積應收總額", 18, Col::money},
              {"平均客單價", 18, Col::money}};
    d.stamp_last = 3;
    d.range_first = 4;
    d.stripes = true;
    int64_t rank = 0, orders = 0, sum = 0;
    // Grouped by the name text as the view groups; the phone is the
    // greatest among the customers bearing that name.
    for (const Row& r : db.fetch_or_empty(
             "SELECT g.n, g.c, g.t, g.last, IFNULL((SELECT MAX(phone) FROM customers WHERE name = g.n), '') "
             "FROM (SELECT IFNULL(cust_name, '') AS n, COUNT(oid) AS c, SUM(total) AS t, MAX(date) AS last "
             "FROM orders WHERE " +
                 std::string(RANGE_SQL) + " GROUP BY IFNULL(cust_name, '')) g ORDER BY g.t DESC",
             range(q))) {
        // COUNT(oid) skips NULL ids, so a group can count 0 and the average needs its guard. The
        // division drops the fraction: 1000 over 3 orders gives 333.
        const int64_t c = safe_int(r[1]), t = safe_int(r[2]);
        d.rows.push_back({++rank, r[0].as_text(), r[4].as_text(), r[3].as_text().substr(0, 10), c, t,
                          c > 0 ? t / c : int64_t{0}});
        orders += c;
        sum += t;
    }
    // The overall average is weighted by orders. One customer with 900 in 3 orders and another
    // with 100 in 1 give 1000 / 4 = 250, not 200, the mean of their averages.
    d.totals = {{std::string("【期間總計】"), Tot::text},
                {count_text(d.rows.size(), "人"), Tot::text_left},
                {{}, Tot::text},
                {{}, Tot::text},
                {orders, Tot::number},
                {sum, Tot::money},
                {orders > 0 ? sum / orders : int64_t{0}, Tot::money}};
    return {std::move(d)};
}

std::vector<SheetDef> void_sheets(DatabaseManager& db, const WorkbookRequest& q) {
    // A keyword replaces the period: both dates are then left out of the search, and the sheet's
    // range text says so.
    const bool by_kw = !q.void_keyword.empty();
    // Every entry the view's search matches, not only the 300 it lists.
    const auto rows = by_kw ? void_archive::voided_orders(db, std::nullopt, std::nullopt, q.void_keyword, -1)
                            : void_archive::voided_orders(db, q.start, q.end, "", -1);
    SheetDef d;
    d.name = "作廢訂單紀錄";
    d.title = "《 作廢訂單紀錄 》";
    d.cols = {{"刪除時間", 20, Col::centred}, {"單號", 18, Col::centred},     {"顧客姓名", 16, Col::left},
              {"電話", 16, Col::centred},     {"開單日", 20, Col::centred},   {"件數", 10, Col::number},
              {"應收總額", 14, Col::money},   {"付款方式", 14, Col::centred}, {"刪除人員", 14, Col::centred},
              {"刪除原因", 24, Col::left},    {"還原紀錄", 30, Col::left}};
    d.stamp_last = 3;
    d.range_first = 7;
    // Set here for both cases, so write_report_workbook finds it filled and does not put the
    // period over a keyword search.
    d.range_text = by_kw ? "關鍵字: " + q.void_keyword + "(不限日期)" : range_text(q);
    d.stripes = true;
    int64_t sum = 0;
    for (const auto& v : rows) {
        d.rows.push_back({v.voided_at, v.oid, v.cust_name, v.phone, v.order_date, v.item_count, v.total,
                          v.payment_method.empty() ? std::string("未收款") : v.payment_method,
                          v.operator_name.empty() ? std::string("(未記名)") : v.operator_name, v.reason,
                          v.restored_at.empty() ? std::string() : v.restored_at + " 由 " + v.restored_by});
        // Restored orders are in the list too and add to the sum like the others.
        sum += v.total;
    }
    d.totals = {{std::string("【期間總計】"), Tot::text},
                {"共 " + std::to_string(rows.size()) + " 筆", Tot::text_left}};
    // Fills columns 2 to 10 of the eleven; index 6 is the amount column. Both numbers depend on
    // the column list above and must follow when a column is added or moved.
    for (int c = 2; c < 11; ++c)
        d.totals.push_back({c == 6 ? Cell{sum} : Cell{}, c == 6 ? Tot::money : Tot::text});
    return {std::move(d)};
}

// Has a layout of its own, as two tables share the sheet: three figures on rows 3 to 5, an empty
// row, then expense headings on row 7 and the categories from row 8.
void write_pl(DatabaseManager& db, Writer& w, const Styles& st, const WorkbookRequest& q) {
    const PlData pl = read_logged(pl_data(db, q.start, q.end), "損益");
    w.add_sheet("損益摘要");
    w.columns(0, 0, 24, st.of(Col::left));
    w.columns(1, 1, 18, st.of(Col::money));
    w.merge(0, 0, 1, 1, "《 損益摘要表 》", st.title);
    w.merge(2, 0, 2, 1, range_text(q) + "  (產出 " + stamp_now() + ")", st.stamp);
    const std::pair<const char*, int64_t> figures[] = {
        {"期間營收(現金)", pl.revenue}, {"期間支出", pl.total_expenses}, {"淨利", pl.profit()}};
    uint32_t r = 3;
    for (const auto& [label, v] : figures) {
        w.text(r, 0, label, st.of(Tot::text_left));
        w.number(r, 1, static_cast<double>(v), st.of(Tot::money));
        ++r;
    }
    // The row is fixed, not derived from `r`: a fourth figure would close the gap, and a fifth
    // would land on these headings.
    w.text(7, 0, "支出分類", st.head);
    w.text(7, 1, "金額", st.head);
    r = 8;
    for (const ExpenseGroup& g : pl.groups) {
        w.text(r, 0, g.category, st.of(Col::left));
        w.number(r, 1, static_cast<double>(g.sum), st.of(Col::money));
        ++r;
    }
    // `r` is still 8 here, so the placeholder takes the place of the first category.
    if (pl.groups.empty()) {
        w.text(r, 0, "(期間無支出)", st.of(Col::left));
        w.number(r, 1, 0, st.of(Col::money));
    }
    // Keeps the figures and the expense headings in view while the categories scroll.
    w.freeze(8, 0);
}

}  // namespace

// The keys have to match the view names tested in write_report_workbook; an unknown view gets the
// general name instead of an error.
std::string export_prefix(std::string_view view) {
    static const std::map<std::string_view, std::string> PREFIX = {
        {"dashboard", "營運總表"},  {"income", "業績與儲值對帳表"}, {"pay", "付款方式彙總表"},
        {"scan", "掃碼交易對帳表"}, {"pl", "損益摘要表"},           {"items", "品項銷售分析表"},
        {"rank", "顧客消費排行表"}, {"void", "作廢訂單紀錄"},
    };
    const auto it = PREFIX.find(view);
    return it == PREFIX.end() ? "匯出報表" : it->second;
}

// An unknown view returns before the Writer exists. "pl" passes the chain with no sheets, since
// write_pl does its own reading and writing once the styles are ready.
sheet::WriteOutcome write_report_workbook(DatabaseManager& db, const WorkbookRequest& q) {
    std::vector<SheetDef> sheets;
    if (q.view == "dashboard")
        sheets = dashboard_sheets(db, q);
    else if (q.view == "income")
        sheets = income_sheets(db, q);
    else if (q.view == "pay")
        sheets = pay_sheets(db, q);
    else if (q.view == "scan")
        sheets = scan_sheets(db, q);
    else if (q.view == "items")
        sheets = item_sheets(db, q);
    else if (q.view == "rank")
        sheets = rank_sheets(db, q);
    else if (q.view == "void")
        sheets = void_sheets(db, q);
    else if (q.view != "pl")
        return {false, false, "沒有這個報表: " + q.view};

    // The table views have finished their reads by now, so the writer gets complete definitions.
    Writer w(q.file);
    const Styles st(w, q.base_color);
    if (q.view == "pl") write_pl(db, w, st, q);
    for (SheetDef& d : sheets) {
        if (d.range_text.empty()) d.range_text = range_text(q);
        write_sheet(w, st, d);
    }
    // Failures that read_logged met are not part of this outcome; they show in the log.
    return w.save();
}

}  // namespace tw::reports
