// orvex-station: programs the driver on every connected adapter with one job
// and records every unit.
#pragma once

#include "lane.h"
#include "records.h"
#include "uart_drv.h"

#include <QDate>
#include <QMainWindow>
#include <QMap>
#include <QSet>

#include <memory>

namespace Ui {
class StationWindow;
}

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace station {

struct Options {
    PortLister lister;             // the ports to watch (default: the system's and ORVEX_EXTRA_PORTS)
    PortSignature signature;       // changes when the listing may have
    QString databasePath;          // default: the application data folder
    QString serverUrl;             // default: the setting "records server"
    QString configFile;            // a job to load at start
    QString hexFile;
    bool allowOutside = false;     // the job's HEX file may hold bytes that do not fit
    bool autoStart = false;
    // A listed port where no adapter answered is probed again after this
    // time, then after twice as long each time, up to reprobeMaxMs.
    int reprobeFirstMs = 5000;
    int reprobeMaxMs = 60000;
};

class StationWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit StationWindow(const Options &options, QWidget *parent = nullptr);
    ~StationWindow() override;

    // Loads a job; false (and the message shown) when a file is refused.
    bool loadJob(const QString &configFile, const QString &hexFile);
    bool exportCsv(const QDate &from, const QDate &to, const QString &path, QString *error);
    QStringList lanePorts() const { return lanes_.keys(); }
    int passed() const { return passed_; }
    int failed() const { return failed_; }
    QString databasePath() const { return records_->path(); }

public slots:
    void startAll();
    void setAuto(bool on);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct LaneView {
        Lane *lane = nullptr;
        QWidget *frame = nullptr;
        QLabel *state = nullptr;
        QProgressBar *bar = nullptr;
        QLabel *result = nullptr;
        QPushButton *start = nullptr;
        QPushButton *stop = nullptr;
        bool shown = false;       // an adapter answered once: the lane is on screen
        bool answering = false;   // the adapter answers now
        bool busy = false;        // a unit runs, or was asked to start
        bool hasResult = false;   // a unit's result is on show
    };
    // A listed port where no adapter answered, and when to ask it again.
    struct Reprobe {
        qint64 dueMs = 0;
        int backoffMs = 0;
    };

    void portsChanged();
    void addLane(const QString &port);
    void removeLane(const QString &port);
    void laneChecked(const QString &port, bool adapter);
    void reprobe();
    void startLane(LaneView &v);
    bool canStart(const LaneView &v) const;
    void unitFinished(const QString &port, const Record &record, const QString &reason);
    void chooseConfig();
    void chooseHex();
    void chooseExport();
    void showJob(const QString &error);
    void updateCounters();
    void updateStartButtons();

    std::unique_ptr<Ui::StationWindow> ui;
    Options options_;
    ThreadScanPortChange *watcher_ = nullptr;
    QMap<QString, LaneView> lanes_;
    QStringList listed_;                 // the ports listed now
    QMap<QString, Reprobe> notAdapters_;   // listed ports without an adapter, until they leave the list
    QTimer *reprobeTimer_ = nullptr;
    Job job_;
    bool jobOk_ = false;
    QString configFile_;
    QString hexFile_;
    std::unique_ptr<LocalRecords> records_;
    Copier *copier_ = nullptr;
    int passed_ = 0;
    int failed_ = 0;
    qint64 sessionStartMs_ = 0;
};

}  // namespace station
