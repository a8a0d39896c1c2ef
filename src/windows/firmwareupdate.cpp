#include "firmwareupdate.h"

#include "focuskeeper.h"
#include "formcaches.h"

#include "firmware.h"
#include "messages.h"
#include "portaccess.h"
#include "runner.h"
#include "ui_dialogfirmwareupdate.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QTimer>

namespace {

const QString kLost = QStringLiteral("Connection has been lost");
const QString kUpdateFailed = QStringLiteral("Update failed");
const QString kIdleCaption = QStringLiteral("Firmware update");

}  // namespace

// ---------------------------------------------------------------------------
// Reading the file

ThreadReadHexFile::ThreadReadHexFile(const QString &path, QObject *parent) : QThread(parent), path_(path) {}

void ThreadReadHexFile::run()
{
    image_ = driver::firmware::readImage(path_);
    emit sigReadResult(image_.has_value());
}

// ---------------------------------------------------------------------------
// The block download

ThreadDownLoadFlash::ThreadDownLoadFlash(std::shared_ptr<QSerialPort> port, const QByteArray &image, QObject *parent)
    : QThread(parent), port_(std::move(port)), image_(image), home_(QThread::currentThread())
{
}

bool ThreadDownLoadFlash::download()
{
    // This thread holds the port on loan: its link may send on it.
    driver::SerialLink link(port_.get(), driver::Pace::Woken, driver::SerialLink::Holder::Borrower);
    driver::Runner runner(link);
    const int size = image_.size();
    runner.onProgress = [this, size](const driver::Progress &p) {
        const int percent = driver::firmware::downloadPercent(p.done, size);
        if (percent >= 0)   // after a whole block
            emit UpdateProcess(percent);
    };
    return runner.run(driver::firmware::downloadPlan(image_)).ok();
}

void ThreadDownLoadFlash::run()
{
    const bool ok = download();
    // Hand the port back before the result, so the finishing steps find it home.
    port_->moveToThread(home_);
    driver::givePortBack(port_.get());
    emit sigUpdateState(ok);
}

// ---------------------------------------------------------------------------
// The dialog

WindowFirmwareUpdate::WindowFirmwareUpdate(std::shared_ptr<QSerialPort> port)
    : QDialog(nullptr), ui(new Ui::DialogFirmwareUpdate), ExitTimer(new QTimer(this))
{
    ui->setupUi(this);
    CurrentSerial = std::move(port);
    ExitTimer->setObjectName(QStringLiteral("ExitTimer"));
    ExitTimer->setSingleShot(true);
    ExitTimer->setTimerType(Qt::PreciseTimer);   // never shorter than its second
    SingnalAndSlot();
    new FocusKeeper(this);
}

WindowFirmwareUpdate::~WindowFirmwareUpdate()
{
    if (ThreadRead)
        ThreadRead->wait();
    if (download_)
        download_->wait();
    releaseFormCaches(this);
}

void WindowFirmwareUpdate::SingnalAndSlot()
{
    connect(ui->btnChooseFile, &QPushButton::released, this, &WindowFirmwareUpdate::FuncBrowseFile);
    connect(ui->btnFirmwareUpdate, &QPushButton::released, this, &WindowFirmwareUpdate::FuncFirmwareUpadte);
    connect(ui->btnExit, &QPushButton::released, this, &WindowFirmwareUpdate::FuncExitBootloader);
    connect(ExitTimer, &QTimer::timeout, this, &WindowFirmwareUpdate::Slot_FuncExitBL_Timer);
}

void WindowFirmwareUpdate::done(int result)
{
    // The download owns the port until it has sent its result: the dialog
    // stays until then. A file being read is quick: wait for it.
    if (download_)
        return;
    if (ThreadRead)
        ThreadRead->wait();
    QDialog::done(result);
}

