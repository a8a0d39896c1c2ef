// Which serial ports the station asks for an adapter, and when. A listed port
// gets a lane, which checks whether an adapter answers there; a port where
// none answered is asked again after a pause that doubles each time, up to a
// ceiling, until it answers or leaves the listing. A port a lane owns is
// never asked by anyone else. No widgets: the station's window acts on what
// the roster says.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace station {

class PortRoster
{
public:
    PortRoster(int firstBackoffMs, int maxBackoffMs);

    struct Change {
        QStringList probe;   // listed ports to make a lane for now
        QStringList gone;    // ports lanes own that left the listing
    };
    // The ports listed now.
    Change setListed(const QStringList &names);
    bool listed(const QString &port) const { return listed_.contains(port); }

    // A lane owns the port (made to check it, or holding its adapter), or
    // owns it no more.
    void own(const QString &port);
    void release(const QString &port);
    bool owns(const QString &port) const { return owned_.contains(port); }

    // The lane's first check found no adapter: the lane lets the port go and
    // the port is asked again later, each time after twice the pause. A port
    // that left the listing meanwhile is not waited for: it is asked at once
    // when it comes back.
    void noAdapter(const QString &port, qint64 nowMs);
    // An adapter answers on the port: its pauses start afresh.
    void answered(const QString &port);
    // The ports to ask again at nowMs: listed, waiting, due, and owned by no lane.
    QStringList due(qint64 nowMs) const;
    // The pause before the port's next ask; 0 when it is not waiting.
    int backoffMs(const QString &port) const;

private:
    struct Wait {
        qint64 dueMs = 0;
        int backoffMs = 0;
    };
    int firstMs_;
    int maxMs_;
    QStringList listed_;
    QStringList owned_;
    QMap<QString, Wait> waiting_;   // listed ports without an adapter, until they leave the listing
};

}  // namespace station
