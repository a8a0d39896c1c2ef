// orvex-soak: the demo's windows driven in process by a seeded random
// sequence of every operation (reads, writes, curve chains, dimming, profile
// save and load, HEX loads good and malformed, updates and exits) against
// two simulated adapters with random faults and unplugging at random moments.
// Prints every minute what it did and the process's memory and threads; at
// the end a verdict. The seed is printed so that a failure replays.
//
//   orvex-soak [--minutes N] [--seed S] [--only main|profile|addon|firmware|fault]
//
// --only repeats one kind of operation, to see which one a growth follows.
// With ORVEX_SOAK_EXIT_LIVE set the program leaves at the end without
// tearing anything down, so that a heap profiler (heaptrack) lists what the
// run had built up as if it were leaked.
#define Q_TEST_QPIXMAPCACHE   // QPixmapCache::totalUsed, for the report
#include "addonfunctions.h"
#include "durations.h"
#include "firmwareupdate.h"
#include "windowfixture.h"
#include "hexrecords.h"
#include "mainwindow.h"
#include "messages.h"
#include "testmain.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <random>

namespace {

// Resident memory in kB, taken from the kernel's text: "VmRSS:   51200 kB" loses its six-character
// label, is trimmed to "51200 kB", and the part before the space gives 51200. Returns -1 when the
// file cannot be opened or has no such line.
long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    long rss = -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            rss = line.mid(6).trimmed().split(' ').first().toLong();
    }
    return rss;
}

// Reads the same status file as rssKb(): for "Threads: 7" the text after the eight-character
// label, trimmed, gives 7. Returns -1 when nothing was found.
int threads()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// Captions that settle() takes as a sign of work in progress. They are compared whole and
// case-sensitively, so a button caption reworded in a window must be changed here too, or settle()
// returns while the work still runs.
const QStringList kWorking = {"Reading", "Writing", "Updating", "Erasing flash", "Writing information"};

class Soak
{
public:
    // The kinds of operation and how often each comes: a draw below upTo
    // (of 100) that no earlier kind took.
    struct Kind
    {
        const char *name;
        int upTo;
        void (Soak::*run)();
    };
    // Declared without a size, which only the definition below supplies: code that ranges over the
    // table has to stand after that definition.
    static const Kind kKinds[];
    // The kind of that name, or null.
    static const Kind *kindNamed(const QString &name);
    static QString kindNames();

    // only: one kind alone, to see which one a growth follows; null for all.
    Soak(quint32 seed, int minutes, const Kind *only) : rng_(seed), seed_(seed), minutes_(minutes), only_(only) {}

    int run();

private:
    // Uniform over 0 to n - 1; n must be at least 1. All random choices of the run come from this
    // one generator, so adding or removing a draw shifts the later ones and an old seed no longer
    // gives its old sequence.
    int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng_)); }
    // chance(30) holds for the draws 0 to 29 of 100.
    bool chance(int percent) { return pick(100) < percent; }
    // Runs the event loop while it waits, so windows and single-shot timers go on; a plain sleep
    // would hold them up.
    void wait(int ms) { QTest::qWait(ms); }

    void mainOperation();
    void addonSession();
    void firmwareSession();
    void profile();
    void fault();
    void replugAll();
    // Waits until nothing is running; false and a note when a caption stays.
    bool settle(QWidget *window, int timeoutMs, bool lostAllowed);
    void report(int minute);
    void inconsistent(const QString &what);

    std::mt19937 rng_;
    quint32 seed_;
    int minutes_;
    // Points into the static kKinds, so nothing owns or frees it.
    const Kind *only_;
    testing::Sim a_{QStringLiteral("ttySOAK0")};
    testing::Sim b_{QStringLiteral("ttySOAK1")};
    testing::PortList ports_;
    // Declared after the adapters and the port list, so that it would be destroyed before them;
    // run() normally resets it earlier still.
    std::unique_ptr<MainWindow> window_;
    QTemporaryDir files_;
    QString goodHex_, badHex_;
    // Counts clicks on enabled buttons and triggered profile actions; a button found disabled adds
    // nothing.
    int operations_ = 0;
    int faults_ = 0;
    // Counted when an unplugging is arranged, which for a fault tied to a frame is before it
    // happens.
    int unplugs_ = 0;
    QStringList problems_;
    // One entry per report, so the index is the minute and entry 0 is the start.
    QVector<long> rssByMinute_;
};

