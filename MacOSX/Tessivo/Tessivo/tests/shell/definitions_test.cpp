// Shared definitions: depth cameras by name, pointer states, the deployment file and the
// addresses built from it, localised texts.
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unordered_set>

#include "Helpers/Definitions.h"
#include "Helpers/Resources.h"
#include "Services/Deployment.h"
#include "Services/Localization.h"
#include "settings_env.h"

namespace {

// Both sides of the match are pinned: "My kinect v2" passes, so lower case and surrounding words
// do not matter for that name, while "Intel(R) RealSense 435" and "Kin ect" fail, so a brand alone
// or a split word is not enough.
TEST(SharedDefinitions, DepthCamerasByName) {
  const std::vector<std::pair<const char*, bool>> table = {
      {"Intel RealSense 415 Depth", true}, {"ASUS Xtion PRO LIVE", true}, {"Microsoft Kinect", true},
      {"My kinect v2", true},              {"PrimeSense Carmine 1.09", true}, {"Intel(R) RealSense 435", false},
      {"Intel RealSense 430", false},      {"FaceTime HD Camera", false},  {"", false},
      {"Kin ect", false},
  };
  for (const auto& [name, depth] : table) EXPECT_EQ(tessivo::isDepthCamera(QString::fromUtf8(name)), depth) << name;
}

TEST(SharedDefinitions, MouseStatesByRawValue) {
  // Raw values 0 to 4 each name a state; -1 and 5 lie just outside both ends and must give no
  // state rather than the nearest one.
  const std::vector<std::pair<int, std::optional<VLMouseState>>> table = {
      {0, VLMouseState::enter}, {1, VLMouseState::exit}, {2, VLMouseState::move}, {3, VLMouseState::down},
      {4, VLMouseState::up},    {-1, std::nullopt},      {5, std::nullopt}};
  for (const auto& [raw, state] : table) EXPECT_EQ(mouseStateFromRaw(raw), state) << raw;
  // Three entries with one duplicate leave two, which needs the state's hash and equality to
  // agree.
  const std::unordered_set<VLMouseState> states = {VLMouseState::down, VLMouseState::down, VLMouseState::up};
  EXPECT_EQ(states.size(), 2u);
  // The hash is that of the raw value, and move is 2 in the table above.
  EXPECT_EQ(std::hash<VLMouseState>()(VLMouseState::move), std::hash<int>()(2));
}

TEST(SharedDefinitions, ConstantsAndTheUpdateLink) {
  EXPECT_EQ(tessivo::standardCornerRadius, 8.0);
  EXPECT_EQ(tessivo::backgroundImageSize, QSize(960, 540));
  EXPECT_EQ(tessivo::backgroundThumbnailSize, QSize(960, 540));
  EXPECT_TRUE(tessivo::isUpdateCheckLink(QUrl("tessivo://checkupdate")));
  // The host alone is not enough: the scheme must match too, and the next check refuses an added
  // path.
  EXPECT_FALSE(tessivo::isUpdateCheckLink(QUrl("https://checkupdate")));
  EXPECT_FALSE(tessivo::isUpdateCheckLink(QUrl("tessivo://checkupdate/x")));
}

TEST(Deployment, TheInstalledDefaultConfiguresNothing) {
  QFile installed(tessivo::resourcePath(u"deployment.json"));
  ASSERT_TRUE(installed.open(QIODevice::ReadOnly)) << installed.fileName().toStdString();
  const auto d = tessivo::Deployment::parse(installed.readAll());
  ASSERT_TRUE(d);
  // One value set in the installed file fails this. The fields are listed by hand, so a new one is
  // covered only once it is added here.
  EXPECT_FALSE(d->webSite || d->supportSite || d->accountService || d->metricsService || d->googleIssuer ||
               d->googleClientId || d->googleClientSecret || d->appcast || d->updateKeyPath || d->installPrefix);
  // The process-wide values come from that file too: callers answer "not configured".
  EXPECT_FALSE(tessivo::registrationPage());
  EXPECT_FALSE(tessivo::supportPage());
  EXPECT_FALSE(tessivo::googleRedirectAddress());
  // The error is a text key, not a sentence; localized() turns it into what the user reads.
  EXPECT_EQ(tessivo::configurationError(tessivo::registrationPage()), "not_configured");
  EXPECT_EQ(tessivo::localized(tessivo::configurationError(tessivo::Deployment::current().accountService)),
            "This service is not configured for this installation.");
}

// Usable and unusable values share one file, which shows that a bad entry is dropped alone and the
// others still load.
TEST(Deployment, AFileNamedByTheEnvironmentSuppliesTheHosts) {
  ScopedHome home;
  const QString path = home.path() + "/deployment.json";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"({"webSite": "https://www.example.org/", "supportSite": "https://help.example.org",
              "googleClientId": "123-abc.apps.googleusercontent.com", "googleClientSecret": "s3cr3t",
              "accountService": "ftp://example.org", "appcast": "not a url", "installPrefix": "opt/tessivo"})");
  // Closing flushes the buffered text to disk, so that load() finds the whole file.
  f.close();
  qputenv("TESSIVO_DEPLOYMENT_FILE", path.toUtf8());
  const auto d = tessivo::Deployment::load();
  ASSERT_TRUE(d.webSite);
  // The site's trailing slash and the path's leading one become a single slash; a slash ending the
  // path, as in "/s/", is kept.
  EXPECT_EQ(tessivo::addressWithPath(*d.webSite, "/register"), QUrl("https://www.example.org/register"));
  EXPECT_EQ(tessivo::addressWithPath(*d.supportSite, "/s/"), QUrl("https://help.example.org/s/"));
  EXPECT_EQ(d.googleClientSecret, QString("s3cr3t"));
  EXPECT_FALSE(d.accountService);  // no web address
  EXPECT_FALSE(d.appcast);
  EXPECT_FALSE(d.installPrefix);  // no absolute path
  EXPECT_EQ(tessivo::Deployment::parse(R"({"installPrefix": "/opt/tessivo"})")->installPrefix, QString("/opt/tessivo"));
  // The client id's dotted parts are reversed to form the scheme:
  // "123-abc.apps.googleusercontent.com" gives "com.googleusercontent.apps.123-abc".
  EXPECT_EQ(tessivo::googleRedirectAddressFor(*d.googleClientId),
            QUrl("com.googleusercontent.apps.123-abc:/oauthredirect"));
}

