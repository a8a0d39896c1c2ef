// Every setting of the LED driver, described once as data, and the steps
// (one exchange each) that write and read them. The windows, the console
// program and the production station all build their frames, poll counts
// and pauses here.
#pragma once

// The protocol's item codes, poll counts and outcome, which the table and
// the steps carry, by their path: what uses the driver reaches them through
// it, never by a protocol header of its own.
#include "../protocol/durations.h"
#include "../protocol/protocol.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

namespace driver {

// How a setting is addressed on the wire.
enum class Scope {
    Device,    // byte 4 = 0 (write) / 16 (read); no index
    Channel,   // byte 4 = channel 0..2 (write) / 16 + channel (read)
    Indexed,   // byte 4 = 0 / 16; byte 5 = point, step or OTP point index
};

// What a write's read-back proves.
enum class ReadBack { None, Status, Equal };

// How a configuration file holds a setting.
enum class Count {
    Curve,         // not a key of its own: a value of the "lumen" or "timer_dim" block
    One,           // one value
    ByMode,        // 1 value in single address mode (channel 0), 3 in multiple (CH01..CH03)
    AllChannels,   // 3 values, CH01..CH03
};

// How a setting's values are written.
enum class Writer {
    Generic,              // the write, then the read-back its row asks for
    OutputCurrentChain,   // full level first, then the channels with their pauses
    OtpPair,              // the trigger point, the second point 10 above it, the read-back
};

// A value a file names instead of giving the driver's number.
struct Choice {
    const char *name;    // in the file: "single"
    const char *words;   // in a summary: "single address"
};

// One row of the settings table.
//   name         words for messages ("output current")
//   item         the parameter item (byte 3); its layout in the frames (index
//                or not, bytes of the value) is the protocol's
//   scope        how byte 4 and byte 5 are used (Indexed exactly when the
//                item carries an index)
//   min, max     the range of the value, the driver's units and the file's alike
//   writePolls   reply wait of a write
//   readPolls    reply wait of a read
//   readBack     what the read that follows a write proves
//   key          the configuration file's key (empty for a curve's values)
//   count        how many values the file holds
//   choices      names of the values 0, 1, ... in the file (none: numbers)
//   writer       how its values are written
//   stage        what a plan says while it writes it ("Writing <stage>")
//   label, unit  how a job summary shows it ("Output current: CH01 700 mA")
struct Setting {
    const char *name;
    quint8 item;
    Scope scope;
    qint64 min;
    qint64 max;
    int writePolls;
    int readPolls;
    ReadBack readBack;
    const char *key;
    Count count;
    const Choice *choices;
    Writer writer;
    const char *stage;
    const char *label;
    const char *unit;

