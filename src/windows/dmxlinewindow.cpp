/*
 * Runs the window that lists the RDM devices of one DMX universe, reached through olad, and
 * changes, saves, compares and restores their settings. Every request to olad is a job on the
 * current Worker's single thread; results return through Job::post to the GUI thread, where the
 * lists and widgets are touched. all_ keeps what the last scan found and devices_ the rows shown;
 * the fill and mark methods paint the table from them. jobs_ counts the current worker's
 * unfinished jobs, and the controls come back when it reaches zero. A worker given up is retired
 * and finishes its queue alone.
 */
#include "dmxlinewindow.h"
#include "ui_dmxlinewindow.h"
#include "rdm/core/words.h"
#include "rdm/files/backup.h"
#include "rdm/files/plancsv.h"
#include "rdm/files/savedline.h"
#include "rdm/plan/restore.h"
#include "rdm/plan/rowchange.h"
#include "rdm/plan/slots.h"
#include "rdm/tasks/discover.h"
#include "rdm/tasks/reader.h"
#include "rdm/tasks/rows.h"
#include "messages.h"
#include "wholefile.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// When set, these take the place of the save-file chooser and of the overlap question, and are
// told of each device or row about to be handled. The step hook is called on the worker's thread,
// the other two on the GUI thread.
std::function<QString()> g_saveFileHook;
std::function<bool(const QString &)> g_confirmHook;
std::function<void(int)> g_stepHook;
// Set while the application object goes away: a worker still running hands nothing back.
std::atomic<bool> g_exiting{false};

// Written once olad has listed its universes, and read again when the next window opens, so an
// address that did not answer is not kept.
const char kOladSetting[] = "rdm/olad";
// The line's own limit for one blocking call, restored after connecting.
constexpr int kCallTimeoutMs = 60000;
// How long the program's exit waits for a worker that is still on a request.
constexpr int kExitWaitMs = 10000;
// A saved line of 512 devices with 512 sub-devices each stays far below this.
constexpr qint64 kMaxSavedLineBytes = 64 * 1024 * 1024;
// At most this many SETs are listed in the question before a Restore.
constexpr int kListedSets = 40;
// Lines are saved as JSON; the CSV lines of the release before still open.
const char kSavedLineFilter[] = "Saved line (*.json);;All files (*)";
const char kOpenSavedLineFilter[] = "Saved line (*.json *.csv);;All files (*)";

const QColor kDifferent(255, 200, 120);    // a value that is not the saved one
const QColor kNotInFile(255, 235, 150);    // a device the saved line does not have
// These three colour the UID cell after a Restore: green for a device that was set, red for one
// that failed, grey for one that was not reached.
const QColor kRestoreChanged(185, 230, 185);
const QColor kRestoreFailed(255, 150, 150);
const QColor kRestoreNotTried(215, 215, 215);

// The start address column edits 1..512 only.
class StartDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The cell holds an int, for which Qt's default editor is a spin box; an editor of another
        // kind passes through without a range.
        QWidget *w = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *spin = qobject_cast<QSpinBox *>(w))
            spin->setRange(1, rdm::kDmxSlots);
        return w;
    }
};

// The personality cell: shows "description (footprint)" and edits with a
// picker of the device's personalities; choosing one is the edit.
class PersonalityDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        auto *box = new QComboBox(parent);
        box->setObjectName(QStringLiteral("comboPersonality"));
        // fillRow stores the numbers and the texts as two lists of the same order. The number goes
        // into the entry's data, since the entry's index is not the personality: entries can be
        // missing in between.
        const QVariantList numbers = index.data(DmxLineWindow::kRolePersonalityNumbers).toList();
        const QStringList texts = index.data(DmxLineWindow::kRolePersonalityTexts).toStringList();
        for (int i = 0; i < numbers.size() && i < texts.size(); ++i)
            box->addItem(texts.at(i), numbers.at(i));
        // createEditor is const, but commitData and closeEditor are signals of the non-const
        // delegate.
        auto *self = const_cast<PersonalityDelegate *>(this);
        // activated comes from the user's choice and not from setCurrentIndex, so filling the
        // editor sends nothing. The value must be committed before the editor is closed.
        connect(box, QOverload<int>::of(&QComboBox::activated), self, [self, box] {
            emit self->commitData(box);
            emit self->closeEditor(box);
        });
        return box;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // When the current personality is not among the entries, findData gives -1 and the box
        // shows no choice.
        if (auto *box = qobject_cast<QComboBox *>(editor))
            box->setCurrentIndex(box->findData(index.data(Qt::EditRole).toInt()));
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        auto *box = qobject_cast<QComboBox *>(editor);
        // Without a choice nothing is written, so the cell keeps its number and no edit starts.
        if (box && box->currentIndex() >= 0)
            model->setData(index, box->currentData().toInt(), Qt::EditRole);
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only the painted text is replaced; the edit role stays the plain number that
        // onItemChanged compares and sends.
        const QString shown = index.data(DmxLineWindow::kRoleShownText).toString();
        if (!shown.isEmpty())
            option->text = shown;
    }
};

// A table cell that is read-only unless asked otherwise. Qt's default flags would make it
// editable, so they are replaced as a whole.
QTableWidgetItem *item(const QString &text, bool editable = false)
{
    auto *i = new QTableWidgetItem(text);
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable)
        f |= Qt::ItemIsEditable;
    i->setFlags(f);
    return i;
}

// Keeps the value as an int rather than as text, so that the cell gets a spin box and toInt reads
// it back. A cell to be edited as a number has to be made here.
QTableWidgetItem *number(int value, bool editable)
{
    auto *i = item(QString(), editable);
    i->setData(Qt::EditRole, value);
    return i;
}

// True when the device takes up slots on the universe: a footprint above 0 and a start in 1..512.
// A footprint of 0, or a start of 0 or 513, makes the table show "-" for both addresses.
bool hasSlots(const rdm::DeviceSummary &d)
{
    return d.footprint > 0 && d.startAddress >= 1 && d.startAddress <= rdm::kDmxSlots;
}

// Sub-devices carry their root's UID, so the UID alone would mix them up; root devices have number
// 0.
QPair<quint64, quint16> keyOf(const rdm::DeviceSummary &d) { return qMakePair(d.uid.value(), d.subDevice); }

// "description (footprint)" of one personality, as the picker lists it.
QString personalityText(int personality, const QString &description, const QMap<int, int> &footprints)
{
    // The fallbacks keep each entry distinct: personality 3 with no description and a footprint of
    // 8 reads "Personality 3 (8)".
    const QString words = description.isEmpty() ? QStringLiteral("Personality %1").arg(personality) : description;
    return footprints.contains(personality) ? QStringLiteral("%1 (%2)").arg(words).arg(footprints.value(personality))
                                            : QStringLiteral("%1 (footprint unknown)").arg(words);
}

// The description and footprint of every personality of a device (root or
// sub-device) that it does not have yet: the picker lists them, and an edit
// of the personality is checked with the footprint it would get.
QMap<int, QString> readPersonalities(rdm::Line &line, unsigned universe, rdm::DeviceSummary *d)
{
    // Only descriptions are returned; the footprints go straight into d, so the caller has to
    // store d after this call. A device whose summary is not complete is not asked at all.
    QMap<int, QString> texts;
    if (!d->complete)
        return texts;
    if (d->personality > 0 && !d->personalityDescription.isEmpty())
        texts.insert(d->personality, d->personalityDescription);
    // Costs one GET per personality still to be read. With 3 personalities, 2 being current and
    // its footprint known, 1 and 3 are asked. The number is held to 255 because it travels as one
    // byte.
    for (int p = 1; p <= d->personalityCount && p <= 255; ++p) {
        if (p == d->personality && d->personalityFootprints.contains(p))
            continue;
        const rdm::Reply desc = rdm::get(line, universe, d->uid, d->subDevice, rdm::ParamId::dmxPersonalityDescription,
                                         {{QStringLiteral("personality"), p}});
        if (!desc.ok()) {
            // Without olad each further GET would fail as well, so the loop ends. After any other
            // failure just this personality is left out, and an edit to it is refused later for
            // want of a footprint.
            if (desc.outcome == rdm::Outcome::unreachable)
                break;
            continue;
        }
        d->personalityFootprints.insert(p, desc.values.value(QStringLiteral("footprint")).toInt());
        texts.insert(p, desc.values.value(QStringLiteral("description")).toString());
        // The current personality comes by here when its footprint was not known yet; its
        // description is then refreshed in the summary too.
        if (p == d->personality)
            d->personalityDescription = texts.value(p);
    }
    return texts;
}

// What one reading of the line found: the discovery, then every device's
// summary, personalities and sub-devices.
struct LineScan {
    // outcome speaks for the discovery alone. Trouble during the reads shows in lost or in read
    // being less than total, so complete() has to look at all of them. A line without devices is
    // complete, with 0 of 0 read.
    rdm::Outcome outcome = rdm::Outcome::ok;
    QString detail;
    QList<rdm::DeviceSummary> found;
    DmxLineWindow::PersonalityTexts texts;
    int read = 0;
    int total = 0;
    bool lost = false;   // olad went away under the reads (not the devices' silence)
    bool complete() const { return outcome == rdm::Outcome::ok && !lost && read == total; }
};

// Reads the line device by device until stop() says so (then read < total).
// total tells how many devices the discovery found, step how many were read.
LineScan scanLine(rdm::Line &line, unsigned universe, rdm::Discovery kind, bool stepHook, const std::function<bool()> &stop,
                  const std::function<void(int)> &total = {}, const std::function<void(int)> &step = {})
{
    // Runs on the worker's thread and blocks until the discovery ends. The callbacks are called on
    // that thread too, so whatever they do to widgets has to be posted.
    LineScan s;
    QList<rdm::Uid> uids;
    s.outcome = line.discoverWait(universe, kind, &uids, &s.detail);
    if (s.outcome != rdm::Outcome::ok)
        return s;
    s.total = uids.size();
    if (total)
        total(s.total);
    // s.read is both the index and the count of devices wholly read, so leaving the loop at any
    // point leaves the right number for the status text.
    for (; s.read < uids.size(); ++s.read) {
        if (stepHook && g_stepHook)
            g_stepHook(s.read);
        // Asked between devices only: a device is read with its personalities and sub-devices, or
        // not begun.
        if (stop())
            break;
        rdm::DeviceSummary d = rdm::readSummary(line, universe, uids.at(s.read));
        // Every personality's footprint: an edit of the personality is checked before it is sent.
        s.texts.insert(keyOf(d), readPersonalities(line, universe, &d));
        // Appended after readPersonalities, which adds the footprints to d; a copy taken earlier
        // would lack them.
        s.found << d;
        // Each sub-device follows its root in the list, and showRows keeps that order in the
        // table.
        for (rdm::DeviceSummary sub : rdm::readSubDevices(line, universe, d)) {
            s.texts.insert(keyOf(sub), readPersonalities(line, universe, &sub));
            s.found << sub;
        }
        // A closed line means the answers of this device cannot be relied on. Returning before the
        // increment leaves it out of the count: a loss during the third of five devices reports 2
        // of 5.
        if (!line.isOpen()) {
            s.lost = true;
            return s;
        }
        if (step)
            step(s.read + 1);
    }
    return s;
}

