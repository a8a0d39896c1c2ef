// The station's "Line at a glance" tab: this station's last hours from its
// records, counted by SQL in its database: tests per hour as bars (its pace),
// the first-pass and final yield of the units first tested in each hour as
// lines, and the failed steps ranked, most frequent first.
#pragma once

#include "summary.h"

#include <QWidget>

class QLabel;
class QTableWidget;
namespace QtCharts {
class QChartView;
}

namespace station {

class GlanceTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHours = 12;

    // `connection`: the Qt SQL connection of the station's records.
    explicit GlanceTab(const QString &connection, QWidget *parent = nullptr);
    // Counts the last kHours whole hours again and shows them.
    void refresh();
    // What the tab shows now.
    records::Summary summary() const { return summary_; }

private:
    QString connection_;
    QtCharts::QChartView *view_ = nullptr;
    QLabel *text_ = nullptr;
    QTableWidget *failures_ = nullptr;
    records::Summary summary_;
};

}  // namespace station
