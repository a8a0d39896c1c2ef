#include "stationwindow.h"

#include "ports.h"
#include "firmware.h"
#include "messages.h"
#include "program.h"
#include "ui_stationwindow.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>

namespace station {

namespace {

const QString kPassStyle = QStringLiteral("color: white; background-color: rgb(0, 150, 60); border-radius: 4px; padding: 2px 10px;");
const QString kFailStyle = QStringLiteral("color: white; background-color: rgb(200, 30, 30); border-radius: 4px; padding: 2px 10px;");

}  // namespace

StationWindow::StationWindow(const Options &options, QWidget *parent)
    : QMainWindow(parent), ui(new Ui::StationWindow), options_(options)
{
    ui->setupUi(this);
    qRegisterMetaType<records::Record>();
    sessionStartMs_ = QDateTime::currentMSecsSinceEpoch();

    // Records: the local database always; the server when one is set.
    records_ = std::make_unique<LocalRecords>(options_.databasePath.isEmpty() ? defaultDatabasePath()
                                                                              : options_.databasePath);
    QString error;
    if (!records_->open(&error))
        Messages::show({Messages::Kind::Tip, QStringLiteral("Records"),
                        QStringLiteral("The records database %1 cannot be opened: %2").arg(records_->path(), error), this});
    ui->labelRecords->setText(QStringLiteral("Records: %1").arg(QDir::toNativeSeparators(records_->path())));
    QString server = options_.serverUrl;
    if (server.isEmpty())
        server = QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("orvex"), QStringLiteral("orvex-station"))
                     .value(QStringLiteral("records server"))
                     .toString();
    if (!server.isEmpty()) {
        copier_ = new Copier(records_->path(), server, this);
        // The server lists each station's connection under its name.
        copier_->setApplicationName(QSysInfo::machineHostName());
        connect(copier_, &Copier::serverState, this, [this](const records::ServerStatus &status) {
            const bool good = status.state == records::ServerState::Connected
                || status.state == records::ServerState::Waiting || status.state == records::ServerState::Connecting;
            QString text = QStringLiteral("Records server: %1").arg(status.text);
            if (status.state != records::ServerState::Waiting && status.pending >= 0)
                text += QStringLiteral("; %1 record(s) waiting").arg(status.pending);
            ui->labelServer->setText(text);
            ui->labelServer->setToolTip(text);
            // The same words in the station's log (never a password: the
            // text holds the URL as shown).
            qInfo().noquote() << text;
            ui->labelServer->setStyleSheet(good ? QString() : QStringLiteral("color: rgb(200, 30, 30);"));
        });
        ui->labelServer->setText(QStringLiteral("Records server: %1 (connecting)").arg(Copier::shownUrl(server)));
        ui->labelServer->setToolTip(ui->labelServer->text());
        copier_->start();
    }

    connect(ui->btnChooseConfig, &QPushButton::released, this, &StationWindow::chooseConfig);
    connect(ui->btnChooseHex, &QPushButton::released, this, &StationWindow::chooseHex);
    connect(ui->btnClearConfig, &QPushButton::released, this, [this] { loadJob(QString(), hexFile_); });
    connect(ui->btnClearHex, &QPushButton::released, this, [this] { loadJob(configFile_, QString()); });
    connect(ui->btnStartAll, &QPushButton::released, this, &StationWindow::startAll);
    connect(ui->checkAuto, &QCheckBox::toggled, this, &StationWindow::setAuto);
    connect(ui->btnExport, &QPushButton::released, this, &StationWindow::chooseExport);

    if (!options_.configFile.isEmpty() || !options_.hexFile.isEmpty())
        loadJob(options_.configFile, options_.hexFile);
    else
        showJob(QString());
    ui->checkAuto->setChecked(options_.autoStart);

    PortLister lister = options_.lister ? options_.lister : PortLister([] { return serial::listPorts(); });
    PortSignature signature = options_.lister ? options_.signature : PortSignature(serial::portsSignature);
    watcher_ = new ThreadScanPortChange(lister, nullptr, signature);
    connect(watcher_, &ThreadScanPortChange::ChangeState, this, &StationWindow::portsChanged, Qt::QueuedConnection);
    watcher_->start();
    reprobeTimer_ = new QTimer(this);
    reprobeTimer_->setInterval(qBound(50, options_.reprobeFirstMs / 4, 500));
    connect(reprobeTimer_, &QTimer::timeout, this, &StationWindow::reprobe);
    reprobeTimer_->start();
    updateCounters();
}

