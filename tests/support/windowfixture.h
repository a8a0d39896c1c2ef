// The main window and the add-on dialog against a simulated adapter, over
// the windows layer.
#pragma once

#include "addonfunctions.h"
#include "fixture.h"
#include "messagecatcher.h"

#include <QPushButton>
#include <QSerialPort>

#include <memory>

class MainWindow;

namespace testing {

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

// The add-on dialog, shown, on an open port to a simulated adapter; the
// lumen and the smart timer suites add their tab's widgets.
struct AddonDialog {
    explicit AddonDialog(Sim &sim);
    template <class T>
    T *w(const QString &name) { return child<T>(window.get(), qPrintable(name)); }
    QPushButton *button(const char *name) { return child<QPushButton>(window.get(), name); }
    // Presses a button the way a technician does (press and release).
    void press(const char *name);

    std::shared_ptr<QSerialPort> port;
    std::unique_ptr<WindowExtraFunctions> window;
};

}  // namespace testing
