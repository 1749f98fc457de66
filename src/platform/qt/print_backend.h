#pragma once
// One way to print for the whole program: receipts, labels and stickers are
// drawn as images and handed, page by page, to a print job. The system
// backend goes through Qt PrintSupport (CUPS on Linux); the PDF backend writes
// files, for "print to file" and for tests.
#include <QImage>
#include <QRect>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// The printer name that stands for the system's default printer.
inline constexpr const char* DEFAULT_PRINTER_NAME = "預設印表機";

struct PaperMm {
    double width_mm = 0;
    double height_mm = 0;
};

// What the device reports, in device dots (like a printer device context).
struct PrintDeviceCaps {
    int dpi_x = 0;
    int dpi_y = 0;
    int printable_w = 0;  // printable area
    int printable_h = 0;
    int physical_w = 0;  // whole sheet
    int physical_h = 0;
    int offset_x = 0;  // printable area's corner on the sheet
    int offset_y = 0;
};

struct PrintJobRequest {
    std::string printer;  // empty or DEFAULT_PRINTER_NAME: the default printer
    std::string document_name;
    std::optional<PaperMm> custom_paper;  // per job; none keeps the printer's paper
    int resolution_dpi = 0;               // 0: the device's own
};

// One document. Drawing happens between start_page and end_page; (0, 0) is
// the corner of the printable area. Nothing reaches the printer before
// finish(); abort() drops the document.
class PrintJob {
public:
    virtual ~PrintJob() = default;
    virtual PrintDeviceCaps caps() const = 0;
    virtual bool start_page() = 0;
    virtual bool draw_image(const QImage& image, const QRect& target) = 0;
    virtual bool end_page() = 0;
    virtual bool finish() = 0;
    virtual void abort() = 0;
    virtual std::string error() const = 0;
};

class PrintBackend {
public:
    virtual ~PrintBackend() = default;
    // False when the platform cannot print at all.
    virtual bool available() const = 0;
    virtual std::vector<std::string> printers() const = 0;
    // Empty when there is no default printer.
    virtual std::string default_printer() const = 0;
    // A job on the named printer; null with `error` set when the printer is
    // unknown or refuses the paper.
    virtual std::unique_ptr<PrintJob> open(const PrintJobRequest& request, std::string* error) = 0;
};

// Qt PrintSupport over the system spooler.
std::unique_ptr<PrintBackend> make_system_print_backend();

struct PdfBackendOptions {
    std::string out_dir;  // one PDF per document
    std::string printer_name = "PDF";
    int dpi = 203;  // label and receipt printers' usual resolution
    bool supports_custom_paper = true;
    double max_width_mm = 0;  // widest custom paper; 0 = no limit
    PaperMm default_paper{80, 200};
    double margin_mm = 0;         // unprintable border on every side
    bool grow_to_content = true;  // pages grow like roll paper when drawn past their end
};
// Writes PDFs into a folder; each finished document is "<name>.pdf" (the
// name reduced to safe characters, with "-2", "-3"... when taken).
class PdfPrintBackend : public PrintBackend {
public:
    explicit PdfPrintBackend(PdfBackendOptions options);
    bool available() const override { return true; }
    std::vector<std::string> printers() const override;
    std::string default_printer() const override;
    std::unique_ptr<PrintJob> open(const PrintJobRequest& request, std::string* error) override;
    // The files finished so far, oldest first.
    std::vector<std::string> written_files() const;
    const PdfBackendOptions& options() const { return options_; }

private:
    friend class PdfPrintJob;
    std::string reserve_path(const std::string& document_name);
    PdfBackendOptions options_;
    // Jobs may run on print workers while the UI thread reads the list.
    mutable std::mutex mu_;
    std::vector<std::string> written_;
    std::vector<std::string> reserved_;
};

// The program's printing backend: the system one unless set_print_backend
// installed another (print to file, tests). Not owned by callers.
PrintBackend& print_backend();
void set_print_backend(std::unique_ptr<PrintBackend> backend);

// Turns a document name into a safe file name part.
std::string safe_document_file_name(const std::string& name);

}  // namespace tw::platform