    // Bytes of the value in a write, and data bytes of a read reply.
    constexpr int width() const { return proto::itemWidth(item); }
    bool inFile() const { return count != Count::Curve; }
    // "address[1]" for a value of a list, "otp_celsius" for a single value.
    QString keyAt(int index) const;
    // The file's value: a number, or a choice's name.
    QString valueText(quint32 value) const;
};

// The values of the operating mode, as a file names them.
inline constexpr Choice kAddressModes[] = {{"single", "single address"}, {"multiple", "multiple address"}, {nullptr, nullptr}};

// The table, in the order of a configuration file. The lumen and timer rows
// carry the driver's byte values (level byte, 6-minute units, tenths of a
// second); the codecs in encodings.h turn them into percent, clock times and
// seconds. A new setting is one row here (and, for a new item, its layout in
// protocol.h).
inline constexpr Setting kSettings[] = {
//   name                     item                     scope           min  max         write polls          read polls           read-back         key                  count               choices        writer                      stage             label                   unit
    {"operating mode",        proto::OperatingMode,    Scope::Device,  0,   1,          proto::kPollsShort,  proto::kPollsNormal, ReadBack::Equal,  "operating_mode",    Count::One,         kAddressModes, Writer::Generic,            "operating mode", "Operating mode",       ""},
    {"default level",         proto::DMXDefaultLevel,  Scope::Channel, 0,   255,        proto::kPollsNormal, proto::kPollsNormal, ReadBack::Status, "default_level",     Count::ByMode,      nullptr,       Writer::Generic,            "default level",  "DMX512 default level", ""},
    {"device address",        proto::DeviceAddress,    Scope::Channel, 1,   512,        proto::kPollsNormal, proto::kPollsNormal, ReadBack::Equal,  "address",           Count::ByMode,      nullptr,       Writer::Generic,            "address",        "Device address",       ""},
    {"output current",        proto::OutputCurrent,    Scope::Channel, 700, 2000,       proto::kPollsNormal, proto::kPollsNormal, ReadBack::None,   "output_current_mA", Count::AllChannels, nullptr,       Writer::OutputCurrentChain, "output current", "Output current",       " mA"},
    {"OTP point",             proto::OTPPoint,         Scope::Indexed, 70,  120,        proto::kPollsNormal, proto::kPollsNormal, ReadBack::Equal,  "otp_celsius",       Count::One,         nullptr,       Writer::OtpPair,            "OTP point",      "OTP trigger point",    " \u00b0C"},
    {"constant lumen on/off", proto::CLOEnable,        Scope::Device,  0,   1,          proto::kPollsNormal, proto::kPollsNormal, ReadBack::None,   "",                  Count::Curve,       nullptr,       Writer::Generic,            "",               "",                     ""},
    {"lumen point hour",      proto::CLOHour,          Scope::Indexed, 0,   255,        proto::kPollsLong,   proto::kPollsLong,   ReadBack::None,   "",                  Count::Curve,       nullptr,       Writer::Generic,            "",               "",                     ""},
    {"lumen point level",     proto::CLOLevel,         Scope::Indexed, 0,   255,        proto::kPollsLong,   proto::kPollsLong,   ReadBack::None,   "",                  Count::Curve,       nullptr,       Writer::Generic,            "",               "",                     ""},
    {"operating time",        proto::CLOCurrentTime,   Scope::Device,  0,   0xFFFFFFFF, proto::kPollsLong,   proto::kPollsLong,   ReadBack::None,   "",                  Count::Curve,       nullptr,       Writer::Generic,            "",               "",                     ""},
    {"smart timer on/off",    proto::STDEnable,        Scope::Device,  0,   1,          proto::kPollsNormal, proto::kPollsNormal, ReadBack::None,   "",                  Count::Curve,       nullptr,       Writer::Generic,            "",               "",                     ""},
    {"timer mode",            proto::STDMode,          Scope::Device,  0,   2,          proto::kPollsNormal, proto::kPollsNormal, ReadBack::None,   "",                  Count::Curve,       nullptr,       Writer::Generic,            "",               "",                     ""},
    {"midnight shift",        proto::STDMidnightShift, Scope::Device,  0,   255,        proto::kPollsNormal, proto::kPollsNormal, ReadBack::None,   "",                  Count::Curve,       nullptr,       Writer::Generic,            "",               "",                     ""},
    {"timer step time",       proto::STDTime,          Scope::Indexed, 0,   240,        proto::kPollsNormal, proto::kPollsNormal, ReadBack::None,   "",                  Count::Curve,       nullptr,       Writer::Generic,            "",               "",                     ""},
    {"timer step level",      proto::STDLevel,         Scope::Indexed, 0,   255,        proto::kPollsNormal, proto::kPollsNormal, ReadBack::None,   "",                  Count::Curve,       nullptr,       Writer::Generic,            "",               "",                     ""},
    {"timer step fade time",  proto::STDFadeTime,      Scope::Indexed, 0,   100,        proto::kPollsNormal, proto::kPollsNormal, ReadBack::None,   "",                  Count::Curve,       nullptr,       Writer::Generic,            "",               "",                     ""},
};
constexpr int kSettingCount = int(sizeof(kSettings) / sizeof(kSettings[0]));

extern const Setting &kOperatingMode;   // 0 single address, 1 multiple address
extern const Setting &kDefaultLevel;    // DMX512 default level 0..255, per channel
extern const Setting &kAddress;         // device address 1..512, per channel
extern const Setting &kOutputCurrent;   // mA 700..2000, per channel
extern const Setting &kOtpPoint;        // trigger point (index 0) 70..120 °C, second point (index 1)
extern const Setting &kLumenEnable;     // constant lumen output on/off
extern const Setting &kLumenHour;       // thousands of hours of point 0..7
extern const Setting &kLumenLevel;      // level byte of point 0..7
extern const Setting &kLumenTime;       // operating time in seconds
extern const Setting &kTimerEnable;     // smart timer dim on/off (also the add-on probe)
extern const Setting &kTimerMode;       // 0 fixed, 1 midnight centric, 2 ratio rescale
extern const Setting &kMidnightShift;   // minutes 0..255
extern const Setting &kStepTime;        // 6-minute units from the time base, step 0..4
extern const Setting &kStepLevel;       // level byte of step 0..4
extern const Setting &kStepFade;        // tenths of a second of step 0..4

constexpr int kChannels = 3;
constexpr int kLumenPoints = 8;
constexpr int kTimerSteps = 5;
constexpr int kOtpSecondPointOffset = 10;   // the second OTP point lies 10 °C above the trigger point

// The timer modes, in the order of the mode box: the words the box shows, the
// name in configuration files, and the two frames' values.
struct TimerMode {
    const char *text;       // "Fixed timer"
    const char *name;       // "fixed"
    quint8 mode;            // item 31
    quint8 enable;          // item 26
};
extern const TimerMode kTimerModes[4];
constexpr int kTimerModeMidnightCentric = 2;   // index of the mode whose steps are clock times
// The index of the mode box for what the driver reports (enable, mode); -1 when unknown.
int timerModeIndex(quint32 enable, quint32 mode);

// How the reply to a step is collected.
enum class Reply {
    Ack,       // the reply wait with `polls` polls
    None,      // not awaited; the next send throws it away
    OneRead,   // one read of whatever came within `waitMs`
    Block,     // up to 5 bytes, ending at 0x0A, within `waitMs` (download blocks and headers)
};

// One exchange with the adapter.
struct Step {
    QString what;                 // "output current write, CH02"
    QString stage;                // the group it belongs to, for progress ("Writing output current")
    QByteArray frame;             // the bytes to send (a frame, or a raw download block)
    std::function<QByteArray()> makeFrame;   // instead of `frame`: built at the moment of sending
    bool discard = true;          // throw pending input away first (the send of every frame)
    bool answered = true;         // Reply::None: the adapter still answers it (its answer is owed)
    bool flushFirst = false;      // let pending output go first (bootloader entry from the application)
    Reply reply = Reply::Ack;
    int polls = 0;                // Ack
    int waitMs = 0;               // OneRead, Block
    int dataBytes = 0;            // data bytes the reply must hold after the status
    int pauseBeforeMs = 0;
    int pauseAfterMs = 0;         // after a good reply, before the next step
    std::optional<quint32> expect;   // a read-back that must equal this
    QString key;                  // where the value read is kept (empty: not kept)
    QString prompt;               // asks the technician before sending (power the driver, ...)
    bool skipNextOnFailure = false;  // a failure is no failure; the next step is left out
    bool cleanupOnFailure = false;   // a failure runs the plan's clean-up steps
};

// Steps for one setting. `at` is the channel (Channel scope) or the index
// (Indexed scope); ignored for Device scope.
Step writeStep(const Setting &s, int at, quint32 value);
Step readStep(const Setting &s, int at = 0);

// The write of one setting and the read-back that follows it, as the
// setting's read-back rule says: none, one whose good status is enough, or
// one that must report the value written.
QVector<Step> writeAndReadBack(const Setting &s, int at, quint32 value);

// Frames of one setting (the same bytes as the steps carry).
QByteArray writeFrame(const Setting &s, int at, quint32 value);
QByteArray readFrame(const Setting &s, int at = 0);

// The full-level command that opens the output current chain, with the 2 s
// pause before the first current write; and one current write, with the
// 0.5 s pause before the next channel of "All".
Step fullLevelStep();
Step currentWriteStep(int channel, quint32 mA);

// The output current chain, the one order of it: the full level, the 2 s
// pause, then the current written to `mA.size()` channels in turn from
// `firstChannel` on, with 0.5 s between them and no pause after the last.
// The main window walks it with its timers (one channel, or "All" with the
// same current three times); a configuration's plan writes each channel's
// own current.
QVector<Step> outputCurrentChain(const QVector<quint32> &mA, int firstChannel = 0);

// The OTP pair and its read-back: the trigger point, 10 °C above it the
// second point, each followed by 0.2 s, then the read-back of the trigger point.
QVector<Step> otpWriteSteps(quint32 celsius);

// The midnight shift write, with the 0.2 s before the first step time.
Step midnightShiftWriteStep(quint32 minutes);

// The timer mode: item 31, 0.2 s, item 26.
QVector<Step> timerModeWriteSteps(int modeIndex);
// The mode read-back: item 26, 0.2 s, item 31.
QVector<Step> timerModeReadSteps();

// Direct level, not awaited.
Step dimStep(quint8 level);

// The tool check and the add-on probe.
Step toolCheckStep();
Step addonProbeStep();
// Whether a driver sits on the adapter: the operating mode read (which
// changes nothing) with the short reply wait of the tool check.
Step presenceStep();

// "CH02" for channel 1.
QString channelName(int channel);

}  // namespace driver
