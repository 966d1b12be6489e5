// Installation into a private home: bundle tree, unit files, the commands run, uninstallation,
// the listener units following the loopback devices, and where the application is.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "VirtualCamera/PluginInstaller.h"
#include "app_fixture.h"

namespace {

using namespace app_test;
using Zorvid::InstallLayout;
using Zorvid::PluginInstaller;
using Argv = std::vector<std::string>;

// The stem of both unit names and also the socket's name in the runtime folder. The expected unit
// texts below spell it out instead of using this constant, so a change here has to be made there
// too.
constexpr char kService[] = "com.velmorainc.cmio.Zorvid.Assistant";

// Records every command; answers "is-active" with `activeStatus` and everything else with 0.
struct Recorder {
  std::vector<Argv> commands;
  std::vector<Argv> starts;
  // systemctl answers is-active with 3 for a unit that is not running. A test sets 0 to play a
  // running one.
  int activeStatus = 3;
  bool startResult = true;
  // The returned function keeps a pointer to this recorder and reads activeStatus at each call, so
  // a test can change the answer between two calls on the same installer.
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

// Stream buffer iterators keep blanks and line ends, which the exact unit comparisons need. A file
// that cannot be opened reads as an empty string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The marker's text tells afterwards which source bundle was copied. Without the assistant the
// bundle counts as incomplete and the installer must pass it over.
void makeBundle(const fs::path& folder, bool withAssistant = true, const std::string& marker = "") {
  const fs::path b = folder / "TessivoKit.plugin/Contents";
  fs::create_directories(b / "MacOS");
  fs::create_directories(b / "Resources");
  std::ofstream(b / "MacOS/TessivoKit") << "exe";
  if (withAssistant) std::ofstream(b / "Resources/TessivoKitAssistant") << "assistant";
  if (!marker.empty()) std::ofstream(b / "Resources/marker") << marker;
}

std::wstring wide(const fs::path& p) {
  // Widens byte by byte, which is right for ASCII; the fixture's folders and the names used here
  // keep to it.
  const std::string s = p.string();
  return std::wstring(s.begin(), s.end());
}

// A fake sysfs: one folder per video device with its label and, for v4l2loopback, its openers limit.
void makeVideoDevice(const fs::path& sysfs, const std::string& name, const std::string& label, bool loopback) {
  const fs::path d = sysfs / "class/video4linux" / name;
  fs::create_directories(d);
  std::ofstream(d / "name") << label;
  // The presence of this file is what separates a loopback device from a real camera with the same
  // label.
  if (loopback) std::ofstream(d / "max_openers") << "10\n";
}

class PluginInstallerTest : public AppFixture {
protected:
  // The flag chooses how the assistant is run: through systemctl commands, seen in rec.commands,
  // or by direct start, seen in rec.starts.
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
    // The mode is read from the installed copy, not the source, so a copy that lost the execute
    // bit fails here.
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
  // Counts regular files of any name, so a temporary file left from writing a unit would make this
  // 3.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(unitDir())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);

  // The order matters: the question comes first, then the manager rereads its files, because
  // enable must see the units just written. --now also starts the socket in this session.
  const std::vector<Argv> expected = {
      {"systemctl", "--user", "--quiet", "is-active", std::string(kService) + ".socket"},
      {"systemctl", "--user", "daemon-reload"},
      {"systemctl", "--user", "enable", "--now", std::string(kService) + ".socket"},
  };
  EXPECT_EQ(rec.commands, expected);
  EXPECT_TRUE(rec.starts.empty());
  // No argument vector may go through a shell or ask for higher rights; paths with blanks or
  // quotes are then passed on unchanged.
  for (const auto& argv : rec.commands) {
    for (const char* shell : {"sh", "bash", "osascript", "sudo"}) EXPECT_NE(argv[0], shell);
    for (const auto& a : argv) EXPECT_NE(a, "-c");
  }