// Why a reading of the line for `what` did not end (empty: it did).
QString scanFailure(const LineScan &s, const QString &what, const QString &address)
{
    // The tests run from the most basic cause to the least. Only after a good discovery do the
    // device counts mean anything, and lost must come before the cancel test, because both leave
    // read below total.
    if (s.outcome == rdm::Outcome::unreachable)
        return rdm::oladHint();
    if (s.lost)
        return QStringLiteral("Lost olad at %1 during the %2, after %3 of %4 device(s); the table is unchanged. %5")
            .arg(address, what == QLatin1String("Discovery") ? QStringLiteral("discovery") : what.toLower())
            .arg(s.read)
            .arg(s.total)
            .arg(rdm::oladHint());
    if (s.outcome == rdm::Outcome::noAnswer)
        return QStringLiteral("%1 failed: %2. %3").arg(what, s.detail, rdm::oladHint());
    if (s.outcome != rdm::Outcome::ok)
        return QStringLiteral("%1 failed: %2 %3").arg(what, rdm::outcomeText(s.outcome), s.detail);
    // With the other causes ruled out, a short count means that stop() ended the scan.
    if (s.read < s.total)
        return QStringLiteral("%1 cancelled after %2 of %3 device(s); the table is unchanged").arg(what).arg(s.read).arg(s.total);
    return QString();
}

// The column that shows a parameter the comparison names.
int columnOf(const QString &parameter)
{
    if (parameter == QLatin1String("personality"))
        return DmxLineWindow::kColPersonality;
    if (parameter == QLatin1String("start address"))
        return DmxLineWindow::kColStart;
    if (parameter == QLatin1String("label"))
        return DmxLineWindow::kColLabel;
    return DmxLineWindow::kColModel;   // model, device info
}

QString listed(const QStringList &names, int most = 10)
{
    // Keeps status lines short: 12 names with most at 10 give the first ten, joined by commas, and
    // then "and 2 more". A list of exactly most names is given in full.
    if (names.size() <= most)
        return names.join(QStringLiteral(", "));
    return QStringLiteral("%1 and %2 more").arg(names.mid(0, most).join(QStringLiteral(", "))).arg(names.size() - most);
}

QString problemsText(const QList<rdm::PlanProblem> &problems)
{
    QStringList texts;
    for (const rdm::PlanProblem &p : problems)
        texts << (p.line ? QStringLiteral("line %1: %2").arg(p.line).arg(p.text) : p.text);
    return listed(texts, 5);
}

// The pointer leads into the caller's list, so it holds only while that list is neither changed
// nor destroyed. It is null when no entry matches both the UID and the sub-device number.
const rdm::DeviceSummary *findDevice(const QList<rdm::DeviceSummary> &devices, const rdm::Uid &uid, quint16 subDevice)
{
    for (const rdm::DeviceSummary &d : devices)
        if (d.is(uid, subDevice))
            return &d;
    return nullptr;
}

rdm::Request identifyRequest(unsigned universe, quint64 uid, bool on)
{
    rdm::Request r;
    r.universe = universe;
    // The UID value holds 16 bits of manufacturer above 32 bits of device: 0x123456789ABC becomes
    // 0x1234 and 0x56789ABC.
    r.uid = rdm::Uid{quint16(uid >> 32), quint32(uid)};
    r.param = rdm::ParamId::identifyDevice;
    r.set = true;
    r.values = {{QStringLiteral("identify"), on ? 1 : 0}};
    return r;
}
}  // namespace

// One connection to olad and the thread that talks to it. The line is
// created, opened and used on that thread only; the worker is deleted on the
// GUI thread once its last job has run.
struct DmxLineWindow::Worker {
    QThreadPool pool;
    std::unique_ptr<rdm::Line> line;

    Worker()
    {
        // One thread makes the jobs run one after another in the order they were queued, and the
        // expiry of -1 keeps that same thread for the pool's whole life. The line depends on both.
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
    }
};

// Null until the connecting job has made the line. To be used inside a job, on the worker's
// thread.
rdm::Line *DmxLineWindow::Job::line() const { return worker->line.get(); }

// Hands f from the worker's thread to the GUI thread. Calls run in the order they were posted, so
// a job's result is in place before the jobDone that follows it. f must capture its data by value,
// as the job may have ended by then.
void DmxLineWindow::Job::post(std::function<void()> f) const
{
    QCoreApplication *app = QCoreApplication::instance();
    if (g_exiting || !app)
        return;
    QPointer<DmxLineWindow> w = window;
    // The call is aimed at the application because the window may be deleted before its turn
    // comes. Whether the window still lives is tested when the call runs, and f is dropped if it
    // does not.
    QMetaObject::invokeMethod(app, [w, f] {
        if (w)
            f();
    }, Qt::QueuedConnection);
}

void DmxLineWindow::setSaveFileHook(std::function<QString()> hook) { g_saveFileHook = std::move(hook); }
void DmxLineWindow::setConfirmHook(std::function<bool(const QString &)> hook) { g_confirmHook = std::move(hook); }
void DmxLineWindow::setStepHook(std::function<void(int)> hook) { g_stepHook = std::move(hook); }

// Workers no window owns any more. There is no lock: the list is used on the GUI thread, and the
// worker's last job posts its removal there instead of doing it itself.
QList<DmxLineWindow::Worker *> &DmxLineWindow::retiredList()
{
    static QList<Worker *> list;
    return list;
}

int DmxLineWindow::retiredWorkers() { return retiredList().size(); }

// Takes over a worker without waiting for it. The caller must queue nothing on it afterwards and
// must drop its own pointer, since the worker is deleted as soon as the job queued here has run.
// On the single thread that job comes after everything queued before.
void DmxLineWindow::retire(Worker *worker)
{
    static bool routine = false;
    if (!routine) {
        routine = true;
        // At the program's end the workers still running get a while to
        // finish their request; one stuck longer (a daemon that does not
        // answer) is left to the process's end rather than waited for.
        qAddPostRoutine([] {
            // Set first, so that a worker finishing during the wait no longer posts to the
            // application that is going away.
            g_exiting = true;
            // Each worker gets up to 10 seconds in turn. Deleting one that is still running would
            // block, since a thread pool waits for its threads when it is destroyed.
            for (Worker *w : qAsConst(retiredList()))
                if (w->pool.waitForDone(kExitWaitMs))
                    delete w;
            retiredList().clear();
        });
    }
    // Listed before the last job is queued, so that the removal posted by that job finds it.
    retiredList() << worker;
    worker->pool.start([worker] {
        QCoreApplication *app = QCoreApplication::instance();
        if (g_exiting || !app)
            return;
        QMetaObject::invokeMethod(app, [worker] {
            // Whoever takes the worker off the list deletes it; if it is no longer listed, there
            // is nothing left to do here.
            if (!retiredList().removeOne(worker))
                return;
            worker->pool.waitForDone();   // this job's own end
            delete worker;
        }, Qt::QueuedConnection);
    });
}

