// The serial ports: which there are, and opening one by path with the
// adapter's settings, with the reason when it does not open.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QSerialPort;

namespace serial {

// Why a port could not be opened.
enum class OpenError { None, Missing, Busy, NoPermission, Other };

// Opens a port with the adapter's settings (19200 baud, 8N1, no flow control).
// On failure returns null and says why.
std::unique_ptr<QSerialPort> openPort(const QString &path, OpenError *error = nullptr);

// Words for an open failure, with the hint a technician needs.
QString describe(OpenError error);

// The ports to look at: the system's serial ports, and the character
// devices named by ORVEX_EXTRA_PORTS (paths or patterns separated by ':'),
// where simulated adapters are found. What else those patterns match (a log
// file beside the simulators) goes to *notSerial.
QStringList listPorts(QStringList *notSerial = nullptr);
// Changes whenever listPorts() may give another answer (cheap to ask).
QByteArray portsSignature();

}  // namespace serial
