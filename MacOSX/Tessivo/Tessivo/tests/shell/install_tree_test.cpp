// The install tree: `cmake --install` into a fresh prefix lays out bin/, lib/ and share/, a desktop
// entry and the icon, the shipped deployment file unchanged, and last the manifest of exactly what
// it laid out; the installed programs run from there with their libraries found beside them, and
// none of them reads the tests' seams. ./install.sh puts the tree into the launcher of a user, and
// ./uninstall.sh removes all of it but the user's settings and backgrounds (those too on request).
#include <signal.h>
#include <sys/stat.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtNetwork/QLocalServer>

#include <gtest/gtest.h>

#include "desktop/program_processes.h"
#include "program_env.h"

namespace install_tree_test {

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file and symbolic link under `root`, relative to it, sorted.
QStringList laidOut(const QString& root) {
  QStringList paths;
  QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) paths << QDir(root).relativeFilePath(it.next());
  // Symbolic links to folders are not files to the iterator.
  QDirIterator links(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
  while (links.hasNext()) {
    const QString path = links.next();
    if (QFileInfo(path).isSymLink() && QFileInfo(path).isDir()) paths << QDir(root).relativeFilePath(path);
  }
  paths.removeDuplicates();
  paths.sort();
  return paths;
}

// The run path an installed program carries (readelf's dynamic section).
QString runPath(const QString& program) {
  QProcess readelf;
  readelf.start("readelf", {"-d", program});
  if (!readelf.waitForFinished(30000)) return {};
  for (const QString& line : QString::fromUtf8(readelf.readAllStandardOutput()).split('\n')) {
    if (line.contains("(RUNPATH)") || line.contains("(RPATH)")) return line.section('[', 1).section(']', 0, 0);
  }
  return {};
}

TEST(InstallTree, LaysOutBinLibShareTheDesktopEntryAndTheIconThenItsManifestAndRunsFromThere) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  // A prefix with a blank in it: the desktop entry quotes the program.
  const QString prefix = scratch.path() + "/opt/tessivo here";
  QProcess install;
  install.setProcessChannelMode(QProcess::MergedChannels);
  install.start(QStringLiteral(TESSIVO_CMAKE_COMMAND), {"--install", TESSIVO_BINARY_DIR, "--prefix", prefix});
  ASSERT_TRUE(install.waitForFinished(300000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

  // The manifest: its header, then exactly what is there besides itself, sorted.
  const QString manifestPath = prefix + "/share/tessivo/install-manifest.txt";
  QStringList manifest = QString::fromUtf8(fileBytes(manifestPath)).split('\n');
  ASSERT_FALSE(manifest.isEmpty());
  EXPECT_EQ(manifest.takeFirst(), "tessivo-install-manifest 1");
  ASSERT_EQ(manifest.takeLast(), "") << "the manifest ends with a line break";
  QStringList expected = laidOut(prefix);
  expected.removeOne("share/tessivo/install-manifest.txt");
  EXPECT_EQ(manifest, expected);
  QStringList sorted = manifest;
  sorted.sort();
  EXPECT_EQ(manifest, sorted);

  for (const char* path : {"bin/Tessivo", "bin/tessivo-virtual-camera", "bin/linpack_cd64", "bin/lininput",
                           "lib/libVelmoraApi.so", "lib/libvmoseg.so", "lib/libcamsource.so",
                           "share/tessivo/TessivoKit.plugin/Contents/MacOS/TessivoKit",
                           "share/tessivo/TessivoKit.plugin/Contents/Resources/TessivoKitAssistant",
                           "share/tessivo/localization/en.json", "share/tessivo/themes/light.json",
                           "share/applications/tessivo.desktop", "share/icons/hicolor/256x256/apps/tessivo.png"}) {
    EXPECT_TRUE(manifest.contains(path)) << path;
  }
  EXPECT_FALSE(manifest.join('\n').contains("recordings/")) << "the tests' recording was installed";
  // Shipped as it is: no host.
  EXPECT_EQ(fileBytes(prefix + "/share/tessivo/deployment.json"), fileBytes(TESSIVO_BINARY_DIR "/share/tessivo/deployment.json"));

  // The desktop entry starts the installed program; the icon is the artwork's, square.
  const QString entry = QString::fromUtf8(fileBytes(prefix + "/share/applications/tessivo.desktop"));
  EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(entry.contains("\nType=Application\n"));
  EXPECT_TRUE(entry.contains("\nExec=\"" + prefix + "/bin/Tessivo\"\n")) << entry.toStdString();
  EXPECT_TRUE(entry.contains("\nIcon=tessivo\n"));
  for (int size : {48, 128, 256}) {
    const QImage icon(prefix + QStringLiteral("/share/icons/hicolor/%1x%1/apps/tessivo.png").arg(size));
    EXPECT_EQ(icon.size(), QSize(size, size));
    EXPECT_NE(icon.pixelColor(size / 2, size / 2), icon.pixelColor(1, 1)) << "an empty icon";
  }

  // No installed program or library reads a seam of the tests: not even the variables' names are in them.
  int binaries = 0;
  for (const QString& path : manifest) {
    const QByteArray bytes = fileBytes(prefix + "/" + path);
    if (!bytes.startsWith("\x7f"
                          "ELF"))
      continue;
    ++binaries;
    EXPECT_EQ(bytes.indexOf("TESSIVO_TEST_"), -1) << path.toStdString();
  }
  EXPECT_GE(binaries, 10);

  // Libraries are found beside the programs, not in the build tree.
  for (const char* program : {"bin/Tessivo", "bin/tessivo-virtual-camera"}) {
    const QString path = runPath(prefix + "/" + program);
    EXPECT_EQ(path, "$ORIGIN/../lib") << program;
  }
  const QString bundlePath = runPath(prefix + "/share/tessivo/TessivoKit.plugin/Contents/Resources/TessivoKitAssistant");
  EXPECT_TRUE(bundlePath.startsWith("$ORIGIN/../../../../../lib:")) << bundlePath.toStdString();
  EXPECT_FALSE(bundlePath.contains(TESSIVO_BINARY_DIR)) << bundlePath.toStdString();

  // They run from there: the headless camera lists the cameras, the application rates nothing
  // when a class is stored and quits.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment env = privateProgramEnvironment(home.path());
  env.remove("LD_LIBRARY_PATH");
  QDir().mkpath(home.path() + "/.config/Tessivo");
  QFile settings(home.path() + "/.config/Tessivo/settings.json");
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write(R"({"fps": {"kind": "int", "value": 20}})");
  settings.close();
  const struct {
    const char* program;
    QStringList arguments;
  } runs[] = {{"bin/tessivo-virtual-camera", {"--list-cameras"}}, {"bin/Tessivo", {"--mode", "2"}}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.program);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(prefix + "/" + run.program, run.arguments);
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    const QString said = QString::fromUtf8(program.readAll());
    // The camera list ends with 1 on a machine without a camera, saying so.
    const bool noCamera = run.arguments.contains("--list-cameras") && said.startsWith("No camera found");
    EXPECT_EQ(program.exitCode(), noCamera ? 1 : 0) << said.toStdString();
  }
}

// ---------------------------------------------------------------- install.sh and uninstall.sh

// A user's session of its own: a home, the XDG folders at their defaults, a runtime folder apart,
// and programs of ours first on the path (a stand-in for systemctl that notes its calls).
class UserInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.isValid());
    home_ = scratch_.path() + "/home";
    runtime_ = scratch_.path() + "/run";
    fakeBin_ = scratch_.path() + "/bin";
    for (const QString& folder : {home_, runtime_, fakeBin_}) ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(runtime_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile systemctl(fakeBin_ + "/systemctl");
    ASSERT_TRUE(systemctl.open(QIODevice::WriteOnly));
    systemctl.write(("#!/bin/sh\necho \"$*\" >> '" + callsPath() + "'\n").toUtf8());
    systemctl.close();
    systemctl.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env_ = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "LD_LIBRARY_PATH",
                             "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      env_.remove(name);
    env_.insert("HOME", home_);
    env_.insert("XDG_RUNTIME_DIR", runtime_);
    env_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime_ + "/no-bus");
    env_.insert("PATH", fakeBin_ + ":" + env_.value("PATH"));
    env_.insert("TESSIVO_APP_PATH", home_ + "/no-app");  // the assistant starts no application
  }
  void TearDown() override { program_test::stopProcessesOf(home_.toStdString()); }
  QString prefix() const { return home_ + "/.local/opt/tessivo"; }
  QString callsPath() const { return scratch_.path() + "/systemctl-calls.txt"; }

  struct Run {
    int status = -1;
    QString out;
  };
  Run run(const QString& program, const QStringList& arguments, int patienceMs = 600000) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    Run r;
    if (!p.waitForFinished(patienceMs)) {
      p.kill();
      p.waitForFinished();
      r.out = "did not finish in time: ";
    }
    r.out += QString::fromUtf8(p.readAll());
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
  }
  Run install(const QStringList& arguments = {}) {
    return run(TESSIVO_SOURCE_DIR "/install.sh", QStringList{"--built", TESSIVO_BINARY_DIR} + arguments);
  }
  Run uninstall(const QStringList& arguments = {}) {
    return run(TESSIVO_SOURCE_DIR "/uninstall.sh", arguments, 120000);
  }

  // What the application lays out when it first sets up its camera: the headless engine playing
  // the bundled recording installs the plug-in bundle's copy and the assistant's units and starts
  // the assistant; it is stopped once it waits for clients (the assistant stays, as it does).
  void layOutAsTheApplicationDoes() {
    QProcess engine;
    engine.setProcessEnvironment(env_);
    engine.start(prefix() + "/bin/tessivo-virtual-camera",
                 {"--recording", TESSIVO_BINARY_DIR "/share/tessivo/recordings/person-walk.h5"});
    ASSERT_TRUE(engine.waitForStarted(10000));
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains("device ") && engine.state() == QProcess::Running && waited.elapsed() < 120000) {
      engine.waitForReadyRead(200);
      out += engine.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("device ")) << out.toStdString() << engine.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(engine.processId()), SIGTERM);
    ASSERT_TRUE(engine.waitForFinished(30000));
    ASSERT_TRUE(QFile::exists(home_ + "/.local/lib/tessivo/TessivoKit.plugin/Contents/Resources/TessivoKitAssistant"));
    const QString units = home_ + "/.config/systemd/user";
    ASSERT_TRUE(QFile::exists(units + "/com.velmorainc.cmio.Zorvid.Assistant.socket"));
    // A listener unit enabled for a loopback device, as where the module is loaded.
    ASSERT_TRUE(QDir().mkpath(units + "/default.target.wants"));
    QFile listener(units + "/tessivo-loopback@.service");
    ASSERT_TRUE(listener.open(QIODevice::WriteOnly));
    listener.write("[Service]\nExecStart=" + home_.toUtf8() +
                   "/.local/lib/tessivo/TessivoKit.plugin/Contents/MacOS/TessivoKit\n");
    listener.close();
    ASSERT_TRUE(QFile::link(listener.fileName(), units + "/default.target.wants/tessivo-loopback@video10.service"));
  }
  // The user's own: settings and an imported background with its thumbnail.
  QStringList writeSettingsAndBackgrounds() {
    const QStringList mine = {".config/Tessivo/settings.json", ".local/share/Tessivo/custom_background/beach_1.png",
                              ".local/share/Tessivo/custom_background/thumbs/beach_1.png"};
    for (const QString& path : mine) {
      EXPECT_TRUE(QDir().mkpath(QFileInfo(home_ + "/" + path).path()));
      QFile file(home_ + "/" + path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("mine");
    }
    return mine;
  }
  int processesFromTheBundle() const {
    int n = 0;
    for (const auto& p : program_test::processesOf(home_.toStdString()))
      if (p.executable == "TessivoKitAssistant" || p.executable == "TessivoKit") ++n;
    return n;
  }

  QTemporaryDir scratch_;
  QString home_, runtime_, fakeBin_;
  QProcessEnvironment env_;
};

