/*
 * Walks a plan step by step over one link and turns whatever happens on the wire into one outcome
 * per step. run() loops over the steps, handles pauses, prompts, skips and cleanup, and calls
 * exchange(), which calls ask() for the bytes: send the frame, wait as the step's reply kind
 * demands, judge the reply. Failures come back as outcomes in the result, and run() stops at the
 * first one that the step does not tolerate. The second half estimates how long steps take, for
 * progress weights, and turns outcomes into words from one table.
 */
#include "runner.h"

#include "bootloader.h"
#include "durations.h"
#include "tool_link.h"
#include "wait.h"


namespace driver {

bool Runner::pause(int ms)
{
    return waitFor(ms, cancel_);
}

// Sends one step and waits for its answer. The step's own pauses, its key and its skip rule are
// left to run(), so a caller that needs the pauses must make them itself. A lent link gives Busy
// before anything is sent.
Answer Runner::ask(const Step &step)
{
    Answer a;
    if (link_.lent()) {
        a.outcome = Outcome::Busy;
        return a;
    }
    // A frame builder wins over the stored frame and runs only now, so that its content belongs to
    // the moment of sending.
    const QByteArray frame = step.makeFrame ? step.makeFrame() : step.frame;
    bool failed = false;
    // An earlier frame's answer that nobody read is never taken for this one's.
    if (step.reply != Reply::None)
        link_.settleUnreadAnswer(proto::durations().unreadAnswerMs, &failed);
    // A failure while settling the earlier answer already ends the exchange here; the frame is
    // then not sent.
    if (failed || !link_.send(frame, step.discard, step.flushFirst)) {
        a.outcome = Outcome::LostConnection;
        return a;
    }
    switch (step.reply) {
    case Reply::None:
        // Nobody waits for this step's answer, but one will come. The link is told, so that a
        // later step that does await a reply can settle it first.
        if (step.answered)
            link_.unreadAnswerOwed();
        a.outcome = Outcome::Ok;
        return a;
    case Reply::Ack:
        // One byte comes ahead of the data: a step with 4 data bytes waits for 5.
        a.reply = link_.waitForAck(step.polls, 1 + step.dataBytes, &failed);
        break;
    case Reply::OneRead:
        // This wait takes no cancel flag, so a cancelled run still collects the reply of the frame
        // it has sent and stops afterwards.
        waitFor(step.waitMs, nullptr);
        a.reply = link_.readPending(&failed);
        break;
    case Reply::Block:
        a.reply = link_.collectBlockReply(step.waitMs, &failed);
        break;
    }
    // A link failure outranks any bytes that did arrive. The expected value is compared only when
    // the reply itself was judged good, so a refusal is not reported as a mismatch.
    a.outcome = failed ? Outcome::LostConnection : proto::judgeReply(a.reply, step.dataBytes);
    if (a.ok() && step.expect && *step.expect != a.value(step.dataBytes))
        a.outcome = Outcome::Mismatch;
    return a;
}

Outcome Runner::exchange(const Step &step, quint32 *value)
{
    const Answer a = ask(step);
    // A mismatch hands out its value too, since run() reports it as the value got. On other
    // failures *value is left as the caller set it.
    if (value && (a.ok() || a.outcome == Outcome::Mismatch))
        *value = a.value(step.dataBytes);
    return a.outcome;
}

RunResult Runner::run(const Plan &plan)
{
    RunResult result;
    const QVector<Step> &steps = plan.steps;
    QMap<QString, int> stageTotals;
    for (const Step &s : steps)
        ++stageTotals[s.stage];
    QMap<QString, int> stageDone;

    bool skipNext = false;
    for (int i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        // The flag covers exactly one step. A skipped step sends nothing and takes no pauses, but
        // still counts as done, so progress reaches the plan's total.
        const bool skipped = skipNext;
        skipNext = false;
        if (!skipped) {
            if (cancelled() || !pause(step.pauseBeforeMs)) {
                result.cancelled = true;
                break;
            }
            if (!step.prompt.isEmpty() && prompt && !prompt(step.prompt)) {
                result.cancelled = true;
                break;
            }
            quint32 value = 0;
            const Outcome outcome = exchange(step, &value);
            if (outcome == Outcome::Ok && !step.key.isEmpty())
                result.values.insert(step.key, value);
            if (outcome != Outcome::Ok) {
                // A tolerated failure leaves the result's outcome at Ok and skips the next step. A
                // lost connection is not tolerated, because the steps after it need the same link.
                if (step.skipNextOnFailure && outcome != Outcome::LostConnection) {
                    skipNext = true;
                } else {
                    // stepsDone still counts only the steps before this one: a failure at index 3
                    // leaves both stepsDone and failedStep at 3.
                    result.outcome = outcome;
                    result.failedStep = i;
                    result.failedWhat = step.what;
                    result.expected = step.expect.value_or(0);
                    result.got = value;
                    // Cleanup steps go out without pauses or cancel checks, and their outcomes are
                    // dropped, so the result keeps the failure that caused them.
                    if (step.cleanupOnFailure && outcome != Outcome::LostConnection) {
                        for (const Step &c : plan.cleanup)
                            exchange(c);
                    }
                    return result;
                }
            }
        }
        result.stepsDone = i + 1;
        // Told as soon as the driver took the step, before the pause after it.
        if (onProgress) {
            Progress p;
            p.done = i + 1;
            p.total = steps.size();
            p.stage = step.stage;
            p.stageDone = ++stageDone[step.stage];
            p.stageTotal = stageTotals.value(step.stage);
            onProgress(p);
        }
        // The pause also follows the last step, but a cancel during it does not mark the run as
        // cancelled, since nothing was left to do.
        if (!skipped && !pause(step.pauseAfterMs) && i + 1 < steps.size()) {
            result.cancelled = true;
            break;
        }
    }
    return result;
}

Answer ask(QSerialPort *port, const Step &step)
{
    SerialLink link(port, Pace::Polled);
    return Runner(link).ask(step);
}

void pause(int ms)
{
    ToolLink::pause(ms);
}

// For an acknowledged step with a 10-byte frame and 4 data bytes this counts 15 bytes on the wire,
// one poll and both pauses. A one-read step counts its fixed wait in place of reply bytes.
double expectedMs(const Step &step)
{
    // A frame built at the moment of sending (the time stamp) is short.
    constexpr int kBuiltFrameBytes = 16;
    const int sent = step.makeFrame ? kBuiltFrameBytes : step.frame.size();
    int replyBytes = 0;
    double waitMs = 0;
    switch (step.reply) {
    case Reply::None:
        break;
    case Reply::Ack:
        replyBytes = 1 + step.dataBytes;
        waitMs = step.polls > 0 ? proto::durations().pollMs : 0;
        break;
    case Reply::OneRead:
        waitMs = qMax(0, step.waitMs);
        break;
    case Reply::Block:
        replyBytes = boot::kReplyMax;
        break;
    }
    return proto::wireMs(sent + replyBytes) + waitMs + qMax(0, step.pauseBeforeMs) + qMax(0, step.pauseAfterMs);
}

// Cleanup steps and the time a person takes over a prompt are not counted.
double expectedMs(const Plan &plan)
{
    double ms = 0;
    for (const Step &s : plan.steps)
        ms += expectedMs(s);
    return ms;
}

namespace {

// Every outcome's words, in one place: the word alone ("no reply"), and the
// phrase naming the step it happened at (%1: the step; for a mismatch %2 is
// the value written and %3 the value the driver reports).
struct OutcomeWords {
    Outcome outcome;
    const char *word;
    const char *atStep;
};

// An outcome without a row here is described by an empty string, so a new Outcome value needs its
// row. The empty phrase of Ok makes the longer describe() return nothing for it.
constexpr OutcomeWords kOutcomeWords[] = {
    {Outcome::Ok, "ok", ""},
    {Outcome::LostConnection, "lost connection", "connection lost at the %1"},
    {Outcome::NoReply, "no reply", "no reply to the %1"},
    {Outcome::BadStatus, "bad status", "the driver refused the %1"},
    {Outcome::TooShort, "too short", "reply too short to the %1"},
    {Outcome::Mismatch, "mismatch", "%1: wrote %2, driver reports %3"},
    {Outcome::Busy, "port busy", "port busy at the %1"},
};

const OutcomeWords *wordsOf(Outcome outcome)
{
    for (const OutcomeWords &w : kOutcomeWords)
        if (w.outcome == outcome)
            return &w;
    return nullptr;
}

}  // namespace

QString describe(Outcome outcome)
{
    const OutcomeWords *w = wordsOf(outcome);
    return w ? QString::fromLatin1(w->word) : QString();
}

QString describe(Outcome outcome, const QString &step, quint32 wrote, quint32 reports)
{
    const OutcomeWords *w = wordsOf(outcome);
    if (!w || !*w->atStep)
        return QString();
    const QString phrase = QString::fromLatin1(w->atStep);
    // One pass over the phrase: the step's own words are never read as places.
    return outcome == Outcome::Mismatch ? phrase.arg(step, QString::number(wrote), QString::number(reports))
                                        : phrase.arg(step);
}

QString describeFailure(const RunResult &r)
{
    // Tested first because a cancelled run keeps the outcome Ok, for which describe() would give
    // no words.
    if (r.cancelled)
        return QStringLiteral("interrupted after %1 steps").arg(r.stepsDone);
    return describe(r.outcome, r.failedWhat, r.expected, r.got);
}

}  // namespace driver
