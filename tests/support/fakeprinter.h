// A label printer on 127.0.0.1 that takes ZPL over TCP, on a thread of its
// own: it answers the host status request (~HS) as its mode says, and keeps
// what every connection sent. For the label suites, the console program's
// and the station's.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <thread>

namespace testing {

class FakePrinter
{
public:
    enum class Mode {
        Ready,       // answers its status: ready
        PaperOut,    // answers: paper out
        HeadOpen,    // answers: head open
        Paused,      // answers: paused
        Silent,      // takes connections (the system does) and never reads
        HangsUp,     // takes each connection and closes it at once
    };
    explicit FakePrinter(Mode mode = Mode::Ready);
    ~FakePrinter();
    FakePrinter(const FakePrinter &) = delete;
    FakePrinter &operator=(const FakePrinter &) = delete;

    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("zpl://127.0.0.1:%1").arg(port_); }
    // What each finished connection sent, oldest first.
    QList<QByteArray> connections() const;
    // The same without the status requests: the labels.
    QList<QByteArray> labels() const;

    // A port on 127.0.0.1 where nothing listens: a connection is refused.
    static quint16 closedPort();

private:
    void serve();

    Mode mode_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    quint16 port_ = 0;
    mutable QMutex mutex_;
    QList<QByteArray> connections_;
    std::thread thread_;
};

}  // namespace testing
