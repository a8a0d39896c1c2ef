#include "transferchain.h"

#include "program.h"

#include <QThread>
#include <QTimer>
#include <QWidget>

TransferChain::TransferChain(const QString &timerName, QObject *parent)
    : QObject(parent), timer_(new QTimer(this))
{
    timer_->setObjectName(timerName);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);   // a pause is never shorter than its value
}

QString TransferChain::lostText()
{
    return QStringLiteral("Connection has been lost.");
}

void TransferChain::start(std::shared_ptr<QSerialPort> port, QVector<Step> steps, Ending ending)
{
    timer_->stop();
    port_ = std::move(port);
    steps_ = std::move(steps);
    ending_ = std::move(ending);
    next_ = 0;
    runNext();
}

void TransferChain::stop()
{
    timer_->stop();
    next_ = -1;
    steps_.clear();
}

void TransferChain::fail(const QString &text)
{
    const Ending ending = ending_;
    stop();
    if (ending.restore)
        ending.restore();
    if (ending.report)
        ending.report(text);
}

void TransferChain::runNext()
{
    while (next_ >= 0 && next_ < steps_.size()) {
        const Step step = steps_.at(next_);
        QString refusal;
        const std::optional<driver::Step> exchange = step.exchange(&refusal);
        if (!exchange) {
            fail(refusal);
            return;
        }
        const driver::Answer ex = driver::ask(port_.get(), *exchange);
        if (ex.lost()) {
            fail(lostText());
            return;
        }
        if (!ex.ok()) {
            fail(ending_.failText);
            return;
        }
        if (step.apply)
            step.apply(ex);
        if (step.widget)
            step.widget->setEnabled(true);
        if (next_ < 0)
            return;   // stopped from within apply
        ++next_;
        if (next_ == steps_.size()) {
            const Ending ending = ending_;
            stop();
            if (ending.restore)
                ending.restore();
            return;
        }
        if (exchange->pauseAfterMs > 0) {
            driver::pause(exchange->pauseAfterMs);
            continue;
        }
        timer_->start(driver::chainStepMs());
        return;
    }
}
