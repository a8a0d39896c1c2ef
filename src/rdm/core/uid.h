// A device's unique id, and the one check of a UID that names one device.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace rdm {

// A device's unique id, read and written as "7a70:ffffff00" (any case read).
struct Uid {
    quint16 manufacturer = 0;
    quint32 device = 0;

    quint64 value() const { return (quint64(manufacturer) << 32) | device; }
    // ffff:ffffffff (every device) or mmmm:ffffffff (every device of one
    // maker): a request to it changes many devices and none answers.
    bool isBroadcast() const { return device == 0xffffffffu; }
    static Uid everyDevice() { return Uid{0xffff, 0xffffffffu}; }
    static Uid fromValue(quint64 v) { return Uid{quint16(v >> 32), quint32(v)}; }
    QString toString() const;
    static std::optional<Uid> parse(const QString &text);
    bool operator==(const Uid &o) const { return value() == o.value(); }
    bool operator!=(const Uid &o) const { return value() != o.value(); }
    bool operator<(const Uid &o) const { return value() < o.value(); }
};

// Why a broadcast UID is refused (nothing is sent to it).
QString broadcastRefusal(const Uid &uid);

// The UID of one device from a file's field: none, with why in *why, when
// the text is not a UID or is a broadcast UID.
std::optional<Uid> deviceUid(const QString &text, QString *why);

// "7a70:ffffff01", "7a70:ffffff01 sub-device 2"
QString deviceName(const Uid &uid, quint16 subDevice);

}  // namespace rdm
