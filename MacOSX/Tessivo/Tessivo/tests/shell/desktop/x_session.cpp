// The private X display: Xvfb picks a free display number and tells it through a pipe; openbox
// manages its windows. Both get SIGKILL when the test program goes, however it goes.
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace desktop_test {
namespace {

using namespace std::chrono_literals;

// Starts `argv` with `display` in its environment (when given); it is killed when this process
// ends. `keep` stays open in the child. 0 when it cannot start.
pid_t startChild(const std::vector<std::string>& argv, const std::string& display, int keep = -1) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid < 0 ? 0 : pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that dies after the prctl above. One that went between
  // the fork and that call has already left the child to another parent, so the pid taken before
  // the fork no longer matches and the child gives up.
  if (::getppid() != parent) ::_exit(127);
  // Quiet: the tests' own output stays readable.
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  // An inherited descriptor would outlive its use in this program. For the server, this also drops
  // its copy of the pipe's read end, while `keep` leaves it the end it writes the number to.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep) ::close(fd);
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Asks politely first, giving 200 waits of 10 ms, about 2 s, before it kills. Both ways reap the
// child, so no zombie stays. The pid becomes 0 through the reference, which makes a second call do
// nothing: the destructor can follow a constructor that has already stopped the server.
void stopChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = 0;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = 0;
}

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // `<=` allows for a PATH that ends in a colon: with "/bin:" the second round starts at 5, the
  // string's size, where substr still gives a valid empty string. Empty entries are skipped, so
  // the current folder is not searched.
  while (start <= folders.size()) {
    const size_t end = folders.find(':', start);
    const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace

XSession::XSession() {
  if (!onPath("Xvfb")) {
    why_ = "Xvfb is not installed";
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    why_ = "no pipe";
    return;
  }
  // mkdtemp writes the chosen name over the X's, hence the writable string. If it fails,
  // frameBufferDir_ stays empty, the server starts without -fbdir and grab() goes through
  // XGetImage instead.
  std::string fbTemplate = (std::filesystem::temp_directory_path() / "xvfb-fb-XXXXXX").string();
  if (::mkdtemp(fbTemplate.data())) frameBufferDir_ = fbTemplate;
  std::vector<std::string> serverArgs{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24",
                                      "-nolisten", "tcp", "-noreset"};
  if (!frameBufferDir_.empty()) {
    serverArgs.push_back("-fbdir");
    serverArgs.push_back(frameBufferDir_);
  }
  // A fork keeps descriptor numbers, so the number put into the arguments is valid in the child.
  // This process closes its own write end straight after; otherwise the read below would not see
  // the end of the pipe if the server exits early.
  server_ = startChild(serverArgs, "", fds[1]);
  ::close(fds[1]);
  std::string number;
  if (server_ > 0) {
    // The display number, then a newline, once the server listens.
    const auto until = std::chrono::steady_clock::now() + 30s;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char c;
    // The bytes '9', '9', newline make "99". A read of 0 means that the writer has gone, and ends
    // the wait at once; -1 means that nothing has come yet on the non-blocking pipe.
    while (std::chrono::steady_clock::now() < until) {
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n == 1 && c == '\n') break;
      if (n == 1) number += c;
      else if (n == 0) break;
      else std::this_thread::sleep_for(10ms);
    }
  }
  ::close(fds[0]);
  // One check for several failures: no fork, an exec that failed, a server that quit, or 30 s
  // without a number.
  if (number.empty()) {
    why_ = "Xvfb did not start";
    stopChild(server_);
    return;
  }
  name_ = ":" + number;
  display_ = XOpenDisplay(name_.c_str());
  if (!display_) {
    why_ = "cannot open the display " + name_;
    stopChild(server_);
    name_.clear();
    return;
  }
  int event, error, major, minor;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    why_ = "the X server has no XTEST";
    // The connection is closed before its server is stopped, because Xlib ends the whole program
    // by default when it finds a connection broken. The null pointer then turns the other methods
    // into no-ops.
    XCloseDisplay(display_);
    display_ = nullptr;
    stopChild(server_);
    name_.clear();
    return;
  }
  if (onPath("openbox")) {
    windowManager_ = startChild({"openbox", "--sm-disable"}, name_);
    // Running once it owns the screen's window-manager selection.
    const Atom selection = atom(display_, "WM_S0");
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (XGetSelectionOwner(display_, selection) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    // Without a window manager in time the session still goes on, but the properties and requests
    // that rely on one have nobody to serve them.
    if (XGetSelectionOwner(display_, selection) == 0) stopChild(windowManager_);
  }
}

XSession::~XSession() {
  // Same order as in the constructor: the connection goes first, then the processes, and the frame
  // buffer's folder last, once the server no longer uses it.
  if (display_) XCloseDisplay(display_);
  stopChild(windowManager_);
  stopChild(server_);
  std::error_code ec;
  if (!frameBufferDir_.empty()) std::filesystem::remove_all(frameBufferDir_, ec);
}

// Reads the list that the window manager keeps on the root window, so it is empty when there is
// none. The length of 4096 counts 32-bit items, which here means windows.
std::vector<XWindow> XSession::clientWindows() const {
  std::vector<XWindow> windows;
  if (!display_) return windows;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom(display_, "_NET_CLIENT_LIST"), 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 32) {
      // Xlib hands out format 32 data as an array of long, which is 8 bytes each on 64-bit Linux,
      // so reading it as 32-bit integers would split the ids.
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      windows.assign(ids, ids + count);
    }
    XFree(data);
  }
  return windows;
}

