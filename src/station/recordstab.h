// The station's records tab: one unit looked up by its serial or record id,
// its label printed again, and the records of a range of days written out
// as CSV, row by row.
#pragma once

#include "job.h"
#include "records.h"

#include <QDateTime>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace station {

// Writes the records finished in [fromUtc, toUtc) of the database on
// `connection` to `path` as CSV, one row at a time, written whole or not at all.
// `progress(done, total)` is called every few hundred rows and at the end;
// when it returns false the export stops and nothing is written under
// `path`. False with the reason on an error or a stop ("cancelled").
bool exportRecords(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc, const QString &path,
                   const std::function<bool(qint64 done, qint64 total)> &progress, QString *error);
// The same for the UTC days from..to, both included.
bool exportDays(const QString &connection, const QDate &from, const QDate &to, const QString &path,
                const std::function<bool(qint64 done, qint64 total)> &progress, QString *error);
// "Export CSV...": asks for the days and the file, writes it with a progress
// bar and Cancel, and says how it ended.
void chooseExport(const QString &connection, QWidget *parent);

// A search field and the records it finds, oldest first; "Print label"
// prints the label of the record chosen (the newest when none is) with the
// job's label, on a thread of its own.
class RecordsTab : public QWidget
{
    Q_OBJECT
public:
    explicit RecordsTab(const QString &connection, QWidget *parent = nullptr);
    ~RecordsTab() override;
    // Looks the serial or record id up, as the field's Enter does.
    void find(const QString &key);
    // The label that "Print label" prints; none: the job has no label.
    void setLabel(const std::optional<jobs::Label> &label);
    // "Print label": on a thread of its own; the outcome is shown.
    void printLabel();

private:
    void updatePrintButton();

    QString connection_;
    QLineEdit *field_ = nullptr;
    QLabel *status_ = nullptr;
    QTableWidget *table_ = nullptr;
    QPushButton *print_ = nullptr;
    QLabel *printed_ = nullptr;
    QVector<records::Record> found_;
    std::optional<jobs::Label> label_;
    QThread *printing_ = nullptr;
};

}  // namespace station