TEST_F(UserInstallTest, TheLauncherStartsTheInstalledProgramAndTheUninstallKeepsOnlySettingsAndBackgrounds) {
  const Run installed = install();
  ASSERT_EQ(installed.status, 0) << installed.out.toStdString();
  ASSERT_TRUE(QFile::exists(prefix() + "/share/tessivo/install-manifest.txt"));

  // The entry and the icons where the desktop looks, following the tree.
  const QString entryPath = home_ + "/.local/share/applications/tessivo.desktop";
  EXPECT_EQ(QFileInfo(entryPath).canonicalFilePath(),
            QFileInfo(prefix() + "/share/applications/tessivo.desktop").canonicalFilePath());
  for (int size : {48, 128, 256}) {
    const QImage icon(home_ + QStringLiteral("/.local/share/icons/hicolor/%1x%1/apps/tessivo.png").arg(size));
    EXPECT_EQ(icon.size(), QSize(size, size));
  }
  // The entry's program, quoted as the format asks, starts (no display needed to tell its version).
  QString exec;
  for (const QString& line : QString::fromUtf8(fileBytes(entryPath)).split('\n'))
    if (line.startsWith("Exec=")) exec = line.mid(5);
  ASSERT_TRUE(exec.startsWith('"') && exec.endsWith('"')) << exec.toStdString();
  exec = exec.mid(1, exec.size() - 2).replace("\\\\", "\\");
  EXPECT_EQ(exec, prefix() + "/bin/Tessivo");
  const Run version = run(exec, {"--version"}, 60000);
  EXPECT_EQ(version.status, 0) << version.out.toStdString();
  EXPECT_TRUE(version.out.startsWith("Tessivo ")) << version.out.toStdString();

  layOutAsTheApplicationDoes();
  ASSERT_EQ(processesFromTheBundle(), 1) << "the assistant the engine started";
  const QStringList mine = writeSettingsAndBackgrounds();

  // Never a folder that is not an install: not the home, not a folder of files, not a wrong manifest.
  const QString other = scratch_.path() + "/other";
  ASSERT_TRUE(QDir().mkpath(other + "/share/tessivo"));
  QFile fake(other + "/share/tessivo/install-manifest.txt");
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write("not ours\nshare/tessivo/keep.txt\n");
  fake.close();
  for (const QString& refused : {home_, other, scratch_.path() + "/missing"}) {
    SCOPED_TRACE(refused.toStdString());
    const Run r = uninstall({refused});
    EXPECT_EQ(r.status, 1) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("no Tessivo install")) << r.out.toStdString();
  }
  EXPECT_TRUE(QFile::exists(other + "/share/tessivo/install-manifest.txt"));
  EXPECT_TRUE(QFile::exists(home_ + "/.local/lib/tessivo/TessivoKit.plugin/Contents/MacOS/TessivoKit"));
  EXPECT_TRUE(QFile::exists(prefix() + "/bin/Tessivo"));

  // With a user service manager (its socket, and systemctl noting its calls) the units are stopped
  // and disabled first.
  QLocalServer manager;
  ASSERT_TRUE(QDir().mkpath(runtime_ + "/systemd"));
  ASSERT_TRUE(manager.listen(runtime_ + "/systemd/private"));
  const Run removed = uninstall();
  ASSERT_EQ(removed.status, 0) << removed.out.toStdString();
  EXPECT_TRUE(removed.out.contains("--purge")) << "says how the settings go too: " << removed.out.toStdString();
  manager.close();
  QFile::remove(runtime_ + "/systemd/private");
  const QStringList calls = QString::fromUtf8(fileBytes(callsPath())).split('\n', Qt::SkipEmptyParts);
  for (const char* call : {"--user disable --now tessivo-loopback@video10.service",
                           "--user disable --now com.velmorainc.cmio.Zorvid.Assistant.socket",
                           "--user stop com.velmorainc.cmio.Zorvid.Assistant.service", "--user daemon-reload"})
    EXPECT_TRUE(calls.contains(call)) << call << "\n" << calls.join('\n').toStdString();
  EXPECT_LT(calls.indexOf("--user disable --now com.velmorainc.cmio.Zorvid.Assistant.socket"),
            calls.indexOf("--user daemon-reload"));

  // Nothing of ours is left but the user's settings and backgrounds; the assistant has ended.
  EXPECT_EQ(processesFromTheBundle(), 0);
  QStringList expected = mine;
  expected.sort();
  EXPECT_EQ(laidOut(home_).join('\n').toStdString(), expected.join('\n').toStdString());
  EXPECT_FALSE(QFileInfo::exists(prefix()));
  EXPECT_FALSE(QFileInfo::exists(home_ + "/.local/share/applications")) << "the folders the install made for the entry";
  EXPECT_EQ(laidOut(runtime_).join('\n').toStdString(), "") << "the assistant's socket and the single-instance lock";
  EXPECT_EQ(uninstall().status, 1) << "a second uninstall finds no install";

  // Again, purged: nothing at all is left.
  const Run again = install();
  ASSERT_EQ(again.status, 0) << again.out.toStdString();
  const Run purged = uninstall({"--purge", prefix()});
  ASSERT_EQ(purged.status, 0) << purged.out.toStdString();
  EXPECT_EQ(laidOut(home_).join('\n').toStdString(), "");
}

