// The appcast reader and the updater against a local server: which items a feed offers, how
// versions compare, and where a check ends.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Services/Deployment.h"
#include "Services/TQAppcast.h"
#include "http_test_server.h"
#include "update_package_maker.h"

namespace update_appcast_test {

using update_test::appcastFeed;
using update_test::FeedItem;

// Base64 of 64 bytes, the decoded length the reader accepts; a test below shows that 63 bytes are
// refused.
const QString kSignature = QString::fromLatin1(QByteArray(64, '\x5a').toBase64());

// Builds a complete item that tests then damage in one field. The display version also goes into
// the address, so 2.1.0 gives tessivo-2.1.0.tar.xz. The order of the parameters is the reverse of
// the first two FeedItem fields.
FeedItem feedItem(const QString& displayVersion, const QString& version) {
  return {version, displayVersion, QStringLiteral("https://updates.example/tessivo-%1.tar.xz").arg(displayVersion),
          QStringLiteral("1234"), kSignature};
}

TEST(UpdateAppcast, ReadsCompleteItemsOnly) {
  FeedItem noSignature = feedItem("2.2.0", "60");
  noSignature.signature.clear();
  FeedItem shortSignature = feedItem("2.2.1", "61");
  shortSignature.signature = QString::fromLatin1(QByteArray(63, 'a').toBase64());
  FeedItem noLength = feedItem("2.2.2", "62");
  noLength.length.clear();
  FeedItem zeroLength = feedItem("2.2.3", "63");
  zeroLength.length = QStringLiteral("0");
  FeedItem plainHttp = feedItem("2.2.4", "64");
  plainHttp.url = QStringLiteral("http://updates.example/p.tar.xz");
  FeedItem noDisplay = feedItem("2.2.5", "65");
  noDisplay.displayVersion.clear();
  FeedItem loopback = feedItem("2.3.0", "70");
  // Plain http is accepted for the loopback address, whereas the same scheme with another host, as
  // in plainHttp, drops the item.
  loopback.url = QStringLiteral("http://127.0.0.1:8080/p.tar.xz");

  const auto items = tessivo::parseAppcast(appcastFeed(
      {feedItem("2.1.0", "57"), noSignature, shortSignature, noLength, zeroLength, plainHttp, noDisplay, loopback}));
  ASSERT_TRUE(items.has_value());
  // Eight items go in and two come out, the first and the loopback one. The other six each lack or
  // spoil one field, and they are left out without making the whole feed fail.
  ASSERT_EQ(items->size(), 2u);
  const TQAppcastItem& first = items->front();
  EXPECT_EQ(first.version, QStringLiteral("57"));
  EXPECT_EQ(first.displayVersion, QStringLiteral("2.1.0"));
  EXPECT_EQ(first.fullVersion(), QStringLiteral("2.1.0.57"));
  EXPECT_EQ(first.fileURL, QUrl(QStringLiteral("https://updates.example/tessivo-2.1.0.tar.xz")));
  EXPECT_EQ(first.length, 1234u);
  // The item holds the decoded 64 bytes and not the base64 text of the feed.
  EXPECT_EQ(first.signature, QByteArray(64, '\x5a'));
  EXPECT_EQ(items->back().fullVersion(), QStringLiteral("2.3.0.70"));
}

TEST(UpdateAppcast, EnclosureAttributesMayCarryTheVersions) {
  // This item has no version elements. The enclosure's version 58 and shortVersionString 2.1.1
  // must be picked up instead and join to 2.1.1.58.
  const QByteArray feed =
      "<rss xmlns:upd=\"urn:x-updates\"><channel><item><enclosure url=\"https://u.example/p\" length=\"9\" "
      "upd:version=\"58\" upd:shortVersionString=\"2.1.1\" upd:edSignature=\"" +
      kSignature.toLatin1() + "\"/></item></channel></rss>";
  const auto items = tessivo::parseAppcast(feed);
  ASSERT_TRUE(items && items->size() == 1);
  EXPECT_EQ(items->front().fullVersion(), QStringLiteral("2.1.1.58"));
}

TEST(UpdateAppcast, RefusesFeedsThatAreNotPlainWellFormedXml) {
  QByteArray deep;
  // The 65 levels are closed again properly, so the nesting is refused although the XML is well
  // formed.
  for (int i = 0; i < 65; ++i) deep += "<a>";
  for (int i = 0; i < 65; ++i) deep += "</a>";
  const QByteArray valid = appcastFeed({feedItem("2.1.0", "57")});
  QByteArray large = valid;
  // The padding sits in an XML comment, so the feed keeps its content and stays well formed. The
  // spaces alone reach kAppcastMaxBytes, and the rest of the feed takes it over the limit.
  large.insert(large.indexOf("<channel>"), "<!--" + QByteArray(tessivo::kAppcastMaxBytes, ' ') + "-->");
  const struct {
    const char* name;
    QByteArray feed;
  } cases[] = {
      {"a DTD", "<!DOCTYPE rss [<!ELEMENT rss ANY>]>" + valid.mid(valid.indexOf("<rss"))},
      {"an entity", "<!DOCTYPE rss [<!ENTITY v \"57\">]><rss><channel><item>&v;</item></channel></rss>"},
      {"an undeclared entity", "<rss><channel><item>&v;</item></channel></rss>"},
      {"65 levels", deep},
      {"over 1 MiB", large},
      {"cut short", valid.left(valid.size() / 2)},
      {"not XML", "{\"items\": []}"},
  };
  // A refused feed gives no value at all, which differs from a readable feed that has no usable
  // items.
  for (const auto& c : cases) EXPECT_FALSE(tessivo::parseAppcast(c.feed).has_value()) << c.name;
  // The control case: the feed that several cases were made from is itself accepted, so their
  // refusal comes from the change.
  EXPECT_TRUE(tessivo::parseAppcast(valid).has_value());
}

TEST(UpdateAppcast, ComparesVersionsPartByPart) {
  // Parts compare as numbers, so 2.10 is above 2.9, and 02 equals 2. A version that runs out of
  // parts first is the lower one, as 2.1 is against 2.1.0. The part with 21 digits does not fit in
  // 64 bits and must still count as greater than 9. Parts that are not numbers compare as text, b
  // after a.
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"2.1.0.57", "2.1.0.57", 0}, {"2.1.0.58", "2.1.0.57", 1}, {"2.10.0.1", "2.9.0.99", 1},
      {"2.1", "2.1.0", -1},        {"02.1", "2.1", 0},          {"2.1.0.100000000000000000000", "2.1.0.9", 1},
      {"2.1.b", "2.1.a", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tessivo::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order)
        << c.a << " vs " << c.b;
    // Swapping the arguments must give the opposite sign, and equal versions must stay at 0.
    EXPECT_EQ(tessivo::compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.order)
        << c.b << " vs " << c.a;
  }
  // The newest item stands in the middle, so neither taking the first nor taking the last item
  // would pass.
  const auto items = tessivo::parseAppcast(appcastFeed({feedItem("2.1.0", "58"), feedItem("2.2.0", "60"),
                                                        feedItem("2.0.0", "40")}));
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(tessivo::newestUpdate(*items, QStringLiteral("2.1.0.57"))->fullVersion(), QStringLiteral("2.2.0.60"));
  // An item equal to the running version is not an update; it has to be strictly newer.
  EXPECT_FALSE(tessivo::newestUpdate(*items, QStringLiteral("2.2.0.60")).has_value());
}

