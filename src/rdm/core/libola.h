// The words libola keeps in its tables (NACK reasons, sensor types, units,
// prefixes, slot labels), as the core's words need them. Looked up in
// olad/libola.cpp: OLA's headers are included under olad/ only.
#pragma once

#include <QString>
#include <QtGlobal>

namespace rdm::libola {

// libola's words for a NACK reason as it writes them; empty for a code it does not know.
QString nackReason(quint16 reason);
// Whether libola knows the sensor prefix code (0 is none).
bool knowsPrefix(int prefix);
// libola's words for a unit ("degrees C"); empty for a code it does not know.
QString unit(int unit);
// libola's words for a sensor type ("Temperature").
QString sensorType(int type);
// libola's words for a slot label id ("Primary, intensity"; its "unknown"
// words for one it does not know).
QString slotLabel(quint16 id);

}  // namespace rdm::libola
