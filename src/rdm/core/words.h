// The words for what a device tells: NACK reasons, sensors, status
// messages; and the hint given whenever olad cannot be reached. Pure code
// over libola's tables (core/libola.h).
#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <optional>

namespace rdm {

// Words for a NACK reason code ("data out of range", "unknown PID", ...), as
// libola names them; "reason 0x0123" for a code it does not know.
QString nackReasonText(quint16 reason);

// A sensor's definition and value as a person reads them: values scaled by
// the sensor's prefix (value x 10^prefix) with its unit in libola's words
// ("°C" for its "degrees C"), "not recorded" where the definition says the
// device keeps no such value, "not defined" for a range end left undefined.
struct SensorText {
    QString type;       // "Temperature"
    QString unit;       // "°C", "Volts (DC)", empty for none
    QString present;    // "2 °C"
    QString lowest;     // "0 °C" or "not recorded"
    QString highest;
    QString recorded;
    QString range;      // "0..100 °C", "0..not defined"
    QString normal;
    std::optional<double> presentScaled;   // none for a prefix libola does not know
};
// definition: the sensor definition's reply fields; value: the sensor value's.
SensorText sensorText(const QVariantMap &definition, const QVariantMap &value);
// One number of a sensor: "12.3 Volts (DC)".
QString sensorNumberText(int raw, int prefix, int unit);

// "advisory", "warning", "error", "advisory cleared", ...; "type 0x.." otherwise.
QString statusTypeText(int type);

// One status message in words: the message id's words ("Over temperature",
// "Lamp failure"; "message 0x1234" for an id the table does not have) and
// the sentence with its data values where they mean something
// ("Over temperature: sensor 1 at 85 °C").
struct StatusText {
    QString words;
    QString text;
    bool known = false;
};
StatusText statusMessageText(int messageId, int data1, int data2);

// The hint given whenever olad cannot be reached.
QString oladHint();

}  // namespace rdm
