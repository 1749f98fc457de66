/*
 * Wraps one libxlsxwriter workbook from its creation to the finished file. The constructor opens
 * it under a temporary name, the cell and layout calls keep only the first error in `error_`, and
 * save refuses if there is one, otherwise writes, syncs and renames. A null `wb_` means the
 * workbook could not be created or is already spent; calls that would add to it then do nothing.
 * Style ids are indexes into `styles_`, whose formats belong to the workbook and die with it.
 */
#include "sheet/writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace tw::sheet {
namespace {

bool refused_errno(int e) {
    return e == EACCES || e == EPERM || e == EROFS;
}

// Twelve hex digits are 48 bits, which makes it very unlikely that two writers of one target share
// a temporary name.
std::string random_tag() {
    std::random_device rd;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 12; ++i) s += HEX[rd() % 16];
    return s;
}

// A rename is recorded in the directory, so that needs its own sync to survive a power cut. A
// failure is ignored: the file already has its name.
void sync_dir(const std::filesystem::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::filesystem::path lock_file_for(const std::filesystem::path& target) {
    // "a/b.xlsx" gives "a/.~lock.b.xlsx#".
    return target.parent_path() / (".~lock." + target.filename().string() + "#");
}

Writer::Writer(std::filesystem::path target) : target_(std::move(target)) {
    // Kept in the target's own folder because rename cannot cross file systems.
    temp_ = target_.parent_path() / (".~tw." + target_.filename().string() + "." + random_tag() + ".tmp");
    wb_ = workbook_new(temp_.c_str());
    if (!wb_) error_ = "無法建立活頁簿";
}

Writer::~Writer() {
    // Reached with a workbook only when save was not called; save clears `wb_` on each of its
    // paths, so nothing is freed twice.
    if (wb_) lxw_workbook_free(wb_);
}

// Later errors are often consequences, so the first one is kept for save to report.
void Writer::note(int code, const char* what) {
    if (code != LXW_NO_ERROR && error_.empty())
        error_ = std::string(what) + ": " + lxw_strerror(static_cast<lxw_error>(code));
}

Writer::StyleId Writer::style(const Style& s) {
    if (!wb_) return -1;
    lxw_format* f = workbook_add_format(wb_);
    if (!f) return -1;
    if (s.bold) format_set_bold(f);
    if (s.size > 0) format_set_font_size(f, s.size);
    if (s.color) format_set_font_color(f, *s.color);
    if (s.fill) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, *s.fill);
    }
    if (s.border) format_set_border(f, LXW_BORDER_THIN);
    switch (s.align) {
        case Align::left:
            format_set_align(f, LXW_ALIGN_LEFT);
            break;
        case Align::center:
            format_set_align(f, LXW_ALIGN_CENTER);
            break;
        case Align::right:
            format_set_align(f, LXW_ALIGN_RIGHT);
            break;
        case Align::general:
            break;
    }
    // The library keeps vertical and horizontal alignment apart, so this does not undo the call
    // above.
    if (s.vcenter) format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    if (s.wrap) format_set_text_wrap(f);
    if (!s.num_format.empty()) format_set_num_format(f, s.num_format.c_str());
    styles_.push_back(f);
    return static_cast<StyleId>(styles_.size() - 1);
}

void Writer::add_sheet(std::string_view name) {
    if (!wb_) return;
    const std::string n(name);
    ws_ = workbook_add_worksheet(wb_, n.empty() ? nullptr : n.c_str());
    if (!ws_ && error_.empty()) error_ = "無法建立工作表「" + n + "」";
}

bool Writer::ready() {
    // Writing before add_sheet gets a sheet with the library's default name. Once an error is
    // recorded, no further sheet is tried.
    if (!ws_ && wb_ && error_.empty()) add_sheet("");
    return ws_ != nullptr;
}

#define TW_FMT(id) \
    ((id) >= 0 && static_cast<size_t>(id) < styles_.size() ? styles_[static_cast<size_t>(id)] : nullptr)

void Writer::text(uint32_t row, uint16_t col, std::string_view value, StyleId s) {
    if (!ready()) return;
    // The copy supplies the closing zero the library needs, which a string_view does not promise.
    const std::string v(value);
    note(worksheet_write_string(ws_, row, col, v.c_str(), TW_FMT(s)), "寫入儲存格失敗");
}

