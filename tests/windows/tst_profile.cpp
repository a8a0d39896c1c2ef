// The profile file: save, load, malformed files, and the loads that come with
// the window's changes between connected and disconnected.
#include "testmain.h"
#include "windowfixture.h"
#include "mainwindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QAction>
#include <QLabel>
#include <QtTest>

using testing::child;

namespace {

// Looks up the profile-related widgets of a window by object name. The pointers are borrowed from
// the window, so an instance must not be used after the window is gone; it is cheap enough to be
// made as a temporary for one check.
struct Widgets {
    explicit Widgets(QWidget *w)
        : mode(child<QComboBox>(w, "cbPersonality")),
          pchan(child<QComboBox>(w, "cbPersonalityChannel")),
          level(child<QSpinBox>(w, "spinDefaultlevel")),
          otp(child<QLineEdit>(w, "lineEditHighOTP")),
          chan(child<QComboBox>(w, "cbChannel")),
          current(child<QLineEdit>(w, "lineEditCurrent")),
          addr(child<QSpinBox>(w, "spinBoxAddress"))
    {
    }
    // mode|level|otp|chan|current|addr
    QString values() const
    {
        // Lists take part by index, spin boxes by number and line edits by their raw text, blanks
        // included. The defaults read "0|255|100|0|2000|1". The channel choice pchan is not part
        // of the string, so tests check it separately.
        return QStringList{QString::number(mode->currentIndex()), QString::number(level->value()), otp->text(),
                           QString::number(chan->currentIndex()), current->text(), QString::number(addr->value())}
            .join(QLatin1Char('|'));
    }
    QComboBox *mode, *pchan;
    QSpinBox *level;
    QLineEdit *otp;
    QComboBox *chan;
    QLineEdit *current;
    QSpinBox *addr;
};

// Built from the current folder at each call, so the path follows a change of working folder
// between two calls.
QString profileFile()
{
    return QDir::currentPath() + QStringLiteral("/Profile/config.ini");
}

// Replaces the file completely, creating the folder if needed. QVERIFY returns from this helper
// alone: if the open fails, the test is marked as failed but its remaining lines still run. The
// data is on disk when the helper returns, as the QFile closes in its destructor.
void writeProfile(const QByteArray &text)
{
    QDir().mkpath(QStringLiteral("Profile"));
    QFile f(profileFile());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A missing file and an empty one both give an empty array, so tests that care about the
// difference check with QFile::exists().
QByteArray readProfile()
{
    QFile f(profileFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// All six values differ from the window's defaults (0, 255, 100, 0, 2000, 1), so each field shows
// whether it was loaded. The %20 stands for the space in the key name.
const QByteArray kFullProfile = "[General]\nAddress%20mode=1\n\n[Current_programming]\nchannel=2\n"
                                "Current_Value=1500\n\n[DMX512_default_level]\nlevel=42\n\n"
                                "[Device_address]\nAddress=300\n\n[OTP]\ntrigger_point=95\n";

}  // namespace

class TestProfile : public QObject
{
    Q_OBJECT
private slots:
    // Every test and every data row gets a new scratch folder, so no profile is left over from the
    // one before. Tests that want a file write it themselves.
    void init() { scratch_.reset(new testing::ScratchDir); }
    void cleanup() { scratch_.reset(); }
    void defaultsWithoutFile();
    void saveCreatesFolderAndLoadGivesValuesBack();
    void savedValuesAreNotClamped();
    void saveWithNonNumberWritesNothing_data();
    void saveWithNonNumberWritesNothing();
    void saveDropsUnknownKeys();
    void malformedFiles_data();
    void malformedFiles();
    void loadAtStartRunsNoHandler();
    void loadAfterStartRunsModeHandler_data();
    void loadAfterStartRunsModeHandler();
    void connectingReloadsProfile();
    void toolbarTellsWhichFileAndWhatHappened();

private:
    std::unique_ptr<testing::ScratchDir> scratch_;
};

// Starting without a profile gives the defaults and must not create the file as a side effect; it
// appears only on a save.
void TestProfile::defaultsWithoutFile()
{
    testing::PortList none;
    MainWindow w(none.lister());
    QCOMPARE(Widgets(&w).values(), QStringLiteral("0|255|100|0|2000|1"));
    QVERIFY(!QFile::exists(profileFile()));
    QCOMPARE(w.profilePath(), QDir::toNativeSeparators(profileFile()));
}

void TestProfile::saveCreatesFolderAndLoadGivesValuesBack()
{
    testing::PortList none;
    MainWindow w(none.lister());
    Widgets ui(&w);
    ui.mode->setCurrentIndex(1);
    ui.level->setValue(42);
    ui.otp->setText(QStringLiteral("95"));
    ui.chan->setCurrentIndex(2);
    // The blanks must not reach the file; the check below expects plain 1500.
    ui.current->setText(QStringLiteral(" 1500 "));
    ui.addr->setValue(300);
    w.FuncActionSave();   // works while disconnected
    QVERIFY(QFile::exists(profileFile()));
    const QByteArray saved = readProfile();
    QVERIFY2(saved.contains("Address%20mode=1"), saved.constData());
    QVERIFY(saved.contains("[Current_programming]\nCurrent_Value=1500\nchannel=2"));
    QVERIFY(saved.contains("[DMX512_default_level]\nlevel=42"));
    QVERIFY(saved.contains("[Device_address]\nAddress=300"));
    QVERIFY(saved.contains("[OTP]\ntrigger_point=95"));

    // Every field is moved away from what was saved, so the load has to bring back all six. Mode 0
    // also disables the channel choice, which makes the mode change on loading visible.
    ui.mode->setCurrentIndex(0);
    ui.level->setValue(1);
    ui.otp->setText(QStringLiteral("1"));
    ui.chan->setCurrentIndex(0);
    ui.current->setText(QStringLiteral("1"));
    ui.addr->setValue(1);
    QVERIFY(!ui.pchan->isEnabled());
    w.FuncActionLoad();
    QCOMPARE(ui.values(), QStringLiteral("1|42|95|2|1500|300"));
    // The mode changed on the load: the channel choice is reset and enabled.
    QVERIFY(ui.pchan->isEnabled());
    QCOMPARE(ui.pchan->currentIndex(), 0);
}

// The two text fields are saved and loaded as any whole number, with no range applied. Other
// values are put in between, so the texts compared at the end must come from the file.
void TestProfile::savedValuesAreNotClamped()
{
    testing::PortList none;
    MainWindow w(none.lister());
    Widgets ui(&w);
    ui.current->setText(QStringLiteral("2048"));
    ui.otp->setText(QStringLiteral("-3"));
    w.FuncActionSave();
    ui.current->setText(QStringLiteral("700"));
    ui.otp->setText(QStringLiteral("100"));
    w.FuncActionLoad();
    QCOMPARE(ui.current->text(), QStringLiteral("2048"));
    QCOMPARE(ui.otp->text(), QStringLiteral("-3"));
}

// Each row spoils one of the two text fields and leaves the other valid, so each check is tried
// alone. 12.5 is a number but not a whole one.
void TestProfile::saveWithNonNumberWritesNothing_data()
{
    QTest::addColumn<QString>("otp");
    QTest::addColumn<QString>("current");
    QTest::newRow("trigger point") << "warm" << "1000";
    QTest::newRow("current") << "100" << "12.5";
    QTest::newRow("empty current") << "100" << "";
}

void TestProfile::saveWithNonNumberWritesNothing()
{
    QFETCH(QString, otp);
    QFETCH(QString, current);
    // An existing file is needed to show that a refused save leaves it byte for byte as it was. It
    // is written before the window is made, and the fields are edited afterwards, because the
    // window loads the profile on creation and would overwrite them.
    writeProfile(kFullProfile);
    testing::PortList none;
    MainWindow w(none.lister());
    Widgets ui(&w);
    ui.otp->setText(otp);
    ui.current->setText(current);
    // A valid change beside the invalid text: it must not be saved either, since a save writes all
    // values or none.
    ui.level->setValue(3);
    w.FuncActionSave();
    QCOMPARE(readProfile(), kFullProfile);
    QCOMPARE(QDir(QStringLiteral("Profile")).entryList(QDir::Files), QStringList{"config.ini"});
}

// A save writes the window's own values instead of updating the file in place, so a section it
// does not know is lost. The trigger point survives because it was loaded at start and is written
// again.
void TestProfile::saveDropsUnknownKeys()
{
    writeProfile(kFullProfile + "[Extra]\nsomething=1\n");
    testing::PortList none;
    MainWindow w(none.lister());
    w.FuncActionSave();
    const QByteArray saved = readProfile();
    QVERIFY(!saved.contains("Extra"));
    QVERIFY(saved.contains("trigger_point=95"));
    // Written whole through a temporary file: nothing else is left behind.
    QCOMPARE(QDir(QStringLiteral("Profile")).entryList(QDir::Files), QStringList{"config.ini"});
}

// Each key is judged alone: one that is missing or unusable leaves its field at the default
// without affecting the others, as the first short row shows with mode 0 and the other five values
// loaded.
void TestProfile::malformedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("values");   // mode|level|otp|chan|current|addr after the load at start
    QTest::newRow("complete") << kFullProfile << "1|42|95|2|1500|300";
    QTest::newRow("mode key missing") << QByteArray("[Current_programming]\nchannel=2\nCurrent_Value=1500\n"
                                                    "[DMX512_default_level]\nlevel=42\n[Device_address]\nAddress=300\n"
                                                    "[OTP]\ntrigger_point=95\n")
                                      << "0|42|95|2|1500|300";
    QTest::newRow("words where numbers belong") << QByteArray("[General]\nAddress%20mode=one\n[Current_programming]\n"
                                                              "channel=x\nCurrent_Value=lots\n"
                                                              "[DMX512_default_level]\nlevel=bright\n"
                                                              "[Device_address]\nAddress=1.5\n[OTP]\ntrigger_point=hot\n")
                                                << "0|255|100|0|2000|1";
    // Indexes past the end of a list are refused rather than moved to the last entry, so both
    // lists stay at 0.
    QTest::newRow("indexes outside the lists") << QByteArray("[General]\nAddress%20mode=2\n[Current_programming]\n"
                                                             "channel=4\n")
                                               << "0|255|100|0|2000|1";
    // Here clamping lands on the defaults, 300 to 255 and 0 to 1. The next row ends away from
    // them, -4 to 0 and 9999 to 512, so there a value that was refused instead of clamped would
    // show.
    QTest::newRow("spin values clamped") << QByteArray("[DMX512_default_level]\nlevel=300\n[Device_address]\n"
                                                       "Address=0\n")
                                         << "0|255|100|0|2000|1";
    QTest::newRow("spin values beyond the other end") << QByteArray("[DMX512_default_level]\nlevel=-4\n"
                                                                    "[Device_address]\nAddress=9999\n")
                                                      << "0|0|100|0|2000|512";
    // An unquoted comma makes the value a list, which is not taken as a current, so 2000 stays;
    // the trigger point in the same file is still read.
    QTest::newRow("a list value") << QByteArray("[Current_programming]\nCurrent_Value=1,2\n[OTP]\ntrigger_point=80\n")
                                  << "0|255|80|0|2000|1";
    // The current is kept as text, so the leading blank and the zero survive the load; a round
    // trip through a number would turn them into 900.
    QTest::newRow("text kept as stored") << QByteArray("[Current_programming]\nCurrent_Value=\" 0900\"\n")
                                         << "0|255|100|0| 0900|1";
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // string at once. The 12 bytes are three control bytes, seven letters, FF and the literal's
    // closing zero.
    QTest::newRow("not an INI file at all") << QByteArray("\x00\x01\x02garbage\xff", 12) << "0|255|100|0|2000|1";
    QTest::newRow("empty file") << QByteArray() << "0|255|100|0|2000|1";
}

// The file has to exist before the window is made, since the load under test is the one done on
// creation.
void TestProfile::malformedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, values);
    writeProfile(file);
    testing::PortList none;
    MainWindow w(none.lister());
    QCOMPARE(Widgets(&w).values(), values);
}