// An install replaces an earlier one in the same place: the tree holds what its manifest lists,
// nothing the earlier install left (so the updater may replace it); a program of the tree that
// runs stops it.
TEST_F(UserInstallTest, AnInstallReplacesAnEarlierOneAndRefusesWhileItsProgramRuns) {
  ASSERT_EQ(install().status, 0);
  QFile stale(prefix() + "/lib/libstale.so");
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  QFile manifest(prefix() + "/share/tessivo/install-manifest.txt");
  ASSERT_TRUE(manifest.open(QIODevice::Append));
  manifest.write("lib/libstale.so\n");
  manifest.close();
  const Run again = install();
  ASSERT_EQ(again.status, 0) << again.out.toStdString();
  EXPECT_FALSE(QFile::exists(stale.fileName()));
  QStringList listed = QString::fromUtf8(fileBytes(manifest.fileName())).split('\n', Qt::SkipEmptyParts);
  listed.removeFirst();
  QStringList there = laidOut(prefix());
  there.removeOne("share/tessivo/install-manifest.txt");
  EXPECT_EQ(listed.join('\n').toStdString(), there.join('\n').toStdString());

  // A program of the tree at work: neither install nor uninstall goes on.
  ASSERT_TRUE(QFile::copy("/bin/sleep", prefix() + "/bin/sleep-for-test"));
  QProcess sleeper;
  sleeper.start(prefix() + "/bin/sleep-for-test", {"60"});
  ASSERT_TRUE(sleeper.waitForStarted());
  for (const bool installing : {true, false}) {
    const Run r = installing ? install() : uninstall();
    EXPECT_EQ(r.status, 1) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("quit it first")) << r.out.toStdString();
  }
  sleeper.kill();
  sleeper.waitForFinished();
  QFile::remove(prefix() + "/bin/sleep-for-test");
  EXPECT_TRUE(QFile::exists(prefix() + "/bin/Tessivo"));
  EXPECT_EQ(uninstall().status, 0);
}