DmxLineWindow::DmxLineWindow(QWidget *parent) : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::DmxLineWindow>())
{
    ui_->setupUi(this);
    // Closing deletes the window, so jobs cannot count on it; they reach it through Job::post.
    setAttribute(Qt::WA_DeleteOnClose);
    // Shared with the jobs, which may still read it after the window is gone.
    closed_ = std::make_shared<std::atomic<bool>>(false);
    connectTimer_ = new QTimer(this);
    connectTimer_->setSingleShot(true);
    connect(connectTimer_, &QTimer::timeout, this, [this] {
        // Nothing to give up when the answer came in time or no worker is left.
        if (connected_ || !worker_)
            return;
        // The connection attempt goes on alone; nothing waits for it.
        retire(worker_);
        // A late answer compares its worker with worker_ and is ignored. The retired worker's
        // jobDone is ignored in the same way, so jobs_ has to be set to 0 by hand here.
        worker_ = nullptr;
        jobs_ = 0;
        cancel_.reset();
        ui_->progressBar->setRange(0, 1);
        // The controls were switched off by runJob, and jobDone will not bring them back for a
        // retired worker.
        setControlsEnabled(true);
        setStatus(QStringLiteral("olad at %1 does not answer (waited %2 s). %3")
                      .arg(lineAddress_)
                      .arg(kConnectTimeoutMs / 1000)
                      .arg(rdm::oladHint()));
        emit idle();
    });
    ui_->lineEditOlad->setText(QSettings().value(QLatin1String(kOladSetting), QStringLiteral("127.0.0.1:9010")).toString());
    ui_->tableDevices->setColumnCount(kColumns);
    ui_->tableDevices->setHorizontalHeaderLabels({QStringLiteral("UID"), QStringLiteral("Manufacturer / model"),
                                                  QStringLiteral("Label"), QStringLiteral("Personality"),
                                                  QStringLiteral("Footprint"), QStringLiteral("Start"),
                                                  QStringLiteral("End"), QStringLiteral("Identify")});
    ui_->tableDevices->horizontalHeader()->setSectionResizeMode(kColModel, QHeaderView::Stretch);
    ui_->tableDevices->verticalHeader()->setVisible(false);
    // The table does not take ownership of a delegate, so each gets the table as its parent.
    ui_->tableDevices->setItemDelegateForColumn(kColStart, new StartDelegate(ui_->tableDevices));
    ui_->tableDevices->setItemDelegateForColumn(kColPersonality, new PersonalityDelegate(ui_->tableDevices));
    ui_->progressBar->setRange(0, 1);
    ui_->progressBar->setValue(0);
    connect(ui_->btnDiscover, &QPushButton::clicked, this, &DmxLineWindow::discover);
    connect(ui_->btnAutoAddress, &QPushButton::clicked, this, &DmxLineWindow::autoAddress);
    connect(ui_->btnCancel, &QPushButton::clicked, this, [this] {
        if (!cancel_)
            return;
        // Just a flag: the running job looks at it between devices or rows, so the request under
        // way is finished first. The button stays off until another cancellable job starts.
        cancel_->store(true);
        ui_->btnCancel->setEnabled(false);
        setStatus(QStringLiteral("Cancelling after the request under way..."));
    });
    connect(ui_->btnNext, &QPushButton::clicked, this, [this] { walk(1); });
    connect(ui_->btnPrevious, &QPushButton::clicked, this, [this] { walk(-1); });
    connect(ui_->checkSubDevices, &QCheckBox::toggled, this, [this] {
        // A status that counted the marks counts them again.
        const bool counted = !lineStatus_.isEmpty() && ui_->labelStatus->text() == lineStatus_ + overlapNote_;
        showRows();
        if (counted)
            setLineStatus(lineStatus_);
    });
    connect(ui_->btnExportCsv, &QPushButton::clicked, this, [this] {
        const QString path = g_saveFileHook ? g_saveFileHook()
                                            : QFileDialog::getSaveFileName(this, QStringLiteral("Export the line"), QString(),
                                                                           QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty())
            exportCsv(path);
    });
    connect(ui_->btnSaveLine, &QPushButton::clicked, this, &DmxLineWindow::saveLineAs);
    connect(ui_->btnCompare, &QPushButton::clicked, this, &DmxLineWindow::compareWithFile);
    connect(ui_->btnRestore, &QPushButton::clicked, this, &DmxLineWindow::restoreFromFile);
    connect(ui_->lineEditOlad, &QLineEdit::editingFinished, this, [this] {
        // Only another address asks olad again (the field also finishes when it loses the focus).
        const auto endpoint = rdm::Endpoint::parse(ui_->lineEditOlad->text());
        if (!connected_ || !endpoint || endpoint->toString() != lineAddress_)
            connectLine();
    });
    connect(ui_->comboUniverse, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DmxLineWindow::onUniverseChanged);
    // The connections come after the table is set up, so setting it up cannot be taken for an
    // edit.
    connect(ui_->tableDevices, &QTableWidget::itemChanged, this, &DmxLineWindow::onItemChanged);
    ui_->btnCancel->setEnabled(false);
    setControlsEnabled(true);
    connectLine();
}

DmxLineWindow::~DmxLineWindow()
{
    // Nothing waits here: the worker finishes its queued jobs (Identify off
    // included) on its own and is deleted afterwards. A window deleted with
    // its parent was not closed: it cancels and switches Identify off here.
    closed_->store(true);
    // Before identifyOffAll, so that a long job gives way and the Identify off requests get their
    // turn soon.
    if (cancel_)
        cancel_->store(true);
    identifyOffAll();
    // Last, because the retiring job has to stand behind the Identify off job. After a normal
    // close identifying_ is already empty and no second round is queued.
    if (worker_)
        retire(worker_);
}

void DmxLineWindow::setStatus(const QString &text) { ui_->labelStatus->setText(text); }

// For statuses about the table. The text is kept without the overlap note, so the note can be
// renewed when other rows are shown. Call it after markOverlaps, or the note is the old one.
void DmxLineWindow::setLineStatus(const QString &text)
{
    lineStatus_ = text;
    setStatus(text + overlapNote_);
}

unsigned DmxLineWindow::universe() const
{
    // Gives 0 while the list of universes is empty.
    return ui_->comboUniverse->currentData().toUInt();
}

// Table row and index in devices_ are the same number. The result is -1 for a device that is gone
// and for a sub-device that is hidden, even though all_ still holds it.
int DmxLineWindow::rowOf(const rdm::Uid &uid, quint16 subDevice) const
{
    for (int i = 0; i < devices_.size(); ++i)
        if (devices_.at(i).is(uid, subDevice))
            return i;
    return -1;
}

QList<rdm::DeviceSummary> DmxLineWindow::roots() const
{
    // Built from all_, so the result does not depend on which rows are shown.
    QList<rdm::DeviceSummary> out;
    for (const rdm::DeviceSummary &d : all_)
        if (d.subDevice == 0)
            out << d;
    return out;
}

// Starts a fresh worker for the address in the field and returns at once; the posted answer sets
// connected_. Calling it again for the address already connected, or still being tried, does
// nothing.
void DmxLineWindow::connectLine()
{
    const auto endpoint = rdm::Endpoint::parse(ui_->lineEditOlad->text());
    if (!endpoint) {
        setStatus(QStringLiteral("olad's address must be HOST:PORT, for example 127.0.0.1:9010"));
        return;
    }
    if (worker_ && lineAddress_ == endpoint->toString() && (connected_ || connectTimer_->isActive()))
        return;
    // The table belongs to the daemon it was discovered through.
    if (!all_.isEmpty()) {
        // Must run while worker_ is still the old one and before clearTable forgets the UIDs and
        // the universe, so that the old daemon gets the Identify off requests.
        identifyOffAll();
        clearTable();
    }
    if (worker_)
        retire(worker_);
    worker_ = new Worker;
    // What the old worker still has queued no longer counts: jobDone ignores every worker but the
    // current one. runJob below brings the count to 1.
    jobs_ = 0;
    cancel_.reset();
    connected_ = false;
    lineAddress_ = endpoint->toString();
    setStatus(QStringLiteral("Connecting to olad at %1...").arg(lineAddress_));
    // Runs on the GUI thread, so the window gives up on time even while the worker is blocked
    // inside open or universes.
    connectTimer_->start(kConnectTimeoutMs);
    const rdm::Endpoint at = *endpoint;
    runJob([this, at](const Job &j) {
        j.worker->line = std::make_unique<rdm::Line>(at);
        rdm::Line *line = j.line();
        QString error;
        QList<rdm::Universe> list;
        QString detail;
        rdm::Outcome o = rdm::Outcome::unreachable;
        const bool open = line->open(&error);
        if (open) {
            // The first call gets the short limit, as it is the test of whether olad answers at
            // all; the 60 seconds are put back for the slower work that follows.
            line->setCallTimeoutMs(kConnectTimeoutMs);
            o = line->universes(&list, &detail);
            line->setCallTimeoutMs(kCallTimeoutMs);
        }
        // w names the worker this answer belongs to. Another address or the timeout may have put a
        // different one, or none, in its place.
        j.post([this, w = j.worker, open, error, o, list, detail] {
            if (w != worker_)
                return;   // given up already
            connectTimer_->stop();
            if (!open) {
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
            // Saved at this point, once olad has answered, and not when the field is edited.
            QSettings().setValue(QLatin1String(kOladSetting), lineAddress_);
            {
                // Clearing and refilling the box would otherwise report each passing selection as
                // a change of universe.
                const QSignalBlocker block(ui_->comboUniverse);
                // The universe of the table comes first, then the one selected before the refill;
                // it is read before clear() drops it.
                const unsigned current = tableUniverse_ ? tableUniverse_ : universe();
                ui_->comboUniverse->clear();
                for (const rdm::Universe &u : list)
                    ui_->comboUniverse->addItem(QStringLiteral("%1: %2").arg(u.id).arg(u.name), u.id);
                // Without a match the first universe, selected when it was added, stays chosen.
                const int keep = ui_->comboUniverse->findData(current);
                if (keep >= 0)
                    ui_->comboUniverse->setCurrentIndex(keep);
            }
            // The signals were blocked, so the new selection is dealt with here, once. The status
            // is set afterwards and has the last word.
            onUniverseChanged();
            if (list.isEmpty())
                setStatus(QStringLiteral("olad has no universe: patch the DMX interface's port to one with ola_patch"));
            else
                setStatus(QStringLiteral("Connected to olad at %1: choose the universe and press Discover").arg(lineAddress_));
        });
    });
}

// To be asked on the GUI thread before any action that needs olad. On false a new connection has
// usually been started and the table may have been cleared, so the caller must stop there and not
// touch its rows.
bool DmxLineWindow::lineReady()
{
    // The line is the worker's, written by the job that connected it: that
    // job's answer came back before connected_ was set.
    if (connected_ && worker_ && worker_->line && worker_->line->isOpen())
        return true;
    // Otherwise connectLine would take the address for connected and return without doing
    // anything.
    connected_ = false;
    connectLine();
    return false;
}

void DmxLineWindow::setControlsEnabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(ui_->btnDiscover), static_cast<QWidget *>(ui_->comboUniverse),
                       static_cast<QWidget *>(ui_->lineEditOlad)})
        w->setEnabled(enabled);
    // These actions need rows to work on, so an empty table keeps them off even when no job runs.
    // Cancel is not handled here: it follows the cancellable jobs.
    const bool table = enabled && !devices_.isEmpty();
    ui_->btnAutoAddress->setEnabled(table);
    ui_->btnExportCsv->setEnabled(table);
    ui_->btnSaveLine->setEnabled(table);
    ui_->btnCompare->setEnabled(table);
    ui_->btnRestore->setEnabled(table);
    ui_->btnNext->setEnabled(table);
    ui_->btnPrevious->setEnabled(table);
    // With editing off during a job, a second edit cannot start from values that the first one is
    // about to change.
    ui_->tableDevices->setEditTriggers(enabled ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                                     | QAbstractItemView::AnyKeyPressed
                                               : QAbstractItemView::NoEditTriggers);
}

// Queues job on the current worker, which must exist. The job runs on the worker's thread and must
// not touch the window; all it needs is captured by value, and all it finds goes back through
// j.post.
void DmxLineWindow::runJob(std::function<void(const Job &)> job, bool cancellable)
{
    Job j;
    j.worker = worker_;
    j.window = this;
    // Each job has a flag of its own, so cancelling a scan does not stop the Identify off job
    // queued behind it.
    j.cancel = std::make_shared<std::atomic<bool>>(false);
    j.closed = closed_;
    if (cancellable) {
        // Kept by the window so that the Cancel button, a close and the destructor reach this job.
        cancel_ = j.cancel;
        ui_->btnCancel->setEnabled(true);
    }
    // Counted on the GUI thread before the job starts, so its end cannot arrive before it was
    // counted.
    ++jobs_;
    setControlsEnabled(false);
    worker_->pool.start([j, job] {
        job(j);
        // Posted last, so everything the job posted before has been shown by the time the controls
        // come back.
        j.post([window = j.window, w = j.worker] { window->jobDone(w); });
    });
}

