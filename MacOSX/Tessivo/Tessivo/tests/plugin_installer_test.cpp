// Installation into a private home: bundle tree, unit files, the commands run, uninstallation.
#include <sys/stat.h>

#include "VirtualCamera/PluginInstaller.h"
#include "app_fixture.h"

namespace {

using namespace app_test;
using Zorvid::InstallLayout;
using Zorvid::PluginInstaller;
using Argv = std::vector<std::string>;

constexpr char kService[] = "com.velmorainc.cmio.Zorvid.Assistant";

// Records every command; answers "is-active" with `activeStatus` and everything else with 0.
struct Recorder {
  std::vector<Argv> commands;
  std::vector<Argv> starts;
  int activeStatus = 3;
  bool startResult = true;
  PluginInstaller::CommandRunner runner() {
    return [this](const Argv& argv) {
      commands.push_back(argv);
      for (const auto& a : argv)
        if (a == "is-active") return activeStatus;
      return 0;
    };
  }
  PluginInstaller::DetachedStarter starter() {
    return [this](const Argv& argv) {
      starts.push_back(argv);
      return startResult;
    };
  }
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void makeBundle(const fs::path& folder, bool withAssistant = true, const std::string& marker = "") {
  const fs::path b = folder / "TessivoKit.plugin/Contents";
  fs::create_directories(b / "MacOS");
  fs::create_directories(b / "Resources");
  std::ofstream(b / "MacOS/TessivoKit") << "exe";
  if (withAssistant) std::ofstream(b / "Resources/TessivoKitAssistant") << "assistant";
  if (!marker.empty()) std::ofstream(b / "Resources/marker") << marker;
}

std::wstring wide(const fs::path& p) {
  const std::string s = p.string();
  return std::wstring(s.begin(), s.end());
}

class PluginInstallerTest : public AppFixture {
protected:
  InstallLayout layout(bool manager) {
    InstallLayout l;
    l.pluginDir = home() / ".local/lib/tessivo";
    l.unitDir = unitDir();
    l.serviceName = kService;
    l.userServiceManager = manager;
    return l;
  }
  Recorder rec;
};

TEST_F(PluginInstallerTest, InstallsBundleAndUnitsWithoutShell) {
  PluginInstaller installer(layout(true), rec.runner(), rec.starter());
  std::wstring error;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error)) << std::string(error.begin(), error.end());
  EXPECT_TRUE(error.empty());

  // The bundle tree, programs executable.
  for (const char* program : {"Contents/MacOS/TessivoKit", "Contents/Resources/TessivoKitAssistant"}) {
    struct stat st {};
    ASSERT_EQ(::stat((installedBundle() / program).c_str(), &st), 0) << program;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
  }
  // Both units, nothing half-written left beside them.
  EXPECT_EQ(readAll(unitDir() / (std::string(kService) + ".socket")),
            "[Unit]\nDescription=Tessivo virtual camera assistant socket\n\n[Socket]\n"
            "ListenSequentialPacket=%t/zorvid/com.velmorainc.cmio.Zorvid.Assistant\nSocketMode=0600\n"
            "DirectoryMode=0700\n\n[Install]\nWantedBy=sockets.target\n");
  EXPECT_EQ(readAll(unitDir() / (std::string(kService) + ".service")),
            "[Unit]\nDescription=Tessivo virtual camera assistant\nRequires=com.velmorainc.cmio.Zorvid.Assistant.socket\n\n"
            "[Service]\nExecStart=\"" + installedAssistant().string() + "\" --timeout 300.0\n");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(unitDir())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);

  const std::vector<Argv> expected = {
      {"systemctl", "--user", "--quiet", "is-active", std::string(kService) + ".socket"},
      {"systemctl", "--user", "daemon-reload"},
      {"systemctl", "--user", "enable", "--now", std::string(kService) + ".socket"},
  };
  EXPECT_EQ(rec.commands, expected);
  EXPECT_TRUE(rec.starts.empty());
  for (const auto& argv : rec.commands) {
    for (const char* shell : {"sh", "bash", "osascript", "sudo"}) EXPECT_NE(argv[0], shell);
    for (const auto& a : argv) EXPECT_NE(a, "-c");
  }

  // Installed and loaded: the next check only asks.
  rec.commands.clear();
  rec.activeStatus = 0;
  EXPECT_TRUE(installer.checkDaemon({bundleFolder()}, error));
  ASSERT_EQ(rec.commands.size(), 1u);
  EXPECT_EQ(rec.commands[0][3], "is-active");
}

