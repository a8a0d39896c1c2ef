// The patch plan: start addresses for the devices of a line, built gapless
// from their footprints in UID order, written to and read from CSV, and
// checked whole before anything is sent. Pure code.
#pragma once

#include "rdmparams.h"

#include <QMap>
#include <QSet>
#include <QStringList>

namespace rdm {

constexpr int kDmxSlots = 512;

// What the line told about one device: a root device, or one of its
// sub-devices (subDevice from 1).
struct DeviceSummary {
    Uid uid;
    quint16 subDevice = 0;
    QString manufacturer;   // MANUFACTURER_LABEL, or the id in hex when the device has none
    QString model;          // DEVICE_MODEL_DESCRIPTION, or the model id in hex
    int modelId = 0;        // DEVICE_INFO's model id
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

    // "7a70:ffffff01", "7a70:ffffff01 sub-device 2"
    QString name() const;
    bool is(const Uid &u, quint16 sub) const { return uid == u && subDevice == sub; }
    int lastAddress() const { return startAddress + footprint - 1; }
    bool occupiesSlots() const { return complete && footprint > 0 && startAddress >= 1 && startAddress <= kDmxSlots; }
};

// Empty when a device with this footprint fits from start: 1..512 and
// start + footprint - 1 <= 512. Otherwise the refusal, naming the numbers
// ("start address 510 with footprint 5 ends at slot 514: out of range 1..512").
QString addressProblem(int start, int footprint);

// What one edit (a device's new start address and personality, with the
// footprint it will have) does to the line. Overlaps the device did not
// have before are refused unless allowed; devices of the same model and
// personality at the same start address are a deliberate pair ("shared").
struct EditCheck {
    QStringList overlaps;   // "7a70:00000001 (10-14) would overlap 7a70:00000002 (12-28)"
    QStringList sharedWith; // UIDs the device will share its slots with
};
EditCheck checkEdit(const QList<DeviceSummary> &devices, const Uid &uid, quint16 subDevice, int start, int footprint,
                    int personality);

struct PlanRow {
    Uid uid;
    quint16 subDevice = 0;  // 0: the root device
    int address = 0;
    bool setAddress = true; // false: an empty address, the device keeps its own
    int personality = 0;    // 0: keep the device's personality
    QString label;
    bool setLabel = false;
    int line = 0;           // line in the CSV file (0 when built)
};

struct PlanProblem {
    int line = 0;           // CSV line, 0 when not from a file
    QString text;
};

// Rows for every root device with a footprint, in UID order, the first at
// start, each next one right after the last slot of the one before, going
// around the slots sub-devices hold (they keep theirs). With subDevices, each
// sub-device with a footprint gets a row of its own too, right after its
// root's, in sub-device order (as discovery lists them), and nothing is gone
// around. Devices whose footprint is 0 get no row (a dimmer rack's root: its
// sub-devices do). The result is not checked: checkPlan() says when the line
// does not fit.
QList<PlanRow> buildPlan(QList<DeviceSummary> devices, int start = 1, bool subDevices = false);

// A plan for the devices that answered DEVICE_INFO, and the devices that did
// not (in UID order; with subDevices their sub-devices too): their footprint
// and slots are unknown, so they get no row and are named instead of holding
// up the rest of the line.
struct LinePlan {
    QList<PlanRow> rows;
    QList<DeviceSummary> notAnswering;
};
LinePlan planLine(const QList<DeviceSummary> &devices, int start = 1, bool subDevices = false);

// Everything wrong with a plan for the devices the line has (empty: it may be
// sent): rows of unknown UIDs or given twice, addresses outside 1..512,
// footprints running past 512, an unknown personality, and two devices whose
// slots overlap (devices of the line without a row keep their addresses).
QList<PlanProblem> checkPlan(const QList<PlanRow> &rows, const QList<DeviceSummary> &devices);

// The UIDs of devices whose slots overlap another device's (pairs that
// share their slots deliberately not counted).
QSet<quint64> overlapping(const QList<DeviceSummary> &devices);
// The UIDs of devices that share their slots with a device of the same
// model and personality at the same start address.
QSet<quint64> sharing(const QList<DeviceSummary> &devices);

// CSV "uid,address[,personality][,label]"; a header row is allowed. An
// empty address, personality or label keeps the device's own.
// With a header row the columns are found by name (uid, sub_device,
// address or start, personality, label) and any other column is skipped, so
// a saved line and the window's export read as plans. A UTF-8 byte order
// mark, CRLF line ends and ';' as the separator are taken.
// Any bad line is a problem; rows are only valid when problems is empty.
QList<PlanRow> readPlanCsv(const QString &text, QList<PlanProblem> *problems);

// The records of a CSV text, as the plan reader takes them (byte order mark,
// CRLF, ',' or ';'); blank lines skipped. A record with unbalanced quotes is
// a problem and comes back without fields.
struct CsvRecord {
    int line = 0;
    QStringList fields;
};
QList<CsvRecord> readCsvRecords(const QString &text, QList<PlanProblem> *problems);
// The text without the byte order mark a spreadsheet or an editor may have
// put before it.
QString withoutByteOrderMark(const QString &text);
// A field written for CSV: quoted when it needs to be.
QString csvField(const QString &text);
QString writePlanCsv(const QList<PlanRow> &rows);

// The line as CSV for the window's export: uid, manufacturer, model, label,
// personality, footprint, start and end address.
QString writeLineCsv(const QList<DeviceSummary> &devices);

}  // namespace rdm
