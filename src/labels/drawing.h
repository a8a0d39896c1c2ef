// The label as the program lays it out, painted: its code drawn by libzint
// as rectangles, its text lines beside or above it.
#pragma once

#include "labeltemplate.h"

#include <QRectF>

class QPainter;

namespace labels {

// Paints the layout into `page` (in the painter's units, `unitsPerMm` of them
// a millimetre); false with the reason when the code cannot hold its data.
bool drawLabel(QPainter &painter, const QRectF &page, qreal unitsPerMm, const Layout &layout, QString *error);

}  // namespace labels
