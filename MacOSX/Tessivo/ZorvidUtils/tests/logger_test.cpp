// Line header, destinations (standard output, callback, owner-only file) and whole lines under threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "posix_regex.h"
#include "zorvid/logger.h"
#include "zorvid/utils.h"
#include "zorvid/scaling.h"

namespace fs = std::filesystem;
using Zorvid::Logger;

namespace {

// "[YYYY-MM-DD hh:mm:ss.<ms without leading zeros>, 0x<thread>] "
const std::string kHeader = R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.(0|[1-9][0-9]{0,2}), 0x[0-9a-f]+\] )";

// The whole text has to match, so a header followed by anything else, even a second blank, is
// refused.
bool isHeader(const std::string& text) { return testutil::fullMatch(text, kHeader); }

// A file that cannot be opened reads as an empty string, so callers see no lines both for a
// missing file and for an empty one.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A closing newline adds no empty entry, while a last line without one still counts.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Stores one entry per call, so tests can see how a line was cut into pieces. There is no lock
// here: with several threads the logger itself has to keep the calls apart.
void collect(void* userData, const char* data, size_t size) {
  static_cast<std::vector<std::string>*>(userData)->emplace_back(data, size);
}

// The logger's destination and file limit are shared by the whole process, so every test starts
// from a stopped logger and puts both back afterwards. Each test works in its own folder.
class LoggerTest : public testing::Test {
protected:
  void SetUp() override {
    Logger::stop();
    // Process id and test name keep test programs running side by side out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("zorvid_log_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Stopped before the folder is removed, so that the logger no longer writes to a file in it.
    Logger::stop();
    // The rotation test changes the limit, which would otherwise carry over into later tests.
    Logger::setFileLimit(Logger::kDefaultFileLimit);
    fs::remove_all(dir_);
  }
  // Starts file logging and returns the name it will use (retried across a second boundary).
  fs::path startFile(const std::string& prefix) {
    // The name holds the time in seconds. If the stamp is the same before and after the start, the
    // logger must have used it too; if not, the start is repeated. No file appears before the
    // first line, so a repeated start leaves nothing behind.
    for (;;) {
      std::string before = Zorvid::timeStamp();
      Logger::start(prefix, "log");
      if (Zorvid::timeStamp() == before) return prefix + "-" + before + ".log";
    }
  }
  fs::path dir_;
};

TEST_F(LoggerTest, HeaderForm) {
  std::string header = Logger::header();
  EXPECT_TRUE(isHeader(header)) << header;
}

// Compares the part after the first ", " with what "%p" prints for the same thread id, so the log
// can be matched with other output that prints threads that way.
TEST_F(LoggerTest, HeaderNamesTheThreadAsPrintfDoes) {
  const std::string header = Logger::header();
  char thread[32];
  std::snprintf(thread, sizeof thread, "%p", reinterpret_cast<void*>(static_cast<uintptr_t>(::pthread_self())));
  EXPECT_EQ(header.substr(header.find(", ") + 2), std::string(thread) + "] ") << header;
}

