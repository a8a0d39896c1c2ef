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
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

namespace station {

GlanceTab::GlanceTab(const QString &connection, QWidget *parent) : QWidget(parent), connection_(connection)
{
    auto *row = new QHBoxLayout(this);
    auto *chart = new QtCharts::QChart;
    chart->setTitle(QStringLiteral("Units per hour and yield, last %1 hours").arg(kHours));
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
    failures_->setHorizontalHeaderLabels({QStringLiteral("Failed step"), QStringLiteral("Units"), QStringLiteral("Share")});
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
    const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(1);
    // Whole hours: the first bar is the hour kHours - 1 before this one.
    const QDateTime now = until.addSecs(-1);
    const QDateTime since = QDateTime(now.date(), QTime(now.time().hour(), 0), Qt::UTC).addSecs(-3600 * (kHours - 1));
    QString error;
    const records::Summary s = records::summarize(connection_, since, until, &error);
    summary_ = s;

    QtCharts::QChart *chart = view_->chart();
    chart->removeAllSeries();
    for (QtCharts::QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto *units = new QtCharts::QBarSet(QStringLiteral("Units"));
    auto *yield = new QtCharts::QLineSeries;
    yield->setName(QStringLiteral("Yield %"));
    QStringList hours;
    int most = 0;
    for (int i = 0; i < s.hours.size(); ++i) {
        const records::HourCount &h = s.hours[i];
        *units << h.units;
        most = qMax(most, h.units);
        if (h.units)
            yield->append(i, h.yield());
        hours << h.hourUtc.toLocalTime().toString(QStringLiteral("HH"));
    }
    auto *bars = new QtCharts::QBarSeries;
    bars->append(units);
    chart->addSeries(bars);
    chart->addSeries(yield);
    auto *x = new QtCharts::QBarCategoryAxis;
    x->append(hours);
    x->setTitleText(QStringLiteral("Hour"));
    auto *y = new QtCharts::QValueAxis;
    y->setRange(0, qMax(4, most + 1));
    y->setLabelFormat(QStringLiteral("%d"));
    y->setTitleText(QStringLiteral("Units"));
    auto *percent = new QtCharts::QValueAxis;
    percent->setRange(0, 100);
    percent->setLabelFormat(QStringLiteral("%d %%"));
    percent->setTitleText(QStringLiteral("Yield"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    chart->addAxis(percent, Qt::AlignRight);
    bars->attachAxis(x);
    bars->attachAxis(y);
    yield->attachAxis(x);
    yield->attachAxis(percent);

    text_->setText(error.isEmpty() ? QStringLiteral("Last %1 hours: %2 units, PASS %3, FAIL %4, yield %5")
                                         .arg(kHours)
                                         .arg(s.units)
                                         .arg(s.passed)
                                         .arg(s.units - s.passed)
                                         .arg(s.units ? QString::number(s.yield(), 'f', 1) + QStringLiteral(" %")
                                                      : QStringLiteral("--"))
                                   : QStringLiteral("The records cannot be read: ") + error);
    failures_->setRowCount(s.failures.size());
    for (int r = 0; r < s.failures.size(); ++r) {
        const records::FailureCount &f = s.failures[r];
        failures_->setItem(r, 0, new QTableWidgetItem(f.step));
        failures_->setItem(r, 1, new QTableWidgetItem(QString::number(f.count)));
        failures_->setItem(r, 2, new QTableWidgetItem(QString::number(f.share, 'f', 1) + QStringLiteral(" %")));
    }
}

}  // namespace station