TEST(UpdateAppcast, TheDeploymentGivesTheInterval) {
  // Only a positive whole JSON number gives an interval. A missing key, a string, zero, a negative
  // number and a fraction leave it unset, yet the rest of the deployment is still read.
  const struct {
    const char* json;
    std::optional<qint64> interval;
  } cases[] = {
      {"{\"updateCheckInterval\": 3600}", 3600},
      {"{}", std::nullopt},
      {"{\"updateCheckInterval\": \"3600\"}", std::nullopt},
      {"{\"updateCheckInterval\": 0}", std::nullopt},
      {"{\"updateCheckInterval\": -5}", std::nullopt},
      {"{\"updateCheckInterval\": 1.5}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto deployment = tessivo::Deployment::parse(c.json);
    ASSERT_TRUE(deployment.has_value()) << c.json;
    EXPECT_EQ(deployment->updateCheckInterval, c.interval) << c.json;
  }
}

// Where the updater's checks end, as the application delegate hears them.
class UpdaterTest : public ::testing::Test {
 protected:
  std::unique_ptr<TQUpdater> makeUpdater(std::optional<QUrl> feed, std::chrono::milliseconds interval = std::chrono::hours(24)) {
    TQUpdater::Configuration configuration;
    configuration.feed = std::move(feed);
    configuration.interval = interval;
    configuration.runningVersion = QStringLiteral("2.1.0.57");
    configuration.client = &client;
    auto updater = std::make_unique<TQUpdater>(std::move(configuration));
    TQUpdater::Hooks hooks;
    hooks.noUpdateFound = [this] { outcomes.push_back(QStringLiteral("none")); };
    hooks.updateFound = [this](const TQAppcastItem& item) { outcomes.push_back(QStringLiteral("update ") + item.fullVersion()); };
    hooks.checkFailed = [this](const QString& key) { outcomes.push_back(QStringLiteral("failed ") + key); };
    updater->setHooks(std::move(hooks));
    return updater;
  }
  QUrl feedAddress() const {
    QUrl url = server.base();
    url.setPath(QStringLiteral("/appcast.xml"));
    return url;
  }
  // Replaces the server's script and can be called again in the middle of a test to change the
  // answer to later requests. The lambda copies the feed, so the caller's bytes need not live on.
  void serve(const QByteArray& feed, int status = 200) {
    server.script = [feed, status](const RecordedHttpRequest&) { return ScriptedHttpAnswer{status, feed, {}, false}; };
  }
  bool waitForOutcomes(std::size_t count) {
    // Waits for at least this many, because scheduled checks may add more before the condition is
    // looked at.
    return TestHttpServer::runUntil([&] { return outcomes.size() >= count; });
  }

  TestHttpServer server;
  tessivo::HttpClient client;
  std::vector<QString> outcomes;
};

TEST_F(UpdaterTest, AUserCheckEndsInOneOutcome) {
  // Both items share the display version 2.1.0 and differ in the version alone, so 58 must win
  // over the running 57 on the last part.
  const QByteArray newer = appcastFeed({feedItem("2.1.0", "57"), feedItem("2.1.0", "58")});
  const QByteArray same = appcastFeed({feedItem("2.1.0", "57")});
  QByteArray large = same;
  large.insert(large.indexOf("<channel>"), "<!--" + QByteArray(tessivo::kAppcastMaxBytes, ' ') + "-->");
  // Swaps what stands before the rss element for a DOCTYPE; the items are still newer, so the DTD
  // alone makes the check fail.
  const QByteArray withDtd = "<!DOCTYPE rss>" + newer.mid(newer.indexOf("<rss"));
  const struct {
    const char* name;
    // For the error page this is the valid newer feed, so status 500 by itself must turn the
    // answer into a failure.
    QByteArray feed;
    int status;
    QString outcome;
  } cases[] = {
      {"a newer item", newer, 200, QStringLiteral("update 2.1.0.58")},
      {"the same version", same, 200, QStringLiteral("none")},
      {"a feed over 1 MiB", large, 200, QStringLiteral("failed update_check_failed")},
      {"a feed with a DTD", withDtd, 200, QStringLiteral("failed update_check_failed")},
      {"an error page", newer, 500, QStringLiteral("failed update_check_failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    serve(c.feed, c.status);
    auto updater = makeUpdater(feedAddress());
    updater->checkForUpdatesInBackground();
    // A second request while one runs is not sent.
    updater->checkForUpdatesInBackground();
    ASSERT_TRUE(waitForOutcomes(1));
    // Comparing the whole list also catches a second outcome, which a check of the first entry
    // would miss.
    EXPECT_EQ(outcomes, std::vector<QString>{c.outcome});
    EXPECT_FALSE(updater->checking());
    EXPECT_EQ(server.requests.back().method, "GET");
    EXPECT_EQ(server.requests.back().path(), QStringLiteral("/appcast.xml"));
  }
  // One request for each case, although each called the check twice, shows that the second call
  // sent nothing while the first was running.
  EXPECT_EQ(server.requests.size(), std::size(cases));
}

TEST_F(UpdaterTest, WithoutAFeedNothingIsAskedAndTheUserHearsSo) {
  const struct {
    const char* name;
    std::optional<QUrl> feed;
  } cases[] = {{"none", std::nullopt}, {"not https", QUrl(QStringLiteral("http://updates.example/appcast.xml"))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    auto updater = makeUpdater(c.feed);
    // The updater drops an address that is plain http to another host, so it ends up in the same
    // state as one with no feed.
    EXPECT_FALSE(updater->configuration().feed.has_value());
    updater->startScheduledChecks();
    EXPECT_FALSE(updater->scheduled());
    updater->checkForUpdatesInBackground();
    // Read straight after the call without waiting: with no feed the failure is reported before
    // checkForUpdatesInBackground() returns.
    EXPECT_EQ(outcomes, std::vector<QString>{QStringLiteral("failed not_configured")});
  }
  EXPECT_TRUE(server.requests.empty());
}

// A feed that is never answered ends the check, and later checks are sent again.
TEST_F(UpdaterTest, AStalledFeedEndsTheCheckAndTheNextOneIsSent) {
  // Shortens the transfer timeout so that the stalled answer ends the check quickly; it has to be
  // set before the request goes out.
  client.setTransferTimeout(std::chrono::milliseconds(150));
  server.script = [](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, "", {}, true}; };
  auto updater = makeUpdater(feedAddress());
  updater->checkForUpdatesInBackground();
  ASSERT_TRUE(waitForOutcomes(1));
  EXPECT_EQ(outcomes[0], QStringLiteral("failed update_check_failed"));
  // The failed check must clear this state, or the next call would be taken for a second request
  // while one runs and would not be sent.
  EXPECT_FALSE(updater->checking());
  serve(appcastFeed({feedItem("2.2.0", "60")}));
  updater->checkForUpdatesInBackground();
  ASSERT_TRUE(waitForOutcomes(2));
  EXPECT_EQ(outcomes[1], QStringLiteral("update 2.2.0.60"));
  EXPECT_EQ(server.requests.size(), 2u);
}

// A scheduled check ends like one the user asked for; its failures are only logged.
TEST_F(UpdaterTest, ScheduledChecksRunAtTheInterval) {
  serve(appcastFeed({feedItem("2.2.0", "60")}));
  auto updater = makeUpdater(feedAddress(), std::chrono::milliseconds(20));
  updater->startScheduledChecks();
  EXPECT_TRUE(updater->scheduled());
  ASSERT_TRUE(waitForOutcomes(2));
  EXPECT_EQ(outcomes[0], QStringLiteral("update 2.2.0.60"));
  // The same version is reported again at the next interval; having offered it once does not
  // silence it.
  EXPECT_EQ(outcomes[1], QStringLiteral("update 2.2.0.60"));

  serve("not a feed");
  const std::size_t before = server.requests.size();
  // Waits for two more requests, because the second can go out only after the check before it has
  // ended. By then at least one answer that is not a feed has been handled.
  ASSERT_TRUE(server.waitForRequests(before + 2));
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return !updater->checking(); }));
  // A failed scheduled check that reached the hook would have left an entry starting with
  // "failed".
  for (const QString& outcome : outcomes) EXPECT_TRUE(outcome.startsWith(QStringLiteral("update"))) << outcome.toStdString();
}

