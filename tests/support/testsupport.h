// What every suite may use, over the protocol layer only: files in a scratch
// folder, frames as hex, the device's pauses shortened, short waits, a
// program run to its end, and a window's widgets by name.
#pragma once

#include "durations.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>

namespace testing {

// Writes a file into a folder and returns its path; the program stops when
// the file cannot be written.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes);

// A file's text (UTF-8); empty when it cannot be read.
QString readText(const QString &path);

// The hex text of frame bytes, for comparisons ("FA 05 FE 03 00").
QString hex(const QByteArray &bytes);

// Puts in force the device's pauses cut to a few ms, from the defaults: the
// reply poll at pollMs, the add-on chains, the output current chain, the
// over-temperature write and the firmware update's pauses. For the suites
// that check what is sent and shown rather than how long it takes; a suite
// changes the returned durations where its own cases need other values.
proto::Durations &shorten(int pollMs = 10);

// Waits (processing events) until `done` holds, looking every stepMs; false
// when it still does not hold after timeoutMs.
bool waitUntil(const std::function<bool()> &done, int timeoutMs, int stepMs = 5);

// A program's run: its exit code (-1 when it crashed or did not end in
// time) and what it wrote.
struct Run {
    int exit = -1;
    QString out;
    QString err;
};

// Runs a program with no input and waits at most timeoutMs for its end (a
// program that does not end by then is killed).
Run runProgram(const QString &program, const QStringList &args, int timeoutMs);

// Finds a widget of a window by its object name; the program stops if absent.
template <class T>
T *child(QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

}  // namespace testing
