// A driver's whole configuration as one JSON document (format
// "orvex-driver-config", version 1). Every key but "format" and "version" is
// optional: only what a file holds is written and verified.
#pragma once

#include "settings.h"

#include <QByteArray>
#include <QString>
#include <QTime>
#include <QVector>

#include <array>
#include <optional>

namespace driver {

struct LumenCurve {
    bool enabled = false;
    std::array<int, 8> hours{};      // thousands of hours; the first is 0
    std::array<int, 8> percent{};
    std::optional<double> operatingHours;
};

struct TimerDim {
    int mode = 0;                    // index of kTimerModes
    int midnightShift = 0;           // minutes
    std::array<QTime, 5> time;       // whole 6-minute units from the time base
    std::array<int, 5> percent{};
    std::array<int, 5> fade{};       // seconds
};

// The keys of a configuration file besides the settings table's own.
namespace keys {
constexpr const char *kFormat = "format";
constexpr const char *kVersion = "version";
constexpr const char *kLumen = "lumen";
constexpr const char *kEnabled = "enabled";
constexpr const char *kPoints = "points";
constexpr const char *kOperatingHours = "operating_hours";
constexpr const char *kTimerDim = "timer_dim";
constexpr const char *kMode = "mode";
constexpr const char *kShift = "midnight_shift_min";
constexpr const char *kSteps = "steps";
constexpr const char *kTime = "time";
constexpr const char *kPercent = "percent";
constexpr const char *kFade = "fade_s";
}  // namespace keys

struct Config {
    // The values of the settings table's rows that the file holds, by the
    // row's place in the table; empty: not in the file.
    std::array<QVector<int>, kSettingCount> values;
    std::optional<LumenCurve> lumen;
    std::optional<TimerDim> timerDim;

    QVector<int> &of(const Setting &s);
    const QVector<int> &of(const Setting &s) const;
    // The operating mode the file holds (0 single, 1 multiple).
    std::optional<int> operatingMode() const;
    bool isEmpty() const;
};

constexpr const char *kConfigFormat = "orvex-driver-config";
constexpr int kConfigVersion = 1;

// Checks the whole document. On any error returns nothing and *error names
// the key and the allowed values ("output_current_mA[2]: 2500 is outside 700..2000").
// A key given twice in one object, an empty file and text that is not JSON
// are refused too.
std::optional<Config> parseConfig(const QByteArray &json, QString *error);

// The first key that one object of a JSON text holds twice, with where it is
// ("timer_dim.steps[2]: duplicate key \"time\""); empty when there is none.
// Text that is not JSON ends the search without a finding. QJsonDocument
// keeps only the last of such keys (and in Qt 5.15 loses the memory of an
// earlier array or object value), so a text is searched before it is parsed.
QString duplicateKey(const QByteArray &json);

// The document, keys in their fixed order, two-space indentation, UTF-8.
QByteArray toJson(const Config &config);

// What a configuration file holds, in words for --help, wrapped at `width`.
QString configHelp(int width = 78);

// The seconds a file's operating hours stand for (hours x 3600, halves to even).
quint32 operatingSeconds(double hours);

}  // namespace driver
