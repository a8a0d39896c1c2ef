// The slots a device holds, as the plan checker and the edit check compare
// them. Inside plan/ only.
#pragma once

#include "rdm/core/device.h"

#include <QList>

#include <algorithm>

namespace rdm::spans {

struct Span {
    int first;
    int last;
    Uid uid;
    int line;
    quint64 kind = 0;   // maker, model and personality; 0 when not known
    quint16 sub = 0;
    bool planned = false;   // a row of the plan (not a device that keeps its slots)

    bool shares(const Span &o) const { return kind != 0 && kind == o.kind && first == o.first && last == o.last; }
    bool meets(const Span &o) const { return first <= o.last && o.first <= last; }
};

inline quint64 kindOf(const DeviceSummary &d, int personality)
{
    if (!d.complete || d.modelId == 0)
        return 0;
    return (quint64(d.uid.manufacturer) << 32) | (quint64(quint16(d.modelId)) << 8) | quint8(personality);
}

inline Span spanOf(const DeviceSummary &d)
{
    return Span{d.startAddress, std::min(d.lastAddress(), kDmxSlots), d.uid, 0, kindOf(d, d.personality), d.subDevice};
}

inline QString spanText(const Span &s)
{
    return QStringLiteral("%1%2 (%3-%4)")
        .arg(s.uid.toString(), s.sub ? QStringLiteral(" sub-device %1").arg(s.sub) : QString())
        .arg(s.first)
        .arg(s.last);
}

// Pairs of spans that share a slot; spans sorted by first slot.
template <typename Report>
void findOverlaps(QList<Span> spans, Report report)
{
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) {
        return a.first != b.first ? a.first < b.first : a.uid < b.uid;
    });
    // Compare each span with every earlier one still open (few at a time on a real line).
    QList<Span> open;
    for (const Span &s : spans) {
        open.erase(std::remove_if(open.begin(), open.end(), [&](const Span &o) { return o.last < s.first; }), open.end());
        for (const Span &o : open)
            report(o, s);
        open << s;
    }
}

}  // namespace rdm::spans
