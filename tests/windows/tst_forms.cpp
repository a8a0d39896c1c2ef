// The forms as a technician sees them, rendered offscreen: the fonts and
// title alignments the forms give the named widgets, arrows that are arrows,
// a status line that gives way to the buttons, step times that fit their
// fields in any locale and take typed digits, whole time labels on the timer
// chart, a timer tab that clips nothing at the dialog's smallest size, one font in every message box, and
// dialogs that leave nothing behind in Qt's caches once closed.
#define Q_TEST_QPIXMAPCACHE   // QPixmapCache::totalUsed
#include "testmain.h"
#include "addonfunctions.h"
#include "firmwareupdate.h"
#include "formcaches.h"
#include "fixture.h"
#include "mainwindow.h"
#include "messages.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QRegularExpression>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>

QT_CHARTS_USE_NAMESPACE
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>

using testing::child;

namespace {

QString describe(const QFont &f)
{
    return QStringLiteral("%1 %2%3").arg(f.family()).arg(f.pointSize()).arg(f.bold() ? " bold" : "");
}

// Where a group box draws its title, against the middle of the box.
int titleOffset(QGroupBox *box)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.lineWidth = 1;
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    opt.textAlignment = box->alignment();
    const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
    return label.center().x() - box->rect().center().x();
}

}  // namespace

class TestForms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { scratch_ = std::make_unique<testing::ScratchDir>(); }
    void mainWindowFonts_data();
    void mainWindowFonts();
    void groupTitles();
    void statusLineGivesWay_data();
    void statusLineGivesWay();
    void arrowsAreArrows();
    void stepTimesFit_data();
    void stepTimesFit();
    void stepTimesTakeTypedDigits_data();
    void stepTimesTakeTypedDigits();
    void timerChartLabelsAreWhole_data();
    void timerChartLabelsAreWhole();
    void timerTabClipsNothing_data();
    void timerTabClipsNothing();
    void firmwareDialogFonts();
    void messageBoxesShareOneFont();
    void dialogsLeaveNoPicturesBehind_data();
    void dialogsLeaveNoPicturesBehind();
    void innerEditorsAreForgotten();

private:
    std::unique_ptr<testing::ScratchDir> scratch_;
};

void TestForms::mainWindowFonts_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("font");
    QTest::newRow("title") << "labelTitle" << "Arial 18 bold";
    QTest::newRow("operating mode group") << "groupBoxDeviceAddress_2" << "Arial 12 bold";
    QTest::newRow("current group") << "GrpBoxCurrentProgramming" << "Arial 11 bold";
    QTest::newRow("OTP group") << "GrpBoxLampOTP_2" << "Arial 11 bold";
    QTest::newRow("dimming group") << "GrpBoxLampOTP_3" << "Arial 11 bold";
    QTest::newRow("status line") << "labelMsgStatus" << "Arial 11";
    QTest::newRow("trigger point") << "lineEditHighOTP" << "Arial 14";
    QTest::newRow("add-on button") << "btnAddonFunctions" << "Arial 11 bold";
    QTest::newRow("firmware button") << "btnConfig" << "Arial 11 bold";
    QTest::newRow("a label") << "labelMode" << "Arial 12";
    QTest::newRow("an input") << "lineEditCurrent" << "Arial 12";
    QTest::newRow("a Write button") << "btnWriteRDMAddr" << "Arial 12 bold";
}

void TestForms::mainWindowFonts()
{
    QFETCH(QString, widget);
    QFETCH(QString, font);
    testing::PortList none;
    MainWindow w(none.lister());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(describe(child<QWidget>(&w, qPrintable(widget))->font()), font);
}

void TestForms::statusLineGivesWay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");   // at the window's smallest size
    QTest::newRow("short") << "Write successfully" << true;
    QTest::newRow("long path") << QStringLiteral("Profile saved to /home/line/") + QString(200, QLatin1Char('p'))
            + QStringLiteral("/Profile/config.ini")
                               << false;
}

