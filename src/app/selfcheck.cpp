/*
 * Runs a table of small probes, each exercising one library or system service the program leans
 * on, and turns the outcomes into a JSON report and an exit code. A probe reports trouble solely
 * by throwing, mostly through require, and returning normally counts as a pass. run_selfcheck
 * catches around each part, so one broken library does not hide the state of those after it. The
 * two tables are built on first use and walked in order, and part names double as report keys and
 * as the names a forced failure is matched against.
 */
#include "app/selfcheck.h"

#include <curl/curl.h>
#include <cxxabi.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <xlsxwriter.h>
#include <zint.h>
#include <zip.h>

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPdfWriter>
#include <QPicture>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <pugixml.hpp>
#include <stdexcept>
#include <typeinfo>

#include "platform/core/secret_box.h"
#include "platform/core/test_overrides.h"
#include "platform/qt/single_instance.h"
#include "sheet/reader.h"
#include "shell/clock_timers.h"
#include "shell/qt_text.h"
#include "shell/update_progress.h"
#include "store/config.h"
#include "store/settings_file.h"

namespace tw::ui {
namespace {

// The exception copies the text, so a caller may pass a message that lives in an object about to
// be destroyed during unwinding, as zint_encode does with errtxt.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// The demangler returns a malloc'ed buffer, hence the free deleter. When it fails, the raw mangled
// name is used, so the report still carries something to search for.
std::string type_name(const std::type_info& t) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status),
                                             std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(t.name());
}

QString temp_file(const char* name) {
    return QDir(QDir::tempPath()).filePath(QString::fromLatin1(name));
}

// Encodes and then rasterises, because a symbol can encode well and still yield no picture. The 0
// passed as length makes zint read data up to its terminating NUL.
void zint_encode(int symbology, const char* data) {
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> sym(ZBarcode_Create(), ZBarcode_Delete);
    require(sym != nullptr, "ZBarcode_Create failed");
    sym->symbology = symbology;
    const int rc = ZBarcode_Encode(sym.get(), reinterpret_cast<const unsigned char*>(data), 0);
    // Codes below ZINT_ERROR include zint's warnings, which still produce a usable symbol and so
    // pass.
    require(rc < ZINT_ERROR, sym->errtxt);
    require(ZBarcode_Buffer(sym.get(), 0) < ZINT_ERROR, sym->errtxt);
    require(sym->bitmap != nullptr && sym->bitmap_width > 0, "no bitmap");
}

}  // namespace

