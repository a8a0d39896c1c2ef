#include "stationwindow.h"

#include "ports.h"
#include "firmware.h"
#include "messages.h"
#include "program.h"
#include "summary.h"
#include "queries.h"
#include "recordstab.h"
#include "ui_stationwindow.h"

#include <algorithm>

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLineSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QValueAxis>
#include <QCollator>
#include <QDateEdit>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>

namespace station {

namespace {

const QString kPassStyle = QStringLiteral("color: white; background-color: rgb(0, 150, 60); border-radius: 4px; padding: 2px 10px;");
const QString kFailStyle = QStringLiteral("color: white; background-color: rgb(200, 30, 30); border-radius: 4px; padding: 2px 10px;");
// Read from two metres: the lane's state and its result.
const QString kStateStyle = QStringLiteral("font-size: 15pt; font-weight: bold;");
const QString kResultStyle = QStringLiteral(" font-size: 22pt; font-weight: bold;");
// Lanes side by side: 8 lanes fit a 1366x768 screen in two rows.
constexpr int kLaneColumns = 4;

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
    const std::unique_ptr<QSettings> stored = settings();
    ui->lineEditStationName->setText(stored->value(QStringLiteral("station name")).toString().trimmed());
    ui->lineEditStationName->setPlaceholderText(QSysInfo::machineHostName());
    ui->lineEditSerialPattern->setText(stored->value(QStringLiteral("serial pattern")).toString());
    ui->checkSerialRequired->setChecked(stored->value(QStringLiteral("serial required"), false).toBool());
    {
        QString why;
        if (!numbers_->setPattern(ui->lineEditSerialPattern->text(), &why)) {
            ui->lineEditSerialPattern->setStyleSheet(QStringLiteral("color: rgb(200, 30, 30);"));
            ui->lineEditSerialPattern->setToolTip(why);
        }
    }
    countToday();
    buildGlance();
    QString server = options_.serverUrl;
    if (server.isEmpty())
        server = stored->value(QStringLiteral("records server")).toString();
    if (!server.isEmpty()) {
        copier_ = new Copier(records_->path(), server, this);
        // The server lists each station's connection under its name.
        copier_->setApplicationName(stationName());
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
    connect(ui->lineEditStationName, &QLineEdit::editingFinished, this,
            [this] { setStationName(ui->lineEditStationName->text()); });
    connect(ui->lineEditSerialPattern, &QLineEdit::editingFinished, this, [this] {
        if (ui->lineEditSerialPattern->text().trimmed() != numbers_->pattern())
            setSerialPattern(ui->lineEditSerialPattern->text());
    });
    connect(ui->checkSerialRequired, &QCheckBox::toggled, this, &StationWindow::setSerialRequired);

    if (!options_.configFile.isEmpty() || !options_.hexFile.isEmpty())
        loadJob(options_.configFile, options_.hexFile);
    else
        showJob(QString());
    ui->checkAuto->setChecked(options_.autoStart);

    PortLister lister = options_.lister ? options_.lister : PortLister([] { return serial::listPorts(); });
    PortSignature signature = options_.lister ? options_.signature : PortSignature([] { return serial::portsSignature(); });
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

std::unique_ptr<QSettings> StationWindow::settings() const
{
    if (!options_.settingsFile.isEmpty())
        return std::make_unique<QSettings>(options_.settingsFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("orvex"),
                                       QStringLiteral("orvex-station"));
}

QString StationWindow::stationName() const
{
    const QString name = ui->lineEditStationName->text().trimmed();
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

void StationWindow::setStationName(const QString &name)
{
    if (ui->lineEditStationName->text() != name)
        ui->lineEditStationName->setText(name);
    settings()->setValue(QStringLiteral("station name"), name.trimmed());
    for (LaneView &v : lanes_)
        v.lane->setStationName(stationName());
    // The records server learns a new name when the station starts again.
}

QString StationWindow::serialPlaceholder() const
{
    return numbers_->isEmpty() ? QStringLiteral("Serial: type or scan") : QStringLiteral("Serial: numbered, or scan");
}

bool StationWindow::setSerialPattern(const QString &pattern)
{
    if (ui->lineEditSerialPattern->text() != pattern)
        ui->lineEditSerialPattern->setText(pattern);
    QString why;
    if (!numbers_->setPattern(pattern, &why)) {
        ui->lineEditSerialPattern->setStyleSheet(QStringLiteral("color: rgb(200, 30, 30);"));
        ui->lineEditSerialPattern->setToolTip(why);
        Messages::show({Messages::Kind::Tip, QStringLiteral("Unit serials"), QStringLiteral("Refused: ") + why, this});
        return false;
    }
    ui->lineEditSerialPattern->setStyleSheet(QString());
    settings()->setValue(QStringLiteral("serial pattern"), numbers_->pattern());
    for (LaneView &v : lanes_)
        v.serial->setPlaceholderText(serialPlaceholder());
    numbers_->takeUsed(usedSerials());   // numbers go on after those the records hold
    return true;
}

void StationWindow::setSerialRequired(bool on)
{
    if (ui->checkSerialRequired->isChecked() != on)
        ui->checkSerialRequired->setChecked(on);   // comes back here through toggled
    settings()->setValue(QStringLiteral("serial required"), on);
    for (LaneView &v : lanes_)
        v.lane->setSerialRequired(on);
}

void StationWindow::countToday()
{
    // Today's units from the records: a restart keeps the counters.
    today_ = QDate::currentDate();
    passed_ = failed_ = 0;
    QString error;
    const QDateTime from(today_, QTime(0, 0));
    const records::UnitCount today =
        records::countUnits(records_->connectionName(), from.toUTC(), QDateTime::currentDateTimeUtc().addSecs(60), &error);
    passed_ = today.passed;
    failed_ = today.units - today.passed;
    if (!numbers_->isEmpty())
        numbers_->takeUsed(usedSerials());
}

QStringList StationWindow::usedSerials() const
{
    // A pattern with the date numbers each day afresh: today's records are
    // enough (from yesterday, for the time zones); without it, every record.
    const bool daily = numbers_->pattern().contains(QLatin1String("{date}"));
    const QDateTime from = daily ? QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0)).toUTC()
                                 : QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    QString error;
    QStringList used;
    for (const Record &r : records_->between(from, QDateTime::currentDateTimeUtc().addDays(1), &error)) {
        if (!r.serial.isEmpty())
            used << r.serial;
    }
    return used;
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
    // A card: port and serial, the state in large type, the bar, the result
    // in larger type, Start and Stop.
    auto *card = new QVBoxLayout(v.frame);
    card->setContentsMargins(8, 6, 8, 6);
    card->setSpacing(4);
    auto *top = new QHBoxLayout;
    auto *name = new QLabel(QFileInfo(port).fileName());
    name->setObjectName(QStringLiteral("labelPort"));
    name->setToolTip(port);
    name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    v.serial = new QLineEdit;
    v.serial->setObjectName(QStringLiteral("lineEditSerial"));
    v.serial->setPlaceholderText(serialPlaceholder());
    v.serial->setToolTip(QStringLiteral("The serial of the next unit on this adapter. A scanner's Enter starts the unit."));
    top->addWidget(name);
    top->addWidget(v.serial, 1);
    v.state = new QLabel(QStringLiteral("Checking the adapter"));
    v.state->setObjectName(QStringLiteral("labelState"));
    v.state->setStyleSheet(kStateStyle);
    v.bar = new QProgressBar;
    v.bar->setObjectName(QStringLiteral("progressBar"));
    v.bar->setRange(0, 100);
    v.bar->setValue(0);
    v.bar->setFormat(QStringLiteral("%p %"));
    v.bar->setAlignment(Qt::AlignCenter);
    v.result = new QLabel;
    v.result->setObjectName(QStringLiteral("labelResult"));
    v.result->setAlignment(Qt::AlignCenter);
    v.result->setMinimumHeight(42);
    v.result->setStyleSheet(kResultStyle);
    v.reason = new QLabel;
    v.reason->setObjectName(QStringLiteral("labelReason"));
    v.reason->setWordWrap(true);
    v.reason->setStyleSheet(QStringLiteral("color: rgb(200, 30, 30);"));
    v.unit = new QLabel;
    v.unit->setObjectName(QStringLiteral("labelUnit"));
    v.start = new QPushButton(QStringLiteral("Start"));
    v.start->setObjectName(QStringLiteral("btnStart"));
    v.start->setEnabled(false);
    v.stop = new QPushButton(QStringLiteral("Stop"));
    v.stop->setObjectName(QStringLiteral("btnStop"));
    v.stop->setToolTip(QStringLiteral("Stops this unit between two frames; it is not recorded."));
    v.stop->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(v.start);
    buttons->addWidget(v.stop);
    card->addLayout(top);
    card->addWidget(v.state);
    card->addWidget(v.bar);
    card->addWidget(v.result);
    card->addWidget(v.reason);
    card->addWidget(v.unit);
    card->addStretch(1);
    card->addLayout(buttons);
    ui->laneGrid->addWidget(v.frame, 0, 0);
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
            [this, port](const QString &serial) {
                if (!lanes_.contains(port))
                    return;
                LaneView &v = lanes_[port];
                v.busy = true;
                v.hasResult = false;
                v.result->clear();
                v.result->setStyleSheet(kResultStyle);
                v.reason->clear();
                v.bar->setValue(0);
                v.serial->setText(serial);
                v.unit->setText(serial.isEmpty() ? QString() : QStringLiteral("Unit ") + serial);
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
                v.result->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: bold;"));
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
    connect(v.serial, &QLineEdit::textChanged, this, [lane](const QString &text) { lane->setUnitSerial(text); });
    connect(v.serial, &QLineEdit::returnPressed, this, [this, port] {
        // A scanner ends with Enter: the unit starts when it can.
        if (lanes_.contains(port) && !ui->checkAuto->isChecked() && canStart(lanes_[port]))
            startLane(lanes_[port]);
    });
    lane->setAuto(ui->checkAuto->isChecked() && jobOk_);
    lane->setStationName(stationName());
    lane->setSerialNumbers(numbers_);
    lane->setSerialRequired(ui->checkSerialRequired->isChecked());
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
    layoutLanes();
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
    layoutLanes();
    updateStartButtons();
}

void StationWindow::layoutLanes()
{
    // The lanes on show in the order of their ports' names, ttyUSB2 before
    // ttyUSB10, row by row.
    QStringList ports = lanes_.keys();
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(ports.begin(), ports.end(), [&numeric](const QString &a, const QString &b) {
        const int byName = numeric.compare(QFileInfo(a).fileName(), QFileInfo(b).fileName());
        return byName != 0 ? byName < 0 : a < b;
    });
    int at = 0;
    for (const QString &port : ports) {
        LaneView &v = lanes_[port];
        ui->laneGrid->removeWidget(v.frame);
        if (v.shown) {
            ui->laneGrid->addWidget(v.frame, at / kLaneColumns, at % kLaneColumns);
            ++at;
        }
    }
    for (int c = 0; c < kLaneColumns; ++c)
        ui->laneGrid->setColumnStretch(c, 1);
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
        v.serial->setReadOnly(v.busy);
        any = any || canStart(v);
    }
    ui->btnStartAll->setEnabled(any);
    ui->checkAuto->setEnabled(jobOk_);
}

bool StationWindow::serialMissing(const LaneView &v) const
{
    return ui->checkSerialRequired->isChecked() && v.serial->text().trimmed().isEmpty() && numbers_->isEmpty();
}

void StationWindow::startLane(LaneView &v)
{
    if (!canStart(v))
        return;
    if (serialMissing(v)) {
        Messages::show({Messages::Kind::Tip, QStringLiteral("Unit serial"),
                        QStringLiteral("%1: type or scan the unit's serial first. This station requires one for every unit.")
                            .arg(QFileInfo(v.lane->port()).fileName()),
                        this});
        v.serial->setFocus();
        return;
    }
    // Busy from now on, so that a second press cannot queue a second unit.
    v.busy = true;
    v.lane->startUnit();
    updateStartButtons();
}

void StationWindow::startAll()
{
    QStringList missing;
    for (LaneView &v : lanes_) {
        if (canStart(v) && serialMissing(v))
            missing << QFileInfo(v.lane->port()).fileName();
        else
            startLane(v);
    }
    if (!missing.isEmpty())
        Messages::show({Messages::Kind::Tip, QStringLiteral("Unit serial"),
                        QStringLiteral("Not started, no serial: %1. Type or scan each unit's serial first; "
                                       "this station requires one for every unit.")
                            .arg(missing.join(QStringLiteral(", "))),
                        this});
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
    ++sessionUnits_;
    refreshGlance();
    const bool pass = record.result == QLatin1String("PASS");
    if (QDate::currentDate() != today_)
        countToday();   // a new day: the record just written is counted there
    else
        (pass ? passed_ : failed_)++;
    updateCounters();
    if (!lanes_.contains(port))
        return;
    LaneView &v = lanes_[port];
    v.busy = false;
    v.hasResult = true;
    v.result->setText(pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    v.result->setStyleSheet((pass ? kPassStyle : kFailStyle) + kResultStyle);
    v.reason->setText(pass ? QString() : reason);
    v.reason->setToolTip(reason);
    v.unit->setText(record.serial.isEmpty() ? QString() : QStringLiteral("Unit ") + record.serial);
    if (!v.lane->busy() && v.lane->unitSerial().isEmpty())
        v.serial->clear();   // the next unit needs its own serial
    // The bar keeps where a failed unit stopped: the state says the same.
    updateStartButtons();
}

void StationWindow::updateCounters()
{
    // The rate means something once the session has run for a minute.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() - sessionStartMs_;
    const QString rate = ms < 60000 ? QStringLiteral("--") : QString::number(sessionUnits_ * 3600000.0 / ms, 'f', 0);
    const int units = passed_ + failed_;
    const QString yield = units ? QString::number(passed_ * 100.0 / units, 'f', 1) + QStringLiteral(" %") : QStringLiteral("--");
    ui->labelCounters->setText(QStringLiteral("Today: %1 units   PASS %2   FAIL %3   yield %4   %5 units/h")
                                   .arg(units).arg(passed_).arg(failed_).arg(yield, rate));
}

// ---------------------------------------------------------------------------
// The line at a glance: this station's last hours from its records

void StationWindow::buildGlance()
{
    // The lanes and the glance share the middle of the window as two tabs.
    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabsStation"));
    const int at = ui->verticalLayout->indexOf(ui->groupBoxLanes);
    ui->verticalLayout->removeWidget(ui->groupBoxLanes);
    ui->groupBoxLanes->setTitle(QString());
    ui->groupBoxLanes->setStyleSheet(QStringLiteral("QGroupBox { border: none; margin-top: 0; padding-top: 0; }"));
    tabs->addTab(ui->groupBoxLanes, QStringLiteral("Lanes"));
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    auto *chart = new QtCharts::QChart;
    chart->setTitle(QStringLiteral("Units per hour and yield, last %1 hours").arg(kGlanceHours));
    chart->legend()->setAlignment(Qt::AlignBottom);
    glanceView_ = new QtCharts::QChartView(chart);
    glanceView_->setObjectName(QStringLiteral("chartGlance"));
    glanceView_->setRenderHint(QPainter::Antialiasing);
    row->addWidget(glanceView_, 3);
    auto *right = new QVBoxLayout;
    glanceText_ = new QLabel;
    glanceText_->setObjectName(QStringLiteral("labelGlance"));
    glanceText_->setWordWrap(true);
    failureTable_ = new QTableWidget(0, 3);
    failureTable_->setObjectName(QStringLiteral("tableFailures"));
    failureTable_->setHorizontalHeaderLabels({QStringLiteral("Failed step"), QStringLiteral("Units"), QStringLiteral("Share")});
    failureTable_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    failureTable_->verticalHeader()->hide();
    failureTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    right->addWidget(glanceText_);
    right->addWidget(new QLabel(QStringLiteral("Failures, most frequent first")));
    right->addWidget(failureTable_, 1);
    row->addLayout(right, 2);
    tabs->addTab(page, QStringLiteral("Line at a glance"));
    auto *found = new RecordsTab(records_->connectionName());
    found->setObjectName(QStringLiteral("tabRecords"));
    tabs->addTab(found, QStringLiteral("Records"));
    ui->verticalLayout->insertWidget(at, tabs, 1);
    connect(tabs, &QTabWidget::currentChanged, this, [this](int) { refreshGlance(); });
    refreshGlance();
}

void StationWindow::refreshGlance()
{
    if (!glanceView_)
        return;
    const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(1);
    // Whole hours: the first bar is the hour kGlanceHours - 1 before this one.
    const QDateTime now = until.addSecs(-1);
    const QDateTime since = QDateTime(now.date(), QTime(now.time().hour(), 0), Qt::UTC).addSecs(-3600 * (kGlanceHours - 1));
    QString error;
    const records::Summary s = records::summarize(records_->connectionName(), since, until, &error);
    glance_ = s;

    QtCharts::QChart *chart = glanceView_->chart();
    chart->removeAllSeries();
    for (QtCharts::QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto *units = new QtCharts::QBarSet(QStringLiteral("Units"));
    auto *yield = new QtCharts::QLineSeries;
    yield->setName(QStringLiteral("Yield %"));
    QStringList hours;
    int most = 0;
    for (int i = 0; i < s.hours.size(); ++i) {
        const records::HourCount &h = s.hours[i];
        *units << h.units;
        most = qMax(most, h.units);
        if (h.units)
            yield->append(i, h.yield());
        hours << h.hourUtc.toLocalTime().toString(QStringLiteral("HH"));
    }
    auto *bars = new QtCharts::QBarSeries;
    bars->append(units);
    chart->addSeries(bars);
    chart->addSeries(yield);
    auto *x = new QtCharts::QBarCategoryAxis;
    x->append(hours);
    x->setTitleText(QStringLiteral("Hour"));
    auto *y = new QtCharts::QValueAxis;
    y->setRange(0, qMax(4, most + 1));
    y->setLabelFormat(QStringLiteral("%d"));
    y->setTitleText(QStringLiteral("Units"));
    auto *percent = new QtCharts::QValueAxis;
    percent->setRange(0, 100);
    percent->setLabelFormat(QStringLiteral("%d %%"));
    percent->setTitleText(QStringLiteral("Yield"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    chart->addAxis(percent, Qt::AlignRight);
    bars->attachAxis(x);
    bars->attachAxis(y);
    yield->attachAxis(x);
    yield->attachAxis(percent);

    glanceText_->setText(error.isEmpty() ? QStringLiteral("Last %1 hours: %2 units, PASS %3, FAIL %4, yield %5")
                                               .arg(kGlanceHours)
                                               .arg(s.units)
                                               .arg(s.passed)
                                               .arg(s.units - s.passed)
                                               .arg(s.units ? QString::number(s.yield(), 'f', 1) + QStringLiteral(" %")
                                                            : QStringLiteral("--"))
                                         : QStringLiteral("The records cannot be read: ") + error);
    failureTable_->setRowCount(s.failures.size());
    for (int r = 0; r < s.failures.size(); ++r) {
        const records::FailureCount &f = s.failures[r];
        failureTable_->setItem(r, 0, new QTableWidgetItem(f.step));
        failureTable_->setItem(r, 1, new QTableWidgetItem(QString::number(f.count)));
        failureTable_->setItem(r, 2, new QTableWidgetItem(QString::number(f.share, 'f', 1) + QStringLiteral(" %")));
    }
}

// ---------------------------------------------------------------------------
// Export

bool StationWindow::exportCsv(const QDate &from, const QDate &to, const QString &path, QString *error,
                              const std::function<bool(qint64, qint64)> &progress)
{
    // Row by row, written whole or not at all: memory stays flat however long the
    // range, and a cancelled or failed export leaves no file behind.
    return exportRecords(records_->connectionName(), QDateTime(from, QTime(0, 0), Qt::UTC),
                         QDateTime(to.addDays(1), QTime(0, 0), Qt::UTC), path,
                         progress ? progress : [](qint64, qint64) { return true; }, error);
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
    QProgressDialog bar(QStringLiteral("Exporting records to %1").arg(QDir::toNativeSeparators(path)),
                        QStringLiteral("Cancel"), 0, 100, this);
    bar.setObjectName(QStringLiteral("progressExport"));
    bar.setWindowTitle(QStringLiteral("Export records"));
    bar.setWindowModality(Qt::WindowModal);
    bar.setMinimumDuration(500);
    const bool done = exportCsv(from->date(), to->date(), path, &error, [&](qint64 rows, qint64 total) {
        bar.setValue(total > 0 ? int(qMin<qint64>(100, rows * 100 / total)) : 100);
        QCoreApplication::processEvents();
        return !bar.wasCanceled();
    });
    bar.reset();
    Messages::show({Messages::Kind::Tip, QStringLiteral("Export records"),
                    done ? QStringLiteral("Records exported to %1").arg(path)
                         : error == QLatin1String("cancelled")
                        ? QStringLiteral("Export cancelled: %1 was not written").arg(path)
                        : QStringLiteral("The records could not be exported: %1").arg(error),
                    this});
}

}  // namespace station