void TestForms::statusLineGivesWay()
{
    QFETCH(QString, text);
    QFETCH(bool, fits);
    testing::PortList none;
    MainWindow w(none.lister());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *status = child<QLabel>(&w, "labelMsgStatus");
    auto *addon = child<QPushButton>(&w, "btnAddonFunctions");
    addon->show();
    status->setText(text);
    w.resize(w.minimumSize());
    QTest::qWait(50);
    status->grab();   // paints it
    // The buttons keep their whole captions.
    for (const char *name : {"btnAddonFunctions", "btnConfig"}) {
        QPushButton *b = child<QPushButton>(&w, name);
        QVERIFY2(b->width() >= b->sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 px for a caption that needs %3").arg(name).arg(b->width()).arg(b->sizeHint().width())));
    }
    // The text stays whole; where it does not fit, the tooltip holds it.
    QCOMPARE(status->text(), text);
    QCOMPARE(status->fontMetrics().horizontalAdvance(text) <= status->contentsRect().width(), fits);
    QCOMPARE(status->toolTip(), fits ? QString() : text);
    QVERIFY(status->geometry().right() < addon->geometry().left());
}

void TestForms::groupTitles()
{
    testing::PortList none;
    MainWindow w(none.lister());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (const char *name : {"GrpBoxCurrentProgramming", "GrpBoxLampOTP_2", "GrpBoxLampOTP_3"})
        QVERIFY2(qAbs(titleOffset(child<QGroupBox>(&w, name))) <= 2, name);
    QVERIFY(titleOffset(child<QGroupBox>(&w, "groupBoxDeviceAddress_2")) < -50);   // "Operating mode" stays left
    // The toolbar's buttons take their actions' fonts.
    QToolBar *bar = child<QToolBar>(&w, "toolBar");
    auto *save = qobject_cast<QToolButton *>(bar->widgetForAction(w.findChild<QAction *>(QStringLiteral("actionSaveprofile"))));
    auto *load = qobject_cast<QToolButton *>(bar->widgetForAction(w.findChild<QAction *>(QStringLiteral("actionLoad"))));
    QCOMPARE(describe(save->font()), QStringLiteral("Arial 10 bold"));
    QCOMPARE(describe(load->font()), QStringLiteral("Arial 9 bold"));
}

void TestForms::arrowsAreArrows()
{
    testing::PortList none;
    MainWindow w(none.lister());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    WindowExtraFunctions addon(w.currentSerial());
    addon.show();
    QVERIFY(QTest::qWaitForWindowExposed(&addon));
    // The pictures are triangles: several rows, widening to the full width.
    for (const char *name : {":/rc/arrow_up.png", ":/rc/arrow_down.png", ":/rc/arrow_up_disabled.png", ":/rc/arrow_down_disabled.png"}) {
        const QImage arrow(QString::fromLatin1(name));
        QCOMPARE(arrow.size(), QSize(9, 6));
        int rows = 0, widest = 0;
        for (int y = 0; y < arrow.height(); ++y) {
            int n = 0;
            for (int x = 0; x < arrow.width(); ++x)
                n += qAlpha(arrow.pixel(x, y)) > 0 ? 1 : 0;
            rows += n > 0 ? 1 : 0;
            widest = qMax(widest, n);
        }
        QVERIFY2(rows >= 4 && widest >= 7, name);
    }
    // Every spin box and time edit draws its arrows in at least the pictures' 9 x 6.
    QList<QAbstractSpinBox *> boxes = w.findChildren<QAbstractSpinBox *>() + addon.findChildren<QAbstractSpinBox *>();
    QVERIFY(boxes.size() > 20);
    for (QAbstractSpinBox *box : boxes) {
        QStyleOptionSpinBox opt;
        opt.initFrom(box);
        opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        opt.frame = box->hasFrame();
        opt.buttonSymbols = box->buttonSymbols();
        for (QStyle::SubControl sc : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
            const QRect r = box->style()->subControlRect(QStyle::CC_SpinBox, &opt, sc, box);
            QVERIFY2(r.width() >= 9 && r.height() >= 6,
                     qPrintable(QStringLiteral("%1: %2 x %3").arg(box->objectName()).arg(r.width()).arg(r.height())));
        }
    }
}

void TestForms::stepTimesFit_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << "C";
    QTest::newRow("en_US") << "en_US";
    QTest::newRow("de_DE") << "de_DE";
    QTest::newRow("fi_FI") << "fi_FI";
}

