// Hostile input at the extractor: damaged and crafted recordings given with "-d" are refused
// without a crash or a hang, and option texts cannot exhaust the machine or block the consumer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ExtractorOptions.h"
#include "VmoExtractor.h"
#include "extractor_fixture.h"
#include "hostile_recordings.h"

using namespace testing_support;

namespace {

class HostileInput : public ExtractorFixture {
protected:
  void SetUp() override {
    ExtractorFixture::SetUp();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    ExtractorFixture::TearDown();
    std::filesystem::remove_all(dir_);
  }
  const std::string dir_ =
      (std::filesystem::temp_directory_path() / ("vmo_hostile_api_" + std::to_string(::getpid()))).string();
};

}  // namespace

TEST_F(HostileInput, DamagedAndCraftedRecordingsAreRefused) {
  const std::string good = dir_ + "/good.h5", secret = dir_ + "/secret.bin";
  ASSERT_TRUE(hostile::WriteSmallRecording(good, 320, 240, 2));
  hostile::Put(secret, std::vector<uint8_t>(320 * 240 * 3, 0x5a));
  {
    ExtractorHandle e(vmo_extractor_create(("-d " + good + " --fps 0").c_str()));
    ASSERT_NE(e.e, nullptr) << "the undamaged recording must replay";
  }
  for (const hostile::Case& c : hostile::MakeDamaged(good, dir_, secret)) {
    SCOPED_TRACE(c.name);
    // Run aside, so that a recording that blocks the extractor fails the test instead of hanging it.
    auto created = std::async(std::launch::async, [&] { return vmo_extractor_create(("-d " + c.path).c_str()); });
    ASSERT_EQ(created.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ExtractorHandle e(created.get());
    EXPECT_EQ(e.e, nullptr);
  }
}

TEST_F(HostileInput, WorkerCountIsCappedAtTheHardwareThreads) {
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0 -w 2147483647"));
  ASSERT_NE(e.e, nullptr);
  EXPECT_EQ(e.e->workerCount(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(log.Count("Workers capped at"), 1);
}

// Nothing is published at a duty cycle of 0 or less: the consumer gets none after its wait.
TEST_F(HostileInput, NextFrameReturnsWhenTheDutyCyclePublishesNothing) {
  for (const char* duty : {"0", "-5"}) {
    SCOPED_TRACE(duty);
    ExtractorHandle e(vmo_extractor_create((std::string("-c camsource --fps 0 --duty ") + duty).c_str()));
    ASSERT_NE(e.e, nullptr);
    auto next = std::async(std::launch::async, [&] { return vmo_extractor_next_frame(e); });
    const bool returned = next.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) vmo_extractor_set_duty_cycle(e, 100);  // let it go before failing
    ASSERT_TRUE(returned);
    EXPECT_EQ(next.get(), nullptr);
  }
}

// Stray words cost the parser nothing however many there are, and change nothing.
TEST(ExtractorOptionsHostile, ManyStrayWordsKeepTheMeaning) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "--unknown 7 stray -x ";
  text += "-c camsource ";
  for (int i = 0; i < 50000; ++i) text += "word ";
  text += "--fps 15";
  const vmo::ExtractorOptions o = vmo::ParseExtractorOptions(text);
  EXPECT_EQ(o.camera, "camsource");
  EXPECT_EQ(o.fps, 15);
  EXPECT_FALSE(o.workers);

  // Repeats of a declared option are an error, found as soon as one repeats.
  std::string repeated;
  for (int i = 0; i < 200000; ++i) repeated += "-h ";
  EXPECT_THROW(vmo::ParseExtractorOptions(repeated), std::exception);
}