// Bounds are cumulative and must ascend: the shares are 55, 10, 15, 8 and 12 percent. A draw of 70
// is not below 55 or 65 but below 80, so it runs the addon session. The last bound must stay 100,
// or a high draw would leave run() with a null kind.
const Soak::Kind Soak::kKinds[] = {{"main", 55, &Soak::mainOperation},
                                   {"profile", 65, &Soak::profile},
                                   {"addon", 80, &Soak::addonSession},
                                   {"firmware", 88, &Soak::firmwareSession},
                                   {"fault", 100, &Soak::fault}};

const Soak::Kind *Soak::kindNamed(const QString &name)
{
    for (const Kind &k : kKinds) {
        if (name == QLatin1String(k.name))
            return &k;
    }
    return nullptr;
}

QString Soak::kindNames()
{
    QStringList names;
    for (const Kind &k : kKinds)
        names.append(QLatin1String(k.name));
    return names.join(QStringLiteral(", "));
}

// Keeps the first 20 texts for the verdict but prints each one at once, flushed, so that it is
// seen even if the run hangs later.
void Soak::inconsistent(const QString &what)
{
    if (problems_.size() < 20)
        problems_.append(what);
    std::printf("  inconsistent: %s\n", qPrintable(what));
    std::fflush(stdout);
}

// Polls the button captions every 20 ms. With lostAllowed, a disabled button may keep an update
// caption, as after an unplugging: a disabled "Erasing flash" passes, while "Reading" or "Writing"
// still counts as stuck, and so does any working caption on an enabled button. The callers ignore
// the result; a timeout reaches the verdict through inconsistent().
bool Soak::settle(QWidget *window, int timeoutMs, bool lostAllowed)
{
    QElapsedTimer t;
    t.start();
    QString stuck;
    while (t.elapsed() < timeoutMs) {
        stuck.clear();
        for (QPushButton *b : window->findChildren<QPushButton *>()) {
            if (kWorking.contains(b->text()) && !(lostAllowed && !b->isEnabled() && b->text() != QLatin1String("Reading")
                                                   && b->text() != QLatin1String("Writing")))
                stuck = b->objectName() + QStringLiteral(" shows ") + b->text();
        }
        // Null for the other windows. A firmware window must also have ended its download, since
        // its captions alone do not decide that.
        auto *fw = qobject_cast<WindowFirmwareUpdate *>(window);
        if (stuck.isEmpty() && !(fw && fw->downloading()))
            return true;
        QTest::qWait(20);
    }
    inconsistent(QStringLiteral("%1: %2 after the operation").arg(window->objectName(), stuck));
    return false;
}

// Hits one of the two adapters at random. Draws 0 to 3 plant a fault at a coming frame, draw 4
// unplugs at once; both return immediately, and the effect falls into whatever runs then.
void Soak::fault()
{
    testing::Sim &s = chance(50) ? a_ : b_;
    const int kind = pick(5);
    if (kind == 4) {
        // Pulled out now, plugged in again a little later.
        s.adapter.unplug();
        ++unplugs_;
        const int back = 100 + pick(1500);
        // The lambda's reference is to the member a_ or b_, not to the local name s, so it stays
        // valid after fault() has returned.
        QTimer::singleShot(back, [&s] { s.adapter.replug(); });
    } else {
        // The order matters: index 3 must remain Unplug, because the test for kind 3 below
        // arranges the replugging.
        const sim::FaultKind kinds[] = {sim::FaultKind::Silence, sim::FaultKind::BadStatus, sim::FaultKind::TooShort,
                                        sim::FaultKind::Unplug};
        sim::Fault f(kinds[kind]);
        // Between 1 and 40 frames ahead: at a frame count of 100 the fault waits for a frame from
        // 101 to 140.
        f.fromFrame = s.adapter.frameCount() + 1 + pick(40);
        f.times = 1;
        s.adapter.addFault(f);
        if (kind == 3) {
            ++unplugs_;
            // Counts from now, not from the unplugging, which waits for its frame. On a quiet
            // adapter the replug can come first; the adapter then stays out until a later replug,
            // such as replugAll().
            QTimer::singleShot(2000 + pick(2000), [&s] { s.adapter.replug(); });
        }
    }
    ++faults_;
}

void Soak::replugAll()
{
    for (testing::Sim *s : {&a_, &b_}) {
        if (!s->adapter.plugged())
            s->adapter.replug();
    }
}

