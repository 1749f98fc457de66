/*
 * Reads barcodes from a serial port on a thread of its own and hands each cleaned code to one
 * callback. start() creates a Connection shared with the new reader and waits for the outcome of
 * opening the port. The reader runs as long as its Connection is the engine's current one, so
 * stop() ends it by dropping that pointer and then waits a limited time for the port. mutex_
 * guards the engine's fields, and each Connection has its own lock for the release signal.
 * Callbacks run on the reader thread; ui_thread_handler() wraps one so that it runs on the UI
 * thread.
 */
#include "shell/barcode_scanner.h"

#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSerialPort>
#include <QThread>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>

#include "shell/facilities.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"

namespace tw::shell {

namespace {

// How often the reader looks up from the port: the granularity of the
// silence that ends a code and of noticing a stop.
constexpr int POLL_MS = 25;
// Longest a stop waits for the old reader to let go of its port, so a
// restart on the same port can open it.
constexpr std::chrono::milliseconds RELEASE_WAIT{2000};

}  // namespace

// One opened port and the reader that serves it.
struct BarcodeScannerEngine::Connection {
    std::string port;
    std::promise<std::string> opened;  // empty text: open; else the error
    std::mutex m;
    std::condition_variable cv;
    bool released = false;  // the reader has closed the port (or never opened it)
    // Written by the reader and read by stop() on another thread, hence atomic; null until the
    // reader runs.
    std::atomic<Qt::HANDLE> thread_id{nullptr};

    void release() {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
};

BarcodeScannerEngine::BarcodeScannerEngine() = default;

BarcodeScannerEngine::~BarcodeScannerEngine() {
    stop();
    std::vector<QThread*> readers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The list is taken out under the lock but waited on without it: a reader needs mutex_ in
        // is_current() to notice the stop, so holding it here would deadlock.
        readers.swap(readers_);
    }
    for (QThread* t : readers) {
        // Waits without a limit, unlike stop(), because the readers use this engine until they
        // return.
        t->wait();
        delete t;
    }
}

bool BarcodeScannerEngine::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

std::string BarcodeScannerEngine::port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

void BarcodeScannerEngine::set_callback(ScanHandler handler) {
    // Held through a shared pointer, so a delivery under way keeps its handler alive when another
    // replaces it. An empty handler clears the callback.
    auto next = handler ? std::make_shared<const ScanHandler>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(next);
}

bool BarcodeScannerEngine::has_callback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_ != nullptr;
}

ScanHandler BarcodeScannerEngine::callback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_ ? *callback_ : ScanHandler();
}

bool BarcodeScannerEngine::is_current(const std::shared_ptr<Connection>& conn) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Comparing the connection matters after a restart: running_ is true again, but the old reader
    // must still end.
    return running_ && current_ == conn;
}

void BarcodeScannerEngine::stop() {
    std::shared_ptr<Connection> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        old.swap(current_);
    }
    // A scan handler may call stop() on the reader thread itself; waiting there would hold up the
    // very thread that has to release the port.
    if (!old || old->thread_id == QThread::currentThreadId()) return;
    std::unique_lock<std::mutex> lock(old->m);
    // After the limit stop() returns even if the port is still held.
    old->cv.wait_for(lock, RELEASE_WAIT, [&] { return old->released; });
}

void BarcodeScannerEngine::reap_finished_readers() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = readers_.begin(); it != readers_.end();) {
        // A QThread must not be deleted while it runs, so unfinished readers stay for a later
        // start or the destructor.
        if ((*it)->isFinished()) {
            delete *it;
            it = readers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool BarcodeScannerEngine::start(const std::string& port_text) {
    // Any earlier connection ends first, even when the new port text then turns out to be
    // unusable.
    stop();
    reap_finished_readers();
    const std::string name = scanner_port_name(port_text);
    if (name.empty() || !SERIAL_AVAILABLE()) return false;

    auto conn = std::make_shared<Connection>();
    conn->port = name;
    std::future<std::string> opened = conn->opened.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Current from the start, so the reader serves it once open.
        current_ = conn;
        port_ = name;
        running_ = true;
    }
    QThread* reader = QThread::create([this, conn] { reader_main(conn); });
    reader->setObjectName(QStringLiteral("scanner-reader"));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readers_.push_back(reader);
    }
    reader->start();
    // Blocks until the reader has tried the port. reader_main() sets the promise on success and on
    // failure alike.
    const std::string error = opened.get();
    if (error.empty()) return true;

    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Another start() or stop() may have changed the current connection during the wait; its
        // state must not be cleared.
        if (current_ == conn) {
            current_.reset();
            running_ = false;
        }
    }
    spdlog::warn("掃碼槍 {} 開啟失敗(沒接上、被其他程式占用或埠號變了?):{}", name, error);
    return false;
}

void BarcodeScannerEngine::deliver(const std::string& raw) {
    const std::string code = clean_scanned_code(raw);
    if (code.empty()) return;
    std::shared_ptr<const ScanHandler> cb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the pointer is copied under the lock. The handler runs outside it, so it can call
        // the engine's own methods without deadlocking on mutex_.
        cb = callback_;
    }
    if (!cb) return;
    try {
        (*cb)(code);
    } catch (const std::exception& e) {
        // Caught here so that a failing handler costs one scan and not the reader thread.
        spdlog::error("scan handler failed: {}", e.what());
    } catch (...) {
        spdlog::error("scan handler failed");
    }
}