void DmxLineWindow::jobDone(Worker *worker)
{
    // The worker is compared first, so that a retired one does not lower the new one's count. Say
    // the old worker's Identify off ends while the new connection, counted as 1, is still being
    // tried: without this order the controls would come on too early.
    if (worker != worker_ || --jobs_ > 0)
        return;
    cancel_.reset();
    ui_->btnCancel->setEnabled(false);
    setControlsEnabled(true);
    emit idle();
}

void DmxLineWindow::onUniverseChanged()
{
    // Nothing to clear without a table, and choosing the table's own universe again must not lose
    // it.
    if (all_.isEmpty() || universe() == tableUniverse_)
        return;
    // clearTable sets tableUniverse_ to 0, and the status below still has to name it.
    const unsigned old = tableUniverse_;
    // Every action goes to the universe the table was found on: the table goes with it.
    identifyOffAll();
    // After identifyOffAll, which needs the UIDs and the universe that are forgotten here.
    clearTable();
    setStatus(QStringLiteral("Universe %1 chosen: the devices of universe %2 are cleared (Identify switched off); press Discover")
                  .arg(universe())
                  .arg(old));
}

void DmxLineWindow::clearTable()
{
    // The preview lists devices that are about to go. Closing it counts as a refusal, so its plan
    // is not applied.
    if (planDialog_)
        planDialog_->close();
    all_.clear();
    devices_.clear();
    personalityTexts_.clear();
    identifying_.clear();
    tableUniverse_ = 0;
    overlapNote_.clear();
    compared_ = false;
    comparedLine_.clear();
    restored_.clear();
    // While filling_ is set, onItemChanged takes no change of a cell for an edit by the user.
    filling_ = true;
    ui_->tableDevices->setRowCount(0);
    filling_ = false;
    setControlsEnabled(jobs_ == 0);
}

// Queues one request per identifying device and waits for none. The job is not cancellable and
// asks for no flag, so it also runs after Cancel or a close, as long as the worker lives.
void DmxLineWindow::identifyOffAll()
{
    if (identifying_.isEmpty() || !worker_)
        return;
    const QSet<quint64> uids = identifying_;
    const unsigned u = tableUniverse_;
    // Emptied at once, so a second call, such as the destructor's after closeEvent, does not send
    // the requests again. The job works on its own copy.
    identifying_.clear();
    runJob([u, uids](const Job &j) {
        // The line is null when the job that connects has not made it.
        if (!j.line())
            return;
        for (const quint64 v : uids)
            j.line()->call(identifyRequest(u, v, false));
    });
}

void DmxLineWindow::discover()
{
    if (!lineReady())
        return;
    // Connected but without a universe: one may have been patched since, so olad is asked for its
    // list again. connected_ has to be cleared first, or connectLine would return early.
    if (ui_->comboUniverse->count() == 0) {
        connected_ = false;
        connectLine();
        return;
    }
    const unsigned u = universe();
    const auto kind = ui_->checkIncremental->isChecked() ? rdm::Discovery::incremental : rdm::Discovery::full;
    setStatus(QStringLiteral("Discovering devices on universe %1...").arg(u));
    scanWithProgress(u, kind, true, QStringLiteral("Discovery"), QString(),
                     [this, u](const QList<rdm::DeviceSummary> &found, const PersonalityTexts &texts) {
                         // A new table: what an earlier Compare or Restore marked is gone with the old one.
                         compared_ = false;
                         restored_.clear();
                         // The old marks are dropped before this call, because it ends in
                         // markDifferences, which would paint them on the new rows.
                         installTable(u, found, texts);
                         setLineStatus(tableSummary());
                     });
}

// Reads universe u in a cancellable job and calls done on the GUI thread, but only for a scan that
// went through to the end. After a failure or a cancel the table stays as it is, and the status
// says why, followed by failureTail.
void DmxLineWindow::scanWithProgress(unsigned u, rdm::Discovery kind, bool stepHook, const QString &what,
                                     const QString &failureTail, const ScanDone &done)
{
    // An empty range shows a busy bar while the number of devices is not known. Later the range is
    // at least 0..1, so a line without devices does not stay busy.
    ui_->progressBar->setRange(0, 0);
    runJob([this, u, kind, stepHook, what, failureTail, done](const Job &j) {
        const LineScan scan = scanLine(
            *j.line(), u, kind, stepHook, [&j] { return j.cancelled(); },
            [this, &j](int n) { j.post([this, n] { ui_->progressBar->setRange(0, std::max(1, n)); }); },
            [this, &j](int read) { j.post([this, read] { ui_->progressBar->setValue(read); }); });
        j.post([this, scan, what, failureTail, done] {
            // An incomplete scan must not replace the table: the devices that were not reached
            // would look as if they had left the line.
            if (!scan.complete()) {
                if (scan.outcome != rdm::Outcome::ok)
                    ui_->progressBar->setRange(0, 1);
                setStatus(scanFailure(scan, what, lineAddress_) + failureTail);
                return;
            }
            done(scan.found, scan.texts);
        });
    }, true);
}

void DmxLineWindow::installTable(unsigned u, const QList<rdm::DeviceSummary> &found, const PersonalityTexts &texts)
{
    // On the same universe the devices switched on stay noted, so their boxes stay ticked and they
    // are switched off at close.
    if (u != tableUniverse_)
        identifying_.clear();
    tableUniverse_ = u;
    all_ = found;
    personalityTexts_ = texts;
    // all_, the texts and the universe are set first, as the rows are painted from them.
    showRows();
}

QString DmxLineWindow::tableSummary() const
{
    int failed = 0;
    int roots = 0;
    for (const auto &d : all_) {
        if (d.subDevice == 0)
            ++roots;
        // Only root devices count as failed, in step with the device number at the front. Three
        // roots, one of them silent, and two sub-devices give "3 device(s)", "2 sub-device(s)" and
        // "1 did not tell".
        failed += d.complete || d.subDevice ? 0 : 1;
    }
    return QStringLiteral("%1 device(s) on universe %2%3%4")
        .arg(roots)
        .arg(tableUniverse_)
        .arg(all_.size() > roots ? QStringLiteral(" with %1 sub-device(s)").arg(all_.size() - roots) : QString())
        .arg(failed ? QStringLiteral(", %1 did not tell their device info").arg(failed) : QString());
}

// Rebuilds devices_ from all_ after a new scan or a tick of Sub-devices. Hidden sub-devices remain
// in all_, so the overlap check of an edit still sees them.
void DmxLineWindow::showRows()
{
    devices_.clear();
    const bool subs = ui_->checkSubDevices->isChecked();
    for (const rdm::DeviceSummary &d : qAsConst(all_))
        if (d.subDevice == 0 || subs)
            devices_ << d;
    fillTable();
    // Whether there are rows may have changed, and some buttons depend on that.
    setControlsEnabled(jobs_ == 0);
}

void DmxLineWindow::storeDevice(const rdm::DeviceSummary &d)
{
    // all_ and devices_ hold separate copies, so both are updated; a hidden sub-device has no row
    // and changes in all_ alone. The refilled row has lost its marks, which the caller renews with
    // markOverlaps.
    for (rdm::DeviceSummary &s : all_)
        if (s.is(d.uid, d.subDevice))
            s = d;
    if (const int row = rowOf(d.uid, d.subDevice); row >= 0) {
        devices_[row] = d;
        fillRow(row);
    }
}

void DmxLineWindow::fillTable()
{
    filling_ = true;
    ui_->tableDevices->setRowCount(devices_.size());
    for (int r = 0; r < devices_.size(); ++r)
        fillRow(r);
    filling_ = false;
    // The marks come after all rows are in place, since they compare the devices with one another.
    markOverlaps();
    ui_->tableDevices->resizeColumnsToContents();
    ui_->tableDevices->horizontalHeader()->setSectionResizeMode(kColModel, QHeaderView::Stretch);
}

