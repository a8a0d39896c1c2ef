#include "rdm/core/params.h"

namespace rdm {

namespace {
using F = FieldType;
const Field kLabel32{"label", F::text, 0, 32};
}  // namespace

const QList<Param> &params()
{
    // A SET field's range is what its bytes can carry: the device judges the
    // value and answers with a NACK reason (the patch plan checks 1..512 itself).
    // id | PID | words | GET | SET | sub-devices | GET request fields | reply fields | SET fields
    static const QList<Param> kParams = {
        {ParamId::deviceInfo, 0x0060, "device info", true, false, true, {},
         {{"protocol_version", F::u16}, {"model", F::u16}, {"category", F::u16}, {"software_version", F::u32},
          {"footprint", F::u16}, {"personality", F::u8}, {"personality_count", F::u8}, {"start_address", F::u16},
          {"sub_device_count", F::u16}, {"sensor_count", F::u8}},
         {}},
        {ParamId::deviceModelDescription, 0x0080, "model description", true, false, true, {}, {kLabel32}, {}},
        {ParamId::manufacturerLabel, 0x0081, "manufacturer label", true, false, true, {}, {kLabel32}, {}},
        {ParamId::softwareVersionLabel, 0x00C0, "software version label", true, false, true, {}, {kLabel32}, {}},
        {ParamId::deviceLabel, 0x0082, "device label", true, true, true, {}, {kLabel32}, {kLabel32}},
        {ParamId::dmxStartAddress, 0x00F0, "DMX start address", true, true, true, {},
         {{"start_address", F::u16}}, {{"start_address", F::u16, 0, 0xffff}}},
        {ParamId::dmxPersonality, 0x00E0, "DMX personality", true, true, true, {},
         {{"personality", F::u8}, {"personality_count", F::u8}}, {{"personality", F::u8, 0, 255}}},
        {ParamId::dmxPersonalityDescription, 0x00E1, "DMX personality description", true, false, true,
         {{"personality", F::u8, 1, 255}},
         {{"personality", F::u8}, {"footprint", F::u16}, {"description", F::text, 0, 32}}, {}},
        {ParamId::identifyDevice, 0x1000, "identify", true, true, true, {}, {{"identify", F::u8}},
         {{"identify", F::u8, 0, 1}}},
        {ParamId::sensorDefinition, 0x0200, "sensor definition", true, false, true, {{"sensor", F::u8, 0, 254}},
         {{"sensor", F::u8}, {"type", F::u8}, {"unit", F::u8}, {"prefix", F::u8}, {"range_min", F::s16},
          {"range_max", F::s16}, {"normal_min", F::s16}, {"normal_max", F::s16}, {"recorded_support", F::u8},
          {"description", F::text, 0, 32}},
         {}},
        {ParamId::sensorValue, 0x0201, "sensor value", true, false, true, {{"sensor", F::u8, 0, 254}},
         {{"sensor", F::u8}, {"present", F::s16}, {"lowest", F::s16}, {"highest", F::s16}, {"recorded", F::s16}},
         {}},
        // Asked after an ACK_TIMER; its answer is the queued answer of another parameter.
        {ParamId::queuedMessage, 0x0020, "queued message", true, false, false, {{"status_type", F::u8, 0, 255}},
         {}, {}},
        {ParamId::supportedParameters, 0x0050, "supported parameters", true, false, true, {}, {{"pid", F::u16}}, {},
         true},
        // The usage counters `info` shows where the device has them (they can
        // be set too; the tool only reads them).
        {ParamId::deviceHours, 0x0400, "device hours", true, false, true, {}, {{"hours", F::u32}}, {}, false,
         "device_hours"},
        {ParamId::lampHours, 0x0401, "lamp hours", true, false, true, {}, {{"hours", F::u32}}, {}, false, "lamp_hours"},
        {ParamId::lampStrikes, 0x0402, "lamp strikes", true, false, true, {}, {{"strikes", F::u32}}, {}, false,
         "lamp_strikes"},
        {ParamId::devicePowerCycles, 0x0405, "device power cycles", true, false, true, {}, {{"power_cycles", F::u32}},
         {}, false, "device_power_cycles"},
        // Asked of the root device; each record names the sub-device it is about.
        {ParamId::statusMessages, 0x0030, "status messages", true, false, false, {{"status_type", F::u8, 0, 255}},
         {{"sub_device", F::u16}, {"status_type", F::u8}, {"message_id", F::u16}, {"data1", F::s16}, {"data2", F::s16}},
         {}, true},
    };
    return kParams;
}

const Param &param(ParamId id)
{
    for (const Param &p : params())
        if (p.id == id)
            return p;
    Q_UNREACHABLE();
    return params().first();
}

const Param *paramByPid(quint16 pid)
{
    for (const Param &p : params())
        if (p.pid == pid)
            return &p;
    return nullptr;
}

}  // namespace rdm
