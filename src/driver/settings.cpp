/*
 * Turns rows of the settings table into the exchanges that write and read the driver. writeFrame()
 * and readFrame() take the addressing from a row's scope, writeStep() and readStep() add the
 * message text and poll count, and the later functions chain or adjust such steps where an order,
 * a pause or an expected value matters. Nothing is sent here, and values are not checked against a
 * row's min and max, so callers pass them already in range.
 */
#include "settings.h"

#include "durations.h"

namespace driver {

using proto::kPollsNormal;
using proto::kPollsShort;

namespace {

// Every row's item is one the protocol lays out, indexed exactly when the
// row says so.
constexpr bool rowsMatchTheirItems()
{
    // Compared by value, not through itemLayout()'s pointer: a sanitizer
    // build does not take a pointer test as a constant expression.
    for (const Setting &s : kSettings) {
        // Stays false when no layout has the row's item; like a wrong scope, that stops the build.
        bool laidOut = false;
        for (const proto::ItemLayout &layout : proto::kItemLayouts) {
            if (layout.item == s.item) {
                if (layout.indexed != (s.scope == Scope::Indexed))
                    return false;
                laidOut = true;
            }
        }
        if (!laidOut)
            return false;
    }
    return true;
}
static_assert(rowsMatchTheirItems(), "a settings row names an item the protocol does not lay out, or the wrong scope for it");

}  // namespace

// These names are bound by position. A row inserted or moved in kSettings shifts the indexes after
// it, and the check above does not notice, since it compares items and scopes only; change the
// numbers here together with the table.
const Setting &kOperatingMode = kSettings[0];
const Setting &kDefaultLevel = kSettings[1];
const Setting &kAddress = kSettings[2];
const Setting &kOutputCurrent = kSettings[3];
const Setting &kOtpPoint = kSettings[4];
const Setting &kLumenEnable = kSettings[5];
const Setting &kLumenHour = kSettings[6];
const Setting &kLumenLevel = kSettings[7];
const Setting &kLumenTime = kSettings[8];
const Setting &kTimerEnable = kSettings[9];
const Setting &kTimerMode = kSettings[10];
const Setting &kMidnightShift = kSettings[11];
const Setting &kStepTime = kSettings[12];
const Setting &kStepLevel = kSettings[13];
const Setting &kStepFade = kSettings[14];

QString Setting::keyAt(int index) const
{
    if (count == Count::ByMode || count == Count::AllChannels)
        return QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(index);
    return QLatin1String(key);
}

QString Setting::valueText(quint32 value) const
{
    // The list ends at the entry with a null name. With the operating mode's choices, 1 gives
    // "multiple", while 2 reaches that end and comes out as the number.
    for (int i = 0; choices && choices[i].name; ++i) {
        if (quint32(i) == value)
            return QLatin1String(choices[i].name);
    }
    return QString::number(value);
}

//                                 box text                  file name            mode  enable
const TimerMode kTimerModes[4] = {{"Disable",                "disable",           0,    0},
                                  {"Fixed timer",            "fixed",             0,    1},
                                  {"Midnight centric timer", "midnight-centric",  1,    1},
                                  {"Ratio rescale timer",    "ratio-rescale",     2,    1}};

int timerModeIndex(quint32 enable, quint32 mode)
{
    // Tested before the on/off value, so an unknown mode gives -1 even with the timer off.
    // Otherwise off gives 0 whatever the mode, and modes 0, 1 and 2 give rows 1, 2 and 3 of
    // kTimerModes.
    if (mode > 2)
        return -1;
    if (enable == 0)
        return 0;
    return int(mode) + 1;
}

QString channelName(int channel)
{
    return QStringLiteral("CH%1").arg(channel + 1, 2, 10, QLatin1Char('0'));
}

namespace {

QByteArray valueBytes(int width, quint32 value)
{
    QByteArray out;
    // High byte first: with a width of 2, 700 (0x02BC) becomes 02 BC.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
    return out;
}

QString where(const Setting &s, int at)
{
    switch (s.scope) {
    case Scope::Device:
        return QString();
    case Scope::Channel:
        return QStringLiteral(", ") + channelName(at);
    case Scope::Indexed:
        return QStringLiteral(" %1").arg(at);
    }
    return QString();
}

}  // namespace

QByteArray writeFrame(const Setting &s, int at, quint32 value)
{
    switch (s.scope) {
    case Scope::Device:
        return proto::paramWrite(s.item, 0, valueBytes(s.width(), value));
    case Scope::Channel:
        return proto::paramWrite(s.item, quint8(at), valueBytes(s.width(), value));
    case Scope::Indexed:
        // The index travels as the first data byte, ahead of the value, so the channel argument
        // stays 0.
        return proto::paramWrite(s.item, 0, QByteArray(1, char(at)) + valueBytes(s.width(), value));
    }
    return {};
}

QByteArray readFrame(const Setting &s, int at)
{
    switch (s.scope) {
    case Scope::Device:
        return proto::paramRead(s.item);
    case Scope::Channel:
        return proto::paramRead(s.item, quint8(at));
    case Scope::Indexed:
        return proto::paramRead(s.item, 0, quint8(at));
    }
    return {};
}

Step writeStep(const Setting &s, int at, quint32 value)
{
    Step step;
    step.what = QLatin1String(s.name) + QStringLiteral(" write") + where(s, at);
    step.frame = writeFrame(s, at, value);
    step.polls = s.writePolls;
    return step;
}

Step readStep(const Setting &s, int at)
{
    Step step;
    step.what = QLatin1String(s.name) + QStringLiteral(" read") + where(s, at);
    step.frame = readFrame(s, at);
    step.polls = s.readPolls;
    step.dataBytes = s.width();
    return step;
}

QVector<Step> writeAndReadBack(const Setting &s, int at, quint32 value)
{
    QVector<Step> out{writeStep(s, at, value)};
    if (s.readBack != ReadBack::None) {
        Step back = readStep(s, at);
        back.what.replace(QStringLiteral(" read"), QStringLiteral(" read-back"));
        // A Status read-back leaves expect unset, so its value is not compared.
        if (s.readBack == ReadBack::Equal)
            back.expect = value;
        out.append(back);
    }
    return out;
}

Step fullLevelStep()
{
    // dimStep() gives a step that awaits no reply and has 0 polls; both are replaced below so that
    // this one waits for its reply.
    Step step = dimStep(255);
    step.what = QStringLiteral("full level before the output current write");
    step.reply = Reply::Ack;
    step.polls = kPollsNormal;
    step.pauseAfterMs = proto::durations().currentFullLevelPauseMs;
    return step;
}

Step currentWriteStep(int channel, quint32 mA)
{
    Step step = writeStep(kOutputCurrent, channel, mA);
    step.pauseAfterMs = proto::durations().currentChannelPauseMs;
    return step;
}

QVector<Step> outputCurrentChain(const QVector<quint32> &mA, int firstChannel)
{
    QVector<Step> steps{fullLevelStep()};
    for (int i = 0; i < mA.size(); ++i)
        steps.append(currentWriteStep(firstChannel + i, mA[i]));
    // Three currents make four steps, and the last loses its pause. An empty mA leaves the full
    // level step alone, and the size test lets it keep its pause.
    if (steps.size() > 1)
        steps.last().pauseAfterMs = 0;
    return steps;
}

QVector<Step> otpWriteSteps(quint32 celsius)
{
    const int pause = proto::durations().otpStepPauseMs;
    Step trigger = writeStep(kOtpPoint, 0, celsius);
    trigger.what = QStringLiteral("OTP trigger point write");
    trigger.pauseAfterMs = pause;
    // The row's 70 to 120 applies to the trigger point: 70 puts the second point at 80, and 120
    // puts it at 130. Only the trigger point is read back.
    Step second = writeStep(kOtpPoint, 1, celsius + kOtpSecondPointOffset);
    second.what = QStringLiteral("OTP second point write");
    second.pauseAfterMs = pause;
    Step back = readStep(kOtpPoint, 0);
    back.what = QStringLiteral("OTP trigger point read-back");
    back.expect = celsius;
    return {trigger, second, back};
}

Step midnightShiftWriteStep(quint32 minutes)
{
    Step step = writeStep(kMidnightShift, 0, minutes);
    step.pauseAfterMs = proto::durations().chainShortPauseMs;
    return step;
}

QVector<Step> timerModeWriteSteps(int modeIndex)
{
    // An index outside the table is clamped, so the -1 that timerModeIndex() gives for an unknown
    // mode becomes 0 and switches the timer off.
    const TimerMode &m = kTimerModes[qBound(0, modeIndex, 3)];
    Step mode = writeStep(kTimerMode, 0, m.mode);
    mode.pauseAfterMs = proto::durations().chainShortPauseMs;
    return {mode, writeStep(kTimerEnable, 0, m.enable)};
}

QVector<Step> timerModeReadSteps()
{
    Step enable = readStep(kTimerEnable);
    enable.pauseAfterMs = proto::durations().chainShortPauseMs;
    return {enable, readStep(kTimerMode)};
}

Step dimStep(quint8 level)
{
    Step step;
    step.what = QStringLiteral("direct level");
    step.frame = proto::directLevel(level);
    // The step's answered flag keeps its default of true, so the adapter's answer is still owed.
    step.reply = Reply::None;
    return step;
}

Step toolCheckStep()
{
    Step step;
    step.what = QStringLiteral("tool check");
    step.frame = proto::toolCheck();
    step.polls = kPollsShort;
    return step;
}

Step presenceStep()
{
    Step step = readStep(kOperatingMode);
    // Only the poll count differs from an ordinary operating mode read; the expected data bytes
    // stay.
    step.polls = kPollsShort;
    return step;
}

Step addonProbeStep()
{
    Step step = readStep(kTimerEnable);
    step.what = QStringLiteral("add-on probe");
    step.polls = kPollsShort;
    step.dataBytes = 0;   // the data bytes of the reply are not used
    return step;
}

}  // namespace driver
