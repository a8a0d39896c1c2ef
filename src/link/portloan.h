// A port lent to the firmware download thread. While it is lent, no other
// code may touch it: the main window's watcher handler and the windows'
// exchanges check here first.
#pragma once

class QSerialPort;

namespace PortLoan {

void lend(const QSerialPort *port);
void giveBack(const QSerialPort *port);
bool isLent(const QSerialPort *port);

}  // namespace PortLoan
