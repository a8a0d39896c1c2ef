#include "firmwareupdate.h"

#include "focuskeeper.h"
#include "formcaches.h"

#include "bootloader.h"
#include "durations.h"
#include "firmware.h"
#include "messages.h"
#include "portloan.h"
#include "tool_link.h"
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
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        emit sigReadResult(false);
        return;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        emit sigReadResult(false);
        return;
    }
    images_ = hexfile::read(text);
    emit sigReadResult(images_.ok);
}

// ---------------------------------------------------------------------------
// The block download

ThreadDownLoadFlash::ThreadDownLoadFlash(std::shared_ptr<QSerialPort> port, const QByteArray &image, QObject *parent)
    : QThread(parent), port_(std::move(port)), image_(image), home_(QThread::currentThread())
{
}

bool ThreadDownLoadFlash::exchange(const QByteArray &bytes, int timeoutMs)
{
    if (!ToolLink::send(port_.get(), bytes))
        return false;
    const QByteArray reply = ToolLink::collectReply(port_.get(), timeoutMs, boot::kReplyMax, boot::kReplyEnd);
    return !reply.isEmpty() && quint8(reply.at(0)) == proto::kStatusOk;
}

bool ThreadDownLoadFlash::download()
{
    const int blocks = boot::blockCount(image_.size());
    for (int k = 1; k <= blocks; ++k) {
        const QByteArray block = image_.mid((k - 1) * boot::kBlockSize, boot::kBlockSize);
        for (const driver::Step &s : {driver::firmware::blockHeaderStep(block, k, blocks),
                                      driver::firmware::blockStep(block, k, blocks)}) {
            ToolLink::pause(s.pauseBeforeMs);
            if (!exchange(s.frame, s.waitMs))
                return false;
        }
        emit UpdateProcess(boot::progressAfter(k, blocks));
    }
    return true;
}

