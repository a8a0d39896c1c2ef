// A chain of exchanges with the driver: one exchange per step, the steps
// separated by a single-shot timer so the dialog stays responsive between
// them. The lumen curve and smart timer dim transfers are tables of steps
// walked by this one stepper, with one failure path.
#pragma once

#include "settings.h"
#include "runner.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QSerialPort;
class QTimer;
class QWidget;

class TransferChain : public QObject
{
    Q_OBJECT
public:
    struct Step {
        // The exchange, built when the step runs from the widgets at that
        // moment. Returning nothing refuses the step: no frame is sent and the
        // chain fails with *refusal. An exchange with a pause after it runs
        // the next step at once after that pause instead of on the timer.
        std::function<std::optional<driver::Step>(QString *refusal)> exchange;
        // Takes a good reply (fills a widget from it). May be empty.
        std::function<void(const driver::Answer &)> apply;
        // Enabled again after a good reply.
        QWidget *widget = nullptr;
    };

    struct Ending {
        std::function<void()> restore;               // controls back after the chain, either way
        std::function<void(const QString &)> report;  // shows a failure text after restore
        QString failText;                             // for a missing or negative reply
    };

    // timerName: the object name of the chain's single-shot timer.
    TransferChain(const QString &timerName, QObject *parent);

    // Runs the first step now; the rest follow step by step.
    void start(std::shared_ptr<QSerialPort> port, QVector<Step> steps, Ending ending);
    // Runs the step that is due (the timer's handler calls this).
    void runNext();
    // Stops a running chain: nothing more is sent and nothing reported.
    void stop();
    bool running() const { return next_ >= 0; }
    QTimer *timer() const { return timer_; }

    static QString lostText();

private:
    void fail(const QString &text);

    QTimer *timer_;
    std::shared_ptr<QSerialPort> port_;
    QVector<Step> steps_;
    Ending ending_;
    int next_ = -1;
};
