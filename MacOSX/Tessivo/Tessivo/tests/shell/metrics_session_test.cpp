// Session records on a clock the test moves: when they are sent and what they carry.
#include <gtest/gtest.h>

#include "Services/QLogService.h"
#include "http_test_server.h"
#include "settings_env.h"

namespace {

// Runs a metrics service against a local HTTP server and checks the session records that arrive
// there. The fixture passes the service a clock callback that reads a plain member, so a test
// moves time by assigning to it and then calls the service to let it act. Each test starts or
// changes sessions, collects the received records through one helper, and compares their count and
// fields. Counts are cumulative within a test, so a record's index reflects the order in which it
// arrived.
class MetricsSessionTest : public ::testing::Test {
protected:
  MetricsSessionTest()
      : service(QServiceAddresses{server.base(), server.base()},
                QDeviceInfo{QStringLiteral("id-1"), QStringLiteral("Model"), QStringLiteral("CPU\n"),
                            QStringLiteral("Linux 6.1"), QStringLiteral("Vendor")},
                client, [this] { return clock; }) {}

  // The session records the server has received so far, after the client has sent what it started.
  std::vector<QJsonObject> sends(std::size_t expected) {
    // Nothing here clears the server's list, so the expected number is the total since the test
    // began, not the number of new records.
    EXPECT_TRUE(server.waitForRequests(expected));
    std::vector<QJsonObject> out;
    for (const auto& request : server.requests) {
      EXPECT_EQ(request.path(), "/metrics/session");
      out.push_back(request.json());
    }
    return out;
  }

  // Declaration order matters: the service's initialiser calls the server's base() and takes the
  // client, so both must be built before it and outlive it.
  ScopedHome home;
  TestHttpServer server;
  tessivo::HttpClient client;
  std::int64_t clock = 1000;
  QLogService service;
};

TEST_F(MetricsSessionTest, FirstHeartbeatSendsAndTheNextSendIsDueAfter120Seconds) {
  service.addSystemMetrict(QStringLiteral("Meet"), QStringLiteral("Cam A"));
  EXPECT_TRUE(service.heartbeatRunning());
  // The timer's first tick sends the new session.
  auto records = sends(1);
  ASSERT_EQ(records.size(), 1u);
  const QJsonObject first = records[0];
  EXPECT_EQ(first["calling_exe"].toString(), "Meet");
  EXPECT_EQ(first["camera"].toString(), "Cam A");
  EXPECT_EQ(first["start_time"].toInteger(), 1000);
  EXPECT_EQ(first["end_time"].toInteger(), 1000);
  EXPECT_EQ(first["uuid"].toString(), "id-1");
  EXPECT_EQ(first["oem_platform"].toString(), "Model");
  EXPECT_EQ(first["oem"].toString(), "Vendor");
  EXPECT_EQ(first["os"].toString(), "Linux 6.1");
  EXPECT_EQ(first["app"].toString(), "Tessivo");
  // The trailing newline in the device info reaches the record unchanged.
  EXPECT_EQ(first["cpu"].toString(), "CPU\n");
  EXPECT_EQ(first["email"].toString(), "");
  EXPECT_FALSE(first.contains("product"));
  EXPECT_EQ(server.requests[0].header("Accept"), "application/xml");

  struct Step {
    std::int64_t at;
    std::size_t total;
  };
  // The last send was at 1000, so 1119 is one second short and 1120 sends. The wait then counts
  // from 1120: 1239 adds nothing and 1240 makes the third record.
  for (const Step& step : {Step{1001, 1}, Step{1119, 1}, Step{1120, 2}, Step{1121, 2}, Step{1239, 2}, Step{1240, 3}}) {
    SCOPED_TRACE(step.at);
    clock = step.at;
    service.sendSystemMetrics();
    records = sends(step.total);
    EXPECT_EQ(records.size(), step.total);
  }
  EXPECT_EQ(records[1]["end_time"].toInteger(), 1120);
  EXPECT_EQ(records[2]["session_id"], first["session_id"]);
  EXPECT_EQ(records[2]["start_time"].toInteger(), 1000);
}

TEST_F(MetricsSessionTest, CameraChangesSendEverySessionAndAnEmptyNameKeepsTheCamera) {
  service.addSystemMetrict(QStringLiteral("Meet"), QStringLiteral("Cam A"));
  service.addSystemMetrict(QStringLiteral("Zoom"), QString());
  service.sendSystemMetrics();
  ASSERT_EQ(sends(2).size(), 2u);

  // Two sessions are open, so one camera change adds two records, taking the total from 2 to 4.
  service.updateCamera(QStringLiteral("Cam B"));
  auto records = sends(4);
  for (std::size_t i = 2; i < 4; ++i) EXPECT_EQ(records[i]["camera"].toString(), "Cam B");

  service.updateCamera(QString());
  records = sends(6);
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 4; i < 6; ++i) EXPECT_EQ(records[i]["camera"].toString(), "Cam B");
}

TEST_F(MetricsSessionTest, EndSendsOnceAndASecondAddReplaces) {
  service.addSystemMetrict(QStringLiteral("Meet"), QStringLiteral("Cam A"));
  service.sendSystemMetrics();
  const QString firstId = sends(1)[0]["session_id"].toString();

  // Adding the same name again leaves one entry with a new session id, and the replaced session
  // sends no closing record.
  service.addSystemMetrict(QStringLiteral("Meet"), QStringLiteral("Cam A"));
  ASSERT_EQ(service.systemMetrics().size(), 1u);
  service.sendSystemMetrics();
  const QString secondId = sends(2)[1]["session_id"].toString();
  EXPECT_NE(secondId, firstId);

  clock = 1010;
  service.removeSystemMetrict(QStringLiteral("Meet"));
  service.removeSystemMetrict(QStringLiteral("Meet"));
  service.removeSystemMetrict(QStringLiteral("Never"));
  // The closing record must keep 1010, the time of removal. With the table empty, this later send
  // adds nothing.
  clock = 2000;
  service.sendSystemMetrics();
  const auto records = sends(3);
  QCoreApplication::processEvents();
  ASSERT_EQ(server.requests.size(), 3u);
  EXPECT_EQ(records[2]["session_id"].toString(), secondId);
  EXPECT_EQ(records[2]["end_time"].toInteger(), 1010);
  EXPECT_TRUE(service.systemMetrics().empty());
}

TEST_F(MetricsSessionTest, RecordsCarryTheSignedInEmailUntilSignOut) {
  service.setSignedInEmail(QStringLiteral("me@x.org"));
  service.addSystemMetrict(QStringLiteral("Meet"), QString());
  service.sendSystemMetrics();
  EXPECT_EQ(sends(1)[0]["email"].toString(), "me@x.org");
  client.resetAccountState();
  // The clock has not moved, so a camera update is used to send again without the 120-second wait.
  service.updateCamera(QString());
  EXPECT_EQ(sends(2)[1]["email"].toString(), "");
}

}  // namespace
