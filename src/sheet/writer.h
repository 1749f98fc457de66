#pragma once
// A thin writer over libxlsxwriter. Text is always written as a string cell,
// never as a formula or link, so what a user typed reads back as typed. The
// file goes to a temporary name beside the target and is renamed over it at
// the end: a failed write leaves an earlier file intact.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace tw::sheet {

enum class Align { general, left, center, right };

struct Style {
    bool bold = false;
    double size = 0;                // points; 0 keeps the default
    std::optional<uint32_t> color;  // text, 0xRRGGBB
    std::optional<uint32_t> fill;   // solid background, 0xRRGGBB
    bool border = false;            // thin, all four sides
    Align align = Align::general;
    bool vcenter = false;
    bool wrap = false;
    std::string num_format;  // "#,##0", "0.00%", "_-$* #,##0_-" ...
};

struct WriteOutcome {
    bool ok = false;
    // Creating or renaming was refused (EACCES, EPERM, EROFS), or another
    // program holds the file open (its lock file lies beside it).
    bool access_refused = false;
    std::string error;
};

class Writer {
public:
    using StyleId = int;  // -1: no style
    explicit Writer(std::filesystem::path target);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    StyleId style(const Style& s);
    // Later cells go to this new sheet.
    void add_sheet(std::string_view name);

    // Rows and columns count from 0.
    void text(uint32_t row, uint16_t col, std::string_view value, StyleId style = -1);
    void number(uint32_t row, uint16_t col, double value, StyleId style = -1);
    void blank(uint32_t row, uint16_t col, StyleId style);
    void merge(uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
               std::string_view value, StyleId style = -1);
    // Width in character units and the columns' default format.
    void columns(uint16_t first, uint16_t last, double width, StyleId style = -1);
    void freeze(uint32_t rows, uint16_t cols = 0);
    // A formula rule ("=MOD(ROW(),2)=0") over a range, applying `style`.
    void conditional_formula(uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
                             std::string_view formula, StyleId style);

    // Writes and renames; the writer is spent afterwards.
    WriteOutcome save();

private:
    void note(int lxw_error_code, const char* what);
    bool ready();
    std::filesystem::path target_;
    std::filesystem::path temp_;
    lxw_workbook* wb_ = nullptr;
    lxw_worksheet* ws_ = nullptr;
    std::vector<lxw_format*> styles_;
    std::string error_;
};

// The name of the lock file another office program keeps beside a file it
// has open.
std::filesystem::path lock_file_for(const std::filesystem::path& target);

}  // namespace tw::sheet