void TestForms::stepTimesFit()
{
    QFETCH(QString, locale);
    QLocale::setDefault(QLocale(locale));
    testing::PortList none;
    MainWindow w(none.lister());
    WindowExtraFunctions addon(w.currentSerial());
    addon.show();
    child<QTabWidget>(&addon, "tabWidget")->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(&addon));
    for (int k = 1; k <= 5; ++k) {
        auto *edit = child<QTimeEdit>(&addon, qPrintable(QStringLiteral("timeEditSTDTime%1").arg(k)));
        edit->setTime(QTime(23, 58));
        QCOMPARE(edit->text(), QStringLiteral("23:58"));
        QLineEdit *text = edit->findChild<QLineEdit *>();
        const int needed = text->fontMetrics().horizontalAdvance(edit->text());
        QVERIFY2(needed <= text->width() - 2,
                 qPrintable(QStringLiteral("%1 needs %2 px, has %3").arg(edit->objectName()).arg(needed).arg(text->width())));
    }
    QLocale::setDefault(QLocale::c());
}

void TestForms::stepTimesTakeTypedDigits_data()
{
    QTest::addColumn<bool>("hourSection");   // else the minute section
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QTime>("time");
    QTest::newRow("hour 15") << true << "15" << QTime(15, 0);
    QTest::newRow("hour 9, then on to the minutes") << true << "0930" << QTime(9, 30);
    QTest::newRow("hour 23") << true << "23" << QTime(23, 0);
    QTest::newRow("minute 42") << false << "42" << QTime(2, 42);
}

void TestForms::stepTimesTakeTypedDigits()
{
    QFETCH(bool, hourSection);
    QFETCH(QString, keys);
    QFETCH(QTime, time);
    testing::PortList none;
    MainWindow w(none.lister());
    WindowExtraFunctions addon(w.currentSerial());
    addon.show();
    child<QTabWidget>(&addon, "tabWidget")->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(&addon));
    auto *edit = child<QTimeEdit>(&addon, "timeEditSTDTime1");
    QCOMPARE(edit->time(), QTime(2, 0));
    QLineEdit *text = edit->findChild<QLineEdit *>();
    // A click on the hour's digits or on the minute's, as a technician does.
    const int x = text->fontMetrics().horizontalAdvance(hourSection ? QStringLiteral("0") : QStringLiteral("02:3"))
        + text->contentsRect().left() + 2;
    QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, QPoint(x, text->height() / 2));
    QTest::keyClicks(edit, keys);
    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(edit->time(), time);
}

void TestForms::timerChartLabelsAreWhole_data()
{
    QTest::addColumn<bool>("smallest");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("viewWidth");   // 0: as the tab lays it out
    QTest::addColumn<int>("every");       // a label at every tick, or at every second
    QTest::newRow("smallest, lengths") << true << 0 << 0 << 1;
    QTest::newRow("smallest, noon to noon") << true << 2 << 0 << 1;
    QTest::newRow("largest, lengths") << false << 0 << 0 << 1;
    QTest::newRow("largest, noon to noon") << false << 2 << 0 << 1;
    QTest::newRow("narrower than the tab allows") << true << 0 << 330 << 2;
}

