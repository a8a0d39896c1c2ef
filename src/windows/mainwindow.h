// The main window: connection state, the driver's basic settings, direct
// dimming, the profile, and the entry to the two dialogs.
#pragma once

#include "portaccess.h"
#include "settings.h"
#include "runner.h"

#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class WindowExtraFunctions;
class WindowFirmwareUpdate;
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

    // Operating mode, default level, device address.
    void FuncPersonalityChange(int index);
    void FuncWriteMode();
    void FuncReadPersonality();
    void FuncWriteDefaultLevel();
    void FuncReadRDMDefaultLevel();
    void FuncWriteRDMAddr();
    void FuncReadRDMAddr();

    // Output current: the write chain and the read.
    void FuncCurrentProgram();
    void Slot_CurrentProgramming_Program();
    void Slot_CurrentProgramming_Dimoff();
    void Slot_CurrentProgramming_Dimmax();
    void FuncReadCurrentProgram();

    // Over-temperature point and direct dimming.
    void FuncOTPWrite();
    void FuncOTPRead();
    void Slot_SliderLevelChanged(int position);
    void Slot_SpinLevelChanged(int value);
    void FuncDimming();

    // Hands the adapters over to the production station, a program of its own.
    void FuncProductionStation();

    // The dialogs, each new on every press, modal, on the port in use.
    void FuncAddon();
    void FuncFirmwareUpdate();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The add-on button after the add-on probe; a lost port disconnects.
    void showAddon(driver::Outcome probe);
    // A driver that sits in its bootloader: only the firmware update is
    // offered, and nothing more is read of it until it answers again.
    void showBootloader();
    // After the firmware dialog: a driver found in its bootloader is asked again.
    void meetDriverAgain();
    bool inBootloader_ = false;
    QPointer<class DmxLineWindow> dmxLineWindow_;
    void ConfigUI(bool state);
    void SignalAndSlot();
    void closePort();
    void lostConnection();

    // The button operation pattern: working caption and start text, one
    // exchange at a time, the idle caption restored on every exit.
    enum class Kind { Write, Read };
    void beginOperation(QPushButton *button, Kind kind, const QString &startText);
    void showNote(const QString &note);
    void endOperation(QPushButton *button, Kind kind, const QString &text);
    // One exchange of an operation. On a lost connection the window turns
    // disconnected and the button keeps its idle caption, disabled; on a bad
    // reply the operation ends with failText. False in both cases.
    bool step(QPushButton *button, Kind kind, const driver::Step &exchange, const QString &failText,
              driver::Answer *reply = nullptr);
    // Writes a setting and reads it back as its row says, then ends the
    // operation with "Write successfully" or at the first failure.
    void writeSetting(QPushButton *button, const driver::Setting &setting, int at, quint32 value);
    void writeSteps(QPushButton *button, const QVector<driver::Step> &steps);

    // Channel bytes taken from the widgets when a button is released.
    quint8 addressChannel() const;
    void startCurrentTimer(int ms, void (MainWindow::*next)());
    // Sends the step of the output current chain that is due; on success the
    // timer is set for the next one after this one's pause, or the chain ends.
    void runCurrentStep();

    std::unique_ptr<Ui::MainWindow> ui;
    QLabel *labelNote_ = nullptr;
    std::shared_ptr<QSerialPort> CurrentSerial;
    QString currentPortName_;
    const driver::Step CMDCheckTool;
    const driver::Step CMDCheckNewFeature;
    driver::PortWatcher *PortThread = nullptr;
    QString dirConfigFile;
    std::unique_ptr<QSettings> ParaConfig;
    QTimer *CurrentProgramTimer = nullptr;
    void (MainWindow::*currentNextStep_)() = nullptr;
    int TempCurrent = 0;
    QVector<driver::Step> currentChain_;   // the output current chain as the driver orders it
    int currentAt_ = 0;                     // its step due next
    std::unique_ptr<WindowExtraFunctions> windowExtraFunc;
    std::unique_ptr<WindowFirmwareUpdate> windowFirmwareUpdate;
};
