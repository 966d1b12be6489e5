// Per-user installation of the camera plug-in bundle and the assistant's service: the bundle under
// ~/.local/lib/tessivo, systemd user units for start on demand, or a direct start without them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Zorvid {

// Where things go; forCurrentUser() reads the environment, tests make their own.
struct InstallLayout {
  std::filesystem::path pluginDir;  // folder of installed plug-in bundles
  std::filesystem::path unitDir;    // folder of the user's systemd units
  std::string serviceName;          // unit name stem, also the assistant's service name
  bool userServiceManager = false;  // a systemd user instance runs for this user
  // Where v4l2loopback devices are looked up ("/sys"); empty: none are.
  std::filesystem::path sysfsRoot;

  // ~/.local/lib/tessivo, $XDG_CONFIG_HOME/systemd/user, whether
  // $XDG_RUNTIME_DIR/systemd/private exists, and /sys.
  static InstallLayout forCurrentUser();
};

class PluginInstaller {
public:
  static constexpr const char* kBundleName = "TessivoKit.plugin";
  static constexpr const char* kBundleExecutable = "/Contents/MacOS/TessivoKit";
  static constexpr const char* kAssistantProgram = "/Contents/Resources/TessivoKitAssistant";
  // The card label (modprobe's card_label) of the v4l2loopback devices our listener feeds.
  static constexpr const char* kLoopbackLabel = "Tessivo";
  // The listener's template unit; one instance per device ("tessivo-loopback@video10.service").
  static constexpr const char* kLoopbackUnit = "tessivo-loopback@.service";

  // Runs a program (argument vector, first entry searched in PATH) and waits: its exit status,
  // or -1 when it cannot be started. Never through a shell.
  using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;
  // Starts a program that outlives the caller (no shell, new session); false when it cannot.
  using DetachedStarter = std::function<bool(const std::vector<std::string>& argv)>;

  explicit PluginInstaller(InstallLayout layout, CommandRunner runner = runCommand,
                           DetachedStarter starter = startDetached);

  const InstallLayout& layout() const { return layout_; }
  std::filesystem::path socketUnitPath() const;
  std::filesystem::path serviceUnitPath() const;
  // The installed assistant program.
  std::filesystem::path assistantPath() const;
  // The installed listener program (the bundle's executable).
  std::filesystem::path listenerPath() const;

  // The last driver path (searched from the end) holding a complete bundle; empty if none.
  std::wstring locateDriverPath(const std::vector<std::wstring>& driverPaths) const;
  // Installs what is missing and makes sure the service can start; errors go to `error`.
  bool checkDaemon(const std::vector<std::wstring>& driverPaths, std::wstring& error);
  // Writes both unit files (temporary file and rename); false when one cannot be written.
  bool createDaemonPlist(const std::filesystem::path& unitDir) const;
  // True when the service is loaded (already or now).
  bool loadDaemon(std::wstring& error);
  void unloadDaemon();
  void uninstallPlugin(const std::vector<std::wstring>& driverPaths);

  // The service unit is in place (what a server peer needs before it registers).
  bool isInstalled() const;
  // Without a user service manager, starts the installed assistant when its socket does not
  // answer and waits for it; true when the service answers.
  bool startOnDemand();
  bool serviceReachable() const;

  // The v4l2loopback devices labelled kLoopbackLabel, by their names ("video10"), in order.
  std::vector<std::string> loopbackDevices() const;
  // Writes the listener's unit and starts an instance on each such device (nothing without one);
  // false when the unit cannot be written or an instance cannot be started.
  bool installLoopbackListeners();
  std::filesystem::path loopbackUnitPath() const;

  // The unit texts (tests compare them).
  std::string socketUnitText() const;
  // Empty when the listener's path cannot be put in a unit file.
  std::string loopbackUnitText() const;
  // Empty when the program path cannot be put in a unit file (control characters).
  std::string serviceUnitText() const;

  static int runCommand(const std::vector<std::string>& argv);
  static bool startDetached(const std::vector<std::string>& argv);

  static bool fileExists(const std::wstring& path);
  static bool makePath(const std::string& path);
  // Removes a file, or a folder with everything in it; a symbolic link is removed, never followed.
  static bool removeFile(const std::string& path);

private:
  bool copyBundle(const std::filesystem::path& source, const std::filesystem::path& destination);
  bool startAssistant();

  InstallLayout layout_;
  CommandRunner runner_;
  DetachedStarter starter_;
};

// Narrow form of a wide path (UTF-8).
std::string narrowPath(const std::wstring& path);

}  // namespace Zorvid
