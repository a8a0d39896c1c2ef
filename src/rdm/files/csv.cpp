/*
 * Splits CSV text into records and quotes single fields for writing. readCsvRecords() drops the
 * byte order mark, picks one separator for the whole text and then splits line by line, so a
 * quoted field cannot run over a line end.
 */
#include "rdm/files/csv.h"

namespace rdm {

QString csvField(const QString &text)
{
    // Outer spaces need quotes because splitCsv() trims unquoted fields.
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text != text.trimmed())
        return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return text;
}

namespace {
// One CSV record: fields separated by sep, a field may be quoted ("" inside quotes is one ").
bool splitCsv(const QString &line, QStringList *fields, QChar sep = QLatin1Char(','))
{
    fields->clear();
    QString cur;
    bool quoted = false;
    bool wasQuoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote stands for one, and the second is stepped over: "a""b" reads as
                // a"b.
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    cur += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"') && cur.trimmed().isEmpty() && !wasQuoted) {
            // A quote opens a field only where nothing but blanks came before it, and those are
            // dropped. In 5"x it stays plain text.
            quoted = wasQuoted = true;
            cur.clear();
        } else if (c == sep) {
            *fields << (wasQuoted ? cur : cur.trimmed());
            cur.clear();
            wasQuoted = false;
        } else if (!wasQuoted || !c.isSpace()) {
            // Between a closing quote and the next separator only spaces may stand.
            if (wasQuoted)
                return false;   // text after a closing quote
            cur += c;
        }
    }
    if (quoted)
        return false;
    *fields << (wasQuoted ? cur : cur.trimmed());
    return true;
}

// The separator of a file: ';' when its first record has one outside quotes and no ','.
QChar separatorOf(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        bool quoted = false;
        int commas = 0;
        int semicolons = 0;
        // A doubled quote flips the state twice, so it leaves the state as it was.
        for (const QChar c : line) {
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (!quoted && c == QLatin1Char(','))
                ++commas;
            else if (!quoted && c == QLatin1Char(';'))
                ++semicolons;
        }
        return semicolons > 0 && commas == 0 ? QLatin1Char(';') : QLatin1Char(',');
    }
    return QLatin1Char(',');
}

}  // namespace

QString withoutByteOrderMark(const QString &text)
{
    return text.startsWith(QChar(0xfeff)) ? text.mid(1) : text;
}

QList<CsvRecord> readCsvRecords(const QString &input, QList<PlanProblem> *problems)
{
    QList<CsvRecord> records;
    const QString text = withoutByteOrderMark(input);
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QChar sep = separatorOf(lines);
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        CsvRecord r;
        // Blank lines count too, so the number matches what an editor shows.
        r.line = i + 1;
        if (!splitCsv(line, &r.fields, sep)) {
            *problems << PlanProblem{r.line, QStringLiteral("unbalanced quotes")};
            // The record is kept without fields so that callers still see that a line stood here,
            // such as a broken header.
            r.fields.clear();
        }
        records << r;
    }
    return records;
}

}  // namespace rdm
