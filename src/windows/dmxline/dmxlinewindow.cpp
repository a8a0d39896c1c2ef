/*
 * Connects to olad, reads and changes the line in background jobs, and shows the results in the
 * table and status text. runJob starts a job on the worker's pool and locks the controls; the job
 * hands its results to the GUI thread through Job::post, and jobDone unlocks the controls when no
 * job is left. Widgets and members are to be touched only in posted functions, not in the job's
 * own body. Connecting anew, a timeout and closing do not wait for a worker: it is retired, and
 * its connection answer and jobDone calls are then ignored because it is no longer worker_.
 */
#include "dmxlinewindow.h"
#include "ui_dmxlinewindow.h"

#include "devicetable.h"
#include "texts.h"
#include "worker.h"

#include "rdm/core/words.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

using dmxline::Worker;
using dmxline::findDevice;

namespace {
// Shared by all windows of the process. An empty function means the normal behaviour: the real
// dialog, or no call at all for the step hook.
std::function<QString()> g_saveFileHook;
std::function<bool(const QString &)> g_confirmHook;
std::function<void(int)> g_stepHook;

const char kOladSetting[] = "rdm/olad";
// The line's own limit for one blocking call, restored after connecting.
constexpr int kCallTimeoutMs = 60000;

// Why a reading of the line for `what` did not end (empty: it did).
QString scanFailure(const rdm::LineRead &s, const QString &what, const QString &address)
{
    // The order of the tests matters. A connection lost midway is reported with its count first,
    // and the cancelled case is reached only when the outcome itself is ok.
    if (s.lost())
        return QStringLiteral("Lost olad at %1 during the %2, after %3 of %4 device(s); the table is unchanged. %5")
            .arg(address, what == QLatin1String("Discovery") ? QStringLiteral("discovery") : what.toLower())
            .arg(s.read)
            .arg(s.total)
            .arg(rdm::oladHint());
    if (s.outcome == rdm::Outcome::unreachable)
        return rdm::oladHint();
    if (s.outcome == rdm::Outcome::noAnswer)
        return QStringLiteral("%1 failed: %2. %3").arg(what, s.detail, rdm::oladHint());
    if (s.outcome != rdm::Outcome::ok)
        return QStringLiteral("%1 failed: %2 %3").arg(what, rdm::outcomeText(s.outcome), s.detail);
    if (s.interrupted)
        return QStringLiteral("%1 cancelled after %2 of %3 device(s); the table is unchanged").arg(what).arg(s.read).arg(s.total);
    return QString();
}

// What every reading of the window reads: roots and sub-devices with every
// personality (the picker lists them, an edit of the personality is checked
// with the footprint it would get).
rdm::LineReadOptions windowReading(rdm::Discovery kind)
{
    rdm::LineReadOptions how;
    how.kind = kind;
    how.allPersonalities = true;
    return how;
}

}  // namespace

namespace dmxline {
// An empty result means that no file was chosen, and callers must check for it. A hook is given
// neither the title nor the filter.
QString chooseSaveFile(QWidget *parent, const QString &title, const QString &filter)
{
    return g_saveFileHook ? g_saveFileHook() : QFileDialog::getSaveFileName(parent, title, QString(), filter);
}

// No is the default button, so pressing Enter declines. Anything but Yes counts as a refusal.
bool confirmOverlap(QWidget *parent, const QString &question)
{
    return g_confirmHook ? g_confirmHook(question)
                         : QMessageBox::question(parent, QStringLiteral("Overlapping slots"), question, QMessageBox::Yes | QMessageBox::No,
                                                 QMessageBox::No)
                               == QMessageBox::Yes;
}

// Called from the hooks of readLine and runRows, which run inside a job, so a step hook must not
// touch widgets.
void step(int done)
{
    if (g_stepHook)
        g_stepHook(done);
}
}  // namespace dmxline

// These dereference without a check. A job may use them only after the worker's connect has run,
// as it does at the start of the job in connectLine.
rdm::Line &DmxLineWindow::Job::line() const { return *worker->line; }
rdm::Reader &DmxLineWindow::Job::reader() const { return *worker->reader; }

void DmxLineWindow::Job::post(std::function<void()> f) const
{
    QCoreApplication *app = QCoreApplication::instance();
    // Results are dropped while the program is exiting or when there is no application object to
    // deliver them to.
    if (dmxline::exiting() || !app)
        return;
    QPointer<DmxLineWindow> w = window;
    // The call is queued to the application object and not to the window, which may be deleted
    // while a job runs. The pointer is tested on the GUI thread, where the window is also
    // destroyed, so it cannot vanish between the test and f. Calls posted one after another are
    // delivered in that order.
    QMetaObject::invokeMethod(app, [w, f] {
        if (w)
            f();
    }, Qt::QueuedConnection);
}

