/*
 * Prints through QPrinter, either to a system printer or to a PDF file. A backend's open() checks
 * the printer and paper, sets up a QPrinter and wraps it in a job; the job collects images page by
 * page and paints them in one go in finish(). What differs for PDFs sits in three hooks around
 * that painting: resizing the page, renaming the finished file and removing a dropped one. One
 * mutex guards printer lookup and construction, another the installed backend, and each PDF
 * backend has its own for its file lists.
 */
#include "platform/qt/print_backend.h"

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <utility>

namespace tw::platform {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Qt loads its print support on first use without a lock; receipts print
// on workers while labels print on the UI thread, so every call that may
// reach it goes through this one mutex.
std::mutex g_qt_print_mutex;

// Takes the mutex itself, so a caller must not hold it: std::mutex is not recursive.
template <class... Args>
std::unique_ptr<QPrinter> make_printer(Args&&... args) {
    std::lock_guard lock(g_qt_print_mutex);
    return std::make_unique<QPrinter>(std::forward<Args>(args)...);
}

// One document on a QPrinter; shared by both backends. Pages are kept until
// finish() and only then painted: Qt's CUPS engine cannot withdraw a
// document once painting began (an abort still sends it), and nothing may
// reach the printer from a job that ends in abort().
class QPrinterJob : public PrintJob {
public:
    explicit QPrinterJob(std::unique_ptr<QPrinter> printer) : printer_(std::move(printer)) {}

    PrintDeviceCaps caps() const override {
        PrintDeviceCaps c;
        c.dpi_x = printer_->logicalDpiX();
        c.dpi_y = printer_->logicalDpiY();
        // The rectangles are fractional, so sizes are rounded down: a caller filling printable_w
        // by printable_h stays inside the printable area. The offsets are the distance from the
        // sheet's corner to that area.
        const QRectF page = printer_->pageRect(QPrinter::DevicePixel);
        const QRectF paper = printer_->paperRect(QPrinter::DevicePixel);
        c.printable_w = static_cast<int>(std::floor(page.width()));
        c.printable_h = static_cast<int>(std::floor(page.height()));
        c.physical_w = static_cast<int>(std::floor(paper.width()));
        c.physical_h = static_cast<int>(std::floor(paper.height()));
        c.offset_x = static_cast<int>(std::floor(page.left() - paper.left()));
        c.offset_y = static_cast<int>(std::floor(page.top() - paper.top()));
        return c;
    }

    bool start_page() override {
        if (done_) return fail("document already ended");
        if (in_page_) return fail("page already started");
        pages_.emplace_back();
        in_page_ = true;
        return true;
    }

    bool draw_image(const QImage& image, const QRect& target) override {
        if (!in_page_) return fail("no page started");
        if (image.isNull() || target.isEmpty()) return fail("empty image");
        // QImage shares its pixels until one side changes, so keeping a copy is cheap and the
        // caller may go on drawing on its own image.
        pages_.back().push_back({image, target});
        return true;
    }

    bool end_page() override {
        if (!in_page_) return fail("no page started");
        in_page_ = false;
        return true;
    }

    // Closes a page left open, then paints everything. done_ is set before the first thing that
    // can fail, so a job gets one attempt: after a failure here a second finish() is refused and
    // abort() does nothing.
    bool finish() override {
        if (done_) return fail("document already ended");
        in_page_ = false;
        done_ = true;
        if (pages_.empty()) return fail("empty document");
        int bottom = 0;
        // QRect::bottom() is the last row inside, top + height - 1, so a target at row 100 that is
        // 50 high ends at 149 and needs 150 dots.
        for (const auto& page : pages_)
            for (const auto& d : page) bottom = std::max(bottom, d.target.bottom() + 1);
        // Has to come before begin(), since the first page takes the layout set by then.
        before_painting(bottom);
        QPainter painter;
        if (!painter.begin(printer_.get())) return fail("the printer refused the document");
        // Nearest-neighbour: images arrive at about one pixel per dot and
        // codes must keep their hard edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        for (size_t i = 0; i < pages_.size(); ++i) {
            // begin() already opened the first page, so newPage() is called only from the second
            // on.
            if (i > 0 && !printer_->newPage()) {
                // The painter must let go of the printer before after_abort() removes its file.
                painter.end();
                after_abort();
                return fail("the printer refused a new page");
            }
            for (const auto& d : pages_[i]) painter.drawImage(d.target, d.image);
        }
        pages_.clear();
        // end() is what completes the output, so after_finish() may only run after it; the PDF job
        // renames the file there.
        if (!painter.end()) return fail("the spooler did not take the document");
        return after_finish();
    }

    void abort() override {
        if (done_) return;
        done_ = true;
        in_page_ = false;
        pages_.clear();
        after_abort();
    }

    std::string error() const override { return error_; }

protected:
    // `content_bottom`: the lowest drawn dot of any page, from the printable top.
    virtual void before_painting(int /*content_bottom*/) {}
    virtual bool after_finish() { return true; }
    virtual void after_abort() {}
    // Returns false so that a caller can record the reason and leave in one statement; the last
    // message stays in error() even after a later call succeeds.
    bool fail(const std::string& message) {
        error_ = message;
        return false;
    }
    std::unique_ptr<QPrinter> printer_;

private:
    struct Drawing {
        QImage image;
        QRect target;
    };
    std::vector<std::vector<Drawing>> pages_;
    bool in_page_ = false;
    bool done_ = false;
    std::string error_;
};

