// The temporary and log folder helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "VmoML4Mac/DnnSeg.h"

using namespace vmo::coreml;

namespace {

// Checks the temporary and log folder helpers under controlled environment variables. Each
// Environment object sets one variable and puts the old state back when its scope ends, so cases
// don't affect one another. The helpers write into a zero-filled buffer, which is then compared
// with the expected path.
class Environment {
 public:
  Environment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    // An unset variable must be removed again, not set to an empty string, hence the separate
    // flag.
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

std::string written(void (*helper)(char*)) {
  // The zeros supply the terminator, as the helpers copy only the path's own bytes.
  std::vector<char> buffer(kVelmoraDirectoryBufferSize, '\0');
  helper(buffer.data());
  return buffer.data();
}

}  // namespace

TEST(Directories, PathsFromTheEnvironment) {
  getVelmoraTempDirectory(nullptr);
  getVelmoraLogDirectory(nullptr);
  {
    Environment tmp("TMPDIR", "/var/tmp/run");
    EXPECT_EQ(written(getVelmoraTempDirectory), "/var/tmp/run/");
  }
  {
    Environment tmp("TMPDIR", "/var/tmp/run/");
    EXPECT_EQ(written(getVelmoraTempDirectory), "/var/tmp/run/");
  }
  {
    Environment tmp("TMPDIR", "");
    EXPECT_EQ(written(getVelmoraTempDirectory), "/tmp/");
  }
  {
    Environment state("XDG_STATE_HOME", "/home/someone/.state");
    // The folder above "logs" is the running program's file name, so renaming the test binary
    // breaks this expectation.
    EXPECT_EQ(written(getVelmoraLogDirectory), "/home/someone/.state/vmoml4mac_tests/logs");
  }
  {
    Environment state("XDG_STATE_HOME", "");
    Environment home("HOME", "/home/someone");
    EXPECT_EQ(written(getVelmoraLogDirectory), "/home/someone/.local/state/vmoml4mac_tests/logs");
  }
}

TEST(Directories, OverlongPathWritesNothing) {
  Environment tmp("TMPDIR", "/" + std::string(kVelmoraDirectoryBufferSize, 'a'));
  std::vector<char> buffer(kVelmoraDirectoryBufferSize, '\0');
  getVelmoraTempDirectory(buffer.data());
  for (char c : buffer) ASSERT_EQ(c, '\0');
  // Exactly one byte too long for the terminator: still nothing.
  Environment exact("TMPDIR", std::string(kVelmoraDirectoryBufferSize - 1, 'b'));
  // The helper appends a slash, which brings the path to the full buffer size.
  getVelmoraTempDirectory(buffer.data());
  for (char c : buffer) ASSERT_EQ(c, '\0');
}
