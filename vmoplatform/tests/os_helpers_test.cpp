// OS helpers, version, termination flag, stopwatch and running statistics.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "utils/os.h"
#include "utils/running_stat.h"
#include "utils/timer.h"
#include "utils/version.h"

namespace fs = std::filesystem;

TEST(OsHelpers, FoldersFilesAndAlignedMemory) {
  // The process id keeps test runs going on at the same time out of each other's folder, and
  // remove_all clears what an earlier run with the same id may have left.
  fs::path dir = fs::temp_directory_path() / ("vmo_os_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  EXPECT_EQ(vmo::os::CreateDir(dir.c_str()), 1);
  // The folder exists by now, and creating it again must still report 1.
  EXPECT_EQ(vmo::os::CreateDir(dir.c_str()), 1);
  EXPECT_TRUE(vmo::os::folderExists(dir.c_str()));
  fs::path file = dir / "f.bin";
  std::ofstream(file) << "x";
  EXPECT_FALSE(vmo::os::folderExists(file.c_str()));
  EXPECT_TRUE(vmo::os::fileExists(file.c_str()));
  EXPECT_FALSE(vmo::os::fileExists((dir / "missing").c_str()));
  EXPECT_FALSE(vmo::os::fileExists(nullptr));
  fs::remove_all(dir);

  // The alignment comes first, then the size, and the size need not be a multiple of the
  // alignment.
  void* p = vmo::os::AlignedMalloc(4096, 1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  vmo::os::AlignedFree(p);
  vmo::os::AlignedFree(nullptr);
}

// Linux keeps at most 15 characters of a thread name plus the NUL, and pthread_setname_np refuses
// a longer one. The 19 characters given here must therefore be cut to 15 first. A separate thread
// takes the name so that the test's main thread keeps its own.
TEST(OsHelpers, LongThreadNameIsCutNotRefused) {
  std::thread t([] {
    EXPECT_EQ(vmo::os::NameCurThread("Dump Capture Thread"), 0);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "Dump Capture Th");
  });
  t.join();
}

TEST(OsHelpers, ExecutableAndUserFolders) {
  EXPECT_EQ(vmo::os::ExecutablePath().front(), '/');
  EXPECT_TRUE(vmo::os::folderExists(vmo::os::ExecutableDir().c_str()));
  setenv("XDG_CACHE_HOME", "/x/cache", 1);
  // The XDG rules accept absolute paths only, so this value is passed over and the log folder
  // falls back to the default below HOME.
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(vmo::os::CacheDir(), "/x/cache/Tessivo");
  EXPECT_EQ(vmo::os::LogDir(), "/home/u/.local/state/Tessivo/logs");
}

TEST(Version, TextAndTerminationFlag) {
  EXPECT_STREQ(vmo::version(), "velmora-2.7.0-138-g59da252");
  // EXPECT_EQ on C strings compares addresses, so both calls must return the same pointer.
  EXPECT_EQ(vmo::version(), vmo::version());
  EXPECT_FALSE(vmo::GetTermination());
  vmo::SetTermination(true);
  EXPECT_TRUE(vmo::GetTermination());
  // The flag is shared by the whole process, so it is put back for the tests that follow.
  vmo::SetTermination(false);
}

TEST(Timer, NeverStartedStopAndRestartAddUp) {
  timer t;
  EXPECT_EQ(t.split(), 0);
  EXPECT_EQ(t.stop(), 0);
  t.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int64_t first = t.stop();
  // Times are in microseconds, so a sleep of 50 ms gives at least 50000.
  EXPECT_GE(first, 50000);
  EXPECT_EQ(t.split(), first);
  EXPECT_FALSE(t.isrunning());
  t.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A second start adds to the stored total instead of replacing it, and split includes the
  // stretch still running.
  EXPECT_GE(t.split(), first + 50000);
  EXPECT_TRUE(t.isrunning());
  t.reset();
  EXPECT_EQ(t.split(), 0);
}

TEST(RunningStat, ValuesOfAKnownSeries) {
  vmo::RunningStat s;
  for (double x : {2, 4, 4, 4, 5, 5, 7, 9}) s.Push(x);
  EXPECT_EQ(s.NumDataValues(), 8);
  EXPECT_DOUBLE_EQ(s.Mean(), 5.0);
  // The squared distances from the mean 5 are 9+1+1+1+0+0+4+16 = 32, divided by n - 1 = 7 and not
  // by 8.
  EXPECT_NEAR(s.Variance(), 32.0 / 7.0, 1e-12);
  EXPECT_NEAR(s.StandardDeviation(), 2.138, 1e-3);
  EXPECT_EQ(s.Min(), 2);
  EXPECT_EQ(s.Max(), 9);

  vmo::RunningStat one;
  one.Push(3);
  // With one value n - 1 is 0, so the variance is defined as 0 instead of being divided out.
  EXPECT_EQ(one.Variance(), 0);
  vmo::RunningStat neg;
  for (double x : {-5, -2, -9}) neg.Push(x);
  // A maximum that began at 0 would wrongly stay 0 for a series of negative values.
  EXPECT_EQ(neg.Max(), -2);
  neg.Clear();
  EXPECT_EQ(neg.Mean(), 0);
  EXPECT_EQ(neg.Max(), std::numeric_limits<double>::lowest());
}