TEST(Deployment, BadFilesConfigureNothing) {
  // Empty text, cut-off JSON, then valid JSON that is no object. The last is a well-formed object
  // with a usable webSite, but its padding alone is 1,048,576 bytes.
  const std::vector<QByteArray> table = {"", "{", "[]", "\"https://example.org\"",
                                         "{\"webSite\": \"https://example.org\", \"pad\": \"" +
                                             QByteArray(1024 * 1024, 'x') + "\"}"};
  // Only the first 40 bytes are printed, as one entry is over a megabyte.
  for (const QByteArray& content : table) EXPECT_FALSE(tessivo::Deployment::parse(content)) << content.left(40).toStdString();
  ScopedHome home;
  qputenv("TESSIVO_DEPLOYMENT_FILE", (home.path() + "/missing.json").toUtf8());
  EXPECT_FALSE(tessivo::Deployment::load().webSite);
  // Neither a FIFO nor a folder holds up the start.
  ASSERT_EQ(::mkfifo(QFile::encodeName(home.path() + "/fifo.json").constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkdir(home.path() + "/folder.json"));
  // Nothing writes to the FIFO, so a plain blocking open would wait forever; getting past load()
  // is part of the check.
  for (const char* name : {"/fifo.json", "/folder.json"}) {
    qputenv("TESSIVO_DEPLOYMENT_FILE", (home.path() + name).toUtf8());
    EXPECT_FALSE(tessivo::Deployment::load().webSite) << name;
  }
}

TEST(Localization, KnownKeysHaveEnglishTextsAndMissingKeysComeBackAsThemselves) {
  tessivo::setLanguage("en");
  const std::vector<std::pair<const char*, const char*>> table = {
      {"got_it", "Got it"}, {"cancel", "Cancel"}, {"no_such_key_here", "no_such_key_here"}, {"", ""}};
  for (const auto& [key, text] : table) EXPECT_EQ(tessivo::localized(key), text) << key;
  // The argument fills the program's name into the text.
  EXPECT_EQ(tessivo::localized("another_copy_running", {"Tessivo"}), "Another copy of Tessivo is already running.");
  // A language without a table, or a code that names no file, reads English.
  for (const char* language : {"xx", "../en", ""}) {
    tessivo::setLanguage(language);
    // Without the fallback to English, the key "got_it" itself would come back.
    EXPECT_EQ(tessivo::localized("got_it"), "Got it") << language;
  }
  // The language outlasts the test, and the loop leaves it at "", so it is set back for whatever
  // runs next in this process.
  tessivo::setLanguage("en");
}

}  // namespace
