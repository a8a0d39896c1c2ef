/*
 * Runs the production station's window: it turns listed serial ports into lanes, hands them the
 * job and the serial rules, and records the units they finish. The watcher reports ports, the
 * roster decides which to ask, and addLane starts a thread with a hidden card for each; the lanes
 * answer through queued signals, so lanes_ and the widgets change only in the window's thread.
 * takeJob is the one way a loaded or refused job reaches the lanes, the serial rules and the
 * records tab. Lanes share numbers_, and v.busy marks a start from the moment it is asked for. A
 * lane must be stopped and waited for before it is deleted.
 */
#include "stationwindow.h"

#include "firmware.h"
#include "messages.h"
#include "program.h"
#include "summary.h"
#include "queries.h"
#include "recordstab.h"
#include "stationsettings.h"
#include "ui_stationwindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCollator>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSysInfo>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace station {

namespace {

// Lanes side by side: 8 lanes fit a 1366x768 screen in two rows.
constexpr int kLaneColumns = 4;

}  // namespace

// The order of the steps matters. The records are opened before anything counts or shows them, the
// pattern is set before countToday feeds it used serials, and the tabs exist before a job is
// loaded, because takeJob uses recordsTab_. The port watcher starts last, when the job and the
// settings that addLane passes on are in place.
StationWindow::StationWindow(const Options &options, QWidget *parent)
    : QMainWindow(parent), ui(new Ui::StationWindow), options_(options),
      roster_(options.reprobeFirstMs, options.reprobeMaxMs)
{
    ui->setupUi(this);
    // Lanes send a Record through queued connections, which can only carry types known to Qt's
    // meta-type system.
    qRegisterMetaType<records::Record>();
    sessionStartMs_ = QDateTime::currentMSecsSinceEpoch();

    // Records: the local database always; the server when one is set.
    records_ = std::make_unique<LocalRecords>(options_.databasePath.isEmpty() ? defaultDatabasePath()
                                                                              : options_.databasePath);
    QString error;
    // A failure is told, and the constructor goes on with the window.
    if (!records_->open(&error))
        Messages::show({Messages::Kind::Tip, QStringLiteral("Records"),
                        QStringLiteral("The records database %1 cannot be opened: %2").arg(records_->path(), error), this});
    ui->labelRecords->setText(QStringLiteral("Records: %1").arg(QDir::toNativeSeparators(records_->path())));
    const records::StationSettings stored = records::StationSettings::read(options_.settingsFile);
    if (!stored.problems.isEmpty())
        Messages::show({Messages::Kind::Tip, QStringLiteral("Station settings"),
                        QStringLiteral("In %1: %2.")
                            .arg(QDir::toNativeSeparators(records::StationSettings::path(options_.settingsFile)),
                                 stored.problems.join(QStringLiteral("; "))),
                        this});
    // Either source can lock the station, and neither can unlock what the other has locked.
    locked_ = options_.locked || stored.locked;
    // The fields are filled before their signals are connected further down, so reading the
    // settings does not write them back.
    ui->lineEditStationName->setText(stored.stationName);
    ui->lineEditStationName->setPlaceholderText(QSysInfo::machineHostName());
    ui->lineEditSerialPattern->setText(stored.serialPattern);
    ui->checkSerialRequired->setChecked(stored.serialRequired);
    {
        QString why;
        // A refused pattern leaves numbers_ as it was; the field keeps the refused text in red
        // with the reason as its tool tip.
        if (!numbers_->setPattern(ui->lineEditSerialPattern->text(), &why)) {
            ui->lineEditSerialPattern->setStyleSheet(QStringLiteral("color: rgb(200, 30, 30);"));
            ui->lineEditSerialPattern->setToolTip(why);
        }
    }
    countToday();
    buildTabs();
    // A server given in the options goes before the stored one; with neither, copier_ stays unset
    // and is tested before each later use.
    QString server = options_.serverUrl;
    if (server.isEmpty())
        server = stored.recordsServer;
    if (!server.isEmpty()) {
        copier_ = new Copier(records_->path(), server, this);
        // The server lists each station's connection under its name.
        copier_->setApplicationName(stationName());
        copier_->setTiming(options_.serverCheckMs, 1000, options_.serverRetryMaxMs);
        copier_->setReconcile(stored.reconcileHours, 3600 * 1000);
        // Under the server's state: what the station's last comparison of its
        // records with the server's found.
        labelReconciled_ = new QLabel(this);
        labelReconciled_->setObjectName(QStringLiteral("labelReconciled"));
        labelReconciled_->hide();
        ui->verticalLayout->insertWidget(ui->verticalLayout->indexOf(ui->labelServer) + 1, labelReconciled_);
        connect(copier_, &Copier::serverState, this, [this](const records::ServerStatus &status) {
            const bool good = status.state == records::ServerState::Connected
                || status.state == records::ServerState::Waiting || status.state == records::ServerState::Connecting;
            QString text = QStringLiteral("Records server: %1").arg(status.text);
            // A negative count is not shown, nor is the count in the Waiting state.
            if (status.state != records::ServerState::Waiting && status.pending >= 0)
                text += QStringLiteral("; %1 record(s) waiting").arg(status.pending);
            ui->labelServer->setText(text);
            ui->labelServer->setToolTip(text);
            // The same words in the station's log (never a password: the
            // text holds the URL as shown).
            qInfo().noquote() << text;
            ui->labelServer->setStyleSheet(good ? QString() : QStringLiteral("color: rgb(200, 30, 30);"));
            // The label stays hidden until a status brings the time of a comparison, and later
            // statuses without one leave the last result on show.
            if (status.reconciledUtc.isValid()) {
                labelReconciled_->setText(QStringLiteral("%1 records copied again after the server lost them; "
                                                         "last checked %2")
                                              .arg(status.copiedAgain)
                                              .arg(status.reconciledUtc.toLocalTime().toString(
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
                labelReconciled_->show();
            }
        });
        ui->labelServer->setText(QStringLiteral("Records server: %1 (connecting)").arg(Copier::shownUrl(server)));
        ui->labelServer->setToolTip(ui->labelServer->text());
        copier_->start();
    }

    // lockDown deletes the four file buttons and sets their pointers to null, so they may be
    // connected only in the other branch.
    if (locked_) {
        lockDown();
    } else {
        connect(ui->btnChooseConfig, &QPushButton::released, this, &StationWindow::chooseConfig);
        connect(ui->btnChooseHex, &QPushButton::released, this, &StationWindow::chooseHex);
        connect(ui->btnClearConfig, &QPushButton::released, this, [this] { loadJob(QString(), hexFile_); });
        connect(ui->btnClearHex, &QPushButton::released, this, [this] { loadJob(configFile_, QString()); });
        connect(ui->lineEditStationName, &QLineEdit::editingFinished, this,
                [this] { setStationName(ui->lineEditStationName->text()); });
        // editingFinished also comes when the field merely loses focus, so an unchanged pattern is
        // passed over. The trimmed text is compared because numbers_ keeps its pattern trimmed.
        // While a sealed job's rules are on show the text is the job's, and must not be stored as
        // the station's own.
        connect(ui->lineEditSerialPattern, &QLineEdit::editingFinished, this, [this] {
            if (!rulesFromJob_ && ui->lineEditSerialPattern->text().trimmed() != numbers_->pattern())
                setSerialPattern(ui->lineEditSerialPattern->text());
        });
        connect(ui->checkSerialRequired, &QCheckBox::toggled, this, &StationWindow::setSerialRequired);
    }
    connect(ui->btnStartAll, &QPushButton::released, this, &StationWindow::startAll);
    connect(ui->checkAuto, &QCheckBox::toggled, this, &StationWindow::setAuto);
    connect(ui->btnExport, &QPushButton::released, this, [this] { chooseExport(records_->connectionName(), this); });

    // A sealed job file goes before single files. With nothing given no job is loaded, so the
    // rules and the panel are drawn here instead of by takeJob.
    if (!options_.jobFile.isEmpty())
        loadJobFile(options_.jobFile);
    else if (!options_.configFile.isEmpty() || !options_.hexFile.isEmpty())
        loadJob(options_.configFile, options_.hexFile);
    else {
        showSerialRules();
        showJob(QString());
    }
    // No lane exists yet; each one reads this box when addLane makes it.
    ui->checkAuto->setChecked(options_.autoStart);

    // A lister from the options comes with the signature from the options, so the system's
    // signature is never paired with a foreign lister.
    driver::PortLister lister = options_.lister ? options_.lister : driver::PortLister([] { return driver::listPorts(); });
    driver::PortSignature signature =
        options_.lister ? options_.signature : driver::PortSignature([] { return driver::portsSignature(); });
    watcher_ = new driver::PortWatcher(lister, signature);
    // Queued, so that portsChanged and the lanes it makes belong to the window's thread, whichever
    // thread reports the change.
    connect(watcher_, &driver::PortWatcher::changed, this, &StationWindow::portsChanged, Qt::QueuedConnection);
    watcher_->start();
    reprobeTimer_ = new QTimer(this);
    // Ticks at a quarter of the first pause, within 50 to 500 ms, so a port is asked soon after it
    // is due: a first pause of 1000 gives 250, 100 gives 50, and 4000 gives 500.
    reprobeTimer_->setInterval(qBound(50, options_.reprobeFirstMs / 4, 500));
    connect(reprobeTimer_, &QTimer::timeout, this, &StationWindow::reprobe);
    reprobeTimer_->start();
    updateCounters();
}

// All lanes are told to stop before the first is waited for, so they wind down side by side and
// the wait is about that of the slowest. The copier is a child of the window and would be
// destroyed with it, so its thread has to end here.
StationWindow::~StationWindow()
{
    for (LaneView &v : lanes_)
        v.lane->stop();
    for (LaneView &v : lanes_) {
        v.lane->wait();
        delete v.lane;
    }
    delete watcher_;   // stops the watcher
    if (copier_) {
        copier_->stop();
        copier_->wait();
    }
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    // The lanes themselves are asked, since v.busy follows queued signals and may lag behind. With
    // no lane busy the window closes without a question.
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
        // Any answer but Yes keeps the window open, and no lane has been told to stop yet.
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

// A value that cannot be stored still applies in this session; only the next start will not know
// it.
void StationWindow::storeSetting(const QString &key, const QVariant &value)
{
    if (locked_)
        return;   // a locked station keeps its settings file as it was given
    QString error;
    if (!records::StationSettings::store(options_.settingsFile, key, value, &error))
        Messages::show({Messages::Kind::Tip, QStringLiteral("Station settings"),
                        QStringLiteral("\"%1\" is not kept for the next start: %2").arg(key, error), this});
}

QString StationWindow::stationName() const
{
    const QString name = ui->lineEditStationName->text().trimmed();
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

// The trimmed name is stored as typed, even when empty, while the lanes get stationName(): a blank
// field stores an empty name and the lanes use the machine's host name.
void StationWindow::setStationName(const QString &name)
{
    if (ui->lineEditStationName->text() != name)
        ui->lineEditStationName->setText(name);
    storeSetting(records::StationSettings::kStationName, name.trimmed());
    for (LaneView &v : lanes_)
        v.lane->setStationName(stationName());
    // The records server learns a new name when the station starts again.
}

QString StationWindow::serialPlaceholder() const
{
    return numbers_->isEmpty() ? QStringLiteral("Serial: type or scan") : QStringLiteral("Serial: numbered, or scan");
}

// A refused pattern is neither stored nor used: numbering goes on with the pattern before it, and
// the field shows the refused text in red. An accepted one is stored in its trimmed form and
// reaches the cards as a new placeholder.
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
    storeSetting(records::StationSettings::kSerialPattern, numbers_->pattern());
    for (LaneView &v : lanes_)
        v.card->setSerialPlaceholder(serialPlaceholder());
    // Must follow setPattern, because usedSerials asks the records by the pattern now in force.
    // With LN-{n:4} and LN-0007 in the records, the next serial is LN-0008.
    numbers_->takeUsed(usedSerials());   // numbers go on after those the records hold
    return true;
}

void StationWindow::setSerialRequired(bool on)
{
    // The nested call already stores the value and tells the lanes; the rest of this call repeats
    // it with the same value.
    if (ui->checkSerialRequired->isChecked() != on)
        ui->checkSerialRequired->setChecked(on);   // comes back here through toggled
    storeSetting(records::StationSettings::kSerialRequired, on);
    for (LaneView &v : lanes_)
        v.lane->setSerialRequired(on);
}

void StationWindow::countToday()
{
    // Today's figures from the records, counted by SQL: a restart keeps the
    // counters, and a retest is the same unit.
    const bool newDay = QDate::currentDate() != today_;
    // The day is the local one while the records are asked in UTC: at two hours ahead of UTC, 15
    // December starts at 22:00 UTC on the 14th. The range ends a minute from now, so a unit
    // finished this instant falls within it.
    today_ = QDate::currentDate();
    QString error;
    const QDateTime from(today_, QTime(0, 0));
    todayFigures_ = records::lineFigures(records_->connectionName(), from.toUTC(),
                                          QDateTime::currentDateTimeUtc().addSecs(60), &error);
    if (!error.isEmpty())
        qWarning().noquote() << "Today's figures cannot be counted:" << error;
    // Only on a change of date: this runs after each finished unit, and takeUsed appends its
    // serials to a list, which would otherwise grow by the same serials every time.
    if (newDay && !numbers_->isEmpty())
        numbers_->takeUsed(usedSerials());
}

QStringList StationWindow::usedSerials() const
{
    // A pattern with the date numbers each day afresh: today's records are
    // enough (from yesterday, for the time zones). Without it the database
    // is asked for the serial with the highest number (serials.h): one
    // serial comes back, not every record the station ever wrote.
    QString error;
    QStringList used;
    if (!numbers_->pattern().contains(QLatin1String("{date}"))) {
        // On an error the list may be empty; numbering then goes on from the serials numbers_
        // already knows.
        if (!numbers_->usedInRecords(records_->connectionName(), &used, &error))
            qWarning().noquote() << "The serials in the records cannot be read:" << error;
        return used;
    }
    const QDateTime from = QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0)).toUTC();
    for (const Record &r : records_->between(from, QDateTime::currentDateTimeUtc().addDays(1), &error)) {
        // Units recorded without a serial have no number to go on from.
        if (!r.serial.isEmpty())
            used << r.serial;
    }
    return used;
}

// ---------------------------------------------------------------------------
// The job

bool StationWindow::loadJob(const QString &configFile, const QString &hexFile)
{
    QString error;
    Job job;
    // The qualified name calls the free function that reads the files, not this method.
    const bool ok = station::loadJob(configFile, hexFile, &job, &error, options_.allowOutside);
    // The names are kept even when the job is refused, so the fields show what was refused and
    // choosing one file anew keeps the other. With both names empty, takeJob opens no message box.
    configFile_ = configFile;
    hexFile_ = hexFile;
    takeJob(ok, job, error, !configFile.isEmpty() || !hexFile.isEmpty());
    return ok;
}

bool StationWindow::loadJobFile(const QString &jobFile)
{
    QString error;
    Job job;
    const bool ok = jobs::loadSealedJob(jobFile, &job, &error);
    // The file names come out of the sealed job itself, so a refused one leaves none to show.
    configFile_ = ok ? job.configFile : QString();
    hexFile_ = ok ? job.hexFile : QString();
    takeJob(ok, job, error, true);
    return ok;
}

// The common end of each load. configFile_ and hexFile_ must be set before the call, and job_ is
// replaced first because the rules, the label and the panel are all drawn from it. A refused job
// becomes an empty one, which also takes the last good job away from the lanes.
void StationWindow::takeJob(bool ok, const Job &job, const QString &error, bool tell)
{
    ui->lineEditConfig->setText(configFile_);
    ui->lineEditHex->setText(hexFile_);
    jobOk_ = ok;
    job_ = ok ? job : Job();
    for (LaneView &v : lanes_)
        v.lane->setJob(job_);
    showSerialRules();
    recordsTab_->setLabel(job_.label);
    showJob(jobOk_ ? QString() : error);
    if (!jobOk_ && tell)
        Messages::show({Messages::Kind::Tip, QStringLiteral("Job refused"), error, this});
    if (!jobOk_) {
        // Through the box's toggled signal this reaches setAuto, which switches automatic starts
        // off in the lanes.
        ui->checkAuto->setChecked(false);
    }
    updateStartButtons();
}

void StationWindow::jobChanged(const QString &jobSha256, const QString &why)
{
    // The first lane to find it tells; the others were told with it (and
    // a job loaded since is another one).
    if (!job_.sealed() || job_.sha256 != jobSha256)
        return;
    // Has to come before takeJob, whose updateStartButtons reads v.busy.
    for (LaneView &v : lanes_) {
        if (!v.lane->busy())
            v.busy = false;   // a start asked for is dropped with the job; a unit under way finishes
    }
    takeJob(false, Job(), why, true);
}

// Three cases: a sealed job brings its own rules; the first job without a seal after it brings the
// station's stored rules back; otherwise the fields already hold the station's rules and only
// their access and tool tip are set.
void StationWindow::showSerialRules()
{
    const bool sealed = job_.sealed();
    if (sealed || rulesFromJob_) {
        // The sealed job's rules, or the station's own again after one.
        const records::StationSettings stored = sealed ? records::StationSettings()
                                                       : records::StationSettings::read(options_.settingsFile);
        const QString pattern = sealed ? job_.serialPattern : stored.serialPattern;
        const bool required = sealed ? job_.serialRequired : stored.serialRequired;
        QString why;
        const bool taken = numbers_->setPattern(pattern, &why);
        // Falls back to the empty pattern, so units are not numbered by the pattern of an earlier
        // job.
        if (!taken)
            numbers_->setPattern(QString(), &why);
        {
            const QSignalBlocker quiet(ui->lineEditSerialPattern);
            ui->lineEditSerialPattern->setText(pattern);
            ui->lineEditSerialPattern->setStyleSheet(taken ? QString() : QStringLiteral("color: rgb(200, 30, 30);"));
        }
        {
            // With its signal on, the box would call setSerialRequired and store the job's rule as
            // the station's own. The lanes are therefore told directly below.
            const QSignalBlocker quiet(ui->checkSerialRequired);
            ui->checkSerialRequired->setChecked(required);
        }
        for (LaneView &v : lanes_) {
            v.lane->setSerialRequired(required);
            v.card->setSerialPlaceholder(serialPlaceholder());
        }
        if (!numbers_->isEmpty())
            numbers_->takeUsed(usedSerials());
        // Remembers whose rules are on show, for the next call and for the pattern field's
        // handler.
        rulesFromJob_ = sealed;
    }
    const bool fixed = locked_ || sealed;
    ui->lineEditSerialPattern->setReadOnly(fixed);
    ui->checkSerialRequired->setEnabled(!fixed);
    const QString by = locked_ ? QStringLiteral("Locked station: ") : QStringLiteral("Set by the sealed job: ");
    ui->lineEditSerialPattern->setToolTip(fixed ? by + QStringLiteral("units are numbered by this pattern.")
                                                : QStringLiteral("A pattern numbers the units whose lane has no serial "
                                                                 "typed: {date} is today (yyyyMMdd), {n} a running "
                                                                 "number, {n:4} one with 4 digits."));
}

void StationWindow::lockDown()
{
    // Gone, not hidden: nothing in the window chooses other files.
    for (QPushButton **button : {&ui->btnChooseConfig, &ui->btnClearConfig, &ui->btnChooseHex, &ui->btnClearHex}) {
        // The pointers inside ui itself are set to null, so no later use can reach a deleted
        // button.
        delete *button;
        *button = nullptr;
    }
    // Hidden and not deleted, because takeJob still writes the file names into these fields.
    for (QWidget *files : std::initializer_list<QWidget *>{ui->labelConfig, ui->lineEditConfig, ui->labelHex, ui->lineEditHex})
        files->hide();   // the panel names the files, with their hashes
    ui->lineEditStationName->setReadOnly(true);
    ui->lineEditStationName->setToolTip(QStringLiteral("Locked station: the station's name in the records and on the "
                                                       "records server."));
    ui->groupBoxJob->setToolTip(QStringLiteral("To change the job, start the station again without --locked."));
}

// The text covers three states in this order: a refused job with its reason, no job with a hint on
// what to choose, and a job with its contents. takeJob has set job_ by then, so the title of a
// refused job names no job.
void StationWindow::showJob(const QString &error)
{
    // The title bar and the job panel say whose job runs, and that it is locked.
    QStringList bar{QStringLiteral("Production station")};
    if (job_.sealed())
        bar << job_.name;
    if (locked_)
        bar << QStringLiteral("Locked");
    setWindowTitle(bar.join(QStringLiteral(" - ")));
    // The panel's title names the job with its own hash; its text the
    // note and the files' hashes first.
    QString title = job_.sealed() ? QStringLiteral("Job \"%1\", SHA-256 %2").arg(job_.name, job_.sha256)
                                  : QStringLiteral("Job");
    if (locked_)
        title += job_.sealed() ? QStringLiteral(": Locked") : QStringLiteral(": Locked, no sealed job");
    ui->groupBoxJob->setTitle(title);
    QStringList lines;
    if (!error.isEmpty()) {
        lines << QStringLiteral("Refused: ") + error << QStringLiteral("No adapter can start until the job is whole.");
    } else if (job_.isEmpty()) {
        lines << QStringLiteral("Choose a configuration file, a HEX file, or both.");
    } else {
        if (job_.sealed()) {
            if (!job_.note.isEmpty())
                lines << QStringLiteral("Note: ") + job_.note;
            QStringList files;
            for (const jobs::SealedFile &f : job_.sealedFiles) {
                // Only the configuration and the firmware are listed here; the label has a line of
                // its own below.
                if (f.role == jobs::SealedFile::Role::Config || f.role == jobs::SealedFile::Role::Hex)
                    files << QStringLiteral("%1 SHA-256 %2").arg(QFileInfo(f.written).fileName(), f.sha256);
            }
            lines << files.join(QStringLiteral("   "));
            if (job_.label)
                lines << QStringLiteral("Label %1 SHA-256 %2 to %3, on %4")
                             .arg(QFileInfo(job_.label->templateFile).fileName(), job_.label->templateSha256,
                                  job_.label->printer.url,
                                  job_.label->everyUnit ? QStringLiteral("every unit") : QStringLiteral("PASS"));
        }
        // A job may hold a firmware image, a configuration or both, so each is tested on its own.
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
    // An empty path means nothing was chosen, and the current job stays.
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
    // Ports in change.gone are owned by lanes. addLane and removeLane change the roster's
    // ownership together with lanes_, so the lookups below find an existing entry.
    const PortRoster::Change change = roster_.setListed(watcher_->names());
    for (const QString &port : change.gone) {
        // A lane with a unit on it or a result on show stays, and waits for
        // its adapter to come back: the line must see which unit failed.
        const LaneView &v = lanes_[port];
        if (!v.busy && !v.hasResult && !v.lane->busy())
            removeLane(port);
    }
    for (const QString &port : change.probe)
        addLane(port);
}

// addLane makes the roster count the port as owned, so it is not due again at the next tick while
// its lane is still checking.
void StationWindow::reprobe()
{
    for (const QString &port : roster_.due(QDateTime::currentMSecsSinceEpoch()))
        addLane(port);
}

// Makes the lane's thread and its card and ties them together by port. The handlers look the lane
// up by port name and first check that it is there, because a queued signal can arrive after
// removeLane has taken the entry out. Settings and connections come before start(), so the thread
// begins with all of them.
void StationWindow::addLane(const QString &port)
{
    LaneView v;
    v.lane = new Lane(port, job_);
    v.card = new LaneCard(port);
    v.card->setSerialPlaceholder(serialPlaceholder());
    // Only a provisional cell: layoutLanes gives the card its place once it is shown.
    ui->laneGrid->addWidget(v.card, 0, 0);
    v.card->hide();   // shown once an adapter answers
    roster_.own(port);

    Lane *lane = v.lane;
    connect(lane, &Lane::adapterChecked, this, [this, port](bool adapter, const QString &) { laneChecked(port, adapter); },
            Qt::QueuedConnection);
    connect(lane, &Lane::stateChanged, this,
            [this, port](const QString &text, int percent) {
                if (lanes_.contains(port))
                    lanes_[port].card->showState(text, percent);
            },
            Qt::QueuedConnection);
    connect(lane, &Lane::unitStarted, this,
            [this, port](const QString &serial) {
                if (!lanes_.contains(port))
                    return;
                LaneView &v = lanes_[port];
                // Needed for automatic starts, which do not pass through startLane; for a start by
                // hand the flag is already set.
                v.busy = true;
                v.hasResult = false;
                v.card->showStarted(serial);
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
                v.card->showStopped();
                updateStartButtons();
            },
            Qt::QueuedConnection);
    connect(lane, &Lane::jobRefused, this, &StationWindow::jobChanged, Qt::QueuedConnection);
    connect(lane, &Lane::labelDone, this,
            [this, port](bool printed, const QString &text) {
                if (lanes_.contains(port))
                    lanes_[port].card->showLabel(printed, text);
            },
            Qt::QueuedConnection);
    connect(lane, &Lane::startDropped, this,
            [this, port] {
                if (!lanes_.contains(port))
                    return;
                // Takes back the flag startLane set, since no unit began that could clear it by
                // finishing or stopping.
                lanes_[port].busy = false;
                updateStartButtons();
            },
            Qt::QueuedConnection);
    connect(v.card->startButton(), &QPushButton::released, this, [this, port] {
        if (lanes_.contains(port))
            startLane(lanes_[port]);
    });
    // The lane is captured by pointer here because removeLane deletes the card, and with it the
    // button and the field, right after the lane.
    connect(v.card->stopButton(), &QPushButton::released, this, [lane] { lane->stopUnit(); });
    connect(v.card->serialField(), &QLineEdit::textChanged, this, [lane](const QString &text) { lane->setUnitSerial(text); });
    connect(v.card->serialField(), &QLineEdit::returnPressed, this, [this, port] {
        // A scanner ends with Enter: the unit starts when it can.
        if (lanes_.contains(port) && !ui->checkAuto->isChecked() && canStart(lanes_[port]))
            startLane(lanes_[port]);
    });
    // Later changes reach lanes through setAuto, setStationName and the others, so a new lane has
    // to be brought up to the present state here.
    lane->setAuto(ui->checkAuto->isChecked() && jobOk_);
    lane->setStationName(stationName());
    lane->setSerialNumbers(numbers_);
    lane->setSerialRequired(ui->checkSerialRequired->isChecked());
    lanes_.insert(port, v);
    lane->start();
}

// The entry leaves lanes_ before the lane ends, so signals still queued from it find nothing to
// act on; hence the copy of the view. wait() holds the window until the thread has ended, and only
// then may the lane be deleted.
void StationWindow::removeLane(const QString &port)
{
    const auto it = lanes_.find(port);
    if (it == lanes_.end() || !it->lane)
        return;
    const LaneView v = *it;
    lanes_.erase(it);
    roster_.release(port);
    v.lane->stop();
    v.lane->wait();
    delete v.lane;
    delete v.card;
    ui->labelNoLanes->setVisible(lanes_.isEmpty());
    layoutLanes();
    updateStartButtons();
}

// A lane reports here whether its port has an adapter. The first yes puts the card on show; a no
// before that removes the lane, and a no after that leaves the card waiting, unless the port has
// left the listing and there is no result to keep.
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
            // After removeLane, which gives the port up in the roster: only a port no lane owns
            // can become due again. If the first pause is 1 s, the next ones are 2 s and 4 s, up
            // to the ceiling.
            roster_.noAdapter(port, QDateTime::currentMSecsSinceEpoch());
            return;
        }
        // Shown: it stays with its result, and waits for its adapter.
        if (!roster_.listed(port) && !v.hasResult)
            removeLane(port);
        else
            updateStartButtons();
        return;
    }
    // The next time this port has no adapter, its pauses begin with the shortest again.
    roster_.answered(port);
    v.shown = true;
    v.card->show();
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
        // Two ports may share a file name in different directories; the full path then decides, so
        // the order is the same each time.
        return byName != 0 ? byName < 0 : a < b;
    });
    int at = 0;
    for (const QString &port : ports) {
        LaneView &v = lanes_[port];
        ui->laneGrid->removeWidget(v.card);
        if (v.shown) {
            // Only shown lanes are counted, so hidden ones leave no gap. The sixth card has at = 5
            // and goes to row 1, column 1, counted from 0.
            ui->laneGrid->addWidget(v.card, at / kLaneColumns, at % kLaneColumns);
            ++at;
        }
    }
    // Equal shares for all columns, used or not, so a single card does not spread over the whole
    // width.
    for (int c = 0; c < kLaneColumns; ++c)
        ui->laneGrid->setColumnStretch(c, 1);
}