void TestForms::timerChartLabelsAreWhole()
{
    QFETCH(bool, smallest);
    QFETCH(int, mode);
    QFETCH(int, viewWidth);
    QFETCH(int, every);
    testing::PortList none;
    MainWindow w(none.lister());
    WindowExtraFunctions addon(w.currentSerial());
    addon.show();
    child<QTabWidget>(&addon, "tabWidget")->setCurrentIndex(1);
    child<QComboBox>(&addon, "ComBoxSTDMode")->setCurrentIndex(mode);
    addon.resize(smallest ? addon.minimumSize() : addon.maximumSize());
    QVERIFY(QTest::qWaitForWindowExposed(&addon));
    QTest::qWait(100);
    auto *view = child<QChartView>(&addon, "ChartViewSTD");
    if (viewWidth > 0) {
        view->setFixedWidth(viewWidth);
        QTest::qWait(50);
    }
    view->grab();   // lays the chart out and draws it
    // The Part's axis: 13 ticks, 24 hours, "hh:mm".
    auto *axis = qobject_cast<QDateTimeAxis *>(view->chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(axis);
    QCOMPARE(axis->tickCount(), 13);
    QCOMPARE(axis->format(), QStringLiteral("hh:mm"));
    QCOMPARE(axis->min().msecsTo(axis->max()), qint64(24) * 3600 * 1000);
    // Every time label drawn is a whole "HH:MM", the ones side by side do not
    // overlap, and every tick or every second one has its label.
    const QRegularExpression whole(QStringLiteral("^\\d\\d:\\d\\d$"));
    QVector<QRectF> shown;
    QStringList times;
    for (QGraphicsItem *item : view->scene()->items()) {
        QString text;
        if (auto *label = dynamic_cast<QGraphicsTextItem *>(item))
            text = label->defaultTextColor().alpha() == 0 ? QString() : label->toPlainText();
        else if (auto *simple = dynamic_cast<QGraphicsSimpleTextItem *>(item))
            text = simple->brush().color().alpha() == 0 ? QString() : simple->text();
        if (text.isEmpty() || !item->isVisible())
            continue;
        if (text.contains(QChar(0x2026)) || text.contains(QLatin1String("...")))
            QFAIL(qPrintable(QStringLiteral("elided label \"%1\"").arg(text)));
        if (!whole.match(text).hasMatch())
            continue;
        const QRectF r = item->sceneBoundingRect();
        for (const QRectF &other : shown)
            QVERIFY2(!r.intersects(other), qPrintable(QStringLiteral("\"%1\" overlaps another label").arg(text)));
        QVERIFY(view->sceneRect().contains(r));
        QVERIFY(r.top() >= view->chart()->plotArea().bottom());
        shown << r;
        times << text;
    }
    times.sort();
    // Two-hour ticks from the left end (00:00 or noon) to the right end, the
    // same clock time a day later; every second one where they do not fit.
    QStringList expected;
    for (int i = 0; i <= 12; i += every)
        expected << QTime(((mode == 2 ? 12 : 0) + 2 * i) % 24, 0).toString(QStringLiteral("hh:mm"));
    expected.sort();
    QCOMPARE(times, expected);
}

void TestForms::timerTabClipsNothing_data()
{
    QTest::addColumn<bool>("smallest");
    QTest::newRow("smallest") << true;
    QTest::newRow("largest") << false;
}

void TestForms::timerTabClipsNothing()
{
    QFETCH(bool, smallest);
    testing::PortList none;
    MainWindow w(none.lister());
    WindowExtraFunctions addon(w.currentSerial());
    addon.show();
    auto *tabs = child<QTabWidget>(&addon, "tabWidget");
    tabs->setCurrentIndex(1);
    addon.resize(smallest ? addon.minimumSize() : addon.maximumSize());
    QVERIFY(QTest::qWaitForWindowExposed(&addon));
    QTest::qWait(50);
    QWidget *tab = tabs->currentWidget();
    for (QWidget *wid : tab->findChildren<QWidget *>()) {
        if (!wid->isVisibleTo(tab) || wid->objectName().isEmpty() || wid->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QRect r(wid->mapTo(tab, QPoint(0, 0)), wid->size());
        QVERIFY2(tab->rect().contains(r),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside %6x%7")
                                .arg(wid->objectName())
                                .arg(r.x())
                                .arg(r.y())
                                .arg(r.width())
                                .arg(r.height())
                                .arg(tab->width())
                                .arg(tab->height())));
    }
}

void TestForms::firmwareDialogFonts()
{
    testing::PortList none;
    MainWindow w(none.lister());
    WindowFirmwareUpdate dialog(w.currentSerial());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(describe(child<QWidget>(&dialog, "progressBar")->font()), QStringLiteral("Arial 12 bold"));
    QCOMPARE(describe(child<QWidget>(&dialog, "btnFirmwareUpdate")->font()), QStringLiteral("Arial 12"));
    QCOMPARE(describe(child<QWidget>(&dialog, "label_2")->font()), QStringLiteral("Arial 12"));
}

void TestForms::messageBoxesShareOneFont()
{
    testing::PortList none;
    MainWindow w(none.lister());
    WindowFirmwareUpdate dialog(w.currentSerial());
    QStringList fonts;
    for (Messages::Kind kind : {Messages::Kind::Tip, Messages::Kind::About, Messages::Kind::Question}) {
        std::unique_ptr<QMessageBox> box =
            Messages::box({kind, QStringLiteral("Tip"), QStringLiteral("MCU is ready for updating"),
                           kind == Messages::Kind::Tip ? nullptr : &dialog});
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QLabel *text = nullptr;
        for (QLabel *l : box->findChildren<QLabel *>()) {
            if (l->text() == QLatin1String("MCU is ready for updating"))
                text = l;
        }
        QVERIFY(text);
        fonts.append(describe(text->font()));
        box->hide();
    }
    QCOMPARE(fonts, (QStringList{"Arial 12", "Arial 12", "Arial 12"}));
}

void TestForms::dialogsLeaveNoPicturesBehind_data()
{
    QTest::addColumn<bool>("firmware");
    QTest::newRow("add-on functions") << false;
    QTest::newRow("firmware update") << true;
}

// A technician opens the dialogs many times a day: the pictures each one
// drew (cached at the widgets' sizes, under keys of pictures read for that
// dialog alone) must not stay behind in the pixmap cache once it is closed.
// totalUsed() counts whole megabytes, rounded up: 0 means empty.
void TestForms::dialogsLeaveNoPicturesBehind()
{
    QFETCH(bool, firmware);
    testing::PortList none;
    MainWindow w(none.lister());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int round = 0; round < 3; ++round) {
        {
            std::unique_ptr<QWidget> dialog;
            if (firmware)
                dialog = std::make_unique<WindowFirmwareUpdate>(w.currentSerial());
            else
                dialog = std::make_unique<WindowExtraFunctions>(w.currentSerial());
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
            dialog->grab();   // every widget painted: arrows, logo
            QVERIFY2(QPixmapCache::totalUsed() > 0, "the dialog drew none of its pictures through the cache");
            dialog->close();
        }
        QCOMPARE(QPixmapCache::totalUsed(), 0);
    }
}