TEST_F(LoggerTest, BufferedLineGoesOutWithTheNextLineOrAFlush) {
  fs::path file = startFile((dir_ / "held").string());
  Logger::log("first");
  Logger::logBuffered("held ", 1);
  // Only "first" is in the file while the buffered line is held.
  EXPECT_EQ(lines(readFile(file)).size(), 1u);
  Logger::log("after");
  auto got = lines(readFile(file));
  // The held line must come out before the line that pushed it, keeping the order of the calls.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(testutil::fullMatch(got[1], kHeader + " held 1")) << got[1];
  EXPECT_TRUE(testutil::fullMatch(got[2], kHeader + " after")) << got[2];
  Logger::logBuffered("last");
  Logger::flush();
  got = lines(readFile(file));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(testutil::fullMatch(got[3], kHeader + " last")) << got[3];
  // Held lines go out once the oldest has waited long enough.
  Logger::logBuffered("old");
  // Nothing has waited an hour, so the count stays at 4.
  Logger::flushHeld(std::chrono::hours(1));
  EXPECT_EQ(lines(readFile(file)).size(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Logger::logBuffered("young");
  // The age of the oldest line decides for all: "old" has waited at least 20 ms, so "young" leaves
  // with it and the count goes from 4 to 6.
  Logger::flushHeld(std::chrono::milliseconds(10));
  EXPECT_EQ(lines(readFile(file)).size(), 6u);
}

TEST_F(LoggerTest, BufferedLinesOfOneCallAreWholeLinesHeldLikeOne) {
  fs::path file = startFile((dir_ / "pair").string());
  Logger::logBufferedLines({"Assistant::messageReceived()", "ServicePrivate::frameReady()"});
  // Zero lines here may also mean that the file does not exist yet.
  EXPECT_EQ(lines(readFile(file)).size(), 0u);
  Logger::flush();
  auto got = lines(readFile(file));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(testutil::fullMatch(got[0], kHeader + " Assistant::messageReceived\\(\\)")) << got[0];
  EXPECT_TRUE(testutil::fullMatch(got[1], kHeader + " ServicePrivate::frameReady\\(\\)")) << got[1];
  // The same bytes as the line-by-line form, but for the time.
  Logger::logBuffered("Assistant::", "messageReceived", "()");
  Logger::flush();
  got = lines(readFile(file));
  ASSERT_EQ(got.size(), 3u);
  // Cutting both lines at "] " drops the time and thread and leaves the message with the blanks
  // before it.
  EXPECT_EQ(got[2].substr(got[2].find("] ")), got[0].substr(got[0].find("] ")));
}

TEST_F(LoggerTest, StandardOutputByDefault) {
  testing::internal::CaptureStdout();
  Logger::log("x");
  Logger::log();
  std::string out = testing::internal::GetCapturedStdout();
  auto got = lines(out);
  ASSERT_EQ(got.size(), 2u) << out;
  // The header (ending in a blank), one more blank, then the message.
  EXPECT_TRUE(testutil::fullMatch(got[0], kHeader + " x")) << got[0];
  // A call without arguments writes the header alone, without the second blank that comes before a
  // message.
  EXPECT_TRUE(isHeader(got[1])) << got[1];
}

TEST_F(LoggerTest, ArgumentsUseDefaultStreamFormatting) {
  std::vector<std::string> pieces;
  Logger::start({&pieces, collect});
  // No header is expected from this call. The values print as a, 7, -3, 42, 1, 0.3, 1 and 2: true
  // becomes 1, the sum is rounded to six significant digits, and the two enumerators print as
  // their numbers.
  Logger::tlog("a", 7, -3, 42u, true, 0.1 + 0.2, Zorvid::ScalingLinear, Zorvid::AspectRatioFill);
  std::string all;
  for (const auto& p : pieces) all += p;
  EXPECT_EQ(all, "a7-34210.312\n");
}

TEST_F(LoggerTest, CallbackGetsEveryPieceInOrderThenStopRestoresStandardOutput) {
  std::vector<std::string> pieces;
  fs::path file = startFile((dir_ / "cb").string());
  Logger::start({&pieces, collect});
  Logger::log("Device: ", 3);
  // Header, blank, one piece for each of the two arguments, and the newline.
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_TRUE(isHeader(pieces[0])) << pieces[0];
  EXPECT_EQ(pieces[1], " ");
  EXPECT_EQ(pieces[2], "Device: ");
  EXPECT_EQ(pieces[3], "3");
  EXPECT_EQ(pieces[4], "\n");
  EXPECT_FALSE(fs::exists(file));  // the callback replaced the file

  Logger::stop();
  testing::internal::CaptureStdout();
  Logger::log("back");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" back\n"), std::string::npos);
  // The count is still 5, so the callback got nothing after the stop.
  EXPECT_EQ(pieces.size(), 5u);
}

TEST_F(LoggerTest, FileIsCreatedOnFirstLineOwnerOnlyAndAppended) {
  fs::path file = startFile((dir_ / "assistant").string());
  // Starting only settles the name; the tests below rely on this to plant something at that path
  // before the first line.
  EXPECT_FALSE(fs::exists(file));
  // An existing file of that name is appended to, not truncated.
  { std::ofstream(file) << "earlier\n"; }
  // The mode of the planted file is set outright, so that it does not depend on the umask of the
  // test run.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  Logger::log("one");
  Logger::log("two");
  auto got = lines(readFile(file));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "earlier");
  EXPECT_TRUE(testutil::fullMatch(got[2], kHeader + " two")) << got[2];
  Logger::stop();

  fs::path fresh = startFile((dir_ / "fresh").string());
  Logger::log("x");
  Logger::stop();
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // The mask keeps the permission bits alone: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file that reaches the limit becomes the older one at the end of a line; the older one before
// it goes, so the lines kept are the newest, whole and in order, in two files.
TEST_F(LoggerTest, FileAtItsLimitIsRotatedKeepingOneOlderFile) {
  // A small limit makes a few dozen lines enough for several rotations.
  Logger::setFileLimit(1000);
  const fs::path file = startFile((dir_ / "assistant").string());
  const fs::path older = file.parent_path() / (file.stem().string() + ".1.log");
  const std::string filler(60, 'x');
  constexpr int kLines = 40;  // about 3,700 bytes: three rotations
  for (int i = 0; i < kLines; ++i) Logger::log("line ", i, " ", filler);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
  ASSERT_TRUE(fs::exists(older));
  // Rotation happens only once the limit is reached, so the older file is never smaller than it.
  EXPECT_GE(fs::file_size(older), 1000u);
  EXPECT_LT(fs::file_size(older), 1000u + 200u);  // at most one line past the limit
  EXPECT_LT(fs::file_size(file), 1000u);

  // The older file goes first, so that the joined lines should count upwards without a gap.
  std::vector<std::string> kept = lines(readFile(older));
  const auto current = lines(readFile(file));
  kept.insert(kept.end(), current.begin(), current.end());
  ASSERT_FALSE(kept.empty());
  const std::string tail = " " + filler;
  int first = -1;
  for (size_t k = 0; k < kept.size(); ++k) {
    const auto at = kept[k].find("]  line ");
    ASSERT_NE(at, std::string::npos) << kept[k];
    // The search text is 8 characters long, so the number starts at at + 8; stoi stops at the
    // blank after it.
    const int number = std::stoi(kept[k].substr(at + 8));
    if (first < 0) first = number;
    // The first line kept sets the start, and each one after it must be exactly one higher. This
    // catches lines lost, doubled or swapped at a rotation.
    EXPECT_EQ(number, first + static_cast<int>(k));
    EXPECT_TRUE(testutil::fullMatch(kept[k], kHeader + " line " + std::to_string(number) + tail)) << kept[k];
  }
  EXPECT_GT(first, 5);  // the oldest lines went with the file before the older one
  // The last line kept must be number 39, so the newest lines are all there.
  EXPECT_EQ(first + static_cast<int>(kept.size()), kLines);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file begun after a rotation must be as private as the first one.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Limit 0: no rotation at all.
  Logger::setFileLimit(0);
  // The messages alone come to 20 * 65 = 1300 bytes, enough to pass the earlier limit.
  for (int i = 0; i < 20; ++i) Logger::log("more ", filler);
  EXPECT_GT(fs::file_size(file), 1000u);
}

