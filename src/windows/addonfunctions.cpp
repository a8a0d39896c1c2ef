/*
 * Edits two output curves in one dialog, charts them and moves them to and from a driver over a
 * shared serial port. The widgets hold the curves: a changed hour, time, level or timer mode
 * rebuilds the whole chart from them. A curve transfer turns the driver's item order into a list
 * of steps for a TransferChain, whose timer calls back into slots that run the next step, and
 * whose ending gives the controls back. The on/off switch and the timer mode skip the chains and
 * exchange with the driver directly in the button's slot. Chains are stopped before the dialog
 * goes, because their steps hold plain pointers to its widgets.
 */
#include "addonfunctions.h"

#include "focuskeeper.h"
#include "formcaches.h"

#include "messages.h"
#include "program.h"
#include "settings.h"
#include "shownvalues.h"
#include "ui_ExtraFunctions.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGraphicsSimpleTextItem>
#include <QLineEdit>
#include <QTimeEdit>
#include <QSerialPort>
#include <QThread>
#include <QTimer>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

using namespace QtCharts;

namespace {

const QColor kCurveColour(71, 163, 255);
const QString kReadFailed = QStringLiteral("Read failed");
const QString kWriteFailed = QStringLiteral("Write failed");
// The limits are spelled out in this text, while FuncWriteSTDPara checks against
// driver::kMidnightShift.min and max, so a change to those has to be made here too.
const QString kMidnightShiftRefused = QStringLiteral("Midnight shift must be a whole number from 0 to 255");
// This count and the next one must match the arrays in the widget lookups below (eight points,
// five steps), which are indexed without a check.
constexpr int kCLOPoints = 8;
constexpr int kSTDSteps = 5;

// A chain step whose exchange does not depend on the widgets.
TransferChain::Step fixed(const driver::Step &exchange, std::function<void(const driver::Answer &)> apply,
                          QWidget *widget)
{
    // The exchange is copied into the lambda, so the step outlives the loop variable it was made
    // from. The refusal text stays untouched, as no widget value is involved that could be unfit
    // to send.
    return {[exchange](QString *) { return std::optional<driver::Step>(exchange); }, std::move(apply), widget};
}

// A chain step whose exchange is built from the widgets when it runs.
TransferChain::Step built(std::function<driver::Step()> make, QWidget *widget)
{
    // make runs with the step, not when the list is put together, so the exchange carries what the
    // widget holds at that moment. The empty second member means that a write has nothing to show
    // from its answer.
    return {[make](QString *) { return std::optional<driver::Step>(make()); }, {}, widget};
}

// Reads an answer's value as one byte, 0 to 255. The lumen time does not go through here: it asks
// for the width its own setting gives.
quint8 byte1(const driver::Answer &ex)
{
    return quint8(ex.value(1));
}

// Replaces the chart of a view, discarding the one shown before.
void showChart(QChartView *view, QChart *chart)
{
    // setChart releases the previous chart to the caller, so without the delete every edit would
    // leak one. The delete comes after the swap, so that the view never points at a freed chart;
    // the old axes, series and time labels go with their chart.
    QChart *old = view->chart();
    view->setChart(chart);
    view->setRenderHint(QPainter::Antialiasing);
    delete old;
}

// Labels only the given marks, which need not be evenly spaced, as in 50, 60, 80. They must rise,
// because QCategoryAxis ignores a category that does not end above the one before it. The caller
// has to pass the axis to a chart, which then owns it.
QCategoryAxis *levelAxis(const QList<int> &marks)
{
    auto *axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setLabelsFont(QFont(QStringLiteral("Arial"), 9));
    for (int mark : marks)
        axis->append(QString::number(mark), mark);
    return axis;
}

// The time labels of a date-time axis, drawn whole. Qt Charts cuts every
// label to the width between two ticks ("00:..." for thirteen "00:00" at the
// smallest tab), at any angle. The axis keeps its range, ticks and format and
// lays out its label row, but draws it in a transparent colour; these items
// draw the same texts under the ticks in the axis's colour, each one whole,
// and every second one where all of them do not fit side by side.
class WholeTimeLabels : public QObject
{
public:
    // Owned by the axis, which the chart deletes before its label items.
    WholeTimeLabels(QChart *chart, QDateTimeAxis *axis) : QObject(axis), chart_(chart), axis_(axis)
    {
        // Saved before the next line overwrites it, since the axis would afterwards report the
        // transparent brush and the label items would be drawn invisibly too.
        brush_ = axis->labelsBrush();
        axis->setLabelsBrush(QBrush(Qt::transparent));
        // Two signals are needed: the plot area decides where the labels go and how many fit, the
        // range decides what they say.
        connect(chart, &QChart::plotAreaChanged, this, &WholeTimeLabels::place);
        connect(axis, &QDateTimeAxis::rangeChanged, this, &WholeTimeLabels::place);
    }

private:
    // Works out texts, positions and visibility afresh from the current axis and chart, so it can
    // run after any resize or range change. The items are made on the first run and reused later.
    void place()
    {
        const int ticks = axis_->tickCount();
        const QRectF plot = chart_->plotArea();
        const QFontMetricsF metrics(axis_->labelsFont());
        const qint64 span = axis_->min().msecsTo(axis_->max());
        QStringList texts;
        qreal widest = 0;
        for (int i = 0; i < ticks; ++i) {
            // Tick i lies i / (ticks - 1) of the span after the minimum. For 13 ticks over 24
            // hours from 00:00, tick 1 is 86,400,000 * 1 / 12 = 7,200,000 ms on, shown as 02:00,
            // and tick 12 reads 00:00 again. Multiplying first keeps the whole-number division
            // from losing precision. There must be at least two ticks, here and for the spacing
            // below.
            texts << axis_->min().addMSecs(span * i / (ticks - 1)).toString(axis_->format());
            widest = qMax(widest, metrics.horizontalAdvance(texts.last()));
        }
        const qreal spacing = plot.width() / (ticks - 1);
        const qreal gap = metrics.horizontalAdvance(QLatin1Char(' '));
        // The width of a space is the least gap between neighbours. On a plot 360 wide with 13
        // ticks the spacing is 30: texts 25 wide with a gap of 3 are all shown, while texts 28
        // wide need 31 and appear only at ticks 0, 2, 4 and so on to 12, which keeps both ends
        // labelled.
        const int step = widest + gap <= spacing ? 1 : 2;
        while (items_.size() < ticks) {
            // The chart is the parent and deletes the items. Font and brush are set just once,
            // since a change of the curve builds a new chart instead of restyling this one.
            items_.append(new QGraphicsSimpleTextItem(chart_));
            items_.last()->setFont(axis_->labelsFont());
            items_.last()->setBrush(brush_);
        }
        for (int i = 0; i < ticks; ++i) {
            QGraphicsSimpleTextItem *item = items_[i];
            item->setText(texts[i]);
            // With no plot width the spacing is 0 and all texts would lie on top of each other, so
            // they stay hidden until a real plot area arrives.
            item->setVisible(i % step == 0 && plot.width() > 0);
            const qreal x = plot.left() + spacing * i - metrics.horizontalAdvance(texts[i]) / 2;
            // The row below the ticks, where the axis lays out its own labels.
            item->setPos(QPointF(x, plot.bottom() + 5 + 4).toPoint());
        }
    }

