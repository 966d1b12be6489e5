// The rules at the edge of the C interface: null handles, caught exceptions and the logging start.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ApiBoundary.h"
#include "extractor_fixture.h"
#include "utils/os.h"
#include "vmolog.h"

using namespace testing_support;

namespace {

// Every exported function that takes a handle, called with null, and the value it must give.
TEST(ExtractorNullHandles, EveryFunctionGivesItsListedValue) {
  // The capture starts before the calls so that the count at the end covers them; zero there means
  // a null handle was answered by a test and not by an exception caught at the boundary.
  LogCapture log;
  struct Row {
    const char* name;
    std::function<bool()> check;
  };
  // Rows for functions without a result return true after the call, so they only prove that the
  // call comes back.
  const std::vector<Row> rows = {
      {"vmo_extractor_destroy", [] { vmo_extractor_destroy(nullptr); return true; }},
      {"vmo_extractor_reset", [] { return vmo_extractor_reset(nullptr, "") == 1; }},
      {"vmo_extractor_next_frame", [] { return vmo_extractor_next_frame(nullptr) == nullptr; }},
      {"vmo_frame_destroy", [] { vmo_frame_destroy(nullptr); return true; }},
      {"vmo_extractor_connected", [] { return !vmo_extractor_connected(nullptr); }},
      {"vmo_extractor_reset_ue", [] { vmo_extractor_reset_ue(nullptr); return true; }},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.check()) << r.name;
  EXPECT_EQ(log.Count("Unexpected  exception"), 0);
}

TEST(ExtractorBoundaryRule, ExceptionsBecomeOneLineAndTheFailureValue) {
  LogCapture log;
  // The failure value is the caller's choice, hence -1 here and 7 below. The thrown 42 is no
  // std::exception and has no text to log, so "UK " takes its place, as it does for the empty text
  // of the logic_error.
  EXPECT_EQ(vmo::api::Guard("vmo_test_call", -1, []() -> int { throw std::runtime_error("went wrong"); }), -1);
  EXPECT_EQ(vmo::api::Guard("vmo_test_call", 7, []() -> int { throw 42; }), 7);
  EXPECT_EQ(vmo::api::Guard("vmo_test_call", 7, []() -> int { return 3; }), 3);
  vmo::api::GuardVoid("vmo_test_void", [] { throw std::logic_error(""); });
  const auto lines = log.Lines("Unexpected");
  // Four guarded calls but three lines: the one that returns 3 must log nothing.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Unexpected  exception in vmo_test_call: went wrong");
  EXPECT_EQ(lines[1], "Unexpected  exception in vmo_test_call: UK ");
  EXPECT_EQ(lines[2], "Unexpected  exception in vmo_test_void: UK ");
}

using ExtractorLogging = ExtractorFixture;

TEST_F(ExtractorLogging, InitLoggingWritesLevelOneToTheFileAndLevelTwoToStandardOutput) {
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/velmora-log-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/api.log";
  testing::internal::CaptureStdout();
  ASSERT_EQ(vmo_extractor_init_logging(path.c_str()), 0);
  {
    ExtractorHandle e(vmo_extractor_create("-c camsource"));
    ASSERT_NE(e.e, nullptr);
  }
  // The logger hands over its lines first, then the C buffer is emptied; the other order could
  // leave late lines in that buffer.
  vmo::logapi::Flush();
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  std::ifstream in(path);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_NE(file.str().find("Creating VmoExtractor"), std::string::npos);
  EXPECT_NE(file.str().find("VmoExtractor created"), std::string::npos);
  EXPECT_EQ(out.find("Creating VmoExtractor"), std::string::npos);
  EXPECT_NE(out.find("VmoExtractor created"), std::string::npos);
  // The file goes first, since rmdir removes only an empty folder.
  std::remove(path.c_str());
  ::rmdir(dir);
}

}  // namespace
