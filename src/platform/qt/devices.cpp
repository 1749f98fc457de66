/*
 * Answers printer and serial-port queries straight from Qt.
 */
#include "platform/qt/devices.h"

#include <QPrinterInfo>
#include <QSerialPortInfo>

namespace tw::platform {

QStringList list_printers() {
    QStringList names = QPrinterInfo::availablePrinterNames();
    const QString def = QPrinterInfo::defaultPrinterName();
    // Removing the default before putting it in front keeps it from appearing twice; a default
    // that is missing from the list is not added.
    if (!def.isEmpty() && names.removeAll(def) > 0) names.prepend(def);
    return names;
}

QString default_printer() {
    return QPrinterInfo::defaultPrinterName();
}

QList<SerialPortEntry> list_serial_ports() {
    QList<SerialPortEntry> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.push_back({info.portName(), info.description()});
    return out;
}

}  // namespace tw::platform