TEST_F(PluginInstallerTest, DriverPathChoice) {
  const fs::path a = root_ / "a", b = root_ / "b b'q", incomplete = root_ / "c";
  makeBundle(a, true, "A");
  makeBundle(b, true, "B");
  makeBundle(incomplete, false);
  PluginInstaller installer(layout(true), rec.runner(), rec.starter());
  std::wstring error;

  // Nothing to install from.
  EXPECT_FALSE(installer.checkDaemon({}, error));
  EXPECT_EQ(error, L"Driver not found");
  EXPECT_FALSE(fs::exists(home() / ".local"));
  EXPECT_TRUE(rec.commands.empty());

  // The later path wins; one whose bundle lacks the assistant is skipped. The path holds a blank
  // and a single quote, which reach no shell.
  EXPECT_EQ(installer.locateDriverPath({wide(a), wide(b), wide(incomplete)}), wide(b / "TessivoKit.plugin"));
  EXPECT_EQ(installer.locateDriverPath({wide(b), wide(a) + L"/"}), wide(a / "TessivoKit.plugin"));
  error.clear();
  ASSERT_TRUE(installer.checkDaemon({wide(a), wide(b), wide(incomplete)}, error));
  EXPECT_EQ(readAll(installedBundle() / "Contents/Resources/marker"), "B");
}

TEST_F(PluginInstallerTest, ExistingBundleGetsUnitsOnly) {
  makeBundle(home() / ".local/lib/tessivo", true, "old");
  PluginInstaller installer(layout(true), rec.runner(), rec.starter());
  std::wstring error;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error));
  EXPECT_EQ(readAll(installedBundle() / "Contents/Resources/marker"), "old");
  EXPECT_TRUE(fs::exists(unitDir() / (std::string(kService) + ".service")));
}

TEST_F(PluginInstallerTest, UnitFileQuotesTheProgramPath) {
  struct Case {
    std::string homeName;
    std::string quoted;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"plain", "\"%H/.local/lib/tessivo/TessivoKit.plugin/Contents/Resources/TessivoKitAssistant\""},
      {"a b\"c", "\"%H/.local/lib/tessivo/TessivoKit.plugin/Contents/Resources/TessivoKitAssistant\""},
      {"p%h$x\\y", "\"%H/.local/lib/tessivo/TessivoKit.plugin/Contents/Resources/TessivoKitAssistant\""},
      {"new\nline", ""},
  };
  for (const auto& c : cases) {
    InstallLayout l = layout(true);
    const fs::path h = root_ / c.homeName;
    l.pluginDir = h / ".local/lib/tessivo";
    PluginInstaller installer(l, rec.runner(), rec.starter());
    const std::string text = installer.serviceUnitText();
    if (c.quoted.empty()) {
      EXPECT_TRUE(text.empty()) << c.homeName;
      fs::create_directories(unitDir());
      EXPECT_FALSE(installer.createDaemonPlist(unitDir()));
      continue;
    }
    std::string escapedHome;
    for (char ch : h.string()) {
      if (ch == '"' || ch == '\\') escapedHome += '\\';
      if (ch == '%' || ch == '$') escapedHome += ch;
      escapedHome += ch;
    }
    std::string expected = c.quoted;
    expected.replace(expected.find("%H"), 2, escapedHome);
    EXPECT_NE(text.find("ExecStart=" + expected + " --timeout 300.0\n"), std::string::npos) << text;
    // One line per setting: the path adds none.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << c.homeName;
  }
}

TEST_F(PluginInstallerTest, UnitWriteFailureIsReported) {
  // The unit folder is a file: neither the folder nor the units can be made.
  fs::create_directories(unitDir().parent_path());
  std::ofstream(unitDir()) << "x";
  PluginInstaller installer(layout(true), rec.runner(), rec.starter());
  std::wstring error;
  EXPECT_FALSE(installer.checkDaemon({bundleFolder()}, error));
  EXPECT_EQ(error, L"Can't create daemon path");
}

TEST_F(PluginInstallerTest, DirectStartWithoutServiceManager) {
  PluginInstaller installer(layout(false), rec.runner(), rec.starter());
  rec.startResult = false;
  std::wstring error;
  EXPECT_FALSE(installer.checkDaemon({bundleFolder()}, error));
  EXPECT_EQ(error, L"Can't launch daemon");
  ASSERT_EQ(rec.starts.size(), 1u);
  EXPECT_EQ(rec.starts[0], (Argv{installedAssistant().string(), "--timeout", "300.0"}));
  EXPECT_TRUE(rec.commands.empty());

  // Units gone: the service cannot be loaded.
  fs::remove_all(unitDir());
  error.clear();
  EXPECT_FALSE(installer.loadDaemon(error));
  EXPECT_EQ(error, L"Daemon plist does not exists");
}

