// The install tree: `cmake --install` into a fresh prefix lays out bin/, lib/ and share/, a desktop
// entry and the icon, the shipped deployment file unchanged, and last the manifest of exactly what
// it laid out; the installed programs run from there with their libraries found beside them.
#include <sys/stat.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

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
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
  }
}

}  // namespace install_tree_test