    QChart *chart_;
    QDateTimeAxis *axis_;
    QBrush brush_;
    QVector<QGraphicsSimpleTextItem *> items_;
};

void finishChart(QChart *chart, QAbstractAxis *x, QAbstractAxis *y, const QString &xTitle)
{
    chart->legend()->hide();
    const QFont titleFont(QStringLiteral("Arial"), 10);
    x->setTitleText(xTitle);
    x->setTitleFont(titleFont);
    y->setTitleText(QStringLiteral("Output Level (%)"));
    y->setTitleFont(titleFont);
}

}  // namespace

WindowExtraFunctions::WindowExtraFunctions(std::shared_ptr<QSerialPort> port)
    : QDialog(nullptr),
      ui(new Ui::Form),
      readCLO_(new TransferChain(QStringLiteral("ReadCLOInfoTimer"), this)),
      writeCLO_(new TransferChain(QStringLiteral("WriteCLOInfoTimer"), this)),
      readSTD_(new TransferChain(QStringLiteral("ReadSTDInfoTimer"), this)),
      writeSTD_(new TransferChain(QStringLiteral("WriteSTDInfoTimer"), this))
{
    // The order counts: setupUi makes the widgets that SignalAndSlot connects, and the chains from
    // the initialiser list must exist before their timers can be connected. The first two charts
    // show the values the form starts with.
    ui->setupUi(this);
    CurrentSerial = std::move(port);
    SignalAndSlot();
    CreatCLOChart();
    CreatSTDChart();
    new FocusKeeper(this);
}

WindowExtraFunctions::~WindowExtraFunctions()
{
    // Done while ui still exists, since the members are destroyed only after this body and a
    // chain's steps and ending reach the widgets through it.
    stopChains();
    releaseFormCaches(this);
}

// point is 1 to 8 and is not checked here. Callers loop up to kCLOPoints or add 1 to the driver's
// index, which starts at 0.
QSpinBox *WindowExtraFunctions::cloHour(int point) const
{
    QSpinBox *const boxes[] = {ui->spinBoxCLOHour1, ui->spinBoxCLOHour2, ui->spinBoxCLOHour3, ui->spinBoxCLOHour4,
                               ui->spinBoxCLOHour5, ui->spinBoxCLOHour6, ui->spinBoxCLOHour7, ui->spinBoxCLOHour8};
    return boxes[point - 1];
}

