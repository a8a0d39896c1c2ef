// A configuration turned into plans of steps (write, read back), the values
// read turned back into a configuration, and the comparison that proves
// the driver holds what was written.
#pragma once

#include "config.h"
#include "runner.h"

#include <QMap>
#include <QString>
#include <QVector>

namespace driver {

// One exchange of a curve transfer: a curve row of the settings table and
// its point or step (0 for a row without one).
struct CurveItem {
    const Setting *setting;
    int index;
};

// The orders of the curve transfers, held here only. The add-on dialog walks
// them on its chain timers, binding each item to its widget; the plans below
// walk them with a configuration's values. One chain pause lies between two
// items, except after the midnight shift write, whose own pause is shorter.
//   lumen write: the hour of point 0 (always 0), the level of point 0, then
//                hour and level of points 1..7, then the operating time
//   lumen read:  the on/off flag, then the same points without the hour of
//                point 0, then the operating time
//   timer steps, read and write alike: the midnight shift, time and level of
//                steps 0..4, then the fade times of steps 0..4
QVector<CurveItem> lumenWriteOrder(bool withTime = true);
QVector<CurveItem> lumenReadOrder(bool withTime = true);
QVector<CurveItem> timerStepsOrder();
// The time the add-on dialog's chain timer gives each exchange, in ms.
int chainStepMs();

// The write of one item (the midnight shift with its pause before the
// first step time), and its read.
Step curveWriteStep(const CurveItem &item, quint32 value);
Step curveReadStep(const CurveItem &item);

// Steps that write what `config` holds, in the order of the file. The
// settings that the main window reads back after writing (mode, default
// level, address, OTP point) are read back here too.
Plan writePlan(const Config &config);

// Steps that read the settings `shape` holds (its channel counts, its timer
// mode for the step times). The values land under the keys of the file
// ("output_current_mA[1]", "lumen.points[3][1]", ...), as the driver's raw numbers.
Plan readPlan(const Config &shape);

// Every setting, with `operatingMode` deciding one channel or three.
Config fullShape(int operatingMode);

// The configuration that a read run's values stand for, in the shape read.
// False (and *error) when the driver reported something no file can hold.
bool fromValues(const Config &shape, const QMap<QString, quint32> &values, Config *out, QString *error);

struct Difference {
    QString key;
    QString wrote;
    QString reports;
    QString text() const { return key + QStringLiteral(": wrote ") + wrote + QStringLiteral(", driver reports ") + reports; }
};

// Compares every value `wanted` holds with what the driver reported. The
// operating time may have grown by up to `elapsedSeconds` since it was written.
QVector<Difference> compare(const Config &wanted, const QMap<QString, quint32> &values, qint64 elapsedSeconds);

// Reads and checks a configuration file; on failure *error says why, naming
// the file and the key. `bytes`, when given, gets the file's bytes as they
// were read (for their hash).
std::optional<Config> loadConfigFile(const QString &path, QString *error, QByteArray *bytes = nullptr);

// The settings a configuration writes, one line each, for a technician to read
// before a job starts.
QStringList summary(const Config &config);

}  // namespace driver
