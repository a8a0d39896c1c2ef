#include "testsupport.h"

#include "protocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace testing {

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString hex(const QByteArray &bytes)
{
    return proto::toHex(bytes);
}

proto::Durations &shorten(int pollMs)
{
    proto::Durations &d = proto::durations();
    d = proto::Durations();
    d.pollMs = pollMs;
    d.chainStepMs = 5;
    d.chainShortPauseMs = 2;
    d.currentFullLevelPauseMs = 10;
    d.currentChannelPauseMs = 5;
    d.otpStepPauseMs = 2;
    // Never shortened: the single read of the mode check, and the pauses
    // after a frame whose answer is not read before one whose answer is
    // (the two bootloader entries, and the baud-rate command before the
    // erase), which let that answer come and go before the next frame.
    d.downloadStartMs = 5;
    d.blockPauseMs = 1;
    d.infoStartPauseMs = 5;
    d.infoWordPauseMs = 5;
    d.exitTimeStampDelayMs = 20;
    return d;
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs, int stepMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QTest::qWait(stepMs);
    return done();
}

Run runProgram(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    p.closeWriteChannel();
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace testing