  // Installed and loaded: the next check only asks.
  rec.commands.clear();
  // Now is-active succeeds. With the bundle in place and the unit texts unchanged, neither a
  // reload nor an enable may follow.
  rec.activeStatus = 0;
  EXPECT_TRUE(installer.checkDaemon({bundleFolder()}, error));
  ASSERT_EQ(rec.commands.size(), 1u);
  EXPECT_EQ(rec.commands[0][3], "is-active");
}

TEST_F(PluginInstallerTest, DriverPathChoice) {
  // The last of the three will lack its assistant; the second has a name that would break a
  // command line built as text.
  const fs::path a = root_ / "a", b = root_ / "b b'q", incomplete = root_ / "c";
  makeBundle(a, true, "A");
  makeBundle(b, true, "B");
  makeBundle(incomplete, false);
  PluginInstaller installer(layout(true), rec.runner(), rec.starter());
  std::wstring error;

  // Nothing to install from.
  EXPECT_FALSE(installer.checkDaemon({}, error));
  EXPECT_EQ(error, L"Driver not found");
  // A failed search must come before any writing: no folder is made and no command is run.
  EXPECT_FALSE(fs::exists(home() / ".local"));
  EXPECT_TRUE(rec.commands.empty());

  // The later path wins; one whose bundle lacks the assistant is skipped. The path holds a blank
  // and a single quote, which reach no shell.
  EXPECT_EQ(installer.locateDriverPath({wide(a), wide(b), wide(incomplete)}), wide(b / "TessivoKit.plugin"));
  // With the order turned round the other bundle wins, so position decides and not the name. The
  // slash added at the end must not show up doubled in the result.
  EXPECT_EQ(installer.locateDriverPath({wide(b), wide(a) + L"/"}), wide(a / "TessivoKit.plugin"));
  error.clear();
  ASSERT_TRUE(installer.checkDaemon({wide(a), wide(b), wide(incomplete)}, error));
  // The marker confirms that the bundle chosen by locateDriverPath is also the one checkDaemon
  // copied.
  EXPECT_EQ(readAll(installedBundle() / "Contents/Resources/marker"), "B");
}

TEST_F(PluginInstallerTest, ExistingBundleGetsUnitsOnly) {
  makeBundle(home() / ".local/lib/tessivo", true, "old");
  PluginInstaller installer(layout(true), rec.runner(), rec.starter());
  std::wstring error;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error));
  // The marker of the existing bundle survives although the driver path offers another one:
  // checkDaemon copies a bundle only where none is installed, while the units are written either
  // way.
  EXPECT_EQ(readAll(installedBundle() / "Contents/Resources/marker"), "old");
  EXPECT_TRUE(fs::exists(unitDir() / (std::string(kService) + ".service")));
}