void BarcodeScannerEngine::reader_main(const std::shared_ptr<Connection>& conn) {
    // Set before any code is delivered, so stop() can recognise a call from this thread.
    conn->thread_id = QThread::currentThreadId();
    // Created here because a QSerialPort has to be used on the thread it belongs to.
    QSerialPort port;
    port.setPortName(to_q(conn->port));
    port.setBaudRate(QSerialPort::Baud9600);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadOnly)) {
        conn->release();
        // An empty text would tell start() that the port is open, so an error without a message
        // gets a substitute.
        conn->opened.set_value(from_q(port.errorString()).empty() ? std::string("cannot open")
                                                                  : from_q(port.errorString()));
        return;
    }
    conn->opened.set_value({});

    ScanFramer framer;
    SteadyPoint last_byte = Clock::steady_now();
    bool failed = false;
    while (is_current(conn)) {
        // Bytes already buffered skip the wait. A timeout is the normal idle case and gives the
        // loop a chance to check is_current().
        if (port.bytesAvailable() == 0 && !port.waitForReadyRead(POLL_MS)) {
            const auto err = port.error();
            if (err != QSerialPort::NoError && err != QSerialPort::TimeoutError) {
                failed = true;  // unplugged, or the port went away
                break;
            }
            // Removes the timeout, so the next error() call does not report an old state.
            port.clearError();
            // A second without a byte ends the code, on the program clock.
            if (!framer.empty() && Clock::steady_now() - last_byte >= SCANNER_SILENCE)
                if (auto code = framer.end_code()) deliver(*code);
            continue;
        }
        const QByteArray data = port.readAll();
        if (data.isEmpty()) {
            if (port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError) {
                failed = true;
                break;
            }
            continue;
        }
        // A chunk may hold part of a code or several; each code is delivered at the byte that
        // completes it.
        for (char c : data)
            if (auto code = framer.feed(static_cast<uint8_t>(c))) deliver(*code);
        last_byte = Clock::steady_now();
    }
    port.close();
    if (failed) {
        // Still the engine's own port: it was pulled rather than stopped, so
        // the next start opens it afresh.
        std::lock_guard<std::mutex> lock(mutex_);
        // If stop() or a restart came first, the engine's state already belongs to someone else
        // and stays as it is.
        if (current_ == conn) {
            current_.reset();
            running_ = false;
        }
    }
    // Comes after close(), because stop() takes this signal to mean that the port can be opened
    // again.
    conn->release();
}

BarcodeScannerEngine& global_scanner_engine() {
    // Built on first use and destroyed at program exit, where its destructor waits for the
    // readers.
    static BarcodeScannerEngine engine;
    return engine;
}

namespace {

Json read_settings_at(const std::string& path) {
    if (path.empty() || std::filesystem::path(path) == config::UI_CONFIG_FILE()) return read_ui_settings();
    std::ifstream in(path, std::ios::binary);
    if (!in) return Json::object();
    // Parsing without exceptions gives a discarded value for malformed text; that is not an
    // object, so it ends as empty settings, like a missing file.
    Json j = Json::parse(in, nullptr, false);
    return j.is_object() ? j : Json::object();
}

}  // namespace

bool start_scanner_at_boot(const std::string& ui_config_file, ScanHandler order_scan_cb,
                           BarcodeScannerEngine* engine) {
    try {
        BarcodeScannerEngine& e = engine ? *engine : global_scanner_engine();
        const Json s = read_settings_at(ui_config_file);
        const std::string port_text = settings::get(s, settings::SCANNER_COM_PORT);
        // Done before the port checks, so the handler is in place even when no port is set and the
        // scanner is started later. A callback already set is kept.
        if (!e.has_callback() && order_scan_cb) e.set_callback(std::move(order_scan_cb));
        if (scanner_port_name(port_text).empty()) return false;
        // An engine already running counts as success and is not restarted, whatever port it uses.
        if (e.running()) return true;
        return e.start(port_text);
    } catch (const std::exception& ex) {
        spdlog::error("開機啟動掃碼槍失敗: {}", ex.what());
        return false;
    } catch (...) {
        spdlog::error("開機啟動掃碼槍失敗");
        return false;
    }
}

ScanHandler ui_thread_handler(QObject* context, ScanHandler handler) {
    if (!handler) return {};
    QPointer<QObject> guard(context);
    // Runs on the reader thread and only queues the call. The target is the application object, so
    // the context is not touched from this thread.
    return [guard, handler = std::move(handler)](const std::string& code) {
        // The context is looked at on the UI thread only.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [guard, handler, code] {
                    // The guard turns null when the context is destroyed, so a scan still queued
                    // at that time is dropped.
                    if (guard) handler(code);
                },
                Qt::QueuedConnection);
    };
}

void scanner_boot_hook(LaundryApp& app, ScanHandler order_scan_cb) {
    // The empty path selects the usual UI settings. The handler is wrapped because scans arrive on
    // the reader thread, and it falls silent once app is gone.
    start_scanner_at_boot({}, ui_thread_handler(&app, std::move(order_scan_cb)));
}

}  // namespace tw::shell