void DmxLineWindow::setSaveFileHook(std::function<QString()> hook) { g_saveFileHook = std::move(hook); }
void DmxLineWindow::setConfirmHook(std::function<bool(const QString &)> hook) { g_confirmHook = std::move(hook); }
void DmxLineWindow::setStepHook(std::function<void(int)> hook) { g_stepHook = std::move(hook); }
int DmxLineWindow::retiredWorkers() { return dmxline::retiredWorkers(); }

// The rows as shown, so hidden sub-devices are not included.
const QList<rdm::DeviceSummary> &DmxLineWindow::devices() const { return table_->shown(); }
unsigned DmxLineWindow::tableUniverse() const { return table_->universe(); }
const QSet<quint64> &DmxLineWindow::identifying() const { return table_->identifying(); }

DmxLineWindow::DmxLineWindow(QWidget *parent) : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::DmxLineWindow>())
{
    ui_->setupUi(this);
    // Closing deletes the window, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    table_ = std::make_unique<dmxline::DeviceTable>(ui_->tableDevices, ui_->checkSubDevices);
    // Shared with the jobs, which may still read it after the window is gone.
    closed_ = std::make_shared<std::atomic<bool>>(false);
    connectTimer_ = new QTimer(this);
    connectTimer_->setSingleShot(true);
    connect(connectTimer_, &QTimer::timeout, this, [this] {
        if (connected_ || !worker_)
            return;
        // The connection attempt goes on alone; nothing waits for it.
        dmxline::retire(worker_);
        // With worker_ null, the late answer and the jobDone of this attempt are both ignored. So
        // the job count, the controls and the idle signal have to be dealt with here.
        worker_ = nullptr;
        jobs_ = 0;
        cancel_.reset();
        ui_->progressBar->setRange(0, 1);
        setControlsEnabled(true);
        setStatus(QStringLiteral("olad at %1 does not answer (waited %2 s). %3")
                      .arg(lineAddress_)
                      .arg(kConnectTimeoutMs / 1000)
                      .arg(rdm::oladHint()));
        emit idle();
    });
    ui_->lineEditOlad->setText(QSettings().value(QLatin1String(kOladSetting), QStringLiteral("127.0.0.1:9010")).toString());
    table_->setUp();
    ui_->progressBar->setRange(0, 1);
    ui_->progressBar->setValue(0);
    connect(ui_->btnDiscover, &QPushButton::clicked, this, &DmxLineWindow::discover);
    connect(ui_->btnAutoAddress, &QPushButton::clicked, this, &DmxLineWindow::autoAddress);
    connect(ui_->btnCancel, &QPushButton::clicked, this, [this] {
        if (!cancel_)
            return;
        // Only sets a flag that the job looks at between requests. The button stays off until
        // runJob starts another cancellable job.
        cancel_->store(true);
        ui_->btnCancel->setEnabled(false);
        setStatus(QStringLiteral("Cancelling after the request under way..."));
    });
    connect(ui_->btnNext, &QPushButton::clicked, this, [this] { walk(1); });
    connect(ui_->btnPrevious, &QPushButton::clicked, this, [this] { walk(-1); });
    connect(ui_->checkSubDevices, &QCheckBox::toggled, this, [this] {
        // A status that counted the marks counts them again.
        const bool counted = !lineStatus_.isEmpty() && ui_->labelStatus->text() == lineStatus_ + table_->overlapNote();
        table_->showRows();
        setControlsEnabled(jobs_ == 0);
        if (counted)
            setLineStatus(lineStatus_);
    });
    connect(ui_->btnExportCsv, &QPushButton::clicked, this, [this] {
        const QString path = dmxline::chooseSaveFile(this, QStringLiteral("Export the line"), QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty())
            exportCsv(path);
    });
    connect(ui_->btnSaveLine, &QPushButton::clicked, this, &DmxLineWindow::saveLineAs);
    connect(ui_->btnCompare, &QPushButton::clicked, this, &DmxLineWindow::compareWithFile);
    connect(ui_->btnRestore, &QPushButton::clicked, this, &DmxLineWindow::restoreFromFile);
    connect(ui_->lineEditOlad, &QLineEdit::editingFinished, this, [this] {
        // Only another address asks olad again (the field also finishes when it loses the focus).
        const auto endpoint = rdm::Endpoint::parse(ui_->lineEditOlad->text());
        // Without a connection, finishing the field tries again even when the address is the same.
        if (!connected_ || !endpoint || endpoint->toString() != lineAddress_)
            connectLine();
    });
    connect(ui_->comboUniverse, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DmxLineWindow::onUniverseChanged);
    connect(ui_->tableDevices, &QTableWidget::itemChanged, this, &DmxLineWindow::onItemChanged);
    ui_->btnCancel->setEnabled(false);
    setControlsEnabled(true);
    // Comes last: it starts a job, which locks the controls again, and the signals are connected
    // by then.
    connectLine();
}

