// Where a unit's label goes, and its printing:
//   zpl://HOST[:PORT]  a label printer that takes ZPL II over TCP (port 9100
//                      unless given): one connection a label. The printer is
//                      asked for its state first (~HS); paper out, paused,
//                      head open or ribbon out is named, and the label is
//                      not sent;
//   cups://QUEUE       a queue of the system's printing (Qt's print support);
//   pdf:FOLDER         one PDF file a label, SERIAL_yyyyMMdd-HHmmss.pdf, in
//                      an existing folder.
// For cups:// and pdf: the program lays the template's fields out itself
// (labeltemplate.h), its code drawn by libzint. Nothing here takes longer
// than kTimeoutMs: a refused or closed port fails at once, a printer that
// takes the connection and never answers is given up after kTimeoutMs.
// Thread-safe: each lane prints from its own thread.
#pragma once

#include "labeltemplate.h"

#include <QString>

namespace labels {

constexpr int kTimeoutMs = 5000;
constexpr quint16 kZplPort = 9100;

struct Printer {
    enum class Kind { Zpl, Cups, Pdf };
    Kind kind = Kind::Zpl;
    QString url;      // as given, to name the printer
    QString host;     // zpl: a name or address (an IPv6 address without brackets)
    quint16 port = kZplPort;
    QString queue;    // cups
    QString folder;   // pdf
};

// Reads a printer's URL; false with the reason. A relative pdf: folder is
// taken from `base` (the job file's folder), or from the working folder.
bool parsePrinter(const QString &url, Printer *printer, QString *error, const QString &base = QString());

// Prints one unit's label; false with the reason ("connection refused",
// "paper out", "the serial has 25 characters, more than {serial:20} takes
// (20)", ...).
bool print(const Printer &printer, const Template &label, const Fields &fields, QString *why);

// "label printed", or "label NOT printed: PRINTER: reason": what a lane and
// orvex-cli say, and the note a unit's record keeps.
QString printedText(const Printer &printer, bool printed, const QString &why);

// The PDF of one label, as pdf: writes it; false with the reason.
bool pdfBytes(const Layout &layout, const QString &title, QByteArray *pdf, QString *error);

}  // namespace labels
