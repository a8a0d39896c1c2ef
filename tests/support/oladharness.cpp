/*
 * Runs a private olad with simulated RDM devices and talks to it through OLA's command line tools.
 * start() checks the surroundings, writes the config folder, launches the daemon, waits for its
 * port, patches and discovers the universe, then searches the config files and the log for
 * unwanted plugins. pid_ marks a launched daemon and is what stop() works from; dir_ outlives
 * stop(), so the log can still be read afterwards. The free functions at the end take no harness
 * object, but need a started one to answer them.
 */
#include "oladharness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing {

namespace {
// Every plugin of olad 0.10 by the name of its config file; all of them but
// dummy are written disabled before olad first starts.
const char *const kPlugins[] = {"artnet",   "dmx4linux", "e131",      "espnet", "ftdidmx",          "gpio",
                                "karate",   "kinet",     "milinst",   "opendmx", "openpixelcontrol", "osc",
                                "pathport", "renard",    "sandnet",   "shownet", "spi",              "stageprofi",
                                "uartdmx",  "usbdmx",    "usbserial", "nanoleaf"};

// write() returns the count of bytes taken, or -1, so comparing it with the size refuses a short
// write as well as a failed one.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Tries a real connection over loopback. start() needs a refusal before the launch and a success
// after it; stop() waits for the refusal to come back.
bool portOpen(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Network byte order: 9010 is 0x2332 and must go out as the bytes 23 32. Unconverted, a
    // little-endian machine would ask for 0x3223, port 12835.
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

OladHarness::OladHarness() = default;

// The body runs before the members are destroyed, so olad is stopped before dir_ removes the
// folder it works in.
OladHarness::~OladHarness() { stop(); }

// Gives the first obstacle found, in the order of the checks.
QString OladHarness::unavailableReason()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/olad")))
        return QStringLiteral("olad is not installed (tools/deps.sh installs ola)");
    if (!::getpwnam("olad"))
        return QStringLiteral("there is no olad user (the ola package creates it)");
    // Only loopback: a namespace of our own (netns_run.sh), nothing leaves the machine.
    // (/proc/net/dev belongs to the namespace; /sys/class/net to the mount.)
    QFile dev(QStringLiteral("/proc/net/dev"));
    QStringList nets;
    // The two heading lines of the table hold no colon and drop out; a line such as "    lo: 1234
    // ..." leaves "lo".
    if (dev.open(QIODevice::ReadOnly))
        for (const QByteArray &line : dev.readAll().split('\n'))
            if (line.contains(':'))
                nets << QString::fromLatin1(line.left(line.indexOf(':')).trimmed());
    // The list must be exactly "lo". One more interface refuses, and so does an empty list, which
    // is what remains when the table could not be opened.
    if (nets != QStringList{QStringLiteral("lo")})
        return QStringLiteral("not in a network namespace of the test's own (interfaces: %1); run through netns_run.sh")
            .arg(nets.join(QLatin1Char(' ')));
    // start() takes an open port 9010 as the sign that its own olad is up, so an earlier listener
    // would be mistaken for it.
    if (portOpen(9010))
        return QStringLiteral("something already listens on port 9010");
    return QString();
}

// Empty until start() has made a folder; after stop() it still names the last one.
QString OladHarness::configDir() const { return dir_ ? dir_->path() : QString(); }

QString OladHarness::log() const
{
    QFile f(configDir() + QStringLiteral("/olad.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Failures before the launch just return; those after it call stop() first, so a false result
// leaves pid_ at 0. error is written without a null check and must point to a string; success
// leaves it untouched.
bool OladHarness::start(const OladLine &line, QString *error)
{
    // An olad from an earlier start() would hold port 9010, and the check below would then refuse.
    stop();
    const QString reason = unavailableReason();
    if (!reason.isEmpty()) {
        *error = reason;
        return false;
    }
    // Replacing the pointer deletes the previous run's folder, with its log.
    dir_ = std::make_unique<QTemporaryDir>();
    const QString dir = dir_->path();
    for (const char *plugin : kPlugins)
        if (!writeText(QStringLiteral("%1/ola-%2.conf").arg(dir, QLatin1String(plugin)), "enabled = false\n")) {
            *error = QStringLiteral("cannot write the config folder %1").arg(dir);
            return false;
        }
    // Each arg() fills the lowest number left, so the calls must keep the order of the keys. A
    // default OladLine gives "dimmer_count = 1" and "dimmer_subdevice_count = 2".
    const QByteArray dummy = QStringLiteral(
                                 "enabled = true\n"
                                 "dummy_device_count = %1\n"
                                 "dimmer_count = %2\n"
                                 "dimmer_subdevice_count = %3\n"
                                 "moving_light_count = %4\n"
                                 "sensor_device_count = %5\n"
                                 "ack_timer_count = %6\n"
                                 "advanced_dimmer_count = 0\n"
                                 "network_device_count = 0\n")
                                 .arg(line.dummyDevices)
                                 .arg(line.dimmers)
                                 .arg(line.dimmerSubDevices)
                                 .arg(line.movingLights)
                                 .arg(line.sensorDevices)
                                 .arg(line.ackTimerDevices)
                                 .toLatin1();
    writeText(dir + QStringLiteral("/ola-dummy.conf"), dummy);
    // olad writes its own files into the folder, as the olad user.
    const passwd *pw = ::getpwnam("olad");
    // pw needs no null check, as unavailableReason() has found the user. The group may be missing;
    // the user's primary group then stands in.
    const group *gr = ::getgrnam("olad");
    const gid_t gid = gr ? gr->gr_gid : pw->pw_gid;
    for (const QString &name : QDir(dir).entryList(QDir::Files))
        if (::chown(QFile::encodeName(dir + QLatin1Char('/') + name).constData(), pw->pw_uid, gid) != 0) {
            *error = QStringLiteral("cannot give %1 to the olad user").arg(name);
            return false;
        }
    // QTemporaryDir opens its folder to the owner alone, so without this olad could not even enter
    // it.
    if (::chown(QFile::encodeName(dir).constData(), pw->pw_uid, gid) != 0) {
        *error = QStringLiteral("cannot give %1 to the olad user").arg(dir);
        return false;
    }

    // setpriv execs olad: the pid started is olad's own.
    QProcess p;
    p.setStandardOutputFile(dir + QStringLiteral("/olad.log"));
    // Both streams go to one file; Append keeps this second opening from emptying it.
    p.setStandardErrorFile(dir + QStringLiteral("/olad.log"), QIODevice::Append);
    qint64 pid = 0;
    p.setProgram(QStringLiteral("setpriv"));
    // The "--" ends setpriv's own options, so that -c and what follows reach olad. Clearing the
    // groups drops the supplementary ones inherited from the test program.
    p.setArguments({QStringLiteral("--reuid=olad"), gr ? QStringLiteral("--regid=olad") : QStringLiteral("--regid=nogroup"),
                    QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("olad"), QStringLiteral("-c"), dir,
                    QStringLiteral("--no-http"), QStringLiteral("--no-register-with-dns-sd"), QStringLiteral("-l"),
                    QStringLiteral("3")});
    if (!p.startDetached(&pid)) {
        *error = QStringLiteral("cannot start setpriv/olad");
        return false;
    }
    // From here on stop() has a process to end, and running() is true.
    pid_ = pid;
    QElapsedTimer t;
    t.start();
    while (!portOpen(9010)) {
        // Signal 0 delivers nothing and only asks whether the pid exists, so an olad that has died
        // need not cost the full 15 seconds.
        if (t.elapsed() > 15000 || ::kill(pid_t(pid_), 0) != 0) {
            *error = QStringLiteral("olad did not start listening on 9010:\n%1").arg(log());
            stop();
            return false;
        }
        QThread::msleep(50);
    }
    int code = 0;
    // Patching must precede discovery, which is asked of kUniverse and needs a port there to find
    // devices on.
    runTool(QStringLiteral("ola_patch"),
            {QStringLiteral("-d"), QStringLiteral("1"), QStringLiteral("-p"), QStringLiteral("0"), QStringLiteral("-u"),
             QString::number(kUniverse)},
            &code);
    if (code != 0) {
        *error = QStringLiteral("ola_patch failed:\n%1").arg(log());
        stop();
        return false;
    }
    // One full discovery, so that the line is settled before a test looks at it.
    runTool(QStringLiteral("ola_rdm_discover"), {QStringLiteral("-u"), QString::number(kUniverse), QStringLiteral("--full")}, &code);
    if (code != 0) {
        *error = QStringLiteral("ola_rdm_discover failed:\n%1").arg(log());
        stop();
        return false;
    }
    // Only the dummy plugin may have started: a plugin missing from the list
    // above would have got a config file of olad's own, enabled.
    for (const QString &name : QDir(dir).entryList({QStringLiteral("ola-*.conf")}, QDir::Files)) {
        QFile f(dir + QLatin1Char('/') + name);
        // The dummy's own file holds this very text and is therefore left out of the search.
        if (name != QLatin1String("ola-dummy.conf") && f.open(QIODevice::ReadOnly)
            && f.readAll().contains("enabled = true")) {
            *error = QStringLiteral("olad enabled a plugin of its own: %1").arg(name);
            stop();
            return false;
        }
    }
    // Read once, after discovery, so that the text searched is also the text reported.
    const QString written = log();
    if (written.contains(QLatin1String("Binding to")) || written.contains(QLatin1String("0.0.0.0"))) {
        *error = QStringLiteral("olad started a network plugin:\n%1").arg(written);
        stop();
        return false;
    }
    return true;
}

void OladHarness::stop()
{
    // kill() with pid 0 would signal the test's own process group, and with -1 every process it
    // may signal.
    if (pid_ <= 0)
        return;
    const pid_t pid = pid_t(pid_);
    // Cleared first, so a second stop(), such as the destructor's, returns at once.
    pid_ = 0;
    ::kill(pid, SIGTERM);
    // startDetached leaves olad a child of ours only until QProcess reparents
    // it; poll for its end either way.
    QElapsedTimer t;
    t.start();
    // An ended child that nobody has reaped still answers signal 0; waitpid() reaps it, and does
    // nothing if olad is not our child.
    while (::kill(pid, 0) == 0 && t.elapsed() < 10000) {
        ::waitpid(pid, nullptr, WNOHANG);
        QThread::msleep(20);
    }
    if (::kill(pid, 0) == 0)
        ::kill(pid, SIGKILL);
    // The clock still counts from the SIGTERM: after a full 10 seconds above, 5 remain here. The
    // next start() needs the port free.
    while (portOpen(9010) && t.elapsed() < 15000)
        QThread::msleep(20);
}

// Blocks until the tool ends, for at most 60 seconds. The text is stdout followed by stderr, not
// interleaved as it was printed.
QString OladHarness::runTool(const QString &program, const QStringList &args, int *exitCode)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    // A crashed tool has no exit code of its own and is given -1.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// Sub-device 0 is the root and is asked for by leaving out -d. For sub-device 2 the arguments end
// in "-d 2", the parameter and the value. The output is handed over on success too.
bool olaSet(const QString &uid, const QString &pid, const QString &value, int subDevice, QString *output)
{
    QStringList args{QStringLiteral("-u"), QString::number(OladHarness::kUniverse), QStringLiteral("--uid"), uid};
    if (subDevice)
        args << QStringLiteral("-d") << QString::number(subDevice);
    int code = -1;
    const QString out = OladHarness::runTool(QStringLiteral("ola_rdm_set"), args << pid << value, &code);
    if (output)
        *output = out;
    return code == 0;
}

// The exit code is not looked at: a failure shows only in the returned text, which includes
// stderr.
QString olaGet(const QString &uid, const QString &pid, int subDevice, const QStringList &extra)
{
    QStringList args{QStringLiteral("-u"), QString::number(OladHarness::kUniverse), QStringLiteral("--uid"), uid};
    if (subDevice)
        args << QStringLiteral("-d") << QString::number(subDevice);
    return OladHarness::runTool(QStringLiteral("ola_rdm_get"), args << pid << extra).trimmed();
}

// "DMX Address: 21" gives 21; text without that phrase, such as an error message, gives -1.
int olaAddress(const QString &uid, int subDevice)
{
    const QString text = olaGet(uid, QStringLiteral("dmx_start_address"), subDevice);
    const auto m = QRegularExpression(QStringLiteral("DMX Address: (\\d+)")).match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

}  // namespace testing
