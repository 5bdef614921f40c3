// Contrast: how well a colour reads on another, and the colours chosen for it. Pure functions
// (View.cpp); any thread.
#pragma once

#include <QColor>

namespace lumavex::Colors {

// The contrast ratio of two opaque colours, 1 to 21 (relative luminance, as the web content
// guidelines measure it); text wants at least 4.5.
double contrastRatio(const QColor& a, const QColor& b);
// The preferred colour when it reads on the backdrop (4.5:1), else black or white, whichever
// reads better there.
QColor readableOn(const QColor& backdrop, const QColor& preferred);
// The secondary text colour (headers, footers, details) that reads on this backdrop.
QColor secondaryTextOn(const QColor& backdrop);

}  // namespace lumavex::Colors
