/*
 * Paints one label onto a page: a white ground, at most one code, and lines of text in the room
 * the code leaves. drawLabel divides the page and calls drawCode, which has zint encode the data
 * and paints the resulting rectangles, then sizes each line's font with fitted. The code comes
 * before the text, so a code that cannot be made ends the drawing with an error and the page
 * already painted white.
 */
#include "drawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <zint.h>

#include <memory>

namespace labels {

namespace {

constexpr qreal kMarginMm = 1.5;
// Modules of white around a code, inside its place: readers need a quiet zone.
constexpr int kQuietModules = 2;

struct SymbolDeleter {
    void operator()(zint_symbol *s) const { ZBarcode_Delete(s); }
};

// Leaves the painter's pen and brush as they were. The symbol, with the vector it owns, is freed
// on every return.
bool drawCode(QPainter &painter, const QRectF &place, Code code, const QString &data, QString *error)
{
    if (data.isEmpty()) {
        *error = QStringLiteral("the label's code would hold nothing");
        return false;
    }
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) {
        *error = QStringLiteral("no memory for the label's code");
        return false;
    }
    symbol->symbology = code == Code::Qr ? BARCODE_QRCODE : code == Code::DataMatrix ? BARCODE_DATAMATRIX : BARCODE_CODE128;
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0;   // the text is the label's own line
    symbol->whitespace_width = kQuietModules;
    // Code 128 is read along its width, so it needs white at its ends but not above and below.
    symbol->whitespace_height = code == Code::Code128 ? 0 : kQuietModules;
    if (code == Code::Code128)
        symbol->height = 20;
    const QByteArray bytes = data.toUtf8();
    // The length is in UTF-8 bytes, not characters, and matches UNICODE_MODE above.
    const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char *>(bytes.constData()),
                                                    bytes.size(), 0);
    // Codes below ZINT_ERROR are warnings; the symbol is still drawn.
    if (rc >= ZINT_ERROR || !symbol->vector || symbol->vector->width <= 0 || symbol->vector->height <= 0) {
        *error = QStringLiteral("the label's code cannot hold \"%1\": %2").arg(data, QString::fromLatin1(symbol->errtxt));
        return false;
    }
    const zint_vector &v = *symbol->vector;
    // As large as its place allows, its modules kept square, centred.
    const qreal scale = qMin(place.width() / qreal(v.width), place.height() / qreal(v.height));
    const QPointF origin(place.x() + (place.width() - v.width * scale) / 2,
                         place.y() + (place.height() - v.height * scale) / 2);
    painter.save();
    // An outline would widen the bars and narrow the gaps between them.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (const zint_vector_rect *r = v.rectangles; r; r = r->next) {
        if (r->colour != -1 && r->colour != 7)   // the foreground (7: black)
            continue;
        painter.drawRect(QRectF(origin.x() + r->x * scale, origin.y() + r->y * scale, r->width * scale, r->height * scale));
    }
    painter.restore();
    return true;
}

// The largest font up to `height` in which `text` fits `width`.
QFont fitted(const QString &text, qreal width, qreal height, bool bold)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    font.setPixelSize(qMax(1, int(height)));
    const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
    // Width grows about in step with size, so one proportional step does: height 40 with an
    // advance of 200 in a width of 150 gives 30 pixels. The size stays at 1 or more, as Qt
    // requires.
    if (advance > width)
        font.setPixelSize(qMax(1, int(height * width / advance)));
    return font;
}

}  // namespace

bool drawLabel(QPainter &painter, const QRectF &page, qreal unitsPerMm, const Layout &layout, QString *error)
{
    const qreal margin = kMarginMm * unitsPerMm;
    const QRectF inner = page.adjusted(margin, margin, -margin, -margin);
    QRectF text = inner;
    painter.fillRect(page, Qt::white);
    if (layout.code == Code::Qr || layout.code == Code::DataMatrix) {
        // At most half the width, so text keeps room beside it. A 500 by 250 page at 10 units per
        // mm has an inner area of 470 by 220; the code's side is 220 and the text starts at 250.
        const qreal side = qMin(inner.height(), inner.width() / 2);
        if (!drawCode(painter, QRectF(inner.topLeft(), QSizeF(side, side)), layout.code, layout.codeData, error))
            return false;
        text.setLeft(inner.left() + side + margin);
    } else if (layout.code == Code::Code128) {
        const qreal strip = inner.height() * 0.4;
        if (!drawCode(painter, QRectF(inner.left(), inner.bottom() - strip, inner.width(), strip), layout.code,
                      layout.codeData, error))
            return false;
        text.setBottom(inner.bottom() - strip - margin / 2);
    }
    // The serial's line counts twice the height of each other line.
    qreal shares = 0;
    for (int k = 0; k < layout.lines.size(); ++k)
        shares += k == layout.mainLine ? 2 : 1;
    // A label with a code alone is valid, and returning here avoids dividing by zero.
    if (shares == 0)
        return true;
    // With three lines, one of them the main line, there are 4 shares: a height of 220 gives 110
    // to the main line and 55 to each other.
    const qreal unit = text.height() / shares;
    qreal y = text.top();
    painter.setPen(Qt::black);
    for (int k = 0; k < layout.lines.size(); ++k) {
        const bool main = k == layout.mainLine;
        const qreal height = unit * (main ? 2 : 1);
        painter.setFont(fitted(layout.lines[k], text.width(), height * 0.8, main));
        painter.drawText(QRectF(text.left(), y, text.width(), height), Qt::AlignLeft | Qt::AlignVCenter,
                         layout.lines[k]);
        y += height;
    }
    return true;
}

}  // namespace labels
