// Shared test fixtures: simulated adapters on pseudo-terminals, a port list
// that a test can change while the watcher reads it, and helpers to find a
// window's widgets and to read the simulator's log.
#pragma once

#include "protocol.h"
#include "simadapter.h"

#include <QMessageBox>
#include <QMutex>
#include <QSerialPort>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>

namespace testing {

// A port list the watcher thread reads and the test changes.
class PortList
{
public:
    void set(const QStringList &names);
    QStringList get() const;
    std::function<QStringList()> lister();

private:
    mutable QMutex mutex_;
    QStringList names_;
};

// A started simulated adapter under a stable name in its own folder.
class Sim
{
public:
    explicit Sim(const QString &name = QStringLiteral("ttySIM0"));
    sim::SimAdapter adapter;
    QString path() const { return adapter.portPath(); }
    // The received frames as hex texts ("FA 05 FE 03 00").
    QStringList hexFrames() const;

private:
    QTemporaryDir dir_;
};

// Lists `sims` that are plugged in, in order.
std::function<QStringList()> listerOf(std::initializer_list<Sim *> sims);

// A port opened with the tool's settings.
std::unique_ptr<QSerialPort> openPort(const QString &path);

// Writes a file into a folder and returns its path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes);

// The hex text of frame bytes, for comparisons.
QString hex(const QByteArray &bytes);

// Makes the working directory a fresh temporary folder for the profile.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

}  // namespace testing

class MainWindow;

namespace testing {

// Finds a widget of a window by its object name; fails the test if absent.
template <class T>
T *child(QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// A bench: a fresh working folder, a simulated adapter, and the main window
// connected to it, with the connection frames cleared from the log.
class Bench
{
public:
    // With listed false the adapter is not listed until ports.set() says so.
    explicit Bench(bool listed = true);
    ~Bench();
    // Waits until the window shows "Connected"; false on time-out.
    bool connect(int timeoutMs = 3000);
    QString status() const;
    // Presses a button the way a technician does (press and release).
    void press(const char *button);

    ScratchDir dir;
    Sim tool;
    PortList ports;
    std::unique_ptr<MainWindow> window;
};

}  // namespace testing

namespace testing {

// Answers the dialogs' message boxes without a person: records each one and
// presses `answer` (OK for tips and about-boxes).
class MessageCatcher
{
public:
    MessageCatcher();
    ~MessageCatcher();
    QStringList texts() const { return texts_; }
    QStringList titles() const { return titles_; }
    // The default button each box asked for (NoButton: the box's own choice).
    QList<QMessageBox::StandardButton> defaults() const { return defaults_; }
    void clear()
    {
        texts_.clear();
        titles_.clear();
        defaults_.clear();
    }
    // The answer to Yes/No questions.
    bool yes = true;
    // Runs when a box is shown (for example to pull the adapter out meanwhile).
    std::function<void(const QString &text)> onShow;

private:
    QStringList texts_;
    QStringList titles_;
    QList<QMessageBox::StandardButton> defaults_;
};

}  // namespace testing