QSpinBox *WindowExtraFunctions::cloPercent(int point) const
{
    QSpinBox *const boxes[] = {ui->spinBoxCLOPercent1, ui->spinBoxCLOPercent2, ui->spinBoxCLOPercent3,
                               ui->spinBoxCLOPercent4, ui->spinBoxCLOPercent5, ui->spinBoxCLOPercent6,
                               ui->spinBoxCLOPercent7, ui->spinBoxCLOPercent8};
    return boxes[point - 1];
}

namespace {

// A click into a step time puts the cursor between digits, where Qt's time
// edit takes no typed digit (it would make the hour three digits long): the
// clicked section is selected instead, as Tab does, so that the digits typed
// replace it and the edit moves on to the minutes when the hour is whole.
class SectionOnClick : public QObject
{
public:
    // The edit is the parent and so deletes the filter. The filter goes on the line edit inside
    // the time edit, because that child is the one that receives the clicks into the text.
    explicit SectionOnClick(QTimeEdit *edit) : QObject(edit), edit_(edit)
    {
        if (QLineEdit *text = edit->findChild<QLineEdit *>())
            text->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // By the time of the release the press has already moved the cursor, so the current
        // section is the one clicked. A disabled or read-only edit keeps its usual behaviour.
        if (event->type() == QEvent::MouseButtonRelease && edit_->isEnabled() && !edit_->isReadOnly())
            edit_->setSelectedSection(edit_->currentSection());
        // The base class returns false, so the line edit still handles the release itself.
        return QObject::eventFilter(watched, event);
    }

private:
    QTimeEdit *edit_;
};

}  // namespace

// step is 1 to 5, unchecked as in cloHour. stdPercent and stdFade use the same numbering, so one
// number picks the three widgets of one step.
QTimeEdit *WindowExtraFunctions::stdTime(int step) const
{
    QTimeEdit *const edits[] = {ui->timeEditSTDTime1, ui->timeEditSTDTime2, ui->timeEditSTDTime3,
                                ui->timeEditSTDTime4, ui->timeEditSTDTime5};
    return edits[step - 1];
}

QSpinBox *WindowExtraFunctions::stdPercent(int step) const
{
    QSpinBox *const boxes[] = {ui->spinBoxSTDPercent1, ui->spinBoxSTDPercent2, ui->spinBoxSTDPercent3,
                               ui->spinBoxSTDPercent4, ui->spinBoxSTDPercent5};
    return boxes[step - 1];
}

QSpinBox *WindowExtraFunctions::stdFade(int step) const
{
    QSpinBox *const boxes[] = {ui->spinBoxSTDFadeTime1, ui->spinBoxSTDFadeTime2, ui->spinBoxSTDFadeTime3,
                               ui->spinBoxSTDFadeTime4, ui->spinBoxSTDFadeTime5};
    return boxes[step - 1];
}

void WindowExtraFunctions::SignalAndSlot()
{
    // valueChanged can have more than one overload, depending on the Qt version, so the int one is
    // picked explicitly; the same goes for currentIndexChanged below.
    const auto valueChanged = QOverload<int>::of(&QSpinBox::valueChanged);
    for (int n = 1; n <= kCLOPoints; ++n)
        connect(cloHour(n), valueChanged, this, &WindowExtraFunctions::Slot_CLOParameterValueChanged);
    for (int n = 1; n <= kCLOPoints; ++n)
        connect(cloPercent(n), valueChanged, this, &WindowExtraFunctions::Slot_CLOParameterValueChanged);
    for (int n = 1; n <= kSTDSteps; ++n) {
        connect(stdTime(n), &QTimeEdit::timeChanged, this, &WindowExtraFunctions::Slot_STDValueChange);
        new SectionOnClick(stdTime(n));
    }
    // The fade times are left unconnected on purpose of the drawing: STDDrawChart does not use
    // them, so changing one needs no new chart.
    for (int n = 1; n <= kSTDSteps; ++n)
        connect(stdPercent(n), valueChanged, this, &WindowExtraFunctions::Slot_STDValueChange);
    connect(ui->ComBoxSTDMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &WindowExtraFunctions::Slot_STDValueChange);
    connect(ui->btnReadCLO, &QPushButton::released, this, &WindowExtraFunctions::FuncReadCLO);
    connect(ui->btnWriteCLO, &QPushButton::released, this, &WindowExtraFunctions::FuncWriteCLO);
    connect(ui->btnCLOEnable, &QPushButton::released, this, &WindowExtraFunctions::FuncEnableCLO);
    connect(ui->btnCLODisable, &QPushButton::released, this, &WindowExtraFunctions::FuncDisableCLO);
    connect(ui->btnWriteSTDMode, &QPushButton::released, this, &WindowExtraFunctions::FuncSTDMode);
    connect(ui->btnWriteSTD, &QPushButton::released, this, &WindowExtraFunctions::FuncWriteSTDPara);
    connect(ui->btnReadSTD, &QPushButton::released, this, &WindowExtraFunctions::FuncReadSTDPara);
    connect(ui->btnReadSTDMode, &QPushButton::released, this, &WindowExtraFunctions::FuncReadSTDMode);

    // Each timer has to be paired with the slot of its own chain, or the tick of one transfer
    // would run a step of another.
    connect(readCLO_->timer(), &QTimer::timeout, this, &WindowExtraFunctions::Slot_ReadInfo);
    connect(writeCLO_->timer(), &QTimer::timeout, this, &WindowExtraFunctions::Slot_WriteCLO);
    connect(readSTD_->timer(), &QTimer::timeout, this, &WindowExtraFunctions::Slot_ReadSTDPara);
    connect(writeSTD_->timer(), &QTimer::timeout, this, &WindowExtraFunctions::Slot_WriteSTDPara);
}