// Once an update is installed the running program checks no more: the next start runs the new
// version, and this one would only be offered the installed version again.
TEST_F(UpdaterTest, AfterAnInstalledUpdateNoCheckGoesOutUntilTheNextStart) {
  const QByteArray feed = appcastFeed({feedItem("2.2.0", "60")});
  serve(feed);
  auto updater = makeUpdater(feedAddress(), std::chrono::milliseconds(20));
  updater->startScheduledChecks();
  ASSERT_TRUE(waitForOutcomes(1));
  ASSERT_EQ(outcomes[0], QStringLiteral("update 2.2.0.60"));
  // A scheduled check may be on its way when the installation ends: its answer is dropped.
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return updater->checking(); }));
  // Counted while a check is still running, so that a late answer from it would show up as an
  // extra entry.
  const std::size_t outcomesBefore = outcomes.size();
  TQAppcastItem item;
  item.version = QStringLiteral("60");
  item.displayVersion = QStringLiteral("2.2.0");
  // Ends the schedule and keeps the full version, joined from the two fields set above: 2.2.0 and
  // 60 give 2.2.0.60.
  updater->updateInstalled(item);
  EXPECT_FALSE(updater->scheduled());
  EXPECT_EQ(updater->installedVersion(), QStringLiteral("2.2.0.60"));
  // Lets the running check finish before requests are counted, so that a later rise could come
  // only from the calls below.
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return !updater->checking(); }));
  const std::size_t requestsBefore = server.requests.size();

  updater->checkForUpdatesInBackground();
  updater->startScheduledChecks();
  EXPECT_FALSE(updater->scheduled());
  // The one new entry is the answer to the user's check below the install, "none", given at once
  // and without a request. The check that was running at the installation added nothing.
  ASSERT_EQ(outcomes.size(), outcomesBefore + 1);
  EXPECT_EQ(outcomes.back(), QStringLiteral("none"));
  EXPECT_EQ(server.requests.size(), requestsBefore);
}

}  // namespace update_appcast_test