// Mode 1 normally enables the channel choice. The load at start sets the index without running the
// mode handler, so the choice stays disabled; a load later on does run it, as the next test shows.
void TestProfile::loadAtStartRunsNoHandler()
{
    writeProfile(kFullProfile);
    testing::PortList none;
    MainWindow w(none.lister());
    Widgets ui(&w);
    QCOMPARE(ui.mode->currentIndex(), 1);
    QVERIFY(!ui.pchan->isEnabled());
}

void TestProfile::loadAfterStartRunsModeHandler_data()
{
    QTest::addColumn<int>("storedMode");
    QTest::addColumn<bool>("channelEnabled");
    QTest::newRow("to multiple address") << 1 << true;
    QTest::newRow("to single address") << 0 << false;
}

void TestProfile::loadAfterStartRunsModeHandler()
{
    QFETCH(int, storedMode);
    QFETCH(bool, channelEnabled);
    testing::PortList none;
    MainWindow w(none.lister());
    Widgets ui(&w);
    // The handler runs on a change of mode, so a stored 0 needs the window to be in mode 1 first.
    // Channel 2 is chosen there so that the reset to 0 can be seen.
    if (storedMode == 0) {
        ui.mode->setCurrentIndex(1);   // enables the channel choice
        ui.pchan->setCurrentIndex(2);
    }
    // Written after the window was made, so the load at start found no file and the mode changes
    // in the explicit load below.
    writeProfile(QByteArray("[General]\nAddress%20mode=") + QByteArray::number(storedMode) + "\n");
    w.FuncActionLoad();   // while disconnected
    QCOMPARE(ui.mode->currentIndex(), storedMode);
    QCOMPARE(ui.pchan->isEnabled(), channelEnabled);
    QCOMPARE(ui.pchan->currentIndex(), 0);
    // Loading changes values but does not unlock the controls that need a connection.
    QVERIFY(!child<QSpinBox>(&w, "spinDefaultlevel")->isEnabled());
}

