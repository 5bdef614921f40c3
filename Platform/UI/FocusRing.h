// FocusRing: shows where the keyboard focus is. A ring is drawn around the widget that has the
// focus, in every window of the application, on top of everything else in that window, in a
// colour that stands out from both themes' backgrounds (the palette's focus colour). It follows
// the widget as it moves, resizes, hides or loses the focus. Main thread only.
#pragma once

class QWidget;

namespace lumavex {

// Starts the ring for the whole application; calling it again does nothing.
void installFocusRing();
// The widget currently drawing the ring (null when no widget has the focus); for tests.
QWidget* focusRingWidget();

}  // namespace lumavex
