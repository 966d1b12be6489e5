// Installs the plug-in bundle and the assistant's systemd user units with the user's own rights.
#include "VirtualCamera/PluginInstaller.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "AssistantProtocol.h"
#include "WideText.h"
#include "vmolog.h"
#include "xpc/service_path.h"
#include "zorvid/logger.h"

// Copies the camera bundle and its systemd user units into the user's own folders, gets the
// assistant running and keeps one listener unit per matching v4l2loopback device. checkDaemon is
// the full path: find the bundle, copy it if absent, write the units, link the application, load
// the socket unit, then match the listeners. refreshInstallation updates units, link and listeners
// but leaves a first install to checkDaemon. The layout decides where files go and whether
// systemctl is used or the assistant is started directly. Installing, refreshing, matching and
// uninstalling share one process-wide lock, and reloadPending_ carries the news of rewritten units
// to loadDaemon.
extern char** environ;

namespace Zorvid {
namespace fs = std::filesystem;

namespace {

vmo::logapi::Logger gPluginInstallerLog("PluginInstaller");

// Uses the same "IpcBridgePrivate::" prefix as the bridge's message handlers, so both kinds of
// entry appear together in the log.
void logInstallerEntry(const char* name) { Logger::log("IpcBridgePrivate::", name, "()"); }

// How long a directly started assistant gets to open its socket.
constexpr auto kStartPatience = std::chrono::seconds(5);

// Takes only absolute values: an unset, empty or relative variable gives the fallback, so the
// paths built from it never depend on the current folder.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? std::string(v) : fallback;
}

// Writes a whole file beside its final name, syncs it and renames it into place, so a reader
// never sees half a unit.
bool writeFileAtomically(const fs::path& path, const std::string& text) {
  // The temporary file lies in the same folder, as rename replaces a file atomically only within
  // one file system. The process id keeps two processes from writing to the same temporary name.
  const fs::path tmp = path.string() + ".tmp-" + std::to_string(::getpid());
  // O_TRUNC empties a leftover of the same name, and O_NOFOLLOW makes the open fail if that name
  // is a symbolic link.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    // A write may take only part of the text, so the loop goes on from the bytes already done.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // Synced before the rename, so the final name is not given to data that may still be lost in a
  // crash.
  ok = ok && ::fsync(fd) == 0;
  // The close stands first in the condition so that it also runs after a failed write; its own
  // failure counts as well.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

// Every install step of this process runs under it: the window's start-up check, a device
// creation and the watcher's hot-plug matching may come from different threads at once.
std::recursive_mutex& installLock() {
  // Recursive because checkDaemon and refreshInstallation already hold it when they call
  // installLoopbackListeners, which takes it again.
  static std::recursive_mutex lock;
  return lock;
}

// The bytes are compared as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
// negative and count as control characters.
bool holdsControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// systemd expands specifiers ("%i") in every value: a literal % is written twice.
std::string specifiersKept(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// One quoted argument of a command line: quotes and backslashes escaped, specifiers and
// variables ("$X") kept literal.
std::string argumentQuoted(const std::string& text) {
  // For example, a"b$c% becomes "a\"b$$c%%" with the outer quotes included.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return out + "\"";
}

// A missing or unreadable file reads as empty text, which differs from a real unit text and so
// leads to the unit being written.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* kApplicationName = "Tessivo";
constexpr const char* kListenerPrefix = "tessivo-loopback@";

// "tessivo-loopback@video<N>.service", nothing else.
bool listenerInstance(const std::string& unit) {
  const std::string prefix = std::string(kListenerPrefix) + "video", suffix = ".service";
  if (unit.size() <= prefix.size() + suffix.size() || unit.compare(0, prefix.size(), prefix) != 0 ||
      unit.compare(unit.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string number = unit.substr(prefix.size(), unit.size() - prefix.size() - suffix.size());
  return number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string narrowPath(const std::wstring& path) { return utf8FromWide(path); }

InstallLayout InstallLayout::forCurrentUser() {
  InstallLayout l;
  const std::string home = envOr("HOME", "/");
  l.pluginDir = fs::path(home) / ".local" / "lib" / "tessivo";
  l.unitDir = fs::path(envOr("XDG_CONFIG_HOME", home + "/.config")) / "systemd" / "user";
  l.serviceName = kAssistantServiceName;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // A socket at systemd/private in the runtime folder is taken as the sign of a running user
  // manager. This one flag chooses between systemctl and a direct start everywhere else in the
  // class.
  l.userServiceManager = runtime && runtime[0] == '/' &&
                         ::stat((std::string(runtime) + "/systemd/private").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  l.sysfsRoot = "/sys";
  // The application installs for itself; the headless engine for the application beside it.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // For a program run as /opt/x/engine, the candidate is /opt/x/Tessivo, taken only if it is a
  // regular file that may be executed. Otherwise applicationPath keeps its default.
  if (!ec && self.filename() == kApplicationName) {
    l.applicationPath = self;
  } else if (!ec) {
    const fs::path sibling = self.parent_path() / kApplicationName;
    if (fs::is_regular_file(sibling, ec) && ::access(sibling.c_str(), X_OK) == 0) l.applicationPath = sibling;
  }
  return l;
}

// Commands that are waited for go through runner_ and the direct start of the assistant through
// starter_, so whoever constructs the installer can replace both.
PluginInstaller::PluginInstaller(InstallLayout layout, CommandRunner runner, DetachedStarter starter)
    : layout_(std::move(layout)), runner_(std::move(runner)), starter_(std::move(starter)) {}

fs::path PluginInstaller::socketUnitPath() const { return layout_.unitDir / (layout_.serviceName + ".socket"); }
fs::path PluginInstaller::serviceUnitPath() const { return layout_.unitDir / (layout_.serviceName + ".service"); }
fs::path PluginInstaller::assistantPath() const {
  // Joined as text because the program constants start with a slash, which execLines insists on:
  // the path operator "/" would treat such a part as absolute and drop the folder before it.
  return fs::path(layout_.pluginDir.string() + "/" + kBundleName + kAssistantProgram);
}

fs::path PluginInstaller::listenerPath() const {
  return fs::path(layout_.pluginDir.string() + "/" + kBundleName + kBundleExecutable);
}
fs::path PluginInstaller::loopbackUnitPath() const { return layout_.unitDir / kLoopbackUnit; }
fs::path PluginInstaller::applicationLinkPath() const { return assistantPath().parent_path() / kApplicationName; }

// Searches from the last path to the first, so a path added later wins. Backslashes are turned
// into slashes and a closing slash is added before the bundle name. A folder counts only if it
// holds both the bundle's executable and the assistant; with no match the result is empty.
std::wstring PluginInstaller::locateDriverPath(const std::vector<std::wstring>& driverPaths) const {
  logInstallerEntry("locateDriverPath");
  for (auto it = driverPaths.rbegin(); it != driverPaths.rend(); ++it) {
    std::wstring candidate = *it;
    for (auto& c : candidate)
      if (c == L'\\') c = L'/';
    if (candidate.empty() || candidate.back() != L'/') candidate += L'/';
    candidate += wideFromUtf8(kBundleName);
    if (fileExists(candidate + wideFromUtf8(kBundleExecutable)) && fileExists(candidate + wideFromUtf8(kAssistantProgram)))
      return candidate;
  }
  return std::wstring();
}

bool PluginInstaller::copyBundle(const fs::path& source, const fs::path& destination) {
  // Copied beside its final place and renamed, so a bundle is either complete or absent.
  const fs::path tmp = destination.string() + ".tmp-" + std::to_string(::getpid());
  std::error_code ec;
  // Clears what an earlier process with the same id may have left, as the copy below does not
  // overwrite existing files and would fail on them.
  fs::remove_all(tmp, ec);
  fs::copy(source, tmp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) {
    // The execute bits are added to whatever the source had, so both programs can run even if the
    // bundle was unpacked without them.
    for (const char* program : {kBundleExecutable, kAssistantProgram}) {
      fs::permissions(tmp.string() + program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
      if (ec) break;
    }
  }
  if (!ec) fs::rename(tmp, destination, ec);
  if (ec) {
    VMOLOG(gPluginInstallerLog, 4, "Can't install " << source.string() << " to " << destination.string() << ": " << ec.message());
    Logger::log("Can't install ", source.string(), ": ", ec.message());
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    return false;
  }
  return true;
}

// The order matters: the units name programs inside the installed bundle, the application link
// lies in the bundle's folder, and loadDaemon needs both unit files on disk.
bool PluginInstaller::checkDaemon(const std::vector<std::wstring>& driverPaths, std::wstring& error) {
  logInstallerEntry("checkDaemon");
  std::lock_guard lock(installLock());
  const std::wstring located = locateDriverPath(driverPaths);
  if (located.empty()) {
    error = L"Driver not found";
    return false;
  }
  const fs::path source(narrowPath(located));
  const fs::path destination = layout_.pluginDir / source.filename();
  // Looks at the name itself rather than a link's target, so even a dangling link counts as
  // present. A bundle already in place is kept and not replaced by the located one.
  if (!fs::exists(fs::symlink_status(destination))) {
    if (!makePath(layout_.pluginDir.string())) {
      VMOLOG(gPluginInstallerLog, 4, "Can't create " << layout_.pluginDir.string());
      return false;
    }
    if (!copyBundle(source, destination)) return false;
  }
  bool changed = false;
  if (!writeDaemonUnits(error, &changed)) return false;
  linkApplication();
  // Set before loadDaemon, which uses it when the socket unit is already active and the manager
  // would otherwise keep the old unit texts.
  reloadPending_ = changed;
  if (!loadDaemon(error)) return false;
  // Other programs see the camera through a loopback device where one is loaded; the camera of
  // the application works without it, so a failure here is only logged.
  installLoopbackListeners();
  return true;
}

bool PluginInstaller::refreshInstallation() {
  logInstallerEntry("refreshInstallation");
  std::lock_guard lock(installLock());
  // Nothing installed yet: the first device creation installs everything.
  if (::access(assistantPath().c_str(), X_OK) != 0 || !isInstalled()) {
    Logger::log("Nothing installed yet: the camera for other programs is set up with the first device");
    return false;
  }
  std::wstring error;
  bool changed = false;
  // A failure to write is only logged: the units already there may still work, and the link and
  // the listeners are handled all the same.
  if (!writeDaemonUnits(error, &changed)) Logger::log("Can't update the assistant's units: ", narrowPath(error));
  linkApplication();
  // The reload is done here because this path never calls loadDaemon.
  if (changed && layout_.userServiceManager) runner_({"systemctl", "--user", "daemon-reload"});
  return installLoopbackListeners();
}

bool PluginInstaller::writeDaemonUnits(std::wstring& error, bool* changed) {
  // Writes only if one of the two files differs from the wanted text, and sets changed only after
  // writing, so callers start with false. An empty service text means execLines refused the path;
  // it skips the early return, and createDaemonPlist then reports the failure.
  const std::string service = serviceUnitText();
  if (!service.empty() && readText(serviceUnitPath()) == service && readText(socketUnitPath()) == socketUnitText()) return true;
  if (!makePath(layout_.unitDir.string())) {
    error = L"Can't create daemon path";
    return false;
  }
  if (!createDaemonPlist(layout_.unitDir)) {
    error = L"Can't create daemon plist";
    return false;
  }
  *changed = true;
  return true;
}

void PluginInstaller::linkApplication() {
  const fs::path& app = layout_.applicationPath;
  const fs::path link = applicationLinkPath();
  std::error_code ec;
  // Nothing is linked while the application's place is unknown or the bundle folder that is to
  // hold the link does not exist.
  if (app.empty() || !app.is_absolute() || !fs::is_directory(link.parent_path(), ec)) return;
  // A link that already points to the application is left alone, so repeated start-ups do not
  // rewrite it.
  if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == app) return;
  // Made beside it and renamed over it, so the assistant never finds the link missing.
  const fs::path tmp = link.string() + ".tmp-" + std::to_string(::getpid());
  // Creating a symbolic link fails if the name exists, so a leftover temporary link goes first.
  fs::remove(tmp, ec);
  fs::create_symlink(app, tmp, ec);
  if (!ec) fs::rename(tmp, link, ec);
  if (ec) {
    Logger::log("Can't note where the application is in ", link.string(), ": ", ec.message());
    fs::remove(tmp, ec);
  }
}

// Returns names such as "video2" for devices that carry the expected label and are v4l2loopback
// devices. A device meeting only one of the two conditions is logged with the reason it is passed
// over.
std::vector<std::string> PluginInstaller::loopbackDevices() const {
  std::vector<std::string> found;
  if (layout_.sysfsRoot.empty()) return found;
  std::error_code ec;
  // With the error code given, a missing video4linux folder yields an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(layout_.sysfsRoot / "class" / "video4linux", ec)) {
    const std::string name = entry.path().filename().string();
    // "video0" and "video12" pass; "video" alone has no number and "video1a" has a foreign
    // character after it.
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0 || name.find_first_not_of("0123456789", 5) != std::string::npos) continue;
    std::ifstream in(entry.path() / "name");
    std::string label;
    std::getline(in, label);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\r' || label.back() == '\t')) label.pop_back();
    // Only v4l2loopback devices carry their openers limit as an attribute.
    std::error_code attr;
    const bool loopback = fs::exists(entry.path() / "max_openers", attr);
    if (label == kLoopbackLabel && loopback) {
      found.push_back(name);
    } else if (loopback) {
      Logger::log("/dev/", name, " is the v4l2loopback camera \"", label, "\", not \"", kLoopbackLabel, "\": no listener for it");
    } else if (label == kLoopbackLabel) {
      Logger::log("/dev/", name, " is labelled \"", kLoopbackLabel, "\" but is no v4l2loopback device: no listener for it");
    }
  }
  // Shorter names come first, which gives numeric order: video2 stands before video10, where plain
  // text order would reverse them.
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return found;
}

std::string PluginInstaller::loopbackUnitText() const {
  // The %i here must stay a specifier, so it goes into the arguments, which execLines appends
  // unchanged; only the folder and program are escaped. For the instance "video2", systemd reads
  // it as /dev/video2.
  const std::string start = execLines(layout_.pluginDir / kBundleName, kBundleExecutable,
                                      " --device first --sink v4l2-on-demand:/dev/%i");
  if (start.empty()) return std::string();
  return "[Unit]\n"
         "Description=Tessivo camera for other programs on /dev/%i\n"
         "Wants=" + layout_.serviceName + ".socket\n"
         "After=" + layout_.serviceName + ".socket\n"
         "\n"
         "[Service]\n" +
         start +
         // A device that went away ends it with 1 (tried again later); a missing or foreign device
         // ends it with 2 for good.
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "RestartPreventExitStatus=2\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

// Reads the folder in which "systemctl enable" places links for units wanted by default.target,
// matching the template's [Install] section. It therefore lists enabled listeners, running or not,
// and works without a service manager.
std::vector<std::string> PluginInstaller::enabledLoopbackListeners() const {
  std::vector<std::string> units;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout_.unitDir / "default.target.wants", ec)) {
    const std::string unit = entry.path().filename().string();
    if (listenerInstance(unit)) units.push_back(unit);
  }
  std::sort(units.begin(), units.end());
  return units;
}

bool PluginInstaller::installLoopbackListeners(std::vector<std::string>* devices) {
  logInstallerEntry("installLoopbackListeners");
  std::lock_guard lock(installLock());
  return matchLoopbackListeners(devices);
}

// Compares the devices present with the listeners enabled. With video2 present and listeners
// enabled for video0 and video2, wanted holds the unit for video2 and gone the one for video0.
bool PluginInstaller::matchLoopbackListeners(std::vector<std::string>* found) {
  const auto devices = loopbackDevices();
  // Filled before the first return, so the caller gets the device list even when the matching
  // fails later.
  if (found) *found = devices;
  std::vector<std::string> wanted, gone;
  for (const auto& device : devices) wanted.push_back(kListenerPrefix + device + ".service");
  for (const auto& unit : enabledLoopbackListeners())
    if (std::find(wanted.begin(), wanted.end(), unit) == wanted.end()) gone.push_back(unit);
  if (devices.empty())
    Logger::log("No v4l2loopback device labelled \"", kLoopbackLabel, "\": other programs cannot see the camera. Load one with: ",
                kLoadLoopbackCommand);
  // With no device but some units in gone, the work goes on, as those listeners still have to be
  // disabled.
  if (devices.empty() && gone.empty()) return true;

  bool changed = false;
  if (!devices.empty()) {
    // A unit for a program that is not there would only fail every few seconds.
    if (::access(listenerPath().c_str(), X_OK) != 0) {
      Logger::log("The listener is not installed: no camera for other programs on /dev/", devices.front());
      return false;
    }
    const std::string text = loopbackUnitText();
    changed = readText(loopbackUnitPath()) != text;
    // An empty text is tested on its own: with no unit file on disk it would equal the empty text
    // read, and changed would be false.
    if (text.empty() || (changed && (!makePath(layout_.unitDir.string()) || !writeFileAtomically(loopbackUnitPath(), text)))) {
      VMOLOG(gPluginInstallerLog, 4, "Can't write " << loopbackUnitPath().string());
      Logger::log("Can't write ", loopbackUnitPath().string());
      return false;
    }
  }
  // The template is already written by now, but only a manager can enable instances of it, so this
  // ends without an error.
  if (!layout_.userServiceManager) {
    if (!devices.empty()) Logger::log("No user service manager: the listener on /dev/", devices.front(), " starts only by hand");
    return true;
  }
  if (changed) runner_({"systemctl", "--user", "daemon-reload"});
  // One unit's failure is remembered and the loops go on, so the other devices still get their
  // listeners.
  bool ok = true;
  // The device of an enabled listener has gone: its listener stops and is no longer enabled.
  for (const auto& unit : gone) {
    if (runner_({"systemctl", "--user", "disable", "--now", unit}) != 0) {
      Logger::log("Can't stop ", unit);
      ok = false;
    } else {
      Logger::log("Stopped ", unit, ": its device has gone");
    }
  }
  for (const auto& unit : wanted) {
    if (runner_({"systemctl", "--user", "--quiet", "is-active", unit}) == 0) continue;
    if (runner_({"systemctl", "--user", "enable", "--now", unit}) != 0) {
      Logger::log("Can't start ", unit);
      ok = false;
    }
  }
  return ok;
}

// The sequential-packet type matches the SOCK_SEQPACKET socket in serviceReachable; changing one
// needs the other changed too. %t is the user's runtime folder, and mode 0600 lets only the owner
// connect.
std::string PluginInstaller::socketUnitText() const {
  return "[Unit]\n"
         "Description=Tessivo virtual camera assistant socket\n"
         "\n"
         "[Socket]\n"
         "ListenSequentialPacket=%t/zorvid/" + layout_.serviceName + "\n"
         "SocketMode=0600\n"
         "DirectoryMode=0700\n"
         "\n"
         "[Install]\n"
         "WantedBy=sockets.target\n";
}

std::string PluginInstaller::serviceUnitText() const {
  // The time-out is also passed in startAssistant; keep both equal so the assistant behaves the
  // same however it is started. The unit has no [Install] section, because only the socket is
  // enabled and it starts the service on a connection.
  const std::string start = execLines(layout_.pluginDir / kBundleName, kAssistantProgram, " --timeout 300.0");
  if (start.empty()) return std::string();
  return "[Unit]\n"
         "Description=Tessivo virtual camera assistant\n"
         "Requires=" + layout_.serviceName + ".socket\n"
         "\n"
         "[Service]\n" +
         start;
}

// Builds the command lines of a unit, or empty text if the path cannot be written in one. A plain
// path is quoted whole: folder /home/a/50% with program /P gives ExecStart="/home/a/50%%/P". A
// folder holding a quote or backslash goes into WorkingDirectory instead, and the program is
// started relative to it.
std::string PluginInstaller::execLines(const fs::path& folder, const std::string& program, const std::string& arguments) {
  const std::string dir = folder.string();
  // A control character would end the line and could add settings of its own.
  if (holdsControl(dir) || holdsControl(program) || program.empty() || program[0] != '/') return std::string();
  const std::string path = dir + program;
  // The executable gets specifiers but no variables: "$" stays as it is.
  if (path.find_first_of("\"'\\") == std::string::npos) return "ExecStart=\"" + specifiersKept(path) + "\"" + arguments + "\n";
  // A working folder is read unquoted up to the line's end, whose blanks systemd strips, and a
  // backslash there would join the next line.
  if (dir.empty() || dir[0] != '/' || dir.back() == ' ' || dir.back() == '\t' || dir.back() == '\\' ||
      program.find_first_of("\"'\\") != std::string::npos)
    return std::string();
  // The folder appears here unquoted, so its quotes need no escaping. env is given the program as
  // "./P", which it finds from that working folder.
  return "WorkingDirectory=" + specifiersKept(dir) + "\nExecStart=/usr/bin/env " + argumentQuoted("." + program) + arguments + "\n";
}

bool PluginInstaller::createDaemonPlist(const fs::path& unitDir) const {
  logInstallerEntry("createDaemonPlist");
  const std::string service = serviceUnitText();
  if (service.empty()) return false;
  // The service file is written last: isInstalled looks only at that file, so on a first install
  // it does not report success before the socket unit is there.
  return writeFileAtomically(unitDir / (layout_.serviceName + ".socket"), socketUnitText()) &&
         writeFileAtomically(unitDir / (layout_.serviceName + ".service"), service);
}

bool PluginInstaller::isInstalled() const { return fs::exists(serviceUnitPath()); }

// Tries a real connection, since a socket file may remain after its process has ended. It is used
// only where no user manager runs; under socket activation a connection would itself start the
// assistant.
bool PluginInstaller::serviceReachable() const {
  const std::string path = xpc::ServiceSocketPath(layout_.serviceName);
  if (path.empty()) return false;
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

bool PluginInstaller::startAssistant() {
  const fs::path program = assistantPath();
  if (::access(program.c_str(), X_OK) != 0) return false;
  // Success here means only that the program was launched, so the loop below waits for its socket,
  // asking every 20 ms for up to five seconds.
  if (!starter_({program.string(), "--timeout", "300.0"})) return false;
  const auto until = std::chrono::steady_clock::now() + kStartPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (serviceReachable()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try covers a socket opened during the final sleep.
  return serviceReachable();
}

bool PluginInstaller::startOnDemand() {
  if (layout_.userServiceManager) return true;  // socket activation starts it
  if (serviceReachable()) return true;
  // Without installed units nothing is started, so an uninstalled assistant does not come back
  // through a bridge that registers.
  return isInstalled() && startAssistant();
}

// Returns early if the socket unit is active or, without a manager, if the assistant already
// answers. Otherwise both unit files must exist, even for the direct start, which does not read
// them.
bool PluginInstaller::loadDaemon(std::wstring& error) {
  logInstallerEntry("loadDaemon");
  const std::string socketUnit = layout_.serviceName + ".socket";
  if (layout_.userServiceManager) {
    if (runner_({"systemctl", "--user", "--quiet", "is-active", socketUnit}) == 0) {
      // Units rewritten under a running socket: the manager reads them again for the next start.
      if (std::exchange(reloadPending_, false)) runner_({"systemctl", "--user", "daemon-reload"});
      return true;
    }
  } else if (serviceReachable()) {
    return true;
  }
  if (!fs::exists(serviceUnitPath()) || !fs::exists(socketUnitPath())) {
    error = L"Daemon plist does not exists";
    return false;
  }
  bool started;
  // Cleared because the manager branch reloads in any case and the direct start has no manager to
  // reload.
  reloadPending_ = false;
  if (layout_.userServiceManager) {
    runner_({"systemctl", "--user", "daemon-reload"});
    started = runner_({"systemctl", "--user", "enable", "--now", socketUnit}) == 0;
  } else {
    // No user service manager: the assistant is started directly; its lock keeps one instance.
    started = startAssistant();
  }
  if (!started) {
    error = L"Can't launch daemon";
    return false;
  }
  return true;
}

void PluginInstaller::unloadDaemon() {
  logInstallerEntry("unloadDaemon");
  // Without a service manager there is nothing loaded: the assistant leaves when idle.
  if (!layout_.userServiceManager || !fs::exists(socketUnitPath())) return;
  // The socket goes first: if the service were stopped before it, a new connection could start the
  // service again in between.
  runner_({"systemctl", "--user", "disable", "--now", layout_.serviceName + ".socket"});
  runner_({"systemctl", "--user", "stop", layout_.serviceName + ".service"});
}

void PluginInstaller::uninstallPlugin(const std::vector<std::wstring>& driverPaths) {
  logInstallerEntry("uninstallPlugin");
  std::lock_guard lock(installLock());
  // The listeners run the bundle's program: they go first.
  const std::vector<std::string> listeners = enabledLoopbackListeners();
  if (layout_.userServiceManager)
    for (const auto& unit : listeners) runner_({"systemctl", "--user", "disable", "--now", unit});
  removeFile(loopbackUnitPath().string());
  unloadDaemon();
  removeFile(serviceUnitPath().string());
  removeFile(socketUnitPath().string());
  // Reloaded after the files are removed, so the manager forgets the deleted units.
  if (layout_.userServiceManager) runner_({"systemctl", "--user", "daemon-reload"});
  // The located bundle only supplies the folder name; what is removed is the installed copy under
  // pluginDir, not the source.
  const std::wstring located = locateDriverPath(driverPaths);
  if (!located.empty()) removeFile((layout_.pluginDir / fs::path(narrowPath(located)).filename()).string());
}

// Runs a program found through PATH and waits for it. The result is its exit status, or -1 if it
// could not be started or waited for or was ended by a signal, so callers need only compare with
// 0.
int PluginInstaller::runCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Output is not read, as before; it goes nowhere rather than into our own streams.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    VMOLOG(gPluginInstallerLog, 4, "Can't start " << argv[0] << ": " << std::strerror(rc));
    return -1;
  }
  int status = 0;
  // A signal may interrupt the wait; trying again keeps the child from being left as a zombie and
  // its status from being lost.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  const int result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (result != 0) VMOLOG(gPluginInstallerLog, 3, argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " ended with " << result);
  return result;
}

bool PluginInstaller::startDetached(const std::vector<std::string>& argv) {
  // The program is started with execve, which does not search PATH, so an absolute path is
  // required.
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return false;
  // Everything the children need is prepared before fork: after it only async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Two forks: the first child makes the second and exits, and the orphaned program is then
  // adopted by another process.
  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    // The middle child starts a new session and leaves at once, so the program is not our
    // child: nothing of ours has to reap it and it outlives us.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::close_range(3, ~0U, 0);
      ::execve(args[0], args.data(), environ);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  // Reaps the short-lived middle child; this wait is brief because that child does not wait for
  // the program.
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // True means that the second fork worked. If execve fails, the 127 goes to the process that
  // adopted the program and is not seen here, so callers must check in another way that it runs.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PluginInstaller::fileExists(const std::wstring& path) {
  struct stat st {};
  // stat follows links and accepts folders too: a dangling link does not count as existing.
  return ::stat(narrowPath(path).c_str(), &st) == 0;
}

bool PluginInstaller::makePath(const std::string& path) {
  struct stat st {};
  if (path.empty()) return false;
  // An existing path is accepted only if it is a folder, or a link to one.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Creates the parents from the top, starting behind the leading slash. For /home/a/lib it visits
  // /home and /home/a, and the last mkdir makes /home/a/lib.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::stat(part.c_str(), &st) == 0) continue;
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return ::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

bool PluginInstaller::removeFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // Checks the name itself, so a dangling link is found and removed as well. A missing path gives
  // false.
  if (!fs::exists(fs::symlink_status(path, ec))) return false;
  // remove_all removes links themselves, so a link inside a bundle cannot lead it elsewhere.
  return fs::remove_all(path, ec) > 0 && !ec;
}

}  // namespace Zorvid
