// What the DMX line window's parts share: the lists and the words of its
// status line, a device of the table found by its UID, and the window's
// test seams (dmxlinewindow.cpp).
#pragma once

#include "rdm/core/device.h"
#include "rdm/plan/patchplan.h"

#include <QStringList>

class QWidget;

namespace dmxline {

inline QString listed(const QStringList &names, int most = 10)
{
    if (names.size() <= most)
        return names.join(QStringLiteral(", "));
    return QStringLiteral("%1 and %2 more").arg(names.mid(0, most).join(QStringLiteral(", "))).arg(names.size() - most);
}
inline QString problemsText(const QList<rdm::PlanProblem> &problems)
{
    QStringList texts;
    for (const rdm::PlanProblem &p : problems)
        texts << (p.line ? QStringLiteral("line %1: %2").arg(p.line).arg(p.text) : p.text);
    return listed(texts, 5);
}
inline QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}
inline const rdm::DeviceSummary *findDevice(const QList<rdm::DeviceSummary> &devices, const rdm::Uid &uid, quint16 subDevice)
{
    for (const rdm::DeviceSummary &d : devices)
        if (d.is(uid, subDevice))
            return &d;
    return nullptr;
}
inline rdm::Request identifyRequest(unsigned universe, quint64 uid, bool on)
{
    return rdm::setRequest(universe, rdm::Uid::fromValue(uid), 0, rdm::ParamId::identifyDevice, {{QStringLiteral("identify"), on ? 1 : 0}});
}

// The save-file chooser (or the test's hook).
QString chooseSaveFile(QWidget *parent, const QString &title, const QString &filter);
// The question before an edit that makes devices overlap (or the test's hook): true to set it anyway.
bool confirmOverlap(QWidget *parent, const QString &question);
// Before each device of a Discover and each row of an Auto-address or a Restore (the test's hook).
void step(int done);

}  // namespace dmxline
