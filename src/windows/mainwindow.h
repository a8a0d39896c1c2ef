// The main window: connection state, the driver's basic settings, direct
// dimming, the profile, and the entry to the two dialogs.
#pragma once

#include "protocol.h"
#include "tool_link.h"
#include "uart_drv.h"

#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>

class QPushButton;
class QSerialPort;
class QTimer;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(std::function<QStringList()> listPorts = {}, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The port in use and the name it was opened with (for tests and the dialogs).
    std::shared_ptr<QSerialPort> currentSerial() const { return CurrentSerial; }
    QString currentPortName() const { return currentPortName_; }
    QString profilePath() const { return dirConfigFile; }

public slots:
    void Slot_CheckUSBConnection();
    void FuncActionLoad();
    void FuncActionSave();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void CheckNewFeature();
    void ConfigUI(bool state);
    void SignalAndSlot();
    void closePort();
    void lostConnection();

    std::unique_ptr<Ui::MainWindow> ui;
    std::shared_ptr<QSerialPort> CurrentSerial;
    QString currentPortName_;
    const QByteArray CMDCheckTool;
    const QByteArray CMDCheckNewFeature;
    ThreadScanPortChange *PortThread = nullptr;
    QString dirConfigFile;
    std::unique_ptr<QSettings> ParaConfig;
};
