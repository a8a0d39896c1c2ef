// A label to a ZPL printer over TCP: connect, ask its state (~HS), send the
// label when it is ready, all within one time limit.
#pragma once

#include <QByteArray>
#include <QString>

namespace labels {

// The printer's state from its answer to ~HS (three <STX>...<ETX> strings):
// empty when it can print, otherwise why not ("paper out", "paused",
// "head open", "ribbon out"); "an answer that is not a printer's status"
// when the answer cannot be read.
QString zplStatusTrouble(const QByteArray &answer);

// Sends `label` to HOST:PORT; false with the reason. Takes at most timeoutMs
// (the name lookup included).
bool sendZpl(const QString &host, quint16 port, const QByteArray &label, int timeoutMs, QString *why);

}  // namespace labels
