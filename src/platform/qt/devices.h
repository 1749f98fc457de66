#pragma once
// Printer and serial-port listing. Each call asks the system afresh.
#include <QStringList>

namespace tw::platform {

// Names of the local and connected printers (CUPS queues), default first.
QStringList list_printers();
QString default_printer();
// Serial ports as "ttyUSB0"-style names with their descriptions.
struct SerialPortEntry {
    QString name;
    QString description;
};
QList<SerialPortEntry> list_serial_ports();

}  // namespace tw::platform
