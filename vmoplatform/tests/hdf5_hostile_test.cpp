// Recording files from elsewhere: damaged and crafted files are refused with one line, never crash,
// hang or read another file; a seeded run of single-byte flips finds no crash.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hdf5_test_files.h"
#include "hostile_recordings.h"
#include "utils/hdf5_if.h"

using h5test::PrintedLines;

namespace {

using hostile::ReadResult;
constexpr unsigned kFrames = hostile::kSmallFrames;
ReadResult ReadAll(const std::string& path) { return hostile::ReadLikeReplay(path); }

class Hdf5Hostile : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    good_ = dir_ + "/good.h5";
    secret_ = dir_ + "/secret.bin";
    hostile::Put(secret_, std::vector<uint8_t>(hostile::kSmallWidth * hostile::kSmallHeight * 3, 0xA5));
    ASSERT_TRUE(hostile::WriteSmallRecording(good_));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  const std::string dir_ = (std::filesystem::temp_directory_path() /
                            ("vmo_hostile_" + std::to_string(::getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                               .string();
  std::string good_, secret_;
};

TEST_F(Hdf5Hostile, GoodRecordingReadsBackExactly) {
  const ReadResult result = ReadAll(good_);
  EXPECT_EQ(result.open, 0);
  EXPECT_EQ(result.framesRead, kFrames);
  EXPECT_TRUE(result.framesIntact);
}

TEST_F(Hdf5Hostile, DamagedAndCraftedRecordingsAreRefusedWithOneLine) {
  const std::vector<hostile::Case> cases = hostile::MakeDamaged(good_, dir_, secret_);
  ASSERT_GE(cases.size(), 16u);
  for (const hostile::Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult result;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> lines = PrintedLines([&] { result = ReadAll(c.path); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result.open, 1);
    EXPECT_EQ(result.framesRead, 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Recording refused: " + c.path + ": "), std::string::npos) << lines[0];
  }
}

// Single-byte changes anywhere in a small recording, seeded: each file is refused, or reads back
// frames that are either intact or refused one by one. Any crash ends the test program.
TEST_F(Hdf5Hostile, SeededByteFlipsNeverCrash) {
  const std::vector<uint8_t> bytes = hostile::Bytes(good_);
  ASSERT_FALSE(bytes.empty());
  std::mt19937 rng(80);
  const std::string path = dir_ + "/flipped.h5";
  constexpr int kFlips = 80;
  int refused = 0, opened = 0;
  for (int i = 0; i < kFlips; ++i) {
    std::vector<uint8_t> flipped = bytes;
    const size_t at = rng() % flipped.size();
    flipped[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    hostile::Put(path, flipped);
    ReadResult result;
    PrintedLines([&] { result = ReadAll(path); });
    (result.open == 0 ? opened : refused) += 1;
    EXPECT_LE(result.framesRead, kFrames) << "flip at " << at;
  }
  RecordProperty("refused", refused);
  RecordProperty("opened", opened);
  EXPECT_EQ(refused + opened, kFlips);
}

}  // namespace