void WindowExtraFunctions::stopChains()
{
    for (TransferChain *chain : {readCLO_, writeCLO_, readSTD_, writeSTD_})
        chain->stop();
}

void WindowExtraFunctions::done(int result)
{
    // A chain still running ends with the dialog: no frame and no message after it.
    stopChains();
    QDialog::done(result);
}

void WindowExtraFunctions::closeEvent(QCloseEvent *event)
{
    // For a visible dialog the base class goes on to reject() and so to done(), which stops the
    // chains again, and the destructor does so once more. stop() is therefore also called on
    // chains that are already idle.
    stopChains();
    QDialog::closeEvent(event);
}

void WindowExtraFunctions::DebugMsg(const QString &text)
{
    // Tip has a single OK button, so the returned button is ignored. Going through Messages lets a
    // hook receive the text in place of a box.
    Messages::show({Messages::Kind::Tip, QStringLiteral("Tip"), text, nullptr});
}

// Builds what a chain needs to finish: a way to reset its tab, a way to show a text and the text
// for a failure. smartTimer chooses which tab is reset. Both callbacks capture this, so they are
// valid only as long as the dialog lives.
TransferChain::Ending WindowExtraFunctions::chainEnding(bool smartTimer, const QString &failText)
{
    TransferChain::Ending ending;
    // Either way a chain ends with every control of its tab usable and the
    // idle captions back; a failure is told only after that.
    ending.restore = [this, smartTimer] {
        if (smartTimer) {
            // SetSTDParaState leaves the Read and Write buttons alone, so they are enabled
            // separately here; SetALLCLOResult in the other branch covers its two buttons itself.
            SetSTDParaState(true);
            ui->btnReadSTD->setEnabled(true);
            ui->btnWriteSTD->setEnabled(true);
            ui->btnReadSTD->setText(QStringLiteral("Read"));
            ui->btnWriteSTD->setText(QStringLiteral("Write"));
        } else {
            SetALLCLOResult(true);
            ui->btnReadCLO->setText(QStringLiteral("Read"));
            ui->btnWriteCLO->setText(QStringLiteral("Write"));
        }
    };
    ending.report = [this](const QString &text) { DebugMsg(text); };
    ending.failText = failText;
    return ending;
}

// ---------------------------------------------------------------------------
// Constant lumen output: editor and chart

void WindowExtraFunctions::Slot_CLOParameterValueChanged(int)
{
    // The hours must not fall from one point to the next, so each hour becomes the minimum of the
    // one after it. If hour 2 goes up to 40 while hour 3 is 30, setMinimum lifts hour 3 to 40;
    // that emits valueChanged and enters this slot again, which draws the chart with the lifted
    // value. The nesting ends once no value has to move.
    CreatCLOChart();
    for (int n = 2; n <= kCLOPoints; ++n)
        cloHour(n)->setMinimum(cloHour(n - 1)->value());
}

// Starts from a new chart each time. CLOChart and both axes are set before CLODrawChart runs,
// because it works on these members, and the axes must already belong to the chart when the series
// is attached to them.
void WindowExtraFunctions::CreatCLOChart()
{
    auto *chart = new QChart;
    CLOChart = chart;
    CLOAxisX = new QValueAxis;
    // Eleven ticks over the range 0 to 100 give a label every 10, and the one minor tick falls
    // halfway, at 5, 15 and so on.
    CLOAxisX->setTickCount(11);
    CLOAxisX->setMinorTickCount(1);
    CLOAxisX->setLabelFormat(QStringLiteral("%d"));
    CLOAxisX->setLabelsFont(QFont(QStringLiteral("Arial"), 9));
    CLOAxisY = levelAxis({50, 60, 80, 100, 120, 140, 150});
    chart->addAxis(CLOAxisX, Qt::AlignBottom);
    chart->addAxis(CLOAxisY, Qt::AlignLeft);
    CLODrawChart();
    CLOAxisX->setRange(0, 100);
    CLOAxisY->setRange(50, 150);
    finishChart(chart, CLOAxisX, CLOAxisY, QStringLiteral("Operation Time (K Hours)"));
    showChart(ui->ChartViewCLO, chart);
}

