// A receipt's print as the print worker runs it: drawn and spooled to a PDF
// printer that reports 1200 dpi, as office printers do through the spooler.
// Before receipts were laid out at their own dots this held the counter's
// window for seconds per page.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <string>

#include "platform/qt/print_backend.h"
#include "shell/receipt.h"

namespace {

tw::shell::ReceiptData order(int lines) {
    tw::shell::ReceiptData d;
    d.oid = "202603150042";
    d.date = "2026-03-15";
    d.cust = "王小明 / 0912345678";
    for (int i = 0; i < lines; ++i)
        d.items.push_back(tw::Json{{"name", "襯衫" + std::to_string(i + 1)},
                                   {"method", "水洗"},
                                   {"price", "50"},
                                   {"qty", "1"},
                                   {"subtotal", "50"}});
    d.total = "$" + std::to_string(50 * lines);
    return d;
}

// Arg: lines on the receipt (13 fill three fixed pages); fixed or roll paper.
void print_receipt(benchmark::State& state, bool fixed) {
    QTemporaryDir dir;
    tw::platform::PdfBackendOptions opts;
    opts.out_dir = dir.path().toStdString();
    opts.dpi = 1200;
    opts.default_paper = {210, 297};
    tw::platform::PdfPrintBackend backend(opts);
    tw::shell::ReceiptPrinter printer("PDF", &backend);
    tw::Json st{{"code_type", "QR Code"}};
    if (fixed) st["paper_mode"] = "fixed";
    const auto data = order(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!printer.print_order(st, data)) state.SkipWithError("print failed");
    }
}

void BM_FixedReceiptPrint(benchmark::State& state) {
    print_receipt(state, true);
}
void BM_RollReceiptPrint(benchmark::State& state) {
    print_receipt(state, false);
}
BENCHMARK(BM_FixedReceiptPrint)->Arg(13)->Arg(26)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RollReceiptPrint)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

// The application lives on main's stack, so its fonts are released before
// the leak check at exit.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
