// A font made smaller until a text fits.
#include "TextFit.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace TextFit {

bool fits(const QString& text, const QFont& font, const QPaintDevice* device, qreal width) {
    const QFontMetricsF metrics(font, device);
    const qreal advance = metrics.horizontalAdvance(text);
    const QRectF ink = metrics.boundingRect(text);
    // Both ends only widen the span: with an advance of 50 and ink from -1 to 52, the text needs
    // 53 + 2 = 55.
    const qreal left = std::min<qreal>(0, ink.left());
    const qreal right = std::max(advance, ink.right());
    return right - left + 2 <= width;
}

QFont shrunkToFit(const QFont& font, const QString& text, const QPaintDevice* device, qreal width) {
    if (text.isEmpty() || fits(text, font, device, width))
        return font;
    QFont smaller = font;
    // pixelSize() is -1 for a font sized in points, so its sign tells which unit to step in.
    if (font.pixelSize() > 0) {
        for (int size = font.pixelSize() - 1; size >= 1; --size) {
            smaller.setPixelSize(size);
            if (fits(text, smaller, device, width))
                break;
        }
    } else {
        for (qreal size = font.pointSizeF() - 0.5; size >= 1; size -= 0.5) {
            smaller.setPointSizeF(size);
            if (fits(text, smaller, device, width))
                break;
        }
    }
    // Also reached when even the last size tried is too wide, so the result may still fail fits().
    return smaller;
}

}  // namespace TextFit