TEST_F(PluginInstallerTest, DirectStartRunsTheRealAssistant) {
  PluginInstaller installer(layout(false));
  std::wstring error;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error)) << std::string(error.begin(), error.end());
  EXPECT_TRUE(installer.serviceReachable());
  EXPECT_EQ(assistantPids().size(), 1u);
  // Already running: nothing more is started, and a second instance would be refused anyway.
  EXPECT_TRUE(installer.loadDaemon(error));
  EXPECT_EQ(assistantPids().size(), 1u);
}

TEST_F(PluginInstallerTest, UninstallRemovesUnitsAndBundleOnly) {
  PluginInstaller installer(layout(true), rec.runner(), rec.starter());
  std::wstring error;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error));
  // A link inside the installed bundle must not lead the removal elsewhere.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "keep";
  fs::create_directory_symlink(outside, installedBundle() / "Contents/link");

  rec.commands.clear();
  installer.uninstallPlugin({bundleFolder()});
  EXPECT_FALSE(fs::exists(installedBundle()));
  EXPECT_FALSE(fs::exists(unitDir() / (std::string(kService) + ".service")));
  EXPECT_FALSE(fs::exists(unitDir() / (std::string(kService) + ".socket")));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  const std::vector<Argv> expected = {
      {"systemctl", "--user", "disable", "--now", std::string(kService) + ".socket"},
      {"systemctl", "--user", "stop", std::string(kService) + ".service"},
      {"systemctl", "--user", "daemon-reload"},
  };
  EXPECT_EQ(rec.commands, expected);
}

// A fake sysfs: one folder per video device with its label and, for v4l2loopback, its openers limit.
void makeVideoDevice(const fs::path& sysfs, const std::string& name, const std::string& label, bool loopback) {
  const fs::path d = sysfs / "class/video4linux" / name;
  fs::create_directories(d);
  std::ofstream(d / "name") << label;
  if (loopback) std::ofstream(d / "max_openers") << "10\n";
}

TEST_F(PluginInstallerTest, LoopbackDevicesAreTheTessivoLabelledV4l2LoopbackOnes) {
  struct Device {
    std::string name, label;
    bool loopback;
  };
  struct Case {
    const char* what;
    std::vector<Device> devices;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no video devices at all", {}, {}},
      {"labelled, in number order",
       {{"video10", "Tessivo\n", true}, {"video2", "Tessivo\n", true}, {"video9", "Tessivo", true}},
       {"video2", "video9", "video10"}},
      {"another program's loopback device", {{"video3", "OBS Virtual Camera\n", true}}, {}},
      {"a real camera that happens to carry the label", {{"video0", "Tessivo\n", false}}, {}},
      {"a label that only starts like ours", {{"video4", "Tessivo 2\n", true}, {"video5", "tessivo\n", true}}, {}},
      {"not a video node", {{"vbi0", "Tessivo\n", true}, {"video", "Tessivo\n", true}, {"video1x", "Tessivo\n", true}}, {}},
  };
  for (const auto& c : cases) {
    const fs::path sysfs = root_ / "sys" / std::to_string(&c - cases.data());
    fs::create_directories(sysfs);
    for (const auto& d : c.devices) makeVideoDevice(sysfs, d.name, d.label, d.loopback);
    InstallLayout l = layout(true);
    l.sysfsRoot = sysfs;
    EXPECT_EQ(PluginInstaller(l, rec.runner(), rec.starter()).loopbackDevices(), c.expected) << c.what;
  }
}