// Puts new items into row r from devices_.at(r). Colours and tool tips go with the old items, so
// markOverlaps has to follow.
void DmxLineWindow::fillRow(int r)
{
    // Restored at the end rather than cleared: within fillTable the flag must stay set for the
    // rows still to come.
    const bool wasFilling = filling_;
    filling_ = true;
    const rdm::DeviceSummary &d = devices_.at(r);
    QTableWidget *t = ui_->tableDevices;
    if (d.subDevice) {
        auto *uid = item(QStringLiteral("    sub-device %1").arg(d.subDevice));
        uid->setToolTip(d.name());
        t->setItem(r, kColUid, uid);
    } else {
        t->setItem(r, kColUid, item(d.uid.toString()));
    }
    // The model cell tells why the device could not be read. The cells after it are blank and
    // read-only, as there is no value to start an edit from.
    if (!d.complete) {
        t->setItem(r, kColModel, item(d.failure.text()));
        for (int c = kColLabel; c < kColumns; ++c)
            t->setItem(r, c, item(QString()));
        filling_ = wasFilling;
        return;
    }
    t->setItem(r, kColModel, item(QStringLiteral("%1 / %2").arg(d.manufacturer, d.model)));
    // The label is edited on root devices only; onItemChanged refuses it for sub-devices too.
    t->setItem(r, kColLabel, item(d.label, d.subDevice == 0));
    // With a single personality there is nothing to pick, so the cell is read-only.
    auto *personality = number(d.personality, d.personalityCount > 1);
    const QMap<int, QString> texts = personalityTexts_.value(keyOf(d));
    // DEVICE_INFO tells the current personality's footprint even when its description cannot be read.
    QMap<int, int> footprints = d.personalityFootprints;
    if (d.personality > 0 && !footprints.contains(d.personality))
        footprints.insert(d.personality, d.footprint);
    QVariantList numbers;
    QStringList pickTexts;
    for (int p = 1; p <= d.personalityCount && p <= 255; ++p) {
        // Only what the device told: a personality without its footprint cannot be checked.
        if (!d.personalityFootprints.contains(p) && p != d.personality)
            continue;
        // With three personalities, the first one current and a footprint missing for the third,
        // the picker offers 1 and 2. The current one is listed even when its own description could
        // not be read.
        numbers << p;
        pickTexts << personalityText(p, texts.value(p), footprints);
    }
    personality->setData(kRolePersonalityNumbers, numbers);
    personality->setData(kRolePersonalityTexts, pickTexts);
    // The cell's value stays the number; this text is what PersonalityDelegate paints in its
    // place.
    if (d.personality > 0)
        personality->setData(kRoleShownText, personalityText(d.personality, d.personalityDescription.isEmpty() ? texts.value(d.personality)
                                                                                                                 : d.personalityDescription,
                                                             footprints));
    personality->setToolTip(QStringLiteral("%1 of %2: %3").arg(d.personality).arg(d.personalityCount).arg(d.personalityDescription));
    t->setItem(r, kColPersonality, personality);
    t->setItem(r, kColFootprint, number(d.footprint, false));
    // The "-" cells are plain text and read-only, so an address edit starts only on a device that
    // has slots.
    if (hasSlots(d)) {
        t->setItem(r, kColStart, number(d.startAddress, true));
        t->setItem(r, kColEnd, number(d.lastAddress(), false));
    } else {
        t->setItem(r, kColStart, item(QStringLiteral("-")));
        t->setItem(r, kColEnd, item(QStringLiteral("-")));
    }
    auto *identify = item(QString());
    if (d.subDevice == 0) {
        // The box can be ticked although the cell cannot be edited; onItemChanged gets the tick
        // like any other change.
        identify->setFlags(identify->flags() | Qt::ItemIsUserCheckable);
        // The tick follows identifying_, what this window switched on, and is not read from the
        // device.
        identify->setCheckState(identifying_.contains(d.uid.value()) ? Qt::Checked : Qt::Unchecked);
    }
    t->setItem(r, kColIdentify, identify);
    filling_ = wasFilling;
}

// Colours the address cells and then lets markDifferences add its own marks. It also renews
// overlapNote_, so it belongs after each change of rows or addresses and before setLineStatus.
void DmxLineWindow::markOverlaps()
{
    // The marks are the root devices' (the plan addresses those), and every
    // sub-device's too while they are shown; an edit of any row is checked
    // against the sub-devices' slots either way.
    const QList<rdm::DeviceSummary> counted = ui_->checkSubDevices->isChecked() ? all_ : roots();
    // The checks name devices by UID: each device (root or sub-device) gets
    // one of its own here, its maker kept (part of what makes a shared pair),
    // and is found again by its place in the list.
    QList<rdm::DeviceSummary> numbered = counted;
    // The place in the list becomes the device part of the UID: entry 5 of maker 0x1234 is
    // 0x123400000005. The low 32 bits of a result give 5 again, and counted.at(5) is the real
    // device.
    for (int i = 0; i < numbered.size(); ++i)
        numbered[i].uid = rdm::Uid{counted.at(i).uid.manufacturer, quint32(i)};
    auto keys = [&counted](const QSet<quint64> &uids) {
        QSet<QPair<quint64, quint16>> out;
        for (const quint64 v : uids)
            if (const int i = int(v & 0xffffffffu); i < counted.size())
                out.insert(keyOf(counted.at(i)));
        return out;
    };
    const QSet<QPair<quint64, quint16>> overlap = keys(rdm::overlapping(numbered));
    const QSet<QPair<quint64, quint16>> shared = keys(rdm::sharing(numbered));
    const bool wasFilling = filling_;
    // Setting a background or a tool tip also raises itemChanged, which must not be read as an
    // edit.
    filling_ = true;
    for (int r = 0; r < devices_.size(); ++r) {
        const QPair<quint64, quint16> key = keyOf(devices_.at(r));
        const bool marked = overlap.contains(key);
        const bool sharing = shared.contains(key);
        for (int c : {kColStart, kColEnd}) {
            QTableWidgetItem *i = ui_->tableDevices->item(r, c);
            if (!i)
                continue;
            // A device that both overlaps and shares is shown as overlapping. The empty brush
            // clears a mark that no longer holds.
            i->setBackground(marked ? QBrush(QColor(255, 170, 170)) : sharing ? QBrush(QColor(190, 215, 255)) : QBrush());
            i->setToolTip(marked    ? QStringLiteral("Overlaps another device's slots")
                          : sharing ? QStringLiteral("shared: a device of the same model and personality has the same slots")
                                    : QString());
        }
    }
    filling_ = wasFilling;
    overlapNote_ = overlap.isEmpty() ? QString()
                                     : QStringLiteral("; %1 device(s) overlap another's slots (marked)").arg(overlap.size());
    if (!shared.isEmpty())
        overlapNote_ += QStringLiteral("; %1 device(s) shared").arg(shared.size());
    // Last, so that on a start address cell the difference from the saved line covers the overlap
    // colour.
    markDifferences();
}

// Paints what the last Compare or Restore found. It only adds marks: old ones vanish because
// fillRow and markOverlaps have reset the cells before.
void DmxLineWindow::markDifferences()
{
    if (!compared_ && restored_.isEmpty())
        return;
    const bool wasFilling = filling_;
    filling_ = true;
    QTableWidget *t = ui_->tableDevices;
    if (compared_) {
        // Worked out anew from all_ each time, so an edit that brings a device back to the saved
        // value also ends its mark.
        const rdm::LineDiff diff = rdm::diffLine(comparedLine_, all_);
        for (const rdm::Difference &x : diff.differences) {
            const int r = rowOf(x.uid, x.subDevice);
            // A hidden sub-device has no row and is passed over; differenceText counts it instead.
            QTableWidgetItem *i = r >= 0 ? t->item(r, columnOf(x.parameter)) : nullptr;
            if (!i)
                continue;
            i->setBackground(kDifferent);
            i->setToolTip(QStringLiteral("saved: %1, on the line: %2").arg(x.fileValue, x.lineValue));
        }
        for (const rdm::DeviceSummary &d : diff.notInFile) {
            const int r = rowOf(d.uid, d.subDevice);
            if (QTableWidgetItem *i = r >= 0 ? t->item(r, kColUid) : nullptr) {
                i->setBackground(kNotInFile);
                i->setToolTip(QStringLiteral("%1: not in the file").arg(d.name()));
            }
        }
    }
    // After the comparison, so on the UID cell the result of a Restore covers the "not in the
    // file" mark.
    for (auto it = restored_.cbegin(); it != restored_.cend(); ++it) {
        const rdm::Uid uid{quint16(it.key().first >> 32), quint32(it.key().first)};
        const int r = rowOf(uid, it.key().second);
        QTableWidgetItem *i = r >= 0 ? t->item(r, kColUid) : nullptr;
        if (!i)
            continue;
        const rdm::Change change = it.value().first;
        // A change whose answer was lost is coloured like a change; its tool tip tells the two
        // apart.
        const bool changed = change == rdm::Change::changed || change == rdm::Change::changedAnswerLost;
        i->setBackground(changed                          ? QBrush(kRestoreChanged)
                         : change == rdm::Change::failed   ? QBrush(kRestoreFailed)
                         : change == rdm::Change::notTried ? QBrush(kRestoreNotTried)
                                                           : QBrush());
        const QString name = it.key().second ? QStringLiteral("%1 sub-device %2").arg(uid.toString()).arg(it.key().second) : uid.toString();
        i->setToolTip(QStringLiteral("%1: restore: %2%3")
                          .arg(name, rdm::changeText(change),
                               it.value().second.isEmpty() ? QString() : QStringLiteral(": %1").arg(it.value().second)));
    }
    filling_ = wasFilling;
}

// Puts the comparison of comparedLine_ with all_ into words. It asks rowOf which devices are
// hidden, so the rows have to be installed before.
QString DmxLineWindow::differenceText() const
{
    const rdm::LineDiff diff = rdm::diffLine(comparedLine_, all_);
    if (diff.same())
        return QStringLiteral("the line is as saved");
    QSet<QPair<quint64, quint16>> devices;
    int hidden = 0;
    for (const rdm::Difference &x : diff.differences) {
        const auto key = qMakePair(x.uid.value(), x.subDevice);
        // Counted at the first difference of each device: a hidden sub-device that differs in two
        // values adds 2 differences, 1 device and 1 hidden.
        if (!devices.contains(key) && rowOf(x.uid, x.subDevice) < 0)
            ++hidden;
        devices.insert(key);
    }
    QString text = QStringLiteral("%1 difference(s) on %2 device(s)").arg(diff.differences.size()).arg(devices.size());
    if (hidden)
        text += QStringLiteral(" (%1 of them sub-devices: tick Sub-devices to see them)").arg(hidden);
    QStringList missing;
    for (const rdm::SavedDevice &s : diff.missing)
        missing << s.name();
    if (!missing.isEmpty())
        text += QStringLiteral("; not on the line: %1").arg(listed(missing));
    if (!diff.notInFile.isEmpty())
        text += QStringLiteral("; %1 device(s) not in the file (marked)").arg(diff.notInFile.size());
    return text;
}

QString DmxLineWindow::backupPath(unsigned universe) { return rdm::newBackupPath(universe); }

void DmxLineWindow::saveLineAs()
{
    // An empty path means the chooser was cancelled, and nothing is written.
    const QString path = g_saveFileHook ? g_saveFileHook()
                                        : QFileDialog::getSaveFileName(this, QStringLiteral("Save the line"), QString(),
                                                                       QLatin1String(kSavedLineFilter));
    if (!path.isEmpty())
        saveLine(path);
}

