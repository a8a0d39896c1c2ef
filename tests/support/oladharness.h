// An olad of the test's own, with the dummy plugin's RDM responders as the
// devices of the line. It is never started with olad's default
// configuration: every plugin but dummy is written "enabled = false" into a
// private config folder before the first start, the HTTP server is off,
// and it runs as the unprivileged olad user. It refuses to start unless the
// program runs in a network namespace of its own with only loopback (see
// netns_run.sh), so nothing can leave the machine.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testing {

struct OladLine {
    int dummyDevices = 1;       // the plain dummy responder (4 personalities, footprint 5 in the second)
    int dimmers = 1;            // dimmer rack (root footprint 0) ...
    int dimmerSubDevices = 2;   // ... with this many sub-devices
    int movingLights = 1;       // personalities, settable label
    int sensorDevices = 1;
    int ackTimerDevices = 1;    // answers with ACK_TIMER first
};

class OladHarness {
public:
    static constexpr unsigned kUniverse = 1;

    OladHarness();
    ~OladHarness();

    // Why olad cannot be started here (empty: it can).
    static QString unavailableReason();

    // Writes the config folder, starts olad and patches the dummy port to
    // kUniverse. False with error on any failure.
    bool start(const OladLine &line, QString *error);
    // Stops olad by its pid and waits for it to end.
    void stop();
    bool running() const { return pid_ > 0; }
    qint64 pid() const { return pid_; }
    QString configDir() const;
    QString log() const;

    // Runs an OLA command line tool (ola_rdm_get, ...) and returns its stdout;
    // exitCode receives its exit code.
    static QString runTool(const QString &program, const QStringList &args, int *exitCode = nullptr);

private:
    std::unique_ptr<QTemporaryDir> dir_;
    qint64 pid_ = 0;
};

// What OLA's own ola_rdm_get reads of a device of the harness's universe
// (its text, trimmed): `pid` by its name, on a sub-device when not 0.
QString olaGet(const QString &uid, const QString &pid, int subDevice = 0, const QStringList &extra = {});
// Sets a parameter with OLA's own ola_rdm_set, behind the program's back:
// `pid` to value, on a sub-device when not 0. False (with what the tool
// said in *output) when the tool did not take it.
bool olaSet(const QString &uid, const QString &pid, const QString &value, int subDevice = 0, QString *output = nullptr);
// The device's DMX start address as ola_rdm_get reads it; -1 when unread.
int olaAddress(const QString &uid, int subDevice = 0);

}  // namespace testing
