// The application's modal loop: a nested event loop run for one window, which is made
// application-modal for the time of the loop. Sessions nest; abortModal() ends the innermost one.
#pragma once

class QWidget;

namespace tessivo {

// Shows `window` application-modal (when it is not visible yet) and runs a nested event loop until
// abortModal() is called for it or the window is destroyed. Returns at once for a null window.
void runModalForWindow(QWidget* window);
// Ends the innermost running session when control returns to its loop; nothing when none runs.
void abortModal();
// Ends the innermost session run for `window`; nothing when none runs for it.
void abortModalForWindow(const QWidget* window);
// The number of sessions running now (nested ones included).
int modalSessionDepth();
// The window of the innermost running session; null when none runs.
QWidget* modalWindow();

}  // namespace tessivo