bool DmxLineWindow::saveLine(const QString &path)
{
    if (all_.isEmpty()) {
        setStatus(QStringLiteral("No line to save: press Discover first"));
        return false;
    }
    QString error;
    // Writes all_, so the sub-devices are passed on even while their rows are hidden, and the
    // values are those of the table; the line is not read again.
    if (!files::writeWhole(path, rdm::writeSavedLine(all_, tableUniverse_).toUtf8(), &error)) {
        error[0] = error[0].toUpper();
        setStatus(error);
        return false;
    }
    int roots = 0;
    int subs = 0;
    QStringList notSaved;
    for (const rdm::DeviceSummary &d : qAsConst(all_)) {
        // A device without a complete summary is named in the status instead of being counted, so
        // the user knows the saved line has a gap.
        if (!d.complete)
            notSaved << d.name();
        else
            ++(d.subDevice ? subs : roots);
    }
    QString text = QStringLiteral("%1 device(s) with %2 sub-device(s) of universe %3 saved to %4").arg(roots).arg(subs).arg(tableUniverse_).arg(path);
    if (!notSaved.isEmpty())
        text += QStringLiteral("; not saved, %1 device(s) not answering: %2").arg(notSaved.size()).arg(listed(notSaved));
    setStatus(text);
    return true;
}

// The shared start of Compare and Restore. Only on true are the file read without problems and the
// line ready; on false the caller just returns. Apart from a missing table or a cancelled chooser,
// the status then tells the reason.
bool DmxLineWindow::openSavedLine(const QString &title, QString *chosen, QList<rdm::SavedDevice> *saved)
{
    if (all_.isEmpty())
        return false;
    const QString path = Messages::openFileName(this, title, QLatin1String(kOpenSavedLineFilter));
    if (path.isEmpty())
        return false;
    *chosen = path;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        setStatus(QStringLiteral("Cannot read %1: %2; nothing was sent").arg(path, f.errorString()));
        return false;
    }
    // Checked before the file is read into memory. The limit is given in bytes, and shifting it by
    // 20 bits gives the 64 MB of the message.
    if (f.size() > kMaxSavedLineBytes) {
        setStatus(QStringLiteral("%1 is not a saved line: larger than %2 MB; nothing was sent").arg(path).arg(kMaxSavedLineBytes >> 20));
        return false;
    }
    QList<rdm::PlanProblem> problems;
    *saved = rdm::readSavedLine(QString::fromUtf8(f.readAll()), &problems);
    // One problem refuses the whole file, so nothing is compared with or restored from a part of
    // it.
    if (!problems.isEmpty()) {
        setStatus(QStringLiteral("%1 is not a saved line (%2 problem(s)): %3; nothing was sent")
                      .arg(path)
                      .arg(problems.size())
                      .arg(problemsText(problems)));
        return false;
    }
    // Asked last, since it may reconnect and clear the table, which a bad file should not cause.
    return lineReady();
}

void DmxLineWindow::compareWithFile()
{
    QString path;
    QList<rdm::SavedDevice> saved;
    if (!openSavedLine(QStringLiteral("Compare the line with a saved line"), &path, &saved))
        return;
    // The line as it is now, not as it was when the table was found.
    const unsigned u = tableUniverse_;
    setStatus(QStringLiteral("Reading universe %1 again to compare it with %2...").arg(u).arg(path));
    scanWithProgress(u, rdm::Discovery::full, false, QStringLiteral("Compare"), QString(),
                     [this, u, path, saved](const QList<rdm::DeviceSummary> &found, const PersonalityTexts &texts) {
                         // The marks are set up before installTable, which paints them.
                         // differenceText comes after it, as it needs the new devices and rows.
                         restored_.clear();
                         compared_ = true;
                         comparedLine_ = saved;
                         comparedFile_ = path;
                         installTable(u, found, texts);
                         setLineStatus(QStringLiteral("Compared with %1: %2").arg(path, differenceText()));
                     });
}

void DmxLineWindow::restoreFromFile()
{
    QString path;
    QList<rdm::SavedDevice> saved;
    if (!openSavedLine(QStringLiteral("Restore the line from a saved line"), &path, &saved))
        return;
    // Planned against the line as it is now: a device already as saved gets no SET.
    const unsigned u = tableUniverse_;
    setStatus(QStringLiteral("Reading universe %1 again before restoring it from %2...").arg(u).arg(path));
    // A full discovery, so the plan also knows of devices added or taken away since the last scan.
    // If the scan does not finish, askRestore is not reached and no SET goes out.
    scanWithProgress(u, rdm::Discovery::full, false, QStringLiteral("Restore"), QStringLiteral("; nothing was sent"),
                     [this, u, path, saved](const QList<rdm::DeviceSummary> &found, const PersonalityTexts &texts) {
                         restored_.clear();
                         // The old comparison is dropped for the repaint; askRestore puts the new
                         // one in its place.
                         compared_ = false;
                         installTable(u, found, texts);
                         askRestore(path, saved);
                     });
}

void DmxLineWindow::askRestore(const QString &path, const QList<rdm::SavedDevice> &saved)
{
    // Called from the scan's answer, so all_ is the line as just read. The method can end without
    // sending: on problems in the plan, on nothing to set, on a refusal, or when the backup cannot
    // be written.
    const rdm::RestorePlan plan = rdm::planRestore(saved, all_);
    // What differs stays marked while the question is asked, and after a refusal.
    compared_ = true;
    comparedLine_ = saved;
    comparedFile_ = path;
    // No device changed here; this repaints the marks for the comparison just stored and renews
    // the note before the status is set.
    markOverlaps();
    if (!plan.problems.isEmpty()) {
        setLineStatus(QStringLiteral("Restore from %1 refused (%2 problem(s)), nothing was sent: %3")
                          .arg(path)
                          .arg(plan.problems.size())
                          .arg(problemsText(plan.problems)));
        return;
    }
    QList<rdm::RowChange> rows;
    QStringList sets;
    for (const rdm::PlanRow &row : plan.rows) {
        // The row change pairs the wanted values with what the device has now. The pointer from
        // findDevice is used within this call only, while all_ is unchanged.
        rows << rdm::rowChange(row, findDevice(all_, row.uid, row.subDevice));
        // Only parameters that differ become a SET, so the number in the question is the number of
        // needed changes and not of saved values.
        for (const rdm::ParamChange &p : rows.last().params)
            if (p.needed)
                sets << QStringLiteral("%1\t%2\t%3\t%4").arg(row.uid.toString()).arg(row.subDevice).arg(p.words(), p.value.toString());
    }
    QStringList missing;
    for (const rdm::SavedDevice &s : plan.missing)
        missing << s.name();
    QStringList extra;
    for (const rdm::DeviceSummary &d : plan.notInFile)
        extra << d.name();
    QString notes;
    if (!missing.isEmpty())
        notes += QStringLiteral("; not on the line, not restored: %1").arg(listed(missing));
    if (!extra.isEmpty())
        notes += QStringLiteral("; not in the file, left as they are: %1").arg(listed(extra));
    QStringList software;
    for (const rdm::Difference &x : plan.notRestorable)
        software << x.name();
    if (!software.isEmpty())
        notes += QStringLiteral("; software version not restorable, left as it is: %1").arg(listed(software));
    // The notes still go into the status: a line that needs no SET can have devices missing or
    // extra ones.
    if (sets.isEmpty()) {
        setLineStatus(QStringLiteral("Restore from %1: nothing to set, every device on the line is as saved%2").arg(path, notes));
        return;
    }
    // Fixed before the question, so the file named there is the file written after it.
    const QString backup = backupPath(tableUniverse_);
    QString text = QStringLiteral("Restore universe %1 from %2?\n\n%3 SET(s) are sent, each read back:\n"
                                  "UID\tsub-device\tparameter\tvalue\n%4")
                       .arg(tableUniverse_)
                       .arg(path)
                       .arg(sets.size())
                       .arg(sets.mid(0, kListedSets).join(QLatin1Char('\n')));
    // With 55 SETs the question lists 40 and adds "... and 15 more", so the box stays a size that
    // can be read.
    if (sets.size() > kListedSets)
        text += QStringLiteral("\n... and %1 more").arg(sets.size() - kListedSets);
    if (!missing.isEmpty())
        text += QStringLiteral("\n\nNot on the line, not restored: %1").arg(listed(missing));
    if (!extra.isEmpty())
        text += QStringLiteral("\n\nNot in the file, left as they are: %1").arg(listed(extra));
    if (!software.isEmpty())
        text += QStringLiteral("\n\nSoftware version not restorable, left as it is: %1").arg(listed(software));
    text += QStringLiteral("\n\nThe line as it is now is saved to %1 first.").arg(backup);
    Messages::Request question;
    question.kind = Messages::Kind::Question;
    question.title = QStringLiteral("Restore the line");
    question.text = text;
    question.parent = this;
    // Return or a hasty click must not change a whole line, so No is the default.
    question.defaultButton = QMessageBox::No;
    if (Messages::show(question) != QMessageBox::Yes) {
        setLineStatus(QStringLiteral("Restore from %1 not done: nothing was sent").arg(path));
        return;
    }
    // The table may have gone while the question was open.
    if (all_.isEmpty() || !lineReady()) {
        setStatus(QStringLiteral("Restore from %1 not done: the table is gone; nothing was sent").arg(path));
        return;
    }
    QString error;
    QDir().mkpath(QFileInfo(backup).absolutePath());
    // The backup comes before the first SET, and a failure ends the Restore: without the file
    // there would be no way back to the present state.
    if (!files::writeWhole(backup, rdm::writeSavedLine(all_, tableUniverse_).toUtf8(), &error)) {
        setLineStatus(QStringLiteral("Restore from %1 not done: cannot save the line before changing it (%2); nothing was sent").arg(path, error));
        return;
    }
    runRestore(path, saved, rows, backup);
}