DmxLineWindow::~DmxLineWindow()
{
    // Nothing waits here: the worker finishes its queued jobs (Identify off
    // included) on its own and is deleted afterwards. A window deleted with
    // its parent was not closed: it cancels and switches Identify off here.
    closed_->store(true);
    if (cancel_)
        cancel_->store(true);
    // Has to come before retire, as the jobs that switch Identify off are queued on this worker.
    identifyOffAll();
    if (worker_)
        dmxline::retire(worker_);
}

void DmxLineWindow::setStatus(const QString &text) { ui_->labelStatus->setText(text); }

void DmxLineWindow::setLineStatus(const QString &text)
{
    // Kept without the overlap note, so that toggling the sub-devices can add a fresh note to the
    // same text.
    lineStatus_ = text;
    setStatus(text + table_->overlapNote());
}

unsigned DmxLineWindow::universe() const
{
    // Gives 0 when the combo box is empty, because an invalid QVariant converts to 0.
    return ui_->comboUniverse->currentData().toUInt();
}

void DmxLineWindow::connectLine()
{
    const auto endpoint = rdm::Endpoint::parse(ui_->lineEditOlad->text());
    if (!endpoint) {
        setStatus(QStringLiteral("olad's address must be HOST:PORT, for example 127.0.0.1:9010"));
        return;
    }
    // Nothing to do when this address is connected or still being tried. After a failed attempt
    // the timer is stopped and connected_ is false, so the same address gets a new worker.
    if (worker_ && lineAddress_ == endpoint->toString() && (connected_ || connectTimer_->isActive()))
        return;
    // The table belongs to the daemon it was discovered through.
    if (!table_->all().isEmpty()) {
        identifyOffAll();
        clearTable();
    }
    if (worker_)
        dmxline::retire(worker_);
    worker_ = new Worker;
    // Starts from zero because jobDone does not count the jobs of a retired worker.
    jobs_ = 0;
    cancel_.reset();
    connected_ = false;
    lineAddress_ = endpoint->toString();
    setStatus(QStringLiteral("Connecting to olad at %1...").arg(lineAddress_));
    // Runs on the GUI side and so limits the wait for the whole attempt, even if open itself
    // blocks.
    connectTimer_->start(kConnectTimeoutMs);
    const rdm::Endpoint at = *endpoint;
    runJob([this, at](const Job &j) {
        j.worker->connect(at);
        rdm::Line &line = j.line();
        QString error;
        QList<rdm::Universe> list;
        QString detail;
        rdm::Outcome o = rdm::Outcome::unreachable;
        const bool open = line.open(&error);
        if (open) {
            // The first call gets the short limit, so that a daemon which accepts the connection
            // but stays silent is noticed early. Later calls get the longer one.
            line.setCallTimeoutMs(kConnectTimeoutMs);
            o = line.universes(&list, &detail);
            line.setCallTimeoutMs(kCallTimeoutMs);
        }
        j.post([this, w = j.worker, open, error, o, list, detail] {
            // Compared by pointer: a timeout or another address has replaced worker_ in the
            // meantime, and this answer must not change the window.
            if (w != worker_)
                return;   // given up already
            connectTimer_->stop();
            if (!open) {
                // The worker is kept but connected_ stays false, so the next connectLine or
                // lineReady replaces it.
                setStatus(QStringLiteral("%1. %2").arg(error, rdm::oladHint()));
                return;
            }
            if (o != rdm::Outcome::ok) {
                setStatus(o == rdm::Outcome::unreachable ? rdm::oladHint()
                          : o == rdm::Outcome::noAnswer
                              ? QStringLiteral("olad at %1 does not answer (waited %2 s). %3")
                                    .arg(lineAddress_)
                                    .arg(kConnectTimeoutMs / 1000)
                                    .arg(rdm::oladHint())
                              : rdm::outcomeText(o) + QLatin1Char(' ') + detail);
                return;
            }
            connected_ = true;
            QSettings().setValue(QLatin1String(kOladSetting), lineAddress_);
            {
                // Refilling the box would emit currentIndexChanged with passing values and could
                // clear the table. onUniverseChanged is called once below, when the choice is
                // final.
                const QSignalBlocker block(ui_->comboUniverse);
                const unsigned current = table_->universe() ? table_->universe() : universe();
                ui_->comboUniverse->clear();
                for (const rdm::Universe &u : list)
                    ui_->comboUniverse->addItem(QStringLiteral("%1: %2").arg(u.id).arg(u.name), u.id);
                // -1 when olad no longer has that universe; the box then stays on its first entry.
                const int keep = ui_->comboUniverse->findData(current);
                if (keep >= 0)
                    ui_->comboUniverse->setCurrentIndex(keep);
            }
            onUniverseChanged();
            // Set after onUniverseChanged so that this text is the one left showing.
            if (list.isEmpty())
                setStatus(QStringLiteral("olad has no universe: patch the DMX interface's port to one with ola_patch"));
            else
                setStatus(QStringLiteral("Connected to olad at %1: choose the universe and press Discover").arg(lineAddress_));
        });
    });
}