// The lane must have been shown and its adapter must answer now: a card that stays after its
// adapter went away cannot start.
bool StationWindow::canStart(const LaneView &v) const
{
    return jobOk_ && v.shown && v.answering && !v.busy;
}

// Derives the buttons from the lanes' flags and jobOk_, so it has to be called after each change
// of one of them.
void StationWindow::updateStartButtons()
{
    bool any = false;
    for (LaneView &v : lanes_) {
        v.card->setButtons(canStart(v), v.busy);
        any = any || canStart(v);
    }
    ui->btnStartAll->setEnabled(any);
    ui->checkAuto->setEnabled(jobOk_);
}

// A serial is missing only if one is required, none is typed and no pattern would number the unit.
bool StationWindow::serialMissing(const LaneView &v) const
{
    return ui->checkSerialRequired->isChecked() && v.card->serialField()->text().trimmed().isEmpty()
        && numbers_->isEmpty();
}

// Checks everything again, since callers such as startAll pass lanes that may not be ready; those
// are skipped without a word.
void StationWindow::startLane(LaneView &v)
{
    if (!canStart(v))
        return;
    if (serialMissing(v)) {
        Messages::show({Messages::Kind::Tip, QStringLiteral("Unit serial"),
                        QStringLiteral("%1: type or scan the unit's serial first. This station requires one for every unit.")
                            .arg(QFileInfo(v.lane->port()).fileName()),
                        this});
        v.card->serialField()->setFocus();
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
    // Lanes without a serial are gathered and named in one message. A lane that gets to startLane
    // either cannot start or has what it needs, so the message box there does not come up once for
    // each lane.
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
    // Without a good job the lanes stay off automatic, whatever the box says.
    for (LaneView &v : lanes_)
        v.lane->setAuto(on && jobOk_);
}

// The record is written before the lane is looked up, so a unit whose lane has been removed
// meanwhile is still recorded and counted.
void StationWindow::unitFinished(const QString &port, const Record &record, const QString &reason)
{
    QString error;
    if (!records_->add(record, &error))
        Messages::show({Messages::Kind::Tip, QStringLiteral("Records"),
                        QStringLiteral("The unit on %1 could not be recorded: %2").arg(port, error), this});
    // Wakes the copier after the record has been added, so that there is something new to find.
    if (copier_)
        copier_->poke();
    ++sessionTests_;
    glance_->refresh();
    const bool pass = record.result == QLatin1String("PASS");
    // Counts from the records again instead of adding one, because a retest changes the yields but
    // not the number of units. It must run before updateCounters, which shows what it found.
    countToday();
    updateCounters();
    if (!lanes_.contains(port))
        return;
    LaneView &v = lanes_[port];
    v.busy = false;
    v.hasResult = true;
    v.card->showResult(pass, reason, record.serial);
    // If the lane still holds a serial, as when the next unit was scanned during this one, the
    // field keeps it.
    if (!v.lane->busy() && v.lane->unitSerial().isEmpty())
        v.card->serialField()->clear();   // the next unit needs its own serial
    updateStartButtons();
}

void StationWindow::updateCounters()
{
    // The rate means something once the session has run for a minute.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() - sessionStartMs_;
    // The rate covers this session only, while the other figures cover the whole day: 30 tests in
    // 30 minutes give 30 * 3600000 / 1800000 = 60 per hour. Waiting for a minute also avoids
    // dividing by a time near zero.
    const QString rate = ms < 60000 ? QStringLiteral("--") : QString::number(sessionTests_ * 3600000.0 / ms, 'f', 0);
    const records::Figures &f = todayFigures_;
    ui->labelCounters->setText(
        QStringLiteral("Today: %1 units   first-pass %2   final %3   %4 tests   %5 retests   PASS %6   FAIL %7   %8 tests/h")
            .arg(f.units)
            .arg(records::percentText(f.firstPassYield()), records::percentText(f.finalYield()))
            .arg(f.tests)
            .arg(f.retests())
            .arg(f.passed)
            .arg(f.failed())
            .arg(rate));
}

// ---------------------------------------------------------------------------
// The tabs: the lanes, the line at a glance, the records

void StationWindow::buildTabs()
{
    // The lanes, the glance and the records share the middle of the window.
    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabsStation"));
    // The place is noted before the lanes' box is taken out, so that the tabs can go in exactly
    // there.
    const int at = ui->verticalLayout->indexOf(ui->groupBoxLanes);
    ui->verticalLayout->removeWidget(ui->groupBoxLanes);
    ui->groupBoxLanes->setTitle(QString());
    ui->groupBoxLanes->setStyleSheet(QStringLiteral("QGroupBox { border: none; margin-top: 0; padding-top: 0; }"));
    tabs->addTab(ui->groupBoxLanes, QStringLiteral("Lanes"));
    glance_ = new GlanceTab(records_->connectionName());
    tabs->addTab(glance_, QStringLiteral("Line at a glance"));
    recordsTab_ = new RecordsTab(records_->connectionName());
    recordsTab_->setObjectName(QStringLiteral("tabRecords"));
    tabs->addTab(recordsTab_, QStringLiteral("Records"));
    ui->verticalLayout->insertWidget(at, tabs, 1);
    // Refreshes on every change of tab, so the glance is up to date when it comes to the front.
    connect(tabs, &QTabWidget::currentChanged, glance_, [this](int) { glance_->refresh(); });
    glance_->refresh();
}

records::Summary StationWindow::glance() const
{
    return glance_->summary();
}

bool StationWindow::exportCsv(const QDate &from, const QDate &to, const QString &path, QString *error,
                              const std::function<bool(qint64, qint64)> &progress)
{
    // progress may be empty; exportDays then puts in one that never stops the export.
    return exportDays(records_->connectionName(), from, to, path, progress, error);
}

}  // namespace station
