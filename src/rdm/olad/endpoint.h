// Where olad listens: "HOST:PORT" as the command line and the window take it.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace rdm {

struct Endpoint {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 9010;

    QString toString() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
    bool isDefault() const { return host == Endpoint().host && port == Endpoint().port; }
    // "HOST:PORT", "HOST" or ":PORT"; the host an IPv4 address or "localhost".
    static std::optional<Endpoint> parse(const QString &text);
};

}  // namespace rdm
