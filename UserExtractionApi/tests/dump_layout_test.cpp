// Dump layout: camera-type texts by family, the "INFO" datasets by family, and frame groups that the
// replay camera reads back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cameras/DumpCamera.h"
#include "dump/DumpLayout.h"
#include "frames/VmoFrame2D.h"
#include "frames/VmoFrame3D.h"
#include "utils/hdf5_if.h"

using vmo::HetMem;
using vmo::Hdf5If;

namespace {

// The process id keeps test processes running side by side apart, and the tag separates the files
// within one process.
std::string TempDumpPath(const char* tag) {
  return (std::filesystem::temp_directory_path() / ("dump_layout_" + std::to_string(::getpid()) + tag + ".h5"))
      .string();
}

}  // namespace

TEST(DumpLayout, CameraTypeTexts) {
  // Several families share a text (9, 12 and 13 are all "DS5"), so the text alone does not
  // identify the family. Gaps in the numbering and values outside it give "UNKNOWN".
  const std::pair<int, const char*> table[] = {{0, "KINECT"},    {1, "IVCAM"},   {2, "MORA"},    {3, "UNKNOWN"},
                                               {4, "DSCAM"},     {5, "MANTIS"},  {6, "AQUIFI"},  {7, "CAMSOURCE"},
                                               {8, "UNKNOWN"},   {9, "DS5"},     {10, "PGRS"},   {11, "PGMS"},
                                               {12, "DS5"},      {13, "DS5"}, {14, "DS415"}, {15, "UNKNOWN"},
                                               {16, "UNKNOWN"},  {-1, "UNKNOWN"}};
  for (const auto& [family, text] : table) EXPECT_STREQ(vmo::CameraTypeText(family), text) << family;
}

TEST(DumpLayout, InfoDatasetsByFamily) {
  struct Case {
    int family;
    // Whether the file should hold "HARDWARE_VERSION", and whether it should hold both focal
    // length datasets.
    bool hardware, focal;
  } cases[] = {{7, false, false}, {1, true, true}, {14, false, true}, {8, false, false}};
  for (const Case& c : cases) {
    const std::string path = TempDumpPath("info");
    {
      // The inner scope destroys the writer before the same path is opened for reading.
      Hdf5If file;
      ASSERT_EQ(file.Open(path, Hdf5If::MODE_WRITE, 9), 0);
      vmo::DumpInfo info;
      info.family = c.family;
      // Each family gets the same values, so a dataset missing from the file was left out because
      // of the family, not because its input was empty.
      info.hardwareVersion = "2.5";
      info.colorFocal[0] = 600, info.colorFocal[1] = 601;
      info.device = "Test Camera";
      info.apiVersion = "VelmoraApi: 1";
      vmo::WriteDumpInfo(file, info);
      vmo::WriteDumpCount(file, 0);
    }
    Hdf5If file;
    ASSERT_EQ(file.Open(path, Hdf5If::MODE_READ, 9), 0);
    auto* info = file.Info();
    std::string text;
    ASSERT_EQ(info->ReadString("CAMERA", text), 0);
    EXPECT_EQ(text, vmo::CameraTypeText(c.family));
    EXPECT_EQ(info->DataExists("HARDWARE_VERSION", 0), false);  // a text, never a number
    // Looking for absent datasets can print reports; capturing them keeps expected misses out of
    // the test output.
    testing::internal::CaptureStdout();
    // ReadString returns 0 on success, so the comparison expects a failure for families without
    // the dataset.
    EXPECT_EQ(info->ReadString("HARDWARE_VERSION", text) == 0, c.hardware) << c.family;
    EXPECT_EQ(info->DataExists("FOCAL_LENGTH_COLOR", HetMem::FMT_32FC1), c.focal) << c.family;
    EXPECT_EQ(info->DataExists("FOCAL_LENGTH_DEPTH", HetMem::FMT_32FC1), c.focal) << c.family;
    testing::internal::GetCapturedStdout();
    std::vector<float> version;
    ASSERT_EQ(info->ReadData("VERSION", version), 0);
    EXPECT_EQ(version, std::vector<float>{4.0f});
    ASSERT_EQ(info->ReadString("DEVICE", text), 0);
    EXPECT_EQ(text, "Test Camera");
    // Only the presence of this text is checked, not its content.
    ASSERT_EQ(info->ReadString("VELMORA_API_VERSION", text), 0);
    std::vector<uint32_t> count;
    ASSERT_EQ(info->ReadData("COUNT", count), 0);
    EXPECT_EQ(count, std::vector<uint32_t>{0});
    std::filesystem::remove(path);
  }
}

TEST(DumpLayout, WrittenFramesReplay) {
  const std::string path = TempDumpPath("frames");
  vmo::frame_sizes_t s;
  s.colorSize = s.outputSize = {32, 24};
  s.depthSize = s.depthProcSize = {16, 12};
  s.colorProcSize = s.workSize = {8, 6};
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(path, Hdf5If::MODE_WRITE, 9), 0);
    vmo::DumpInfo info;
    info.family = 14;
    vmo::WriteDumpInfo(file, info);
    for (unsigned i = 0; i < 3; ++i) {
      vmo::Frame3D frame(s);
      // Colour and depth both encode the record number: record 0 holds 1 and 1000, record 2 holds
      // 3 and 1002. A plane replayed from the wrong record breaks the 999 + colour relation
      // checked below.
      frame.color.Mat().setTo(cv::Scalar::all(i + 1));
      frame.depth.Mat().setTo(cv::Scalar::all(1000 + i));
      frame.uv.Mat().setTo(0.25);
      // Only the last record has a nonzero mode, which shows whether the mode travels with its own
      // picture.
      frame.mode = i == 2 ? 5 : 0;
      ASSERT_TRUE(vmo::WriteDumpEntry(file, i, frame.CopyRawBuffers(true)));
    }
    vmo::WriteDumpCount(file, 3);
  }
  CameraPtr camera(new DumpCamera());
  // A borrowed pointer for the calls specific to DumpCamera; camera keeps the object.
  auto* replay = static_cast<DumpCamera*>(camera.get());
  ASSERT_EQ(replay->Open(path.c_str(), 0, 0, false, nullptr), 0);
  EXPECT_EQ(replay->frameCount(), 3u);
  EXPECT_EQ(replay->getFamily(), 14);
  vmo::Frame3D frame(s);
  std::vector<int> colours, modes;
  // Five updates over three records take the replay past its turning point.
  for (int k = 0; k < 5; ++k) {
    replay->update(&frame);
    colours.push_back(frame.color.Mat().at<cv::Vec3b>(0, 0)[0]);
    modes.push_back(int(frame.mode));
    EXPECT_EQ(frame.depth.Mat().at<int16_t>(0, 0), 999 + colours.back());
    // Float 31 of row 11 is the last value of a 16x12 map with two floats per pixel, so the check
    // reaches the far corner.
    EXPECT_EQ(frame.uv.Mat().at<float>(11, 31), 0.25f);
  }
  // Records play 0, 1, 2, 1, 0: the last one is not repeated when the direction turns.
  EXPECT_EQ(colours, (std::vector<int>{1, 2, 3, 2, 1}));
  EXPECT_EQ(modes, (std::vector<int>{0, 0, 5, 0, 0}));
  std::filesystem::remove(path);
}