// Connecting loads the file again and discards what was typed while disconnected: the 7 and the
// 999 give way to 42 and 1500. As this load comes after the start, the mode handler runs and the
// channel choice is enabled.
void TestProfile::connectingReloadsProfile()
{
    testing::Bench bench(false);   // in a working folder of its own, adapter not yet listed
    // Must follow the creation of the bench: the profile path depends on the current folder, and
    // the window must still start without a file, as the defaults checked next confirm.
    writeProfile(kFullProfile);
    Widgets ui(bench.window.get());
    QCOMPARE(ui.values(), QStringLiteral("0|255|100|0|2000|1"));
    ui.level->setValue(7);
    ui.current->setText(QStringLiteral("999"));
    bench.ports.set({bench.tool.path()});
    QVERIFY(bench.connect());
    QCOMPARE(ui.values(), QStringLiteral("1|42|95|2|1500|300"));
    QVERIFY(ui.pchan->isEnabled());
}

// Goes through the toolbar actions instead of calling the functions, and follows the status text
// through each outcome in turn. The order counts: the first load needs the file to be missing, the
// second needs the save before it.
void TestProfile::toolbarTellsWhichFileAndWhatHappened()
{
    testing::PortList none;
    MainWindow w(none.lister());
    QLabel *status = w.findChild<QLabel *>(QStringLiteral("labelMsgStatus"));
    QAction *save = w.findChild<QAction *>(QStringLiteral("actionSaveprofile"));
    QAction *load = w.findChild<QAction *>(QStringLiteral("actionLoad"));
    const QString where = QDir::toNativeSeparators(profileFile());
    load->trigger();
    QCOMPARE(status->text(), QStringLiteral("No profile at ") + where);
    save->trigger();
    QCOMPARE(status->text(), QStringLiteral("Profile saved to ") + where);
    load->trigger();
    QCOMPARE(status->text(), QStringLiteral("Profile loaded from ") + where);
    // Text that is not a number stops the save before anything is written; the current must be
    // valid again below, or this message would hide the one about writing.
    Widgets(&w).current->setText(QStringLiteral("lots"));
    save->trigger();
    QCOMPARE(status->text(), QStringLiteral("Profile not saved: current and trigger point must be whole numbers"));
    // A folder that cannot be written: the save says so.
    Widgets(&w).current->setText(QStringLiteral("900"));
    // The file goes first because rmdir removes only an empty folder. A plain file then takes the
    // folder's name, so the folder cannot be created again and the save has nowhere to write.
    QVERIFY(QFile::remove(profileFile()));
    QVERIFY(QDir().rmdir(QFileInfo(profileFile()).absolutePath()));
    QFile blocker(QFileInfo(profileFile()).absolutePath());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    save->trigger();
    QCOMPARE(status->text(), QStringLiteral("Profile not saved: cannot write ") + where);
}

ORVEX_TEST_MAIN(TestProfile)
#include "tst_profile.moc"
