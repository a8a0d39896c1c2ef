// The "DMX line" window: the devices of one universe of olad, found by RDM
// discovery, with their start address, personality and label editable in
// the table (each change read back from the device), their sub-devices,
// Identify per row and a walk over the rows (Next / Previous), Auto-address
// (a gapless plan, shown before it is applied) and CSV export. The whole
// line (sub-devices included) is saved to a file, compared with one (the
// differences marked in the table) and restored from one (the SETs shown
// before they are sent, the line as it was saved first). Works without the
// programming adapter.
//
// The window wires the buttons to the DMX line's tasks (src/rdm) and shows
// what they did: the table is devicetable.h, Auto-address's preview
// plandialog.h, the connection and its thread worker.h.
//
// Nothing here waits for olad on the GUI thread: connecting, discovery and
// every request run on the window's worker, one after another. Cancel stops
// a discovery, an Auto-address or a Restore between two requests; closing the window
// cancels what runs, leaves Identify switched off and returns at once (the
// worker finishes its last request on its own and is then deleted).
#pragma once

#include "columns.h"

#include "rdm/core/device.h"
#include "rdm/plan/patchplan.h"
#include "rdm/plan/rowchange.h"
#include "rdm/tasks/reader.h"
#include "rdm/tasks/rows.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QTableWidgetItem;
class QTimer;

namespace Ui {
class DmxLineWindow;
}

namespace dmxline {
class DeviceTable;
struct Worker;
}

class DmxLineWindow : public QWidget, public DmxLineColumns
{
    Q_OBJECT
public:
    // How long connecting to olad and its first answer may take.
    static constexpr int kConnectTimeoutMs = 5000;

    explicit DmxLineWindow(QWidget *parent = nullptr);
    ~DmxLineWindow() override;

    // The devices as the table shows them, one per row (sub-devices included
    // when "Sub-devices" is checked).
    const QList<rdm::DeviceSummary> &devices() const;
    bool busy() const { return jobs_ > 0; }
    // The universe the table was discovered on (0: no table).
    unsigned tableUniverse() const;
    // The devices this window has switched Identify on for (UID values).
    const QSet<quint64> &identifying() const;
    // The Auto-address preview while it is open.
    QDialog *planDialog() const { return planDialog_; }
    // Writes the table as CSV; false with the reason in the status line.
    bool exportCsv(const QString &path);
    // Writes the line as it was discovered (sub-devices included, shown or
    // not) as a saved line; false with the reason in the status line.
    bool saveLine(const QString &path);

    // The save-file chooser of Export CSV and Save line, for tests (empty:
    // the real dialog). Compare and Restore choose their file through
    // Messages::openFileName.
    static void setSaveFileHook(std::function<QString()> hook);
    // The question asked before an edit that makes devices overlap, for tests
    // (empty: a message box). True: set it anyway.
    static void setConfirmHook(std::function<bool(const QString &)> hook);
    // Called on the worker before each device of a Discover, an
    // Auto-address or a Restore is asked (done: how many were before it),
    // for tests. The readings of the line that Compare and Restore make
    // first do not call it.
    static void setStepHook(std::function<void(int done)> hook);
    // Workers of closed windows (or of given-up connections) whose last
    // request has not ended yet.
    static int retiredWorkers();

signals:
    void idle();   // the last queued request of the line has finished

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // What a job on the worker has: the line (connected by the job that opens
    // it), its cancel flag, and the way back to the window.
    struct Job {
        dmxline::Worker *worker = nullptr;
        QPointer<DmxLineWindow> window;
        std::shared_ptr<std::atomic<bool>> cancel;
        std::shared_ptr<std::atomic<bool>> closed;   // the window was closed
        rdm::Line &line() const;
        rdm::Reader &reader() const;
        bool cancelled() const { return cancel && cancel->load(); }
        bool windowClosed() const { return closed && closed->load(); }
        // Runs f on the GUI thread, unless the window is gone by then.
        void post(std::function<void()> f) const;
    };

    void connectLine();
    bool lineReady();
    void discover();
    // Reads universe anew on the worker (Cancel stops it between devices),
    // the progress bar following the devices read, the step hook too when
    // stepHook. A complete reading is handed to done on the GUI thread; one
    // that is not leaves the table as it is and shows why in the status
    // ("<what> cancelled after ..." and the like), failureTail after it.
    using ScanDone = std::function<void(const QList<rdm::DeviceSummary> &found)>;
    void scanWithProgress(unsigned universe, rdm::Discovery kind, bool stepHook, const QString &what,
                          const QString &failureTail, const ScanDone &done);
    void saveLineAs();
    void compareWithFile();
    void restoreFromFile();
    // Asks for a saved line and reads it; false (with the reason in the
    // status) when there is no table, nothing was chosen, the file is not a
    // saved line or olad cannot be reached.
    bool openSavedLine(const QString &title, QString *path, QList<rdm::SavedDevice> *saved);
    void askRestore(const QString &path, const QList<rdm::SavedDevice> &saved);
    // Sends rows through the row runner (Restore and Auto-address): the
    // progress bar, Cancel between rows, rowDone on the GUI thread after
    // each row, finished with what became of them.
    void runRows(const QList<rdm::RowChange> &rows, std::function<void(const rdm::RowChange &)> rowDone,
                 std::function<void(const rdm::RowsRun &run, const rdm::LineRead &after)> finished, bool readAfter);
    void autoAddress();
    void applyPlan(const QList<rdm::PlanRow> &rows);
    void onItemChanged(QTableWidgetItem *item);
    void onUniverseChanged();
    void walk(int step);
    void identifyOnly(int row);
    void identifyOffAll();
    void clearTable();
    // Shows the device's own values again after a refused edit.
    void restoreRow(const rdm::Uid &uid, quint16 subDevice);
    // Empty when the edit may be sent: the slots stay in 1..512 and overlap no
    // other device's (or the user said to set it anyway).
    QString refuseSlots(const rdm::DeviceSummary &d, std::optional<int> start, std::optional<int> personality);
    void setStatus(const QString &text);
    // The status with a note of the overlapping devices, if any.
    void setLineStatus(const QString &text);
    void setControlsEnabled(bool enabled);
    unsigned universe() const;

    // Runs job on the window's worker (one request after another); the job
    // hands its results back with Job::post(). A cancellable job enables Cancel.
    void runJob(std::function<void(const Job &)> job, bool cancellable = false);
    void jobDone(dmxline::Worker *worker);

    std::unique_ptr<Ui::DmxLineWindow> ui_;
    std::unique_ptr<dmxline::DeviceTable> table_;
    dmxline::Worker *worker_ = nullptr;
    bool connected_ = false;
    QString lineAddress_;
    QTimer *connectTimer_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel_;
    int jobs_ = 0;
    QString lineStatus_;   // the last setLineStatus() text, without the note
    QPointer<QDialog> planDialog_;
    std::shared_ptr<std::atomic<bool>> closed_;
};
