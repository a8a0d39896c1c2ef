// The station's settings file: the user's orvex/orvex-station.ini (on Linux
// ~/.config/orvex/orvex-station.ini). orvex-station keeps its name, its serial
// pattern and whether a serial is required there; "records server" names the
// records server of a line of stations, and "reconcile hours" how far back
// the station compares its records with the server's, for the station and
// for orvex-cli alike; "locked" keeps a station started by a service from
// changing its job (as --locked does). The one place for the file's path
// and its keys.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace records {

struct StationSettings {
    // The keys as they stand in the file.
    static const QString kStationName;      // "station name"
    static const QString kSerialPattern;    // "serial pattern"
    static const QString kSerialRequired;   // "serial required"
    static const QString kRecordsServer;    // "records server"
    static const QString kReconcileHours;   // "reconcile hours"
    static const QString kLocked;           // "locked"
    static constexpr int kDefaultReconcileHours = 72;
    static constexpr int kMaxReconcileHours = 24 * 30;

    QString stationName;           // empty: the host name
    QString serialPattern;         // empty: units are not numbered
    bool serialRequired = false;
    QString recordsServer;         // empty: no records server
    // The station's records of this many hours are compared with the
    // server's after every connection and every hour.
    int reconcileHours = kDefaultReconcileHours;
    // The window offers nothing that changes the job, the serials, the
    // station's name or the records server.
    bool locked = false;
    // What could not be taken from the file, in words; each such setting
    // keeps its default.
    QStringList problems;

    // The file: `file` when given, otherwise the user's one.
    static QString path(const QString &file = QString());
    // Reads the file. A missing file or key gives the default, silently; a
    // value that is not one text (an unquoted comma splits it into a list),
    // a "serial required" that is neither true nor false, or "reconcile
    // hours" that is not 1..kMaxReconcileHours, gives the default and a
    // problem; a "locked" that is neither is taken as true, with a problem. "records server" is the one text that may hold commas
    // without quotes (a URL of several hosts).
    static StationSettings read(const QString &file = QString());
    // Keeps one setting (one of the keys above); false with the reason when
    // the file cannot be written.
    static bool store(const QString &file, const QString &key, const QVariant &value, QString *error);
};

}  // namespace records