StationWindow::~StationWindow()
{
    for (LaneView &v : lanes_)
        v.lane->stop();
    for (LaneView &v : lanes_) {
        v.lane->wait();
        delete v.lane;
    }
    if (watcher_) {
        watcher_->FlagStopThread = false;
        watcher_->wait();
        delete watcher_;
    }
    if (copier_) {
        copier_->stop();
        copier_->wait();
    }
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    int busy = 0;
    for (const LaneView &v : lanes_)
        busy += v.lane->busy() ? 1 : 0;
    if (busy > 0
        && Messages::show({Messages::Kind::Question, QStringLiteral("Production station"),
                           QStringLiteral("%1 adapter(s) are programming a driver. Stop them and close? "
                                          "The units in progress are not recorded.")
                               .arg(busy),
                           this, QMessageBox::No})
            != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // Every lane stops between two steps; no frame is cut in half.
    for (LaneView &v : lanes_)
        v.lane->stop();
    for (LaneView &v : lanes_)
        v.lane->wait();
    event->accept();
}

// ---------------------------------------------------------------------------
// The job

bool StationWindow::loadJob(const QString &configFile, const QString &hexFile)
{
    configFile_ = configFile;
    hexFile_ = hexFile;
    ui->lineEditConfig->setText(configFile);
    ui->lineEditHex->setText(hexFile);
    QString error;
    Job job;
    jobOk_ = station::loadJob(configFile, hexFile, &job, &error, options_.allowOutside);
    job_ = jobOk_ ? job : Job();
    for (LaneView &v : lanes_)
        v.lane->setJob(job_);
    showJob(jobOk_ ? QString() : error);
    if (!jobOk_ && (!configFile.isEmpty() || !hexFile.isEmpty()))
        Messages::show({Messages::Kind::Tip, QStringLiteral("Job refused"), error, this});
    if (!jobOk_) {
        ui->checkAuto->setChecked(false);
    }
    updateStartButtons();
    return jobOk_;
}

void StationWindow::showJob(const QString &error)
{
    QStringList lines;
    if (!error.isEmpty()) {
        lines << QStringLiteral("Refused: ") + error << QStringLiteral("No adapter can start until the job is whole.");
    } else if (job_.isEmpty()) {
        lines << QStringLiteral("Choose a configuration file, a HEX file, or both.");
    } else {
        if (job_.image) {
            lines << QStringLiteral("Firmware: %1, %2, checksum %3")
                         .arg(driver::firmware::kindText(job_.image->HexFileType), job_.image->sizeText,
                              job_.image->checksumText);
            if (!job_.image->fit.fits())
                lines << QStringLiteral("Allowed (--allow-outside): %1; flashed as it is.").arg(job_.image->fit.describe());
        }
        if (job_.config)
            lines << driver::summary(*job_.config);
        lines << QStringLiteral("Every written value is read back and compared.");
    }
    ui->textJob->setPlainText(lines.join(QLatin1Char('\n')));
    ui->textJob->setStyleSheet(error.isEmpty() ? QString() : QStringLiteral("color: rgb(200, 30, 30);"));
}

void StationWindow::chooseConfig()
{
    const QString path = Messages::openFileName(this, QStringLiteral("Configuration file"),
                                                QStringLiteral("Configuration files (*.json)"));
    if (!path.isEmpty())
        loadJob(path, hexFile_);
}

void StationWindow::chooseHex()
{
    const QString path = Messages::openFileName(this, QStringLiteral("Firmware file"), QStringLiteral("Hex files(*.hex)"));
    if (!path.isEmpty())
        loadJob(configFile_, path);
}

// ---------------------------------------------------------------------------
// Lanes

void StationWindow::portsChanged()
{
    const QStringList names = watcher_->UARTListName();
    listed_ = names;
    for (const QString &port : lanes_.keys()) {
        // A lane with a unit on it or a result on show stays, and waits for
        // its adapter to come back: the line must see which unit failed.
        const LaneView &v = lanes_[port];
        if (!names.contains(port) && !v.busy && !v.hasResult && !v.lane->busy())
            removeLane(port);
    }
    for (const QString &port : notAdapters_.keys()) {
        if (!names.contains(port))
            notAdapters_.remove(port);
    }
    for (const QString &port : names) {
        if (!lanes_.contains(port) && !notAdapters_.contains(port))
            addLane(port);
    }
}

void StationWindow::reprobe()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QString &port : notAdapters_.keys()) {
        // Never a port a lane owns: a port has a lane or an entry here, not both.
        if (notAdapters_[port].dueMs <= now && listed_.contains(port) && !lanes_.contains(port))
            addLane(port);
    }
}

