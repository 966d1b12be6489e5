// The application's modal loop: a nested event loop run for one window, which is made
// application-modal for the time of the loop. Sessions nest; abortModal() ends the innermost one.
#pragma once

#include <functional>

class QWidget;

namespace tessivo {

// Shows `window` application-modal (when it is not visible yet) and runs a nested event loop until
// abortModal() is called for it or the window is destroyed. Returns at once for a null window.
// A close request on the window (the window manager's close, or Escape) gives the window's close
// answer; a window without one is hidden and its session ends.
void runModalForWindow(QWidget* window);
// From now on a close request on `window` (the window manager's close, a spontaneous close event,
// or Escape pressed in it) runs `answer`, after the event, instead of hiding the window. A later
// call replaces the answer. Closes the application makes itself (quitting) are left alone.
void setCloseAnswer(QWidget* window, std::function<void()> answer);
// Ends the innermost running session when control returns to its loop; nothing when none runs.
void abortModal();
// Ends the innermost session run for `window`; nothing when none runs for it.
void abortModalForWindow(const QWidget* window);
// The number of sessions running now (nested ones included).
int modalSessionDepth();
// The window of the innermost running session; null when none runs.
QWidget* modalWindow();

}  // namespace tessivo