const std::vector<SelfcheckPart>& SELFCHECK_MODULES() {
    // Built once, on the first call, and shared afterwards. Names must stay unique: failures are
    // stored in a JSON object under the name, so a second part with the same name would overwrite
    // the first one's message.
    static const std::vector<SelfcheckPart> parts = {
        // Tables of the reports: SQLite does the grouping, OpenCV's core the arrays.
        {"sqlite3",
         [] {
             sqlite3* db = nullptr;
             require(sqlite3_open(":memory:", &db) == SQLITE_OK, "sqlite3_open failed");
             // No row callback is given, so the sum itself is dropped; what counts is that all
             // three statements run.
             const int rc =
                 sqlite3_exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1),(2); SELECT sum(a) FROM t;",
                              nullptr, nullptr, nullptr);
             // Closed before the result is judged, so a failing statement does not leave the
             // handle open.
             sqlite3_close(db);
             require(rc == SQLITE_OK, "sqlite3_exec failed");
         }},
        {"opencv_core",
         [] {
             cv::Mat m = cv::Mat::eye(3, 3, CV_64F) * 2.0;
             // The doubled identity has 2 three times on its diagonal and 0 elsewhere, so the sum
             // is 6. These values are exact in a double, which is why plain equality works.
             require(cv::sum(m)[0] == 6.0, "matrix sum wrong");
         }},
        // Spreadsheets: xlsx read (zip + XML), xls read, styled xlsx write.
        {"libzip+pugixml",
         [] {
             zip_error_t err;
             zip_error_init(&err);
             // An empty buffer is enough as a source, since ZIP_TRUNCATE starts an empty archive
             // whatever the source holds.
             zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
             require(src != nullptr, "zip_source_buffer_create failed");
             zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
             // Opening hands the source over to the archive only on success; after a failure it
             // still belongs to this code and must be freed here.
             if (!za) zip_source_free(src);
             zip_error_fini(&err);
             require(za != nullptr, "zip_open_from_source failed");
             // Drops the archive without writing it and releases the source with it. zip_close
             // would try to commit instead.
             zip_discard(za);
             pugi::xml_document doc;
             require(doc.load_string("<workbook><sheets><sheet name=\"a\"/></sheets></workbook>"),
                     "xml parse failed");
             // The std::string on the right makes this compare the characters; two plain char
             // pointers would compare addresses.
             require(doc.child("workbook").child("sheets").child("sheet").attribute("name").value() ==
                         std::string("a"),
                     "xml content wrong");
         }},
        {"xls reader",
         [] {
             const QString path = temp_file("tw_selfcheck_probe.xls");
             {
                 // The inner scope closes the stream, so the bytes are on disk before the reader
                 // opens the file.
                 std::ofstream out(path.toStdString(), std::ios::binary);
                 out << "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 not a workbook";
             }
             const auto read = sheet::read_xls(std::filesystem::path(path.toStdString()));
             // Removed before the verdict, because a throwing require would skip any cleanup
             // placed after it.
             QFile::remove(path);
             // A file that is no workbook must be refused, not read.
             require(!read.ok && !read.reason.empty(), "the xls reader accepted a broken file");
         }},
        {"libxlsxwriter",
         [] {
             const QString path = temp_file("tw_selfcheck_probe.xlsx");
             lxw_workbook* wb = workbook_new(path.toUtf8().constData());
             require(wb != nullptr, "workbook_new failed");
             lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
             lxw_format* bold = workbook_add_format(wb);
             format_set_bold(bold);
             worksheet_write_string(ws, 0, 0, "ok", bold);
             // Closing is what writes the file, and it also frees the workbook with its sheet and
             // format. None of the three pointers may be used after this line, whatever rc says.
             const lxw_error rc = workbook_close(wb);
             QFile::remove(path);
             require(rc == LXW_NO_ERROR, lxw_strerror(rc));
         }},
        {"Qt6Charts",
         [] {
             // Ownership moves upwards: the chart takes the series and the view takes the chart,
             // so the view on the stack frees all of them. Deleting either by hand would free it
             // twice.
             auto* series = new QLineSeries();
             series->append(0, 1);
             auto* chart = new QChart();
             chart->addSeries(series);
             QChartView view(chart);
             require(view.chart() == chart, "chart view failed");
         }},
        {"QPdfWriter",
         [] {
             QBuffer buf;
             buf.open(QIODevice::WriteOnly);
             {
                 // Declaration order matters here: the painter goes before the writer and the
                 // writer before the buffer, also when require throws halfway. The document is
                 // complete only after the painter has ended.
                 QPdfWriter pdf(&buf);
                 QPainter p;
                 require(p.begin(&pdf), "pdf painter failed");
                 p.drawText(100, 100, QStringLiteral("ok"));
                 p.end();
             }
             require(buf.data().startsWith("%PDF"), "no PDF written");
         }},
        // The Linux stand-ins of the Windows interfaces.
        {"single_instance",
         [] {
             QTemporaryDir dir;
             require(dir.isValid(), "no temporary folder");
             // Declared after the temporary folder, so the guard is destroyed first and the folder
             // is removed last.
             platform::SingleInstance guard(QStringLiteral("selfcheck"), dir.path());
             require(guard.acquire() && guard.held(), "lock not taken");
             guard.release();
         }},
        {"secret_box",
         [] {
             // Wraps in memory only; the per-user key is made on first use.
             const auto blob = platform::protect_data("probe");
             // Has to come before the next line, which dereferences the blob. Comparing with an
             // optional there covers both a failed unwrap and a wrong text.
             require(blob.has_value(), "cannot wrap");
             require(platform::unprotect_data(*blob) == std::optional<std::string>("probe"), "cannot unwrap");
         }},
        {"Qt6Widgets",
         [] {
             QWidget w;
             // The label has a parent but lives on the stack. It must be declared after the
             // widget, so that it is destroyed first and detaches itself; the other way round the
             // widget would delete it too.
             QLabel label(QStringLiteral("ok"), &w);
             require(label.text() == QStringLiteral("ok"), "widgets failed");
         }},
        {"Qt6Gui",
         [] {
             require(!QKeySequence(QStringLiteral("Ctrl+S")).isEmpty(), "key sequence failed");
             require(QColor(QStringLiteral("#1976D2")).isValid(), "colour failed");
         }},
        {"spdlog", [] { require(spdlog::default_logger() != nullptr, "no logger"); }},
        {"tzdata",
         [] {
             require(QTimeZone(QByteArrayLiteral("Asia/Taipei")).isValid(), "time zone Asia/Taipei unknown");
         }},
        {"cups",
         [] {
             // Lists the print queues; an empty list is fine.
             (void)QPrinterInfo::availablePrinterNames();
         }},
        {"QPrinter",
         [] {
             QPrinter printer(QPrinter::HighResolution);
             // PDF output lets the painter start without any print queue being installed.
             printer.setOutputFormat(QPrinter::PdfFormat);
             const QString path = temp_file("tw_selfcheck_probe.pdf");
             printer.setOutputFileName(path);
             QPainter p;
             // The result is kept rather than checked at once, so the painter is ended and the
             // file removed before a failure is thrown.
             const bool ok = p.begin(&printer);
             if (ok) p.end();
             QFile::remove(path);
             require(ok, "printer painter failed");
         }},
        {"QImage",
         [] {
             QImage img(16, 16, QImage::Format_ARGB32);
             img.fill(Qt::white);
             // A QPicture records paint commands in memory, so drawing the image needs neither a
             // window nor a file. Its size is the number of recorded bytes, read after the painter
             // has ended.
             QPicture pic;
             QPainter p;
             require(p.begin(&pic), "picture painter failed");
             p.drawImage(0, 0, img);
             p.end();
             require(pic.size() > 0, "image not drawn");
         }},
        {"zint", [] { zint_encode(BARCODE_CODE128, "202603150001"); }},
        {"zint_qr", [] { zint_encode(BARCODE_QRCODE, "202603150001"); }},
        {"Qt6SerialPort", [] { (void)QSerialPortInfo::availablePorts(); }},
        {"opencv_videoio",
         [] {
             // No camera is opened; a fresh capture object must simply report itself closed. This
             // shows that the library loads and can be called.
             cv::VideoCapture cap;
             require(!cap.isOpened(), "capture object failed");
         }},
        {"cpp-httplib",
         [] {
             httplib::Server server;
             // Binds to loopback only and lets the system choose a free port, so a fixed port
             // already in use cannot fail the check. A negative answer means the bind failed.
             const int port = server.bind_to_any_port("127.0.0.1");
             require(port > 0, "cannot bind");
             server.stop();
         }},
        {"openssl",
         [] {
             unsigned char buf[16];
             require(RAND_bytes(buf, sizeof buf) == 1, "RAND_bytes failed");
             unsigned char md[EVP_MAX_MD_SIZE];
             unsigned int len = 0;
             // The input is random, so there is no known digest to compare with; the length is
             // checked instead, 256 bits being 32 bytes.
             require(EVP_Digest(buf, sizeof buf, md, &len, EVP_sha256(), nullptr) == 1 && len == 32,
                     "sha256 failed");
         }},
        {"libcurl",
         [] {
             CURL* c = curl_easy_init();
             require(c != nullptr, "curl_easy_init failed");
             curl_easy_cleanup(c);
             // Points to static data of the library and must not be freed. ssl_version is null
             // when curl was built without TLS.
             const auto* info = curl_version_info(CURLVERSION_NOW);
             require(info && info->ssl_version, "curl without TLS");
         }},
        {"update_screen",
         [] {
             // Declared before the screen, which gets a pointer to it through ops, so the timers
             // outlive the screen.
             shell::ClockTimers timers;
             shell::UpdateFlowOps ops;
             ops.timers = &timers;
             shell::UpdateProgressScreen screen(nullptr, Json{{"version", "0.0.0"}}, std::move(ops));
             require(screen.percent_label()->text() == QStringLiteral("0%"), "update screen failed");
         }},
    };
    return parts;
}

