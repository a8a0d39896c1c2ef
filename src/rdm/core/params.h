// The standard RDM parameters the tool uses, as rows of one table: a new
// parameter is a new row here (and, where `rdm info` shows it, an infoKey).
// Pure data: no I/O, no OLA headers.
#pragma once

#include <QList>
#include <QtGlobal>

namespace rdm {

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

// The status types of STATUS_MESSAGES. Asking with a type returns the
// messages of that type and the more severe ones: advisory returns all.
constexpr int kStatusNone = 0x00;
constexpr int kStatusGetLastMessage = 0x01;
constexpr int kStatusAdvisory = 0x02;
constexpr int kStatusWarning = 0x03;
constexpr int kStatusError = 0x04;

}  // namespace rdm
