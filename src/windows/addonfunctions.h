// The add-on functions dialog: the constant lumen output curve and the smart
// timer dim curve, each edited with a chart and transferred value by value.
#pragma once

#include "transferchain.h"

#include <QDialog>
#include <QList>
#include <QPointF>
#include <QVector>

#include <memory>

#include <QtCharts/QChartGlobal>

// Declares a dialog in which each transfer has a pair of slots: a Func slot, bound to a button,
// builds and starts a chain, and a Slot function runs one step of it per timer tick. The chart
// members always describe the chart on show, since they are set anew whenever a curve is redrawn.
QT_CHARTS_BEGIN_NAMESPACE
class QChart;
class QValueAxis;
class QCategoryAxis;
class QDateTimeAxis;
class QLineSeries;
QT_CHARTS_END_NAMESPACE

class QSerialPort;
class QSpinBox;
class QTimeEdit;

namespace Ui {
class Form;
}

class WindowExtraFunctions : public QDialog
{
    Q_OBJECT
public:
    explicit WindowExtraFunctions(std::shared_ptr<QSerialPort> port);
    // Defined in the source file, where Ui::Form is complete, as the unique_ptr to it requires.
    ~WindowExtraFunctions() override;

    // Charts, rebuilt from the widgets.
    void CreatCLOChart();
    void CreatSTDChart();

    void done(int result) override;

public slots:
    void Slot_CLOParameterValueChanged(int value);
    void FuncReadCLO();
    void Slot_ReadInfo();
    void FuncWriteCLO();
    void Slot_WriteCLO();
    void FuncEnableCLO();
    void FuncDisableCLO();

    void Slot_STDValueChange();
    void FuncSTDMode();
    void FuncReadSTDMode();
    void FuncReadSTDPara();
    void Slot_ReadSTDPara();
    void FuncWriteSTDPara();
    void Slot_WriteSTDPara();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void SignalAndSlot();
    void CLODrawChart();
    void STDDrawChart();
    void SetALLCLOResult(bool state);
    void SetSTDParaState(bool state);
    void DebugMsg(const QString &text);
    TransferChain::Ending chainEnding(bool smartTimer, const QString &failText);
    void switchCLO(bool on);
    void showCLOState(bool on);
    void stopChains();
    bool midnightCentric() const;

    QSpinBox *cloHour(int point) const;      // point 1 to 8
    QSpinBox *cloPercent(int point) const;
    QTimeEdit *stdTime(int step) const;      // step 1 to 5
    QSpinBox *stdPercent(int step) const;
    QSpinBox *stdFade(int step) const;

    std::unique_ptr<Ui::Form> ui;
    // Shared with whoever opened the dialog, so the port lives at least as long as the dialog
    // does.
    std::shared_ptr<QSerialPort> CurrentSerial;

    // Not owned here: the chart view owns the chart, and the chart owns its axes and series.
    QtCharts::QChart *CLOChart = nullptr;
    QtCharts::QValueAxis *CLOAxisX = nullptr;
    QtCharts::QCategoryAxis *CLOAxisY = nullptr;
    QtCharts::QLineSeries *CLOLineSeries = nullptr;
    QList<int> CLOTimeList;
    QList<int> CLOLevelList;

    QtCharts::QChart *STDChart = nullptr;
    QtCharts::QDateTimeAxis *STDAxisX = nullptr;
    QtCharts::QCategoryAxis *STDAxisY = nullptr;
    QtCharts::QLineSeries *STDLineSeries = nullptr;
    QVector<QPointF> STDPointList;
    // Left and right edge of the time axis in ms since the epoch, one day apart; STDDrawChart sets
    // them by mode.
    qint64 x0Time = 0;
    qint64 x5Time = 0;

    TransferChain *readCLO_;
    TransferChain *writeCLO_;
    TransferChain *readSTD_;
    TransferChain *writeSTD_;
};