void Writer::number(uint32_t row, uint16_t col, double value, StyleId s) {
    if (!ready()) return;
    note(worksheet_write_number(ws_, row, col, value, TW_FMT(s)), "寫入儲存格失敗");
}

void Writer::blank(uint32_t row, uint16_t col, StyleId s) {
    if (!ready()) return;
    note(worksheet_write_blank(ws_, row, col, TW_FMT(s)), "寫入儲存格失敗");
}

void Writer::merge(uint32_t r1, uint16_t c1, uint32_t r2, uint16_t c2, std::string_view value, StyleId s) {
    if (!ready()) return;
    const std::string v(value);
    if (r1 == r2 && c1 == c2) {
        // A range of one cell is no merge for the format.
        text(r1, c1, v, s);
        return;
    }
    note(worksheet_merge_range(ws_, r1, c1, r2, c2, v.c_str(), TW_FMT(s)), "合併儲存格失敗");
}

void Writer::columns(uint16_t first, uint16_t last, double width, StyleId s) {
    if (!ready()) return;
    note(worksheet_set_column(ws_, first, last, width, TW_FMT(s)), "設定欄寬失敗");
}

void Writer::freeze(uint32_t rows, uint16_t cols) {
    if (ready()) worksheet_freeze_panes(ws_, rows, cols);
}

void Writer::conditional_formula(uint32_t r1, uint16_t c1, uint32_t r2, uint16_t c2, std::string_view formula,
                                 StyleId s) {
    if (!ready()) return;
    // `cf` only points at this text, so it must live until the call below returns.
    std::string f(formula);
    lxw_conditional_format cf;
    // The library reads further fields of this struct; zero marks them as not set.
    std::memset(&cf, 0, sizeof cf);
    cf.type = LXW_CONDITIONAL_TYPE_FORMULA;
    cf.value_string = f.data();
    cf.format = TW_FMT(s);
    note(worksheet_conditional_format_range(ws_, r1, c1, r2, c2, &cf), "設定格式化條件失敗");
}

#undef TW_FMT

WriteOutcome Writer::save() {
    WriteOutcome out;
    if (!wb_) {
        out.error = error_.empty() ? std::string("活頁簿已寫出") : error_;
        return out;
    }
    // Frees the workbook without writing it and clears the pointers so the destructor does not
    // free it again.
    auto discard = [&] {
        lxw_workbook_free(wb_);
        wb_ = nullptr;
        ws_ = nullptr;
    };
    if (!ws_) add_sheet("");
    // Checked before anything touches the disk, so a workbook with errors leaves no temporary
    // file.
    if (!error_.empty()) {
        out.error = error_;
        discard();
        return out;
    }
    std::error_code ec;
    // If the check itself fails, `ec` takes the error, the answer is false and saving goes on.
    if (std::filesystem::exists(lock_file_for(target_), ec)) {
        out.access_refused = true;
        out.error = "檔案正被其他程式開啟";
        discard();
        return out;
    }
    // Made here first so a refused folder is told apart from other failures;
    // the library then writes over it.
    const int fd = ::open(temp_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int e = errno;
        out.access_refused = refused_errno(e);
        out.error = std::string("無法建立檔案: ") + std::strerror(e);
        discard();
        return out;
    }
    ::close(fd);
    const lxw_error rc = workbook_close(wb_);
    // workbook_close frees the workbook even when it fails, so the pointers are cleared before
    // `rc` is looked at.
    wb_ = nullptr;
    ws_ = nullptr;
    if (rc != LXW_NO_ERROR) {
        std::filesystem::remove(temp_, ec);
        out.error = lxw_strerror(rc);
        return out;
    }
    // Durable before it takes the target's name.
    if (const int f = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC); f >= 0) {
        ::fsync(f);
        ::close(f);
    }
    // rename swaps the file in one step: others see the old file or the whole new one.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        // Saved first, because the removal below may change errno.
        const int e = errno;
        std::filesystem::remove(temp_, ec);
        out.access_refused = refused_errno(e);
        out.error = std::string("無法覆寫檔案: ") + std::strerror(e);
        return out;
    }
    sync_dir(target_.parent_path());
    out.ok = true;
    return out;
}

}  // namespace tw::sheet
