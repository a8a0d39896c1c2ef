// Auto-address's preview: the start addresses the plan gives, shown before
// anything is sent.
#pragma once

#include "rdm/plan/patchplan.h"

#include <functional>

class QDialog;
class QWidget;

namespace dmxline {

// Opens the preview of rows (for the devices of roots) over parent; apply
// runs when the user presses Apply. The dialog deletes itself on close.
QDialog *openPlanDialog(QWidget *parent, const QList<rdm::PlanRow> &rows, const QList<rdm::DeviceSummary> &roots,
                        std::function<void()> apply);

}  // namespace dmxline
