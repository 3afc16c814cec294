// A text drawn in a font made smaller, step by step, until it fits a given width: for a control
// that keeps its size when its text is too wide for it (the display, the channel editor's name
// fields).
#pragma once

#include <QFont>
#include <QString>

class QPaintDevice;

namespace TextFit {

// Whether `text` drawn in `font` on `device` takes no more than `width`: its advance and the ink
// of its first and last letters, which may reach past the advance (a bold W does), and a pixel
// either side for the rounding of a scaled screen.
bool fits(const QString& text, const QFont& font, const QPaintDevice* device, qreal width);

// `font` itself when `text` fits `width` in it; otherwise the font one size smaller after another
// (a pixel for a font sized in pixels, half a point for one in points) until the text fits, or
// the smallest there is.
QFont shrunkToFit(const QFont& font, const QString& text, const QPaintDevice* device, qreal width);

}  // namespace TextFit