// How a program path becomes unit lines. The executable gets specifiers but no variables, and
// systemd refuses one holding a quote, an apostrophe or a backslash however it is escaped: such a
// program starts from its folder (which systemd reads unquoted) through /usr/bin/env.
TEST(UnitExecLines, EveryHomePathGetsSystemdsOwnQuoting) {
  // The arguments are appended as they are, so %i stays a specifier for systemd to fill in, while
  // a percent sign in the folder must be doubled.
  const std::string program = "/Contents/MacOS/TessivoKit", args = " --sink v4l2-on-demand:/dev/%i";
  struct Case {
    std::string folder;
    std::string expected;  // empty: refused
  };
  // In "/home/a b/p%h$x" the blank is covered by the quotes, %h becomes %%h so systemd does not
  // expand it, and $ stays single. A quote, apostrophe or backslash moves the folder to
  // WorkingDirectory, unquoted but still with %%. Line breaks, tabs and the delete character are
  // refused with an empty result.
  const std::vector<Case> cases = {
      {"/home/ann/.local/lib/tessivo/TessivoKit.plugin",
       "ExecStart=\"/home/ann/.local/lib/tessivo/TessivoKit.plugin/Contents/MacOS/TessivoKit\"" + args + "\n"},
      {"/home/a b/p%h$x/T.plugin", "ExecStart=\"/home/a b/p%%h$x/T.plugin/Contents/MacOS/TessivoKit\"" + args + "\n"},
      {"/home/q\"u/T.plugin",
       "WorkingDirectory=/home/q\"u/T.plugin\nExecStart=/usr/bin/env \"./Contents/MacOS/TessivoKit\"" + args + "\n"},
      {"/home/back\\slash/T.plugin",
       "WorkingDirectory=/home/back\\slash/T.plugin\nExecStart=/usr/bin/env \"./Contents/MacOS/TessivoKit\"" + args + "\n"},
      {"/home/it's/T.plugin",
       "WorkingDirectory=/home/it's/T.plugin\nExecStart=/usr/bin/env \"./Contents/MacOS/TessivoKit\"" + args + "\n"},
      {"/home/$ \" \\ ' %p;#x=y/T.plugin",
       "WorkingDirectory=/home/$ \" \\ ' %%p;#x=y/T.plugin\nExecStart=/usr/bin/env \"./Contents/MacOS/TessivoKit\"" + args + "\n"},
      {"/home/new\nline/T.plugin", ""},
      {"/home/tab\there/T.plugin", ""},
      {"/home/del\x7f/T.plugin", ""},
      // systemd strips a working folder's blanks at the end and joins a line that ends in "\".
      {"/home/q\"u/ends ", ""},
      {"/home/q\"u/ends\\", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PluginInstaller::execLines(c.folder, program, args), c.expected) << c.folder;
  // The program part is ours; it must be a path from the folder.
  EXPECT_EQ(PluginInstaller::execLines("/home/ann", "Contents/x", ""), "");
}

TEST_F(PluginInstallerTest, UnitTextsHoldOneSettingALineForAnyHome) {
  // One name for each outcome: a direct ExecStart, two that need the working folder form, and one
  // that cannot be written into a unit at all.
  for (const std::string homeName : {"plain", "a b\"c", "p%h$x\\y'z", "new\nline"}) {
    InstallLayout l = layout(true);
    l.pluginDir = root_ / homeName / ".local/lib/tessivo";
    PluginInstaller installer(l, rec.runner(), rec.starter());
    const std::string service = installer.serviceUnitText(), listener = installer.loopbackUnitText();
    if (homeName.find('\n') != std::string::npos) {
      EXPECT_TRUE(service.empty());
      EXPECT_TRUE(listener.empty());
      // The folder exists, so createDaemonPlist can fail here only because of the home's name.
      fs::create_directories(unitDir());
      EXPECT_FALSE(installer.createDaemonPlist(unitDir()));
      continue;
    }
    const fs::path bundle = l.pluginDir / "TessivoKit.plugin";
    // The bundle folder and program go through execLines again, which ties both unit texts to the
    // quoting rules tested above.
    EXPECT_NE(service.find(PluginInstaller::execLines(bundle, "/Contents/Resources/TessivoKitAssistant", " --timeout 300.0")),
              std::string::npos)
        << service;
    EXPECT_NE(listener.find(PluginInstaller::execLines(bundle, "/Contents/MacOS/TessivoKit",
                                                       " --device first --sink v4l2-on-demand:/dev/%i")),
              std::string::npos)
        << listener;
    const bool direct = homeName.find_first_of("\"'\\") == std::string::npos;
    // The service text has six lines: [Unit], Description, Requires, a blank one, [Service] and
    // ExecStart. The WorkingDirectory form adds a seventh. Any more would mean that part of a path
    // had become a line of its own.
    EXPECT_EQ(std::count(service.begin(), service.end(), '\n'), direct ? 6 : 7) << homeName;
  }
}

// The units as written for homes with blanks, "$", "%", quotes, apostrophes and backslashes, read
// by systemd's own checker where it is installed.
TEST_F(PluginInstallerTest, UnitsPassSystemdVerify) {
  const fs::path analyze = "/usr/bin/systemd-analyze";
  // Skips instead of failing, so the suite also runs on machines without systemd.
  if (::access(analyze.c_str(), X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  const fs::path sysfs = root_ / "sys";
  // Without a labelled loopback device the installer writes no listener template, and there would
  // be nothing to copy and verify below.
  makeVideoDevice(sysfs, "video10", "Tessivo\n", true);
  for (const std::string homeName : {"plain", "a b $HOME %h", "q\"u \\o 't $x %i"}) {
    SCOPED_TRACE(homeName);
    InstallLayout l = layout(true);
    // The odd name is part of both the program path and the unit folder, so the checker meets it
    // in the unit text and in the file names.
    l.pluginDir = root_ / homeName / ".local/lib/tessivo";
    l.unitDir = root_ / homeName / "units";
    l.sysfsRoot = sysfs;
    PluginInstaller installer(l, rec.runner(), rec.starter());
    std::wstring error;
    ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error)) << std::string(error.begin(), error.end());
    // verify takes the instance's name from the file.
    fs::copy_file(installer.loopbackUnitPath(), l.unitDir / "tessivo-loopback@video10.service");
    const fs::path report = root_ / "verify.txt";
    std::vector<std::string> args = {analyze.string(), "verify", installer.socketUnitPath().string(),
                                     installer.serviceUnitPath().string(), (l.unitDir / "tessivo-loopback@video10.service").string()};
    // posix_spawn wants writable strings and a closing null. The pointers lead into args, which
    // therefore must not change before the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in the order they were added: standard output goes to the report first,
    // then standard error is joined to it. The other way round, errors would miss the file.
    // O_TRUNC empties the report of the previous home.
    posix_spawn_file_actions_addopen(&fa, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // The report is complete only once the checker has ended, so the wait comes before reading it.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string said = readAll(report);
    // Both parts are needed: a process ended by a signal has no exit status to compare.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    // No complaint of any kind, a missing program included: the paths are the installed ones.
    EXPECT_EQ(said, "") << readAll(installer.serviceUnitPath()) << readAll(installer.loopbackUnitPath());
  }
}

TEST_F(PluginInstallerTest, UnitWriteFailureIsReported) {
  // The unit folder is a file: neither the folder nor the units can be made.
  fs::create_directories(unitDir().parent_path());
  // A plain file takes the folder's name. The source bundle is good, so the failure comes from the
  // unit step.
  std::ofstream(unitDir()) << "x";
  PluginInstaller installer(layout(true), rec.runner(), rec.starter());
  std::wstring error;
  EXPECT_FALSE(installer.checkDaemon({bundleFolder()}, error));
  EXPECT_EQ(error, L"Can't create daemon path");
}

TEST_F(PluginInstallerTest, DirectStartWithoutServiceManager) {
  PluginInstaller installer(layout(false), rec.runner(), rec.starter());
  // The program is installed but the starter reports failure, which separates a failed launch from
  // a failed installation.
  rec.startResult = false;
  std::wstring error;
  EXPECT_FALSE(installer.checkDaemon({bundleFolder()}, error));
  EXPECT_EQ(error, L"Can't launch daemon");
  ASSERT_EQ(rec.starts.size(), 1u);
  // The same program and timeout as in the service unit, but as separate arguments, so no unit
  // quoting is applied.
  EXPECT_EQ(rec.starts[0], (Argv{installedAssistant().string(), "--timeout", "300.0"}));
  EXPECT_TRUE(rec.commands.empty());

  // Units gone: the service cannot be loaded.
  fs::remove_all(unitDir());
  error.clear();
  // Loading still asks for the unit files, although the direct start does not run through them.
  EXPECT_FALSE(installer.loadDaemon(error));
  EXPECT_EQ(error, L"Daemon plist does not exists");
}

TEST_F(PluginInstallerTest, DirectStartRunsTheRealAssistant) {
  // No runner or starter is passed, so the installer uses its own and a real process starts;
  // TearDown finds it by its path under root_ and kills it.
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
  // A removal that followed this link would delete outside/keep; it has to remove the link itself.
  fs::create_directory_symlink(outside, installedBundle() / "Contents/link");

  rec.commands.clear();
  installer.uninstallPlugin({bundleFolder()});
  EXPECT_FALSE(fs::exists(installedBundle()));
  EXPECT_FALSE(fs::exists(unitDir() / (std::string(kService) + ".service")));
  EXPECT_FALSE(fs::exists(unitDir() / (std::string(kService) + ".socket")));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  // The socket goes first: while it listens, a new connection could start the service again after
  // the stop. The reload comes last, when the unit files are gone.
  const std::vector<Argv> expected = {
      {"systemctl", "--user", "disable", "--now", std::string(kService) + ".socket"},
      {"systemctl", "--user", "stop", std::string(kService) + ".service"},
      {"systemctl", "--user", "daemon-reload"},
  };
  EXPECT_EQ(rec.commands, expected);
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
  // Numbers decide the order: as text, video10 would sort before video2. The label of video9 has
  // no line end and still matches, so a line end is optional, but beyond that the label must match
  // exactly, letter case included.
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
    // The case's index names its folder, for example sys/2 for the third, so devices of earlier
    // cases cannot leak into later ones.
    const fs::path sysfs = root_ / "sys" / std::to_string(&c - cases.data());
    // For the first case this stays empty, without even class/video4linux, and the result must be
    // an empty list rather than an error.
    fs::create_directories(sysfs);
    for (const auto& d : c.devices) makeVideoDevice(sysfs, d.name, d.label, d.loopback);
    InstallLayout l = layout(true);
    l.sysfsRoot = sysfs;
    EXPECT_EQ(PluginInstaller(l, rec.runner(), rec.starter()).loopbackDevices(), c.expected) << c.what;
  }
}

TEST_F(PluginInstallerTest, ListenerUnitStartsOnEachLoopbackDeviceAndGoesWithTheBundle) {
  const fs::path sysfs = root_ / "sys";
  // Made out of order and with a foreign device between them, so the expected commands show both
  // the sorting and the filter: video2, then video10, never video3.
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
  // Two reloads: one after the assistant's units were written, one after the template. Then each
  // device is asked about and, as is-active says no, enabled.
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
  // No reload among them, because the template's text has not changed.
  const std::vector<Argv> asked = {
      {"systemctl", "--user", "--quiet", "is-active", std::string(kService) + ".socket"},
      {"systemctl", "--user", "--quiet", "is-active", "tessivo-loopback@video2.service"},
      {"systemctl", "--user", "--quiet", "is-active", "tessivo-loopback@video10.service"},
  };
  EXPECT_EQ(rec.commands, asked);

  // Uninstalled: the enabled listeners stop before the bundle they run goes.
  fs::create_directories(unitDir() / "default.target.wants");
  // Stands for what systemctl enable would have made. Only video2 is linked, so uninstalling has
  // to find the running instances through these links.
  fs::create_symlink(unitDir() / "tessivo-loopback@.service", unitDir() / "default.target.wants/tessivo-loopback@video2.service");
  rec.commands.clear();
  installer.uninstallPlugin({bundleFolder()});
  ASSERT_FALSE(rec.commands.empty());
  // It must be the first command, since the listener runs a program out of the bundle that is
  // deleted later.
  EXPECT_EQ(rec.commands.front(), (Argv{"systemctl", "--user", "disable", "--now", "tessivo-loopback@video2.service"}));
  EXPECT_FALSE(fs::exists(unitDir() / "tessivo-loopback@.service"));
  EXPECT_FALSE(fs::exists(installedBundle()));
}

// The listener units follow the devices: a device loaded after the first start gets its unit at
// the next start, one loaded while the program runs gets it at once, and a gone one loses it.
TEST_F(PluginInstallerTest, ListenerUnitsFollowTheDevicesAtEachStartAndWhileRunning) {
  const fs::path sysfs = root_ / "sys";
  fs::create_directories(sysfs / "class/video4linux");
  InstallLayout l = layout(true);
  l.sysfsRoot = sysfs;
  // Picks the commands about listeners by their last argument. Reloads are kept as well, so an
  // unneeded one would show in the comparison.
  const auto listenerCommands = [&] {
    std::vector<Argv> out;
    for (const auto& argv : rec.commands)
      if (argv.back().rfind("tessivo-loopback@", 0) == 0 || argv.back() == "daemon-reload") out.push_back(argv);
    return out;
  };
  // What `systemctl enable` leaves behind, which the runner here does not do.
  const auto enabled = [&](const std::string& unit) {
    fs::create_directories(unitDir() / "default.target.wants");
    fs::create_symlink(unitDir() / "tessivo-loopback@.service", unitDir() / "default.target.wants" / unit);
  };
  {
    // First start, no module loaded: installed, no listener.
    PluginInstaller installer(l, rec.runner(), rec.starter());
    std::wstring error;
    // The installation succeeds without any device; the missing template alone shows that no
    // listener was prepared.
    ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error));
    EXPECT_FALSE(fs::exists(installer.loopbackUnitPath()));
  }
  // The module is loaded; the next start (whose own device exists already) matches the units.
  makeVideoDevice(sysfs, "video10", "Tessivo\n", true);
  rec.commands.clear();
  {
    PluginInstaller installer(l, rec.runner(), rec.starter());
    // Unlike checkDaemon, this does not ask about the assistant's socket; the recorded commands
    // concern the listener alone.
    EXPECT_TRUE(installer.refreshInstallation());
    EXPECT_TRUE(fs::exists(installer.loopbackUnitPath()));
    EXPECT_EQ(rec.commands, (std::vector<Argv>{
                                {"systemctl", "--user", "daemon-reload"},
                                {"systemctl", "--user", "--quiet", "is-active", "tessivo-loopback@video10.service"},
                                {"systemctl", "--user", "enable", "--now", "tessivo-loopback@video10.service"},
                            }));
    enabled("tessivo-loopback@video10.service");
  }
  // While running: video10 goes, video11 comes.
  fs::remove_all(sysfs / "class/video4linux/video10");
  makeVideoDevice(sysfs, "video11", "Tessivo\n", true);
  rec.commands.clear();
  PluginInstaller installer(l, rec.runner(), rec.starter());
  std::vector<std::string> devices;
  // The vector receives the devices found now. The listener of a gone device is disabled before a
  // new one is enabled, and the unchanged template needs no reload.
  EXPECT_TRUE(installer.installLoopbackListeners(&devices));
  EXPECT_EQ(devices, std::vector<std::string>{"video11"});
  EXPECT_EQ(listenerCommands(), (std::vector<Argv>{
                                    {"systemctl", "--user", "disable", "--now", "tessivo-loopback@video10.service"},
                                    {"systemctl", "--user", "--quiet", "is-active", "tessivo-loopback@video11.service"},
                                    {"systemctl", "--user", "enable", "--now", "tessivo-loopback@video11.service"},
                                }));
  // The recorder runs nothing, so the links are brought by hand to the state the real commands
  // would have left.
  fs::remove(unitDir() / "default.target.wants/tessivo-loopback@video10.service");
  enabled("tessivo-loopback@video11.service");

  // The module unloaded: the last listener stops; only our own instances are touched.
  enabled("tessivo-loopback@.service");
  // Neither an empty instance nor video1x names a video device, so both links must survive the
  // next call without a command.
  enabled("tessivo-loopback@video1x.service");
  fs::remove_all(sysfs / "class/video4linux/video11");
  rec.commands.clear();
  EXPECT_TRUE(installer.installLoopbackListeners(&devices));
  EXPECT_TRUE(devices.empty());
  // Compares all commands, not the filtered ones: one disable, and nothing for the two odd links.
  EXPECT_EQ(rec.commands, (std::vector<Argv>{{"systemctl", "--user", "disable", "--now", "tessivo-loopback@video11.service"}}));

  // A listener the manager cannot stop is reported.
  rec.commands.clear();
  // Every command fails here. The link of video11 is still in place, because the recorded disable
  // removed nothing, so there is one listener left to stop.
  PluginInstaller refusing(l, [&](const Argv& argv) {
    rec.commands.push_back(argv);
    return 1;
  });
  EXPECT_FALSE(refusing.installLoopbackListeners());
  EXPECT_EQ(rec.commands.size(), 1u);
}