// Changes one field, then clicks one button drawn independently of it, so a changed value may wait
// several rounds before an operation uses it.
void Soak::mainOperation()
{
    QWidget *w = window_.get();
    static const char *const buttons[] = {"btnWritePersonality", "btnReadPersonality", "btnWriteRDMFeature",
                                          "btnReadRDMFeature",   "btnWriteRDMAddr",    "btnReadRDMAddr",
                                          "btnCurrentPrgramming", "btnCurrentPrgrammingRead", "btnOTP",
                                          "btnOTPRead",          "btnDimming"};
    // Values a technician might type, some of them out of range or no number.
    switch (pick(6)) {
    case 0:
        testing::child<QComboBox>(w, "cbPersonality")->setCurrentIndex(pick(2));
        break;
    case 1:
        testing::child<QLineEdit>(w, "lineEditCurrent")->setText(QStringList{"500", "1000", "2048", "abc", "1500"}[pick(5)]);
        break;
    case 2:
        testing::child<QLineEdit>(w, "lineEditHighOTP")->setText(QStringList{"60", "100", "130", "x", "85"}[pick(5)]);
        break;
    case 3:
        testing::child<QSpinBox>(w, "spinDimminglevel")->setValue(pick(256));
        break;
    case 4:
        testing::child<QComboBox>(w, "cbChannel")->setCurrentIndex(pick(4));
        break;
    // Draw 5, the only one left: an address from 1 to 512.
    default:
        testing::child<QSpinBox>(w, "spinBoxAddress")->setValue(1 + pick(512));
        break;
    }
    // The bound 11 must equal the number of names in buttons.
    QPushButton *b = testing::child<QPushButton>(w, buttons[pick(11)]);
    if (b->isEnabled()) {
        QTest::mouseClick(b, Qt::LeftButton);
        ++operations_;
    }
    settle(w, 15000, true);
}

// Calls no settle(): run() goes on after its short random wait.
void Soak::profile()
{
    QAction *save = window_->findChild<QAction *>(QStringLiteral("actionSaveprofile"));
    QAction *load = window_->findChild<QAction *>(QStringLiteral("actionLoad"));
    (chance(50) ? save : load)->trigger();
    ++operations_;
}

// The dialog lives on the stack and is shown without its own blocking loop, so this code drives it
// and each session builds and destroys a new one, sometimes with a chain still running.
void Soak::addonSession()
{
    WindowExtraFunctions dialog(window_->currentSerial());
    dialog.show();
    static const char *const buttons[] = {"btnReadCLO",     "btnWriteCLO",  "btnCLOEnable", "btnCLODisable",
                                          "btnWriteSTDMode", "btnReadSTDMode", "btnReadSTD", "btnWriteSTD"};
    const int steps = 1 + pick(4);
    for (int i = 0; i < steps; ++i) {
        if (chance(30))
            testing::child<QComboBox>(&dialog, "ComBoxSTDMode")->setCurrentIndex(pick(4));
        if (chance(20))
            testing::child<QLineEdit>(&dialog, "lineEditSTDMidnightShift")->setText(QStringList{"0", "30", "300", "x"}[pick(4)]);
        if (chance(20))
            testing::child<QSpinBox>(&dialog, "spinBoxCLOHour4")->setValue(pick(256));
        QPushButton *b = testing::child<QPushButton>(&dialog, buttons[pick(8)]);
        if (b->isEnabled()) {
            QTest::mouseClick(b, Qt::LeftButton);
            ++operations_;
        }
        // Comes after the click, so that the fault can strike the chain just started.
        if (chance(25))
            fault();
        // Sometimes the dialog is closed in the middle of a chain.
        if (chance(15)) {
            // Leaves the loop before settle(), so that the dialog closes at most about 200 ms into
            // whatever is running.
            wait(pick(200));
            break;
        }
        settle(&dialog, 30000, true);
    }
    dialog.close();
}

