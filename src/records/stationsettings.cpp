#include "stationsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace records {

const QString StationSettings::kStationName = QStringLiteral("station name");
const QString StationSettings::kSerialPattern = QStringLiteral("serial pattern");
const QString StationSettings::kSerialRequired = QStringLiteral("serial required");
const QString StationSettings::kRecordsServer = QStringLiteral("records server");
const QString StationSettings::kReconcileHours = QStringLiteral("reconcile hours");
const QString StationSettings::kLocked = QStringLiteral("locked");

namespace {

QString statusText(QSettings::Status status)
{
    return status == QSettings::AccessError ? QStringLiteral("it cannot be read or written")
                                            : QStringLiteral("it is not a settings file");
}

// One text; a list (an unquoted comma in the file) or anything else is a
// problem, and the setting keeps its default.
QString text(const QSettings &s, const QString &key, QStringList *problems)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return QString();
    // Written by this process, a value keeps its type (a bool stays one).
    const bool many = (v.type() == QVariant::StringList && v.toStringList().size() > 1)
        || v.type() == QVariant::List || v.type() == QVariant::Map;
    if (!many)
        return (v.type() == QVariant::StringList ? v.toStringList().value(0) : v.toString()).trimmed();
    *problems << QStringLiteral("\"%1\" is not one text (a value with a comma must be in double quotes): ignored")
                     .arg(key);
    return QString();
}

// true or false (or 1 or 0); anything else is a problem, and `otherwise`.
bool flag(const QSettings &s, const QString &key, bool otherwise, QStringList *problems)
{
    if (!s.contains(key))
        return false;
    // QVariant would take any text but "false" and "0" as true.
    const QString value = text(s, key, problems).toLower();
    if (value == QLatin1String("true") || value == QLatin1String("1"))
        return true;
    if (value == QLatin1String("false") || value == QLatin1String("0") || value.isEmpty())
        return false;
    *problems << QStringLiteral("\"%1\" is \"%2\", neither true nor false: taken as %3")
                     .arg(key, s.value(key).toString(), otherwise ? QStringLiteral("true") : QStringLiteral("false"));
    return otherwise;
}

// The file given, or the user's one (with the system's
// /etc/xdg/orvex/orvex-station.ini behind it, as QSettings reads it).
std::unique_ptr<QSettings> open(const QString &file)
{
    if (!file.isEmpty())
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("orvex"),
                                       QStringLiteral("orvex-station"));
}

}  // namespace

QString StationSettings::path(const QString &file)
{
    return open(file)->fileName();
}

StationSettings StationSettings::read(const QString &file)
{
    StationSettings out;
    const std::unique_ptr<QSettings> settings = open(file);
    const QSettings &s = *settings;
    if (s.status() != QSettings::NoError) {
        out.problems << QStringLiteral("the settings file %1: %2").arg(QDir::toNativeSeparators(s.fileName()),
                                                                         statusText(s.status()));
        return out;
    }
    out.stationName = text(s, kStationName, &out.problems);
    out.serialPattern = text(s, kSerialPattern, &out.problems);
    // A URL of several hosts holds commas: written without quotes, the
    // file gives it as a list of its pieces, joined again here.
    const QVariant server = s.value(kRecordsServer);
    out.recordsServer = server.type() == QVariant::StringList
        ? server.toStringList().join(QLatin1Char(',')).trimmed()
        : text(s, kRecordsServer, &out.problems);
    if (s.contains(kReconcileHours)) {
        bool ok = false;
        const QString given = text(s, kReconcileHours, &out.problems);
        const int hours = given.toInt(&ok);
        if (ok && hours >= 1 && hours <= kMaxReconcileHours)
            out.reconcileHours = hours;
        else if (!given.isEmpty())
            out.problems << QStringLiteral("\"%1\" is \"%2\", not a whole number of hours 1..%3: taken as %4")
                                .arg(kReconcileHours, given)
                                .arg(kMaxReconcileHours)
                                .arg(kDefaultReconcileHours);
    }
    out.serialRequired = flag(s, kSerialRequired, false, &out.problems);
    // A station meant to be locked stays locked when the word is wrong.
    out.locked = flag(s, kLocked, true, &out.problems);
    return out;
}

bool StationSettings::store(const QString &file, const QString &key, const QVariant &value, QString *error)
{
    const std::unique_ptr<QSettings> s = open(file);
    s->setValue(key, value);
    s->sync();
    if (s->status() != QSettings::NoError) {
        *error = QStringLiteral("the settings file %1: %2").arg(QDir::toNativeSeparators(s->fileName()),
                                                                statusText(s->status()));
        return false;
    }
    return true;
}

}  // namespace records
