#include "mainwindow.h"

#include "durations.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QSerialPort>

using proto::Outcome;

MainWindow::MainWindow(std::function<QStringList()> listPorts, QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      CurrentSerial(std::make_shared<QSerialPort>()),
      CMDCheckTool(proto::toolCheck()),
      CMDCheckNewFeature(proto::paramRead(proto::STDEnable))
{
    ui->setupUi(this);

    dirConfigFile = QDir::currentPath() + QDir::separator() + QStringLiteral("Profile") + QDir::separator()
        + QStringLiteral("config.ini");

    PortThread = new ThreadScanPortChange(std::move(listPorts));
    connect(PortThread, &ThreadScanPortChange::ChangeState, this, &MainWindow::Slot_CheckUSBConnection,
            Qt::QueuedConnection);
    PortThread->start();

    ConfigUI(false);
    SignalAndSlot();
}

MainWindow::~MainWindow()
{
    if (PortThread) {
        PortThread->FlagStopThread = false;
        PortThread->wait();
        delete PortThread;
    }
}

void MainWindow::SignalAndSlot()
{
    connect(ui->actionLoad, &QAction::triggered, this, &MainWindow::FuncActionLoad);
    connect(ui->actionSaveprofile, &QAction::triggered, this, &MainWindow::FuncActionSave);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (PortThread) {
        PortThread->FlagStopThread = false;
        PortThread->wait();
        PortThread->quit();
        PortThread->deleteLater();
        PortThread = nullptr;
    }
    event->accept();
    QCoreApplication::exit(0);
}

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

    FuncActionLoad();

    ui->labelMsgStatus->setText(state ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
    ui->btnConfig->setEnabled(state);
    ui->btnAddonFunctions->setEnabled(state);
    if (!state)
        ui->btnAddonFunctions->hide();
    if (ui->cbPersonality->currentIndex() == 0)
        ui->cbPersonalityChannel->setEnabled(false);
}

void MainWindow::closePort()
{
    if (CurrentSerial && CurrentSerial->isOpen())
        CurrentSerial->close();
}

void MainWindow::lostConnection()
{
    ConfigUI(false);
    ui->labelMsgStatus->setText(QStringLiteral("Connection has been lost."));
    // Closed at once, so that the tool is probed afresh when it comes back.
    closePort();
}

void MainWindow::Slot_CheckUSBConnection()
{
    if (!PortThread)
        return;
    const QStringList names = PortThread->UARTListName();
    if (CurrentSerial->isOpen() && names.contains(currentPortName_))
        return;

    // The port in use is gone or closed: let it go, so that a tool that comes
    // back under the same name is probed afresh.
    closePort();
    ConfigUI(false);
    ui->btnAddonFunctions->hide();

    for (const QString &name : names) {
        auto port = std::make_shared<QSerialPort>();
        port->setPortName(name);
        port->setBaudRate(QSerialPort::Baud19200);
        port->setDataBits(QSerialPort::Data8);
        port->setParity(QSerialPort::NoParity);
        port->setStopBits(QSerialPort::OneStop);
        port->setFlowControl(QSerialPort::NoFlowControl);
        if (!port->open(QIODevice::ReadWrite))
            continue;
        CurrentSerial = port;
        currentPortName_ = name;
        if (!ToolLink::send(port.get(), CMDCheckTool)) {
            port->close();
            continue;
        }
        const QByteArray reply = ToolLink::waitForAck(port.get(), proto::kPollsShort);
        if (reply.isEmpty()) {
            port->close();
            continue;
        }
        if (quint8(reply.at(0)) == proto::kStatusOk) {
            ConfigUI(true);
            CheckNewFeature();
        } else {
            port->close();
        }
        return;
    }
}

void MainWindow::CheckNewFeature()
{
    const ToolLink::Exchange probe = ToolLink::exchange(CurrentSerial.get(), CMDCheckNewFeature, proto::kPollsShort);
    if (probe.lost()) {
        lostConnection();
        return;
    }
    ui->btnAddonFunctions->setVisible(probe.ok());
}

void MainWindow::FuncActionLoad()
{
}

void MainWindow::FuncActionSave()
{
}
