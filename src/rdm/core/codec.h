// A parameter's fields to bytes and back, as its row of the table says.
// Pure code.
#pragma once

#include "rdm/core/params.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace rdm {

// Field walking: bytes <-> values. decode() fails on a short reply or on
// bytes left over; encode() fails on a missing value or one out of range.
std::optional<QVariantMap> decode(const QList<Field> &fields, const QByteArray &data, QString *error = nullptr);
std::optional<QByteArray> encode(const QList<Field> &fields, const QVariantMap &values, QString *error = nullptr);
// A parameter's reply: decode() of its fields, or for a repeated one the
// records under "items" (fails on a record cut short).
std::optional<QVariantMap> decodeReply(const Param &param, const QByteArray &data, QString *error = nullptr);

}  // namespace rdm
