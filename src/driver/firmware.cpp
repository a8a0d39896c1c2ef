/*
 * Describes a firmware update as lists of steps and loads the image they carry; it sends nothing
 * itself. A hex file goes through loadImage to a Selection, from which updateParts builds the
 * phases in the order they must run, and updatePlan joins them into one Plan with its cleanup.
 * Pauses and timeouts are read from proto::durations() when a step is built, so a later change
 * there does not reach a finished plan. exitPlan is separate and leaves the bootloader without an
 * update.
 */
#include "firmware.h"

#include "bootloader.h"
#include "durations.h"

#include <QFile>
#include <QFileInfo>

namespace driver::firmware {

namespace {

// The last number has two meanings: the count of polls for an Ack, and the wait in milliseconds
// for the other kinds of reply.
Step make(const QString &what, const QString &stage, const QByteArray &frame, Reply reply, int pollsOrWait = 0)
{
    Step s;
    s.what = what;
    s.stage = stage;
    s.frame = frame;
    s.reply = reply;
    if (reply == Reply::Ack)
        s.polls = pollsOrWait;
    else
        s.waitMs = pollsOrWait;
    return s;
}

const QString kEntering = QStringLiteral("Entering the bootloader");
const QString kErasing = QStringLiteral("Erasing flash");
const QString kUpdating = QStringLiteral("Updating firmware");
const QString kInformation = QStringLiteral("Writing information");
const QString kFinishing = QStringLiteral("Finishing");

}  // namespace

QString powerOnPrompt()
{
    return QStringLiteral("Wait for AC power on");
}

QString restartPrompt()
{
    return QStringLiteral("Please power off the driver ,wait 30s,and power on again.");
}

// Gives one step for entry from the running application and two for entry at power-on. The prompt
// is on the second step, and updateParts replaces it there by index, so the order and number of
// these steps matter to it.
QVector<Step> entrySteps(Entry entry)
{
    const proto::Durations &d = proto::durations();
    if (entry == Entry::Application) {
        Step s = make(QStringLiteral("bootloader entry from the application"), kEntering, boot::enterFromApplication(),
                      Reply::None);
        s.flushFirst = true;
        s.pauseAfterMs = d.enterBootloaderAppPauseMs;
        return {s};
    }
    // The entry command goes out before and again after the driver is powered.
    Step first = make(QStringLiteral("bootloader entry at power-on"), kEntering, boot::enterAtPowerOn(), Reply::None);
    first.discard = false;
    first.answered = false;   // the driver is off or starting: nothing answers it
    Step second = first;
    second.prompt = powerOnPrompt();
    second.pauseAfterMs = d.enterBootloaderPauseMs;
    return {first, second};
}

Step checkModeStep()
{
    return make(QStringLiteral("bootloader mode check"), kEntering, boot::checkMode(), Reply::OneRead,
                proto::durations().checkModeWaitMs);
}

Step baudCheckStep()
{
    Step s = make(QStringLiteral("baud-rate check"), kEntering, boot::autoBaudRateCheck(), Reply::Ack, proto::kPollsNormal);
    // The mark applies to whatever step comes next, so the baud-rate command must directly follow
    // this check, as updateParts arranges.
    s.skipNextOnFailure = true;
    return s;
}

Step baudRateStep()
{
    return make(QStringLiteral("baud-rate command"), kEntering, boot::baudRate(), Reply::None);
}

Step eraseStep(int hexFileType)
{
    Step s = make(QStringLiteral("flash erase"), kErasing, boot::erase(hexFileType), Reply::Ack, proto::kPollsNormal);
    s.pauseBeforeMs = proto::durations().beforeEraseMs;
    return s;
}

Step blockHeaderStep(const QByteArray &block, int k, int n)
{
    const proto::Durations &d = proto::durations();
    Step s = make(QStringLiteral("header of block %1/%2").arg(k).arg(n), kUpdating, boot::blockHeader(block), Reply::Block,
                  d.headerTimeoutMs);
    // k counts from 1, and the first header waits longer. With a blockPauseMs of 10 and a
    // downloadStartMs of 100, for example, block 1 would wait 110 ms and block 2 only 10 ms.
    s.pauseBeforeMs = d.blockPauseMs + (k == 1 ? d.downloadStartMs : 0);
    // Marks a step whose failure calls for the plan's cleanup, which updatePlan sets to the
    // baud-rate reset. The steps up to and including the erase do not carry it, unlike those from
    // the first block header until the final reset.
    s.cleanupOnFailure = true;
    return s;
}

Step blockStep(const QByteArray &block, int k, int n)
{
    const proto::Durations &d = proto::durations();
    Step s = make(QStringLiteral("block %1/%2").arg(k).arg(n), kUpdating, block, Reply::Block, d.blockTimeoutMs);
    s.pauseBeforeMs = d.blockPauseMs;
    s.cleanupOnFailure = true;
    return s;
}

Step infoStep(int hexFileType, int which, const QByteArray &data)
{
    const proto::Durations &d = proto::durations();
    Step s = make(QStringLiteral("information word %1").arg(which + 1), kInformation,
                  boot::infoWord(hexFileType, which, data), Reply::Ack, proto::kPollsNormal);
    // `which` counts from 0, although the step's text shows it from 1; the first word has a pause
    // of its own.
    s.pauseBeforeMs = which == 0 ? d.infoStartPauseMs : d.infoWordPauseMs;
    s.cleanupOnFailure = true;
    return s;
}

Step versionStep(int hexFileType, const QByteArray &data)
{
    Step s = make(QStringLiteral("version byte"), kInformation, boot::version(hexFileType, data), Reply::Ack,
                  proto::kPollsNormal);
    s.cleanupOnFailure = true;
    return s;
}

Step resetBaudRateStep()
{
    return make(QStringLiteral("baud-rate reset"), kFinishing, boot::resetBaudRate(), Reply::None);
}

Step jumpStep()
{
    Step s = make(QStringLiteral("jump to the application"), QStringLiteral("Leaving the bootloader"),
                  boot::jumpToApplication(), Reply::None);
    // The time stamp follows this step in exitPlan, and the pause keeps the two apart.
    s.pauseAfterMs = proto::durations().exitTimeStampDelayMs;
    return s;
}

Step timeStampStep(const std::function<QDateTime()> &clock)
{
    Step s = make(QStringLiteral("time stamp"), QStringLiteral("Leaving the bootloader"), QByteArray(), Reply::None);
    // The frame is built when makeFrame is called, not when the plan is made, so the stamp does
    // not age while earlier steps run. The clock is captured by copy and need not outlive this
    // call; an empty one means the computer's current time.
    s.makeFrame = [clock] { return boot::timeStampFrame(clock ? clock() : QDateTime::currentDateTime()); };
    return s;
}

// Tells a missing path, a path that is not a file and an unreadable file apart before any hex text
// is parsed. `bytes` is filled once the whole file has been read, even if its content then turns
// out not to be valid.
hexfile::Images readHexFile(const QString &path, QByteArray *bytes)
{
    hexfile::Images failed;
    const QFileInfo info(path);
    if (!info.exists()) {
        failed.error = hexfile::LoadError::NoSuchFile;
        return failed;
    }
    if (!info.isFile()) {
        failed.error = hexfile::LoadError::NotAFile;
        return failed;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failed.error = hexfile::LoadError::CannotRead;
        return failed;
    }
    const QByteArray text = file.readAll();
    // readAll returns what it got even when reading fails midway; without this test a shortened
    // text would go on to the hex reader.
    if (file.error() != QFileDevice::NoError) {
        failed.error = hexfile::LoadError::CannotRead;
        return failed;
    }
    if (bytes)
        *bytes = text;
    return hexfile::read(text);
}

// `error` must not be null here. allowOutside waives the fit test alone: an image with HexFileType
// 0 is refused either way, and that test comes first so its message wins.
std::optional<hexfile::Selection> loadImage(const QString &path, QString *error, bool allowOutside, QByteArray *bytes)
{
    const hexfile::Images images = readHexFile(path, bytes);
    if (!images.ok) {
        *error = QStringLiteral("Could not load hex file. Please check again! (%1)")
                     .arg(hexfile::describe(images.error, images.errorLine));
        return std::nullopt;
    }
    const hexfile::Selection image = hexfile::select(images);
    if (image.HexFileType == 0) {
        *error = QStringLiteral("Unsupported MCU type. Please choose right hex file.");
        if (!image.fit.fits())
            *error += QStringLiteral(" (%1)").arg(image.fit.describe());
        return std::nullopt;
    }
    if (!allowOutside && !image.fit.fits()) {
        *error = QStringLiteral("%1; refused (--allow-outside flashes the image as it is)").arg(image.fit.describe());
        return std::nullopt;
    }
    return image;
}

// Unlike loadImage it checks neither type nor fit, so the Selection may have HexFileType 0, which
// kindText words as no usable image.
std::optional<hexfile::Selection> readImage(const QString &path)
{
    const hexfile::Images images = readHexFile(path);
    if (!images.ok)
        return std::nullopt;
    return hexfile::select(images);
}

QString kindText(int hexFileType)
{
    switch (hexFileType) {
    case 1:
        return QStringLiteral("bootloader image");
    case 2:
        return QStringLiteral("application image");
    default:
        return QStringLiteral("no usable image");
    }
}

// Each block gives two steps, its header and then its data, so 3 blocks make 6 steps;
// downloadPercent relies on this pairing. The last block may be shorter, since mid stops at the
// end of the image.
Plan downloadPlan(const QByteArray &image)
{
    Plan p;
    const int n = boot::blockCount(image.size());
    for (int k = 1; k <= n; ++k) {
        const QByteArray block = image.mid((k - 1) * boot::kBlockSize, boot::kBlockSize);
        p.append(blockHeaderStep(block, k, n));
        p.append(blockStep(block, k, n));
    }
    return p;
}

// An odd count means a header has gone out but its block has not, and -1 says there is no new
// percentage. After 4 steps 2 blocks are done and progress is given; after 5 it is -1.
int downloadPercent(int stepsDone, int imageSize)
{
    if (stepsDone % 2 != 0)
        return -1;
    return boot::progressAfter(stepsDone / 2, boot::blockCount(imageSize));
}

QVector<Step> informationSteps(int hexFileType, const QByteArray &data)
{
    return {infoStep(hexFileType, 0, data), infoStep(hexFileType, 1, data), versionStep(hexFileType, data)};
}

QVector<UpdatePart> updateParts(const hexfile::Selection &image, Entry entry)
{
    QVector<UpdatePart> parts;
    parts.append({Phase::Entry, entrySteps(entry)});
    parts.append({Phase::CheckMode, {checkModeStep()}});
    parts.append({Phase::BaudRate, {baudCheckStep(), baudRateStep()}});
    parts.append({Phase::Erase, {eraseStep(image.HexFileType)}});
    parts.append({Phase::Download, downloadPlan(image.FlashContent).steps});
    parts.append({Phase::Information, informationSteps(image.HexFileType, image.DataContent)});
    if (image.HexFileType == 1) {
        // A new bootloader starts at the next power-on: enter it again and check.
        QVector<Step> again = entrySteps(Entry::PowerOn);
        // Index 1 is the second entry step, the one that carries the prompt. Here the driver has
        // to be switched off first, so the text differs from that of a first entry.
        again[1].prompt = restartPrompt();
        Step check = checkModeStep();
        check.what = QStringLiteral("check of the new bootloader");
        again.append(check);
        // These steps were built for the start of an update. Now they come after the flash was
        // written, so they get the finishing stage and the cleanup on failure.
        for (Step &s : again) {
            s.stage = kFinishing;
            s.cleanupOnFailure = true;
        }
        parts.append({Phase::Restart, again});
    }
    parts.append({Phase::ResetBaudRate, {resetBaudRateStep()}});
    return parts;
}

// The baud-rate reset appears twice on purpose of order: as the last regular step, and as the
// cleanup for a marked step that fails before it is reached.
Plan updatePlan(const hexfile::Selection &image, Entry entry)
{
    Plan p;
    for (const UpdatePart &part : updateParts(image, entry))
        p.append(part.steps);
    p.cleanup = {resetBaudRateStep()};
    return p;
}

Plan exitPlan()
{
    Plan p;
    p.append(jumpStep());
    p.append(timeStampStep());
    return p;
}

}  // namespace driver::firmware
