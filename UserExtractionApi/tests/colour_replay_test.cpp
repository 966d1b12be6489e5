// A colour camera recorded with vmo_extractor_dump and replayed with "-d", both through the colour
// engine: the recording holds the camera's pictures untouched, and the replayed frames' segmented
// output keeps the person and clears the background.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "VmoExtractor.h"
#include "dump/DumpRecorder.h"
#include "engines/UserExtraction2D.h"
#include "extractor_fixture.h"
#include "utils/hdf5_if.h"

using namespace testing_support;
using vmo::HetMem;
using vmo::Hdf5If;

namespace {

// Boxes (x, y, w, h) of the 512x512 portrait.
const cv::Rect kPerson[] = {{195, 90, 55, 60}, {170, 175, 90, 40}, {60, 330, 70, 90}};
const cv::Rect kBackground[] = {{462, 0, 50, 50}, {320, 10, 50, 50}, {60, 0, 60, 25}};

cv::Mat Portrait() {
  return cv::imread(std::string(TESSIVO_SOURCE_DIR) + "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
}

// The extractor's fixture with the library's own colour engine for families 7 and 8 in place of the
// test engine; the library's registration is put back afterwards.
class ColourReplay : public ExtractorFixture {
protected:
  void SetUp() override {
    ExtractorFixture::SetUp();
    vmo::RegisterUserExtraction2D();
  }
  void TearDown() override {
    ExtractorFixture::TearDown();
    vmo::RegisterUserExtraction2D();
  }
};

}  // namespace

TEST_F(ColourReplay, RecordedPortraitReplaysWithThePersonCutOut) {
  const cv::Mat picture = Portrait();
  ASSERT_EQ(picture.size(), cv::Size(512, 512));
  ASSERT_TRUE(picture.isContinuous());
  const std::string path =
      (std::filesystem::temp_directory_path() / ("colour_replay_" + std::to_string(::getpid()) + ".h5")).string();
  struct Remove {
    std::string p;
    ~Remove() { std::filesystem::remove(p); }
  } remove{path};

  // Record three pictures of a live colour camera while the colour engine runs on them (its output
  // plane shares the camera picture, and the recording indicator is drawn into it).
  {
    std::lock_guard lock(colour->mutex);
    colour->colorWidth = colour->colorHeight = 512;
    colour->picture.assign(picture.data, picture.data + picture.total() * picture.elemSize());
  }
  {
    ExtractorHandle live(vmo_extractor_create("-c camsource --fps 0"));
    ASSERT_NE(live.e, nullptr);
    vmo_extractor_dump(live, path.c_str(), 3);
    ASSERT_TRUE(WaitFor([&] { return log.Count("Dump write complete -- you can quit now.") == 1; },
                        std::chrono::milliseconds(60000)));
    ASSERT_TRUE(WaitFor([&] { return !live.e->recorder().inProgress(); }));
  }
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(path, Hdf5If::MODE_READ, 9), 0);
    std::string camera;
    std::vector<uint32_t> count;
    ASSERT_EQ(file.Info()->ReadString("CAMERA", camera), 0);
    ASSERT_EQ(file.Info()->ReadData("COUNT", count), 0);
    EXPECT_EQ(camera, "CAMSOURCE");
    ASSERT_EQ(count, std::vector<uint32_t>{3});
    for (int i = 0; i < 3; ++i) {
      auto group = file.Frame(i);
      ASSERT_TRUE(group && group->GroupExists("RAW")) << i;
      const HetMem bgr = group->Group("RAW")->ReadImage("BGR", HetMem::FMT_8UC3);
      ASSERT_EQ(bgr.Mat().size(), picture.size()) << i;
      EXPECT_EQ(cv::norm(bgr.Mat(), picture, cv::NORM_INF), 0) << "recorded picture " << i << " altered";
    }
  }

  // Replay: the camera device opens the file as the colour camera it was, so the colour engine runs.
  ExtractorHandle replay(vmo_extractor_create(("-d " + path + " --fps 0").c_str()));
  ASSERT_NE(replay.e, nullptr);
  EXPECT_TRUE(replay.e->replaying());
  std::vector<uint8_t> out(512 * 512 * 4);
  for (int k = 0; k < 4; ++k) {
    VmoFrame* f = vmo_extractor_next_frame(replay);
    ASSERT_NE(f, nullptr) << k;
    ASSERT_EQ(vmo_frame_get_enhanced_segmented(f, VmoImage{out.data(), 512, 512, 4}), 0);
    vmo_frame_destroy(f);
    const cv::Mat bgra(512, 512, CV_8UC4, out.data());
    cv::Mat planes[4];
    cv::split(bgra, planes);
    cv::Mat bgr;
    cv::merge(planes, 3, bgr);
    EXPECT_EQ(cv::norm(bgr, picture, cv::NORM_INF), 0) << "frame " << k << ": the person's colours changed";
    for (const cv::Rect& r : kPerson) EXPECT_GT(cv::mean(planes[3](r))[0], 200) << "frame " << k << " person " << r;
    for (const cv::Rect& r : kBackground)
      EXPECT_LT(cv::mean(planes[3](r))[0], 50) << "frame " << k << " background " << r;
  }
  EXPECT_EQ(replay.e->StopExtractor(), 0);  // every frame given back
  // Nothing went wrong on the way: no error lines (engine set-up, workers, recording).
  EXPECT_EQ(log.Count("", 4) + log.Count("", 5), 0);
}
