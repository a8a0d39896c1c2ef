/*
 * Runs the main window through which a driver is read and programmed over a serial adapter. The
 * port watcher's signal leads to Slot_CheckUSBConnection(), which opens and probes the ports in
 * turn, keeps the one that answers in CurrentSerial and sets the controls to match. A button
 * operation then goes through beginOperation(), one or more step() calls on that port and
 * endOperation(); a lost port goes to lostConnection() instead, which disables the controls and
 * closes it. Programming the output current is spread over timer pauses, its position kept in
 * currentChain_ and currentAt_. The fields are also loaded from and saved to a profile file.
 */
#include "mainwindow.h"

#include "focuskeeper.h"

#include "addonfunctions.h"
#include "dmxline/dmxlinewindow.h"
#include "firmwareupdate.h"
#include "detection.h"
#include "link.h"
#include "shownvalues.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <QProcess>
#include <QSerialPort>
#include <QThread>
#include <QTimer>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace {

// Draws a label's text elided in the middle when it is wider than the label
// (a long profile path keeps its start and its file name), with the whole
// text as the tooltip then. The label's text itself stays whole.
class MiddleElider : public QObject
{
public:
    // The label is the parent, so the elider goes with it and label_ stays valid as long as the
    // filter can be called.
    explicit MiddleElider(QLabel *label) : QObject(label), label_(label) { label->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != label_ || event->type() != QEvent::Paint)
            return QObject::eventFilter(watched, event);
        // Worked out at each paint, so a new text or a new width needs no further notice.
        const QRect area = label_->contentsRect();
        const QString text = label_->text();
        const QString shown = label_->fontMetrics().elidedText(text, Qt::ElideMiddle, area.width());
        const QString tip = shown == text ? QString() : text;
        // Set only on a change: setToolTip() sends the label an event each time it is called.
        if (label_->toolTip() != tip)
            label_->setToolTip(tip);
        QPainter painter(label_);
        label_->style()->drawItemText(&painter, area, int(label_->alignment()), label_->palette(), label_->isEnabled(),
                                      shown, label_->foregroundRole());
        // The paint event ends here; passed on, QLabel would draw the whole text over the elided
        // one.
        return true;
    }

private:
    QLabel *label_;
};

}  // namespace

using driver::Outcome;

// The images live in a static library: register them before the form needs them.
static void initImages()
{
    // The macro declares a function of the global namespace, so it has to stand in a function
    // outside any namespace.
    Q_INIT_RESOURCE(icon_rc);
}

