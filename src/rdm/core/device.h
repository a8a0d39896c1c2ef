// What the line told about one device, and what a saved line holds of one:
// the value types every part of the DMX line shares. Pure code.
#pragma once

#include "rdm/core/reply.h"

#include <QMap>
#include <QString>

namespace rdm {

constexpr int kDmxSlots = 512;

// What the line told about one device: a root device, or one of its
// sub-devices (subDevice from 1).
struct DeviceSummary {
    Uid uid;
    quint16 subDevice = 0;
    QString manufacturer;   // MANUFACTURER_LABEL, or the id in hex when the device has none
    QString model;          // DEVICE_MODEL_DESCRIPTION, or the model id in hex
    int modelId = 0;        // DEVICE_INFO's model id
    QString label;
    bool hasLabel = false;                  // the device answered DEVICE_LABEL (a root without one saves it empty)
    QString softwareVersion;
    int personality = 0;
    int personalityCount = 0;
    QString personalityDescription;
    QMap<int, int> personalityFootprints;   // personality -> footprint, where the device told
    QMap<int, QString> personalityDescriptions;   // personality -> description, where the device told
    int footprint = 0;
    int startAddress = 0;                   // 0xffff: the device has no start address
    int subDeviceCount = 0;
    int sensorCount = 0;
    Reply failure;                          // the first request that failed, if any
    bool complete = false;                  // DEVICE_INFO was read

    // "7a70:ffffff01", "7a70:ffffff01 sub-device 2"
    QString name() const { return deviceName(uid, subDevice); }
    bool is(const Uid &u, quint16 sub) const { return uid == u && subDevice == sub; }
    int lastAddress() const { return startAddress + footprint - 1; }
    bool occupiesSlots() const { return complete && footprint > 0 && startAddress >= 1 && startAddress <= kDmxSlots; }
};

// "not answering" for a device found but whose DEVICE_INFO did not come,
// "ok" for one that answered.
QString deviceState(const DeviceSummary &d);

// DEVICE_INFO's fields into d, which is complete from then on; what the
// reply does not carry (uid, labels) stays. A sub-device keeps its
// sub-device count at 0.
void takeDeviceInfo(DeviceSummary *d, const QVariantMap &deviceInfo);

// What makes devices alike: the same maker, model and software version
// answer a personality's description or a sensor's definition alike.
struct ModelKey {
    quint16 manufacturer = 0;
    int model = 0;
    qint64 softwareVersion = 0;
    quint16 subDevice = 0;   // a sub-device's own model answers for itself
    QString toString() const;
};
// From a DEVICE_INFO reply.
ModelKey modelKeyOf(const Uid &uid, quint16 subDevice, const QVariantMap &deviceInfo);

// One device of a saved line, a root or one of its sub-devices.
struct SavedDevice {
    Uid uid;
    quint16 subDevice = 0;
    QString manufacturer;            // empty in an old CSV line (not saved there)
    int modelId = 0;
    QString model;
    QString softwareVersion;         // empty: the device told none (or an old CSV line)
    int personality = 0;             // 0: the device has none
    QString personalityDescription;
    int footprint = 0;
    int startAddress = 0;            // 0: no start address
    QString label;
    bool hasLabel = false;           // a root always; a sub-device when the file has its label
    int line = 0;                    // in the file
    bool oldCsv = false;             // read from a CSV line: no manufacturer, no software version

    // "7a70:ffffff01", "7a70:ffffff01 sub-device 2"
    QString name() const { return deviceName(uid, subDevice); }
};

}  // namespace rdm
