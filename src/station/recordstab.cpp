/*
 * Exports records as CSV and looks single units up in the tab's table. The export path runs from
 * chooseExport, which asks for days and a file, through exportDays, which turns days into a UTC
 * time range, to exportRecords, which streams the rows and commits the file at the end. In the
 * tab, find fills found_ and the table row for row, and printLabel relies on that match to turn a
 * selected row into a record. printing_ is set while a label thread runs; updatePrintButton has to
 * be called after each change of label_, found_ or printing_, since the button's state is derived
 * from these three.
 */
#include "recordstab.h"

#include "labelprinter.h"
#include "queries.h"
#include "messages.h"
#include "records.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include "wholefile.h"
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace station {

// The tests are counted before any row is read, because progress needs a total from its first
// call. Both progress and error are used without a check, so callers must pass a callable function
// and a valid string.
bool exportRecords(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc, const QString &path,
                   const std::function<bool(qint64 done, qint64 total)> &progress, QString *error)
{
    QString why;
    const records::TestCount total = records::countTests(connection, fromUtc, toUtc, &why);
    if (!why.isEmpty()) {
        *error = why;
        return false;
    }
    files::WholeFile file(path);
    if (!file.open()) {
        *error = file.error();
        return false;
    }
    // The header waits in the block with the first rows, so a range without records still gives a
    // file with the header line.
    QByteArray block = records::csvHeader();
    qint64 done = 0;
    bool stopped = false;
    bool written = true;
    const bool read = records::forEachUnit(connection, fromUtc, toUtc,
                                           [&](const records::Record &r) {
                                               block += records::csvLine(r);
                                               // Rows are gathered into blocks of 256, and progress
                                               // is asked once for each block. With 600 rows,
                                               // blocks go out at 256 and 512, and the last 88 rows
                                               // stay in the block for the write after the loop.
                                               if (++done % 256)
                                                   return true;
                                               written = file.write(block);
                                               block.clear();
                                               stopped = !progress(done, total.tests);
                                               return written && !stopped;
                                           },
                                           &why);
    // Writes the rows since the last full block; after a failure or a stop there is no point in
    // adding to a file that is about to be cancelled.
    if (read && written && !stopped)
        written = file.write(block);
    // A failed read is named before a stop, and a stop before a write error, so error holds one
    // reason even when two of them hold.
    if (!read || !written || stopped) {
        file.cancel();
        *error = !read ? why : stopped ? QStringLiteral("cancelled") : file.error();
        return false;
    }
    // Reports the final count, which the calls in the loop miss unless the number of rows is a
    // multiple of 256.
    progress(done, total.tests);
    if (!file.commit()) {
        *error = file.error();
        return false;
    }
    return true;
}

// The end is the midnight after the last day, because exportRecords leaves its upper bound out: 1
// to 3 December becomes 1 December 00:00 up to, but without, 4 December 00:00. An empty progress
// is replaced by one that goes on every time, since exportRecords calls it unchecked.
bool exportDays(const QString &connection, const QDate &from, const QDate &to, const QString &path,
                const std::function<bool(qint64 done, qint64 total)> &progress, QString *error)
{
    // Row by row, written whole or not at all: memory stays flat however long the
    // range, and a cancelled or failed export leaves no file behind.
    return exportRecords(connection, QDateTime(from, QTime(0, 0), Qt::UTC), QDateTime(to.addDays(1), QTime(0, 0), Qt::UTC),
                         path, progress ? progress : [](qint64, qint64) { return true; }, error);
}

void chooseExport(const QString &connection, QWidget *parent)
{
    // The dialog lives on the stack until the function ends, so the two date fields it owns can
    // still be read after it has closed.
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Export records"));
    auto *form = new QFormLayout(&dialog);
    // Both ends count, so the range offered at first covers eight days.
    auto *from = new QDateEdit(QDate::currentDate().addDays(-7));
    auto *to = new QDateEdit(QDate::currentDate());
    from->setCalendarPopup(true);
    to->setCalendarPopup(true);
    from->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    to->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    form->addRow(QStringLiteral("From (UTC)"), from);
    form->addRow(QStringLiteral("To (UTC, inclusive)"), to);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Export records"),
                                                      QStringLiteral("records.csv"), QStringLiteral("CSV files (*.csv)"));
    if (path.isEmpty())
        return;
    QString error;
    QProgressDialog bar(QStringLiteral("Exporting records to %1").arg(QDir::toNativeSeparators(path)),
                        QStringLiteral("Cancel"), 0, 100, parent);
    bar.setObjectName(QStringLiteral("progressExport"));
    bar.setWindowTitle(QStringLiteral("Export records"));
    // Events are processed while the export runs; the modal bar keeps the user from working in the
    // parent window, and so from starting a second export, in the meantime.
    bar.setWindowModality(Qt::WindowModal);
    bar.setMinimumDuration(500);
    const bool done = exportDays(connection, from->date(), to->date(), path, [&](qint64 rows, qint64 total) {
        // The total was counted before the rows were read, so records added since could push the
        // share past 100; hence the cap. 512 rows of 2000 give 25, and a total of 0 shows a full
        // bar instead of dividing by zero.
        bar.setValue(total > 0 ? int(qMin<qint64>(100, rows * 100 / total)) : 100);
        // The export occupies the window's own thread, so a press on Cancel is noticed only when
        // events are handled here, between blocks.
        QCoreApplication::processEvents();
        return !bar.wasCanceled();
    }, &error);
    bar.reset();
    // The word "cancelled" must stay the same as the one exportRecords sets, or a cancelled export
    // would be shown as a failed one.
    Messages::show({Messages::Kind::Tip, QStringLiteral("Export records"),
                    done ? QStringLiteral("Records exported to %1").arg(path)
                         : error == QLatin1String("cancelled")
                        ? QStringLiteral("Export cancelled: %1 was not written").arg(path)
                        : QStringLiteral("The records could not be exported: %1").arg(error),
                    parent});
}

