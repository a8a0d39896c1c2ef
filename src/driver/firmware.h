// The firmware update and the exit from the bootloader as steps: each
// exchange with its frame, reply rule, poll count and pauses. The firmware
// dialog walks the update's parts in the order given here; the console
// program and the station walk the same parts as one plan.
#pragma once

#include "runner.h"

// The HEX file's images and their fit, by their path (as settings.h does).
#include "../protocol/hexreader.h"

#include <QDateTime>

#include <optional>

namespace driver::firmware {

enum class Entry { Application, PowerOn };

// The prompts of the power-on entry and of the bootloader restart.
QString powerOnPrompt();
QString restartPrompt();

// Bootloader entry: from the running application (with its 0.5 s), or at
// power-on (the command before and after the technician switches the driver
// on, then 0.1 s).
QVector<Step> entrySteps(Entry entry);
// The mode check: one read of whatever came within 0.2 s.
Step checkModeStep();
// The automatic baud-rate check; when it fails the baud-rate command is left out.
Step baudCheckStep();
Step baudRateStep();
// The erase of the image's area, after its 0.2 s pause.
Step eraseStep(int hexFileType);
// Header and raw bytes of block k (1-based) of n.
Step blockHeaderStep(const QByteArray &block, int k, int n);
Step blockStep(const QByteArray &block, int k, int n);
// Information words 0 and 1 and the version byte, with their pauses.
Step infoStep(int hexFileType, int which, const QByteArray &data);
Step versionStep(int hexFileType, const QByteArray &data);
Step resetBaudRateStep();
// Leaving update mode: the jump, and a second later the time stamp.
Step jumpStep();
Step timeStampStep(const std::function<QDateTime()> &clock = {});

// Reads a HEX file and chooses its image as the firmware dialog does; on
// failure *error holds the dialog's message followed by the reason and its
// line. A file with bytes that do not fit (hexfile::Fit) is refused too,
// naming them, unless allowOutside. `bytes`, when given, gets the file's
// bytes as they were read (for their hash).
std::optional<hexfile::Selection> loadImage(const QString &path, QString *error, bool allowOutside = false,
                                            QByteArray *bytes = nullptr);
// Reads a HEX file's text into images; a file that cannot be read gives the
// images of a failed read with the reason. `bytes` as for loadImage().
hexfile::Images readHexFile(const QString &path, QByteArray *bytes = nullptr);
// Reads a HEX file and chooses its image as the firmware dialog shows it,
// whatever its kind and fit (the dialog names them and asks); nothing when
// the file cannot be read or is not a sound HEX text.
std::optional<hexfile::Selection> readImage(const QString &path);
// "application image", "bootloader image"
QString kindText(int hexFileType);

// The block download of an image: header and raw bytes of every block.
Plan downloadPlan(const QByteArray &image);
// The download's progress in percent once `stepsDone` steps of its plan
// are done; -1 between a block's header and its bytes.
int downloadPercent(int stepsDone, int imageSize);
// Information words 0 and 1 and the version byte, from the data area.
QVector<Step> informationSteps(int hexFileType, const QByteArray &data);

// The parts of an update. The firmware dialog walks them with its own
// questions, boxes and captions; the console program and the station walk
// them as one plan.
enum class Phase {
    Entry,           // into the bootloader, from the application or at power-on
    CheckMode,       // does the bootloader answer?
    BaudRate,        // the automatic baud-rate check and the baud-rate command
    Erase,           // the image's area
    Download,        // every block (the dialog's download thread walks them)
    Information,     // information words and version byte
    Restart,         // a new bootloader: the power-on entry again, and its check
    ResetBaudRate,   // back to the line speed
};

struct UpdatePart {
    Phase phase;
    QVector<Step> steps;
};

// The whole update of an image chosen from a HEX file, part by part, in its
// order: the one place that holds it.
QVector<UpdatePart> updateParts(const hexfile::Selection &image, Entry entry);
// The same as one plan, with the baud-rate reset as its clean-up.
Plan updatePlan(const hexfile::Selection &image, Entry entry);
// "Exit update mode".
Plan exitPlan();

}  // namespace driver::firmware
