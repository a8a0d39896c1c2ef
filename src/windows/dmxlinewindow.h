// The "DMX line" window: the devices of one universe of olad, found by RDM
// discovery, with their start address, personality and label editable in
// the table (each change read back from the device), Identify per row,
// Auto-address (a gapless plan, shown before it is applied) and CSV export.
// Works without the programming adapter.
#pragma once

#include "lineops.h"

#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QWidget>

#include <functional>
#include <memory>

class QDialog;
class QTableWidgetItem;

namespace Ui {
class DmxLineWindow;
}

class DmxLineWindow : public QWidget
{
    Q_OBJECT
public:
    enum Column { kColUid, kColModel, kColLabel, kColPersonality, kColFootprint, kColStart, kColEnd, kColIdentify, kColumns };

    explicit DmxLineWindow(QWidget *parent = nullptr);
    ~DmxLineWindow() override;

    // The devices as the table shows them.
    const QList<rdm::DeviceSummary> &devices() const { return devices_; }
    bool busy() const { return jobs_ > 0; }
    // The Auto-address preview while it is open.
    QDialog *planDialog() const { return planDialog_; }
    // Writes the table as CSV; false with the reason in the status line.
    bool exportCsv(const QString &path);

    // The save-file chooser of Export CSV, for tests (empty: the real dialog).
    static void setSaveFileHook(std::function<QString()> hook);
    // The question asked before an edit that makes devices overlap, for tests
    // (empty: a message box). True: set it anyway.
    static void setConfirmHook(std::function<bool(const QString &)> hook);

signals:
    void idle();   // the last queued request of the line has finished

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool ensureLine();
    void fetchUniverses();
    void discover();
    void autoAddress();
    void applyPlan(const QList<rdm::PlanRow> &rows);
    void onItemChanged(QTableWidgetItem *item);
    void fillTable();
    void fillRow(int row);
    void markOverlaps();
    // Empty when the edit may be sent: the slots stay in 1..512 and overlap no
    // other device's (or the user said to set it anyway).
    // Shows the device's own values again after a refused edit.
    void restoreRow(const rdm::Uid &uid);
    QString refuseSlots(const rdm::DeviceSummary &d, int start, int personality);
    void setStatus(const QString &text);
    // The status with a note of the overlapping devices, if any.
    void setLineStatus(const QString &text);
    void setControlsEnabled(bool enabled);
    unsigned universe() const;
    int rowOf(const rdm::Uid &uid) const;

    // Runs job on the window's worker (one request after another); the job
    // hands its results back with post().
    void runJob(std::function<void()> job);
    template <typename F>
    void post(F f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); }
    void jobDone();

    std::unique_ptr<Ui::DmxLineWindow> ui_;
    std::unique_ptr<rdm::Line> line_;
    QString lineAddress_;
    QThreadPool pool_;
    int jobs_ = 0;
    QList<rdm::DeviceSummary> devices_;
    QSet<quint64> identifying_;
    bool filling_ = false;
    QString overlapNote_;
    QPointer<QDialog> planDialog_;
};