RecordsTab::RecordsTab(const QString &connection, QWidget *parent) : QWidget(parent), connection_(connection)
{
    auto *column = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    field_ = new QLineEdit;
    field_->setObjectName(QStringLiteral("lineEditFind"));
    field_->setPlaceholderText(QStringLiteral("A unit's serial or record id: typed or scanned"));
    field_->setClearButtonEnabled(true);
    auto *button = new QPushButton(QStringLiteral("Find"));
    button->setObjectName(QStringLiteral("btnFind"));
    print_ = new QPushButton(QStringLiteral("Print label"));
    print_->setObjectName(QStringLiteral("btnPrintLabel"));
    printed_ = new QLabel;
    printed_->setObjectName(QStringLiteral("labelReprinted"));
    row->addWidget(new QLabel(QStringLiteral("Unit")));
    row->addWidget(field_, 1);
    row->addWidget(button);
    row->addWidget(print_);
    column->addLayout(row);
    column->addWidget(printed_);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("labelFound"));
    column->addWidget(status_);
    // The 12 columns, the header labels below and the cells built in find must agree in number and
    // order.
    table_ = new QTableWidget(0, 12);
    table_->setObjectName(QStringLiteral("tableFound"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Finished (UTC)"), QStringLiteral("Station"), QStringLiteral("Port"),
                                       QStringLiteral("Serial"), QStringLiteral("Result"), QStringLiteral("Failed step"),
                                       QStringLiteral("Outcome"), QStringLiteral("Configuration"),
                                       QStringLiteral("Firmware"), QStringLiteral("Firmware checksum"),
                                       QStringLiteral("Read back"), QStringLiteral("Notes")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    column->addWidget(table_, 1);
    const auto go = [this] { find(field_->text()); };
    connect(field_, &QLineEdit::returnPressed, this, go);
    connect(button, &QPushButton::clicked, this, go);
    connect(print_, &QPushButton::clicked, this, &RecordsTab::printLabel);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &RecordsTab::updatePrintButton);
    updatePrintButton();
}

RecordsTab::~RecordsTab()
{
    // The finished handler is queued to this object and cannot run while wait() blocks this
    // thread, so the pointer is still set and the thread is deleted here instead of through
    // deleteLater.
    if (printing_) {
        printing_->wait();   // at most the printer's time-out
        delete printing_;
    }
}

void RecordsTab::setLabel(const std::optional<jobs::Label> &label)
{
    label_ = label;
    updatePrintButton();
}