void WindowExtraFunctions::CLODrawChart()
{
    CLOChart->removeAllSeries();
    CLOTimeList.clear();
    CLOLevelList.clear();
    CLOLineSeries = new QLineSeries(CLOChart);
    for (int n = 1; n <= kCLOPoints; ++n) {
        CLOTimeList.append(cloHour(n)->value());
        CLOLevelList.append(cloPercent(n)->value());
        CLOLineSeries->append(CLOTimeList.last(), CLOLevelList.last());
    }
    // The series has to be in the chart before attachAxis, which works only for a series and an
    // axis of the same chart. Without the attachment the points would not follow the axis ranges.
    CLOChart->addSeries(CLOLineSeries);
    CLOLineSeries->setColor(kCurveColour);
    CLOLineSeries->setPointsVisible(false);
    CLOLineSeries->attachAxis(CLOAxisX);
    CLOLineSeries->attachAxis(CLOAxisY);
}

// The loop over the hours starts at 2: the first hour is left as the form has it, in keeping with
// the fixed 0 that FuncWriteCLO sends for it. The Enable and Disable buttons are not touched here
// either.
void WindowExtraFunctions::SetALLCLOResult(bool state)
{
    ui->btnReadCLO->setEnabled(state);
    ui->btnWriteCLO->setEnabled(state);
    for (int n = 2; n <= kCLOPoints; ++n)
        cloHour(n)->setEnabled(state);
    for (int n = 1; n <= kCLOPoints; ++n)
        cloPercent(n)->setEnabled(state);
    ui->lineEditCLOCurrentTimes->setEnabled(state);
}

// Only the button that would change the state stays usable: with the output on, Disable can be
// pressed and Enable cannot.
void WindowExtraFunctions::showCLOState(bool on)
{
    ui->btnCLOEnable->setEnabled(!on);
    ui->btnCLODisable->setEnabled(on);
}

// ---------------------------------------------------------------------------
// Constant lumen output: transfers

void WindowExtraFunctions::FuncReadCLO()
{
    SetALLCLOResult(false);
    ui->btnReadCLO->setEnabled(false);
    ui->btnReadCLO->setText(QStringLiteral("Reading"));

    // Point k on the wire is point k + 1 of the dialog.
    QVector<TransferChain::Step> steps;
    // The driver's list sets the order of the exchanges; the branches only choose the widget and
    // the conversion for each answer.
    for (const driver::CurveItem &item : driver::lumenReadOrder()) {
        const driver::Step read = driver::curveReadStep(item);
        const int k = item.index;
        // Settings are told apart by address, so the list must point at these same driver objects.
        // An item that matches no branch adds no step.
        if (item.setting == &driver::kLumenEnable) {
            steps.append(fixed(read, [this](const driver::Answer &ex) { showCLOState(byte1(ex) != 0); }, nullptr));
        } else if (item.setting == &driver::kLumenHour) {
            QSpinBox *hour = cloHour(k + 1);
            // setValue emits valueChanged when the number differs, so each hour received redraws
            // the curve and moves the minimum of the next hour while the read is still going on.
            steps.append(fixed(read, [hour](const driver::Answer &ex) { hour->setValue(byte1(ex)); }, hour));
        } else if (item.setting == &driver::kLumenLevel) {
            QSpinBox *percent = cloPercent(k + 1);
            steps.append(fixed(read, [percent](const driver::Answer &ex) { percent->setValue(driver::percentOfLevel(byte1(ex))); },
                               percent));
        } else if (item.setting == &driver::kLumenTime) {
            QLineEdit *time = ui->lineEditCLOCurrentTimes;
            steps.append(fixed(read,
                               [time](const driver::Answer &ex) {
                                   time->setText(driver::hoursText(ex.value(driver::kLumenTime.width())));
                               },
                               time));
        }
    }

    readCLO_->start(CurrentSerial, steps, chainEnding(false, kReadFailed));
}

void WindowExtraFunctions::Slot_ReadInfo()
{
    readCLO_->runNext();
}

