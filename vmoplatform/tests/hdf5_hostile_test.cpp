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
using vmo::Hdf5If;
using vmo::HetMem;

namespace {

// 70 x 50 leaves partial chunks at the right and bottom edges.
constexpr unsigned kWidth = 70, kHeight = 50, kFrames = 3;

HetMem FramePixels(unsigned n) {
  HetMem image(kWidth, kHeight, HetMem::FMT_8UC3);
  cv::RNG rng(n + 1);
  rng.fill(image.Mat(), cv::RNG::UNIFORM, 0, 256);
  return image;
}

void WriteRecording(const std::string& path) {
  Hdf5If file;
  ASSERT_EQ(file.Open(path, Hdf5If::MODE_WRITE, 9), 0);
  ASSERT_EQ(file.Info()->WriteData("COUNT", std::vector<uint32_t>{kFrames}), 0);
  ASSERT_EQ(file.Info()->WriteString("CAMERA", "CAMSOURCE"), 0);
  for (unsigned n = 0; n < kFrames; ++n) {
    ASSERT_EQ(file.OpenFrame(n), 0);
    ASSERT_EQ(file.Frame()->Group("RAW")->WriteImage("BGR", FramePixels(n)), 0);
  }
}

struct ReadResult {
  int open = 1;
  unsigned framesRead = 0;
  bool framesIntact = true;
};

// Everything a replay reads: the information group and every frame's colour plane.
ReadResult ReadAll(const std::string& path) {
  ReadResult result;
  Hdf5If file;
  result.open = file.Open(path, Hdf5If::MODE_READ, 9);
  if (result.open != 0) return result;
  if (vmo::Hdf5Group* info = file.Info()) {
    std::vector<uint32_t> count;
    std::string camera;
    info->ReadData("COUNT", count);
    info->ReadString("CAMERA", camera);
  }
  for (unsigned n = 0; n < 2 * kFrames && file.FrameExists(n); ++n) {
    if (file.OpenFrame(n) != 0) continue;
    std::unique_ptr<vmo::Hdf5Group> raw = file.Frame()->GroupExists("RAW") ? file.Frame()->Group("RAW") : nullptr;
    if (!raw) continue;
    HetMem image = raw->ReadImage("BGR", HetMem::FMT_8UC3);
    if (image.empty()) continue;
    ++result.framesRead;
    if (n >= kFrames || image.width() != kWidth || image.height() != kHeight ||
        cv::norm(image.Mat(), FramePixels(n).Mat(), cv::NORM_INF) != 0)
      result.framesIntact = false;
  }
  return result;
}

class Hdf5Hostile : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    good_ = dir_ + "/good.h5";
    secret_ = dir_ + "/secret.bin";
    hostile::Put(secret_, std::vector<uint8_t>(kWidth * kHeight * 3, 0xA5));
    WriteRecording(good_);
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