pid_t XSession::windowPid(XWindow window) const {
  if (!display_) return 0;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display_, window, atom(display_, "_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (format == 32 && count == 1) pid = static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

namespace {
// Xlib's default handler ends the program on an error such as BadWindow. With this one the call
// merely reports failure, which suits windows that may vanish between being listed and being asked
// about. The handler is shared by the whole process, so callers put the previous one back.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }
}  // namespace

bool XSession::viewable(XWindow window) const {
  if (!display_) return false;
  auto previous = XSetErrorHandler(ignoreErrors);
  XWindowAttributes attributes;
  const bool ok = XGetWindowAttributes(display_, window, &attributes) != 0;
  XSetErrorHandler(previous);
  return ok && attributes.map_state == IsViewable;
}

// A window's own x and y are relative to its parent, which may be the window manager's frame.
// Translating its corner (0, 0) to the root gives screen coordinates: a client at (1, 20) in a
// borderless frame at (100, 50) gives (101, 70). The size is the client's, without the frame.
QRect XSession::geometry(XWindow window) const {
  if (!display_) return {};
  auto previous = XSetErrorHandler(ignoreErrors);
  XWindowAttributes attributes;
  int x = 0, y = 0;
  Window child;
  const bool ok = XGetWindowAttributes(display_, window, &attributes) != 0 &&
                  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  XSetErrorHandler(previous);
  return ok ? QRect(x, y, attributes.width, attributes.height) : QRect();
}

// A request to the window manager about one of its windows, sent to the root as pagers send it.
static void askWindowManager(Display* display, XWindow window, const char* message, long first, long second = 0) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(display, message);
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  // The window manager is the one that selects SubstructureRedirect on the root, so this mask
  // brings the event to it. The flush does not wait for an answer: callers have to watch for the
  // effect.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

void XSession::closeThroughWindowManager(XWindow window) const {
  if (display_) askWindowManager(display_, window, "_NET_CLOSE_WINDOW", CurrentTime, 2);  // 2: as a pager asks
}

void XSession::minimizeThroughWindowManager(XWindow window) const {
  if (display_) askWindowManager(display_, window, "WM_CHANGE_STATE", IconicState);
}

// The first item of WM_STATE: 1 is normal, 3 is iconic. A missing property or a vanished window
// gives 0, the same value as withdrawn.
int XSession::wmState(XWindow window) const {
  if (!display_) return 0;
  auto previous = XSetErrorHandler(ignoreErrors);
  const Atom wmStateAtom = atom(display_, "WM_STATE");
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  int state = 0;
  if (XGetWindowProperty(display_, window, wmStateAtom, 0, 2, False, wmStateAtom, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 32 && count >= 1) state = static_cast<int>(*reinterpret_cast<const unsigned long*>(data));
    XFree(data);
  }
  XSetErrorHandler(previous);
  return state;
}

// This is the window manager's view of the active window; hasFocus() asks the server where the
// keys really go.
XWindow XSession::activeWindow() const {
  if (!display_) return 0;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  XWindow active = 0;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom(display_, "_NET_ACTIVE_WINDOW"), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 32 && count == 1) active = *reinterpret_cast<const unsigned long*>(data);
    XFree(data);
  }
  return active;
}