void WindowFirmwareUpdate::closeEvent(QCloseEvent *event)
{
    if (download_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void WindowFirmwareUpdate::DebugMsg(const QString &text)
{
    Messages::show({Messages::Kind::Tip, QStringLiteral("Tip"), text, nullptr});
}

void WindowFirmwareUpdate::about(const QString &title, const QString &text)
{
    Messages::show({Messages::Kind::About, title, text, this});
}

// ---------------------------------------------------------------------------
// Choosing a file

void WindowFirmwareUpdate::FuncBrowseFile()
{
    const QString path = Messages::openFileName(this, QStringLiteral("Open file"), QStringLiteral("Hex files(*.hex)"));
    ui->lineEditFileAddr->setText(path);
    if (path.isEmpty()) {
        DebugMsg(QStringLiteral("Could not fine firmware file,please correct the file addr"));
        return;
    }
    ui->btnChooseFile->setEnabled(false);
    ui->btnChooseFile->setText(QStringLiteral("Reading"));
    ui->btnFirmwareUpdate->setEnabled(false);   // no update while the image may change
    ThreadRead = new ThreadReadHexFile(path, this);
    connect(ThreadRead, &ThreadReadHexFile::sigReadResult, this, &WindowFirmwareUpdate::Slot_FuncBrowseFile,
            Qt::QueuedConnection);
    ThreadRead->start();
}

void WindowFirmwareUpdate::Slot_FuncBrowseFile(bool ok)
{
    ThreadReadHexFile *reader = ThreadRead;
    if (!reader)
        return;
    reader->wait();
    if (ok) {
        const hexfile::Selection s = *reader->image();
        FlashContent = s.FlashContent;
        DataContent = s.DataContent;
        HexFileType = s.HexFileType;
        fit_ = s.fit;
        ui->lineEditFileSize->setText(s.sizeText);
        ui->lineEditCheckSum->setText(s.checksumText);
    } else {
        HexFileType = 0;
        fit_ = hexfile::Fit();
        ui->lineEditFileSize->clear();
        ui->lineEditCheckSum->clear();
    }
    delete reader;
    if (ok)
        ui->progressBar->setValue(0);   // a new image: nothing of it is sent yet
    else
        DebugMsg(QStringLiteral("Could not load hex file. Please check again!"));
    ui->btnChooseFile->setEnabled(true);
    ui->btnChooseFile->setText(QStringLiteral("Browse"));
    ui->btnFirmwareUpdate->setEnabled(!portLost_);
}

// ---------------------------------------------------------------------------
// The update

void WindowFirmwareUpdate::setSideButtons(bool enabled)
{
    ui->btnChooseFile->setEnabled(enabled);
    ui->btnExit->setEnabled(enabled);
}

void WindowFirmwareUpdate::setUpdateIdle()
{
    updating_ = false;
    ui->btnFirmwareUpdate->setText(kIdleCaption);
    ui->btnFirmwareUpdate->setEnabled(true);
}

void WindowFirmwareUpdate::connectionLost()
{
    portLost_ = true;
    updating_ = false;
    ui->btnFirmwareUpdate->setEnabled(false);
    ui->btnExit->setEnabled(false);
    ui->btnChooseFile->setEnabled(true);
    DebugMsg(kLost);
}

driver::RunResult WindowFirmwareUpdate::runSteps(const QVector<driver::Step> &steps,
                                                 const std::function<void(const QString &)> &prompt)
{
    driver::SerialLink link(CurrentSerial.get(), driver::Pace::Polled);
    driver::Runner runner(link);
    runner.prompt = [&prompt](const QString &text) {
        if (prompt)
            prompt(text);
        return true;
    };
    driver::Plan plan;
    plan.append(steps);
    return runner.run(plan);
}

QString WindowFirmwareUpdate::fitWarning(const hexfile::Fit &fit)
{
    if (fit.fits())
        return QString();
    return QStringLiteral("This firmware file does not fit the driver's flash: %1.\n\n"
                          "Update anyway?")
        .arg(fit.describe());
}

void WindowFirmwareUpdate::FuncFirmwareUpadte()
{
    ui->btnFirmwareUpdate->setEnabled(false);
    ui->btnFirmwareUpdate->setText(QStringLiteral("Updating"));
    if (HexFileType == 0) {
        DebugMsg(QStringLiteral("Unsupported MCU type. Please choose right hex file."));
        setUpdateIdle();
        return;
    }
    // A file with bytes that do not fit is never flashed without a word: one
    // warning, which the technician may accept.
    if (!fit_.fits()
        && Messages::show({Messages::Kind::Question, QStringLiteral("Tip"), fitWarning(fit_), this}) != QMessageBox::Yes) {
        setUpdateIdle();
        return;
    }
    updating_ = true;
    setSideButtons(false);
    const bool inApplication = Messages::show({Messages::Kind::Question, QStringLiteral("Tip"),
                                               QStringLiteral("Is driver in app mode?"), this})
        == QMessageBox::Yes;
    hexfile::Selection image;
    image.HexFileType = HexFileType;
    image.FlashContent = FlashContent;
    image.DataContent = DataContent;
    parts_ = driver::firmware::updateParts(
        image, inApplication ? driver::firmware::Entry::Application : driver::firmware::Entry::PowerOn);
    partAt_ = 0;
    runParts();
}

void WindowFirmwareUpdate::runParts()
{
    using driver::firmware::Phase;
    bool bootloaderTold = false;   // the new bootloader's check said how the update went
    while (partAt_ < parts_.size()) {
        const driver::firmware::UpdatePart part = parts_.at(partAt_++);
        switch (part.phase) {
        case Phase::Entry:
            // From the application the entry goes after any pending output; at
            // power-on the command goes out before and again after the
            // technician switches the driver on.
            if (!runSteps(part.steps, [this](const QString &text) { about(QStringLiteral("Tips"), text); }).ok()) {
                connectionLost();
                return;
            }
            break;
        case Phase::CheckMode:
            // One read of whatever has come after the wait: no polling.
            switch (driver::ask(CurrentSerial.get(), part.steps.first()).outcome) {
            case driver::Outcome::Ok:
                about(QStringLiteral("Tip"), QStringLiteral("MCU is ready for updating"));
                break;
            case driver::Outcome::NoReply:
                about(QStringLiteral("Tip"), QStringLiteral("MCU is in other mode,please power off and power on again"));
                setUpdateIdle();
                if (!portLost_)
                    setSideButtons(true);
                return;
            case driver::Outcome::LostConnection:
                connectionLost();
                return;
            default:
                about(QStringLiteral("Tip"),
                      QStringLiteral("Driver enters bootloader failed.Please power off and power on again"));
                setUpdateIdle();
                if (!portLost_)
                    setSideButtons(true);
                return;
            }
            break;
        case Phase::BaudRate:
            // The baud-rate command is left out when the automatic check fails.
            if (runSteps(part.steps).outcome == driver::Outcome::LostConnection) {
                connectionLost();
                return;
            }
            break;
        case Phase::Erase: {
            const driver::Step erase = part.steps.first();
            driver::pause(erase.pauseBeforeMs);
            ui->progressBar->setValue(0);
            ui->btnFirmwareUpdate->setText(QStringLiteral("Erasing flash"));
            const driver::Answer erased = driver::ask(CurrentSerial.get(), erase);
            if (erased.lost()) {
                connectionLost();
                return;
            }
            if (!erased.ok()) {
                DebugMsg(QStringLiteral("Erase flash failed."));
                setUpdateIdle();
                setSideButtons(true);
                return;
            }
            break;
        }
        case Phase::Download:
            ui->btnFirmwareUpdate->setText(QStringLiteral("Updating"));
            // The port goes to the download thread until it sends its result;
            // the parts after it go on from Slot_UpdateState.
            driver::lendPort(CurrentSerial.get());
            download_ = new ThreadDownLoadFlash(CurrentSerial, FlashContent, this);
            connect(download_, &ThreadDownLoadFlash::UpdateProcess, this, &WindowFirmwareUpdate::Slot_UpdateProgress,
                    Qt::QueuedConnection);
            connect(download_, &ThreadDownLoadFlash::sigUpdateState, this, &WindowFirmwareUpdate::Slot_UpdateState,
                    Qt::QueuedConnection);
            CurrentSerial->moveToThread(download_);
            download_->start();
            return;
        case Phase::Information: {
            ui->btnFirmwareUpdate->setText(QStringLiteral("Writing information"));
            const driver::RunResult r = runSteps(part.steps);
            if (r.outcome == driver::Outcome::LostConnection) {
                connectionLost();
                return;
            }
            if (!r.ok()) {
                endUpdate(kUpdateFailed, true);
                return;
            }
            ui->progressBar->setValue(100);
            break;
        }
        case Phase::Restart: {
            // The new bootloader starts at the next power-on: the entry with
            // its prompt, then the check.
            const QVector<driver::Step> entry = part.steps.mid(0, part.steps.size() - 1);
            const driver::Outcome check =
                runSteps(entry, [this](const QString &text) { DebugMsg(text); }).ok()
                ? driver::ask(CurrentSerial.get(), part.steps.last()).outcome
                : driver::Outcome::LostConnection;
            if (check == driver::Outcome::LostConnection) {
                connectionLost();
                return;
            }
            DebugMsg(check == driver::Outcome::Ok ? QStringLiteral("Update bootloader successfully")
                                                  : QStringLiteral("Update bootloader failed"));
            bootloaderTold = true;
            break;
        }
        case Phase::ResetBaudRate:
            if (!bootloaderTold)
                DebugMsg(QStringLiteral("Update successfully"));
            endUpdate(QString(), true);
            return;
        }
    }
}

void WindowFirmwareUpdate::Slot_UpdateProgress(int percent)
{
    ui->progressBar->setValue(percent);
}

void WindowFirmwareUpdate::endUpdate(const QString &message, bool resetBaudRate)
{
    if (resetBaudRate && driver::ask(CurrentSerial.get(), driver::firmware::resetBaudRateStep()).lost()) {
        // Both are told: how the update ended, and that the adapter is gone.
        if (!message.isEmpty())
            DebugMsg(message);
        connectionLost();
        return;
    }
    setUpdateIdle();
    setSideButtons(true);
    if (!message.isEmpty())
        DebugMsg(message);
}

void WindowFirmwareUpdate::Slot_UpdateState(bool ok)
{
    if (download_) {
        download_->wait();
        delete download_;
    }
    if (!ok) {
        endUpdate(kUpdateFailed, true);
        return;
    }
    runParts();
}

// ---------------------------------------------------------------------------
// Leaving update mode

void WindowFirmwareUpdate::FuncExitBootloader()
{
    ui->btnExit->setEnabled(false);
    // The download thread alone may use the port while it runs.
    if (updating_ || driver::portLent(CurrentSerial.get()))
        return;
    const driver::Step jump = driver::firmware::jumpStep();
    if (driver::ask(CurrentSerial.get(), jump).lost())
        return;   // nothing is shown; the button stays disabled
    ExitTimer->start(jump.pauseAfterMs);
}

void WindowFirmwareUpdate::Slot_FuncExitBL_Timer()
{
    // An update started meanwhile (the timer can fire while its question is
    // open) keeps the button: it comes back when the update ends. The time
    // stamp is not sent while the download thread owns the port.
    if (driver::portLent(CurrentSerial.get()))
        return;
    if (driver::ask(CurrentSerial.get(), driver::firmware::timeStampStep()).lost())
        return;
    if (!updating_)
        ui->btnExit->setEnabled(true);
}