// Mirrors FuncReadCLO with the conversions turned round, except that the on/off flag has no branch
// here: only switchCLO writes it.
void WindowExtraFunctions::FuncWriteCLO()
{
    SetALLCLOResult(false);
    ui->btnWriteCLO->setEnabled(false);
    ui->btnWriteCLO->setText(QStringLiteral("Writing"));

    QVector<TransferChain::Step> steps;
    for (const driver::CurveItem &item : driver::lumenWriteOrder()) {
        const int k = item.index;
        if (item.setting == &driver::kLumenHour && k == 0) {
            // The driver's first point is always at hour 0.
            steps.append(fixed(driver::curveWriteStep(item, 0), {}, nullptr));
        } else if (item.setting == &driver::kLumenHour) {
            QSpinBox *hour = cloHour(k + 1);
            steps.append(built([hour, item] { return driver::curveWriteStep(item, quint32(hour->value())); }, hour));
        } else if (item.setting == &driver::kLumenLevel) {
            QSpinBox *percent = cloPercent(k + 1);
            steps.append(built([percent, item] { return driver::curveWriteStep(item, driver::levelFromPercent(percent->value())); },
                               percent));
        } else if (item.setting == &driver::kLumenTime) {
            QLineEdit *time = ui->lineEditCLOCurrentTimes;
            steps.append({[time, item](QString *refusal) -> std::optional<driver::Step> {
                              // The text is converted only when this step runs. If that fails, the
                              // step gives back no exchange and leaves the reason in refusal;
                              // steps placed before it in the list are not held up by this check.
                              const std::optional<quint32> seconds = driver::secondsOfHours(time->text());
                              if (!seconds) {
                                  *refusal = kWriteFailed;
                                  return std::nullopt;
                              }
                              return driver::curveWriteStep(item, *seconds);
                          },
                          {}, time});
        }
    }

    writeCLO_->start(CurrentSerial, steps, chainEnding(false, kWriteFailed));
}

void WindowExtraFunctions::Slot_WriteCLO()
{
    writeCLO_->runNext();
}

// A single exchange made on the spot, without a chain. The buttons change only after the driver
// has accepted the write, so they show a confirmed state.
void WindowExtraFunctions::switchCLO(bool on)
{
    const driver::Step write = driver::writeStep(driver::kLumenEnable, 0, on ? 1 : 0);
    const driver::Answer ex = driver::ask(CurrentSerial.get(), write);
    if (ex.ok()) {
        showCLOState(on);
        return;
    }
    // After a failure the driver's state is not known, so both switch buttons are made usable and
    // the user can try either one. The message comes last, when the controls are already back.
    SetALLCLOResult(true);
    ui->btnCLOEnable->setEnabled(true);
    ui->btnCLODisable->setEnabled(true);
    DebugMsg(ex.lost() ? TransferChain::lostText() : kWriteFailed);
}

void WindowExtraFunctions::FuncEnableCLO()
{
    switchCLO(true);
}

void WindowExtraFunctions::FuncDisableCLO()
{
    switchCLO(false);
}

// ---------------------------------------------------------------------------
// Smart timer dim: chart

bool WindowExtraFunctions::midnightCentric() const
{
    return ui->ComBoxSTDMode->currentIndex() == driver::kTimerModeMidnightCentric;
}

void WindowExtraFunctions::Slot_STDValueChange()
{
    CreatSTDChart();
}

// Follows the same order as CreatCLOChart, with the time axis labelled by WholeTimeLabels.
// Thirteen ticks over one day put a label every two hours.
void WindowExtraFunctions::CreatSTDChart()
{
    auto *chart = new QChart;
    STDChart = chart;
    STDAxisX = new QDateTimeAxis;
    STDAxisX->setTickCount(13);
    STDAxisX->setFormat(QStringLiteral("hh:mm"));
    STDAxisX->setLabelsFont(QFont(QStringLiteral("Arial"), 7));
    chart->addAxis(STDAxisX, Qt::AlignBottom);
    // Made after the label font is set, as it measures with that font, and before setRange below,
    // so that the change of range already reaches it.
    new WholeTimeLabels(chart, STDAxisX);
    STDAxisY = levelAxis({0, 20, 40, 60, 80, 100});
    chart->addAxis(STDAxisY, Qt::AlignLeft);
    STDDrawChart();
    STDAxisY->setRange(0, 100);
    // Has to follow STDDrawChart, which works out x0Time and x5Time for the current mode.
    STDAxisX->setRange(QDateTime::fromMSecsSinceEpoch(x0Time), QDateTime::fromMSecsSinceEpoch(x5Time));
    finishChart(chart, STDAxisX, STDAxisY, QStringLiteral("Operation Time (HH:MM)"));
    showChart(ui->ChartViewSTD, chart);
}

