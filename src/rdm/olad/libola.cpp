// libola's tables of words, for core/words.cpp.
#include "rdm/core/libola.h"

#include <ola/rdm/RDMEnums.h>
#include <ola/rdm/RDMHelper.h>

namespace rdm::libola {

QString nackReason(quint16 reason)
{
    const std::string words = ola::rdm::NackReasonToString(reason);
    // libola answers a reason it has no words for with a text starting "Unknown, was"; an empty
    // string is handed back instead, so a caller can tell.
    if (words.empty() || words.rfind("Unknown, was", 0) == 0)
        return QString();
    return QString::fromStdString(words);
}

bool knowsPrefix(int prefix)
{
    // The range is checked before the cast, or 256 would become 0 and be looked up as another
    // prefix.
    return prefix >= 0 && prefix <= 0xff && ola::rdm::PrefixToString(uint8_t(prefix)).rfind("Unknown", 0) != 0;
}

QString unit(int unit)
{
    // The same guard before the cast as for prefixes.
    if (unit < 0 || unit > 0xff)
        return QString();
    const std::string words = ola::rdm::UnitToString(uint8_t(unit));
    return words.rfind("Unknown", 0) == 0 ? QString() : QString::fromStdString(words);
}

QString sensorType(int type)
{
    return QString::fromStdString(ola::rdm::SensorTypeToString(uint8_t(type)));
}

QString slotLabel(quint16 id)
{
    return QString::fromStdString(ola::rdm::SlotInfoToString(0, id));
}

}  // namespace rdm::libola