// ExactMatch keeps Qt from swapping in a standard size that is merely close.
QPageSize custom_page_size(const PaperMm& paper) {
    return QPageSize(QSizeF(paper.width_mm, paper.height_mm), QPageSize::Millimeter, QString(),
                     QPageSize::ExactMatch);
}

class SystemPrintBackend : public PrintBackend {
public:
    bool available() const override { return true; }

    std::vector<std::string> printers() const override {
        std::lock_guard lock(g_qt_print_mutex);
        std::vector<std::string> out;
        for (const QString& n : QPrinterInfo::availablePrinterNames()) out.push_back(n.toStdString());
        return out;
    }

    std::string default_printer() const override {
        std::lock_guard lock(g_qt_print_mutex);
        return QPrinterInfo::defaultPrinterName().toStdString();
    }

    std::unique_ptr<PrintJob> open(const PrintJobRequest& request, std::string* error) override {
        auto set_error = [&](const std::string& e) {
            if (error) *error = e;
            return std::unique_ptr<PrintJob>();
        };
        std::string name = request.printer;
        // default_printer() locks g_qt_print_mutex itself, so the name is settled before the lock
        // below is taken; nesting them would deadlock.
        if (name.empty() || name == DEFAULT_PRINTER_NAME) name = default_printer();
        if (name.empty()) return set_error("no default printer");
        QPrinterInfo info;
        {
            std::lock_guard lock(g_qt_print_mutex);
            info = QPrinterInfo::printerInfo(qs(name));
        }
        if (info.isNull()) return set_error("printer not found: " + name);

        auto printer = make_printer(info, QPrinter::HighResolution);
        if (request.resolution_dpi > 0) printer->setResolution(request.resolution_dpi);
        printer->setDocName(qs(request.document_name));
        printer->setFullPage(false);
        if (request.custom_paper) {
            if (!info.supportsCustomPageSizes())
                return set_error("printer does not take a custom paper size: " + name);
            PaperMm paper = *request.custom_paper;
            // Like a driver, hold the paper inside what the printer can take.
            const QSizeF max = info.maximumPhysicalPageSize().size(QPageSize::Millimeter);
            const QSizeF min = info.minimumPhysicalPageSize().size(QPageSize::Millimeter);
            // A limit of 0 is taken as not reported. The lower limit is applied last and so wins.
            // With a range of 50 to 300 mm, a height of 400 becomes 300 and one of 20 becomes 50.
            if (max.width() > 0) paper.width_mm = std::min(paper.width_mm, max.width());
            if (max.height() > 0) paper.height_mm = std::min(paper.height_mm, max.height());
            if (min.width() > 0) paper.width_mm = std::max(paper.width_mm, min.width());
            if (min.height() > 0) paper.height_mm = std::max(paper.height_mm, min.height());
            const QPageSize size = custom_page_size(paper);
            if (!size.isValid() ||
                !printer->setPageLayout(
                    QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter)))
                return set_error("printer refused the paper size");
        }
        if (!printer->isValid()) return set_error("printer not usable: " + name);
        return std::make_unique<QPrinterJob>(std::move(printer));
    }
};

std::mutex g_backend_mutex;
std::unique_ptr<PrintBackend> g_backend;

}  // namespace

// A PDF file per document; the file only appears under its name once the
// document is finished, so a reader never sees half a job.
class PdfPrintJob : public QPrinterJob {
public:
    // `owner` is kept as a plain pointer, so the backend must outlive its jobs.
    PdfPrintJob(std::unique_ptr<QPrinter> printer, PdfPrintBackend* owner, std::string final_path,
                std::string temp_path)
        : QPrinterJob(std::move(printer)),
          owner_(owner),
          final_path_(std::move(final_path)),
          temp_path_(std::move(temp_path)) {}

protected:
    // Like roll paper, a page grows to hold what was drawn on it.
    void before_painting(int content_bottom) override {
        if (!owner_->options_.grow_to_content) return;
        const QPageLayout layout = printer_->pageLayout();
        const double dpi = printer_->resolution();
        // Dots to millimetres plus both margins: 2000 dots at 203 dpi are 250.2 mm, so with no
        // margin a 200 mm page becomes 251 mm. The height is shared by all pages of the document.
        const double need_mm = content_bottom * 25.4 / dpi + layout.margins(QPageLayout::Millimeter).top() +
                               layout.margins(QPageLayout::Millimeter).bottom();
        const QSizeF size = layout.pageSize().size(QPageSize::Millimeter);
        // The 0.01 mm allowance keeps rounding in the conversion from growing a page that already
        // fits. Pages are never shortened.
        if (need_mm <= size.height() + 0.01) return;
        printer_->setPageLayout(QPageLayout(custom_page_size(PaperMm{size.width(), std::ceil(need_mm)}),
                                            QPageLayout::Portrait, layout.margins(QPageLayout::Millimeter),
                                            QPageLayout::Millimeter));
    }
    bool after_finish() override {
        std::error_code ec;
        // Both names lie in the same folder, so the rename needs no copying and the full file
        // appears in one step.
        std::filesystem::rename(temp_path_, final_path_, ec);
        if (ec) return fail("cannot write " + final_path_ + ": " + ec.message());
        std::lock_guard lock(owner_->mu_);
        owner_->written_.push_back(final_path_);
        return true;
    }
    void after_abort() override {
        std::error_code ec;
        // The error code is ignored: an aborted job may not have created its file yet.
        std::filesystem::remove(temp_path_, ec);
    }

private:
    PdfPrintBackend* owner_;
    std::string final_path_;
    std::string temp_path_;
};