TEST_F(LoggerTest, SymlinkAtTheNameIsNotFollowed) {
  fs::path target = dir_ / "victim";
  { std::ofstream(target) << "keep\n"; }
  fs::path file = startFile((dir_ / "assistant").string());
  // The link is planted before the first line, when the logger has settled its name but not yet
  // opened anything.
  fs::create_symlink(target, file);
  testing::internal::CaptureStdout();
  Logger::log("secret");
  std::string out = testing::internal::GetCapturedStdout();
  // The link's target must keep its exact content, with nothing added or cut.
  EXPECT_EQ(readFile(target), "keep\n");
  EXPECT_NE(out.find(" secret\n"), std::string::npos);  // the line still goes somewhere visible
}

TEST_F(LoggerTest, FileOfAnotherUserIsNotWrittenInto) {
  // Giving a file to another owner takes root, so other users skip this test instead of failing
  // it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file owned by someone else";
  fs::path file = startFile((dir_ / "assistant").string());
  { std::ofstream(file) << "theirs\n"; }
  // Everyone may write to the file, so its permissions give no reason to refuse it and only the
  // owner is put to the test.
  fs::permissions(file, fs::perms::all);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  testing::internal::CaptureStdout();
  Logger::log("private");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(readFile(file), "theirs\n");
  EXPECT_NE(out.find(" private\n"), std::string::npos);
}

TEST_F(LoggerTest, UnwritableFolderFallsBackToStandardOutput) {
  // The parent folder does not exist, so the log file cannot be created. The returned name is not
  // kept; the search below goes by content.
  startFile((dir_ / "missing" / "assistant").string());
  testing::internal::CaptureStdout();
  Logger::log("fallback");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" fallback\n"), std::string::npos);
  // The next line tries the file again.
  fs::create_directories(dir_ / "missing");
  // There is no new start in between: one failed line must not switch file logging off for good.
  Logger::log("now in file");
  bool found = false;
  for (const auto& e : fs::directory_iterator(dir_ / "missing"))
    found = found || readFile(e.path()).find(" now in file\n") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
  std::vector<std::string> pieces;
  // All threads feed this one vector through collect, which has no lock, so the test depends on
  // the logger finishing one line's pieces before another begins.
  Logger::start({&pieces, collect});
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Logger::log("thread ", t, " line ", i, " end");
    });
  for (auto& th : threads) th.join();
  Logger::stop();
  std::string all;
  for (const auto& p : pieces) all += p;
  auto got = lines(all);
  // 8 threads with 300 lines each make 2400; a torn or merged line would change the count or fail
  // the pattern below.
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& l : got) {
    std::vector<std::string> m;
    ASSERT_TRUE(testutil::fullMatch(l, kHeader + " thread ([0-9]+) line ([0-9]+) end", &m)) << l;
    // kHeader has a group of its own for the milliseconds, so the thread and line numbers are
    // counted from the end of the matches.
    int t = std::stoi(m[m.size() - 2]);
    // Threads may mix in any order, but next[t] demands that the lines of one thread run 0, 1, 2
    // without a gap.
    EXPECT_EQ(std::stoi(m.back()), next[t]++);  // each thread's lines in its own order
  }
}

TEST_F(LoggerTest, ConcurrentLinesToFileStayWhole) {
  fs::path file = startFile((dir_ / "threads").string());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      // The long run of x makes a line cut in two, or mixed with another, fail the exact count of
      // 100.
      for (int i = 0; i < 200; ++i) Logger::log(std::string(100, 'x'), i);
    });
  for (auto& th : threads) th.join();
  Logger::stop();
  auto got = lines(readFile(file));
  // 4 threads with 200 lines each. Only whole lines are checked here, not their order.
  ASSERT_EQ(got.size(), 800u);
  for (const auto& l : got) EXPECT_TRUE(testutil::fullMatch(l, kHeader + " x{100}[0-9]+")) << l;
}

}  // namespace