TEST_F(PluginInstallerTest, NothingIsSetUpAtAStartBeforeTheFirstInstallation) {
  const fs::path sysfs = root_ / "sys";
  // The device is ready, so the missing installation is the only reason for doing nothing.
  makeVideoDevice(sysfs, "video10", "Tessivo\n", true);
  InstallLayout l = layout(true);
  l.sysfsRoot = sysfs;
  PluginInstaller installer(l, rec.runner(), rec.starter());
  // False says that nothing is installed, and the call must not install on its own; that is left
  // to checkDaemon.
  EXPECT_FALSE(installer.refreshInstallation());
  // Without the listener's program no unit would ever start.
  EXPECT_FALSE(installer.installLoopbackListeners());
  EXPECT_FALSE(fs::exists(home() / ".local"));
  EXPECT_FALSE(fs::exists(installer.loopbackUnitPath()));
  EXPECT_TRUE(rec.commands.empty());
}

// An earlier version's units (the executable quoted the old way) are rewritten at the next start
// and the manager reads them again.
TEST_F(PluginInstallerTest, UnitsOfAnEarlierVersionAreRewrittenAtTheNextStart) {
  PluginInstaller installer(layout(true), rec.runner(), rec.starter());
  std::wstring error;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error));
  // Taken from a fresh installation, so the test follows later changes of the unit text by itself.
  const std::string current = readAll(installer.serviceUnitPath());
  std::ofstream(installer.serviceUnitPath()) << "[Service]\nExecStart=\"/old/$$path\" --timeout 300.0\n";
  rec.commands.clear();
  rec.activeStatus = 0;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error));
  EXPECT_EQ(readAll(installer.serviceUnitPath()), current);
  // The socket counts as running, so there is no enable; the rewritten file alone causes the
  // reload.
  EXPECT_EQ(rec.commands, (std::vector<Argv>{{"systemctl", "--user", "--quiet", "is-active", std::string(kService) + ".socket"},
                                             {"systemctl", "--user", "daemon-reload"}}));
  std::ofstream(installer.serviceUnitPath()) << "old";
  rec.commands.clear();
  // The refresh repairs the unit too, without asking for the socket's state first.
  EXPECT_TRUE(installer.refreshInstallation());
  EXPECT_EQ(readAll(installer.serviceUnitPath()), current);
  EXPECT_EQ(rec.commands, (std::vector<Argv>{{"systemctl", "--user", "daemon-reload"}}));
}

