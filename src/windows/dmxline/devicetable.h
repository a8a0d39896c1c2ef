// The DMX line window's device table: the devices of the line as rows
// (sub-devices when "Sub-devices" is ticked), the editors of the start
// address and personality cells, and the marks: overlapping and shared
// slots, what differs from a compared saved line, what a Restore did.
#pragma once

#include "columns.h"

#include "rdm/core/device.h"
#include "rdm/plan/rowchange.h"

#include <QHash>
#include <QPair>
#include <QSet>

class QCheckBox;
class QTableWidget;

namespace dmxline {

class DeviceTable : public DmxLineColumns {
public:
    DeviceTable(QTableWidget *table, QCheckBox *subDevices);
    // Sets the editors of the start address and personality columns.
    void setUp();

    // The line as a reading found it, on its universe; the rows shown again.
    void setLine(unsigned universe, const QList<rdm::DeviceSummary> &devices);
    void clear();
    // The rows as "Sub-devices" says.
    void showRows();
    // One device as it was read again (the row refilled).
    void store(const rdm::DeviceSummary &d);
    // The device's row filled from what the table holds (a refused edit shown undone).
    void fillRow(int row);
    void fillRoots();
    // The overlap and shared marks (and the comparison's and the Restore's after them).
    void markOverlaps();

    unsigned universe() const { return universe_; }
    const QList<rdm::DeviceSummary> &all() const { return all_; }      // roots, each followed by its sub-devices
    const QList<rdm::DeviceSummary> &shown() const { return shown_; }  // the rows
    QList<rdm::DeviceSummary> roots() const;
    int rowOf(const rdm::Uid &uid, quint16 subDevice = 0) const;
    bool filling() const { return filling_; }
    QSet<quint64> &identifying() { return identifying_; }
    const QSet<quint64> &identifying() const { return identifying_; }
    // "5 device(s) on universe 1 with 2 sub-device(s)"
    QString summary() const;
    // "; 2 device(s) overlap another's slots (marked)", empty when none.
    QString overlapNote() const { return overlapNote_; }

    // The saved line the table is compared with: its differences stay marked
    // as the table changes.
    void compareWith(const QList<rdm::SavedDevice> &saved);
    void forgetComparison();
    // "2 difference(s) on 2 device(s)" or "the line is as saved", with the
    // devices missing from the line and the ones not in the file.
    QString differenceText() const;
    // What a Restore did, per row, marked until the next comparison or Restore.
    void markRestored(const QList<rdm::RowChange> &rows);

private:
    void fillTable();
    void markDifferences();

    QTableWidget *table_;
    QCheckBox *subDevices_;
    unsigned universe_ = 0;
    QList<rdm::DeviceSummary> all_;
    QList<rdm::DeviceSummary> shown_;
    QSet<quint64> identifying_;   // devices Identify was switched on for (UID values)
    bool filling_ = false;
    QString overlapNote_;
    bool compared_ = false;
    QList<rdm::SavedDevice> comparedLine_;
    QHash<QPair<quint64, quint16>, QPair<rdm::Change, QString>> restored_;
};

}  // namespace dmxline