void RecordsTab::updatePrintButton()
{
    // The same three conditions guard printLabel. The tool tip reads label_ only after the test
    // for a missing label.
    print_->setEnabled(label_ && !found_.isEmpty() && !printing_);
    print_->setToolTip(!label_ ? QStringLiteral("The job has no label.")
                       : found_.isEmpty()
                       ? QStringLiteral("Find a unit first.")
                       : QStringLiteral("Prints the label of the record chosen (the newest when none is) on %1.")
                             .arg(label_->printer.url));
}

void RecordsTab::printLabel()
{
    if (!label_ || found_.isEmpty() || printing_)
        return;
    // Whole rows are selected, so any selected item gives the row, which is also the index in
    // found_. With no selection the last record is taken.
    const QList<QTableWidgetItem *> chosen = table_->selectedItems();
    const records::Record record = found_.value(chosen.isEmpty() ? found_.size() - 1 : chosen.first()->row());
    const jobs::Label label = *label_;
    printed_->setText(QStringLiteral("%1: printing the label").arg(record.serial));
    printed_->setStyleSheet(QString());
    // The thread writes these two values and the finished handler reads them after the thread is
    // done, so no lock is needed. The lambda holds copies of the label and the record: a new
    // search or job during printing does not change what is printed.
    auto outcome = std::make_shared<QString>();
    auto done = std::make_shared<bool>(false);
    // The printer may take up to its time-out: the window goes on meanwhile.
    printing_ = QThread::create([label, record, outcome, done] {
        QString why;
        *done = labels::print(label.printer, label.layout, labels::fieldsOf(record), &why);
        *outcome = labels::printedText(label.printer, *done, why);
    });
    connect(printing_, &QThread::finished, this, [this, record, outcome, done] {
        printing_->deleteLater();
        // Cleared before updatePrintButton, which keeps the button off as long as printing_ is
        // set.
        printing_ = nullptr;
        printed_->setText(QStringLiteral("%1: %2").arg(record.serial, *outcome));
        printed_->setStyleSheet(*done ? QString() : QStringLiteral("color: rgb(200, 30, 30);"));
        updatePrintButton();
    });
    printing_->start();
    updatePrintButton();
}

void RecordsTab::find(const QString &text)
{
    const QString key = text.trimmed();
    field_->setText(key);
    // Old rows and their selection go first, so no outcome below leaves them beside a new status
    // text.
    table_->setRowCount(0);
    if (key.isEmpty()) {
        status_->setText(QString());
        found_.clear();
        updatePrintButton();
        return;
    }
    const QString bad = records::keyProblem(key);
    if (!bad.isEmpty()) {
        status_->setText(QStringLiteral("Not looked up: ") + bad);
        return;
    }
    QString error;
    const QVector<records::Record> found = records::findUnit(connection_, key, records::kMaxFound, &error);
    // After a read error nothing is kept, which also turns the print button off.
    found_ = error.isEmpty() ? found : QVector<records::Record>();
    printed_->clear();
    updatePrintButton();
    if (!error.isEmpty()) {
        status_->setText(QStringLiteral("The records cannot be read: ") + error);
        return;
    }
    status_->setText(found.isEmpty() ? QStringLiteral("No record of %1").arg(key)
                                     : QStringLiteral("%1 record(s) of %2, the exact serial first, then oldest first")
                                           .arg(found.size())
                                           .arg(key));
    table_->setRowCount(found.size());
    for (int i = 0; i < found.size(); ++i) {
        const records::Record &r = found[i];
        // A file that was not used gives an empty cell instead of a bare hash label.
        const auto file = [](const QString &name, const QString &sha) {
            return name.isEmpty() ? QString() : QStringLiteral("%1 (SHA-256 %2)").arg(name, sha);
        };
        // Same order as the header labels in the constructor. Notes of several lines become one:
        // "a", an empty line and "b" are shown as "a; b".
        const QStringList cells = {r.finishedUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                   r.station,
                                   r.port,
                                   r.serial,
                                   r.result,
                                   r.failedStep,
                                   r.failedOutcome,
                                   file(r.configFile, r.configSha256),
                                   file(r.hexFile, r.hexSha256),
                                   r.firmwareChecksum,
                                   r.readBack,
                                   r.notes.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; "))};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setToolTip(cells[c]);
            table_->setItem(i, c, item);
        }
    }
}

}  // namespace station