std::string safe_document_file_name(const std::string& name) {
    std::string out;
    // Goes byte by byte, so a UTF-8 character of three bytes becomes three underscores; "A 12/3"
    // becomes "A_12_3". Since the result is plain ASCII, cutting it at 100 cannot split a
    // character.
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        out.push_back(ok ? static_cast<char>(c) : '_');
    }
    if (out.empty()) out = "document";
    if (out.size() > 100) out.resize(100);
    return out;
}

PdfPrintBackend::PdfPrintBackend(PdfBackendOptions options) : options_(std::move(options)) {}

std::vector<std::string> PdfPrintBackend::printers() const {
    return {options_.printer_name};
}

std::string PdfPrintBackend::default_printer() const {
    return options_.printer_name;
}

std::vector<std::string> PdfPrintBackend::written_files() const {
    std::lock_guard lock(mu_);
    return written_;
}

std::string PdfPrintBackend::reserve_path(const std::string& document_name) {
    const std::filesystem::path dir(options_.out_dir);
    const std::string base = safe_document_file_name(document_name);
    // The lock spans the search and the reservation, so two workers with the same document name
    // cannot both get it.
    std::lock_guard lock(mu_);
    for (int n = 1;; ++n) {
        const std::string stem = n == 1 ? base : base + "-" + std::to_string(n);
        const std::string p = (dir / (stem + ".pdf")).string();
        // A running job has only its ".part" file, so the disk check alone would miss it. With
        // "label.pdf" reserved and "label-2.pdf" on disk, the next one is "label-3.pdf".
        // Reservations are not given back, not even by abort().
        if (std::find(reserved_.begin(), reserved_.end(), p) != reserved_.end()) continue;
        if (std::filesystem::exists(p)) continue;
        reserved_.push_back(p);
        return p;
    }
}

std::unique_ptr<PrintJob> PdfPrintBackend::open(const PrintJobRequest& request, std::string* error) {
    auto set_error = [&](const std::string& e) {
        if (error) *error = e;
        return std::unique_ptr<PrintJob>();
    };
    if (!request.printer.empty() && request.printer != DEFAULT_PRINTER_NAME &&
        request.printer != options_.printer_name)
        return set_error("printer not found: " + request.printer);
    std::error_code ec;
    std::filesystem::create_directories(options_.out_dir, ec);
    if (ec) return set_error("cannot create " + options_.out_dir + ": " + ec.message());

    PaperMm paper = options_.default_paper;
    if (request.custom_paper) {
        if (!options_.supports_custom_paper) return set_error("printer does not take a custom paper size");
        paper = *request.custom_paper;
        if (options_.max_width_mm > 0) paper.width_mm = std::min(paper.width_mm, options_.max_width_mm);
    }
    if (paper.width_mm <= 0 || paper.height_mm <= 0) return set_error("paper size must be positive");

    // Taken after the printer and paper checks, so a request they reject uses up no name.
    const std::string final_path = reserve_path(request.document_name);
    const std::string temp_path = final_path + ".part";
    auto printer = make_printer(QPrinter::HighResolution);
    // Must be set outright: Qt infers PDF from a ".pdf" suffix, and this name ends in ".part".
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(qs(temp_path));
    printer->setResolution(request.resolution_dpi > 0 ? request.resolution_dpi : options_.dpi);
    printer->setDocName(qs(request.document_name));
    printer->setFullPage(false);
    const double m = options_.margin_mm;
    if (!printer->setPageLayout(QPageLayout(custom_page_size(paper), QPageLayout::Portrait,
                                            QMarginsF(m, m, m, m), QPageLayout::Millimeter)))
        return set_error("paper size not usable");
    return std::make_unique<PdfPrintJob>(std::move(printer), this, final_path, temp_path);
}

std::unique_ptr<PrintBackend> make_system_print_backend() {
    return std::make_unique<SystemPrintBackend>();
}

PrintBackend& print_backend() {
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    if (!g_backend) g_backend = make_system_print_backend();
    return *g_backend;
}

void set_print_backend(std::unique_ptr<PrintBackend> backend) {
    // Destroys the previous backend, so no reference from print_backend() and no PDF job of it may
    // still be in use. Null brings back the system backend on the next print_backend().
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    g_backend = std::move(backend);
}

}  // namespace tw::platform
