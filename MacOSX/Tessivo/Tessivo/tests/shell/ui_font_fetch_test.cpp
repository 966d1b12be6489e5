// The font fetch script against a stand-in npm: it replaces the folder's faces only when every
// face of the pinned package has its pinned hash.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

const QString kFontFolder = QStringLiteral(TESSIVO_SOURCE_DIR "/MacOSX/Tessivo/Tessivo/Resources/fonts");
// Paths as they stand inside the package. The font folder keeps the same faces without subfolders,
// so the test strips the first part there: 400Regular/NunitoSans_400Regular.ttf becomes
// NunitoSans_400Regular.ttf.
const char* const kFetchedFaces[] = {"400Regular/NunitoSans_400Regular.ttf", "600SemiBold/NunitoSans_600SemiBold.ttf",
                                     "700Bold/NunitoSans_700Bold.ttf"};

// An unreadable file and an empty one both give an empty array, so a face that vanished from the
// folder can't compare equal to "committed" at the end.
QByteArray readFetchFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, because QFile doesn't create them. A failed mkpath shows up as a
// failed open, and a short write also returns false.
bool writeFetchFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The two face faults hit only the SemiBold face, so the other two still match and a partial
// replacement would be noticed.
enum class PackageFault { none, alteredFace, missingFace, npmFails };

struct FetchCase {
  const char* name;
  PackageFault fault;
  bool succeeds;
  const char* message;  // in the script's error output
};

void PrintTo(const FetchCase& c, std::ostream* os) {
  *os << c.name;
}

class FontFetch : public testing::TestWithParam<FetchCase> {};

TEST_P(FontFetch, ReplacesTheFacesOnlyWhenAllHashesMatch) {
  const FetchCase& c = GetParam();
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  // The folder as committed (placeholders, so that a replacement shows) with the script.
  const QString folder = work.filePath(QStringLiteral("fonts"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::copy(kFontFolder + QStringLiteral("/fetch_fonts.sh"), folder + QStringLiteral("/fetch_fonts.sh")));
  for (const char* face : kFetchedFaces) {
    ASSERT_TRUE(writeFetchFile(folder + QLatin1Char('/') + QFileInfo(QString::fromUtf8(face)).fileName(), "committed"));
  }
  // The package the stand-in npm packs: the real faces, one altered or missing.
  const QString package = work.filePath(QStringLiteral("registry/package"));
  for (const char* face : kFetchedFaces) {
    const QString name = QString::fromUtf8(face);
    QByteArray bytes = readFetchFile(kFontFolder + QLatin1Char('/') + QFileInfo(name).fileName());
    // Checked before a face is skipped or altered, so every expected face is known to be readable
    // and not empty in all cases.
    ASSERT_FALSE(bytes.isEmpty()) << face;
    const bool semibold = name.contains(QStringLiteral("SemiBold"));
    if (semibold && c.fault == PackageFault::missingFace) continue;
    // Flips bits in one byte and keeps the length, so only the contents give the change away: 0x00
    // would become 0x5a. The face must be longer than 1000 bytes.
    if (semibold && c.fault == PackageFault::alteredFace) bytes[1000] = static_cast<char>(bytes[1000] ^ 0x5a);
    ASSERT_TRUE(writeFetchFile(package + QLatin1Char('/') + name, bytes));
  }
  const QString bin = work.filePath(QStringLiteral("bin"));
  // The arguments are recorded before the failure branch, so the check of the npm command line
  // holds in the npm_fails case too. Otherwise it packs the folder and prints the archive's name.
  ASSERT_TRUE(writeFetchFile(bin + QStringLiteral("/npm"),
                             "#!/usr/bin/env bash\n"
                             "echo \"$@\" > \"$FAKE_NPM_ARGS\"\n"
                             "[ -z \"$FAKE_NPM_FAIL\" ] || { echo 'npm ERR! 404' >&2; exit 1; }\n"
                             "tar czf nunito-sans.tgz -C \"$FAKE_REGISTRY\" package && echo nunito-sans.tgz\n"));
  // Without the execute bit the PATH search would pass over this file and could reach a real npm.
  QFile::setPermissions(bin + QStringLiteral("/npm"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  QProcess script;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
  env.insert(QStringLiteral("FAKE_REGISTRY"), work.filePath(QStringLiteral("registry")));
  env.insert(QStringLiteral("FAKE_NPM_ARGS"), work.filePath(QStringLiteral("npm-args")));
  if (c.fault == PackageFault::npmFails) env.insert(QStringLiteral("FAKE_NPM_FAIL"), QStringLiteral("1"));
  script.setProcessEnvironment(env);
  script.start(QStringLiteral("bash"), {folder + QStringLiteral("/fetch_fonts.sh")});
  // Also false when bash can't be started, so the exit code below belongs to a finished run.
  ASSERT_TRUE(script.waitForFinished(60000));
  const std::string errors = script.readAllStandardError().toStdString();
  EXPECT_EQ(script.exitCode() == 0, c.succeeds) << errors;
  EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  EXPECT_EQ(readFetchFile(work.filePath(QStringLiteral("npm-args"))).trimmed(),
            QByteArray("pack --silent @expo-google-fonts/nunito-sans@0.4.2"));
  for (const char* face : kFetchedFaces) {
    const QString name = QFileInfo(QString::fromUtf8(face)).fileName();
    const QByteArray now = readFetchFile(folder + QLatin1Char('/') + name);
    // Every face is compared in every case: with only SemiBold at fault, Regular and Bold must
    // still read "committed".
    EXPECT_EQ(now, c.succeeds ? readFetchFile(kFontFolder + QLatin1Char('/') + name) : QByteArray("committed")) << face;
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontFetch,
                         testing::Values(FetchCase{"pinned", PackageFault::none, true, ""},
                                         FetchCase{"altered", PackageFault::alteredFace, false,
                                                   "NunitoSans_600SemiBold.ttf has SHA-256"},
                                         FetchCase{"missing", PackageFault::missingFace, false,
                                                   "has no 600SemiBold/NunitoSans_600SemiBold.ttf"},
                                         FetchCase{"npm_fails", PackageFault::npmFails, false, "npm ERR!"}),
                         [](const testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

}  // namespace