// Applies the rows one by one in a cancellable job, reads the line again and reports both. The
// caller has saved the backup and checked the line before.
void DmxLineWindow::runRestore(const QString &path, const QList<rdm::SavedDevice> &saved, const QList<rdm::RowChange> &rows,
                               const QString &backup)
{
    const unsigned u = tableUniverse_;
    ui_->progressBar->setRange(0, rows.size());
    ui_->progressBar->setValue(0);
    setStatus(QStringLiteral("Restoring %1 device(s) on universe %2 from %3...").arg(rows.size()).arg(u).arg(path));
    runJob([this, u, rows, path, saved, backup](const Job &j) {
        // A copy of its own, in which applyRowChange notes the result of each row; the whole list
        // then goes back to the GUI thread at once.
        QList<rdm::RowChange> done = rows;
        int sets = 0;
        QString stopped;
        int reached = 0;
        for (; reached < done.size(); ++reached) {
            if (g_stepHook)
                g_stepHook(reached);
            // Looked at before each device, so a device already begun is finished.
            if (j.cancelled()) {
                stopped = QStringLiteral("cancelled");
                break;
            }
            const bool lineLeft = rdm::applyRowChange(*j.line(), u, &done[reached], &sets);
            j.post([this, i = reached] { ui_->progressBar->setValue(i + 1); });
            if (!lineLeft) {
                stopped = QStringLiteral("olad lost");
                // The row during which olad went away was tried, so it counts. Lost on the third
                // of five rows, reached goes from 2 to 3 and the status says "after 3 of 5";
                // cancelled before the third it stays 2.
                ++reached;
                break;
            }
        }
        // Rows that were not begun get the reason for the stop. The row that was under way lies
        // before reached and keeps what applyRowChange noted.
        for (int i = reached; i < done.size(); ++i)
            if (done.at(i).change == rdm::Change::notTried)
                done[i].reason = stopped;
        // The line as it is now, also after a Cancel (only the window's end stops it).
        LineScan scan;
        // Without olad a scan could only fail, so its result is filled in instead.
        if (stopped == QLatin1String("olad lost"))
            scan.outcome = rdm::Outcome::unreachable;
        else
            scan = scanLine(*j.line(), u, rdm::Discovery::full, false, [&j] { return j.windowClosed(); });
        j.post([this, done, scan, u, path, saved, backup, stopped, reached, sets] {
            // Rebuilt in full, so the marks of an earlier Restore do not mix with this one.
            restored_.clear();
            QMap<rdm::Change, int> counts;
            QStringList failed;
            for (const rdm::RowChange &row : done) {
                restored_.insert(qMakePair(row.row.uid.value(), row.row.subDevice), qMakePair(row.change, row.reason));
                counts[row.change] += 1;
                if (row.change == rdm::Change::failed)
                    failed << QStringLiteral("%1 (%2)").arg(row.name(), row.reason);
            }
            compared_ = true;
            comparedLine_ = saved;
            comparedFile_ = path;
            // With no new scan the rows keep their old values, but they are still painted again to
            // show the result of each device.
            if (scan.complete())
                installTable(u, scan.found, scan.texts);
            else
                fillTable();
            QStringList parts;
            // These counts are listed even when 0, so the user sees that none failed. A lost
            // answer is rare enough to be named only when it happened.
            for (const rdm::Change c : {rdm::Change::changed, rdm::Change::changedAnswerLost, rdm::Change::unchanged,
                                        rdm::Change::failed, rdm::Change::notTried})
                if (c != rdm::Change::changedAnswerLost || counts.value(c))
                    parts << QStringLiteral("%1 %2").arg(counts.value(c)).arg(rdm::changeText(c));
            QString text = QStringLiteral("Restore from %1: %2 (%3 SET(s) sent)").arg(path, parts.join(QStringLiteral(", "))).arg(sets);
            if (!failed.isEmpty())
                text += QStringLiteral("; failed: %1").arg(listed(failed, 5));
            if (!stopped.isEmpty())
                text += QStringLiteral("; %1 after %2 of %3 device(s)").arg(stopped).arg(reached).arg(done.size());
            text += QStringLiteral("; the line as it was is saved to %1").arg(backup);
            text += scan.complete() ? QStringLiteral("; now %1").arg(differenceText())
                                    : QStringLiteral("; the table was not read again (%1): press Discover")
                                          .arg(scan.outcome != rdm::Outcome::ok ? rdm::outcomeText(scan.outcome)
                                               : scan.lost ? QStringLiteral("olad lost")
                                                           : QStringLiteral("window closed"));
            // After installTable or fillTable, which have renewed the overlap note this adds.
            setLineStatus(text);
        });
    }, true);
}

// Turns a change of a cell into one SET. An unchanged value sends nothing; a refused one gets its
// old row back; any other is set and read back in a job, and the row then shows what the device
// holds.
void DmxLineWindow::onItemChanged(QTableWidgetItem *changed)
{
    // The fill and mark methods raise this signal too, and filling_ tells their changes from the
    // user's.
    if (filling_ || !connected_ || !worker_)
        return;
    const int r = changed->row();
    if (r < 0 || r >= devices_.size() || !devices_.at(r).complete)
        return;
    // A copy, because the overlap question in refuseSlots runs an event loop in which devices_ can
    // be replaced.
    const rdm::DeviceSummary d = devices_.at(r);
    rdm::ParamId id;
    QVariantMap values;
    switch (changed->column()) {
    case kColLabel:
        if (changed->text() == d.label || d.subDevice)
            return;
        id = rdm::ParamId::deviceLabel;
        values.insert(QStringLiteral("label"), changed->text());
        break;
    case kColPersonality:
        if (changed->data(Qt::EditRole).toInt() == d.personality)
            return;
        id = rdm::ParamId::dmxPersonality;
        values.insert(QStringLiteral("personality"), changed->data(Qt::EditRole).toInt());
        // The device keeps its start address, but the new personality may need more slots, so the
        // range is checked before anything is sent.
        if (const QString why = refuseSlots(d, d.startAddress, changed->data(Qt::EditRole).toInt()); !why.isEmpty()) {
            restoreRow(d.uid, d.subDevice);
            setLineStatus(QStringLiteral("%1: personality not set: %2").arg(d.name(), why));
            return;
        }
        break;
    case kColStart:
        if (changed->data(Qt::EditRole).toInt() == d.startAddress)
            return;
        id = rdm::ParamId::dmxStartAddress;
        values.insert(QStringLiteral("start_address"), changed->data(Qt::EditRole).toInt());
        // The same check with the address new and the personality kept.
        if (const QString why = refuseSlots(d, changed->data(Qt::EditRole).toInt(), d.personality); !why.isEmpty()) {
            restoreRow(d.uid, d.subDevice);
            setLineStatus(QStringLiteral("%1: start address not set: %2").arg(d.name(), why));
            return;
        }
        break;
    case kColIdentify:
        if (d.subDevice)
            return;
        id = rdm::ParamId::identifyDevice;
        values.insert(QStringLiteral("identify"), changed->checkState() == Qt::Checked ? 1 : 0);
        break;
    default:
        return;
    }
    // The universe the table was found on, which is where this device is.
    const unsigned u = tableUniverse_;
    const QString words = QString::fromLatin1(rdm::param(id).words);
    // Whatever was asked to identify is switched off at close, even when its
    // answer has not come back yet.
    if (id == rdm::ParamId::identifyDevice && values.value(QStringLiteral("identify")).toInt())
        identifying_.insert(d.uid.value());
    setStatus(QStringLiteral("%1: setting the %2...").arg(d.name(), words));
    runJob([this, u, d, id, values, words](const Job &j) {
        rdm::Line &line = *j.line();
        const rdm::Reply r = rdm::setAndReadBack(line, u, d.uid, d.subDevice, id, values);
        // A new personality changes footprint and perhaps the address: the row is read again.
        rdm::DeviceSummary now = d;
        QMap<int, QString> texts;
        // Identify changes nothing that the summary holds, so that reading is saved.
        if (r.ok() && id != rdm::ParamId::identifyDevice) {
            now = d.subDevice ? rdm::readSubDevice(line, u, d, d.subDevice) : rdm::readSummary(line, u, d.uid);
            texts = readPersonalities(line, u, &now);
        }
        j.post([this, d, id, values, r, now, texts, words] {
            if (id == rdm::ParamId::identifyDevice) {
                // Four cases: on and accepted stays noted, off and accepted is removed, on and
                // refused is removed, off and refused stays noted, since the device may still be
                // identifying.
                if (r.ok() != bool(values.value(QStringLiteral("identify")).toInt()))
                    identifying_.remove(d.uid.value());   // off, or on refused
            } else if (now.complete && rowOf(d.uid, d.subDevice) >= 0) {
                personalityTexts_.insert(keyOf(now), texts);
            }
            if (rowOf(d.uid, d.subDevice) >= 0)
                storeDevice(now.complete ? now : d);   // the read-back value, or the device's own again after a failure
            // storeDevice put new items into the row, and a new address or footprint can change
            // the marks of other rows as well.
            markOverlaps();
            setLineStatus(r.ok() ? QStringLiteral("%1: %2 set and read back").arg(d.name(), words)
                                 : QStringLiteral("%1: %2 not set: %3").arg(d.name(), words, r.text()));
        });
    });
}

void DmxLineWindow::restoreRow(const rdm::Uid &uid, quint16 subDevice)
{
    // Not inside the item's own change signal: the item is replaced.
    QMetaObject::invokeMethod(this, [this, uid, subDevice] {
        // The row is looked up again when the call runs, since the table may have been filled anew
        // or emptied in between.
        if (const int row = rowOf(uid, subDevice); row >= 0) {
            fillRow(row);
            markOverlaps();
        }
    }, Qt::QueuedConnection);
}