void StationWindow::addLane(const QString &port)
{
    LaneView v;
    v.lane = new Lane(port, job_);
    auto *frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    v.frame = frame;
    v.frame->setObjectName(QStringLiteral("lane:") + port);
    auto *row = new QHBoxLayout(v.frame);
    auto *name = new QLabel(QFileInfo(port).fileName());
    name->setObjectName(QStringLiteral("labelPort"));
    name->setMinimumWidth(90);
    name->setToolTip(port);
    v.state = new QLabel(QStringLiteral("Checking the adapter"));
    v.state->setObjectName(QStringLiteral("labelState"));
    v.state->setMinimumWidth(170);
    v.bar = new QProgressBar;
    v.bar->setObjectName(QStringLiteral("progressBar"));
    v.bar->setRange(0, 100);
    v.bar->setValue(0);
    v.result = new QLabel;
    v.result->setObjectName(QStringLiteral("labelResult"));
    v.result->setWordWrap(true);
    v.result->setMinimumWidth(240);
    v.start = new QPushButton(QStringLiteral("Start"));
    v.start->setObjectName(QStringLiteral("btnStart"));
    v.start->setEnabled(false);
    v.stop = new QPushButton(QStringLiteral("Stop"));
    v.stop->setObjectName(QStringLiteral("btnStop"));
    v.stop->setToolTip(QStringLiteral("Stops this unit between two frames; it is not recorded."));
    v.stop->setEnabled(false);
    row->addWidget(name);
    row->addWidget(v.state);
    row->addWidget(v.bar, 1);
    row->addWidget(v.result, 2);
    row->addWidget(v.start);
    row->addWidget(v.stop);
    ui->laneLayout->insertWidget(ui->laneLayout->count() - 1, v.frame);
    v.frame->hide();   // shown once an adapter answers

    Lane *lane = v.lane;
    connect(lane, &Lane::adapterChecked, this, [this, port](bool adapter, const QString &) { laneChecked(port, adapter); },
            Qt::QueuedConnection);
    connect(lane, &Lane::stateChanged, this,
            [this, port](const QString &text, int percent) {
                if (!lanes_.contains(port))
                    return;
                lanes_[port].state->setText(text);
                if (percent >= 0)
                    lanes_[port].bar->setValue(percent);
            },
            Qt::QueuedConnection);
    connect(lane, &Lane::unitStarted, this,
            [this, port] {
                if (!lanes_.contains(port))
                    return;
                LaneView &v = lanes_[port];
                v.busy = true;
                v.hasResult = false;
                v.result->clear();
                v.result->setStyleSheet(QString());
                updateStartButtons();
            },
            Qt::QueuedConnection);
    connect(lane, &Lane::unitFinished, this,
            [this, port](const Record &r, const QString &reason) { unitFinished(port, r, reason); }, Qt::QueuedConnection);
    connect(lane, &Lane::unitStopped, this,
            [this, port] {
                if (!lanes_.contains(port))
                    return;
                LaneView &v = lanes_[port];
                v.busy = false;
                v.result->setText(QStringLiteral("Stopped: not recorded"));
                v.result->setStyleSheet(QString());
                updateStartButtons();
            },
            Qt::QueuedConnection);
    connect(lane, &Lane::startDropped, this,
            [this, port] {
                if (!lanes_.contains(port))
                    return;
                lanes_[port].busy = false;
                updateStartButtons();
            },
            Qt::QueuedConnection);
    connect(v.start, &QPushButton::released, this, [this, port] {
        if (lanes_.contains(port))
            startLane(lanes_[port]);
    });
    connect(v.stop, &QPushButton::released, this, [lane] { lane->stopUnit(); });
    lane->setAuto(ui->checkAuto->isChecked() && jobOk_);
    lanes_.insert(port, v);
    lane->start();
}

void StationWindow::removeLane(const QString &port)
{
    const auto it = lanes_.find(port);
    if (it == lanes_.end() || !it->lane)
        return;
    const LaneView v = *it;
    lanes_.erase(it);
    v.lane->stop();
    v.lane->wait();
    delete v.lane;
    delete v.frame;
    ui->labelNoLanes->setVisible(lanes_.isEmpty());
    updateStartButtons();
}

