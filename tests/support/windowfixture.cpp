/*
 * Puts the main window or the add-on dialog on a simulated adapter, presses their buttons by
 * object name, and polls the status label until the main window reports its connection.
 */
#include "windowfixture.h"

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

// Defined here because the header only forward-declares MainWindow, and unique_ptr needs the
// complete type to delete it.
Bench::~Bench()
{
    window.reset();
}

bool Bench::connect(int timeoutMs)
{
    if (!waitUntil([this] { return status() == QLatin1String("Connected"); }, timeoutMs, 20))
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

AddonDialog::AddonDialog(Sim &sim) : port(openPort(sim.path()).release())
{
    window = std::make_unique<WindowExtraFunctions>(port);
    window->show();
}

void AddonDialog::press(const char *name)
{
    QTest::mouseClick(button(name), Qt::LeftButton);
}

}  // namespace testing