void WindowExtraFunctions::STDDrawChart()
{
    int L[kSTDSteps + 1];
    QTime t[kSTDSteps + 1];
    // Steps are numbered from 1 as in the dialog, so entry 0 of both arrays stays unused.
    for (int k = 1; k <= kSTDSteps; ++k) {
        L[k] = stdPercent(k)->value();
        t[k] = stdTime(k)->time();
    }
    const QDate day1(1970, 1, 1);
    const QDate day2(1970, 1, 2);
    STDPointList.clear();
    const auto add = [this](qint64 at, int level) { STDPointList.append(QPointF(qreal(at), level)); };
    if (!midnightCentric()) {
        // Step lengths, one after the other from 00:00.
        const QDateTime x0(day2, QTime(0, 0));
        x0Time = x0.toMSecsSinceEpoch();
        x5Time = x0.addDays(1).toMSecsSinceEpoch();
        qint64 end[kSTDSteps + 1];
        end[0] = x0Time;
        // Each step begins where the one before ends. Lengths of 02:00 and 03:00 at 50 and 80
        // percent end at 02:00 and 05:00, giving the points (00:00, 50), (02:00, 50), (02:00, 80),
        // (05:00, 80). Two points at the same time draw the upright jump between levels.
        for (int k = 1; k <= kSTDSteps; ++k)
            end[k] = end[k - 1] + t[k].msecsSinceStartOfDay();
        add(x0Time, L[1]);
        for (int k = 1; k < kSTDSteps; ++k) {
            add(end[k], L[k]);
            add(end[k], L[k + 1]);
        }
        add(end[kSTDSteps], L[kSTDSteps]);
        // Carries the last level on to midnight when the lengths add up to less than a day.
        add(x5Time, L[kSTDSteps]);
    } else {
        // Clock times at which the steps begin, noon to noon.
        const QDateTime x0(day1, QTime(12, 0));
        x0Time = x0.toMSecsSinceEpoch();
        x5Time = x0.addDays(1).toMSecsSinceEpoch();
        qint64 start[kSTDSteps + 1];
        // Times from 12:00 on belong to the first day and earlier ones to the second, so 18:00 is
        // placed before 02:00 and 12:00 falls exactly on the left edge.
        for (int k = 1; k <= kSTDSteps; ++k)
            start[k] = QDateTime(t[k].hour() >= 12 ? day1 : day2, t[k]).toMSecsSinceEpoch();
        // The night wraps round: before step 1 begins, the level of step 5 still holds from the
        // day before. With step 1 at 18:00, the stretch from 12:00 to 18:00 is drawn at L[5], and
        // the same level runs from the start of step 5 to the next noon.
        add(x0Time, L[kSTDSteps]);
        add(start[1], L[kSTDSteps]);
        for (int k = 1; k < kSTDSteps; ++k) {
            add(start[k], L[k]);
            add(start[k + 1], L[k]);
        }
        add(start[kSTDSteps], L[kSTDSteps]);
        add(x5Time, L[kSTDSteps]);
    }
    STDLineSeries = new QLineSeries(STDChart);
    STDLineSeries->append(STDPointList.toList());
    STDChart->addSeries(STDLineSeries);
    STDLineSeries->setColor(kCurveColour);
    STDLineSeries->setPointsVisible(false);
    STDLineSeries->attachAxis(STDAxisX);
    STDLineSeries->attachAxis(STDAxisY);
}

// ---------------------------------------------------------------------------
// Smart timer dim: transfers

void WindowExtraFunctions::SetSTDParaState(bool state)
{
    ui->lineEditSTDMidnightShift->setEnabled(state);
    for (int k = 1; k <= kSTDSteps; ++k) {
        stdTime(k)->setEnabled(state);
        stdPercent(k)->setEnabled(state);
        stdFade(k)->setEnabled(state);
    }
}

void WindowExtraFunctions::FuncSTDMode()
{
    // Timer mode and on/off flag by the index of the mode box: "Disable"
    // writes mode 0 with the feature off.
    for (const driver::Step &write : driver::timerModeWriteSteps(ui->ComBoxSTDMode->currentIndex())) {
        const driver::Answer ex = driver::ask(CurrentSerial.get(), write);
        if (!ex.ok()) {
            DebugMsg(ex.lost() ? TransferChain::lostText() : kWriteFailed);
            return;
        }
        driver::pause(write.pauseAfterMs);
    }
}

void WindowExtraFunctions::FuncReadSTDMode()
{
    // The on/off flag, then the mode; the box shows what the two mean together.
    quint32 values[2] = {0, 0};
    int n = 0;
    for (const driver::Step &read : driver::timerModeReadSteps()) {
        const driver::Answer ex = driver::ask(CurrentSerial.get(), read);
        if (!ex.ok()) {
            DebugMsg(ex.lost() ? TransferChain::lostText() : kReadFailed);
            return;
        }
        values[n++] = ex.value(read.dataBytes);
        driver::pause(read.pauseAfterMs);
    }
    const int index = driver::timerModeIndex(values[0], values[1]);
    // A negative index means that the flag and the mode fit no entry of the box. It is reported
    // like a failed read, and the box keeps its old choice.
    if (index < 0) {
        DebugMsg(kReadFailed);
        return;
    }
    // A changed index also reaches Slot_STDValueChange, which redraws the curve with the times
    // read the other way.
    ui->ComBoxSTDMode->setCurrentIndex(index);
}

