/*
 * Keeps one process-wide set of port pointers behind a mutex. The pointers are compared, not
 * followed, and a port lent twice is free again after one giveBack().
 */
#include "portloan.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace PortLoan {

namespace {
QMutex &mutex()
{
    static QMutex m;
    return m;
}
QSet<const QSerialPort *> &lent()
{
    static QSet<const QSerialPort *> s;
    return s;
}
}  // namespace

void lend(const QSerialPort *port)
{
    QMutexLocker lock(&mutex());
    lent().insert(port);
}

void giveBack(const QSerialPort *port)
{
    QMutexLocker lock(&mutex());
    lent().remove(port);
}

bool isLent(const QSerialPort *port)
{
    QMutexLocker lock(&mutex());
    return lent().contains(port);
}

}  // namespace PortLoan