void ThreadDownLoadFlash::run()
{
    const bool ok = download();
    // Hand the port back before the result, so the finishing steps find it home.
    port_->moveToThread(home_);
    PortLoan::giveBack(port_.get());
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
        const hexfile::Selection s = hexfile::select(reader->images());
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

bool WindowFirmwareUpdate::enterAtPowerOn(const QString &title, const QString &text, bool aboutBox)
{
    // The entry command goes out before and again after the user powers the driver.
    const QVector<driver::Step> entry = driver::firmware::entrySteps(driver::firmware::Entry::PowerOn);
    for (const driver::Step &s : entry) {
        if (!s.prompt.isEmpty()) {
            if (aboutBox)
                about(title, text);
            else
                DebugMsg(text);
        }
        if (!ToolLink::write(CurrentSerial.get(), s.frame))
            return false;
        ToolLink::pause(s.pauseAfterMs);
    }
    return true;
}

bool WindowFirmwareUpdate::checkMode(QByteArray *reply)
{
    // One read of whatever has come after the wait: no polling.
    const driver::Step check = driver::firmware::checkModeStep();
    if (!ToolLink::send(CurrentSerial.get(), check.frame))
        return false;
    ToolLink::pause(check.waitMs);
    bool failed = false;
    *reply = ToolLink::readPending(CurrentSerial.get(), &failed);
    return !failed;
}

bool WindowFirmwareUpdate::enterBootloader()
{
    const bool inApplication = Messages::show({Messages::Kind::Question, QStringLiteral("Tip"),
                                               QStringLiteral("Is driver in app mode?"), this})
        == QMessageBox::Yes;
    if (inApplication) {
        const driver::Step entry = driver::firmware::entrySteps(driver::firmware::Entry::Application).first();
        if (CurrentSerial->isOpen())
            CurrentSerial->flush();   // pending output goes first
        if (!ToolLink::send(CurrentSerial.get(), entry.frame)) {
            connectionLost();
            return false;
        }
        ToolLink::pause(entry.pauseAfterMs);
    } else if (!enterAtPowerOn(QStringLiteral("Tips"), driver::firmware::powerOnPrompt(), true)) {
        connectionLost();
        return false;
    }
    QByteArray reply;
    if (!checkMode(&reply)) {
        connectionLost();
        return false;
    }
    if (reply.isEmpty()) {
        about(QStringLiteral("Tip"), QStringLiteral("MCU is in other mode,please power off and power on again"));
        setUpdateIdle();
        return false;
    }
    if (quint8(reply.at(0)) != proto::kStatusOk) {
        about(QStringLiteral("Tip"),
              QStringLiteral("Driver enters bootloader failed.Please power off and power on again"));
        setUpdateIdle();
        return false;
    }
    about(QStringLiteral("Tip"), QStringLiteral("MCU is ready for updating"));
    return true;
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
    if (!enterBootloader()) {
        if (!portLost_)
            setSideButtons(true);
        return;
    }

    // Baud rate: only after a good answer to the automatic check.
    const driver::Step baudCheck = driver::firmware::baudCheckStep();
    const ToolLink::Exchange check = ToolLink::exchange(CurrentSerial.get(), baudCheck.frame, baudCheck.polls);
    if (check.lost()) {
        connectionLost();
        return;
    }
    if (check.ok() && !ToolLink::send(CurrentSerial.get(), driver::firmware::baudRateStep().frame)) {
        connectionLost();
        return;
    }
    const driver::Step erase = driver::firmware::eraseStep(HexFileType);
    ToolLink::pause(erase.pauseBeforeMs);
    ui->progressBar->setValue(0);
    ui->btnFirmwareUpdate->setText(QStringLiteral("Erasing flash"));
    const ToolLink::Exchange erased = ToolLink::exchange(CurrentSerial.get(), erase.frame, erase.polls);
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

    ui->btnFirmwareUpdate->setText(QStringLiteral("Updating"));
    // The port goes to the download thread until it sends its result.
    CurrentSerial->readAll();
    PortLoan::lend(CurrentSerial.get());
    download_ = new ThreadDownLoadFlash(CurrentSerial, FlashContent, this);
    connect(download_, &ThreadDownLoadFlash::UpdateProcess, this, &WindowFirmwareUpdate::Slot_UpdateProgress,
            Qt::QueuedConnection);
    connect(download_, &ThreadDownLoadFlash::sigUpdateState, this, &WindowFirmwareUpdate::Slot_UpdateState,
            Qt::QueuedConnection);
    CurrentSerial->moveToThread(download_);
    download_->start();
}

void WindowFirmwareUpdate::Slot_UpdateProgress(int percent)
{
    ui->progressBar->setValue(percent);
}

void WindowFirmwareUpdate::endUpdate(const QString &message, bool resetBaudRate)
{
    if (resetBaudRate && !ToolLink::send(CurrentSerial.get(), driver::firmware::resetBaudRateStep().frame)) {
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

bool WindowFirmwareUpdate::writeInformation()
{
    for (const driver::Step &s : {driver::firmware::infoStep(HexFileType, 0, DataContent),
                                  driver::firmware::infoStep(HexFileType, 1, DataContent),
                                  driver::firmware::versionStep(HexFileType, DataContent)}) {
        ToolLink::pause(s.pauseBeforeMs);
        const ToolLink::Exchange ex = ToolLink::exchange(CurrentSerial.get(), s.frame, s.polls);
        if (ex.lost()) {
            connectionLost();
            return false;
        }
        if (!ex.ok()) {
            endUpdate(kUpdateFailed, true);
            return false;
        }
    }
    return true;
}

void WindowFirmwareUpdate::checkBootloaderRestart()
{
    // The new bootloader starts at the next power-on.
    QByteArray reply;
    if (!enterAtPowerOn(QString(), driver::firmware::restartPrompt(), false)
        || !checkMode(&reply)) {
        connectionLost();
        return;
    }
    const bool ok = !reply.isEmpty() && quint8(reply.at(0)) == proto::kStatusOk;
    DebugMsg(ok ? QStringLiteral("Update bootloader successfully") : QStringLiteral("Update bootloader failed"));
    endUpdate(QString(), true);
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
    ui->btnFirmwareUpdate->setText(QStringLiteral("Writing information"));
    if (!writeInformation())
        return;
    ui->progressBar->setValue(100);
    if (HexFileType == 1) {
        checkBootloaderRestart();
        return;
    }
    DebugMsg(QStringLiteral("Update successfully"));
    endUpdate(QString(), true);
}

// ---------------------------------------------------------------------------
// Leaving update mode

void WindowFirmwareUpdate::FuncExitBootloader()
{
    ui->btnExit->setEnabled(false);
    // The download thread alone may use the port while it runs.
    if (updating_ || PortLoan::isLent(CurrentSerial.get()))
        return;
    const driver::Step jump = driver::firmware::jumpStep();
    if (!ToolLink::send(CurrentSerial.get(), jump.frame))
        return;   // nothing is shown; the button stays disabled
    ExitTimer->start(jump.pauseAfterMs);
}

void WindowFirmwareUpdate::Slot_FuncExitBL_Timer()
{
    // An update started meanwhile (the timer can fire while its question is
    // open) keeps the button: it comes back when the update ends. The time
    // stamp is not sent while the download thread owns the port.
    if (PortLoan::isLent(CurrentSerial.get()))
        return;
    if (!ToolLink::send(CurrentSerial.get(), driver::firmware::timeStampStep().makeFrame()))
        return;
    if (!updating_)
        ui->btnExit->setEnabled(true);
}