bool XSession::hasFocus(XWindow window) const {
  if (!display_ || window == 0) return false;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  auto previous = XSetErrorHandler(ignoreErrors);
  // The focus may sit on a child of the window (a toolkit's focus proxy).
  bool inside = false;
  // Climbs from the focus towards the root. With the focus on a child of `window`, the first round
  // moves to the parent and the second matches. 0 and PointerRoot are no windows to climb from,
  // and the depth limit bounds the round trips.
  for (int depth = 0; focus != 0 && focus != PointerRoot && depth < 64; ++depth) {
    if (focus == window) {
      inside = true;
      break;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    // A direct child of the root that did not match has nothing left above it to try.
    if (parent == root) break;
    focus = parent;
  }
  XSetErrorHandler(previous);
  return inside;
}

void XSession::typeChord(const std::vector<std::string>& keysyms) const {
  if (!display_) return;
  std::vector<KeyCode> codes;
  for (const auto& name : keysyms) {
    const KeySym sym = XStringToKeysym(name.c_str());
    // A name that is unknown or has no key on this layout is left out and the rest is still typed.
    // A key code carries no shift, so a capital letter needs its Shift key in the list.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (code != 0) codes.push_back(code);
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  // Released in reverse order, so that a modifier named first is held around the keys after it.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
  XSync(display_, False);
}

void XSession::sync() const {
  if (display_) XSync(display_, False);
}

void XSession::moveTo(QPoint at) const {
  if (!display_) return;
  XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
  XSync(display_, False);
}

void XSession::press(QPoint at) const {
  if (!display_) return;
  // A button event carries no position of its own, so the pointer has to be there first.
  moveTo(at);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XSync(display_, False);
}

void XSession::release(QPoint at) const {
  if (!display_) return;
  moveTo(at);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void XSession::click(QPoint at) const {
  press(at);
  release(at);
}

void XSession::drag(QPoint from, QPoint to) const {
  press(from);
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i) {
    // Multiplying before dividing keeps the steps even and makes the last one land exactly on
    // `to`: from (0, 0) to (100, 50), step 3 is (30, 15). The pauses let the program see a
    // movement rather than one jump.
    moveTo(from + (to - from) * i / kSteps);
    std::this_thread::sleep_for(10ms);
  }
  release(to);
}

namespace {

// A big-endian 32-bit field of an XWD header.
uint32_t xwdField(const unsigned char* header, int index) {
  // Field 4, the width, is at bytes 16 to 19: 00 00 06 40 gives 1600.
  const unsigned char* p = header + 4 * index;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

QImage XSession::grabFrameBuffer(const QRect& area) const {
  if (frameBufferDir_.empty()) return {};
  // Xvfb keeps its screen as an XWD file it maps: a header, the colours, then the rows.
  const int fd = ::open((frameBufferDir_ + "/Xvfb_screen0").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  QImage picture;
  unsigned char header[100];
  if (::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
    const uint32_t headerSize = xwdField(header, 0), width = xwdField(header, 4), height = xwdField(header, 5),
                   byteOrder = xwdField(header, 7), bitsPerPixel = xwdField(header, 11),
                   bytesPerLine = xwdField(header, 12), colours = xwdField(header, 19);
    const QRect screen(0, 0, static_cast<int>(width), static_cast<int>(height));
    // 32-bit pixels, least significant byte first (x8r8g8b8), as Xvfb writes a 24-bit screen.
    if (bitsPerPixel == 32 && byteOrder == 0 && screen.contains(area)) {
      // Each colour entry takes 12 bytes in the file. The header's size is read from the file
      // because a window name of varying length follows the fixed fields.
      const off_t rows = static_cast<off_t>(headerSize) + static_cast<off_t>(colours) * 12;
      picture = QImage(area.size(), QImage::Format_RGB32);
      std::vector<unsigned char> line(static_cast<size_t>(area.width()) * 4);
      for (int y = 0; y < area.height() && !picture.isNull(); ++y) {
        // With 6400 bytes a line, the pixel at (10, 2) lies 2 * 6400 + 10 * 4 = 12840 bytes after
        // the first row.
        const off_t at = rows + static_cast<off_t>(area.y() + y) * bytesPerLine + static_cast<off_t>(area.x()) * 4;
        // A short read drops the whole picture, so that a half-filled one is not returned.
        if (::pread(fd, line.data(), line.size(), at) != static_cast<ssize_t>(line.size())) {
          picture = QImage();
          break;
        }
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < area.width(); ++x)
          out[x] = qRgb(line[size_t(x) * 4 + 2], line[size_t(x) * 4 + 1], line[size_t(x) * 4]);
      }
    }
  }
  ::close(fd);
  return picture;
}

QImage XSession::grab(const QRect& area) const {
  if (!display_ || area.isEmpty()) return {};
  // What the server has drawn so far is in the frame buffer once it has handled our requests.
  XSync(display_, False);
  if (QImage fromFrameBuffer = grabFrameBuffer(area); !fromFrameBuffer.isNull()) return fromFrameBuffer;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x(), area.y(), static_cast<unsigned>(area.width()),
                            static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
  if (!image) return {};
  QImage picture(area.size(), QImage::Format_RGB32);
  for (int y = 0; y < area.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < area.width(); ++x) {
      // The screen is started with 24-bit colour, red in the high byte: 0x336699 splits into 0x33,
      // 0x66 and 0x99.
      const unsigned long pixel = XGetPixel(image, x, y);
      line[x] = qRgb(static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                     static_cast<int>(pixel & 0xff));
    }
  }
  XDestroyImage(image);
  return picture;
}

}  // namespace desktop_test
