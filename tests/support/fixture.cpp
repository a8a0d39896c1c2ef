#include "fixture.h"

#include "link.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

namespace testing {

void PortList::set(const QStringList &names)
{
    QMutexLocker lock(&mutex_);
    names_ = names;
}

QStringList PortList::get() const
{
    QMutexLocker lock(&mutex_);
    return names_;
}

std::function<QStringList()> PortList::lister()
{
    return [this] { return get(); };
}

Sim::Sim(const QString &name)
{
    adapter.start(dir_.path() + QLatin1Char('/') + name);
}

QStringList Sim::hexFrames() const
{
    QStringList out;
    for (const sim::LoggedFrame &frame : adapter.frames())
        out.append(hex(frame.bytes));
    return out;
}

std::function<QStringList()> listerOf(std::initializer_list<Sim *> sims)
{
    QList<Sim *> list(sims);
    return [list] {
        QStringList names;
        for (Sim *s : list) {
            if (s->adapter.plugged())
                names.append(s->path());
        }
        return names;
    };
}

std::unique_ptr<QSerialPort> openPort(const QString &path)
{
    return driver::openPort(path);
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

ScratchDir::ScratchDir() : previous_(QDir::currentPath())
{
    QDir::setCurrent(dir_.path());
}

ScratchDir::~ScratchDir()
{
    QDir::setCurrent(previous_);
}

}  // namespace testing

#include "mainwindow.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace testing {

Bench::Bench(bool listed)
{
    if (listed)
        ports.set({tool.path()});
    window = std::make_unique<MainWindow>(ports.lister());
    window->show();
}

Bench::~Bench()
{
    window.reset();
}

bool Bench::connect(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (status() != QLatin1String("Connected") && clock.elapsed() < timeoutMs)
        QTest::qWait(20);
    if (status() != QLatin1String("Connected"))
        return false;
    // The add-on probe follows the tool check in the same handler.
    tool.adapter.waitForFrames(2, 1000);
    tool.adapter.clearLog();
    return true;
}

QString Bench::status() const
{
    return child<QLabel>(window.get(), "labelMsgStatus")->text();
}

void Bench::press(const char *button)
{
    QTest::mouseClick(child<QPushButton>(window.get(), button), Qt::LeftButton);
}

}  // namespace testing

#include "messages.h"

namespace testing {

MessageCatcher::MessageCatcher()
{
    Messages::setHook([this](const Messages::Request &r) {
        texts_.append(r.text);
        titles_.append(r.title);
        defaults_.append(r.defaultButton);
        if (onShow)
            onShow(r.text);
        if (r.kind == Messages::Kind::Question)
            return yes ? QMessageBox::Yes : QMessageBox::No;
        return QMessageBox::Ok;
    });
}

MessageCatcher::~MessageCatcher()
{
    Messages::setHook({});
}

}  // namespace testing

#include "testmain.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace testing {

namespace {
std::atomic<int> g_threadWarnings{0};
bool g_abortOnThreadWarning = true;
QtMessageHandler g_previous = nullptr;

bool isThreadWarning(const QString &text)
{
    static const char *const marks[] = {"another thread", "different thread", "threads started with QThread",
                                        "moveToThread", "Cannot send events to objects owned by a different thread"};
    for (const char *m : marks) {
        if (text.contains(QLatin1String(m)))
            return true;
    }
    return false;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if ((type == QtWarningMsg || type == QtCriticalMsg) && isThreadWarning(text)) {
        ++g_threadWarnings;
        std::fprintf(stderr, "thread warning: %s\n", qPrintable(text));
        if (g_abortOnThreadWarning) {
            std::fprintf(stderr, "FAIL: a Qt object was used from another thread than its own\n");
            std::fflush(stderr);
            std::abort();
        }
    }
    if (g_previous)
        g_previous(type, context, text);
}
}  // namespace

void installThreadWarningHandler(bool abortOnWarning)
{
    g_abortOnThreadWarning = abortOnWarning;
    g_previous = qInstallMessageHandler(handler);
}

int threadWarnings()
{
    return g_threadWarnings.load();
}

}  // namespace testing
