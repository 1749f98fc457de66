#pragma once
// The serial barcode scanner: one program-wide reader that owns the port,
// cuts the byte stream into codes, cleans them and hands each to the current
// handler (on the reader thread). Scanners that type like a keyboard need
// none of this.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/scan_framing.h"
#include "store/clock.h"

class QObject;
class QThread;

namespace tw::shell {

class LaundryApp;

using ScanHandler = std::function<void(const std::string& code)>;

inline constexpr std::chrono::milliseconds SCANNER_SILENCE{1000};

class BarcodeScannerEngine {
public:
    BarcodeScannerEngine();
    // Stops and waits for the readers, so none outlives the engine.
    ~BarcodeScannerEngine();
    BarcodeScannerEngine(const BarcodeScannerEngine&) = delete;
    BarcodeScannerEngine& operator=(const BarcodeScannerEngine&) = delete;

    // Stops first; true when the port is open and a reader serves it.
    bool start(const std::string& port_text);
    // Marks the engine stopped; the reader closes its port and ends.
    void stop();
    bool running() const;
    std::string port() const;

    // The current handler, replaced in one step; none drops codes.
    void set_callback(ScanHandler handler);
    bool has_callback() const;
    // The current handler (empty when none), for a window that borrows the
    // scanner and gives it back.
    ScanHandler callback() const;

private:
    struct Connection;
    void reader_main(const std::shared_ptr<Connection>& conn);
    bool is_current(const std::shared_ptr<Connection>& conn) const;
    void deliver(const std::string& raw);
    void reap_finished_readers();

    mutable std::mutex mutex_;
    std::string port_;
    bool running_ = false;
    std::shared_ptr<Connection> current_;
    std::shared_ptr<const ScanHandler> callback_;
    std::vector<QThread*> readers_;
};

// The one engine of the program, made on first use without a handler.
BarcodeScannerEngine& global_scanner_engine();

// Called by the shell once the pages are built: installs `order_scan_cb` when
// the engine has no handler yet, then opens `scanner_com_port` of the
// settings file `ui_config_file` (empty: the program's own). True when the
// scanner is receiving.
bool start_scanner_at_boot(const std::string& ui_config_file, ScanHandler order_scan_cb,
                           BarcodeScannerEngine* engine = nullptr);

// A handler that carries each code to the UI thread and runs `handler` there,
// unless `context` has gone by then. For handlers that touch widgets.
ScanHandler ui_thread_handler(QObject* context, ScanHandler handler);

// The shell's boot hook (ShellHooks::start_scanner): the order page's handler
// runs on the UI thread.
void scanner_boot_hook(LaundryApp& app, ScanHandler order_scan_cb);

}  // namespace tw::shell
