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
    };

    void portsChanged();
    void addLane(const QString &port);
    void removeLane(const QString &port);
    void laneChecked(const QString &port, bool adapter);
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
    QSet<QString> notAdapters_;   // listed ports without an adapter, until they leave the list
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
