// A link that expects frames in order and gives a canned reply to each, so
// the runner's paths are checked without a port.
#pragma once

#include "testsupport.h"
#include "link.h"

#include <QStringList>
#include <QVector>

namespace testing {

// Expected frames, each with the reply the adapter gives ("" for silence,
// "LOST" for a port that fails).
class ScriptedLink : public driver::Link
{
public:
    struct Turn {
        QString frame;   // hex, as sent
        QString reply;   // hex, "" for silence, "LOST" for a failed port
    };
    explicit ScriptedLink(QVector<Turn> turns) : turns_(std::move(turns)) {}

    bool send(const QByteArray &frame, bool, bool) override
    {
        sent.append(testing::hex(frame));
        if (next_ >= turns_.size()) {
            unexpected = true;
            return true;
        }
        current_ = turns_.at(next_++);
        if (testing::hex(frame) != current_.frame)
            unexpected = true;
        return true;
    }
    QByteArray reply(bool *failed)
    {
        *failed = current_.reply == QLatin1String("LOST");
        return *failed ? QByteArray() : QByteArray::fromHex(current_.reply.toLatin1());
    }
    QByteArray waitForAck(int polls, int, bool *failed) override
    {
        polled.append(polls);
        return reply(failed);
    }
    QByteArray readPending(bool *failed) override { return reply(failed); }
    QByteArray collectBlockReply(int, bool *failed) override { return reply(failed); }

    bool allUsed() const { return next_ == turns_.size() && !unexpected; }
    QStringList sent;
    QVector<int> polled;
    bool unexpected = false;

private:
    QVector<Turn> turns_;
    int next_ = 0;
    Turn current_;
};

}  // namespace testing