void WindowExtraFunctions::FuncReadSTDPara()
{
    SetSTDParaState(false);
    ui->btnReadSTD->setEnabled(false);
    ui->btnReadSTD->setText(QStringLiteral("Reading"));
    ui->btnWriteSTD->setEnabled(false);
    // The same byte stands for a different time in each mode, so all step times of one read must
    // be converted with one base, even if the mode box is changed meanwhile.
    const bool base = midnightCentric();   // fixed for the whole read

    QVector<TransferChain::Step> steps;
    for (const driver::CurveItem &item : driver::timerStepsOrder()) {
        const driver::Step read = driver::curveReadStep(item);
        const int k = item.index;
        if (item.setting == &driver::kMidnightShift) {
            QLineEdit *shift = ui->lineEditSTDMidnightShift;
            steps.append(fixed(read, [shift](const driver::Answer &ex) { shift->setText(QString::number(byte1(ex))); }, shift));
        } else if (item.setting == &driver::kStepTime) {
            QTimeEdit *time = stdTime(k + 1);
            steps.append(fixed(read, [time, base](const driver::Answer &ex) { time->setTime(driver::stepTimeOf(byte1(ex), base)); },
                               time));
        } else if (item.setting == &driver::kStepLevel) {
            QSpinBox *percent = stdPercent(k + 1);
            steps.append(fixed(read, [percent](const driver::Answer &ex) { percent->setValue(driver::percentOfLevel(byte1(ex))); },
                               percent));
        } else if (item.setting == &driver::kStepFade) {
            QSpinBox *fade = stdFade(k + 1);
            steps.append(fixed(read, [fade](const driver::Answer &ex) { fade->setValue(driver::fadeSecondsOf(byte1(ex))); }, fade));
        }
    }

    readSTD_->start(CurrentSerial, steps, chainEnding(true, kReadFailed));
}

void WindowExtraFunctions::Slot_ReadSTDPara()
{
    readSTD_->runNext();
}

void WindowExtraFunctions::FuncWriteSTDPara()
{
    SetSTDParaState(false);
    ui->btnReadSTD->setEnabled(false);
    ui->btnWriteSTD->setEnabled(false);
    ui->btnWriteSTD->setText(QStringLiteral("Writing"));

    QVector<TransferChain::Step> steps;
    for (const driver::CurveItem &item : driver::timerStepsOrder()) {
        const int k = item.index;
        if (item.setting == &driver::kMidnightShift) {
            // The shift goes first; after its short pause the first step time follows at once.
            QLineEdit *shift = ui->lineEditSTDMidnightShift;
            steps.append({[shift, item](QString *refusal) -> std::optional<driver::Step> {
                              // Parsing is tested first, so the range is checked only on a number
                              // that was really read. Both tests come before the cast to quint32,
                              // which would turn a negative number into a huge one.
                              qint64 minutes = -1;
                              if (!driver::parseWholeNumber(shift->text(), &minutes) || minutes < driver::kMidnightShift.min
                                  || minutes > driver::kMidnightShift.max) {
                                  *refusal = kMidnightShiftRefused;
                                  return std::nullopt;
                              }
                              return driver::curveWriteStep(item, quint32(minutes));
                          },
                          {}, shift});
        } else if (item.setting == &driver::kStepTime) {
            QTimeEdit *time = stdTime(k + 1);
            // The time base is worked out afresh at every exchange.
            steps.append(built(
                [this, time, item] { return driver::curveWriteStep(item, driver::stepTimeByte(time->time(), midnightCentric())); },
                time));
        } else if (item.setting == &driver::kStepLevel) {
            QSpinBox *percent = stdPercent(k + 1);
            steps.append(built([percent, item] { return driver::curveWriteStep(item, driver::levelFromPercent(percent->value())); },
                               percent));
        } else if (item.setting == &driver::kStepFade) {
            QSpinBox *fade = stdFade(k + 1);
            steps.append(built([fade, item] { return driver::curveWriteStep(item, driver::fadeByte(fade->value())); }, fade));
        }
    }

    // From here the chain owns the course of the transfer: this slot returns, and
    // Slot_WriteSTDPara runs the steps as the timer fires.
    writeSTD_->start(CurrentSerial, steps, chainEnding(true, kWriteFailed));
}

void WindowExtraFunctions::Slot_WriteSTDPara()
{
    writeSTD_->runNext();
}
