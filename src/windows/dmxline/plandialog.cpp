/*
 * Builds the table that shows which start address each planned device would get, and calls the
 * given function when the user accepts it. Each plan row is matched to its device by UID, which
 * supplies the label, the present slots and the footprint. Apply accepts the dialog and Cancel
 * rejects it; the function hangs on acceptance alone.
 */
#include "plandialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace dmxline {

namespace {
QTableWidgetItem *cell(const QString &text)
{
    // The flags replace Qt's defaults, which would let the cell be edited.
    auto *i = new QTableWidgetItem(text);
    i->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return i;
}
}  // namespace

QDialog *openPlanDialog(QWidget *parent, const QList<rdm::PlanRow> &rows, const QList<rdm::DeviceSummary> &roots,
                        std::function<void()> apply)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("dialogPlan"));
    dialog->setWindowTitle(QStringLiteral("Auto-address"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("%1 device(s) get these start addresses (UID order, no gaps):").arg(rows.size()), dialog));
    auto *table = new QTableWidget(rows.size(), 5, dialog);
    table->setObjectName(QStringLiteral("tablePlan"));
    table->setHorizontalHeaderLabels({QStringLiteral("UID"), QStringLiteral("Label"), QStringLiteral("Now"),
                                      QStringLiteral("New start"), QStringLiteral("New end")});
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < rows.size(); ++i) {
        const auto it = std::find_if(roots.begin(), roots.end(), [&](const rdm::DeviceSummary &s) { return s.uid == rows.at(i).uid; });
        // A row whose UID is not among roots stays blank but keeps its place, so table row i is
        // still plan row i.
        if (it == roots.end())
            continue;
        const rdm::DeviceSummary &d = *it;
        table->setItem(i, 0, cell(d.uid.toString()));
        table->setItem(i, 1, cell(d.label));
        table->setItem(i, 2, cell(d.occupiesSlots() ? QStringLiteral("%1-%2").arg(d.startAddress).arg(d.lastAddress()) : QStringLiteral("-")));
        table->setItem(i, 3, cell(QString::number(rows.at(i).address)));
        // The start slot counts too: address 10 with footprint 4 ends at 13.
        table->setItem(i, 4, cell(QString::number(rows.at(i).address + d.footprint - 1)));
    }
    table->resizeColumnsToContents();
    layout->addWidget(table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // With the dialog as context, the connection ends when the dialog is deleted.
    QObject::connect(dialog, &QDialog::accepted, dialog, std::move(apply));
    dialog->resize(620, 420);
    // Returns at once; the user's choice arrives later through the signals.
    dialog->open();
    return dialog;
}

}  // namespace dmxline