// The scripts' own command lines: their usage, and words they do not take, before anything is built.
TEST_F(UserInstallTest, TheScriptsTellTheirUsageAndRefuseWhatTheyDoNotTake) {
  QFile file(scratch_.path() + "/a-file");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QString install = TESSIVO_SOURCE_DIR "/install.sh", uninstall = TESSIVO_SOURCE_DIR "/uninstall.sh";
  const struct {
    QString script;
    QStringList arguments;
    int status;
    QString said;
  } cases[] = {
      {install, {"--help"}, 0, "usage: ./install.sh [--built BUILD] [PREFIX]"},
      {uninstall, {"-h"}, 0, "usage: ./uninstall.sh [--purge] [PREFIX]"},
      {install, {"--no-such-option"}, 2, "install.sh: unknown option --no-such-option"},
      {uninstall, {"--purge", "a", "b"}, 2, "uninstall.sh: one PREFIX only"},
      {install, {"--built"}, 2, "install.sh: --built needs a build folder"},
      {install, {"--built", TESSIVO_BINARY_DIR, file.fileName()}, 1, file.fileName() + " is there and is no folder"},
      {install, {"--built", scratch_.path(), prefix()}, 1, scratch_.path() + " is no configured build tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((QFileInfo(c.script).fileName() + " " + c.arguments.join(' ')).toStdString());
    const Run r = run(c.script, c.arguments, 60000);
    EXPECT_EQ(r.status, c.status) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(c.said)) << r.out.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(prefix()));
}

}  // namespace install_tree_test
