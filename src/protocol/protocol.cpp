/*
 * Builds command frames as byte strings and takes replies apart. The command functions only
 * assemble a payload; buildFrame adds length and checksum around it. For a reply, judgeReply comes
 * first and replyValue after it.
 */
#include "protocol.h"

namespace proto {

quint8 checksum(const QByteArray &bytes)
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += static_cast<quint8>(c);
    return static_cast<quint8>(sum & 0xFF);
}

ToolFrame buildFrame(quint8 group, const QByteArray &payload)
{
    // Counts the three bytes before the payload and the checksum after it. It must fit one byte,
    // which limits the payload to 251 bytes.
    const int length = 3 + payload.size() + 1;
    Q_ASSERT(length <= 255);
    ToolFrame frame;
    frame.reserve(length);
    frame.append(char(kStartMark));
    frame.append(char(length));
    frame.append(char(group));
    frame.append(payload);
    // The checksum is computed while the frame still lacks it.
    frame.append(char(checksum(frame)));
    return frame;
}

QByteArray be16(quint16 value)
{
    QByteArray out;
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
    return out;
}

QByteArray be32(quint32 value)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
    return out;
}

ToolFrame paramWrite(quint8 item, quint8 channel, const QByteArray &valueBytes)
{
    QByteArray payload;
    payload.append(char(item));
    payload.append(char(channel));
    payload.append(valueBytes);
    return buildFrame(GroupParam, payload);
}

ToolFrame paramRead(quint8 item, quint8 channel, quint8 index)
{
    QByteArray payload;
    payload.append(char(item));
    // For example, paramRead(OutputCurrent, 1) gives FA 07 15 29 11 00 50.
    payload.append(char(kReadFlag + channel));
    payload.append(char(index));
    return buildFrame(GroupParam, payload);
}

ToolFrame directLevel(quint8 level)
{
    QByteArray payload;
    payload.append(char(level));
    payload.append(char(0));
    payload.append(char(8));
    return buildFrame(GroupDirectLevel, payload);
}

ToolFrame toolCheck()
{
    return buildFrame(GroupToolCheck, QByteArray(1, char(3)));
}

Outcome judgeReply(const QByteArray &reply, int dataBytes)
{
    if (reply.isEmpty())
        return Outcome::NoReply;
    // Status goes before length, so a short error reply counts as BadStatus. Surplus bytes are
    // accepted.
    if (static_cast<quint8>(reply.at(0)) != kStatusOk)
        return Outcome::BadStatus;
    if (reply.size() < 1 + dataBytes)
        return Outcome::TooShort;
    return Outcome::Ok;
}

quint32 replyValue(const QByteArray &reply, int dataBytes)
{
    // Reply 01 05 DC with two data bytes gives 0x05DC, 1500.
    quint32 value = 0;
    for (int i = 1; i <= dataBytes && i < reply.size(); ++i)
        value = (value << 8) | static_cast<quint8>(reply.at(i));
    return value;
}

QString toHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

}  // namespace proto