// False means that the caller must give up its action: a connection attempt is started or still
// under way, and the action is not repeated when it succeeds.
bool DmxLineWindow::lineReady()
{
    // The line is the worker's, written by the job that connected it: that
    // job's answer came back before connected_ was set.
    if (connected_ && worker_ && worker_->line && worker_->line->isOpen())
        return true;
    // Without this, connectLine would return at once for an address it takes to be connected. An
    // attempt that is still within its time is left to go on.
    connected_ = false;
    connectLine();
    return false;
}

void DmxLineWindow::setControlsEnabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(ui_->btnDiscover), static_cast<QWidget *>(ui_->comboUniverse),
                       static_cast<QWidget *>(ui_->lineEditOlad)})
        w->setEnabled(enabled);
    // These buttons also need at least one row, so they stay off for an empty table even when no
    // job runs.
    const bool table = enabled && !table_->shown().isEmpty();
    for (QWidget *w : {ui_->btnAutoAddress, ui_->btnExportCsv, ui_->btnSaveLine, ui_->btnCompare, ui_->btnRestore,
                       ui_->btnNext, ui_->btnPrevious})
        w->setEnabled(table);
    // No cell editor can be opened while a job runs, so an edit does not meet a row that is being
    // read or written.
    ui_->tableDevices->setEditTriggers(enabled ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                                     | QAbstractItemView::AnyKeyPressed
                                               : QAbstractItemView::NoEditTriggers);
}

// To be called on the GUI thread with worker_ set. The job itself runs on the worker's pool and
// gets its own copy of the Job.
void DmxLineWindow::runJob(std::function<void(const Job &)> job, bool cancellable)
{
    Job j;
    j.worker = worker_;
    j.window = this;
    j.cancel = std::make_shared<std::atomic<bool>>(false);
    j.closed = closed_;
    // Only a cancellable job shares its flag with the window. The flag of any other job is out of
    // reach of the Cancel button and of closing.
    if (cancellable) {
        cancel_ = j.cancel;
        ui_->btnCancel->setEnabled(true);
    }
    ++jobs_;
    setControlsEnabled(false);
    worker_->pool.start([j, job] {
        job(j);
        // Posted after everything the job posted itself, so its results are in the window before
        // the controls are unlocked.
        j.post([window = j.window, w = j.worker] { window->jobDone(w); });
    });
}

void DmxLineWindow::jobDone(Worker *worker)
{
    // For a retired worker the first test ends the condition and jobs_ is not touched. With two
    // jobs queued, the first call takes the count from 2 to 1 and returns, and the second takes it
    // to 0 and goes on.
    if (worker != worker_ || --jobs_ > 0)
        return;
    cancel_.reset();
    ui_->btnCancel->setEnabled(false);
    setControlsEnabled(true);
    emit idle();
}

void DmxLineWindow::onUniverseChanged()
{
    if (table_->all().isEmpty() || universe() == table_->universe())
        return;
    // Read before clearTable, which sets the table's universe to 0.
    const unsigned old = table_->universe();
    // Every action goes to the universe the table was found on: the table goes with it.
    identifyOffAll();
    clearTable();
    setStatus(QStringLiteral("Universe %1 chosen: the devices of universe %2 are cleared (Identify switched off); press Discover")
                  .arg(universe())
                  .arg(old));
}

void DmxLineWindow::clearTable()
{
    if (planDialog_)
        planDialog_->close();
    table_->clear();
    // Other jobs may still be queued when the table is cleared, so the controls come back only if
    // none is.
    setControlsEnabled(jobs_ == 0);
}

