/*
 * Turns a printer's URL into a Printer and sends one unit's label to it. parsePrinter() picks the
 * kind by the URL's scheme, and print() branches on that kind. The ZPL way fills the template's
 * own text and hands it to sendZpl(), while the other two ask the template for a Layout and paint
 * it with drawLabel(), onto a print queue or into a PDF held in memory. Failures come back as
 * false with a sentence in the caller's string.
 */
#include "labelprinter.h"

#include "drawing.h"
#include "wholefile.h"
#include "zpltcp.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>

#include <arpa/inet.h>

namespace labels {

namespace {

constexpr int kPdfResolution = 600;   // dots an inch of the PDF's painter

const QString kZplScheme = QStringLiteral("zpl://");
const QString kCupsScheme = QStringLiteral("cups://");
const QString kPdfScheme = QStringLiteral("pdf:");

QString forms()
{
    return QStringLiteral("zpl://HOST[:PORT], cups://QUEUE or pdf:FOLDER");
}

bool parseZpl(const QString &rest, Printer *p, QString *error)
{
    QString host = rest;
    QString port;
    if (host.startsWith(QLatin1Char('['))) {
        const int close = host.indexOf(QLatin1Char(']'));
        if (close < 0) {
            *error = QStringLiteral("%1: an IPv6 address without its ]").arg(p->url);
            return false;
        }
        // For [::1]:9100 the host becomes ::1 and the port :9100, whose colon is taken off below.
        // Anything else after the bracket is refused.
        port = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!port.isEmpty() && !port.startsWith(QLatin1Char(':'))) {
            *error = QStringLiteral("%1: takes only a host and a port").arg(p->url);
            return false;
        }
        port = port.mid(1);
        in6_addr address{};
        if (::inet_pton(AF_INET6, host.toLatin1().constData(), &address) != 1) {
            *error = QStringLiteral("%1: %2 is not an IPv6 address").arg(p->url, host);
            return false;
        }
    } else {
        // Without brackets the first colon ends the host, so a bare IPv6 address does not pass:
        // ::1 leaves an empty host, and fe80::1 leaves the host fe80 with the port ":1", which is
        // no number.
        if (host.contains(QLatin1Char(':'))) {
            port = host.section(QLatin1Char(':'), 1);
            host = host.section(QLatin1Char(':'), 0, 0);
        }
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
        if (!name.match(host).hasMatch()) {
            *error = QStringLiteral("%1: takes a host name or address, then :PORT (%2)").arg(p->url, forms());
            return false;
        }
    }
    // The second test catches "host:", where the port is empty although a colon was written;
    // without it the default port would be taken silently.
    if (!port.isEmpty() || rest.endsWith(QLatin1Char(':'))) {
        bool ok = false;
        const int number = port.toInt(&ok);
        // toInt() also takes a sign, so the first character must be a digit: +9100 is refused.
        // That test stands last because port may be empty, and an empty port has already failed on
        // ok.
        if (!ok || number < 1 || number > 65535 || !port.at(0).isDigit()) {
            *error = QStringLiteral("%1: the port is a number 1..65535, not \"%2\"").arg(p->url, port);
            return false;
        }
        p->port = quint16(number);
    }
    p->kind = Printer::Kind::Zpl;
    p->host = host;
    return true;
}

// SERIAL_yyyyMMdd-HHmmss.pdf, the serial's characters that a file name
// should not hold as _.
QString pdfName(const Fields &f)
{
    // A serial SN/42 A becomes SN_42_A in the name. A unit without a serial is filed as "unit".
    QString serial = f.serial.isEmpty() ? QStringLiteral("unit") : f.serial;
    for (QChar &c : serial) {
        const bool plain = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!plain)
            c = QLatin1Char('_');
    }
    // A leading dot would make the file hidden on Unix systems.
    if (serial.startsWith(QLatin1Char('.')))
        serial[0] = QLatin1Char('_');
    // An invalid time would format to nothing, so the present moment stands in for it.
    const QDateTime at = (f.finishedUtc.isValid() ? f.finishedUtc : QDateTime::currentDateTimeUtc()).toLocalTime();
    return QStringLiteral("%1_%2.pdf").arg(serial.left(64), at.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

QPageSize pageSize(const Layout &l)
{
    // ExactMatch keeps the label's own millimetres; a fuzzy match could snap them to a standard
    // paper size close by.
    return QPageSize(l.sizeMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
}

// The layout, the folder and the drawing are each checked before writeWhole() is called, so a
// refused value or a code that cannot hold its data never gets as far as a file.
bool printPdf(const Printer &printer, const Template &label, const Fields &fields, QString *why)
{
    Layout layout;
    if (!label.layout(fields, &layout, why))
        return false;
    const QFileInfo folder(printer.folder);
    if (!folder.isDir()) {
        *why = QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(printer.folder));
        return false;
    }
    QByteArray pdf;
    if (!pdfBytes(layout, fields.serial, &pdf, why))
        return false;
    return files::writeWhole(QDir(printer.folder).filePath(pdfName(fields)), pdf, why);
}

// Lays the label out before touching the queue, so a value the template refuses starts no print
// job.
bool printCups(const Printer &printer, const Template &label, const Fields &fields, QString *why)
{
    Layout layout;
    if (!label.layout(fields, &layout, why))
        return false;
    if (!QPrinterInfo::availablePrinterNames().contains(printer.queue)) {
        *why = QStringLiteral("no printer queue %1 on this computer").arg(printer.queue);
        return false;
    }
    QPrinter device(QPrinter::HighResolution);
    device.setPrinterName(printer.queue);
    // Full page and zero margins go together: the painter's origin is then the label's corner,
    // which the full page rectangle passed to drawLabel() relies on.
    device.setFullPage(true);
    device.setPageSize(pageSize(layout));
    device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    device.setDocName(QStringLiteral("label %1").arg(fields.serial));
    QPainter painter;
    if (!painter.begin(&device)) {
        *why = QStringLiteral("the queue %1 does not take the label").arg(printer.queue);
        return false;
    }
    const QRectF page = device.pageLayout().fullRectPixels(device.resolution());
    // There are 25.4 mm in an inch, so a device of 600 dots an inch has about 23.6 units a
    // millimetre.
    const bool drawn = drawLabel(painter, page, device.resolution() / 25.4, layout, why);
    if (!drawn)
        device.abort();
    // end() is called first and so runs in both cases. Testing drawn after it keeps the reason
    // drawLabel() gave from being replaced by this one.
    if (!painter.end() && drawn) {
        *why = QStringLiteral("the queue %1 did not take the label").arg(printer.queue);
        return false;
    }
    return drawn;
}

}  // namespace

// Works on a local Printer and copies it out at the end, so the caller's is unchanged when the URL
// is refused. The schemes are compared with their case.
bool parsePrinter(const QString &url, Printer *printer, QString *error, const QString &base)
{
    Printer p;
    p.url = url.trimmed();
    if (p.url.startsWith(kZplScheme)) {
        if (!parseZpl(p.url.mid(kZplScheme.size()), &p, error))
            return false;
    } else if (p.url.startsWith(kCupsScheme)) {
        p.kind = Printer::Kind::Cups;
        p.queue = p.url.mid(kCupsScheme.size());
        // The whole name must match, 1 to 127 characters, so a slash or a space in it is refused.
        static const QRegularExpression queue(QStringLiteral("^[A-Za-z0-9_.@+-]{1,127}$"));
        if (!queue.match(p.queue).hasMatch()) {
            *error = QStringLiteral("%1: a printer queue's name is letters, digits and _ . @ + - (%2)").arg(p.url, forms());
            return false;
        }
    } else if (p.url.startsWith(kPdfScheme)) {
        p.kind = Printer::Kind::Pdf;
        const QString folder = p.url.mid(kPdfScheme.size());
        if (folder.isEmpty()) {
            *error = QStringLiteral("%1: pdf: names the folder the labels go to (%2)").arg(p.url, forms());
            return false;
        }
        // An absolute folder stays as it is; a relative one is joined to the base and tidied, so
        // pdf:../out with the base /jobs/a gives /jobs/out. Whether the folder exists is asked
        // when a label is printed, not here.
        p.folder = QDir::cleanPath(QDir(base.isEmpty() ? QDir::currentPath() : base).absoluteFilePath(folder));
    } else {
        *error = QStringLiteral("a printer is %1, not %2").arg(forms(), p.url);
        return false;
    }
    *printer = p;
    return true;
}

bool pdfBytes(const Layout &layout, const QString &title, QByteArray *pdf, QString *error)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the writer's life before the buffer is read, as the PDF is complete
        // only once painter and writer are done. The painter is declared after the writer so that
        // it also goes first on an early return.
        QPdfWriter writer(&buffer);
        writer.setResolution(kPdfResolution);
        writer.setPageSize(pageSize(layout));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("orvex-station"));
        QPainter painter;
        if (!painter.begin(&writer)) {
            *error = QStringLiteral("the PDF cannot be made");
            return false;
        }
        const QRectF page(0, 0, writer.width(), writer.height());
        if (!drawLabel(painter, page, kPdfResolution / 25.4, layout, error))
            return false;
        painter.end();
    }
    *pdf = buffer.data();
    return true;
}

bool print(const Printer &printer, const Template &label, const Fields &fields, QString *why)
{
    switch (printer.kind) {
    case Printer::Kind::Zpl: {
        QByteArray zpl;
        // When fill() refuses a value, the && keeps the printer from being contacted at all.
        return label.fill(fields, &zpl, why) && sendZpl(printer.host, printer.port, zpl, kTimeoutMs, why);
    }
    case Printer::Kind::Cups:
        return printCups(printer, label, fields, why);
    case Printer::Kind::Pdf:
        return printPdf(printer, label, fields, why);
    }
    return false;
}

QString printedText(const Printer &printer, bool printed, const QString &why)
{
    return printed ? QStringLiteral("label printed") : QStringLiteral("label NOT printed: %1: %2").arg(printer.url, why);
}

}  // namespace labels
