// A unit's label: a template of ZPL II text with placeholders, and the
// fields of one unit that fill them.
//
// The placeholders are {serial}, {result}, {date}, {time}, {station}, {job},
// {firmware_checksum} and {config_sha256}. Each may carry the most
// characters its place on the label takes, {serial:20}; without one it takes
// up to kDefaultMax. A value longer than that is refused, never cut, and so
// is a unit without a serial where the label shows one.
//
// A placeholder stands only in a field's data (after ^FD or ^FV, up to the
// next command). Such a field is sent with ^FH_ before its ^FD, and its data
// hex-escaped: ^, ~ and _ in a value (and any control character) go out as
// _5E, _7E, _5F, ..., so that a serial is always printed as text and never
// taken as a command; the text around the placeholders is taken as plain
// text too (its _ escaped). A template that changes ZPL's command characters
// (^CC, ~CC, ^CT, ~CT) is refused, as is an unknown placeholder or a bad
// maximum, naming it.
//
// For printers that take no ZPL (cups://, pdf:) the program lays the same
// fields out itself: the template's code field (^BQ a QR code, ^BX a Data
// Matrix, any other ^B command Code 128) and its text fields in their order,
// on a label of the template's ^PW x ^LL dots at 8 dots a millimetre
// (50 x 30 mm without them).
#pragma once

#include "records.h"

#include <QByteArray>
#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace labels {

// What one unit's label shows; from its record.
struct Fields {
    QString serial;
    QString result;             // PASS or FAIL
    QDateTime finishedUtc;      // {date} and {time}, in the station's local time
    QString station;
    QString job;                // the sealed job's name
    QString firmwareChecksum;
    QString configSha256;
};
Fields fieldsOf(const records::Record &record);

// The placeholders' names in their order ("serial", "result", ...).
QStringList placeholderNames();
constexpr int kDefaultMax = 64;   // a placeholder without its own maximum
constexpr int kMostMax = 256;     // the largest maximum a placeholder may carry

// The code a field draws, as the program lays the label out.
enum class Code { None, Qr, DataMatrix, Code128 };

// The label as the program lays it out for the printers that take no ZPL.
struct Layout {
    QSizeF sizeMm;          // the label's width and height
    Code code = Code::None;
    QString codeData;       // what the code holds
    QStringList lines;      // the text fields, in the template's order
    int mainLine = -1;      // the line with the serial (drawn large), or -1
};

class Template
{
public:
    // Reads a template; nothing when it is refused, *error naming the
    // placeholder or command and its line.
    static std::optional<Template> parse(const QByteArray &zpl, QString *error);
    // Reads a template file; *error "PATH: why". `bytes` gets what was read.
    static std::optional<Template> load(const QString &path, QString *error, QByteArray *bytes = nullptr);
    // The label the program prints when it is given no template: the example
    // of the package (examples/label.zpl).
    static Template builtIn();

    QByteArray text() const { return text_; }
    // The placeholders used, as written ("{serial:20}"), in their order.
    QStringList placeholders() const;

    // The ZPL for one unit; false with the reason when a value is longer
    // than its placeholder takes.
    bool fill(const Fields &fields, QByteArray *zpl, QString *error) const;
    // The same fields as the program lays them out; false as fill().
    bool layout(const Fields &fields, Layout *out, QString *error) const;

private:
    struct Part {
        QString text;           // literal text, or the placeholder as written
        int placeholder = -1;   // index into the placeholders' table; -1: literal
        int max = 0;
    };
    struct Field {
        int commandAt = 0;      // where its ^FD (or ^FV) stands in the text
        int end = 0;            // where its data ends (the next command)
        Code code = Code::None; // the code command before it, since the last ^FS
        bool comment = false;   // ^FX: never printed
        QVector<Part> parts;
        bool filled() const;
    };
    // The field's data with the values in; false when one is too long.
    bool values(const Field &field, const Fields &fields, QVector<QString> *out, QString *error) const;

    QByteArray text_;
    QVector<Field> fields_;
    QSizeF sizeMm_;
};

}  // namespace labels