TEST_F(PluginInstallerTest, ListenerUnitStartsOnEachLoopbackDeviceAndGoesWithTheBundle) {
  const fs::path sysfs = root_ / "sys";
  makeVideoDevice(sysfs, "video10", "Tessivo\n", true);
  makeVideoDevice(sysfs, "video3", "OBS Virtual Camera\n", true);
  makeVideoDevice(sysfs, "video2", "Tessivo\n", true);
  InstallLayout l = layout(true);
  l.sysfsRoot = sysfs;
  PluginInstaller installer(l, rec.runner(), rec.starter());
  std::wstring error;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error));

  const fs::path listener = installedBundle() / "Contents/MacOS/TessivoKit";
  EXPECT_EQ(readAll(unitDir() / "tessivo-loopback@.service"),
            "[Unit]\nDescription=Tessivo camera for other programs on /dev/%i\n"
            "Wants=com.velmorainc.cmio.Zorvid.Assistant.socket\nAfter=com.velmorainc.cmio.Zorvid.Assistant.socket\n\n"
            "[Service]\nExecStart=\"" + listener.string() + "\" --device first --sink v4l2-on-demand:/dev/%i\n"
            "Restart=on-failure\nRestartSec=10\nRestartPreventExitStatus=2\n\n[Install]\nWantedBy=default.target\n");
  const std::vector<Argv> expected = {
      {"systemctl", "--user", "--quiet", "is-active", std::string(kService) + ".socket"},
      {"systemctl", "--user", "daemon-reload"},
      {"systemctl", "--user", "enable", "--now", std::string(kService) + ".socket"},
      {"systemctl", "--user", "daemon-reload"},
      {"systemctl", "--user", "--quiet", "is-active", "tessivo-loopback@video2.service"},
      {"systemctl", "--user", "enable", "--now", "tessivo-loopback@video2.service"},
      {"systemctl", "--user", "--quiet", "is-active", "tessivo-loopback@video10.service"},
      {"systemctl", "--user", "enable", "--now", "tessivo-loopback@video10.service"},
  };
  EXPECT_EQ(rec.commands, expected);

  // Everything running: the next check only asks.
  rec.commands.clear();
  rec.activeStatus = 0;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error));
  const std::vector<Argv> asked = {
      {"systemctl", "--user", "--quiet", "is-active", std::string(kService) + ".socket"},
      {"systemctl", "--user", "--quiet", "is-active", "tessivo-loopback@video2.service"},
      {"systemctl", "--user", "--quiet", "is-active", "tessivo-loopback@video10.service"},
  };
  EXPECT_EQ(rec.commands, asked);

  // Uninstalled: the enabled listeners stop before the bundle they run goes.
  fs::create_directories(unitDir() / "default.target.wants");
  fs::create_symlink(unitDir() / "tessivo-loopback@.service", unitDir() / "default.target.wants/tessivo-loopback@video2.service");
  rec.commands.clear();
  installer.uninstallPlugin({bundleFolder()});
  ASSERT_FALSE(rec.commands.empty());
  EXPECT_EQ(rec.commands.front(), (Argv{"systemctl", "--user", "disable", "--now", "tessivo-loopback@video2.service"}));
  EXPECT_FALSE(fs::exists(unitDir() / "tessivo-loopback@.service"));
  EXPECT_FALSE(fs::exists(installedBundle()));
}

TEST_F(PluginInstallerTest, NoListenerUnitWithoutALoopbackDeviceOrServiceManager) {
  const fs::path sysfs = root_ / "sys";
  makeVideoDevice(sysfs, "video3", "OBS Virtual Camera\n", true);
  InstallLayout l = layout(true);
  l.sysfsRoot = sysfs;
  {
    PluginInstaller installer(l, rec.runner(), rec.starter());
    std::wstring error;
    ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error));
    EXPECT_FALSE(fs::exists(unitDir() / "tessivo-loopback@.service"));
    for (const auto& argv : rec.commands)
      for (const auto& a : argv) EXPECT_EQ(a.find("tessivo-loopback"), std::string::npos);
  }
  // A device but no user service manager: the unit is there for later, nothing is started for it.
  makeVideoDevice(sysfs, "video10", "Tessivo\n", true);
  l.userServiceManager = false;
  rec.commands.clear();
  rec.starts.clear();
  PluginInstaller installer(l, rec.runner(), rec.starter());
  EXPECT_TRUE(installer.installLoopbackListeners());
  EXPECT_TRUE(fs::exists(unitDir() / "tessivo-loopback@.service"));
  EXPECT_TRUE(rec.commands.empty());
  EXPECT_TRUE(rec.starts.empty());
}

TEST_F(PluginInstallerTest, FileHelpers) {
  const fs::path deep = root_ / "x/y/z";
  EXPECT_TRUE(PluginInstaller::makePath(deep.string()));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(PluginInstaller::makePath(deep.string()));
  std::ofstream(root_ / "file") << "f";
  EXPECT_FALSE(PluginInstaller::makePath((root_ / "file/sub").string()));
  EXPECT_TRUE(PluginInstaller::fileExists(wide(root_ / "file")));
  EXPECT_FALSE(PluginInstaller::fileExists(wide(root_ / "none")));
  EXPECT_FALSE(PluginInstaller::removeFile(""));
  EXPECT_FALSE(PluginInstaller::removeFile((root_ / "none").string()));
  EXPECT_TRUE(PluginInstaller::removeFile((root_ / "x").string()));
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_EQ(PluginInstaller::runCommand({"true"}), 0);
  EXPECT_EQ(PluginInstaller::runCommand({"false"}), 1);
  EXPECT_EQ(PluginInstaller::runCommand({"/nonexistent/program"}), -1);
  EXPECT_EQ(PluginInstaller::runCommand({}), -1);
}

}  // namespace