// The order matters: the form must exist before the widgets are touched, and dirConfigFile must be
// set before ConfigUI(), which loads the profile from it. SignalAndSlot() comes after that first
// load, so the values it puts into the fields call no handler.
MainWindow::MainWindow(std::function<QStringList()> listPorts, QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      CurrentSerial(std::make_shared<QSerialPort>()),
      CMDCheckTool(driver::toolCheckStep()),
      CMDCheckNewFeature(driver::addonProbeStep())
{
    initImages();
    ui->setupUi(this);
    // A second line under the status: what the program changed in a value
    // typed (a current or trigger point held within the driver's range).
    labelNote_ = new QLabel(this);
    labelNote_->setObjectName(QStringLiteral("labelNote"));
    labelNote_->setFont(QFont(QStringLiteral("Arial"), 9));
    labelNote_->setStyleSheet(QStringLiteral("color: rgb(90, 90, 90);"));
    {
        // The place of the status label is noted before it is taken out, so that the column
        // holding both lines goes back to the same spot.
        const int at = ui->horizontalLayoutStatus->indexOf(ui->labelMsgStatus);
        ui->horizontalLayoutStatus->removeWidget(ui->labelMsgStatus);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(0);
        lines->addWidget(ui->labelMsgStatus);
        lines->addWidget(labelNote_);
        ui->horizontalLayoutStatus->insertLayout(at, lines);
    }
    labelNote_->hide();
    // The status line gives way to the buttons beside it: a long text is
    // elided in the middle, never their captions.
    for (QLabel *line : {ui->labelMsgStatus, labelNote_}) {
        line->setMinimumWidth(1);   // below its text's width: the layout may narrow it
        new MiddleElider(line);
    }
    // The minimum is taken from the caption's own size, so a narrow window squeezes the status
    // line and not these two. A wider minimum set in the form is kept.
    for (QPushButton *b : {ui->btnAddonFunctions, ui->btnConfig})
        b->setMinimumWidth(qMax(b->minimumWidth(), b->sizeHint().width()));

    CurrentProgramTimer = new QTimer(this);
    CurrentProgramTimer->setSingleShot(true);
    CurrentProgramTimer->setTimerType(Qt::PreciseTimer);
    // One timer serves every pause of the chain; which handler comes next is in currentNextStep_.
    // Null there means that nothing is to follow.
    connect(CurrentProgramTimer, &QTimer::timeout, this, [this] {
        if (currentNextStep_)
            (this->*currentNextStep_)();
    });

    // The profile belongs to the directory the program was started in, not the one it is installed
    // in. The path is fixed here, so a later change of the working directory does not move it.
    dirConfigFile = QDir::currentPath() + QDir::separator() + QStringLiteral("Profile") + QDir::separator()
        + QStringLiteral("config.ini");

    PortThread = new driver::PortWatcher(std::move(listPorts));
    // Queued, so the slot runs from this window's event loop, where widgets may be touched, and
    // not before the constructor has returned, although the watcher is started ahead of
    // ConfigUI().
    connect(PortThread, &driver::PortWatcher::changed, this, &MainWindow::Slot_CheckUSBConnection,
            Qt::QueuedConnection);
    PortThread->start();

    ConfigUI(false);
    SignalAndSlot();
    // Needs no member: the window is its parent and deletes it.
    new FocusKeeper(this);
}

MainWindow::~MainWindow()
{
    // After closeEvent() the pointer is null and this does nothing; it counts when the window is
    // destroyed without having been closed.
    delete PortThread;   // stops the watcher
}

void MainWindow::SignalAndSlot()
{
    connect(ui->cbPersonality, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::FuncPersonalityChange);
    connect(ui->btnWritePersonality, &QPushButton::released, this, &MainWindow::FuncWriteMode);
    connect(ui->btnReadPersonality, &QPushButton::released, this, &MainWindow::FuncReadPersonality);
    connect(ui->btnWriteRDMFeature, &QPushButton::released, this, &MainWindow::FuncWriteDefaultLevel);
    connect(ui->btnReadRDMFeature, &QPushButton::released, this, &MainWindow::FuncReadRDMDefaultLevel);
    connect(ui->btnWriteRDMAddr, &QPushButton::released, this, &MainWindow::FuncWriteRDMAddr);
    connect(ui->btnReadRDMAddr, &QPushButton::released, this, &MainWindow::FuncReadRDMAddr);
    connect(ui->btnCurrentPrgramming, &QPushButton::released, this, &MainWindow::FuncCurrentProgram);
    connect(ui->btnCurrentPrgrammingRead, &QPushButton::released, this, &MainWindow::FuncReadCurrentProgram);
    connect(ui->btnOTP, &QPushButton::released, this, &MainWindow::FuncOTPWrite);
    connect(ui->btnOTPRead, &QPushButton::released, this, &MainWindow::FuncOTPRead);
    // sliderMoved reports the user's dragging, and valueChanged each change of the spin box, by
    // hand or by code. The two slots compare before they set, so the pair comes to rest after one
    // round.
    connect(ui->horizontalSliderLevel, &QSlider::sliderMoved, this, &MainWindow::Slot_SliderLevelChanged);
    connect(ui->spinDimminglevel, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &MainWindow::Slot_SpinLevelChanged);
    connect(ui->btnDimming, &QPushButton::released, this, &MainWindow::FuncDimming);
    connect(ui->btnAddonFunctions, &QPushButton::released, this, &MainWindow::FuncAddon);
    connect(ui->btnConfig, &QPushButton::released, this, &MainWindow::FuncFirmwareUpdate);
    // FuncActionLoad() returns without a word when the file is missing, so the outcome is worked
    // out here, the missing file first: ParaConfig may then still belong to an earlier load.
    connect(ui->actionLoad, &QAction::triggered, this, [this] {
        FuncActionLoad();
        // Said only for the toolbar's Load; the loads of a change of state keep
        // the state's text.
        if (!QFile::exists(dirConfigFile))
            ui->labelMsgStatus->setText(QStringLiteral("No profile at ") + QDir::toNativeSeparators(dirConfigFile));
        else if (ParaConfig && ParaConfig->status() != QSettings::NoError)
            ui->labelMsgStatus->setText(QStringLiteral("Profile not readable: ") + QDir::toNativeSeparators(dirConfigFile));
        else
            ui->labelMsgStatus->setText(QStringLiteral("Profile loaded from ") + QDir::toNativeSeparators(dirConfigFile));
    });
    connect(ui->actionSaveprofile, &QAction::triggered, this, &MainWindow::FuncActionSave);
    connect(ui->actionProductionStation, &QAction::triggered, this, &MainWindow::FuncProductionStation);
    connect(ui->actionDmxLine, &QAction::triggered, this, [this] {
        // One DMX line window at a time; it needs no adapter.
        if (!dmxLineWindow_)
            dmxLineWindow_ = new DmxLineWindow(this);
        // All three calls are needed for a window that is already open: it may be hidden, or lie
        // behind this one.
        dmxLineWindow_->show();
        dmxLineWindow_->raise();
        dmxLineWindow_->activateWindow();
    });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A current programming chain in a pause ends here: nothing more is sent.
    CurrentProgramTimer->stop();
    // Cleared along with stop(), so that no handler is left for the timer to call.
    currentNextStep_ = nullptr;
    // A queued change signal or a delayed look at a lent port can still arrive after this;
    // Slot_CheckUSBConnection() recognises it by the null pointer.
    if (PortThread) {
        PortThread->stop();
        PortThread->deleteLater();
        PortThread = nullptr;
    }
    event->accept();
    // Ends the event loop even if another window, such as the DMX line one, is still open.
    QCoreApplication::exit(0);
}

// Puts the whole window into its connected or disconnected state. It also reloads the profile,
// replacing what was typed in the fields, and sets the status text, so a caller with a more exact
// text has to set it afterwards, as lostConnection() does.
void MainWindow::ConfigUI(bool state)
{
    QWidget *const controls[] = {
        ui->cbPersonality, ui->cbPersonalityChannel, ui->btnWritePersonality, ui->btnReadPersonality,
        ui->spinDefaultlevel, ui->btnWriteRDMFeature, ui->btnReadRDMFeature, ui->spinBoxAddress,
        ui->btnWriteRDMAddr, ui->btnReadRDMAddr, ui->cbChannel, ui->lineEditCurrent,
        ui->btnCurrentPrgramming, ui->btnCurrentPrgrammingRead, ui->lineEditHighOTP, ui->btnOTP,
        ui->btnOTPRead, ui->horizontalSliderLevel, ui->spinDimminglevel, ui->btnDimming,
        ui->btnConnectState,
    };
    for (QWidget *w : controls)
        w->setEnabled(state);
    // Both states clear the mark; showBootloader() therefore sets it after its call of this
    // method.
    inBootloader_ = false;

    // Loaded before the status text and before the check of the mode below, since the profile may
    // change the selected mode.
    FuncActionLoad();

    ui->labelMsgStatus->setText(state ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
    ui->btnConfig->setEnabled(state);
    ui->btnAddonFunctions->setEnabled(state);
    // Only hidden here. Whether the button shows on a connected driver is decided by showAddon()
    // from the answer to the probe.
    if (!state)
        ui->btnAddonFunctions->hide();
    // The loop above enabled the channel box with the rest; with the first mode selected there is
    // no channel to choose, so it is disabled again.
    if (ui->cbPersonality->currentIndex() == 0)
        ui->cbPersonalityChannel->setEnabled(false);
}

void MainWindow::closePort()
{
    if (CurrentSerial && CurrentSerial->isOpen())
        CurrentSerial->close();
}

// For a port that fails in the middle of an exchange. The text is set after ConfigUI(), which
// would overwrite it with "Disconnected".
void MainWindow::lostConnection()
{
    ConfigUI(false);
    ui->labelMsgStatus->setText(QStringLiteral("Connection has been lost."));
    // Closed at once, so that the tool is probed afresh when it comes back.
    closePort();
}

// Looks for the adapter whenever the list of ports has changed. The port in use is left alone
// while it is open and still listed; otherwise the window goes to disconnected and the listed
// ports are tried in order until one answers as an adapter.
void MainWindow::Slot_CheckUSBConnection()
{
    // The window has been closed; a call still under way must not open a port again.
    if (!PortThread)
        return;
    // Checked before anything else, because the steps below would close the port under the
    // download. The look is put off by one watcher cycle at a time for as long as the port is
    // lent.
    if (driver::portLent(CurrentSerial.get())) {
        // The firmware download owns the port now; look again when it is back.
        QTimer::singleShot(driver::PortWatcher::cycleMs(), this, &MainWindow::Slot_CheckUSBConnection);
        return;
    }
    const QStringList names = PortThread->names();
    if (CurrentSerial->isOpen() && names.contains(currentPortName_))
        return;

    // The port in use is gone or closed: let it go, so that a tool that comes
    // back under the same name is probed afresh.
    closePort();
    ConfigUI(false);
    ui->btnAddonFunctions->hide();

    // A port that exists but will not open is told, with what to do about it.
    QString openTrouble;
    // With several ports in trouble the last one is named.
    for (const QString &name : names) {
        driver::OpenError why = driver::OpenError::None;
        std::unique_ptr<driver::PortLink> link = driver::openLink(name, &why, driver::Pace::Polled);
        if (!link) {
            // Only these two reasons are told; a port that fails to open for another one is passed
            // over silently.
            if (why == driver::OpenError::NoPermission || why == driver::OpenError::Busy)
                openTrouble = name + QStringLiteral(": ") + driver::describe(why);
            continue;
        }
        // Set before the probe is judged: showAddon() may call lostConnection(), which closes the
        // port through this member. Sharing the pointer also keeps the port object when link goes
        // at the end of the round.
        CurrentSerial = link->sharedPort();
        currentPortName_ = name;
        const driver::Detection found = driver::detect(*link, CMDCheckTool, &CMDCheckNewFeature);
        // Tested first, since adapter() holds in this case too and the next branch would enable
        // the settings.
        if (found.adapter() && found.bootloader) {
            showBootloader();
            return;
        }
        if (found.adapter()) {
            ConfigUI(true);
            showAddon(found.addon);
            return;
        }
        // Not an adapter: the port is freed for other programs before the next one is tried.
        closePort();
        // A port that answers the tool check with a refusal ends the search.
        if (found.tool == Outcome::BadStatus)
            return;
    }
    // Reached only when no port held an adapter and none refused the check. It replaces the plain
    // "Disconnected" set by ConfigUI() above.
    if (!openTrouble.isEmpty())
        ui->labelMsgStatus->setText(QStringLiteral("Disconnected - ") + openTrouble);
}

// Takes the outcome of the add-on probe. A loss during it counts as a loss of the connection; any
// outcome other than Ok merely hides the button and leaves the driver connected.
void MainWindow::showAddon(Outcome probe)
{
    if (probe == Outcome::LostConnection) {
        lostConnection();
        return;
    }
    ui->btnAddonFunctions->setVisible(probe == Outcome::Ok);
}

void MainWindow::showBootloader()
{
    // The adapter is there (the lamp), the settings are not: they would only
    // go unanswered.
    ConfigUI(false);
    inBootloader_ = true;
    ui->btnConnectState->setEnabled(true);
    ui->btnConfig->setEnabled(true);
    ui->labelMsgStatus->setText(QStringLiteral("The driver is in its bootloader: its last firmware update did not finish"));
}

// Asks a driver last seen in its bootloader whether it runs again, so that the settings come back
// without replugging the adapter. It does nothing unless showBootloader() set the mark and the
// port is open and not lent.
void MainWindow::meetDriverAgain()
{
    if (!inBootloader_ || !CurrentSerial->isOpen() || driver::portLent(CurrentSerial.get()))
        return;
    driver::SerialLink link(CurrentSerial.get(), driver::Pace::Polled);
    const driver::DriverAnswer again = driver::askDriver(link, CMDCheckNewFeature);
    if (again.state == driver::DriverState::Bootloader)
        return;   // still there: nothing else is read
    if (again.state == driver::DriverState::Lost) {
        lostConnection();
        return;
    }
    // This clears inBootloader_ as well, so a later call returns at once.
    ConfigUI(true);
    showAddon(again.read.outcome);
}

// ---------------------------------------------------------------------------
// The button operation pattern

namespace {

// The captions here must match those of the form, as they replace them after the first operation.
QString idleCaption(bool write)
{
    return write ? QStringLiteral("Write") : QStringLiteral("Read");
}

const QString kWriteOk = QStringLiteral("Write successfully");
const QString kWriteFailed = QStringLiteral("Write failed");
const QString kReadOk = QStringLiteral("Read successfully");
const QString kReadFailed = QStringLiteral("Read failed");
const QString kCurrentOk = QStringLiteral("Current program successfully");
const QString kCurrentFailed = QStringLiteral("Current program failed");


// The whole number in a text field, held within [min, max]; a field whose
// number lies outside then shows the limit, and *note says so in `unit`.
// False when the text is no number.
bool takeClamped(QLineEdit *field, qint64 min, qint64 max, const QString &unit, qint64 *value, QString *note)
{
    // Were the limits 100 and 700, a typed 900 would give *value 700, a field showing 700 and the
    // note "lowered to 700 mA, the driver's highest". A number within the limits leaves the field
    // and *note untouched.
    if (!driver::parseWholeNumber(field->text(), value))
        return false;
    // The note is worded first, as it depends on which side the typed number lies; qBound() then
    // overwrites that number.
    if (*value < min || *value > max) {
        *note = *value < min ? QStringLiteral("raised to %1 %2, the driver's lowest").arg(min).arg(unit)
                             : QStringLiteral("lowered to %1 %2, the driver's highest").arg(max).arg(unit);
        *value = qBound(min, *value, max);
        field->setText(QString::number(*value));
    }
    return true;
}

}  // namespace

// An empty note hides the second line, so that the status stands alone.
void MainWindow::showNote(const QString &note)
{
    labelNote_->setText(note);
    labelNote_->setVisible(!note.isEmpty());
}

// Opens a button operation: the last note goes, and the button stays disabled against a second
// press until endOperation(). Each path after this has to end there or in a failed step(), or the
// button keeps its "Writing" or "Reading" caption.
void MainWindow::beginOperation(QPushButton *button, Kind kind, const QString &startText)
{
    showNote(QString());
    button->setEnabled(false);
    button->setText(kind == Kind::Write ? QStringLiteral("Writing") : QStringLiteral("Reading"));
    ui->labelMsgStatus->setText(startText);
}

// Closes an operation, good or bad. Enabling the button is also what makes FocusKeeper give it the
// focus back.
void MainWindow::endOperation(QPushButton *button, Kind kind, const QString &text)
{
    ui->labelMsgStatus->setText(text);
    button->setText(idleCaption(kind == Kind::Write));
    button->setEnabled(true);
}

// Sends one exchange and judges the answer. On false everything is already wound up, status text
// and button included, so the caller only has to return. A null button stands for an operation
// that changed no button; *reply is filled on failure too.
bool MainWindow::step(QPushButton *button, Kind kind, const driver::Step &exchange, const QString &failText,
                      driver::Answer *reply)
{
    const driver::Answer ex = driver::ask(CurrentSerial.get(), exchange);
    if (reply)
        *reply = ex;
    if (ex.lost()) {
        lostConnection();
        // lostConnection() has disabled the button but knows nothing of its caption, which would
        // otherwise still read "Writing" or "Reading" on the next connection.
        if (button)
            button->setText(idleCaption(kind == Kind::Write));
        return false;
    }
    if (!ex.ok()) {
        if (button)
            endOperation(button, kind, failText);
        else
            ui->labelMsgStatus->setText(failText);
        return false;
    }
    return true;
}

// Sends the steps in order and stops at the first that fails, step() having reported it. The
// caller must have called beginOperation() before.
void MainWindow::writeSteps(QPushButton *button, const QVector<driver::Step> &steps)
{
    for (const driver::Step &s : steps) {
        if (!step(button, Kind::Write, s, kWriteFailed))
            return;
        // The pause follows the last step as well, so success is shown only once it is over.
        driver::pause(s.pauseAfterMs);
    }
    endOperation(button, Kind::Write, kWriteOk);
}

void MainWindow::writeSetting(QPushButton *button, const driver::Setting &setting, int at, quint32 value)
{
    writeSteps(button, driver::writeAndReadBack(setting, at, value));
}

// ---------------------------------------------------------------------------
// Operating mode, default level, device address

quint8 MainWindow::addressChannel() const
{
    // Reads and writes of the default level and the address both take their channel from here, so
    // they always agree. With the first mode selected it is 0; otherwise the index counts from 0,
    // the third entry giving 2.
    return ui->cbPersonality->currentIndex() == 0 ? 0 : quint8(ui->cbPersonalityChannel->currentIndex());
}

// Runs for changes made by code too, such as a loaded profile or a mode read from the driver.
void MainWindow::FuncPersonalityChange(int index)
{
    QComboBox *channel = ui->cbPersonalityChannel;
    const bool multiple = index != 0;
    // Whether the channel box is enabled tells which kind of mode was set before. Going from index
    // 0 to 1 finds it disabled, selects the first channel and enables it; a change that keeps the
    // kind also keeps the chosen channel.
    if (channel->isEnabled() == multiple)
        return;
    channel->setCurrentIndex(0);
    channel->setEnabled(multiple);
}

void MainWindow::FuncWriteMode()
{
    QPushButton *b = ui->btnWritePersonality;
    beginOperation(b, Kind::Write, QStringLiteral("Write operating mode ..."));
    // The index in the box is itself the value written, so the order of its entries must not
    // change.
    writeSetting(b, driver::kOperatingMode, 0, quint32(ui->cbPersonality->currentIndex()));
}

void MainWindow::FuncReadPersonality()
{
    QPushButton *b = ui->btnReadPersonality;
    beginOperation(b, Kind::Read, QStringLiteral("Reading operating mode ..."));
    driver::Answer ex;
    if (!step(b, Kind::Read, driver::readStep(driver::kOperatingMode), kReadFailed, &ex))
        return;
    const quint32 mode = ex.value(1);
    // Only 0 and 1 are taken as modes. A 2, say, ends as a failed read, and the box keeps its
    // selection.
    if (mode > 1) {
        endOperation(b, Kind::Read, kReadFailed);
        return;
    }
    endOperation(b, Kind::Read, kReadOk);
    // This runs FuncPersonalityChange(), which brings the channel box in line with the mode read.
    ui->cbPersonality->setCurrentIndex(int(mode));
}

void MainWindow::FuncWriteDefaultLevel()
{
    QPushButton *b = ui->btnWriteRDMFeature;
    beginOperation(b, Kind::Write, QStringLiteral("Writing default level..."));
    // A read-back with status 1 is enough; the level in it is not compared.
    writeSetting(b, driver::kDefaultLevel, addressChannel(), quint32(ui->spinDefaultlevel->value()));
}

void MainWindow::FuncReadRDMDefaultLevel()
{
    QPushButton *b = ui->btnReadRDMFeature;
    beginOperation(b, Kind::Read, QStringLiteral("Reading default level..."));
    driver::Answer ex;
    if (!step(b, Kind::Read, driver::readStep(driver::kDefaultLevel, addressChannel()), kReadFailed, &ex))
        return;
    // A level outside the spin box's range is shown as the nearest limit, since setValue() holds
    // it there.
    ui->spinDefaultlevel->setValue(int(ex.value(driver::kDefaultLevel.width())));
    endOperation(b, Kind::Read, kReadOk);
}

// With the first mode selected the address goes to channel 0, whatever the channel box shows.
void MainWindow::FuncWriteRDMAddr()
{
    QPushButton *b = ui->btnWriteRDMAddr;
    beginOperation(b, Kind::Write, QStringLiteral("Writing RDM address..."));
    writeSetting(b, driver::kAddress, addressChannel(), quint32(ui->spinBoxAddress->value()));
}

void MainWindow::FuncReadRDMAddr()
{
    QPushButton *b = ui->btnReadRDMAddr;
    beginOperation(b, Kind::Read, QStringLiteral("Reading DMX address..."));
    driver::Answer ex;
    if (!step(b, Kind::Read, driver::readStep(driver::kAddress, addressChannel()), kReadFailed, &ex))
        return;
    ui->spinBoxAddress->setValue(int(ex.value(driver::kAddress.width())));   // the spin box keeps it within 1 to 512
    endOperation(b, Kind::Read, kReadOk);
}

// ---------------------------------------------------------------------------
// Output current

void MainWindow::startCurrentTimer(int ms, void (MainWindow::*next)())
{
    // The handler is set before the timer starts. The event loop runs during the pause, so the
    // window stays usable, and stopping the timer and clearing this pointer breaks the chain off.
    currentNextStep_ = next;
    CurrentProgramTimer->start(ms);
}

void MainWindow::FuncCurrentProgram()
{
    beginOperation(ui->btnCurrentPrgramming, Kind::Write, QStringLiteral("Current programming..."));
    // The full level opens the chain; the channels and the current are
    // taken when its pause ends.
    currentChain_ = driver::outputCurrentChain({});
    currentAt_ = 0;
    // Returns after the first step; the rest of the chain runs from the timer, and the button
    // stays disabled until runCurrentStep() or a handler ends the operation.
    runCurrentStep();
}

// Sends the step at currentAt_, then either starts the pause before the next or ends the
// operation. In a chain of four steps, step 0 is followed by the Program slot, step 1 by Dimoff
// and step 2 by Dimmax; after step 3 currentAt_ is 4, the size, and success is shown.
void MainWindow::runCurrentStep()
{
    // The handler that each write of the chain runs in: the first channel
    // (or the only one), then channels 1 and 2 of "All".
    static constexpr void (MainWindow::*kWriteSlots[])() = {&MainWindow::Slot_CurrentProgramming_Program,
                                                            &MainWindow::Slot_CurrentProgramming_Dimoff,
                                                            &MainWindow::Slot_CurrentProgramming_Dimmax};
    constexpr int kLastSlot = int(sizeof(kWriteSlots) / sizeof(kWriteSlots[0])) - 1;
    const driver::Step due = currentChain_.at(currentAt_);
    // On failure no timer is started, and that ends the chain.
    if (!step(ui->btnCurrentPrgramming, Kind::Write, due, kCurrentFailed))
        return;
    ++currentAt_;
    // After the full level the channels always follow.
    if (currentAt_ < currentChain_.size() || currentAt_ == 1) {
        // The pause is the one that belongs to the step just sent. qMin() lets a longer chain go
        // on in the last slot instead of reading past the table.
        startCurrentTimer(due.pauseAfterMs, kWriteSlots[qMin(currentAt_ - 1, kLastSlot)]);
        return;
    }
    endOperation(ui->btnCurrentPrgramming, Kind::Write, kCurrentOk);
}

// Takes over after the pause of the full level: it reads the fields, builds the complete chain and
// sends its first channel step. A text that is no number ends the operation here, with the full
// level already sent.
void MainWindow::Slot_CurrentProgramming_Program()
{
    const int index = ui->cbChannel->currentIndex();
    qint64 current = 0;
    QString note;
    const bool number = takeClamped(ui->lineEditCurrent, driver::kOutputCurrent.min, driver::kOutputCurrent.max,
                                    QStringLiteral("mA"), &current, &note);
    showNote(note);
    if (!number) {
        endOperation(ui->btnCurrentPrgramming, Kind::Write, kCurrentFailed);
        return;
    }
    TempCurrent = int(current);
    // "All" writes CH01, CH02 and CH03 in turn, one channel only itself.
    const int channels = index == 0 ? driver::kChannels : 1;
    // The box has "All" ahead of the channels, so index 3 means a single write to channel 2, while
    // index 0 gives kChannels equal values starting at channel 0.
    currentChain_ = driver::outputCurrentChain(QVector<quint32>(channels, quint32(TempCurrent)), index == 0 ? 0 : index - 1);
    // Step 0 of the new chain is the full level that FuncCurrentProgram() has sent already, so the
    // chain goes on from step 1.
    currentAt_ = 1;
    runCurrentStep();
}

// This handler and the next do the same: they send whatever step currentAt_ points to. The step
// does not depend on which of them is called.
void MainWindow::Slot_CurrentProgramming_Dimoff()
{
    runCurrentStep();
}

void MainWindow::Slot_CurrentProgramming_Dimmax()
{
    runCurrentStep();
}

void MainWindow::FuncReadCurrentProgram()
{
    QPushButton *b = ui->btnCurrentPrgrammingRead;
    beginOperation(b, Kind::Read, QStringLiteral("Reading current programming..."));
    // "All" reads channel 0 (CH01).
    const int index = ui->cbChannel->currentIndex();
    // The same shift as in writing: index 2 reads channel 1.
    const quint8 channel = index == 0 ? 0 : quint8(index - 1);
    driver::Answer ex;
    if (!step(b, Kind::Read, driver::readStep(driver::kOutputCurrent, channel), kReadFailed, &ex))
        return;
    // Shown as the driver gave it; the limits are applied when the field is next written.
    ui->lineEditCurrent->setText(QString::number(ex.value(driver::kOutputCurrent.width())));
    endOperation(b, Kind::Read, kReadOk);
}

// ---------------------------------------------------------------------------
// Over-temperature point and direct dimming

void MainWindow::FuncOTPWrite()
{
    QPushButton *b = ui->btnOTP;
    beginOperation(b, Kind::Write, QStringLiteral("Writing OTP"));
    qint64 point = 0;
    QString note;
    const bool number = takeClamped(ui->lineEditHighOTP, driver::kOtpPoint.min, driver::kOtpPoint.max,
                                    QStringLiteral("\u2103"), &point, &note);
    // Has to follow beginOperation(), which clears the note. An empty one, for a number within the
    // limits, keeps the line hidden.
    showNote(note);
    if (!number) {
        endOperation(b, Kind::Write, kWriteFailed);
        return;
    }
    // Trigger point, second point, read-back of the trigger point, with their pauses.
    writeSteps(b, driver::otpWriteSteps(quint32(point)));
}

void MainWindow::FuncOTPRead()
{
    // This read leaves its button and the status line alone until the answer.
    driver::Answer ex;
    // With a null button, step() puts a failure straight into the status line.
    if (!step(nullptr, Kind::Read, driver::readStep(driver::kOtpPoint), kReadFailed, &ex))
        return;
    ui->lineEditHighOTP->setText(QString::number(ex.value(driver::kOtpPoint.width())));
    ui->labelMsgStatus->setText(kReadOk);
}

// Has the spin box follow the slider. Setting it calls Slot_SpinLevelChanged(), whose own
// comparison stops the two from calling each other without end.
void MainWindow::Slot_SliderLevelChanged(int position)
{
    if (position != ui->spinDimminglevel->value())
        ui->spinDimminglevel->setValue(position);
}

void MainWindow::Slot_SpinLevelChanged(int value)
{
    if (value != ui->horizontalSliderLevel->value())
        ui->horizontalSliderLevel->setValue(value);
}

void MainWindow::FuncDimming()
{
    const int level = ui->spinDimminglevel->value();
    // The answer is not awaited; the next send throws it away.
    if (driver::ask(CurrentSerial.get(), driver::dimStep(quint8(level))).lost()) {
        lostConnection();
        return;
    }
    ui->labelMsgStatus->setText(QStringLiteral("Dim to level ") + QString::number(level));
}

// ---------------------------------------------------------------------------
// Production station

void MainWindow::FuncProductionStation()
{
    // One program owns the adapters at a time: this window lets its port go
    // and closes once the station has started.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/orvex-station");
    // Checked before anything is let go, so a missing program leaves the connection as it is.
    if (!QFileInfo(program).isExecutable()) {
        ui->labelMsgStatus->setText(QStringLiteral("orvex-station is not installed beside this program"));
        return;
    }
    // A step of the current chain that is still waiting must not run once the port is closed.
    CurrentProgramTimer->stop();
    currentNextStep_ = nullptr;
    // Closed before the station starts, or the station could find the port still taken.
    closePort();
    ConfigUI(false);
    if (!QProcess::startDetached(program, {})) {
        ui->labelMsgStatus->setText(QStringLiteral("orvex-station could not be started"));
        return;
    }
    // Goes through closeEvent(), which stops the watcher and ends this program.
    close();
}

// ---------------------------------------------------------------------------
// Dialogs

void MainWindow::FuncAddon()
{
    // A closed dialog stays in the member until the next press puts a new one in its place.
    windowExtraFunc = std::make_unique<WindowExtraFunctions>(CurrentSerial);
    windowExtraFunc->exec();
}

void MainWindow::FuncFirmwareUpdate()
{
    windowFirmwareUpdate = std::make_unique<WindowFirmwareUpdate>(CurrentSerial);
    // Returns when the dialog is closed. Its event loop still delivers the watcher's signals
    // meanwhile, which is why Slot_CheckUSBConnection() looks for a lent port.
    windowFirmwareUpdate->exec();
    // The update may have brought the driver out of its bootloader, and with the port still listed
    // the watcher's check would change nothing.
    meetDriverAgain();
}

// ---------------------------------------------------------------------------
// Profile

namespace {

// The part before the slash is the section in the file, so "OTP/trigger_point" is trigger_point
// under [OTP]; a key without one goes under [General]. Renaming a key makes existing profiles lose
// that value on loading.
const char *const kKeyMode = "Address mode";
const char *const kKeyLevel = "DMX512_default_level/level";
const char *const kKeyOtp = "OTP/trigger_point";
const char *const kKeyChannel = "Current_programming/channel";
const char *const kKeyCurrent = "Current_programming/Current_Value";
const char *const kKeyAddress = "Device_address/Address";

// The stored value as a whole number; false when missing or malformed.
bool storedNumber(const QSettings &settings, const char *key, qint64 *value, QString *text = nullptr)
{
    // QSettings reads an unquoted value with a comma, such as 1,5, as a list of strings; it is
    // refused like a missing one.
    const QVariant stored = settings.value(QLatin1String(key));
    if (!stored.isValid() || stored.type() == QVariant::StringList)
        return false;
    const QString s = stored.toString();
    if (!driver::parseWholeNumber(s, value))
        return false;
    if (text)
        *text = s;
    return true;
}

void selectStored(const QSettings &settings, const char *key, QComboBox *box)
{
    // An index that the box does not have leaves the selection alone: with three entries only 0 to
    // 2 are taken.
    qint64 index = 0;
    if (storedNumber(settings, key, &index) && index >= 0 && index < box->count())
        box->setCurrentIndex(int(index));
}

void setStored(const QSettings &settings, const char *key, QSpinBox *spin)
{
    // Bounded as a 64-bit number before it becomes an int, so that a huge stored value ends at the
    // limit instead of wrapping round. In a box that goes up to 512, a stored 600 becomes 512.
    qint64 value = 0;
    if (storedNumber(settings, key, &value))
        spin->setValue(int(qBound<qint64>(spin->minimum(), value, spin->maximum())));
}

void putStored(const QSettings &settings, const char *key, QLineEdit *edit)
{
    // The number only proves that the text is valid. The text goes in as stored, and its range is
    // checked when it is written to the driver.
    qint64 value = 0;
    QString text;
    if (storedNumber(settings, key, &value, &text))
        edit->setText(text);
}

}  // namespace

// Fills the fields from the profile; nothing is sent to the driver. A value that is missing or
// malformed leaves its field as it was, and so does a missing file with all of them.
void MainWindow::FuncActionLoad()
{
    if (!QFile::exists(dirConfigFile))
        return;
    ParaConfig = std::make_unique<QSettings>(dirConfigFile, QSettings::IniFormat);
    const QSettings &settings = *ParaConfig;
    selectStored(settings, kKeyMode, ui->cbPersonality);
    setStored(settings, kKeyLevel, ui->spinDefaultlevel);
    putStored(settings, kKeyOtp, ui->lineEditHighOTP);
    selectStored(settings, kKeyChannel, ui->cbChannel);
    putStored(settings, kKeyCurrent, ui->lineEditCurrent);
    setStored(settings, kKeyAddress, ui->spinBoxAddress);
}

// Saves the fields as they stand, without asking the driver. Both texts are checked before the
// file is touched, but only for being whole numbers, not for the driver's limits.
void MainWindow::FuncActionSave()
{
    qint64 otp = 0;
    qint64 current = 0;
    if (!driver::parseWholeNumber(ui->lineEditHighOTP->text(), &otp)
        || !driver::parseWholeNumber(ui->lineEditCurrent->text(), &current)) {
        // Nothing is written; the file stays as it was.
        ui->labelMsgStatus->setText(QStringLiteral("Profile not saved: current and trigger point must be whole numbers"));
        return;
    }

    // QSettings is given a directory that exists; mkpath() also succeeds when it is already there.
    QDir().mkpath(QFileInfo(dirConfigFile).absolutePath());
    ParaConfig = std::make_unique<QSettings>(dirConfigFile, QSettings::IniFormat);
    QSettings &settings = *ParaConfig;
    // Written whole through a temporary file and renamed into place.
    settings.setAtomicSyncRequired(true);
    // Drops the keys that were in the file before, so the profile holds just the six below.
    settings.clear();
    settings.setValue(QLatin1String(kKeyMode), ui->cbPersonality->currentIndex());
    settings.setValue(QLatin1String(kKeyLevel), ui->spinDefaultlevel->value());
    settings.setValue(QLatin1String(kKeyOtp), QString::number(otp));
    settings.setValue(QLatin1String(kKeyChannel), ui->cbChannel->currentIndex());
    settings.setValue(QLatin1String(kKeyCurrent), QString::number(current));
    settings.setValue(QLatin1String(kKeyAddress), ui->spinBoxAddress->value());
    // Writes at once; without it QSettings would write later, and status() below could not yet
    // tell whether the file was written.
    settings.sync();
    const QString where = QDir::toNativeSeparators(dirConfigFile);
    ui->labelMsgStatus->setText(settings.status() == QSettings::NoError
                                    ? QStringLiteral("Profile saved to ") + where
                                    : QStringLiteral("Profile not saved: cannot write ") + where);
}
