/*
 * Shows the last kHours hours of one connection's records as a chart, a text and a table of failed
 * steps. The constructor builds the widgets once, without figures; refresh() has to be called for
 * figures to appear or change. Each call takes a new summary from records::summarize(), keeps it
 * in summary_, and builds the series and axes anew, so none of them carries over from the call
 * before.
 */
#include "glancetab.h"

#include "queries.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPen>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

namespace station {

GlanceTab::GlanceTab(const QString &connection, QWidget *parent) : QWidget(parent), connection_(connection)
{
    auto *row = new QHBoxLayout(this);
    auto *chart = new QtCharts::QChart;
    chart->setTitle(QStringLiteral("Tests per hour, first-pass and final yield, last %1 hours").arg(kHours));
    chart->legend()->setAlignment(Qt::AlignBottom);
    view_ = new QtCharts::QChartView(chart);
    view_->setObjectName(QStringLiteral("chartGlance"));
    view_->setRenderHint(QPainter::Antialiasing);
    row->addWidget(view_, 3);
    auto *right = new QVBoxLayout;
    text_ = new QLabel;
    text_->setObjectName(QStringLiteral("labelGlance"));
    text_->setWordWrap(true);
    failures_ = new QTableWidget(0, 3);
    failures_->setObjectName(QStringLiteral("tableFailures"));
    failures_->setHorizontalHeaderLabels({QStringLiteral("Failed step"), QStringLiteral("Tests"), QStringLiteral("Share")});
    failures_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    failures_->verticalHeader()->hide();
    failures_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    right->addWidget(text_);
    right->addWidget(new QLabel(QStringLiteral("Failures, most frequent first")));
    right->addWidget(failures_, 1);
    row->addLayout(right, 2);
}

void GlanceTab::refresh()
{
    // The end of the range is exclusive; one second more takes in a record finished at this very
    // moment.
    const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(1);
    // Whole hours: the first bar is the hour kHours - 1 before this one.
    const QDateTime now = until.addSecs(-1);
    // Were kHours 8, a refresh at 14:20 UTC would start at 07:00 and show the hours 07 to 14, the
    // last one still running.
    const QDateTime since = QDateTime(now.date(), QTime(now.time().hour(), 0), Qt::UTC).addSecs(-3600 * (kHours - 1));
    QString error;
    const records::Summary s = records::summarize(connection_, since, until, &error);
    // After a failed query this is the empty summary: the code below then draws hours without
    // tests and clears the table, so no old figures stand beside the error.
    summary_ = s;

    QtCharts::QChart *chart = view_->chart();
    // removeAllSeries() deletes the series, while removeAxis() hands the axis back to the caller,
    // hence the delete. The series go first, so that none is attached to an axis being deleted.
    chart->removeAllSeries();
    for (QtCharts::QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    // The bars are the station's pace (tests); the lines the yields of the
    // units first tested in each hour.
    auto *tests = new QtCharts::QBarSet(QStringLiteral("Tests"));
    auto *firstPass = new QtCharts::QLineSeries;
    firstPass->setName(QStringLiteral("First-pass yield %"));
    auto *finalYield = new QtCharts::QLineSeries;
    finalYield->setName(QStringLiteral("Final yield %"));
    finalYield->setPen(QPen(QColor(230, 160, 30), 2, Qt::DashLine));
    QStringList hours;
    int most = 0;
    for (int i = 0; i < s.hours.size(); ++i) {
        const records::HourCount &h = s.hours[i];
        *tests << h.tests;
        most = qMax(most, h.tests);
        // Without a unit the yields are -1, so the hour gets no point and the line runs on to the
        // next hour that has one. Using i as x puts a point over the bar of its hour.
        if (h.units) {
            firstPass->append(i, h.firstPassYield());
            finalYield->append(i, h.finalYield());
        }
        hours << h.hourUtc.toLocalTime().toString(QStringLiteral("HH"));
    }
    auto *bars = new QtCharts::QBarSeries;
    bars->append(tests);
    chart->addSeries(bars);
    chart->addSeries(firstPass);
    chart->addSeries(finalYield);
    auto *x = new QtCharts::QBarCategoryAxis;
    x->append(hours);
    x->setTitleText(QStringLiteral("Hour"));
    auto *y = new QtCharts::QValueAxis;
    // Leaves room above the tallest bar, and keeps a height when there are no tests: most 9 gives
    // 0 to 10, most 0 gives 0 to 4.
    y->setRange(0, qMax(4, most + 1));
    y->setLabelFormat(QStringLiteral("%d"));
    y->setTitleText(QStringLiteral("Tests"));
    auto *percent = new QtCharts::QValueAxis;
    percent->setRange(0, 100);
    percent->setLabelFormat(QStringLiteral("%d %%"));
    percent->setTitleText(QStringLiteral("Yield"));
    // Series and axes both have to be in the chart before attachAxis() can join them.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    chart->addAxis(percent, Qt::AlignRight);
    bars->attachAxis(x);
    bars->attachAxis(y);
    for (QtCharts::QLineSeries *line : {firstPass, finalYield}) {
        line->attachAxis(x);
        line->attachAxis(percent);
    }

    text_->setText(error.isEmpty()
                       ? QStringLiteral("Last %1 hours: %2 units, first-pass yield %3, final yield %4; "
                                        "%5 tests, %6 retests, PASS %7, FAIL %8")
                             .arg(kHours)
                             .arg(s.units)
                             .arg(records::percentText(s.firstPassYield()), records::percentText(s.finalYield()))
                             .arg(s.tests)
                             .arg(s.retests())
                             .arg(s.passed)
                             .arg(s.failed())
                       : QStringLiteral("The records cannot be read: ") + error);
    // Removes surplus rows of the refresh before, with their items; setItem() replaces the rest,
    // and the table owns what it is given.
    failures_->setRowCount(s.failures.size());
    for (int r = 0; r < s.failures.size(); ++r) {
        const records::FailureCount &f = s.failures[r];
        failures_->setItem(r, 0, new QTableWidgetItem(f.step));
        failures_->setItem(r, 1, new QTableWidgetItem(QString::number(f.count)));
        failures_->setItem(r, 2, new QTableWidgetItem(QString::number(f.share, 'f', 1) + QStringLiteral(" %")));
    }
}

}  // namespace station