// Qt's style-sheet cache keeps entries for the editors inside spin boxes
// and time edits, which take their rules from the box around them, but
// tracks their end (and drops the entries) only for widgets it styles
// itself, which it marks with WA_StyleSheet. Once the add-on dialog has
// released its caches, as it does when it is destroyed, every inner editor
// must be tracked; before, none is (else the release would be needless).
void TestForms::innerEditorsAreForgotten()
{
    testing::PortList none;
    MainWindow w(none.lister());
    WindowExtraFunctions dialog(w.currentSerial());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto innerEditors = [&dialog] {
        QList<QLineEdit *> editors;
        for (QAbstractSpinBox *box : dialog.findChildren<QAbstractSpinBox *>())
            editors += box->findChildren<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
        return editors;
    };
    auto tracked = [&innerEditors] {
        int n = 0;
        for (QLineEdit *e : innerEditors())
            n += e->testAttribute(Qt::WA_StyleSheet) ? 1 : 0;
        return n;
    };
    const int editors = innerEditors().size();
    QVERIFY2(editors >= 16, qPrintable(QStringLiteral("%1 inner editors").arg(editors)));
    QCOMPARE(tracked(), 0);
    releaseFormCaches(&dialog);
    QCOMPARE(tracked(), editors);
}

ORVEX_TEST_MAIN(TestForms)
#include "tst_forms.moc"
