// DarkTheme: what the dark theme does to the table screens, shared by all of them: the
// colour-inverted copy of an image and the styling of each cell about to be shown. The
// theme is read from "theme_value" at the moment of use. Main thread only (widgets).
#pragma once

#include <QImage>

namespace lumavex {

class TableView;
class TableViewCell;

// Whether the user default "theme_value" is "dark_theme" now.
bool isDarkTheme();

// The colour-inverted copy of an image, drawn at its size in points into premultiplied RGBA
// bytes and returned at scale 1. Every pixel with alpha A > 0 and each colour byte C becomes
// A * (255 - C * 255 / A) / 255 (integer divisions); alpha is kept; fully transparent pixels
// get zero colour. A null or empty image gives a null image.
QImage negativeImageFromImage(const QImage& image);

// Which parts of a screen the dark cell styling touches: every table screen sets the table's
// background and inverts its images, except the update screen, which does neither.
struct DarkCellStyling {
  bool tableBackground = true;
  bool invertImages = true;
};

// The dark-theme cell styling, applied only while the theme is "dark_theme": the table's and the
// cell's background become red 11/255, green 11/255, blue 16/255; of the direct subviews of the
// cell's content view, labels get white text, text fields white text and a dark grey
// placeholder, image views their image inverted. An image shown inverted already is left as it
// is, so a cell shown again does not flip back. In the light theme, a cell styled for the dark
// one before (the theme was switched) gets back the colours and the image it had.
void applyDarkThemeCellStyling(TableView& tableView, TableViewCell& cell, DarkCellStyling styling = {});

// The table's separator colour inverted (red, green and blue each become 1 minus their value,
// alpha kept): what the dark theme does to a table on load.
void invertSeparatorColor(TableView& tableView);

}  // namespace lumavex
