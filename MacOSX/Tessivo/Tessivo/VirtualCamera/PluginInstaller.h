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
  // The desktop application the assistant starts for a program that reads the camera; empty:
  // unknown, whatever the installation names stays.
  std::filesystem::path applicationPath;

  // ~/.local/lib/tessivo, $XDG_CONFIG_HOME/systemd/user, whether
  // $XDG_RUNTIME_DIR/systemd/private exists, /sys, and the running program when it is the
  // application, else the application beside it.
  static InstallLayout forCurrentUser();
};

class PluginInstaller {
public:
  static constexpr const char* kBundleName = "TessivoKit.plugin";
  static constexpr const char* kBundleExecutable = "/Contents/MacOS/TessivoKit";
  static constexpr const char* kAssistantProgram = "/Contents/Resources/TessivoKitAssistant";
  // The card label (modprobe's card_label) of the v4l2loopback devices our listener feeds.
  static constexpr const char* kLoopbackLabel = "Tessivo";
  // What loads such a device (once, with administrator rights).
  static constexpr const char* kLoadLoopbackCommand =
      "sudo modprobe v4l2loopback devices=1 video_nr=10 card_label=\"Tessivo\" exclusive_caps=1";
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
  // Beside the installed assistant: a link to the application, which is where the assistant
  // looks for it.
  std::filesystem::path applicationLinkPath() const;

  // The last driver path (searched from the end) holding a complete bundle; empty if none.
  std::wstring locateDriverPath(const std::vector<std::wstring>& driverPaths) const;
  // Installs what is missing, brings what an earlier version installed up to date, makes sure
  // the service can start and matches the listener units with the devices; errors go to `error`.
  bool checkDaemon(const std::vector<std::wstring>& driverPaths, std::wstring& error);
  // At each start of a program that publishes the camera: an installation made earlier gets the
  // current unit texts and application link, and the listener units are matched with the
  // devices. Nothing is installed or started where nothing was installed; false then.
  bool refreshInstallation();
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
  // Matches the listener units with those devices: writes the listener's unit, starts an instance
  // on each device that has none running, and stops and disables the enabled instances whose
  // device is gone. False when the listener is not installed, the unit cannot be written or an
  // instance cannot be started or stopped. The devices found go to `devices` when given.
  bool installLoopbackListeners(std::vector<std::string>* devices = nullptr);
  std::filesystem::path loopbackUnitPath() const;
  // The listener instances enabled in the user's units ("tessivo-loopback@video10.service").
  std::vector<std::string> enabledLoopbackListeners() const;

  // The unit texts (tests compare them).
  std::string socketUnitText() const;
  // Empty when the listener's path cannot be put in a unit file.
  std::string loopbackUnitText() const;
  // Empty when the program path cannot be put in a unit file (control characters).
  std::string serviceUnitText() const;
  // The lines that start `folder` + `program` (a path inside it, from "/") with `arguments`
  // (already in unit syntax). systemd takes any path as a working folder but refuses an
  // executable path holding a quote, an apostrophe or a backslash: such a program is started
  // from its folder by /usr/bin/env. Empty when a path holds a control character.
  static std::string execLines(const std::filesystem::path& folder, const std::string& program,
                               const std::string& arguments);

  static int runCommand(const std::vector<std::string>& argv);
  static bool startDetached(const std::vector<std::string>& argv);

  static bool fileExists(const std::wstring& path);
  static bool makePath(const std::string& path);
  // Removes a file, or a folder with everything in it; a symbolic link is removed, never followed.
  static bool removeFile(const std::string& path);

private:
  bool copyBundle(const std::filesystem::path& source, const std::filesystem::path& destination);
  bool startAssistant();
  // Writes both units when missing or unlike the current texts; `changed` tells whether it did.
  bool writeDaemonUnits(std::wstring& error, bool* changed);
  // Points the application link at layout().applicationPath when that is known and differs.
  void linkApplication();
  bool matchLoopbackListeners(std::vector<std::string>* devices);

  InstallLayout layout_;
  CommandRunner runner_;
  DetachedStarter starter_;
  // The units were rewritten: a manager that runs them reads them again.
  bool reloadPending_ = false;
};

// Narrow form of a wide path (UTF-8).
std::string narrowPath(const std::wstring& path);

}  // namespace Zorvid