void StationWindow::laneChecked(const QString &port, bool adapter)
{
    if (!lanes_.contains(port))
        return;
    LaneView &v = lanes_[port];
    v.answering = adapter;
    if (!adapter) {
        v.busy = false;   // a start asked for is dropped with the adapter
        if (!v.shown) {
            // No adapter on this port: ask it again later, less and less often.
            removeLane(port);
            Reprobe &r = notAdapters_[port];
            r.backoffMs = r.backoffMs ? qMin(r.backoffMs * 2, options_.reprobeMaxMs) : options_.reprobeFirstMs;
            r.dueMs = QDateTime::currentMSecsSinceEpoch() + r.backoffMs;
            return;
        }
        // Shown: it stays with its result, and waits for its adapter.
        if (!listed_.contains(port) && !v.hasResult)
            removeLane(port);
        else
            updateStartButtons();
        return;
    }
    notAdapters_.remove(port);
    v.shown = true;
    v.frame->show();
    ui->labelNoLanes->hide();
    updateStartButtons();
}

bool StationWindow::canStart(const LaneView &v) const
{
    return jobOk_ && v.shown && v.answering && !v.busy;
}

void StationWindow::updateStartButtons()
{
    bool any = false;
    for (LaneView &v : lanes_) {
        v.start->setEnabled(canStart(v));
        v.stop->setEnabled(v.busy);
        any = any || canStart(v);
    }
    ui->btnStartAll->setEnabled(any);
    ui->checkAuto->setEnabled(jobOk_);
}

void StationWindow::startLane(LaneView &v)
{
    if (!canStart(v))
        return;
    // Busy from now on, so that a second press cannot queue a second unit.
    v.busy = true;
    v.lane->startUnit();
    updateStartButtons();
}

void StationWindow::startAll()
{
    for (LaneView &v : lanes_)
        startLane(v);
}

void StationWindow::setAuto(bool on)
{
    for (LaneView &v : lanes_)
        v.lane->setAuto(on && jobOk_);
}

void StationWindow::unitFinished(const QString &port, const Record &record, const QString &reason)
{
    QString error;
    if (!records_->add(record, &error))
        Messages::show({Messages::Kind::Tip, QStringLiteral("Records"),
                        QStringLiteral("The unit on %1 could not be recorded: %2").arg(port, error), this});
    if (copier_)
        copier_->poke();
    const bool pass = record.result == QLatin1String("PASS");
    (pass ? passed_ : failed_)++;
    updateCounters();
    if (!lanes_.contains(port))
        return;
    LaneView &v = lanes_[port];
    v.busy = false;
    v.hasResult = true;
    v.result->setText(pass ? QStringLiteral("PASS") : QStringLiteral("FAIL: ") + reason);
    v.result->setStyleSheet((pass ? kPassStyle : kFailStyle) + QStringLiteral(" font-size: 16pt; font-weight: bold;"));
    v.bar->setValue(pass ? 100 : v.bar->value());
    updateStartButtons();
}

void StationWindow::updateCounters()
{
    // The rate means something once the session has run for a minute.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() - sessionStartMs_;
    const QString rate = ms < 60000 ? QStringLiteral("--") : QString::number((passed_ + failed_) * 3600000.0 / ms, 'f', 0);
    ui->labelCounters->setText(QStringLiteral("Passed %1   Failed %2   %3 units/h").arg(passed_).arg(failed_).arg(rate));
}

// ---------------------------------------------------------------------------
// Export

bool StationWindow::exportCsv(const QDate &from, const QDate &to, const QString &path, QString *error)
{
    const QVector<Record> records = records_->between(QDateTime(from, QTime(0, 0), Qt::UTC),
                                                      QDateTime(to.addDays(1), QTime(0, 0), Qt::UTC), error);
    if (!error->isEmpty())
        return false;
    QSaveFile file(path);
    const QByteArray csv = toCsv(records);
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void StationWindow::chooseExport()
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Export records"));
    auto *form = new QFormLayout(&dialog);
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
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export records"), QStringLiteral("records.csv"),
                                                      QStringLiteral("CSV files (*.csv)"));
    if (path.isEmpty())
        return;
    QString error;
    Messages::show({Messages::Kind::Tip, QStringLiteral("Export records"),
                    exportCsv(from->date(), to->date(), path, &error)
                        ? QStringLiteral("Records exported to %1").arg(path)
                        : QStringLiteral("The records could not be exported: %1").arg(error),
                    this});
}

}  // namespace station