// Returns why an edit must not be sent, or an empty text when it may. An unknown personality or a
// bad range is refused outright; for an overlap the user is asked. It may therefore open a
// question and must run on the GUI thread.
QString DmxLineWindow::refuseSlots(const rdm::DeviceSummary &d, int start, int personality)
{
    int footprint = d.footprint;
    // The check uses the footprint the device would have after the edit. A device at 10 going from
    // 4 slots to 8 is checked for 10..17, not 10..13.
    if (personality != d.personality) {
        if (personality < 1 || personality > d.personalityCount)
            return QStringLiteral("personality %1 unknown (the device has 1..%2)").arg(personality).arg(d.personalityCount);
        if (!d.personalityFootprints.contains(personality))
            return QStringLiteral("footprint of personality %1 unknown").arg(personality);
        footprint = d.personalityFootprints.value(personality);
    }
    // A personality edit keeps the address. If that address is outside 1..512 the device takes no
    // slots yet, and the edit is let through; an address edit with the same value goes on to
    // addressProblem.
    const bool isAddress = start != d.startAddress;
    // A device without a start address (footprint 0) has no slots to check.
    if (footprint <= 0 || (!isAddress && (start < 1 || start > rdm::kDmxSlots)))
        return QString();
    if (const QString why = rdm::addressProblem(start, footprint); !why.isEmpty())
        return why;
    // Sub-devices have slots of their own: they count too.
    const rdm::EditCheck check = rdm::checkEdit(all_, d.uid, d.subDevice, start, footprint, personality);
    if (check.overlaps.isEmpty())
        return QString();
    const QString question = QStringLiteral("%1.\n\nSet it anyway?").arg(check.overlaps.join(QStringLiteral(";\n")));
    const bool yes = g_confirmHook ? g_confirmHook(question)
                                   : QMessageBox::question(this, QStringLiteral("Overlapping slots"), question,
                                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                                         == QMessageBox::Yes;
    // After a No the overlaps themselves are the reason, which the caller puts into its status.
    return yes ? QString() : check.overlaps.join(QStringLiteral("; "));
}

// Next and Previous: selects the neighbouring row and makes its device the one that identifies. It
// does nothing while jobs run, so quick presses do not pile up requests.
void DmxLineWindow::walk(int step)
{
    if (devices_.isEmpty() || jobs_ > 0)
        return;
    QTableWidget *t = ui_->tableDevices;
    const int current = t->currentRow();
    // With no row selected, Next begins at the first and Previous at the last. At the ends it
    // stays put: of three rows, Next from row 2 gives 3, which is held to 2.
    const int row = current < 0 ? (step > 0 ? 0 : devices_.size() - 1) : qBound(0, current + step, devices_.size() - 1);
    t->setCurrentCell(row, kColUid);
    t->selectRow(row);
    identifyOnly(row);
}

// Leaves the device of this row identifying and switches off the others this window had switched
// on. row must be valid in devices_.
void DmxLineWindow::identifyOnly(int row)
{
    if (!lineReady())
        return;
    // A sub-device is found by its device's identify.
    const rdm::DeviceSummary d = devices_.at(row);
    const quint64 target = d.uid.value();
    // If A and B identify and the walk comes to B, off is A and on is false: one request goes out
    // for A and none for B.
    QSet<quint64> off = identifying_;
    off.remove(target);
    const bool on = !identifying_.contains(target);
    if (off.isEmpty() && !on) {
        setLineStatus(QStringLiteral("%1: identifying").arg(d.uid.toString()));
        return;
    }
    const unsigned u = tableUniverse_;
    identifying_.insert(target);   // switched off at close even before the answer comes
    setStatus(QStringLiteral("%1: identifying...").arg(d.uid.toString()));
    runJob([this, u, target, off, on, uid = d.uid](const Job &j) {
        rdm::Line &line = *j.line();
        QSet<quint64> stillOn;
        // The others are switched off before the target is switched on, so two fixtures do not
        // identify at once unless one of them refuses.
        for (const quint64 v : off) {
            const rdm::Reply r = line.call(identifyRequest(u, v, false));
            if (!r.ok())
                stillOn.insert(v);
        }
        rdm::Reply r;
        // Stands for "nothing to do" when the target identifies already; the answer below then
        // treats it as a success.
        r.outcome = rdm::Outcome::ok;
        if (on)
            r = rdm::setAndReadBack(line, u, uid, 0, rdm::ParamId::identifyDevice, {{QStringLiteral("identify"), 1}});
        j.post([this, target, off, stillOn, r, uid] {
            // A device that did not switch off stays in identifying_, so the next step of the walk
            // or the close tries again.
            for (const quint64 v : off)
                if (!stillOn.contains(v))
                    identifying_.remove(v);
            if (!r.ok())
                identifying_.remove(target);
            // Root rows hold the Identify boxes. They are refilled to show the new state, and
            // markOverlaps then puts their marks back.
            for (int i = 0; i < devices_.size(); ++i)
                if (devices_.at(i).subDevice == 0)
                    fillRow(i);
            markOverlaps();
            QString text = r.ok() ? QStringLiteral("%1: identifying").arg(uid.toString())
                                  : QStringLiteral("%1: identify not set: %2").arg(uid.toString(), r.text());
            if (!stillOn.isEmpty())
                text += QStringLiteral("; %1 device(s) did not switch Identify off").arg(stillOn.size());
            setLineStatus(text);
        });
    });
}

// Plans new start addresses for the root devices, from the table as it stands and the start in the
// spin box, and shows them. Nothing is sent from here; that is left to applyPlan.
void DmxLineWindow::autoAddress()
{
    const QList<rdm::DeviceSummary> rootList = roots();
    const QList<rdm::PlanRow> rows = rdm::buildPlan(rootList, ui_->spinStart->value());
    const QList<rdm::PlanProblem> problems = rdm::checkPlan(rows, rootList);
    if (rows.isEmpty()) {
        setStatus(QStringLiteral("No device with slots to address"));
        return;
    }
    // A plan that does not fit is refused as a whole, so no part of the line is moved.
    if (!problems.isEmpty()) {
        QStringList texts;
        for (const auto &p : problems)
            texts << p.text;
        setStatus(QStringLiteral("The line does not fit from address %1: %2").arg(ui_->spinStart->value()).arg(texts.join(QStringLiteral("; "))));
        return;
    }
    // The plan is shown before anything is sent.
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("dialogPlan"));
    dialog->setWindowTitle(QStringLiteral("Auto-address"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("%1 device(s) get these start addresses (UID order, no gaps):").arg(rows.size()), dialog));
    auto *table = new QTableWidget(rows.size(), 5, dialog);
    table->setObjectName(QStringLiteral("tablePlan"));
    table->setHorizontalHeaderLabels({QStringLiteral("UID"), QStringLiteral("Label"), QStringLiteral("Now"),
                                      QStringLiteral("New start"), QStringLiteral("New end")});
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < rows.size(); ++i) {
        const auto it = std::find_if(rootList.begin(), rootList.end(), [&](const rdm::DeviceSummary &s) { return s.uid == rows.at(i).uid; });
        const rdm::DeviceSummary &d = *it;
        table->setItem(i, 0, item(d.uid.toString()));
        table->setItem(i, 1, item(d.label));
        table->setItem(i, 2, item(hasSlots(d) ? QStringLiteral("%1-%2").arg(d.startAddress).arg(d.lastAddress()) : QStringLiteral("-")));
        table->setItem(i, 3, number(rows.at(i).address, false));
        // The start slot is counted, so address 10 with footprint 4 ends at 13.
        table->setItem(i, 4, number(rows.at(i).address + d.footprint - 1, false));
    }
    table->resizeColumnsToContents();
    layout->addWidget(table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The rows are captured by value, so what gets applied is the plan that was shown. Only Apply
    // accepts the dialog; Cancel or closing it leads nowhere.
    connect(dialog, &QDialog::accepted, this, [this, rows] { applyPlan(rows); });
    dialog->resize(620, 420);
    // Lets clearTable close the preview when its devices go.
    planDialog_ = dialog;
    // Does not wait: the window goes on handling answers while the preview is open.
    dialog->open();
}

void DmxLineWindow::applyPlan(const QList<rdm::PlanRow> &rows)
{
    // lineReady comes first because it may reconnect and clear the table; the second test then
    // catches an empty one.
    if (!lineReady() || all_.isEmpty())
        return;
    const unsigned u = tableUniverse_;
    ui_->progressBar->setRange(0, rows.size());
    ui_->progressBar->setValue(0);
    setStatus(QStringLiteral("Addressing %1 device(s) on universe %2...").arg(rows.size()).arg(u));
    runJob([this, u, rows](const Job &j) {
        rdm::Line &line = *j.line();
        QStringList failed;
        int tried = 0;
        // Declared outside the loop, since after a cancel it tells how many rows were tried. A row
        // that fails does not stop the ones after it.
        for (; tried < rows.size(); ++tried) {
            if (g_stepHook)
                g_stepHook(tried);
            if (j.cancelled())
                break;
            const rdm::PlanRow row = rows.at(tried);
            const rdm::Reply r = rdm::applyRow(line, u, row);
            if (!r.ok())
                failed << QStringLiteral("%1 (%2)").arg(row.uid.toString(), r.text());
            // i, row and ok are copies, because the loop is already further on when this runs.
            j.post([this, i = tried, row, ok = r.ok()] {
                ui_->progressBar->setValue(i + 1);
                if (!ok)
                    return;
                // Only the start address changes, so it is written into both lists without reading
                // the device again; a failed row keeps its old address in the table.
                for (rdm::DeviceSummary &s : all_)
                    if (s.is(row.uid, 0))
                        s.startAddress = row.address;
                if (const int at = rowOf(row.uid); at >= 0) {
                    devices_[at].startAddress = row.address;
                    fillRow(at);
                }
            });
        }
        j.post([this, failed, tried, n = rows.size()] {
            // Once at the end instead of after each row: halfway through, new and old addresses
            // would overlap for a moment. It also gives back the marks that fillRow dropped.
            markOverlaps();
            // Of 10 rows, cancelled after 4 with 1 failure: 3 addressed, 6 not tried, 1 failed.
            const int addressed = tried - failed.size();
            if (tried < n) {
                QString text = QStringLiteral("%1 of %2 device(s) addressed; cancelled: %3 not tried").arg(addressed).arg(n).arg(n - tried);
                if (!failed.isEmpty())
                    text += QStringLiteral("; %1 failed: %2").arg(failed.size()).arg(failed.join(QStringLiteral(", ")));
                setLineStatus(text);
                return;
            }
            setLineStatus(failed.isEmpty() ? QStringLiteral("%1 device(s) addressed and read back").arg(n)
                                           : QStringLiteral("%1 of %2 device(s) failed: %3").arg(failed.size()).arg(n).arg(failed.join(QStringLiteral(", "))));
        });
    }, true);
}

bool DmxLineWindow::exportCsv(const QString &path)
{
    QString error;
    // Writes devices_, the rows shown, so sub-devices are exported only while Sub-devices is
    // ticked; saveLine takes all_ instead.
    if (!files::writeWhole(path, rdm::writeLineCsv(devices_).toUtf8(), &error)) {
        error[0] = error[0].toUpper();
        setStatus(error);
        return false;
    }
    setStatus(QStringLiteral("%1 device(s) written to %2").arg(devices_.size()).arg(path));
    return true;
}

void DmxLineWindow::closeEvent(QCloseEvent *event)
{
    // What runs stops after its request; Identify is switched off again for
    // every device this window switched on, after it. Nothing is waited for.
    closed_->store(true);
    if (cancel_)
        cancel_->store(true);
    // After the flags are set, so the job under way ends early and this one follows it on the same
    // thread. The destructor then retires the worker, which still runs it.
    identifyOffAll();
    event->accept();
}