void DmxLineWindow::discover()
{
    if (!lineReady())
        return;
    if (ui_->comboUniverse->count() == 0) {
        // An empty list may be out of date. Dropping connected_ makes connectLine ask olad again
        // instead of returning for the same address.
        connected_ = false;
        connectLine();
        return;
    }
    const unsigned u = universe();
    const auto kind = ui_->checkIncremental->isChecked() ? rdm::Discovery::incremental : rdm::Discovery::full;
    setStatus(QStringLiteral("Discovering devices on universe %1...").arg(u));
    scanWithProgress(u, kind, true, QStringLiteral("Discovery"), QString(), [this, u](const QList<rdm::DeviceSummary> &found) {
        // A new table: what an earlier Compare or Restore marked is gone with the old one.
        table_->forgetComparison();
        table_->setLine(u, found);
        setControlsEnabled(jobs_ == 0);
        setLineStatus(table_->summary());
    });
}

void DmxLineWindow::scanWithProgress(unsigned u, rdm::Discovery kind, bool stepHook, const QString &what,
                                     const QString &failureTail, const ScanDone &done)
{
    // A range of 0 to 0 shows the busy indicator until the number of devices is known.
    ui_->progressBar->setRange(0, 0);
    runJob([this, u, kind, stepHook, what, failureTail, done](const Job &j) {
        rdm::LineReadHooks hooks;
        // The hooks may refer to j because readLine returns before the job ends. The functions
        // they post run later and copy their values instead.
        hooks.cancelled = [&j] { return j.cancelled(); };
        // At least 1, because a range of 0 to 0 for an empty line would show the busy indicator
        // again.
        hooks.found = [this, &j](int n) { j.post([this, n] { ui_->progressBar->setRange(0, std::max(1, n)); }); };
        if (stepHook)
            hooks.beforeDevice = [](int done) {
                dmxline::step(done);
            };
        hooks.progress = [this, &j](int read, int) { j.post([this, read] { ui_->progressBar->setValue(read); }); };
        const rdm::LineRead scan = j.reader().readLine(u, windowReading(kind), hooks);
        j.post([this, scan, what, failureTail, done] {
            // done is called for a complete reading only, so a failed or cancelled one leaves the
            // table as it was.
            if (!scan.complete()) {
                if (scan.outcome != rdm::Outcome::ok)
                    ui_->progressBar->setRange(0, 1);
                setStatus(scanFailure(scan, what, lineAddress_) + failureTail);
                return;
            }
            done(scan.devices);
        });
    }, true);
}

// Works on the universe the table was read from, whatever the combo box shows. rowDone may be
// empty, but finished must be set, and both are called on the GUI thread.
void DmxLineWindow::runRows(const QList<rdm::RowChange> &rows, std::function<void(const rdm::RowChange &)> rowDone,
                            std::function<void(const rdm::RowsRun &, const rdm::LineRead &)> finished, bool readAfter)
{
    const unsigned u = table_->universe();
    runJob([this, u, rows, rowDone, finished, readAfter](const Job &j) {
        rdm::RowsHooks hooks;
        hooks.cancelled = [&j] { return j.cancelled(); };
        hooks.beforeRow = [](int done) {
            dmxline::step(done);
        };
        hooks.rowDone = [this, &j, rowDone](int i, const rdm::RowChange &row) {
            j.post([this, i, row, rowDone] {
                // Rows are counted from 0, so finishing row 0 shows 1. The range of the bar is not
                // set here; the caller has to do that.
                ui_->progressBar->setValue(i + 1);
                if (rowDone)
                    rowDone(row);
            });
        };
        hooks.cancelWords = QStringLiteral("cancelled");
        const rdm::RowsRun run = rdm::runRows(j.line(), u, rows, hooks);
        // The line as it is now, also after a Cancel (only the window's end stops it).
        rdm::LineRead after;
        // After a lost connection no new reading is tried, and the outcome tells finished why
        // there are no devices. With readAfter false, finished gets a default LineRead.
        if (run.lost)
            after.outcome = rdm::Outcome::unreachable;
        else if (readAfter)
            after = j.reader().readLine(u, windowReading(rdm::Discovery::full), {[&j] { return j.windowClosed(); }, {}, {}, {}});
        j.post([run, after, finished] { finished(run, after); });
    }, true);
}

void DmxLineWindow::closeEvent(QCloseEvent *event)
{
    // What runs stops after its request; Identify is switched off again for
    // every device this window switched on, after it. Nothing is waited for.
    closed_->store(true);
    if (cancel_)
        cancel_->store(true);
    identifyOffAll();
    // Accepting lets the window be deleted, and the destructor then retires the worker.
    event->accept();
}
