// Sending commands to the programming adapter and collecting its replies.
//
// Exactly one command is in flight at a time. Every send first throws away
// whatever the port has received so far, so a late answer to an earlier
// command can never be taken for the answer to this one.
#pragma once

#include "protocol.h"

#include <QByteArray>

class QSerialPort;

namespace ToolLink {

// Reads every byte pending on the port now, without blocking. Sets *failed
// when the port has gone away.
QByteArray readPending(QSerialPort *port, bool *failed = nullptr);

// Discards pending input, then writes the frame in one write, as one guarded
// unit. False means the connection is lost (port closed, gone, or refusing
// the write).
bool send(QSerialPort *port, const QByteArray &frame);

// Writes bytes without discarding input first. False means the connection is lost.
bool write(QSerialPort *port, const QByteArray &bytes);

// How the reply wait takes a reply's bytes.
enum class Pace {
    // One read at once, then up to `polls` further reads, each after a pause
    // of one poll interval, until something has arrived (the windows: they
    // sleep between polls, as the driver's own tool does).
    Polled,
    // The same give-up time (polls x the poll interval), but woken as bytes
    // arrive: returns once `expected` bytes are in, or when no further byte
    // follows the first ones within a few byte times (the console program
    // and the station).
    Woken,
};

// The reply wait. Returns what was read, possibly nothing. *failed is set
// when the port reported an error meanwhile; *pollsMade gets the number of
// pauses of a polled wait.
QByteArray waitForReply(QSerialPort *port, int polls, int expected, Pace pace, bool *failed = nullptr,
                        int *pollsMade = nullptr);

// Collects the reply to a download block or its header: bytes are taken
// until `max` have arrived, a byte `end` has arrived, or `timeoutMs` has
// passed since the collecting began. Sets *failed when the port has gone away.
QByteArray collectReply(QSerialPort *port, int timeoutMs, int max, char end, bool *failed = nullptr);

// An answer that is not read. The adapter answers such frames too (the
// entry from the application, the baud-rate command, a direct level), and
// a late one would be taken for the answer to the next frame: the port
// remembers that one is owed, and the next frame whose answer is read first
// settles it. Throwing input away at the send is not enough, as a late
// answer may land just after it.
//
// noteUnreadAnswer: a frame whose answer will not be read has just gone out.
void noteUnreadAnswer(QSerialPort *port);
// noteMissedAnswer: the last frame's answer did not come within its wait.
// It may still come, late, and is owed from that frame on as an unread one is.
void noteMissedAnswer(QSerialPort *port);
// Before a frame whose answer is read: when an answer is owed and none has
// come since, waits for it until `limitMs` after the frame that owes it, and
// reads it away. Returns at once when nothing is owed or it is already in
// (the send throws it away). Sets *failed when the port has gone away.
void settleUnreadAnswer(QSerialPort *port, int limitMs, bool *failed = nullptr);
// Whether an answer is owed on the port (for tests).
bool unreadAnswerOwed(const QSerialPort *port);

// Sleeps on the calling thread: the short pauses inside a step, which keep
// the window from repainting as the protocol intends.
void pause(int ms);

}  // namespace ToolLink
