// The standard RDM parameters the tool uses, as rows of one table, and the
// value types every part of the DMX line shares: UIDs, outcomes, replies.
// Pure code: no I/O, no OLA headers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>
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
    QString toString() const;
    static std::optional<Uid> parse(const QString &text);
    bool operator==(const Uid &o) const { return value() == o.value(); }
    bool operator!=(const Uid &o) const { return value() != o.value(); }
    bool operator<(const Uid &o) const { return value() < o.value(); }
};

// What became of one request. Errors are values until the edge.
enum class Outcome {
    ok,               // acknowledged
    nack,             // the device refused; Reply::nackReason says why
    noAnswer,         // nothing came back in time
    unknownUid,       // no device with this UID on the universe
    gaveUp,           // ACK_TIMER followed up, but the answer did not come before the give-up time
    badReply,         // an answer that does not decode (wrong length, wrong parameter)
    unreachable,      // olad is not running or the connection was lost
    unknownUniverse,  // olad has no such universe (or no RDM port on it)
    failed,           // olad refused the request for another reason (Reply::detail)
};

// Words for an outcome, for the console program and the window's status.
QString outcomeText(Outcome outcome);

// What became of one parameter (or one row) of a patch or a restore: every
// change is accounted for in these words.
enum class Change {
    changed,            // "changed": set and read back
    changedAnswerLost,  // "changed, answer lost": the SET went unanswered, the read-back shows the new value
    unchanged,          // "unchanged": already so; no SET sent
    failed,             // "failed": with the reason
    notTried,           // "not tried": olad lost, the run interrupted or an earlier step failed
};
QString changeText(Change change);

// Why a broadcast UID is refused (nothing is sent to it).
QString broadcastRefusal(const Uid &uid);

// The UID of one device from a file's field: none, with why in *why, when
// the text is not a UID or is a broadcast UID.
std::optional<Uid> deviceUid(const QString &text, QString *why);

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

// A device or proxy whose buffer was full is asked again: kBusyRetries times,
// after kBusyFirstDelayMs, doubling. The pause before the next try, or none
// when the refusal stands (another reason, or the tries are used up).
constexpr int kBusyRetries = 3;
constexpr int kBusyFirstDelayMs = 100;
std::optional<int> busyRetryDelayMs(quint16 reason, int triedAgain);

// The hint given whenever olad cannot be reached.
QString oladHint();

enum class ParamId {
    deviceInfo,
    deviceModelDescription,
    manufacturerLabel,
    softwareVersionLabel,
    deviceLabel,
    dmxStartAddress,
    dmxPersonality,
    dmxPersonalityDescription,
    identifyDevice,
    sensorDefinition,
    sensorValue,
    queuedMessage,
    supportedParameters,
    deviceHours,
    lampHours,
    lampStrikes,
    devicePowerCycles,
    statusMessages,
};

// One field of a parameter's data. Text runs to the end of the data.
enum class FieldType { u8, u16, s16, u32, text };
struct Field {
    const char *name;  // JSON key
    FieldType type;
    int min = 0;       // range checked before a SET is sent (integers; text: maximum length in max)
    int max = 0;
};

// One parameter, described once (as the adapter's settings are):
// PID, words, whether GET / SET are allowed, whether sub-devices have it,
// the fields of the GET request, of the reply and of the SET request.
// A repeated reply is a list of records of the reply fields, to the end of
// the data (Reply::values["items"], a list of maps). infoKey: the key under
// which `rdm info` shows the parameter's single reply field, when the
// device lists the parameter among its supported ones.
struct Param {
    ParamId id;
    quint16 pid;
    const char *words;
    bool canGet;
    bool canSet;
    bool subDevices;
    QList<Field> getFields;
    QList<Field> replyFields;
    QList<Field> setFields;
    bool repeated = false;
    const char *infoKey = nullptr;
};

const QList<Param> &params();
const Param &param(ParamId id);
const Param *paramByPid(quint16 pid);

// Field walking: bytes <-> values. decode() fails on a short reply or on
// bytes left over; encode() fails on a missing value or one out of range.
std::optional<QVariantMap> decode(const QList<Field> &fields, const QByteArray &data, QString *error = nullptr);
std::optional<QByteArray> encode(const QList<Field> &fields, const QVariantMap &values, QString *error = nullptr);
// A parameter's reply: decode() of its fields, or for a repeated one the
// records under "items" (fails on a record cut short).
std::optional<QVariantMap> decodeReply(const Param &param, const QByteArray &data, QString *error = nullptr);

// The status types of STATUS_MESSAGES. Asking with a type returns the
// messages of that type and the more severe ones: advisory returns all.
constexpr int kStatusNone = 0x00;
constexpr int kStatusGetLastMessage = 0x01;
constexpr int kStatusAdvisory = 0x02;
constexpr int kStatusWarning = 0x03;
constexpr int kStatusError = 0x04;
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

// One request on the line.
struct Request {
    unsigned universe = 1;
    Uid uid;
    quint16 subDevice = 0;
    bool set = false;
    ParamId param = ParamId::deviceInfo;
    QVariantMap values;  // the GET or SET fields
    // A request to a broadcast UID is refused by the line unless this is
    // set (only "identify --all off" sets it).
    bool broadcast = false;
};

// Its result, a copy that can cross threads.
struct Reply {
    Outcome outcome = Outcome::failed;
    quint16 nackReason = 0;
    QVariantMap values;   // the decoded reply fields (ok only)
    QString detail;       // olad's own words, a decode error
    int ackTimerFollowUps = 0;
    int busyRetries = 0;  // sent again after BUFFER_FULL / PROXY_BUFFER_FULL

    bool ok() const { return outcome == Outcome::ok; }
    // "data out of range" for a NACK, the outcome's words otherwise, with the detail.
    QString text() const;
};

// Line-wide results.
struct Universe {
    unsigned id = 0;
    QString name;
};

}  // namespace rdm
