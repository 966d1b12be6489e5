// Channel severities, the standard-output copy and the file sink.
#include "vmolog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vmo::logapi;

namespace {
// These tests drive the logger through its public calls and check what reaches standard output,
// the log file and a record sink. Severities and the log file are set through free functions
// rather than on a Logger, so a setting made in one test can carry over into the next. File checks
// go through this helper, which flushes first so that records still buffered are in the text it
// returns.
std::string readFile(const std::string& path) {
  Flush();
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process id keeps parallel runs apart, and clearing the folder first drops leftovers from an
// earlier run that had the same id.
fs::path tempDir(const char* name) {
  fs::path d = fs::temp_directory_path() / (std::string("vmolog_") + name + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}
}  // namespace

TEST(VmoLog, LevelOneReachesFileOnlyLevelTwoAlsoStdout) {
  fs::path dir = tempDir("levels");
  InitLogging((dir / "run.log").string());
  SetSeverityAll(debug);
  LogToStdout(info);
  Logger lg("velmora_api");

  testing::internal::CaptureStdout();
  VMOLOG(lg, 1, "diagnostic " << 7);
  VMOLOG(lg, 2, "information " << 8);
  VMOLOG(lg, 0, "trace is below the threshold");
  Flush();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out.find("diagnostic 7"), std::string::npos);
  EXPECT_NE(out.find("information 8"), std::string::npos);
  std::string file = readFile((dir / "run.log").string());
  EXPECT_NE(file.find("[velmora_api] [debug] diagnostic 7"), std::string::npos);
  EXPECT_NE(file.find("information 8"), std::string::npos);
  EXPECT_EQ(file.find("trace is below"), std::string::npos);
}

TEST(VmoLog, ComponentSeverityOverridesAll) {
  SetSeverityAll(warning);
  SetSeverityComponent("HetMemImplCPU", trace);
  // With no entry of its own, quiet falls back to warning and refuses level 2, while loud's trace
  // entry admits even level 0.
  Logger quiet("quiet_channel"), loud("HetMemImplCPU");
  EXPECT_FALSE(quiet.ShouldLog(2));
  EXPECT_FALSE(quiet.getRecStatus());
  EXPECT_TRUE(loud.ShouldLog(0));
  EXPECT_TRUE(loud.getRecStatus());
  loud.Log();
  EXPECT_FALSE(loud.getRecStatus());
  SetSeverityComponent("HetMemImplCPU", info);
}

TEST(VmoLog, BareFileNameGoesToLogFolderNeverRoot) {
  fs::path state = tempDir("xdg");
  // Set before InitLogging, which derives the folder for a bare file name from it.
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  InitLogging("plain.log");
  EXPECT_EQ(CurrentLogFile(), (state / "Tessivo" / "logs" / "plain.log").string());
  EXPECT_TRUE(fs::exists(state / "Tessivo" / "logs" / "plain.log"));
  InitLogging(state.string());  // a folder gets a file inside it
  EXPECT_EQ(CurrentLogFile(), (state / "vmo.log").string());
}

TEST(VmoLogConcurrent, SinksSeeWholeRecordsFromManyThreads) {
  SetSeverityAll(info);
  std::mutex mu;
  std::vector<std::string> seen;
  int id = AddRecordSink([&](std::string_view ch, int level, std::string_view text) {
    std::lock_guard l(mu);
    if (ch == "threads" && level == 3) seen.emplace_back(text);
  });
  Logger lg("threads");
  std::vector<std::thread> ts;
  // Each thread captures t by value, since the loop changes it while the threads run.
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) VMOLOG(lg, 3, "t" << t << " i" << i << " end");
    });
  for (auto& t : ts) t.join();
  // The sink refers to mu and seen by reference, so it is removed before they go out of scope.
  RemoveRecordSink(id);
  // Four threads log 50 records each, giving 200.
  ASSERT_EQ(seen.size(), 200u);
  for (auto& s : seen) EXPECT_EQ(s.substr(s.size() - 4), " end") << s;
}
