/*
 * Sends the drawer pulse through the receipt printer's spool or a serial trigger and reports the
 * outcome as a DrawerResult. The kick functions block the thread that calls them; open_drawer()
 * wraps them for the counter. It checks the switch and copies the settings and staff name on the
 * calling thread, then a worker sends the pulse, writes the audit row and posts the completion to
 * the UI thread, in that order. The public open functions differ in the source text, in who sees a
 * refusal and in what the completion shows.
 */
#include "shell/cash_drawer.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QPointer>
#include <QSerialPort>
#include <QThread>

#include "platform/core/text.h"
#include "platform/qt/print_backend.h"
#include "platform/qt/raw_spool.h"
#include "shell/dialogs.h"
#include "shell/facilities.h"
#include "shell/qt_text.h"
#include "store/clock.h"
#include "store/counter_log.h"
#include "store/settings_table.h"
#include "store/settings_values.h"

namespace tw::shell {

namespace {

// The length is passed because the pulse holds a zero byte: read as a C string it would end after
// two of its ten bytes.
std::string pulse_bytes() {
    return std::string(reinterpret_cast<const char*>(DRAWER_PULSE.data()), DRAWER_PULSE.size());
}

std::string setting_text(const Json& s, const char* key) {
    return setting_string(s, key, "");
}

// The port name of a chosen port text: up to its first blank; "無" is none.
std::string port_name_of(const std::string& text) {
    const std::string t = text::trim(text);
    const std::string name = t.substr(0, t.find_first_of(" \t"));
    return name == "無" ? std::string() : name;
}

// Queued on qApp, so a worker without an event loop can call it; with no application object the
// call is dropped.
void post_to_ui(std::function<void()> fn) {
    if (!qApp) return;
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

}  // namespace

DrawerResult kick_cash_drawer(const std::string& printer_name) {
    std::string printer = text::trim(printer_name);
    // The default-printer entry is passed on as an empty name, the same as no choice at all.
    if (printer == platform::DEFAULT_PRINTER_NAME) printer.clear();
    try {
        const platform::RawJobResult r =
            platform::send_raw_print_job(printer, std::string(DRAWER_JOB_NAME), pulse_bytes());
        if (r.ok) return {true, "已送出開錢箱訊號", {}};
        return {false, "開錢箱失敗:" + r.error, r.error};
    } catch (const std::exception& e) {
        return {false, std::string("開錢箱失敗:") + e.what(), e.what()};
    }
}

DrawerResult kick_cash_drawer_usb(const std::string& com_port) {
    if (!SERIAL_AVAILABLE()) {
        const std::string why = "缺少序列埠模組(Qt SerialPort)";
        return {false, why, why};
    }
    const std::string name = port_name_of(com_port);
    if (name.empty()) {
        const std::string why = "尚未選擇 USB 觸發器的 COM 埠(設定 → 硬體擴充)";
        return {false, why, why};
    }
    std::string error;
    {
        QSerialPort port;
        port.setPortName(to_q(name));
        port.setBaudRate(QSerialPort::Baud9600);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        if (!port.open(QIODevice::WriteOnly)) {
            error = from_q(port.errorString());
        } else {
            const std::string bytes = pulse_bytes();
            const qint64 n = port.write(bytes.data(), static_cast<qint64>(bytes.size()));
            // A short count or -1 fails the whole pulse; the rest of it is not sent again.
            if (n != static_cast<qint64>(bytes.size()))
                error = from_q(port.errorString());
            else {
                // write() only fills Qt's buffer, and no event loop runs here to empty it. The
                // 2000 ms limit starts anew each round, so it bounds a stall and not the whole
                // transfer.
                while (port.bytesToWrite() > 0)
                    if (!port.waitForBytesWritten(2000)) {
                        error = from_q(port.errorString());
                        break;
                    }
                if (error.empty()) port.flush();
            }
            port.close();  // in every case
        }
    }
    if (!error.empty()) return {false, "開錢箱失敗(USB 觸發器):" + error, error};
    return {true, "已送出開錢箱訊號(USB 觸發器)", {}};
}

DrawerResult kick_drawer_by_settings(const Json& settings) {
    // Any other mode, a missing one included, goes to the printer.
    if (setting_text(settings, "cash_drawer_mode") == "usb")
        return kick_cash_drawer_usb(setting_text(settings, "cash_drawer_com"));
    return kick_cash_drawer(setting_text(setting_object(settings, "hardware_settings"), "receipt_printer"));
}

namespace {

bool open_drawer(ControllerRef controller, const std::string& source, QWidget* refusal_parent,
                 DrawerCompletion done, QPointer<QWidget> done_context, bool context_required) {
    const Json settings = controller.print_settings ? *controller.print_settings : Json::object();
    // A refusal ends here: no pulse, no audit row and no call of `done`.
    if (!settings::get(settings, settings::CASH_DRAWER_ENABLED)) {
        if (refusal_parent) show_toast(refusal_parent, to_q(DRAWER_SWITCHED_OFF));
        return false;
    }
    const std::string staff = controller.auth_user();
    const std::string src = source.empty() ? std::string("手動") : source;
    DatabaseManager* db = controller.db;

    // Its own thread per opening (a QThread, so the serial port has the event
    // dispatcher it expects); deleted by the UI thread once done.
    QThread* worker = QThread::create([settings, staff, src, db, done = std::move(done), done_context,
                                       context_required] {
        DrawerResult r;
        // An exception leaving the thread's function would end the program, so it becomes a failed
        // result, which still gets its audit row.
        try {
            r = kick_drawer_by_settings(settings);
        } catch (const std::exception& e) {
            r = {false, std::string("開錢箱失敗:") + e.what(), e.what()};
        }
        // A failure from "手動" is stored as "手動|失敗:" plus the message, a success as "手動" alone.
        const std::string note = r.ok ? src : src + "|失敗:" + r.message;
        if (!r.ok) spdlog::warn("cash drawer: {}", r.message);
        if (db) {
            // The pulse went (or failed) regardless; a lost audit row
            // must not reach the counter.
            try {
                if (const Outcome logged = counter_log::log_drawer_open(*db, staff, note); !logged)
                    spdlog::warn("開錢箱紀錄寫入失敗: {}", logged.message);
            } catch (const std::exception& e) {
                spdlog::warn("開錢箱紀錄寫入失敗: {}", e.what());
            }
        }
        // On success `why` carries the message, on failure the bare cause, since the completions
        // here put their own prefix before it.
        if (done)
            post_to_ui([done, done_context, context_required, ok = r.ok, why = r.ok ? r.message : r.reason] {
                // Tested on the UI thread, where widgets are destroyed, so the parent can't vanish
                // between test and use. The flag tells a parent that has gone from one never
                // given; without a parent the completion still runs.
                if (context_required && !done_context) return;
                done(ok, why);
            });
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return true;
}

}  // namespace

bool open_cash_drawer(ControllerRef controller, const std::string& source, QWidget* parent,
                      DrawerCompletion done) {
    return open_drawer(controller, source, parent, std::move(done), QPointer<QWidget>(parent),
                       parent != nullptr);
}

bool open_cash_drawer_confirmed(ControllerRef controller, const std::string& source, QWidget* parent) {
    QPointer<QWidget> where(parent);
    return open_cash_drawer(controller, source, parent, [where](bool ok, const std::string& reason) {
        show_toast(where.data(), ok ? to_q(DRAWER_SENT_TOAST) : QStringLiteral("開錢箱失敗:") + to_q(reason));
    });
}

bool open_cash_drawer_for_checkout(ControllerRef controller, const std::vector<std::string>& order_ids,
                                   QWidget* toast_parent) {
    QPointer<QWidget> where(toast_parent);
    // Orders A1 and A2 give the source "現金結帳:A1,A2"; the null refusal parent is what keeps a
    // switched-off drawer silent.
    return open_drawer(
        controller, "現金結帳:" + text::join(order_ids, ","), nullptr,
        [where](bool ok, const std::string& reason) {
            if (!ok) show_toast(where.data(), QStringLiteral("⚠️ 錢箱未開啟:") + to_q(reason), 3000);
        },
        where, toast_parent != nullptr);
}

}  // namespace tw::shell
