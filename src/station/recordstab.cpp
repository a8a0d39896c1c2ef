#include "recordstab.h"

#include "queries.h"
#include "records.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include "wholefile.h"
#include <QTableWidget>
#include <QVBoxLayout>

namespace station {

bool exportRecords(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc, const QString &path,
                   const std::function<bool(qint64 done, qint64 total)> &progress, QString *error)
{
    QString why;
    const records::UnitCount total = records::countUnits(connection, fromUtc, toUtc, &why);
    if (!why.isEmpty()) {
        *error = why;
        return false;
    }
    files::WholeFile file(path);
    if (!file.open()) {
        *error = file.error();
        return false;
    }
    QByteArray block = records::csvHeader();
    qint64 done = 0;
    bool stopped = false;
    bool written = true;
    const bool read = records::forEachUnit(connection, fromUtc, toUtc,
                                           [&](const records::Record &r) {
                                               block += records::csvLine(r);
                                               if (++done % 256)
                                                   return true;
                                               written = file.write(block);
                                               block.clear();
                                               stopped = !progress(done, total.units);
                                               return written && !stopped;
                                           },
                                           &why);
    if (read && written && !stopped)
        written = file.write(block);
    if (!read || !written || stopped) {
        file.cancel();
        *error = !read ? why : stopped ? QStringLiteral("cancelled") : file.error();
        return false;
    }
    progress(done, total.units);
    if (!file.commit()) {
        *error = file.error();
        return false;
    }
    return true;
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
    row->addWidget(new QLabel(QStringLiteral("Unit")));
    row->addWidget(field_, 1);
    row->addWidget(button);
    column->addLayout(row);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("labelFound"));
    column->addWidget(status_);
    table_ = new QTableWidget(0, 11);
    table_->setObjectName(QStringLiteral("tableFound"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Finished (UTC)"), QStringLiteral("Station"), QStringLiteral("Port"),
                                       QStringLiteral("Serial"), QStringLiteral("Result"), QStringLiteral("Failed step"),
                                       QStringLiteral("Outcome"), QStringLiteral("Configuration"),
                                       QStringLiteral("Firmware"), QStringLiteral("Firmware checksum"),
                                       QStringLiteral("Read back")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    column->addWidget(table_, 1);
    const auto go = [this] { find(field_->text()); };
    connect(field_, &QLineEdit::returnPressed, this, go);
    connect(button, &QPushButton::clicked, this, go);
}

void RecordsTab::find(const QString &text)
{
    const QString key = text.trimmed();
    field_->setText(key);
    table_->setRowCount(0);
    if (key.isEmpty()) {
        status_->setText(QString());
        return;
    }
    QString error;
    const QVector<records::Record> found = records::findUnit(connection_, key, records::kMaxFound, &error);
    if (!error.isEmpty()) {
        status_->setText(QStringLiteral("The records cannot be read: ") + error);
        return;
    }
    status_->setText(found.isEmpty() ? QStringLiteral("No record of %1").arg(key)
                                     : QStringLiteral("%1 record(s) of %2, oldest first").arg(found.size()).arg(key));
    table_->setRowCount(found.size());
    for (int i = 0; i < found.size(); ++i) {
        const records::Record &r = found[i];
        const auto file = [](const QString &name, const QString &sha) {
            return name.isEmpty() ? QString() : QStringLiteral("%1 (SHA-256 %2)").arg(name, sha);
        };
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
                                   r.readBack};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setToolTip(cells[c]);
            table_->setItem(i, c, item);
        }
    }
}

}  // namespace station