// Beside the installed assistant, a link to the application, kept pointing at where it is now.
TEST_F(PluginInstallerTest, TheAssistantIsToldWhereTheApplicationIs) {
  // The folders hold a blank, which a link target takes as it is, without quoting.
  const fs::path first = root_ / "opt one/bin/Tessivo", moved = root_ / "opt two/bin/Tessivo";
  for (const auto& app : {first, moved}) {
    fs::create_directories(app.parent_path());
    std::ofstream(app) << "app";
    fs::permissions(app, fs::perms::owner_all);
  }
  InstallLayout l = layout(true);
  l.applicationPath = first;
  PluginInstaller installer(l, rec.runner(), rec.starter());
  std::wstring error;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error));
  const fs::path link = installedBundle() / "Contents/Resources/Tessivo";
  EXPECT_EQ(installer.applicationLinkPath(), link);
  ASSERT_TRUE(fs::is_symlink(link));
  // Compares the stored target itself, so a link that led to the same file by another path would
  // not pass.
  EXPECT_EQ(fs::read_symlink(link), first);

  l.applicationPath = moved;
  // A new installer with the changed layout plays the next start from the new place; the existing
  // link has to be replaced, not kept.
  EXPECT_TRUE(PluginInstaller(l, rec.runner(), rec.starter()).refreshInstallation());
  EXPECT_EQ(fs::read_symlink(link), moved);
  // A program that does not know where the application is leaves the link alone.
  l.applicationPath.clear();
  EXPECT_TRUE(PluginInstaller(l, rec.runner(), rec.starter()).refreshInstallation());
  EXPECT_EQ(fs::read_symlink(link), moved);
  size_t leftovers = 0;
  // Adds 1 for each name containing ".tmp-", so a temporary entry left behind while the link was
  // replaced is noticed.
  for (const auto& e : fs::directory_iterator(link.parent_path())) leftovers += e.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(leftovers, 0u);
}