// Each of one to three steps is, out of four draws, once a file choice, twice an update and once
// the Exit button. The dialog is destroyed on return, so the end of the session waits for a
// download still going.
void Soak::firmwareSession()
{
    WindowFirmwareUpdate dialog(window_->currentSerial());
    dialog.show();
    const int steps = 1 + pick(3);
    for (int i = 0; i < steps; ++i) {
        const int what = pick(4);
        if (what == 0) {
            const QString file = chance(70) ? goodHex_ : badHex_;
            // Captures the file name by value, because the hook outlives this block: it stays set
            // until the next choice or the end of the session.
            Messages::setOpenFileHook([file](const QString &, const QString &) { return file; });
            QPushButton *browse = testing::child<QPushButton>(&dialog, "btnChooseFile");
            if (browse->isEnabled()) {
                QTest::mouseClick(browse, Qt::LeftButton);
                ++operations_;
            }
            QElapsedTimer t;
            t.start();
            // Any caption other than "Browse" counts as busy here, also one that kWorking lacks
            // and settle() would overlook. After 5 s the session goes on without noting a problem.
            while (browse->text() != QLatin1String("Browse") && t.elapsed() < 5000)
                wait(10);
        } else if (what <= 2) {
            QPushButton *update = testing::child<QPushButton>(&dialog, "btnFirmwareUpdate");
            if (update->isEnabled()) {
                // Scheduled before the click and fired by the event loop 50 to 1549 ms later,
                // usually while settle() waits below.
                if (chance(40))
                    QTimer::singleShot(50 + pick(1500), [this] { fault(); });
                QTest::mouseClick(update, Qt::LeftButton);
                ++operations_;
            }
        } else {
            QPushButton *exit = testing::child<QPushButton>(&dialog, "btnExit");
            if (exit->isEnabled()) {
                QTest::mouseClick(exit, Qt::LeftButton);
                ++operations_;
            }
        }
        settle(&dialog, 60000, true);
    }
    wait(pick(50));
    QElapsedTimer t;
    t.start();
    // Needed when settle() gave up: up to another minute for the download to end before the dialog
    // is destroyed.
    while (dialog.downloading() && t.elapsed() < 60000)
        wait(20);
    dialog.close();
    Messages::setOpenFileHook({});
}

void Soak::report(int minute)
{
    const long rss = rssKb();
    rssByMinute_.append(rss);
    // Blocks that malloc maps separately are not in uordblks, so hblkhd is added for the whole
    // heap in use. These are bytes, hence 1048576, while RSS comes in kB.
    const struct mallinfo2 heap = mallinfo2();
    std::printf("minute %3d  operations %6d  faults %5d  unplugs %4d  RSS %7.1f MB  heap in use %6.1f MB  "
                "pixmap cache %2d MB  widgets %4d  threads %3d  warnings %d\n",
                minute, operations_, faults_, unplugs_, rss / 1024.0, (heap.uordblks + heap.hblkhd) / 1048576.0,
                QPixmapCache::totalUsed(), int(QApplication::allWidgets().size()), threads(), testing::threadWarnings());
    std::fflush(stdout);
}

