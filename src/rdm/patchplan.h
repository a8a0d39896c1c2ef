// The patch plan: start addresses for the devices of a line, built gapless
// from their footprints in UID order, written to and read from CSV, and
// checked whole before anything is sent. Pure code.
#pragma once

#include "rdmparams.h"

#include <QMap>
#include <QSet>

namespace rdm {

constexpr int kDmxSlots = 512;

// What the line told about one device (root device).
struct DeviceSummary {
    Uid uid;
    QString manufacturer;   // MANUFACTURER_LABEL, or the id in hex when the device has none
    QString model;          // DEVICE_MODEL_DESCRIPTION, or the model id in hex
    QString label;
    QString softwareVersion;
    int personality = 0;
    int personalityCount = 0;
    QString personalityDescription;
    QMap<int, int> personalityFootprints;   // personality -> footprint, where the device told
    int footprint = 0;
    int startAddress = 0;                   // 0xffff: the device has no start address
    int subDeviceCount = 0;
    int sensorCount = 0;
    Reply failure;                          // the first request that failed, if any
    bool complete = false;                  // DEVICE_INFO was read

    int lastAddress() const { return startAddress + footprint - 1; }
    bool occupiesSlots() const { return complete && footprint > 0 && startAddress >= 1 && startAddress <= kDmxSlots; }
};

struct PlanRow {
    Uid uid;
    int address = 0;
    int personality = 0;    // 0: keep the device's personality
    QString label;
    bool setLabel = false;
    int line = 0;           // line in the CSV file (0 when built)
};

struct PlanProblem {
    int line = 0;           // CSV line, 0 when not from a file
    QString text;
};

// Rows for every device with a footprint, in UID order, the first at start,
// each next one right after the last slot of the one before. Devices whose
// footprint is 0 get no row. The result is not checked: checkPlan() says
// when the line does not fit.
QList<PlanRow> buildPlan(QList<DeviceSummary> devices, int start = 1);

// Everything wrong with a plan for the devices the line has (empty: it may be
// sent): rows of unknown UIDs or given twice, addresses outside 1..512,
// footprints running past 512, an unknown personality, and two devices whose
// slots overlap (devices of the line without a row keep their addresses).
QList<PlanProblem> checkPlan(const QList<PlanRow> &rows, const QList<DeviceSummary> &devices);

// The UIDs of devices whose slots overlap another device's.
QSet<quint64> overlapping(const QList<DeviceSummary> &devices);

// CSV "uid,address[,personality][,label]"; a header row is allowed. An
// empty personality or label keeps the device's own.
// Any bad line is a problem; rows are only valid when problems is empty.
QList<PlanRow> readPlanCsv(const QString &text, QList<PlanProblem> *problems);
QString writePlanCsv(const QList<PlanRow> &rows);

// The line as CSV for the window's export: uid, manufacturer, model, label,
// personality, footprint, start and end address.
QString writeLineCsv(const QList<DeviceSummary> &devices);

}  // namespace rdm