// A program reading the camera registers a listener: the installed assistant, which has no
// variable naming the application, starts the one the installation links to.
TEST_F(PluginInstallerTest, InstalledAssistantStartsTheApplicationForAListener) {
  const fs::path app = root_ / "opt/bin/Tessivo";
  fs::create_directories(app.parent_path());
  // A small program stands in for the application; the copy keeps its execute permission.
  fs::copy_file(binary("zorvid_fake_app"), app);
  const fs::path marker = root_ / "app-starts";
  setEnv("ZORVID_FAKE_APP_MARKER", marker.string());
  // SetUp pointed this variable at a path that does not exist. It has to be gone before
  // checkDaemon starts the assistant, which inherits this environment; TearDown restores the value
  // saved in SetUp.
  setEnv("TESSIVO_APP_PATH", "");
  ::unsetenv("TESSIVO_APP_PATH");
  InstallLayout l = layout(false);
  l.applicationPath = app;
  PluginInstaller installer(l);
  std::wstring error;
  ASSERT_TRUE(installer.checkDaemon({bundleFolder()}, error)) << std::string(error.begin(), error.end());
  ASSERT_EQ(assistantPids().size(), 1u);

  // Keeps a device in existence for the client to listen to; the assistant alone has none.
  auto& broadcaster = spawn({binary("zorvid_test_broadcaster"), "--hold"});
  const auto line = broadcaster.waitFor("device ", 10s);
  ASSERT_TRUE(line);
  // "device " is seven characters long, so the rest of the line is the device's name.
  const std::string device = line->substr(7);
  // Starting point for the check: a device without a listener must not have started the
  // application.
  EXPECT_FALSE(fs::exists(marker));
  auto& client = camClient("Zoom", device);
  ASSERT_TRUE(client.waitFor("listening " + device + " 1", 10s));
  std::vector<pid_t> started;
  ASSERT_TRUE(eventually([&] {
    // Each round reads the whole marker again from the beginning, so pids of the previous round
    // are dropped first. The file holds pairs of a word and a pid.
    started.clear();
    std::ifstream in(marker);
    std::string word;
    pid_t pid;
    while (in >> word >> pid) started.push_back(pid);
    return !started.empty();
  }));
  // An EXPECT, so the loop after it still kills the started programs when the count is wrong.
  EXPECT_EQ(started.size(), 1u);
  // TearDown would miss these: it looks for processes named TessivoKitAssistant, and this one runs
  // as Tessivo.
  for (pid_t pid : started) ::kill(pid, SIGKILL);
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
    // Searches every argument for the template's name, so neither an enable nor a mere question
    // about a listener may appear.
    for (const auto& argv : rec.commands)
      for (const auto& a : argv) EXPECT_EQ(a.find("tessivo-loopback"), std::string::npos);
  }
  // A device but no user service manager: the unit is there for later, nothing is started for it.
  makeVideoDevice(sysfs, "video10", "Tessivo\n", true);
  l.userServiceManager = false;
  rec.commands.clear();
  rec.starts.clear();
  PluginInstaller installer(l, rec.runner(), rec.starter());
  // The bundle from the block above is still installed; without this program
  // installLoopbackListeners would return false for another reason.
  ASSERT_TRUE(fs::exists(installer.listenerPath()));
  EXPECT_TRUE(installer.installLoopbackListeners());
  EXPECT_TRUE(fs::exists(unitDir() / "tessivo-loopback@.service"));
  EXPECT_TRUE(rec.commands.empty());
  EXPECT_TRUE(rec.starts.empty());
}