const std::vector<SelfcheckPart>& SELFCHECK_PROBES() {
    // Kept apart from the modules but run through the same check, so a failure here lands in the
    // same report and also turns the exit code to 1.
    static const std::vector<SelfcheckPart> probes = {
        {"printer_device",
         [] {
             QPrinter printer;
             require(printer.resolution() > 0, "printer device failed");
         }},
        {"barcode_image_writer", [] { zint_encode(BARCODE_CODE128, "TW"); }},
        {"serial_enumeration", [] { (void)QSerialPortInfo::availablePorts(); }},
    };
    return probes;
}

// Each part ends up either in the "ok" array or in the "failed" object. If just sqlite3 could not
// open, "failed" would hold sqlite3 with "std::runtime_error: sqlite3_open failed" and the answer
// would be 1.
int run_selfcheck(const std::string& out_path) {
    Json report = Json::object();
    report["version"] = std::string(config::APP_VERSION);
    report["frozen"] = config::IS_FROZEN();
    report["ok"] = Json::array();
    report["failed"] = Json::object();
    // Test seam (test builds only): names (comma separated) of parts to report as failed.
    std::vector<std::string> forced;
    if (const char* f = platform::test_override(platform::TestOverride::selfcheck_fail)) {
        std::string s = f;
        size_t pos = 0;
        // With "zint,cups" the comma is at 4, so "zint" is stored and pos becomes 5; no further
        // comma is found, "cups" is stored and the loop ends. The <= admits the empty piece after
        // a trailing comma, which matches no part. Names are matched exactly, with no trimming of
        // spaces.
        while (pos <= s.size()) {
            const size_t comma = s.find(',', pos);
            forced.push_back(s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    auto check = [&](const SelfcheckPart& part) {
        try {
            // Thrown inside the try, so a forced failure takes the same path into the report as a
            // real one, and the probe itself is not run.
            if (std::find(forced.begin(), forced.end(), part.name) != forced.end())
                throw std::runtime_error("forced failure");
            part.probe();
            report["ok"].push_back(part.name);
        } catch (const std::exception& e) {
            // typeid on the caught reference gives the dynamic type, so the report names the class
            // really thrown and not just std::exception.
            report["failed"][part.name] = type_name(typeid(e)) + ": " + e.what();
        } catch (...) {
            report["failed"][part.name] = "unknown: unknown error";
        }
    };
    for (const auto& part : SELFCHECK_MODULES()) check(part);
    for (const auto& probe : SELFCHECK_PROBES()) check(probe);
    // A report that cannot be written does not change the answer.
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    // Indents by one space and leaves non-ASCII text as UTF-8 instead of escaping it.
    if (out) out << report.dump(1, ' ', false) << '\n';
    return report["failed"].empty() ? 0 : 1;
}

}  // namespace tw::ui