int Soak::run()
{
    std::printf("orvex-soak: seed %u, %d minute(s)\n", seed_, minutes_);
    std::fflush(stdout);
    testing::ScratchDir scratch;
    testing::MessageCatcher messages;
    messages.yes = true;
    goodHex_ = files_.filePath(QStringLiteral("good.hex"));
    badHex_ = files_.filePath(QStringLiteral("bad.hex"));
    {
        // The inner scope closes both files, which flushes them to disk before a window can read
        // them.
        QFile g(goodHex_);
        g.open(QIODevice::WriteOnly);
        g.write(testing::hexFile(0x08004000, testing::randomBytes(1500, seed_)));
        QFile b(badHex_);
        b.open(QIODevice::WriteOnly);
        // The record announces 16 data bytes and has them, but its checksum place holds "XX",
        // which are no hex digits.
        b.write(":10400000000102030405060708090A0B0C0D0E0FXX\n");
    }
    ports_.set({a_.path(), b_.path()});
    window_ = std::make_unique<MainWindow>(testing::listerOf({&a_, &b_}));
    window_->show();

    QElapsedTimer clock;
    clock.start();
    int minute = 0;
    report(0);
    // Widened to 64 bits before multiplying, as a very long run in milliseconds would overflow an
    // int.
    while (clock.elapsed() < qint64(minutes_) * 60000) {
        // Drawn with --only too, where the result is ignored.
        const int what = pick(100);
        const Kind *kind = only_;
        // No break is needed: once kind is set, by --only or by the first bound above the draw,
        // later entries are passed over.
        for (const Kind &k : kKinds) {
            if (!kind && what < k.upTo)
                kind = &k;
        }
        (this->*kind->run)();
        if (chance(3))
            replugAll();
        // The simulators log every frame and the catcher every box: keep
        // those logs short, so that the memory measured is the program's.
        if (a_.adapter.frameCount() > 2000)
            a_.adapter.clearLog();
        if (b_.adapter.frameCount() > 2000)
            b_.adapter.clearLog();
        if (messages.texts().size() > 200)
            messages.clear();
        wait(pick(30));
        // At most one report a round: if an operation ran past two minute marks, the missing
        // report follows after the next round, so the indexes stay without gaps.
        if (clock.elapsed() >= qint64(minute + 1) * 60000)
            report(++minute);
    }
    if (qEnvironmentVariableIsSet("ORVEX_SOAK_EXIT_LIVE")) {
        // Leave at once, with everything still alive: a heap profiler then
        // lists what the run had built up as if it were leaked.
        std::fflush(stdout);
        std::_Exit(0);
    }
    // Leave nothing running: every adapter back, the windows settled.
    replugAll();
    // Gives the windows time to notice the adapters that are back before their captions are
    // judged.
    wait(1000);
    settle(window_.get(), 15000, true);
    // Destroyed before the warnings are read, so that those raised while tearing down count in the
    // verdict.
    window_.reset();

    const int warnings = testing::threadWarnings();
    QString growth = QStringLiteral("n/a (run shorter than 6 minutes)");
    bool growthOk = true;
    // More than six entries means that minute 6 was reported. Growth is the last report less that
    // of minute 5: from 102400 to 104960 kB is 2.5 MB and fails, while exactly 2 MB passes.
    if (rssByMinute_.size() > 6) {
        const double grew = (rssByMinute_.last() - rssByMinute_.at(5)) / 1024.0;
        growthOk = grew <= 2.0;
        growth = QStringLiteral("%1 MB from minute 5 to the end (at most 2)").arg(grew, 0, 'f', 2);
    }
    const bool ok = warnings == 0 && problems_.isEmpty() && growthOk;
    // The qPrintable() pointers refer to temporary strings that live until this whole call ends,
    // so they must not be moved into variables before it.
    std::printf("verdict: %s\n  operations %d, faults %d, unplugs %d\n  RSS start %.1f MB, minute 5 %s, end %.1f MB; growth %s\n"
                "  thread/timer warnings: %d\n  windows left inconsistent: %d\n  seed %u\n",
                ok ? "PASS" : "FAIL", operations_, faults_, unplugs_, rssByMinute_.first() / 1024.0,
                rssByMinute_.size() > 5 ? qPrintable(QString::number(rssByMinute_.at(5) / 1024.0, 'f', 1) + QStringLiteral(" MB"))
                                        : "n/a",
                rssByMinute_.last() / 1024.0, qPrintable(growth), warnings, int(problems_.size()), seed_);
    for (const QString &p : problems_)
        std::printf("  %s\n", qPrintable(p));
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace

// Exit codes: 0 for a pass, 1 for a failed verdict, 2 for an unknown --only name.
int main(int argc, char *argv[])
{
    // Must precede the QApplication, which picks its platform when constructed. A platform already
    // set in the environment is kept, so the windows can be watched.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::installThreadWarningHandler(false);
    QApplication app(argc, argv);
    int minutes = 60;
    const Soak::Kind *only = nullptr;
    quint32 seed = quint32(QDateTime::currentMSecsSinceEpoch());
    const QStringList args = app.arguments();
    // Stops one short of the end so that args[i + 1] exists; an option given last without a value
    // is therefore ignored, as are unknown ones.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--minutes"))
            minutes = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seed"))
            seed = args[i + 1].toUInt();
        else if (args[i] == QLatin1String("--only") && !(only = Soak::kindNamed(args[i + 1]))) {
            std::fprintf(stderr, "orvex-soak: --only takes one of %s\n", qPrintable(Soak::kindNames()));
            return 2;
        }
    }
    // A reference to the shared durations, shortened before run() creates the windows, so that
    // more operations fit into each minute.
    proto::Durations &d = proto::durations();
    d.pollMs = 20;
    d.watchIntervalMs = 100;
    d.chainStepMs = 40;
    d.currentFullLevelPauseMs = 200;
    d.currentChannelPauseMs = 50;
    d.exitTimeStampDelayMs = 200;
    d.blockPauseMs = 5;
    d.blockTimeoutMs = 500;
    Soak soak(seed, minutes, only);
    return soak.run();
}