TEST_F(PluginInstallerTest, FileHelpers) {
  const fs::path deep = root_ / "x/y/z";
  EXPECT_TRUE(PluginInstaller::makePath(deep.string()));
  EXPECT_TRUE(fs::is_directory(deep));
  // An existing folder counts as success, so callers need not check first.
  EXPECT_TRUE(PluginInstaller::makePath(deep.string()));
  std::ofstream(root_ / "file") << "f";
  // A regular file in the middle of the path cannot hold a folder, and the failure comes back as
  // false instead of an exception.
  EXPECT_FALSE(PluginInstaller::makePath((root_ / "file/sub").string()));
  EXPECT_TRUE(PluginInstaller::fileExists(wide(root_ / "file")));
  EXPECT_FALSE(PluginInstaller::fileExists(wide(root_ / "none")));
  EXPECT_FALSE(PluginInstaller::removeFile(""));
  EXPECT_FALSE(PluginInstaller::removeFile((root_ / "none").string()));
  // Removes a folder with everything below it, here x/y/z. Removing nothing, as in the two calls
  // before, counts as failure.
  EXPECT_TRUE(PluginInstaller::removeFile((root_ / "x").string()));
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_EQ(PluginInstaller::runCommand({"true"}), 0);
  EXPECT_EQ(PluginInstaller::runCommand({"false"}), 1);
  // The value -1 means the program could not be started at all, which keeps it apart from exit
  // statuses such as the 1 of "false". An empty command gets the same answer.
  EXPECT_EQ(PluginInstaller::runCommand({"/nonexistent/program"}), -1);
  EXPECT_EQ(PluginInstaller::runCommand({}), -1);
}

}  // namespace
