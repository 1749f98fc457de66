#pragma once
// The customer's receipt: drawn as one image per page, previewed on the
// settings page and printed page by page through the print backend.
#include <QImage>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/receipt_html.h"
#include "store/settings_file.h"

namespace tw::platform {
class PrintBackend;
}

namespace tw::shell {

using platform::PrintBackend;

// One order as the order page hands it over; every value is text. A missing
// value prints its stand-in ("PREVIEW", today, "預覽顧客", "0", "1/1").
struct ReceiptData {
    std::optional<std::string> oid;
    std::optional<std::string> date;
    std::optional<std::string> expected_date;
    std::optional<std::string> cust;
    std::optional<std::string> cust_tags;
    std::optional<std::string> total;
    std::optional<std::string> pay_info;
    std::optional<std::string> page_info;
    // Receipt lines: maps {name, method, color, pattern, price, qty, subtotal,
    // summary (or item_tags)} or lists of seven values.
    Json items = Json::array();
    // The lines the total block is counted from, when a page shows only a
    // slice of the order; empty means `items`.
    std::optional<Json> all_items;
};

// A receipt line read with its defaults.
struct ReceiptLine {
    std::string name, method, color, pattern;
    std::string price = "0", qty = "1", subtotal = "0", summary;
};
// The readable lines of a record (short lists skipped).
std::vector<ReceiptLine> receipt_lines(const Json& items);

QImage create_receipt_image(const Json& settings, const ReceiptData& data, bool is_preview = false,
                            double scale = 6.0);
QImage generate_preview_image(const Json& settings, const std::optional<ReceiptData>& data = std::nullopt);

// Extra lines (原價/折扣 or 加收) and the total line.
std::pair<std::vector<std::string>, std::string> build_receipt_total_block(
    const std::vector<std::string>& item_subtotals, const std::string& final_total, long long count,
    bool show_qty = true);

// Store lines of the receipt foot, shared with the phone's web receipt.
using receipt::build_store_info_lines;

// Printer dots for a width in mm: rounded, held to the printable width when
// that is positive, at least 1; without a usable width or dpi, the printable
// width (at least 1).
int receipt_target_width_px(double w_mm, double dpi_x, int printable_w);

// Measured heights of one receipt, in pixels at a scale, for paging.
struct ReceiptMeasure {
    int page_h = 0;           // fixed page height (0 on roll paper)
    int lines_top = 0;        // y where the first line starts
    std::vector<int> lines;   // height of each line
    int total_block = 0;      // rules and total lines after the last line
    int page_text_room = 30;  // kept free at the page foot for "i/n"
};
ReceiptMeasure measure_receipt(const Json& settings, const ReceiptData& data, double scale);

// The page records of a print: on fixed paper each page holds its slice of
// lines, the whole order for the total block and "i/n"; on roll paper the
// record as it is.
std::vector<ReceiptData> receipt_pages(const Json& settings, const ReceiptData& data, double scale);

// Receipt lines from the order page's pieces (already merged).
Json receipt_items_json(const std::vector<std::map<std::string, std::string>>& items);

// The resolution receipts are laid out and sent at, whatever the printer's own.
inline constexpr int RECEIPT_DPI = 203;

class ReceiptPrinter {
public:
    // `backend` null: the program's print backend.
    explicit ReceiptPrinter(std::string printer_name = "預設印表機", PrintBackend* backend = nullptr);
    const std::string& printer_name() const { return printer_name_; }

    // Lines per page from the base sizes (9999 on roll paper).
    static int calculate_pagination(size_t count, const Json& settings);
    // Every copy and page; false on any failure (logged).
    bool print_order(const Json& settings, const ReceiptData& data);

private:
    std::string printer_name_;
    PrintBackend* backend_;
};

// Splits `count` lines into pages: at most `per_page` each, fewer where the
// measured lines and the total block would pass the page end, at least one.
std::vector<std::pair<size_t, size_t>> paginate_receipt_lines(const ReceiptMeasure& m, size_t per_page);

}  // namespace tw::shell
