// The firmware update dialog: choose an Intel HEX file, see its size and
// checksum, bring the driver into its bootloader and download the image.
#pragma once

#include "firmware.h"
#include "runner.h"

#include <QDialog>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>

class QSerialPort;
class QTimer;

namespace Ui {
class DialogFirmwareUpdate;
}

// Reads one HEX file on its own thread and chooses its image; the image is
// read after sigReadResult.
class ThreadReadHexFile : public QThread
{
    Q_OBJECT
public:
    explicit ThreadReadHexFile(const QString &path, QObject *parent = nullptr);
    const std::optional<hexfile::Selection> &image() const { return image_; }

signals:
    void sigReadResult(bool ok);

protected:
    void run() override;

private:
    QString path_;
    std::optional<hexfile::Selection> image_;
};

// Downloads an image block by block. It owns the port from its start until
// it has sent its result: the port is moved to this thread for the download
// and handed back before sigUpdateState.
class ThreadDownLoadFlash : public QThread
{
    Q_OBJECT
public:
    ThreadDownLoadFlash(std::shared_ptr<QSerialPort> port, const QByteArray &image, QObject *parent = nullptr);

signals:
    void UpdateProcess(int percent);
    void sigUpdateState(bool ok);

protected:
    void run() override;

private:
    // Runs the block download plan on the borrowed port.
    bool download();

    std::shared_ptr<QSerialPort> port_;
    QByteArray image_;
    QThread *home_;
};

class WindowFirmwareUpdate : public QDialog
{
    Q_OBJECT
public:
    explicit WindowFirmwareUpdate(std::shared_ptr<QSerialPort> port);
    ~WindowFirmwareUpdate() override;

    int hexFileType() const { return HexFileType; }
    // "This firmware file does not fit the driver's flash: ..."; empty when it fits.
    static QString fitWarning(const hexfile::Fit &fit);
    QByteArray flashContent() const { return FlashContent; }
    QByteArray dataContent() const { return DataContent; }
    bool downloading() const { return !download_.isNull(); }

    void done(int result) override;

public slots:
    void FuncBrowseFile();
    void Slot_FuncBrowseFile(bool ok);
    void FuncFirmwareUpadte();
    void Slot_UpdateProgress(int percent);
    void Slot_UpdateState(bool ok);
    void FuncExitBootloader();
    void Slot_FuncExitBL_Timer();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void SingnalAndSlot();
    void DebugMsg(const QString &text);
    void about(const QString &title, const QString &text);
    // Walks the update's parts from the one due, on this thread, up to the
    // download (which goes on in its thread) or the end; every part ends
    // with its box or caption, and a failure ends the update with its message.
    void runParts();
    // Walks steps on this thread with their pauses; `prompt` shows the box of
    // a step that asks the technician, with the step's words.
    driver::RunResult runSteps(const QVector<driver::Step> &steps, const std::function<void(const QString &)> &prompt = {});
    void endUpdate(const QString &message, bool resetBaudRate);
    void connectionLost();
    void setUpdateIdle();
    void setSideButtons(bool enabled);

    std::unique_ptr<Ui::DialogFirmwareUpdate> ui;
    std::shared_ptr<QSerialPort> CurrentSerial;
    int HexFileType = 0;
    QByteArray FlashContent;
    QByteArray DataContent;
    hexfile::Fit fit_;        // what of the loaded file does not fit its areas
    QPointer<ThreadReadHexFile> ThreadRead;
    QPointer<ThreadDownLoadFlash> download_;
    QTimer *ExitTimer;
    bool portLost_ = false;
    bool updating_ = false;   // from the update button's press to the update's end
    QVector<driver::firmware::UpdatePart> parts_;   // the update as the driver orders it
    int partAt_ = 0;                                 // its part due next
};
