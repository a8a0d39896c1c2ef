// orvex-station: programs the driver on every connected adapter with one job
// and records every unit.
#pragma once

#include "glancetab.h"
#include "lane.h"
#include "lanecard.h"
#include "portroster.h"
#include "records.h"
#include "summary.h"
#include "portaccess.h"

#include <functional>

#include <QDate>
#include <QMainWindow>
#include <QMap>
#include <QSet>

#include <memory>

namespace Ui {
class StationWindow;
}

class QLabel;
class QTimer;

namespace station {

class RecordsTab;

struct Options {
    driver::PortLister lister;     // the ports to watch (default: the system's and ORVEX_EXTRA_PORTS)
    driver::PortSignature signature;   // changes when the listing may have
    QString databasePath;          // default: the application data folder
    QString serverUrl;             // default: the setting "records server"
    QString configFile;            // a job to load at start
    QString hexFile;
    QString jobFile;               // a sealed job to load at start (instead of the two above)
    // Nothing in the window changes the job, the serials, the station's
    // name or the records server (also the setting "locked").
    bool locked = false;
    bool allowOutside = false;     // the job's HEX file may hold bytes that do not fit
    bool autoStart = false;
    // A listed port where no adapter answered is probed again after this
    // time, then after twice as long each time, up to reprobeMaxMs.
    int reprobeFirstMs = 5000;
    int reprobeMaxMs = 60000;
    // The station's settings (name, serials, records server); default: the
    // user's orvex/orvex-station.ini.
    QString settingsFile;
    // How often the records server is looked at when all is well, and the
    // longest wait between tries when it is away (ms).
    int serverCheckMs = 5000;
    int serverRetryMaxMs = 30000;
};

class StationWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit StationWindow(const Options &options, QWidget *parent = nullptr);
    ~StationWindow() override;

    // Loads a job; false (and the message shown) when a file is refused.
    bool loadJob(const QString &configFile, const QString &hexFile);
    // Loads a sealed job; false (and the message shown) when it is refused.
    bool loadJobFile(const QString &jobFile);
    bool locked() const { return locked_; }
    // Writes the records of the days from..to (UTC, both included) as CSV,
    // row by row; `progress(rows, total)` may stop it (nothing is written).
    bool exportCsv(const QDate &from, const QDate &to, const QString &path, QString *error,
                   const std::function<bool(qint64, qint64)> &progress = {});
    QStringList lanePorts() const { return lanes_.keys(); }
    // Today's PASS and FAIL tests (records), and today's figures.
    int passed() const { return todayFigures_.passed; }
    int failed() const { return todayFigures_.failed(); }
    records::Figures today() const { return todayFigures_; }
    QString databasePath() const { return records_->path(); }
    QString stationName() const;
    // The last hours of this station's records, as the glance tab shows them.
    records::Summary glance() const;
    static constexpr int kGlanceHours = GlanceTab::kHours;
    // Sets the pattern that numbers units without a typed serial; false (and
    // the message shown) when it is refused.
    bool setSerialPattern(const QString &pattern);
    void setSerialRequired(bool on);
    void setStationName(const QString &name);

public slots:
    void startAll();
    void setAuto(bool on);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct LaneView {
        Lane *lane = nullptr;
        LaneCard *card = nullptr;
        bool shown = false;       // an adapter answered once: the lane is on screen
        bool answering = false;   // the adapter answers now
        bool busy = false;        // a unit runs, or was asked to start
        bool hasResult = false;   // a unit's result is on show
    };

    void portsChanged();
    void addLane(const QString &port);
    void removeLane(const QString &port);
    void laneChecked(const QString &port, bool adapter);
    void reprobe();
    void startLane(LaneView &v);
    bool canStart(const LaneView &v) const;
    bool serialMissing(const LaneView &v) const;
    QString serialPlaceholder() const;
    void unitFinished(const QString &port, const Record &record, const QString &reason);
    void chooseConfig();
    void chooseHex();
    // Puts a loaded (or refused: empty) job on every lane and on show.
    void takeJob(bool ok, const Job &job, const QString &error, bool tell);
    // A lane found a file of the sealed job changed: every lane drops it.
    void jobChanged(const QString &jobSha256, const QString &why);
    void showJob(const QString &error);
    // The serial rules: the sealed job's, or the station's settings.
    void showSerialRules();
    // Takes away every widget that would change the job, the serials or the
    // station's name.
    void lockDown();
    void updateCounters();
    void updateStartButtons();
    void layoutLanes();
    // Keeps one of the station's settings for the next start.
    void storeSetting(const QString &key, const QVariant &value);
    void countToday();
    QStringList usedSerials() const;
    void buildTabs();

    std::unique_ptr<Ui::StationWindow> ui;
    Options options_;
    driver::PortWatcher *watcher_ = nullptr;
    QMap<QString, LaneView> lanes_;
    PortRoster roster_;   // which ports to probe, and which lanes own
    QTimer *reprobeTimer_ = nullptr;
    Job job_;
    bool jobOk_ = false;
    QString configFile_;
    QString hexFile_;
    std::unique_ptr<LocalRecords> records_;
    Copier *copier_ = nullptr;
    QLabel *labelReconciled_ = nullptr;   // what the last comparison with the server found
    std::shared_ptr<SerialNumbers> numbers_ = std::make_shared<SerialNumbers>();
    records::Figures todayFigures_;   // today's, from the records
    QDate today_;
    GlanceTab *glance_ = nullptr;
    RecordsTab *recordsTab_ = nullptr;
    bool rulesFromJob_ = false;   // the serial fields show the sealed job's rules
    bool locked_ = false;
    qint64 sessionStartMs_ = 0;
    int sessionTests_ = 0;   // tests since the window opened, for the rate
};

}  // namespace station
