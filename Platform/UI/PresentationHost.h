// PresentationHost: where presented controllers are shown. Inside a Window a presented
// controller's view is laid over the window in an overlay: a sheet covering the window, or for
// alerts a dimmed layer with the alert centred. Outside a window nothing is shown. Main thread.
// Internal to the kit.
#pragma once

class QWidget;

namespace lumavex {

class ViewController;

// Shows the presented controller over the window of the context's view, if it has one.
void hostPresentation(ViewController& context, ViewController& presented, QWidget*& overlayOut);
// Removes the overlay (null: nothing).
void removePresentation(QWidget* overlay);

}  // namespace lumavex
