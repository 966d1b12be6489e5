// A real X display for the tests that need one: a private Xvfb with the openbox window manager,
// both ended with the test program (also when it dies), and the few X requests the tests make as
// a user and a window manager would: pointer presses through XTEST, a window manager's close,
// where a window is, what the screen shows, the window manager's state of a window, keys.
#pragma once

#include <QtGui/QImage>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace desktop_test {

// An X window's id (Xlib's Window), without Xlib's macros in every test file.
using XWindow = unsigned long;

class XSession {
 public:
  // Starts Xvfb on a free display, then openbox on it when openbox is installed. The display
  // name is empty when Xvfb could not start; why() says what failed.
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool running() const { return display_ != nullptr; }
  const std::string& why() const { return why_; }
  // ":N".
  const std::string& name() const { return name_; }
  bool windowManagerRunning() const { return windowManager_ > 0; }

  // The top-level windows the window manager manages (_NET_CLIENT_LIST), oldest first.
  std::vector<XWindow> clientWindows() const;
  // The window's process (_NET_WM_PID); 0 when it does not say.
  pid_t windowPid(XWindow window) const;
  // Mapped and viewable.
  bool viewable(XWindow window) const;
  // Its area on the screen; empty when it is gone.
  QRect geometry(XWindow window) const;
  // Asks the window manager to close the window, as its close button or Alt+F4 would.
  void closeThroughWindowManager(XWindow window) const;
  // Asks the window manager to minimise the window, as a task bar would (WM_CHANGE_STATE).
  void minimizeThroughWindowManager(XWindow window) const;
  // The state the window manager gave the window (WM_STATE): 1 normal, 3 minimised; 0 for none.
  int wmState(XWindow window) const;
  // The window the window manager made active (_NET_ACTIVE_WINDOW); 0 for none.
  XWindow activeWindow() const;
  // Whether the keyboard focus is in `window` (the window itself or one of its children).
  bool hasFocus(XWindow window) const;
  // Presses the keys in order and releases them in reverse, through XTEST: keysym names such as
  // "Control_L" and "q".
  void typeChord(const std::vector<std::string>& keysyms) const;
  // Pointer actions through XTEST, in screen coordinates; each returns once the server has them.
  void moveTo(QPoint at) const;
  void press(QPoint at) const;
  void release(QPoint at) const;
  void click(QPoint at) const;
  // A drag in small steps, pressed at `from` and released at `to`.
  void drag(QPoint from, QPoint to) const;
  // What the screen shows in `area`: read from the server's frame buffer, which is what a monitor
  // would show (the server's GetImage of the root can answer black for windows that share their
  // program's own colormap with a window under them).
  QImage grab(const QRect& area) const;
  // Waits until the server has handled every request sent so far (the fake input included).
  void sync() const;

 private:
  // The frame buffer's file (Xvfb -fbdir), and the folder that holds it.
  QImage grabFrameBuffer(const QRect& area) const;
  std::string frameBufferDir_;
  pid_t server_ = 0;
  pid_t windowManager_ = 0;
  _XDisplay* display_ = nullptr;
  std::string name_;
  std::string why_;
};

}  // namespace desktop_test
