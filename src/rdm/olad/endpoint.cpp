/*
 * Turns the text given for olad's address into a host and port, keeping the default for whichever
 * part is left out.
 */
#include "rdm/olad/endpoint.h"

#include <ola/network/IPV4Address.h>

namespace rdm {

std::optional<Endpoint> Endpoint::parse(const QString &text)
{
    Endpoint e;
    QString host = text.trimmed();
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool ok = false;
        const uint port = host.mid(colon + 1).toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        e.port = quint16(port);
        host = host.left(colon);
    }
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        host = QStringLiteral("127.0.0.1");
    // An empty host, as in ":9011", keeps 127.0.0.1. A host with a bare colon was refused above,
    // since an empty port is no number.
    if (!host.isEmpty()) {
        ola::network::IPV4Address address;
        if (!ola::network::IPV4Address::FromString(host.toStdString(), &address))
            return std::nullopt;
        e.host = host;
    }
    return e;
}

}  // namespace rdm
