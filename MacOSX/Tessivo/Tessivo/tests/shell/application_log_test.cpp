// The application log: its folder and file names, set-ups within one minute, the extraction
// library's log beside it, engine lines and their short method names.
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <ostream>

#include "Services/ApplicationLog.h"
#include "Services/LogHelper.h"
#include "Services/QQelvoWrapper.h"
#include "settings_env.h"
#include "vmolog.h"

namespace {

// A file that can't be opened gives an empty array, so a later check for an expected line fails
// there with an empty message and the test still runs to its end.
QByteArray fileContent(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Leaves the application log without destinations, as before any set-up.
struct ApplicationLogReset {
  // Each test declares this after its ScopedHome, so it is destroyed first: the log lets go of its
  // files while the test's home is still set up.
  ~ApplicationLogReset() { tessivo::applog::setDestinations({}); }
};

TEST(LogHelper, TwoSetUpsInOneMinuteShareOneFileWithTheEngineLogBesideIt) {
  ScopedHome home;
  ApplicationLogReset reset;
  // The seconds matter: 14:07:01 plus 58 s is 14:07:59, still minute 14-07, while plus 60 s is
  // 14:08:01 and gives the name 14-08.
  const QDateTime first(QDate(2019, 5, 3), QTime(14, 7, 1));
  const auto files = LogHelper::setUp(first);
  EXPECT_EQ(files.folder, home.logFolder());
  EXPECT_EQ(files.appLog, home.logFolder() + "/2019-05-03 14-07.log");
  EXPECT_EQ(files.engineLog, home.logFolder() + "/2019-05-03 14-07_ue.log");
  TQ_APPLOG(info, "first set-up line");

  // The second set-up opens the same file again and must append to it. If it truncated the file,
  // the first line would be missing from the check below.
  const auto again = LogHelper::setUp(first.addSecs(58));
  EXPECT_EQ(again.appLog, files.appLog);
  TQ_APPLOG(info, "second set-up line");
  // The file is read back through a separate handle, so lines still buffered in the log have to be
  // written out first.
  tessivo::applog::flush();

  const QByteArray log = fileContent(files.appLog);
  EXPECT_TRUE(log.contains("first set-up line")) << log.toStdString();
  EXPECT_TRUE(log.contains("second set-up line")) << log.toStdString();
  // The whole listing is compared, so a third log file would fail the test too. Sorted by name,
  // "14-07.log" precedes "14-07_ue.log" because '.' sorts before '_'.
  EXPECT_EQ(QDir(home.logFolder()).entryList({"*.log"}, QDir::Files, QDir::Name),
            QStringList({"2019-05-03 14-07.log", "2019-05-03 14-07_ue.log"}));
  // Setting up the application log also points the extraction library at its own file, and the
  // library itself is asked for the name here.
  EXPECT_EQ(QString::fromStdString(vmo::logapi::CurrentLogFile()), files.engineLog);

  // Another minute, another file.
  EXPECT_EQ(LogHelper::filesFor(first.addSecs(60)).appLog, home.logFolder() + "/2019-05-03 14-08.log");
}

TEST(LogHelper, TheLogFolderIsMadeWithItsParents) {
  ScopedHome home;
  ApplicationLogReset reset;
  // The test makes none of these folders, so the set-up has to create a, b, c and the Tessivo/logs
  // part below them.
  const QString deep = home.path() + "/a/b/c";
  qputenv("XDG_STATE_HOME", deep.toUtf8());
  const auto files = LogHelper::setUp(QDateTime(QDate(2020, 1, 2), QTime(3, 4)));
  EXPECT_EQ(files.folder, deep + "/Tessivo/logs");
  EXPECT_TRUE(QFile::exists(files.appLog));
}

TEST(QQelvoWrapper, AnEngineLineReachesTheApplicationLogWithItsMethodName) {
  ScopedHome home;
  ApplicationLogReset reset;
  const auto files = LogHelper::setUp(QDateTime(QDate(2021, 6, 7), QTime(8, 9)));
  // Expected as "TQVirtualCamera.cpp:312 addListener() ...": the path shrinks to its file name,
  // and the class, brackets and block suffix drop off the method name.
  QQelvoWrapper::logDebug("listener added: Meet", "/src/VirtualCamera/TQVirtualCamera.cpp",
                          "-[TQVirtualCamera addListener]_block_invoke_2", 312);
  // A name without brackets is taken as it is, so the line reads "stopDevice device lost" with no
  // parentheses added.
  QQelvoWrapper::logError("device lost", "/src/VirtualCamera/TQVirtualCamera.cpp", "stopDevice", 90);
  TQ_LOG_DEBUG("from the engine's macro");
  tessivo::applog::flush();
  const QString log = QString::fromUtf8(fileContent(files.appLog));
  EXPECT_TRUE(log.contains("TQVirtualCamera.cpp:312 addListener() listener added: Meet")) << log.toStdString();
  EXPECT_TRUE(log.contains("[error]")) << log.toStdString();
  EXPECT_TRUE(log.contains("stopDevice device lost")) << log.toStdString();
  EXPECT_TRUE(log.contains("from the engine's macro")) << log.toStdString();
}

TEST(QQelvoWrapper, LinesBeforeTheSetUpAreNotInTheApplicationLog) {
  ScopedHome home;
  ApplicationLogReset reset;
  // The guard above clears the destinations only at the end of the test, so the state before any
  // set-up is made explicitly here. No hold is requested either, so the early line has nowhere to
  // go.
  tessivo::applog::setDestinations({});
  QQelvoWrapper::logInfo("too early", "f.cpp", "f", 1);
  const auto files = LogHelper::setUp(QDateTime(QDate(2021, 6, 7), QTime(8, 10)));
  tessivo::applog::flush();
  EXPECT_FALSE(fileContent(files.appLog).contains("too early"));
}

// The program's start holds its lines until the log starts: they come first, in their order and
// with their own times; once started, nothing more is held.
TEST(ApplicationLog, HeldLinesReachTheLogWhenItStartsAndThenHoldingEnds) {
  ScopedHome home;
  ApplicationLogReset reset;
  tessivo::applog::setDestinations({});
  // From here on lines are kept in memory, since there is no destination yet. The set-up below
  // writes them out before anything logged after it.
  tessivo::applog::holdLinesUntilStarted();
  TQ_APPLOG(debug, "Start app with arguments [\"Tessivo\"]");
  {
    // A method name made for the call is gone after it.
    const std::string function = "startDevice()";
    // The line reaches the file only at the set-up, when the string behind function.c_str() is
    // already destroyed. Holding must therefore copy the name; a kept pointer would dangle.
    tessivo::applog::write(tessivo::applog::Level::info, "held second line", "/src/TQVirtualCamera.cpp",
                           function.c_str(), 7);
  }
  const auto files = LogHelper::setUp(QDateTime(QDate(2022, 2, 3), QTime(4, 5)));
  TQ_APPLOG(info, "after the start");
  // Taking the destinations away after a start must not bring holding back: the next line is
  // dropped, not saved for the following set-up.
  tessivo::applog::setDestinations({});
  TQ_APPLOG(info, "between two set-ups");
  // The same minute reopens the same file. If lines were still held, this set-up would add the one
  // from in between, or write the start line a second time.
  LogHelper::setUp(QDateTime(QDate(2022, 2, 3), QTime(4, 5)));
  tessivo::applog::flush();
  const QString log = QString::fromUtf8(fileContent(files.appLog));
  const qsizetype start = log.indexOf("Start app with arguments [\"Tessivo\"]");
  const qsizetype engine = log.indexOf("TQVirtualCamera.cpp:7 startDevice() held second line");
  const qsizetype after = log.indexOf("after the start");
  // indexOf gives -1 for a missing line. With the first position at least 0, the two comparisons
  // after it prove both that the later lines are present and that the order is right.
  EXPECT_GE(start, 0) << log.toStdString();
  EXPECT_GT(engine, start) << log.toStdString();
  EXPECT_GT(after, engine) << log.toStdString();
  EXPECT_EQ(log.count("Start app with arguments"), 1) << log.toStdString();
  EXPECT_FALSE(log.contains("between two set-ups")) << log.toStdString();
}

// Holding is bounded: what did not fit is counted in one line.
TEST(ApplicationLog, HeldLinesAreCapped) {
  ScopedHome home;
  ApplicationLogReset reset;
  tessivo::applog::setDestinations({});
  tessivo::applog::holdLinesUntilStarted();
  // Numbers run from 0 to kMaxHeldLines + 4. The first kMaxHeldLines are kept, so the last one
  // kept is kMaxHeldLines - 1 and exactly five are counted as lost.
  for (std::size_t i = 0; i < tessivo::applog::kMaxHeldLines + 5; ++i) TQ_APPLOG(info, "early " + std::to_string(i));
  const auto files = LogHelper::setUp(QDateTime(QDate(2022, 2, 3), QTime(4, 6)));
  tessivo::applog::flush();
  const QString log = QString::fromUtf8(fileContent(files.appLog));
  // The line break in the pattern ends the number; without it, "early 10" would also match "early
  // 100".
  EXPECT_TRUE(log.contains(QString("early %1\n").arg(tessivo::applog::kMaxHeldLines - 1)));
  EXPECT_FALSE(log.contains(QString("early %1\n").arg(tessivo::applog::kMaxHeldLines)));
  EXPECT_TRUE(log.contains("5 lines logged before the log started were not kept")) << log.right(400).toStdString();
}

struct ShortNameCase {
  const char* function;
  const char* shortName;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShortNameCase. Without it a failing case is printed as raw bytes.
void PrintTo(const ShortNameCase& c, std::ostream* os) { *os << '"' << c.function << '"'; }

class ShortMethodNames : public testing::TestWithParam<ShortNameCase> {};

TEST_P(ShortMethodNames, KeepOnlyTheSelector) {
  EXPECT_EQ(tessivo::applog::shortMethodName(GetParam().function), GetParam().shortName);
}

// A selector without a colon gets "()". Otherwise the part before the first colon becomes the
// name, its argument is shown as "_:", and the later labels stay: "stopDevice:" gives
// "stopDevice(_:)". Plain names, "operator[]" and a lone "]" come back unchanged. Cases are named
// by index because GoogleTest allows only letters, digits and underscores in test names.
INSTANTIATE_TEST_SUITE_P(
    ApplicationLog, ShortMethodNames,
    testing::Values(ShortNameCase{"-[TQVirtualCamera addListener]_block_invoke_2", "addListener()"},
                    ShortNameCase{"-[TQVirtualCamera stopDevice:]", "stopDevice(_:)"},
                    ShortNameCase{"-[TQVirtualCamera connectListenerAdded:listener:]", "connectListenerAdded(_:listener:)"},
                    ShortNameCase{"-[TQVirtualCamera createExtractorWidth:height:forNewCamera:]",
                                  "createExtractorWidth(_:height:forNewCamera:)"},
                    ShortNameCase{"-[TQVirtualCamera redevurLoop]", "redevurLoop()"},
                    ShortNameCase{"+[QQelvoWrapper logDebug:filePath:function:line:]", "logDebug(_:filePath:function:line:)"},
                    ShortNameCase{"redevurLoop", "redevurLoop"}, ShortNameCase{"", ""},
                    ShortNameCase{"operator[]", "operator[]"}, ShortNameCase{"]", "]"},
                    ShortNameCase{"a::b]", "a(_:b:)"}),
    [](const testing::TestParamInfo<ShortNameCase>& info) { return "Case" + std::to_string(info.index); });

// Records what the engine hands to the metrics client.
class RecordingMetricsSink : public QQelvoMetricsSink {
public:
  // One string per call in order of arrival, so a single comparison checks the kind, the arguments
  // and the sequence.
  std::vector<std::string> calls;
  void metric(const std::string& eventName, const QQelvoMetricParams& params) override {
    // Only the number of parameters is recorded, not their names or values.
    calls.push_back("metric " + eventName + " " + std::to_string(params.size()));
  }
  void addSystemMetric(const std::string& app, const std::string& camera) override { calls.push_back("add " + app + " " + camera); }
  void removeSystemMetric(const std::string& app) override { calls.push_back("remove " + app); }
  void updateCamera(const std::string& camera) override { calls.push_back("camera " + camera); }
};

TEST(QQelvoWrapper, MetricCallsReachTheSinkUnchecked) {
  // The test keeps its own shared pointer, so the recorded calls can still be read after the
  // wrapper's sink is set to null.
  auto sink = std::make_shared<RecordingMetricsSink>();
  QQelvoWrapper::setMetricsSink(sink);
  QQelvoWrapper::metricWithEventName("Tessivo FPS change", {{"fps", std::uint64_t{20}}});
  QQelvoWrapper::addSystemMetrictWithAppName("Meet", "Cam A");
  // An empty camera name is passed on as well and shows up as "camera " with nothing after the
  // space.
  QQelvoWrapper::updateCameraWithCamera("");
  QQelvoWrapper::updateCameraWithCamera("Cam B");
  QQelvoWrapper::removeSystemMetrictWithAppName("Meet");
  // With no sink set, the next metric is dropped without an error, so "dropped" must not appear
  // among the calls.
  QQelvoWrapper::setMetricsSink(nullptr);
  QQelvoWrapper::metricWithEventName("dropped", {});
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"metric Tessivo FPS change 1", "add Meet Cam A", "camera ",
                                                   "camera Cam B", "remove Meet"}));
  EXPECT_TRUE(QQelvoWrapper::openRecords().empty());
}

}  // namespace
